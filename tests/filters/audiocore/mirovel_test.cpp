// The post-processing filter in an in-process graph: its registration, the
// IAudioCore argument table, the types its pins take, stereo passing
// through with its times, format changes in the stream, several instances
// at once, and switching
// post-processing off, after which Stop routes the graph around it.
#include <gtest/gtest.h>

#include <string>

#include "acodec/codec.h"
#include "filters/iaudiocore.h"
#include "host/host.h"
#include "tests/filters/audiocore/audcore_support.h"
#include "tests/dshow/chain.h"
#include "tests/support/testhost.h"

// Creates the filter inside the test process and drives it through COM. The fixture registers the
// linked-in class object, which CoCreateInstance and the test chains then use. In the streaming
// tests audio goes from a push source offering DecodedPCM, through the filter, to a sink that
// takes plain PCM only. The checks read what the sink captured, the pins' current types, the
// graph's events and the debug log. Tests release what control_of() and pin() return, but not what
// peer() returns. A switch made through IAudioCore changes new connections at once and the
// existing graph only at the next Stop.
extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
extern "C" HRESULT DllRegisterServer();

namespace {

using audiocore_test::stereo_format;
using dstest::Record;

// The defaults, 44.1 kHz stereo, are what the filter accepts when connecting; the other rates and
// channel counts are for the refusal and format change tests. SetFormat copies the WAVEFORMATEX
// into the media type, so the local wfx may go out of scope on return.
CMediaType pcm_type(const GUID& subtype, WORD channels = 2, DWORD rate = 44100) {
  const WAVEFORMATEX wfx = stereo_format(rate, channels);
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  mt.SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof wfx);
  return mt;
}

// Given to the capture sink as its acceptance test. Since the sink refuses DecodedPCM, a finished
// connection proves that the filter's output pin offered plain PCM.
bool pcm_only(const CMediaType* mt) { return IsEqualGUID(mt->subtype, MEDIASUBTYPE_PCM) != 0; }

// No filter library is loaded here, unlike the graph tests that register the built .so files: the
// CLSID leads straight to the DllGetClassObject linked into this program.
class Mirovel : public kit_test::HostTest {
 protected:
  // The base fixture and the DirectShow classes come first, then the filter's own class. Without
  // the last call CoCreateInstance(CLSID_Mirovel) would have no class object to ask.
  void SetUp() override {
    kit_test::HostTest::SetUp();
    kit::dshow::install();
    kit::com::register_builtin(CLSID_Mirovel, DllGetClassObject);
  }
};

// The result carries a reference the caller must release. It is null when the filter does not
// answer IID_IAudioCore, which the argument table test asserts against before using it.
IAudioCore* control_of(IBaseFilter* f) {
  IAudioCore* core = nullptr;
  f->QueryInterface(IID_IAudioCore, reinterpret_cast<void**>(&core));
  return core;
}

// FindPin adds a reference, so each result needs a Release; an unknown name leaves the result
// null.
IPin* pin(IBaseFilter* f, LPCWSTR name) {
  IPin* p = nullptr;
  f->FindPin(name, &p);
  return p;
}

// Null for an unconnected pin, because ConnectedTo then leaves nothing to release. The returned
// pointer owns no reference, so it must be neither released nor called through.
IPin* peer(IPin* p) {
  IPin* other = nullptr;
  p->ConnectedTo(&other);
  if (other) other->Release();  // only compared
  return other;
}

TEST_F(Mirovel, RegistersItsNameMeritAndPins) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  const std::wstring clsid = L"{3E4DCA25-347E-4678-B22A-6F4CC68FF2A8}";
  const dstest::Registration r = dstest::registration(clsid);
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.name, L"Brisolt Audio PostProc Core Filter");
  // One step of 0x801 above MERIT_PREFERRED (0x00800000), so the filter mapper ranks this filter
  // before those registered at that merit.
  EXPECT_EQ(r.merit, 0x00800801u);
  const std::wstring audio = L"{73647561-0000-0010-8000-00AA00389B71}";
  const std::wstring decoded = L"{51412B85-DC4F-42FD-8721-F13A350BA86E}",
                     pcm = L"{00000001-0000-0010-8000-00AA00389B71}";
  // The two directions must stay distinct. If the input were also registered for plain PCM, the
  // filter's own output type would match it, and the mapper could propose the filter again behind
  // itself; the two negative checks below rule that out.
  EXPECT_TRUE(dstest::registers_type(clsid, L"Input", audio, decoded));
  EXPECT_TRUE(dstest::registers_type(clsid, L"Output", audio, pcm));
  EXPECT_FALSE(dstest::registers_type(clsid, L"Input", audio, pcm));
  EXPECT_FALSE(dstest::registers_type(clsid, L"Output", audio, decoded));
}

// Every method's argument ranges, as one table.
TEST_F(Mirovel, AudioCoreArgumentTable) {
  IBaseFilter* f = nullptr;
  ASSERT_EQ(
      CoCreateInstance(CLSID_Mirovel, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&f)),
      S_OK);
  IAudioCore* core = control_of(f);
  ASSERT_NE(core, nullptr);
  int a = 0, b = 0;
  AudioCoreStatistics stats{};
  // The rows run in order on one instance, so each sees the state left by those before it. SetEq
  // has two kinds of failure: arguments outside the general ranges give E_INVALIDARG, while values
  // in range that fit no layout give E_FAIL. SetEq(5, 5, 0) is the first kind, SetEq(3, 3, 6) the
  // second, as band 3 is a legal number but three bands end at 2. SetEq(5, 1, 0) returns to five
  // bands before the frequency and width rows, which use band 4.
  const struct {
    const char* call;
    std::function<HRESULT()> run;
    HRESULT expected;
  } cases[] = {
      {"SetEq(0, 0, 0)", [&] { return core->SetEq(0, 0, 0); }, E_INVALIDARG},
      {"SetEq(6, 0, 0)", [&] { return core->SetEq(6, 0, 0); }, E_INVALIDARG},
      {"SetEq(5, -1, 0)", [&] { return core->SetEq(5, -1, 0); }, E_INVALIDARG},
      {"SetEq(5, 5, 0)", [&] { return core->SetEq(5, 5, 0); }, E_INVALIDARG},
      {"SetEq(5, 0, -13)", [&] { return core->SetEq(5, 0, -13); }, E_INVALIDARG},
      {"SetEq(5, 0, 13)", [&] { return core->SetEq(5, 0, 13); }, E_INVALIDARG},
      {"SetEq(5, 4, 12)", [&] { return core->SetEq(5, 4, 12); }, S_OK},
      {"SetEq(5, 0, -12)", [&] { return core->SetEq(5, 0, -12); }, S_OK},
      {"SetEq(3, 2, 6)", [&] { return core->SetEq(3, 2, 6); }, S_OK},
      {"SetEq(3, 3, 6)", [&] { return core->SetEq(3, 3, 6); }, E_FAIL},  // no band 3 of 3
      {"SetEq(4, 0, 3)", [&] { return core->SetEq(4, 0, 3); }, E_FAIL},  // stored, not applied
      {"SetEq(1, 0, 3)", [&] { return core->SetEq(1, 0, 3); }, E_FAIL},
      {"GetEq(band 0)", [&] { return core->GetEq(&a, 0, &b); }, S_OK},
      {"GetEq(band 5)", [&] { return core->GetEq(&a, 5, &b); }, E_FAIL},
      {"GetEq(band -1)", [&] { return core->GetEq(&a, -1, &b); }, E_FAIL},
      {"SetEq(5, 1, 0)", [&] { return core->SetEq(5, 1, 0); }, S_OK},
      {"SetEqBandFrequency(0, 3)", [&] { return core->SetEqBandFrequency(0, 3); }, S_OK},
      {"SetEqBandFrequency(5, 3)", [&] { return core->SetEqBandFrequency(5, 3); }, E_FAIL},
      {"SetEqBandFrequency(-1, 3)", [&] { return core->SetEqBandFrequency(-1, 3); }, E_FAIL},
      {"GetEqBandFrequency(4)", [&] { return core->GetEqBandFrequency(4, &a); }, S_OK},
      {"GetEqBandFrequency(5)", [&] { return core->GetEqBandFrequency(5, &a); }, E_FAIL},
      {"SetEqBandWidth(4, 60)", [&] { return core->SetEqBandWidth(4, 60); }, S_OK},
      {"SetEqBandWidth(5, 60)", [&] { return core->SetEqBandWidth(5, 60); }, E_FAIL},
      {"GetEqBandWidth(4)", [&] { return core->GetEqBandWidth(4, &a); }, S_OK},
      {"GetEqBandWidth(5)", [&] { return core->GetEqBandWidth(5, &a); }, E_FAIL},
      {"GetSpectrum(0)", [&] { return core->GetSpectrum(0, &a); }, S_OK},
      {"GetSpectrum(15)", [&] { return core->GetSpectrum(15, &a); }, S_OK},
      {"GetSpectrum(16)", [&] { return core->GetSpectrum(16, &a); }, E_FAIL},
      {"GetSpectrum(-1)", [&] { return core->GetSpectrum(-1, &a); }, E_FAIL},
      {"SetPostProcEnable(2)", [&] { return core->SetPostProcEnable(2); }, E_INVALIDARG},
      {"SetPostProcEnable(-1)", [&] { return core->SetPostProcEnable(-1); }, E_INVALIDARG},
      {"SetPostProcEnable(1)", [&] { return core->SetPostProcEnable(1); }, S_OK},
      {"GetPostProcEnable", [&] { return core->GetPostProcEnable(&a); }, S_OK},
      {"SetReservedSetting1(0, 12345)", [&] { return core->SetReservedSetting1(0, 12345); }, S_OK},
      {"SetReservedSetting1(1, 1)", [&] { return core->SetReservedSetting1(1, 1); }, S_OK},
      {"SetReservedSetting1(1, 3)", [&] { return core->SetReservedSetting1(1, 3); }, S_OK},
      {"SetReservedSetting1(1, 0)", [&] { return core->SetReservedSetting1(1, 0); }, E_INVALIDARG},
      {"SetReservedSetting1(1, 4)", [&] { return core->SetReservedSetting1(1, 4); }, E_INVALIDARG},
      {"SetReservedSetting1(2, 1)", [&] { return core->SetReservedSetting1(2, 1); }, E_INVALIDARG},
      {"SetReservedSetting2(1)", [&] { return core->SetReservedSetting2(1); }, S_OK},
      {"SetReservedSetting2(2)", [&] { return core->SetReservedSetting2(2); }, E_INVALIDARG},
      {"SetReservedSetting3(255, 0)", [&] { return core->SetReservedSetting3(255, 0); }, S_OK},
      {"SetReservedSetting3(256, 0)", [&] { return core->SetReservedSetting3(256, 0); }, E_INVALIDARG},
      {"SetReservedSetting3(0, -1)", [&] { return core->SetReservedSetting3(0, -1); }, E_INVALIDARG},
      {"SetReservedSetting4(-127)", [&] { return core->SetReservedSetting4(-127); }, S_OK},
      {"SetReservedSetting4(127)", [&] { return core->SetReservedSetting4(127); }, S_OK},
      {"SetReservedSetting4(128)", [&] { return core->SetReservedSetting4(128); }, E_INVALIDARG},
      {"SetReservedSetting4(-128)", [&] { return core->SetReservedSetting4(-128); }, E_INVALIDARG},
      {"SetReservedSetting5(0)", [&] { return core->SetReservedSetting5(0); }, S_OK},
      {"SetReservedSetting5(2)", [&] { return core->SetReservedSetting5(2); }, E_INVALIDARG},
      {"SetAudioEncode(1)", [&] { return core->SetAudioEncode(1); }, S_OK},
      {"GetAudioEncode", [&] { return core->GetAudioEncode(&a); }, S_OK},
      {"SetAudioEncodeName(NULL)", [&] { return core->SetAudioEncodeName(nullptr); }, E_POINTER},
      {"GetAudioEncodeName(NULL)", [&] { return core->GetAudioEncodeName(nullptr); }, S_OK},
      {"ReservedNoOp", [&] { return core->ReservedNoOp(); }, S_OK},
      {"ResetStatistics", [&] { return core->ResetStatistics(); }, S_OK},
      {"GetStatistics before a format", [&] { return core->GetStatistics(&stats); }, E_FAIL},
      {"GetStatistics(NULL)", [&] { return core->GetStatistics(nullptr); }, E_POINTER},
  };
  // EXPECT lets the remaining rows run after a mismatch. Because the rows share state, the first
  // one reported is the one to look at.
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.expected) << c.call;

  // What the successful calls left.
  ASSERT_EQ(core->GetEq(&a, 4, &b), S_OK);
  // b is the gain and a the band count. The 12 comes from SetEq(5, 4, 12) and outlives the later
  // calls with 3, 4 and 1 bands; the count of 5 comes from SetEq(5, 1, 0), the last SetEq in the
  // table.
  EXPECT_EQ(b, 12);
  EXPECT_EQ(a, 5);
  // Frequency and width keep the values of their one successful set, 3 and 60; the calls refused
  // for bands 5 and -1 changed neither.
  ASSERT_EQ(core->GetEqBandFrequency(0, &a), S_OK);
  EXPECT_EQ(a, 3);
  ASSERT_EQ(core->GetEqBandWidth(4, &a), S_OK);
  EXPECT_EQ(a, 60);
  ASSERT_EQ(core->GetAudioEncode(&a), S_OK);
  EXPECT_EQ(a, 0);  // no encoder: the switch never changes
  // Starting from 7 shows that the getter really writes: untouched, the sum would be 14. It reads
  // zero although SetReservedSetting1(1, 3) succeeded, so the reserved setters check their ranges
  // but the value is not reported back.
  a = b = 7;
  core->GetReservedSetting1(&a, &b);
  EXPECT_EQ(a + b, 0);
  // The same for a setting whose last accepted value was 127.
  a = 7;
  core->GetReservedSetting4(&a);
  EXPECT_EQ(a, 0);
  // The setter logs the value it was asked for, the getter the one in force, so the two lines
  // differ.
  EXPECT_TRUE(debug.contains("AUDIOCORE: SetAudioEncode enable 1"));
  EXPECT_TRUE(debug.contains("AUDIOCORE: GetAudioEncode enable 0"));
  core->Release();
  f->Release();
}

TEST_F(Mirovel, EncodeNameIsCutToItsBuffer) {
  IBaseFilter* f = nullptr;
  ASSERT_EQ(
      CoCreateInstance(CLSID_Mirovel, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&f)),
      S_OK);
  IAudioCore* core = control_of(f);
  std::wstring name(300, L'n');
  // Longer than the buffer, and cycling through the alphabet so that a shifted copy would not
  // compare equal to the start of the name.
  for (size_t i = 0; i < name.size(); i++) name[i] = static_cast<WCHAR>(L'a' + i % 26);
  ASSERT_EQ(core->SetAudioEncodeName(name.c_str()), S_OK);
  // One element more than the getter may fill. The '#' marks tell an element that was never
  // written from one that was set to zero.
  WCHAR back[AUDIOCORE_ENCODE_NAME_CHARS + 1];
  for (WCHAR& c : back) c = L'#';
  ASSERT_EQ(core->GetAudioEncodeName(back), S_OK);
  // 254 characters and the terminator make up the 255 that the getter writes.
  EXPECT_EQ(std::wstring(back, 254), name.substr(0, 254));
  EXPECT_EQ(back[254], 0);
  EXPECT_EQ(back[255], L'#');  // nothing past the 255 characters
  ASSERT_EQ(core->SetAudioEncodeName(L"test1.ogg"), S_OK);
  ASSERT_EQ(core->GetAudioEncodeName(back), S_OK);
  EXPECT_STREQ(back, L"test1.ogg");
  // The getter fills the whole buffer each time, not just the name. "test1.ogg" takes elements 0
  // to 8, so 9 to 254 must be zero, with nothing left of the longer name read before.
  EXPECT_TRUE(std::all_of(back + 9, back + 255, [](WCHAR c) { return c == 0; }));
  EXPECT_TRUE(debug.contains("AUDIOCORE: OggVorbisEnc_open_file as TCHAR test1.ogg"));
  EXPECT_TRUE(debug.contains("AUDIOCORE: OggVorbisEnc_open_file as char \\Storage Card\\test1.ogg"));
  EXPECT_TRUE(debug.contains("AUDIOCORE: SetAudioEncodeName test1.ogg"));
  core->Release();
  f->Release();
}

TEST_F(Mirovel, InputTypesAndFormats) {
  // No mutex: several instances live at once.
  IBaseFilter* other = nullptr;
  ASSERT_EQ(
      CoCreateInstance(CLSID_Mirovel, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&other)),
      S_OK);
  dstest::Chain g(pcm_type(MEDIASUBTYPE_DecodedPCM), CLSID_Mirovel, pcm_only);
  ASSERT_EQ(g.created, S_OK);
  IPin* in = pin(g.filter, L"Input");
  IPin* out = pin(g.filter, L"Output");
  // The enumerator itself can be had at any time; it is its first Next that finds no type, since
  // the output type is derived from the connected input.
  AM_MEDIA_TYPE* offered = nullptr;
  IEnumMediaTypes* e = nullptr;
  ASSERT_EQ(out->EnumMediaTypes(&e), S_OK);
  ULONG got = 0;
  EXPECT_NE(e->Next(1, &offered, &got), S_OK);  // nothing before the input connects
  e->Release();
  const CMediaType decoded = pcm_type(MEDIASUBTYPE_DecodedPCM), plain = pcm_type(MEDIASUBTYPE_PCM);
  EXPECT_EQ(in->QueryAccept(&decoded), S_OK);
  EXPECT_NE(in->QueryAccept(&plain), S_OK);
  ASSERT_EQ(g.Connect(), S_OK);
  // The sink's type shows what was negotiated: the input's rate and channel count are kept and
  // only the subtype changes from DecodedPCM to PCM.
  const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(g.sink->Pin()->CurrentMediaType().Format());
  EXPECT_EQ(wfx->nSamplesPerSec, 44100u);
  EXPECT_EQ(wfx->nChannels, 2);
  EXPECT_TRUE(IsEqualGUID(g.sink->Pin()->CurrentMediaType().subtype, MEDIASUBTYPE_PCM));
  EXPECT_NE(out->QueryAccept(&decoded), S_OK);
  in->Release();
  out->Release();
  other->Release();

  // Mono and six channels are refused when the format arrives.
  for (WORD channels : {1, 6}) {
    // Only connecting is this strict. FormatChangesInTheStream shows mono and six channels being
    // taken when they arrive as a change on a running stream.
    dstest::Chain mono(pcm_type(MEDIASUBTYPE_DecodedPCM, channels), CLSID_Mirovel, pcm_only);
    EXPECT_FALSE(SUCCEEDED(mono.ConnectInput())) << channels;
  }
}

// Stereo passes bit-exact with the equaliser off; output samples carry the
// input's time (stop one unit later) and never the discontinuity mark.
TEST_F(Mirovel, PassesStereoWithItsTimes) {
  dstest::Chain g(pcm_type(MEDIASUBTYPE_DecodedPCM), CLSID_Mirovel, pcm_only);
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  std::vector<std::vector<BYTE>> samples;
  std::vector<BYTE> all;
  for (int n = 0; n < 4; n++) {
    // The sizes are 4096, 4100, 4104 and 4108 bytes. Each step of 4 is one 16-bit stereo frame, so
    // every buffer holds whole frames. Adding n to the pattern makes the buffers differ, so a
    // swapped or repeated one would show.
    std::vector<BYTE> s(4096 + 4 * n);
    for (size_t i = 0; i < s.size(); i++) s[i] = static_cast<BYTE>(i * 13 + n);
    all.insert(all.end(), s.begin(), s.end());
    samples.push_back(s);
  }
  // Times are in milliseconds, with -1 for a sample sent without a time. The sink reports units of
  // 100 ns, hence the factor of 10000 below.
  ASSERT_EQ(g.Feed(samples, {0, 100, -1, 300}), S_OK);
  ASSERT_TRUE(g.sink->wait_end(5000));
  EXPECT_EQ(g.Bytes(), all);
  const auto out = g.Samples();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_TRUE(out[1].timeValid);
  EXPECT_EQ(out[1].start, 100 * 10000);
  EXPECT_EQ(out[1].stop, 100 * 10000 + 1);
  EXPECT_FALSE(out[0].discontinuity);
  // The untimed third sample follows on from the second: 100 ms + its own
  // 1026 frames (23 ms at 44.1 kHz) counted.
  EXPECT_TRUE(out[2].timeValid);
  // The third buffer has 4096 + 4 * 2 = 4104 bytes, which is 1026 frames. 1026 * 1000 / 44100 is
  // 23 in whole milliseconds, so the start is 123 * 10000 = 1230000.
  EXPECT_EQ(out[2].start, (100 + 1026 * 1000 / 44100 + 0) * 10000);
}

// Format changes in the stream (MP3s joined by cat): mono at another rate
// is taken and goes on with its own type, and so are six channels; nine
// channels end this stream
// alone (its end goes on, a warning with the reason, no abort for the
// graph) and later samples are refused.
TEST_F(Mirovel, FormatChangesInTheStream) {
  dstest::Chain g(pcm_type(MEDIASUBTYPE_DecodedPCM), CLSID_Mirovel, pcm_only);
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  const std::vector<BYTE> bytes(4410, 0x11);
  ASSERT_EQ(g.source->Push(bytes, 0, 1), S_OK);
  const CMediaType mono = pcm_type(MEDIASUBTYPE_DecodedPCM, 1, 22050);
  // The new type travels with the sample. Its start of 250000 is where the first buffer ends: 4410
  // bytes at 176400 bytes a second last 25 ms.
  ASSERT_EQ(g.source->Push(bytes, 250000, 250001, false, &mono), S_OK);
  auto out = g.Samples();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FALSE(out[0].typeChanged);
  EXPECT_TRUE(out[1].typeChanged);
  IPin* output = pin(g.filter, L"Output");
  AM_MEDIA_TYPE now{};
  // The change must reach the connection as well as the sample, so the output pin is asked for its
  // type again. ConnectionMediaType fills in a copy with its own format block, which FreeMediaType
  // returns.
  ASSERT_EQ(output->ConnectionMediaType(&now), S_OK);
  const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(now.pbFormat);
  EXPECT_EQ(wfx->nChannels, 1);
  EXPECT_EQ(wfx->nSamplesPerSec, 22050u);
  FreeMediaType(now);
  output->Release();
  // Both buffers arrive unaltered, 8820 bytes in all: the mono data is neither widened to stereo
  // nor resampled.
  EXPECT_EQ(g.Bytes(), std::vector<BYTE>(2 * bytes.size(), 0x11));

  const CMediaType six = pcm_type(MEDIASUBTYPE_DecodedPCM, 6, 48000);
  ASSERT_EQ(g.source->Push(std::vector<BYTE>(1200, 0x22), 400000, 400001, false, &six), S_OK);
  ASSERT_EQ(g.Samples().size(), 3u);
  EXPECT_TRUE(g.Samples()[2].typeChanged);
  const CMediaType nine = pcm_type(MEDIASUBTYPE_DecodedPCM, 9, 48000);
  // The refusal goes back to the pushing source as the result of its call, while the sink gets an
  // end of stream so that it does not wait for more.
  EXPECT_EQ(g.source->Push(bytes, 500000, 500001, false, &nine), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_TRUE(g.Saw(Record::END_OF_STREAM));
  // This sample brings no type of its own and is still refused: once the stream has ended on a bad
  // format, it stays ended.
  EXPECT_NE(g.source->Push(bytes, 750000, 750001), S_OK);
  EXPECT_EQ(g.Samples().size(), 3u);
  // A warning with its reason, no abort.
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  std::wstring reason;
  bool warned = false;
  // Reads events until none comes for 200 ms. The reason is copied into a string before
  // FreeEventParams, after which the pointer in p1 may no longer be used.
  while (g.events->GetEvent(&code, &p1, &p2, 200) == S_OK) {
    EXPECT_NE(code, EC_ERRORABORT);
    if (code == EC_REFUSAL) reason = reinterpret_cast<const WCHAR*>(p1);
    if (code == EC_ERROR_STILLPLAYING) warned = p1 == VFW_E_TYPE_NOT_ACCEPTED;
    g.events->FreeEventParams(code, p1, p2);
  }
  EXPECT_TRUE(warned);
  EXPECT_EQ(reason, L"the stream changed its format to one this filter does not take (9 channels at 48000 Hz)");
}

// Switched off, the filter refuses DecodedPCM for new connections; at the
// next Stop it leaves the graph and the decoder's output meets the renderer
// directly. Switching to the current value sets nothing.
TEST_F(Mirovel, SwitchedOffStopRoutesAroundIt) {
  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph)),
            S_OK);
  // The source offers two types because it connects twice: DecodedPCM for the filter now, and
  // plain PCM for the sink once the filter has been taken out, as the sink accepts nothing else.
  auto* source = dstest::make_filter<dstest::PushSource>(
      std::vector<CMediaType>{pcm_type(MEDIASUBTYPE_DecodedPCM), pcm_type(MEDIASUBTYPE_PCM)});
  auto* sink = dstest::make_filter<dstest::CaptureSink>(pcm_only);
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_Mirovel, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&filter)),
            S_OK);
  graph->AddFilter(source, L"decoder");
  graph->AddFilter(filter, L"mirovel");
  graph->AddFilter(sink, L"renderer");
  IPin* in = pin(filter, L"Input");
  IPin* out = pin(filter, L"Output");
  // ConnectDirect puts no other filter in between, so the peers compared below are exactly these
  // pins.
  ASSERT_EQ(graph->ConnectDirect(source->Pin(), in, nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(out, sink->Pin(), nullptr), S_OK);
  IMediaControl* control = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  IAudioCore* core = control_of(filter);

  // The current value: nothing pending, Stop leaves the graph as it is.
  ASSERT_EQ(core->SetPostProcEnable(1), S_OK);
  // Pausing first gives Stop a transition to carry out, and Stop is where a pending switch would
  // take effect.
  ASSERT_EQ(control->Pause(), S_OK);
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_EQ(peer(source->Pin()), in);
  EXPECT_EQ(peer(out), static_cast<IPin*>(sink->Pin()));

  ASSERT_EQ(control->Pause(), S_OK);
  ASSERT_EQ(core->SetPostProcEnable(0), S_OK);
  // The starting value of -1 is neither setting, so reading 0 shows that the getter wrote it.
  int enable = -1;
  core->GetPostProcEnable(&enable);
  EXPECT_EQ(enable, 0);
  const CMediaType decoded = pcm_type(MEDIASUBTYPE_DecodedPCM);
  EXPECT_NE(in->QueryAccept(&decoded), S_OK);  // at once for new connections
  EXPECT_EQ(peer(source->Pin()), in);          // the running graph is untouched
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_EQ(peer(source->Pin()), static_cast<IPin*>(sink->Pin()));
  EXPECT_EQ(peer(in), nullptr);
  EXPECT_EQ(peer(out), nullptr);
  // The new connection settled on the source's second type.
  EXPECT_TRUE(IsEqualGUID(sink->Pin()->CurrentMediaType().subtype, MEDIASUBTYPE_PCM));
  EXPECT_FALSE(debug.contains("Failed to reconnect filter on stop"));

  // The audio now reaches the renderer without the filter.
  ASSERT_EQ(control->Run(), S_OK);
  std::vector<BYTE> bytes(4096, 0x5A);
  // The source now delivers straight into the sink, so its data and end of stream arrive without
  // passing the disconnected filter.
  ASSERT_EQ(source->Push(bytes, 0, 10000, true), S_OK);
  source->Pin()->DeliverEndOfStream();
  ASSERT_TRUE(sink->wait_end(5000));
  ASSERT_EQ(control->Stop(), S_OK);

  // On again: the filter is out of the graph's path, nothing to reconnect.
  ASSERT_EQ(core->SetPostProcEnable(1), S_OK);
  ASSERT_EQ(control->Pause(), S_OK);
  ASSERT_EQ(control->Stop(), S_OK);
  // Switching on again restores only the willingness to connect: the direct link survives this
  // Stop, and the input pin takes DecodedPCM once more.
  EXPECT_EQ(peer(source->Pin()), static_cast<IPin*>(sink->Pin()));
  EXPECT_EQ(in->QueryAccept(&decoded), S_OK);

  core->Release();
  control->Release();
  in->Release();
  out->Release();
  graph->Release();
  filter->Release();
  sink->Release();
  source->Release();
}

}  // namespace
