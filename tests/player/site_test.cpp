// The control's site and event sink as the control sees them: interface
// answers, counts that never delete, ambient properties, event dispatch.
#include "playerhost.h"

namespace kestova_test {
namespace {

// Calls the control site and the event sink directly, the way a hosted control would, with no
// window and no control behind them. Site gives the layout hooks empty bodies so that the object
// can be created; Sink overrides event handlers to log their arguments as text. An event goes in
// through Invoke as an id and an argument array, is unpacked there and reaches its typed handler,
// whose log line the test compares. The objects live on the stack, so their reference counts must
// never delete them.
class Site : public CControlSite {
 public:
  void ApplyRepeat() override {}
  void ApplyZoom() override {}
  void UpdateMinimumSize(const RECT&) override {}
};

// Records which handler ran with what.
class Sink : public CPlayerEventSink {
 public:
  // One line for each handler run, in order, so a single comparison checks which handlers ran,
  // their sequence and their arguments.
  std::vector<std::string> calls;
  // std::to_string prints six decimals: 1.5 becomes "1.500000".
  void OnPositionChange(double a, double b) override {
    calls.push_back("pos " + std::to_string(a) + " " + std::to_string(b));
  }
  void OnOpenStateChange(LONG a, LONG b) override {
    calls.push_back("open " + std::to_string(a) + " " + std::to_string(b));
  }
  void OnPlayStateChange(LONG a, LONG b) override {
    calls.push_back("play " + std::to_string(a) + " " + std::to_string(b));
  }
  // Logs the length of the text and not the text itself; a null BSTR counts as 0, and "four" gives
  // 4.
  void OnWarning(LONG type, LONG parameter, BSTR text) override {
    calls.push_back("warn " + std::to_string(type) + " " + std::to_string(parameter) + " " +
                    std::to_string(text ? SysStringLen(text) : 0));
  }
  void OnClick(short button, short shift, LONG x, LONG y) override {
    calls.push_back("click " + std::to_string(button) + " " + std::to_string(shift) + " " + std::to_string(x) + " " +
                    std::to_string(y));
  }
};

// The VARIANT holds a plain integer and owns nothing, so callers need no VariantClear.
VARIANT number(LONG v) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_I4;
  r.lVal = v;
  return r;
}

TEST(PlayerSite, InterfacesAnswerThroughOneObject) {
  Site site;
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(site.QueryInterface(IID_IOleInPlaceSite, &a), S_OK);
  ASSERT_EQ(site.QueryInterface(IID_IOleInPlaceSiteWindowless, &b), S_OK);
  // The windowless interface derives from IOleInPlaceSite, so one pointer can serve both.
  EXPECT_EQ(a, b);
  for (const IID* iid : {&IID_IUnknown, &IID_IDispatch, &IID_IErrorInfo, &IID_IOleClientSite, &IID_IOleContainer,
                         &IID_IOleControlSite, &IID_IOleInPlaceFrame}) {
    void* p = nullptr;
    EXPECT_EQ(site.QueryInterface(*iid, &p), S_OK);
    EXPECT_NE(p, nullptr);
  }
  // Starts non-null to show that a refused query clears the pointer.
  void* none = &site;
  EXPECT_EQ(site.QueryInterface(IID_IOleObject, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(site.QueryInterface(IID_IUnknown, nullptr), E_INVALIDARG);
  // Nine references taken; any number of releases stops at 0 and deletes nothing.
  EXPECT_EQ(site.m_cRef, 9u);
  // The references were taken through several interfaces and are all released through one, so the
  // count must be shared. The last 11 of the 20 calls find it already at 0.
  for (int i = 0; i < 20; ++i) static_cast<IOleClientSite*>(&site)->Release();
  EXPECT_EQ(site.m_cRef, 0u);
  EXPECT_EQ(static_cast<IDispatch*>(&site)->Release(), 0u);
}

TEST(PlayerSite, AmbientProperties) {
  Site site;
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(site.Invoke(DISPID_AMBIENT_USERMODE, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, &result, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);
  // An id the site has no value for still answers S_OK but must not write the result; 42 is the
  // marker that shows it.
  VARIANT untouched = number(42);
  EXPECT_EQ(site.Invoke(-701, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, &untouched, nullptr, nullptr), S_OK);
  EXPECT_EQ(untouched.vt, VT_I4);
  EXPECT_EQ(untouched.lVal, 42);
  // The same property as above, but with nowhere to put the answer.
  EXPECT_EQ(site.Invoke(DISPID_AMBIENT_USERMODE, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr, nullptr),
            E_INVALIDARG);
  EXPECT_EQ(
      site.Invoke(DISPID_AMBIENT_MESSAGEREFLECT, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
      E_INVALIDARG);
  LPOLESTR names[2] = {const_cast<LPOLESTR>(L"UserMode"), nullptr};
  DISPID ids[2] = {7, 7};
  EXPECT_EQ(site.GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
  // Only the first id is set to unknown; the second keeps its 7, so the array is not filled for
  // each name.
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
  EXPECT_EQ(ids[1], 7);
  EXPECT_EQ(site.GetIDsOfNames(IID_NULL, names, 0, 0, ids), S_OK);
  // Without a control every wrapper answers S_FALSE.
  EXPECT_EQ(site.OpenName(L"x"), S_FALSE);
  EXPECT_EQ(site.CloseName(), S_FALSE);
  EXPECT_EQ(site.Play(), S_FALSE);
  EXPECT_EQ(site.StopAndRewind(), S_FALSE);
  EXPECT_EQ(site.ToggleMute(), S_FALSE);
  EXPECT_EQ(site.TogglePlayCount(), S_FALSE);
  // Activation reports a real failure here, unlike the wrappers above.
  EXPECT_EQ(site.OnInPlaceActivate(), E_FAIL);
}

TEST(PlayerSite, EventsReachTheirHandlers) {
  Sink sink;
  VARIANT result;
  VariantInit(&result);
  auto invoke = [&](DISPID id, std::vector<VARIANT> args) {  // args as the call gives them
    // DISPPARAMS holds arguments last first: a call with (5, 6) is passed as {6, 5}. The copies
    // are shallow, so a BSTR still belongs to the caller.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    return sink.Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
  };
  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  a.vt = b.vt = VT_R8;
  a.dblVal = 1.5;
  b.dblVal = 2.5;
  EXPECT_EQ(invoke(2, {a, b}), S_OK);
  EXPECT_EQ(invoke(3011, {number(5), number(6)}), S_OK);
  EXPECT_EQ(invoke(3012, {number(0), number(2)}), S_OK);
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(L"four");
  EXPECT_EQ(invoke(3009, {number(1), number(2), text}), S_OK);
  // Freed only after Invoke has returned; the log kept just its length.
  SysFreeString(text.bstrVal);
  VARIANT button = number(0), shift = number(0);
  // Button and shift travel as 16-bit values, so the type is changed to VT_I2 and iVal is filled
  // instead of lVal.
  button.vt = shift.vt = VT_I2;
  button.iVal = 1;
  shift.iVal = 4;
  EXPECT_EQ(invoke(-600, {button, shift, number(10), number(20)}), S_OK);
  // Handlers the player leaves empty still answer.
  EXPECT_EQ(invoke(3004, {number(0)}), S_OK);
  EXPECT_EQ(invoke(-602, {button, shift}), S_OK);
  EXPECT_EQ(invoke(-606, {button, shift, number(1), number(2)}), S_OK);
  // An unknown id is refused, in contrast to the known events with empty handlers above.
  EXPECT_EQ(invoke(1234, {}), DISP_E_MEMBERNOTFOUND);
  // Five lines for nine calls: the three empty handlers and the unknown id log nothing.
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"pos 1.500000 2.500000", "open 5 6", "play 0 2", "warn 1 2 4",
                                                  "click 1 4 10 20"}));
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // A property read with no place for a result is refused, even though the id is not an ambient
  // property.
  EXPECT_EQ(sink.Invoke(3002, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr), E_INVALIDARG);
  // Too few arguments read as empty values, not past the array.
  EXPECT_EQ(invoke(3011, {number(5)}), S_OK);
  // The missing second argument arrives as 0.
  EXPECT_EQ(sink.calls.back(), "open 5 0");
  void* p = nullptr;
  EXPECT_EQ(sink.QueryInterface(DIID_MediaPlayerEvents, &p), S_OK);
  // The sink is an object apart from the site and does not answer for the site's interfaces.
  EXPECT_EQ(sink.QueryInterface(IID_IOleClientSite, &p), E_NOINTERFACE);
  // One reference was taken by the query that succeeded; the extra releases must stop at 0 here
  // too.
  for (int i = 0; i < 5; ++i) sink.Release();
  EXPECT_EQ(sink.m_cSinkRef, 0u);
}

}  // namespace
}  // namespace kestova_test
