// The media-player control as a player drives it, on two.ts (MPEG-2 video
// with AAC in program 0, with AC-3 in program 1): open and play events in
// order, duration, position, end of stream and repeat, a missing file,
// the graph with its filters, volume, the AC-3 program through the silent
// decoder, an ASX of three entries, and release while playing.
#include <chrono>
#include <functional>
#include <cmath>
#include <cstdio>
#include <thread>

#include "host/mpctl/mpctl.h"  // first: the window system's types
#include "host/mpctl/draw.h"

#include "dshow/iac3settings.h"
#include "filters/itrackselect.h"
#include "filters/ivdecoder.h"
#include "platform/devmgr/devmgr.h"
#include "host/builtin/ac3silence.h"
#include "host/host.h"
#include "dshow/playback.h"
#include "platform/gui/gui.h"
#include "testhost.h"

namespace {

KIT_GUID(CLSID_TSDemux, 0x11f9b319, 0x551c, 0x4a7e, 0xa2, 0xf4, 0x55, 0x28, 0xaa, 0xab, 0xc7, 0x16);
KIT_GUID(CLSID_AACDecoderFilter, 0x313f1007, 0x5458, 0x4275, 0x81, 0x43, 0xe7, 0x60, 0xa1, 0xd7, 0x3d, 0x0f);

struct Event {
  DISPID id;
  std::vector<double> args;  // numbers; texts as their length
};

// Records the events it is sent, as a container's sink would.
class Sink : public IDispatch {
 public:
  std::vector<Event> events;
  IMediaPlayerMain* control = nullptr;  // set: each error event's description is read in it
  std::vector<std::wstring> errors;
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID_MediaPlayerEvents) {
      *ppv = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    Event e{id, {}};
    for (UINT i = params->cArgs; i-- > 0;) {  // the last argument comes first
      const VARIANT& v = params->rgvarg[i];
      e.args.push_back(v.vt == VT_R8     ? v.dblVal
                       : v.vt == VT_I4   ? v.lVal
                       : v.vt == VT_I2   ? v.iVal
                       : v.vt == VT_BSTR ? SysStringLen(v.bstrVal)
                                         : -1);
    }
    events.push_back(e);
    // What a container reads while it handles an error event.
    if (id == DISPID_MP_ERROR && control) {
      BSTR text = nullptr;
      control->get_ErrorDescription(&text);
      errors.emplace_back(text ? text : L"");
      SysFreeString(text);
    }
    return S_OK;
  }
  bool has(DISPID id, std::vector<double> args) const {
    for (auto& e : events)
      if (e.id == id && e.args == args) return true;
    return false;
  }
  std::string text() const {  // for failure messages
    std::string t;
    for (auto& e : events) {
      t += std::to_string(e.id) + "(";
      for (double a : e.args) t += std::to_string(a) + " ";
      t += ") ";
    }
    return t;
  }
  int count(DISPID id) const {
    int n = 0;
    for (auto& e : events) n += e.id == id;
    return n;
  }
};

// The graph's filters, counted.
std::vector<IBaseFilter*> filters_of(IGraphBuilder* g) {
  std::vector<IBaseFilter*> list;
  IEnumFilters* e = nullptr;
  if (!g || FAILED(g->EnumFilters(&e))) return list;
  IBaseFilter* f = nullptr;
  ULONG got = 0;
  while (e->Next(1, &f, &got) == S_OK) list.push_back(f);
  e->Release();
  return list;
}

// The first filter of the class (counted), releasing the others.
IBaseFilter* take_class(std::vector<IBaseFilter*> filters, REFCLSID clsid) {
  IBaseFilter* found = nullptr;
  for (IBaseFilter* f : filters) {
    CLSID c{};
    f->GetClassID(&c);
    if (!found && c == clsid) found = f;
    else f->Release();
  }
  return found;
}

std::wstring data(const char* name) {
  std::string path = std::string(KIT_DATA) + "/" + name;
  return std::wstring(path.begin(), path.end());
}

class ControlTest : public kit_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    kit::gui::use_backend(kit::gui::backend_t::headless);
    kit::dshow::settings() = kit::dshow::settings_t{};
    kit::mpctl::install();
    for (const char* lib : {"libbrunelle.so", "libmarvask.so", "libvelitra.so"})
      ASSERT_EQ(kit::com::register_library((std::string(KIT_FILTERS_DIR) + "/" + lib).c_str()), S_OK) << lib;
    ASSERT_EQ(CoCreateInstance(CLSID_MediaPlayerControl, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&unknown)),
              S_OK);
    ASSERT_EQ(unknown->QueryInterface(IID_MediaPlayerMain, reinterpret_cast<void**>(&mp)), S_OK);
    IConnectionPointContainer* cpc = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc)), S_OK);
    ASSERT_EQ(cpc->FindConnectionPoint(DIID_MediaPlayerEvents, &point), S_OK);
    cpc->Release();
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
    // As the player sets it up.
    mp->put_AutoStart(VARIANT_FALSE);
    mp->put_AutoRewind(VARIANT_TRUE);
    mp->put_SendErrorEvents(VARIANT_TRUE);
    mp->put_SendWarningEvents(VARIANT_TRUE);
  }
  void TearDown() override {
    if (point) {
      point->Unadvise(cookie);
      point->Release();
    }
    if (mp) mp->Release();
    if (unknown) unknown->Release();
    kit::devmgr::unload_all();  // the engine drivers the decoder opened
    kit::gui::reset();
    HostTest::TearDown();
  }
  // The GUI thread's messages (the control's events among them) until
  // `done` holds; false after `ms` of real time.
  bool pump_until(const std::function<bool()>& done, DWORD ms = 30000) { return kit::gui::pump_until(done, ms); }
  void pump() { kit::gui::pump_until_idle(); }
  HRESULT open(const std::wstring& name) {
    BSTR b = SysAllocString(name.c_str());
    HRESULT hr = mp->put_FileName(b);
    SysFreeString(b);
    return hr;
  }
  IGraphBuilder* graph() {
    IControlGraphAccess* access = nullptr;
    EXPECT_EQ(unknown->QueryInterface(IID_ControlGraphAccess, reinterpret_cast<void**>(&access)), S_OK);
    IGraphBuilder* g = nullptr;
    access->GetFilterGraph(&g);
    access->Release();
    return g;
  }
  // The first filter of the control's graph answering iid (counted).
  template <class I>
  I* find(REFIID iid) {
    IGraphBuilder* g = graph();
    I* found = nullptr;
    for (IBaseFilter* f : filters_of(g)) {
      if (!found && FAILED(f->QueryInterface(iid, reinterpret_cast<void**>(&found)))) found = nullptr;
      f->Release();
    }
    if (g) g->Release();
    return found;
  }
  std::vector<CLSID> classes() {
    std::vector<CLSID> list;
    IGraphBuilder* g = graph();
    for (IBaseFilter* f : filters_of(g)) {
      CLSID c{};
      f->GetClassID(&c);
      list.push_back(c);
      f->Release();
    }
    g->Release();
    return list;
  }
  LONG play_state() {
    LONG s = -1;
    mp->get_PlayState(&s);
    return s;
  }
  double position() {
    double p = -1;
    mp->get_CurrentPosition(&p);
    return p;
  }

  IUnknown* unknown = nullptr;
  IMediaPlayerMain* mp = nullptr;
  IConnectionPoint* point = nullptr;
  DWORD cookie = 0;
  Sink sink;
};

bool has_class(const std::vector<CLSID>& list, REFCLSID c) {
  for (auto& x : list)
    if (x == c) return true;
  return false;
}

TEST_F(ControlTest, PlaysTwoTsWithItsEventsInOrderToTheEndAndRepeats) {
  ASSERT_EQ(open(data("tsdemux/two.ts")), S_OK);
  // Nothing arrives inside the call that raised it.
  EXPECT_TRUE(sink.events.empty());
  pump();
  ASSERT_GE(sink.events.size(), 3u);
  EXPECT_EQ(sink.events[0].id, DISPID_MP_OPENSTATECHANGE);
  EXPECT_EQ(sink.events[0].args, (std::vector<double>{MP_OPEN_CLOSED, MP_OPEN_OPENING}));
  EXPECT_EQ(sink.events[1].id, DISPID_MP_OPENSTATECHANGE);
  EXPECT_EQ(sink.events[1].args, (std::vector<double>{MP_OPEN_OPENING, MP_OPEN_OPEN}));
  EXPECT_EQ(sink.events[2].id, DISPID_MP_PLAYSTATECHANGE);
  EXPECT_EQ(sink.events[2].args, (std::vector<double>{MP_PLAY_CLOSED, MP_PLAY_STOPPED}));

  double duration = 0;
  VARIANT_BOOL valid = VARIANT_FALSE, seek = VARIANT_FALSE;
  EXPECT_EQ(mp->get_Duration(&duration), S_OK);
  EXPECT_NEAR(duration, 4.0, 0.04 + 1e-9);
  mp->get_IsDurationValid(&valid);
  mp->get_CanSeek(&seek);
  EXPECT_EQ(valid, VARIANT_TRUE);
  EXPECT_EQ(seek, VARIANT_TRUE);
  LONG w = 0, h = 0;
  mp->get_ImageSourceWidth(&w);
  mp->get_ImageSourceHeight(&h);
  EXPECT_EQ(w, 176);
  EXPECT_EQ(h, 144);

  sink.events.clear();
  ASSERT_EQ(mp->put_Rate(1.0), S_OK);
  ASSERT_EQ(mp->Play(), S_OK);
  pump();
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].id, DISPID_MP_PLAYSTATECHANGE);
  EXPECT_EQ(sink.events[0].args, (std::vector<double>{MP_PLAY_STOPPED, MP_PLAY_PLAYING}));
  EXPECT_EQ(play_state(), MP_PLAY_PLAYING);
  // The position advances with the clock.
  const double first = position();
  ASSERT_TRUE(pump_until([&] { return position() > first + 0.2; })) << first;
  EXPECT_LT(position(), 4.0);

  // Near the end: the end of the stream stops the clip and rewinds it.
  sink.events.clear();
  ASSERT_EQ(mp->put_CurrentPosition(3.6), S_OK);
  ASSERT_TRUE(pump_until([&] { return sink.count(DISPID_MP_ENDOFSTREAM) > 0; }));
  EXPECT_TRUE(sink.has(DISPID_MP_POSITIONCHANGE, {sink.events.at(0).args.at(0), sink.events.at(0).args.at(1)}));
  EXPECT_EQ(sink.events[0].id, DISPID_MP_POSITIONCHANGE);
  EXPECT_NEAR(sink.events[0].args.at(1), 3.6, 0.05);
  EXPECT_TRUE(sink.has(DISPID_MP_PLAYSTATECHANGE, {MP_PLAY_PLAYING, MP_PLAY_STOPPED}));
  EXPECT_EQ(sink.events.back().id, DISPID_MP_ENDOFSTREAM);
  EXPECT_EQ(play_state(), MP_PLAY_STOPPED);
  EXPECT_LT(position(), 0.1);

  // Play count 0: the end of the stream starts it again, still playing.
  ASSERT_EQ(mp->put_PlayCount(0), S_OK);
  ASSERT_EQ(mp->Play(), S_OK);
  ASSERT_EQ(mp->put_CurrentPosition(3.7), S_OK);
  pump();
  sink.events.clear();
  ASSERT_TRUE(pump_until([&] { return sink.count(DISPID_MP_ENDOFSTREAM) > 0; }));
  EXPECT_EQ(play_state(), MP_PLAY_PLAYING);
  EXPECT_EQ(sink.count(DISPID_MP_PLAYSTATECHANGE), 0);
  EXPECT_LT(position(), 3.0);  // from the start again
  ASSERT_EQ(mp->Stop(), S_OK);

  // Closing: the play state becomes closed, then the open state.
  pump();
  sink.events.clear();
  ASSERT_EQ(mp->put_FileName(nullptr), S_OK);
  pump();
  ASSERT_EQ(sink.events.size(), 2u);
  EXPECT_TRUE(sink.has(DISPID_MP_PLAYSTATECHANGE, {MP_PLAY_STOPPED, MP_PLAY_CLOSED}));
  EXPECT_EQ(sink.events[1].id, DISPID_MP_OPENSTATECHANGE);
  EXPECT_EQ(sink.events[1].args, (std::vector<double>{MP_OPEN_OPEN, MP_OPEN_CLOSED}));
  EXPECT_EQ(graph(), nullptr);
}

TEST_F(ControlTest, AMissingFileRaisesTheErrorWithItsDescriptionAndCode) {
  EXPECT_EQ(open(L"/nonexistent/clip.ts"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  pump();
  ASSERT_EQ(sink.events.size(), 3u);
  EXPECT_EQ(sink.events[1].id, DISPID_MP_OPENSTATECHANGE);
  EXPECT_EQ(sink.events[1].args, (std::vector<double>{MP_OPEN_OPENING, MP_OPEN_CLOSED}));
  EXPECT_EQ(sink.events[2].id, DISPID_MP_ERROR);
  EXPECT_TRUE(sink.events[2].args.empty());
  BSTR text = nullptr;
  ASSERT_EQ(mp->get_ErrorDescription(&text), S_OK);
  EXPECT_EQ(std::wstring(text), L"/nonexistent/clip.ts: The file was not found.");  // names the file
  SysFreeString(text);
  LONG code = 0;
  EXPECT_EQ(mp->get_ErrorCode(&code), S_OK);
  EXPECT_EQ(code, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(mp->Play(), VFW_E_WRONG_STATE);
  EXPECT_EQ(play_state(), MP_PLAY_CLOSED);
  // Without error events asked for, only the states change.
  mp->put_SendErrorEvents(VARIANT_FALSE);
  sink.events.clear();
  open(L"/nonexistent/clip.ts");
  pump();
  EXPECT_EQ(sink.count(DISPID_MP_ERROR), 0);
}

// A stream error that lets playback go on is a warning whose text, like an
// error's description, names the clip and gives the code; a refusal that no
// error followed (a stream ended, the rest plays on) is a warning of its
// sentence alone.
TEST_F(ControlTest, AWarningNamesTheClipAndTheCode) {
  const std::wstring clip = data("tsdemux/two.ts");
  ASSERT_EQ(open(clip), S_OK);
  pump();
  IGraphBuilder* g = graph();
  ASSERT_NE(g, nullptr);
  IMediaEventSink* events = nullptr;
  ASSERT_EQ(g->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&events)), S_OK);
  sink.events.clear();
  events->Notify(EC_ERROR_STILLPLAYING, E_FAIL, 0);
  events->Notify(EC_REFUSAL_STILLPLAYING, reinterpret_cast<LONG_PTR>(L"the new programme table drops the audio"), 0);
  events->Release();
  g->Release();
  pump_until([&] { return sink.count(DISPID_MP_WARNING) > 1; }, 5000);
  const struct {
    LONG code;
    std::wstring text;
  } kWarnings[] = {{EC_ERROR_STILLPLAYING, clip + L": The clip could not be played. (0x80004005)"},
                   {EC_REFUSAL_STILLPLAYING, clip + L": The new programme table drops the audio."}};
  for (const auto& want : kWarnings) {
    double length = -1;  // the text's length, as the sink keeps it
    for (const auto& e : sink.events)
      if (e.id == DISPID_MP_WARNING && e.args.size() == 3 && e.args[0] == want.code) length = e.args[2];
    EXPECT_EQ(length, static_cast<double>(want.text.size())) << sink.text();
  }
  EXPECT_EQ(sink.count(DISPID_MP_ERROR), 0);  // neither is an error
}

// An error's box gives the reason its own error carried (the sentence its
// filter sent just before it), never an earlier warning's: a clip that
// warned "the sound is left out" and then stops on the sound device
// failing, with or without words of its own, nor the sentence a warning's
// error already took.
TEST_F(ControlTest, AnErrorGivesTheReasonItCarriedNotAnEarlierWarnings) {
  const std::wstring clip = data("tsdemux/two.ts");
  const LONG_PTR demux = 0x1000, renderer = 0x2000, decoder = 0x3000;  // the filters that post, as the graph names them
  const struct {
    const char* what;
    std::vector<std::pair<LONG, std::pair<LONG_PTR, LONG_PTR>>> before;  // events before the error
    const WCHAR* carried;                                                // the error's own sentence, or none
    std::wstring said;                                                   // the box's text
  } kCases[] = {
      {"a warning, then an error with no words",
       {{EC_REFUSAL_STILLPLAYING, {reinterpret_cast<LONG_PTR>(L"the sound is left out"), demux}}},
       nullptr,
       clip + L": The clip could not be played."},
      {"a warning, then an error with its own",
       {{EC_REFUSAL_STILLPLAYING, {reinterpret_cast<LONG_PTR>(L"the sound is left out"), demux}}},
       L"the sound device stopped taking samples",
       clip + L": The clip could not be played. The sound device stopped taking samples."},
      {"a warning's error took its sentence",
       {{EC_REFUSAL, {reinterpret_cast<LONG_PTR>(L"a picture is damaged"), decoder}},
        {EC_ERROR_STILLPLAYING, {E_FAIL, 0}}},
       nullptr,
       clip + L": The clip could not be played."},
  };
  sink.control = mp;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(open(clip), S_OK);
    ASSERT_EQ(mp->Play(), S_OK);
    pump();
    IGraphBuilder* g = graph();
    ASSERT_NE(g, nullptr);
    IMediaEventSink* events = nullptr;
    ASSERT_EQ(g->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&events)), S_OK);
    sink.events.clear();
    sink.errors.clear();
    for (const auto& [code, params] : c.before) events->Notify(code, params.first, params.second);
    if (c.carried) events->Notify(EC_REFUSAL, reinterpret_cast<LONG_PTR>(c.carried), renderer);
    events->Notify(EC_ERRORABORT, E_FAIL, 0);
    events->Release();
    g->Release();
    ASSERT_TRUE(pump_until([&] { return sink.count(DISPID_MP_ERROR) > 0; }, 10000)) << sink.text();
    ASSERT_EQ(sink.errors.size(), 1u);
    EXPECT_EQ(sink.errors[0], c.said);
    mp->Stop();
  }
  sink.control = nullptr;
}

TEST_F(ControlTest, TheGraphHoldsTheKitsFiltersAndTakesTheVolume) {
  EXPECT_EQ(graph(), nullptr);  // no clip, no graph
  ASSERT_EQ(open(data("tsdemux/two.ts")), S_OK);
  auto list = classes();
  EXPECT_EQ(list.size(), 6u);
  for (REFCLSID c : {CLSID_AsyncReader, CLSID_TSDemux, CLSID_VDecoderFilter, CLSID_AACDecoderFilter, CLSID_AudioRender,
                     kit::dshow::CLSID_MPE1Renderer})
    EXPECT_TRUE(has_class(list, c));

  ASSERT_EQ(mp->put_Volume(-600), S_OK);
  IBasicAudio* audio = find<IBasicAudio>(IID_IBasicAudio);
  ASSERT_NE(audio, nullptr);
  LONG volume = 0;
  audio->get_Volume(&volume);
  EXPECT_EQ(volume, -600);
  mp->put_Mute(VARIANT_TRUE);
  audio->get_Volume(&volume);
  EXPECT_EQ(volume, -10000);
  mp->put_Mute(VARIANT_FALSE);
  audio->get_Volume(&volume);
  EXPECT_EQ(volume, -600);
  EXPECT_EQ(mp->put_Volume(-9641), E_INVALIDARG);
  EXPECT_EQ(mp->put_Volume(1), E_INVALIDARG);
  audio->Release();

  // The codecs, as the properties dialog reads them.
  LONG count = 0;
  ASSERT_EQ(mp->get_CodecCount(&count), S_OK);
  ASSERT_EQ(count, 2);
  std::vector<std::wstring> codecs;
  for (LONG i = 1; i <= count; i++) {
    BSTR text = nullptr;
    ASSERT_EQ(mp->GetCodecDescription(i, &text), S_OK);
    codecs.emplace_back(text);
    SysFreeString(text);
  }
  BSTR none = nullptr;
  EXPECT_EQ(mp->GetCodecDescription(3, &none), E_INVALIDARG);
  int audioCodecs = 0;
  for (auto& c : codecs) audioCodecs += c.find(L"Audio") != std::wstring::npos;
  EXPECT_EQ(audioCodecs, 1);
  EXPECT_NE(codecs[0].find(L"MPEG-2 Video") == std::wstring::npos ? codecs[1].find(L"MPEG-2 Video") : 0,
            std::wstring::npos);
}

// Disconnects the chain behind the demultiplexer's audio pin and renders
// the pin again, as the player rebuilds the audio branch.
HRESULT rebuild_audio(IGraphBuilder* g) {
  IBaseFilter* demux = take_class(filters_of(g), CLSID_TSDemux);
  if (!demux) return E_FAIL;
  ULONG got = 0;
  IPin* audio = nullptr;
  demux->FindPin(L"Audio", &audio);
  demux->Release();
  if (!audio) return E_FAIL;
  // Walk down: decoder input, decoder output, renderer input.
  IPin* decoderIn = nullptr;
  if (SUCCEEDED(audio->ConnectedTo(&decoderIn))) {
    PIN_INFO info{};
    decoderIn->QueryPinInfo(&info);
    IEnumPins* pins = nullptr;
    info.pFilter->EnumPins(&pins);
    IPin* p = nullptr;
    while (pins->Next(1, &p, &got) == S_OK) {
      PIN_DIRECTION d;
      p->QueryDirection(&d);
      if (d == PINDIR_OUTPUT) {
        IPin* rendererIn = nullptr;
        if (SUCCEEDED(p->ConnectedTo(&rendererIn))) {
          g->Disconnect(rendererIn);
          rendererIn->Release();
        }
        g->Disconnect(p);
      }
      p->Release();
    }
    pins->Release();
    info.pFilter->Release();
    g->Disconnect(decoderIn);
    decoderIn->Release();
  }
  g->Disconnect(audio);
  HRESULT hr = g->Render(audio);
  audio->Release();
  return hr;
}

TEST_F(ControlTest, ProgramOnePlaysThroughTheAc3DecoderAndBackAgain) {
  ASSERT_EQ(open(data("tsdemux/two.ts")), S_OK);
  auto* tracks = find<ITrackSelect>(IID_ITrackSelect);
  ASSERT_NE(tracks, nullptr);
  int programs = 0;
  tracks->GetProgramCount(&programs);
  ASSERT_EQ(programs, 2);
  ASSERT_EQ(tracks->SelectProgram(1), S_OK);
  IGraphBuilder* g = graph();
  ASSERT_EQ(rebuild_audio(g), S_OK);
  auto list = classes();
  EXPECT_TRUE(has_class(list, kit::dshow::CLSID_Ac3Silence));
  EXPECT_EQ(list.size(), 7u);  // the AAC decoder stays, unconnected; one audio renderer serves

  auto* ac3 = find<IAC3DecoderSettings>(IID_IAC3DecoderSettings);
  ASSERT_NE(ac3, nullptr);
  LONG value = -1;
  EXPECT_EQ(ac3->SetKaraokeMode(2), S_OK);
  EXPECT_EQ(ac3->SetScaleFactor(1 << 28), S_OK);
  EXPECT_EQ(ac3->SetDynamicRangeLo(5 << 22), S_OK);
  EXPECT_EQ(ac3->GetKaraokeMode(&value), S_OK);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(ac3->GetScaleFactor(&value), S_OK);
  EXPECT_EQ(value, 1 << 28);
  EXPECT_EQ(ac3->GetDynamicRangeLo(&value), S_OK);
  EXPECT_EQ(value, 5 << 22);
  AC3DecoderInfo info{};
  ASSERT_EQ(ac3->GetDecoderInfo(&info, nullptr), S_OK);
  EXPECT_EQ(info.sampleRate, 48000u);
  EXPECT_EQ(info.bitRate, 64000u);
  ac3->Release();

  // It plays to the end with the AC-3 program's audio (silent).
  ASSERT_EQ(mp->Play(), S_OK);
  ASSERT_EQ(mp->put_CurrentPosition(3.5), S_OK);
  ASSERT_TRUE(pump_until([&] { return sink.count(DISPID_MP_ENDOFSTREAM) > 0; }));

  // Back to program 0: the single-instance AAC decoder left in the graph is
  // used again.
  ASSERT_EQ(tracks->SelectProgram(0), S_OK);
  ASSERT_EQ(rebuild_audio(g), S_OK);
  IBaseFilter* aac = take_class(filters_of(g), CLSID_AACDecoderFilter);
  ASSERT_NE(aac, nullptr);
  ULONG got = 0;
  IEnumPins* pins = nullptr;
  aac->EnumPins(&pins);
  IPin* p = nullptr;
  int connected = 0;
  while (pins->Next(1, &p, &got) == S_OK) {
    IPin* peer = nullptr;
    if (SUCCEEDED(p->ConnectedTo(&peer))) {
      connected++;
      peer->Release();
    }
    p->Release();
  }
  pins->Release();
  aac->Release();
  EXPECT_EQ(connected, 2);
  g->Release();
  tracks->Release();
}

TEST_F(ControlTest, AnAsxOfThreeEntriesPlaysItsItemsWithNextAndPrevious) {
  std::string list = env.path("three.asx");
  FILE* f = fopen(list.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fprintf(f, "<ASX version = \"3.0\">\n");
  // The player writes local entries as file URLs.
  for (const char* name : {"two.ts", "tracks.ts", "dvb.ts"})
    fprintf(f, "    <ENTRY>\n        <REF href=\"%s%s/tsdemux/%s\"/>\n    </ENTRY>\n", name[1] == 'r' ? "file://" : "",
            KIT_DATA, name);
  fprintf(f, "</ASX>\n");
  fclose(f);
  ASSERT_EQ(open(std::wstring(list.begin(), list.end())), S_OK);
  VARIANT_BOOL several = VARIANT_FALSE;
  ASSERT_EQ(mp->get_HasMultipleItems(&several), S_OK);
  EXPECT_EQ(several, VARIANT_TRUE);
  BSTR name = nullptr;
  mp->get_FileName(&name);
  EXPECT_EQ(std::wstring(name), std::wstring(list.begin(), list.end()));
  SysFreeString(name);

  auto current = [&] {
    IFileSourceFilter* source = find<IFileSourceFilter>(IID_IFileSourceFilter);
    if (!source) return std::wstring();
    LPOLESTR text = nullptr;
    source->GetCurFile(&text, nullptr);
    std::wstring file = text;
    CoTaskMemFree(text);
    source->Release();
    return file.substr(file.rfind(L'/') + 1);
  };
  EXPECT_EQ(current(), L"two.ts");
  pump();
  sink.events.clear();
  EXPECT_EQ(mp->Previous(), S_FALSE);  // at the first
  ASSERT_EQ(mp->Next(), S_OK);
  EXPECT_EQ(current(), L"tracks.ts");
  ASSERT_EQ(mp->Next(), S_OK);
  EXPECT_EQ(current(), L"dvb.ts");
  EXPECT_EQ(mp->Next(), S_FALSE);  // at the last
  ASSERT_EQ(mp->Previous(), S_OK);
  EXPECT_EQ(current(), L"tracks.ts");
  pump();
  EXPECT_EQ(sink.count(DISPID_MP_NEWSTREAM), 3);

  // Playing goes on into the next entry at the end of one.
  ASSERT_EQ(mp->Play(), S_OK);
  ASSERT_EQ(mp->put_CurrentPosition(3.6), S_OK);
  pump();
  sink.events.clear();
  ASSERT_TRUE(pump_until([&] { return sink.count(DISPID_MP_NEWSTREAM) > 0; }));
  EXPECT_EQ(current(), L"dvb.ts");
  EXPECT_EQ(play_state(), MP_PLAY_PLAYING);
  EXPECT_EQ(sink.count(DISPID_MP_ENDOFSTREAM), 0);
  EXPECT_EQ(sink.count(DISPID_MP_PLAYSTATECHANGE), 0) << sink.text();  // it went on playing
  // The end of the last entry stops the list back at its first.
  ASSERT_EQ(mp->put_CurrentPosition(3.6), S_OK);
  ASSERT_TRUE(pump_until([&] { return sink.count(DISPID_MP_ENDOFSTREAM) > 0; }));
  EXPECT_EQ(play_state(), MP_PLAY_STOPPED);
  EXPECT_EQ(current(), L"two.ts");
}

// An entry of an ASX that a decoder refuses while the list plays: its error
// event names that entry and gives the reason, and the list plays on.
TEST_F(ControlTest, ARefusedEntryOfAnAsxIsSaidAndTheListPlaysOn) {
  ASSERT_EQ(kit::com::register_library((std::string(KIT_FILTERS_DIR) + "/libwendrick.so").c_str()), S_OK);
  std::string list = env.path("mixed.asx");
  FILE* f = fopen(list.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fprintf(f, "<ASX version = \"3.0\">\n");
  for (const char* name : {"tsdemux/two.ts", "realworld/cjpeg-rgb.jpg", "tsdemux/dvb.ts"})
    fprintf(f, "    <ENTRY><REF href=\"%s/%s\"/></ENTRY>\n", KIT_DATA, name);
  fprintf(f, "</ASX>\n");
  fclose(f);
  sink.control = mp;
  ASSERT_EQ(open(std::wstring(list.begin(), list.end())), S_OK);
  ASSERT_EQ(mp->Play(), S_OK);
  ASSERT_EQ(mp->put_CurrentPosition(3.6), S_OK);
  ASSERT_TRUE(pump_until([&] { return sink.count(DISPID_MP_ERROR) > 0 && sink.count(DISPID_MP_NEWSTREAM) >= 2; }));
  ASSERT_EQ(sink.errors.size(), 1u);
  const std::wstring said = sink.errors[0];
  EXPECT_EQ(said, data("realworld/cjpeg-rgb.jpg") +
                      L": The clip could not be played. RGB JPEG (colour space 2, 3 components) is not decoded: "
                      L"YCbCr and greyscale are.");
  EXPECT_EQ(play_state(), MP_PLAY_PLAYING);
  EXPECT_EQ(sink.count(DISPID_MP_ENDOFSTREAM), 0);
  // The last entry plays to its end, and the list stops.
  double length = 0;
  mp->get_Duration(&length);
  ASSERT_EQ(mp->put_CurrentPosition(length > 0.5 ? length - 0.3 : 0), S_OK);
  ASSERT_TRUE(pump_until([&] { return sink.count(DISPID_MP_ENDOFSTREAM) > 0; }));
  EXPECT_EQ(play_state(), MP_PLAY_STOPPED);
  EXPECT_EQ(sink.errors.size(), 1u);
  sink.control = nullptr;
}

TEST_F(ControlTest, ReleasingThePlayingControlStopsItsGraphFirst) {
  ASSERT_EQ(open(data("tsdemux/two.ts")), S_OK);
  ASSERT_EQ(mp->Play(), S_OK);
  pump();
  IGraphBuilder* g = graph();
  ASSERT_NE(g, nullptr);
  IMediaControl* control = nullptr;
  g->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  OAFilterState state = -1;
  control->GetState(0, &state);
  EXPECT_EQ(state, State_Running);
  point->Unadvise(cookie);
  point->Release();
  point = nullptr;
  mp->Release();
  mp = nullptr;
  EXPECT_EQ(unknown->Release(), 0u);
  unknown = nullptr;
  control->GetState(0, &state);
  EXPECT_EQ(state, State_Stopped);
  control->Release();
  g->Release();
}

// A windowless container's site, as far as the control calls it.
class Site : public IOleClientSite, public IOleInPlaceSiteWindowless {
 public:
  int activated = 0, deactivated = 0, invalidated = 0;
  std::vector<RECT> positions;
  HWND window = nullptr;
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IOleClientSite) {
      *ppv = static_cast<IOleClientSite*>(this);
      return S_OK;
    }
    if (riid == IID_IOleInPlaceSite || riid == IID_IOleInPlaceSiteEx || riid == IID_IOleInPlaceSiteWindowless ||
        riid == IID_IOleWindow) {
      *ppv = static_cast<IOleInPlaceSiteWindowless*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT SaveObject() override { return E_NOTIMPL; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT GetContainer(IOleContainer**) override { return E_NOTIMPL; }
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(BOOL) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }
  HRESULT GetWindow(HWND* w) override {
    *w = window;
    return S_OK;
  }
  HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  HRESULT CanInPlaceActivate() override { return S_OK; }
  HRESULT OnInPlaceActivate() override { return E_NOTIMPL; }
  HRESULT OnUIActivate() override { return S_OK; }
  HRESULT GetWindowContext(IOleInPlaceFrame**, IOleInPlaceUIWindow**, LPRECT, LPRECT, OLEINPLACEFRAMEINFO*) override {
    return E_NOTIMPL;
  }
  HRESULT Scroll(SIZEL) override { return E_NOTIMPL; }
  HRESULT OnUIDeactivate(BOOL) override { return E_NOTIMPL; }
  HRESULT OnInPlaceDeactivate() override {
    deactivated++;
    return S_OK;
  }
  HRESULT DiscardUndoState() override { return E_NOTIMPL; }
  HRESULT DeactivateAndUndo() override { return E_NOTIMPL; }
  HRESULT OnPosRectChange(LPCRECT r) override {
    positions.push_back(*r);
    return S_OK;
  }
  HRESULT OnInPlaceActivateEx(BOOL*, DWORD flags) override {
    activated += flags == ACTIVATE_WINDOWLESS;
    return S_OK;
  }
  HRESULT OnInPlaceDeactivateEx(BOOL) override { return E_NOTIMPL; }
  HRESULT RequestUIActivate() override { return E_NOTIMPL; }
  HRESULT CanWindowlessActivate() override { return S_OK; }
  HRESULT GetCapture() override { return S_FALSE; }
  HRESULT SetCapture(BOOL) override { return S_OK; }
  HRESULT GetFocus() override { return S_FALSE; }
  HRESULT SetFocus(BOOL) override { return E_NOTIMPL; }
  HRESULT GetDC(LPCRECT, DWORD, HDC*) override { return E_NOTIMPL; }
  HRESULT ReleaseDC(HDC) override { return S_OK; }
  HRESULT InvalidateRect(LPCRECT, BOOL) override {
    invalidated++;
    return S_OK;
  }
  HRESULT InvalidateRgn(HRGN, BOOL) override { return E_NOTIMPL; }
  HRESULT ScrollRect(int, int, LPCRECT, LPCRECT) override { return E_NOTIMPL; }
  HRESULT AdjustRect(LPRECT) override { return E_NOTIMPL; }
  HRESULT OnDefWindowMessage(UINT, WPARAM, LPARAM, LRESULT*) override { return E_NOTIMPL; }
};

TEST_F(ControlTest, ActivatesWindowlessInItsSiteAsksForRepaintsAndSizesThePicture) {
  Site site;
  IOleObject* ole = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)), S_OK);
  ASSERT_EQ(ole->SetClientSite(&site), S_OK);
  RECT rect{0, 20, 240, 200};
  ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, nullptr, &rect), S_OK);
  ASSERT_EQ(ole->DoVerb(OLEIVERB_SHOW, nullptr, &site, 0, nullptr, &rect), S_OK);
  EXPECT_EQ(site.activated, 1);  // once, windowless
  IViewObjectEx* view = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_IViewObjectEx, reinterpret_cast<void**>(&view)), S_OK);
  RECT got{};
  EXPECT_EQ(view->GetRect(DVASPECT_CONTENT, &got), S_OK);
  EXPECT_EQ(got.bottom, 200);
  IOleInPlaceObjectWindowless* inPlace = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_IOleInPlaceObjectWindowless, reinterpret_cast<void**>(&inPlace)), S_OK);
  RECT moved{0, 10, 176, 154};
  EXPECT_EQ(inPlace->SetObjectRects(&moved, &moved), S_OK);
  view->GetRect(DVASPECT_CONTENT, &got);
  EXPECT_EQ(got.top, 10);

  // Opening sizes the site to the picture; double size doubles it.
  ASSERT_EQ(open(data("tsdemux/two.ts")), S_OK);
  ASSERT_EQ(site.positions.size(), 1u);
  EXPECT_EQ(site.positions[0].right - site.positions[0].left, 176);
  EXPECT_EQ(site.positions[0].bottom - site.positions[0].top, 144);
  ASSERT_EQ(mp->put_DisplaySize(MP_SIZE_DOUBLE), S_OK);
  ASSERT_EQ(site.positions.size(), 2u);
  EXPECT_EQ(site.positions[1].right - site.positions[1].left, 352);
  EXPECT_EQ(mp->put_DisplaySize(4), E_INVALIDARG);
  pump();
  EXPECT_EQ(sink.count(DISPID_MP_DISPLAYMODECHANGE), 1);

  // While playing, the container is asked to repaint on its clock.
  ASSERT_EQ(mp->Play(), S_OK);
  pump();
  const int before = site.invalidated;
  kit::gui::advance_time(1000);
  EXPECT_GE(site.invalidated, before + 4);
  ASSERT_EQ(mp->Stop(), S_OK);
  pump();
  const int stopped = site.invalidated;
  kit::gui::advance_time(1000);
  EXPECT_EQ(site.invalidated, stopped);

  ASSERT_EQ(ole->DoVerb(OLEIVERB_HIDE, nullptr, &site, 0, nullptr, &rect), S_OK);
  EXPECT_EQ(inPlace->InPlaceDeactivate(), S_OK);
  EXPECT_EQ(site.deactivated, 1);
  ASSERT_EQ(ole->SetClientSite(nullptr), S_OK);
  inPlace->Release();
  view->Release();
  ole->Release();
}

TEST_F(ControlTest, DrawPaintsTheLastPictureAndAStatusLine) {
  ASSERT_EQ(open(data("tsdemux/two.ts")), S_OK);
  ASSERT_EQ(mp->Play(), S_OK);
  ASSERT_TRUE(pump_until([&] { return position() > 0.5; }));
  ASSERT_EQ(mp->Pause(), S_OK);
  pump();
  // The renderer's last picture, as the control reads it.
  auto image = [&] {
    auto* video = find<IBasicVideo>(IID_IBasicVideo);
    LONG size = 0;
    std::vector<LONG> bytes;
    if (video && SUCCEEDED(video->GetCurrentImage(&size, nullptr))) {
      bytes.resize(static_cast<size_t>(size) / 4);
      if (FAILED(video->GetCurrentImage(&size, bytes.data()))) bytes.clear();
    }
    if (video) video->Release();
    return bytes;
  };
  // A 32-bit memory surface: the picture at 1:1 above the status line.
  HDC dc = CreateCompatibleDC(nullptr);
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(dc, &tm));
  const int line = tm.tmHeight + 4, w = 176, h = 144 + line;
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
  bmi.bmiHeader.biWidth = w;
  bmi.bmiHeader.biHeight = -h;  // top-down
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  IViewObjectEx* view = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_IViewObjectEx, reinterpret_cast<void**>(&view)), S_OK);
  mp->put_ShowStatusBar(VARIANT_TRUE);
  RECT bounds{0, 0, w, h};
  // A picture already being rendered when Pause came may still land after
  // it: draw again until the renderer's picture holds still across a Draw,
  // so the picture Draw read is the one compared.
  // Under load the first picture may come after the audio clock passed
  // 0.5 s: paused, the renderer shows it when it arrives.
  std::vector<LONG> picture;
  ASSERT_TRUE(pump_until([&] { return !image().empty(); }, 10000));
  bool still = false;
  for (int tries = 0; tries < 50 && !still; tries++) {
    picture = image();
    ASSERT_EQ(picture.size(), (40u + 176u * 144u * 4u) / 4);
    ASSERT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0), S_OK);
    still = image() == picture;
  }
  ASSERT_TRUE(still);
  const uint32_t* want = reinterpret_cast<const uint32_t*>(reinterpret_cast<BYTE*>(picture.data()) + 40);
  const uint32_t* px = static_cast<const uint32_t*>(bits);
  int differ = 0;
  for (int y = 0; y < 144; y++)
    for (int x = 0; x < w; x++) differ += (px[y * w + x] & 0xFFFFFF) != want[(143 - y) * 176 + x];
  EXPECT_EQ(differ, 0);
  int grey = 0, white = 0;
  for (int y = 144; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint32_t c = px[y * w + x] & 0xFFFFFF;
      grey += c == 0x303030;
      white += c == 0xFFFFFF;
    }
  EXPECT_GT(grey, w * line / 2);
  EXPECT_GT(white, 20);  // "Paused  0:00 / 0:03"
  EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, nullptr, &bounds, nullptr, nullptr, 0),
            E_INVALIDARG);
  view->Release();
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

// A rate the clip does not take (Matroska does not play backwards) leaves
// the rate as it was, and the status line says why for a while, drawn where
// the play state and clock are.
TEST_F(ControlTest, ARefusedRateIsSaidOnTheStatusLine) {
  ASSERT_EQ(kit::com::register_library((std::string(KIT_FILTERS_DIR) + "/libpellarion.so").c_str()), S_OK);
  ASSERT_EQ(open(data("mkvdemux/mpeg2.mkv")), S_OK);
  ASSERT_EQ(mp->Play(), S_OK);
  mp->put_ShowStatusBar(VARIANT_TRUE);
  EXPECT_TRUE(FAILED(mp->put_Rate(-1.0)));
  double rate = 0;
  mp->get_Rate(&rate);
  EXPECT_EQ(rate, 1.0);
  // The status line as the control draws it, against the note drawn alone.
  const int w = 320, h = 40;
  auto status_rows = [&](const std::function<void(HDC, const RECT&)>& draw) {
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bmi{};
    bmi.bmiHeader = {sizeof bmi.bmiHeader, w, -h, 1, 32, 0, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    const RECT bounds{0, 0, w, h};
    draw(dc, bounds);
    const int line = kit::mpctl::status_height(dc);
    const uint32_t* px = static_cast<const uint32_t*>(bits);
    std::vector<uint32_t> rows(px + (h - line) * w, px + h * w);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return rows;
  };
  IViewObjectEx* view = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_IViewObjectEx, reinterpret_cast<void**>(&view)), S_OK);
  auto control = [&](HDC dc, const RECT& b) {
    RECTL bl{b.left, b.top, b.right, b.bottom};
    view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bl, nullptr, nullptr, 0);
  };
  auto note = [&](const wchar_t* text) {
    return status_rows([&](HDC dc, const RECT& b) { kit::mpctl::paint(dc, b, {}, text, true); });
  };
  EXPECT_EQ(status_rows(control), note(L"This clip does not play backwards"));
  // Later the play state and clock again.
  ASSERT_TRUE(pump_until([&] { return status_rows(control) != note(L"This clip does not play backwards"); }, 10000));
  EXPECT_EQ(mp->put_Rate(1.0), S_OK);
  view->Release();
}

}  // namespace
