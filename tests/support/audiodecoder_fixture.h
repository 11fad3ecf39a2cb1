// What the in-process graph tests of the audio decoder filters share. Each
// test program links one filter's library (its factory table and class
// object), registers it under its class id and builds source -> filter ->
// a capture sink that takes PCM only, as the audio renderer does.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "filters/audiobase/filter.h"
#include "host/host.h"
#include "tests/dshow/chain.h"
#include "tests/support/testhost.h"

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
extern "C" HRESULT DllRegisterServer();
extern int g_cTemplates;  // the filter file's factory table, linked in

namespace kit_test {

// An input type of `major`/`subtype` carrying `length` bytes of format block.
inline CMediaType audio_type(const GUID& major, const GUID& subtype, const void* block, ULONG length,
                             const GUID& format = FORMAT_WaveFormatEx) {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&major);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&format);
  mt.SetFormat(static_cast<const BYTE*>(block), length);
  return mt;
}

inline CMediaType audio_type(const GUID& major, const GUID& subtype, const WAVEFORMATEX& wfx,
                             const GUID& format = FORMAT_WaveFormatEx) {
  return audio_type(major, subtype, &wfx, sizeof wfx, format);
}

inline bool pcm_only(const CMediaType* mt) { return IsEqualGUID(mt->subtype, MEDIASUBTYPE_PCM) != 0; }

// What DllRegisterServer should have written for the filter: its name and
// merit, and the audio subtypes its pins list.
struct DecoderRegistration {
  std::wstring clsid;  // "{...}"
  DWORD merit;
  std::wstring name;
  std::vector<std::wstring> outputs;  // of the "Output" pin
  std::vector<std::wstring> inputs;   // of the "Input" pin
};

// The output subtypes of every audio decoder: decoded PCM (with the marker)
// and PCM.
inline const std::vector<std::wstring> kDecoderOutputs = {L"{51412B85-DC4F-42FD-8721-F13A350BA86E}",
                                                          L"{00000001-0000-0010-8000-00AA00389B71}"};

inline void expect_registered(const DecoderRegistration& expected) {
  const dstest::Registration r = dstest::registration(expected.clsid);
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.name, expected.name);
  EXPECT_EQ(r.merit, expected.merit);
  const std::wstring audio = L"{73647561-0000-0010-8000-00AA00389B71}";
  for (const std::wstring& subtype : expected.inputs)
    EXPECT_TRUE(dstest::registers_type(expected.clsid, L"Input", audio, subtype)) << "missing Input type";
  for (const std::wstring& subtype : expected.outputs)
    EXPECT_TRUE(dstest::registers_type(expected.clsid, L"Output", audio, subtype)) << "missing Output type";
}

// source -> the decoder -> capture sink taking PCM.
class DecoderGraph : public dstest::Chain {
 public:
  DecoderGraph(const CMediaType& input, REFCLSID clsid) : Chain(input, clsid, pcm_only) {}

  // One sample handed to the filter's Receive directly, not through the
  // graph (so while it is stopped); Receive's answer.
  HRESULT ReceiveDirectly(LONG size, const void* head = nullptr, size_t head_size = 0) {
    auto* decoder = static_cast<CBaseAudioDecoderFilter*>(static_cast<CBaseFilter*>(filter));
    return dstest::receive_sample([&](IMediaSample* s) { return decoder->Receive(s); }, size, head, head_size);
  }

  // The output type the sink was connected with (zeros when none).
  WAVEFORMATEX OutputFormat() {
    WAVEFORMATEX wfx{};
    AM_MEDIA_TYPE mt{};
    if (sink->Pin()->ConnectionMediaType(&mt) == S_OK) {
      if (mt.cbFormat >= sizeof wfx) memcpy(&wfx, mt.pbFormat, sizeof wfx);
      FreeMediaType(mt);
    }
    return wfx;
  }
};

// The fixture: the linked-in filter registered as a built-in class.
class AudioDecoderTest : public HostTest {
 protected:
  explicit AudioDecoderTest(const GUID& clsid) : clsid_(clsid) {}

  void SetUp() override {
    HostTest::SetUp();
    kit::dshow::install();
    ASSERT_EQ(g_cTemplates, 1);
    kit::com::register_builtin(clsid_, DllGetClassObject);
  }
  void TearDown() override {
    if (input_) input_->Release();
    if (instance_) instance_->Release();
    HostTest::TearDown();
  }

  // A fresh instance's "Input" pin, for QueryAccept.
  void OpenInput() {
    ASSERT_EQ(
        CoCreateInstance(clsid_, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&instance_)),
        S_OK);
    ASSERT_EQ(instance_->FindPin(L"Input", &input_), S_OK);
  }
  bool Accepts(const CMediaType& mt) { return input_->QueryAccept(&mt) == S_OK; }

 private:
  const GUID clsid_;
  IBaseFilter* instance_ = nullptr;
  IPin* input_ = nullptr;
};

}  // namespace kit_test
