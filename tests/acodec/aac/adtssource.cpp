// Test-only source filter for graphrun: plays an ADTS file as a
// demultiplexer would hand it on, until the transport-stream filter feeds
// the AAC decoder in the graph runner. Whole frames in samples of up to
// 2048 bytes, each stamped with its first frame's time; Audio/AAC_Audio with
// the 18-byte WAVEFORMATEX (tag 0x00FF) of the first header. Registered as
// the source of files that start with an ADTS sync word.
#include <cstring>

#include "filters/mediatypes.h"
#include "tests/dshow/filesource.h"

namespace {

KIT_GUID(CLSID_TestAdtsSource, 0x7c41e2a0, 0x5b1d, 0x4e8f, 0x9a, 0x06, 0x3d, 0x52, 0xc8, 0x11, 0x6f, 0x24);
KIT_GUID(MEDIASUBTYPE_TestAdts, 0x7c41e2a1, 0x5b1d, 0x4e8f, 0x9a, 0x06, 0x3d, 0x52, 0xc8, 0x11, 0x6f, 0x24);
constexpr size_t kPiece = 2048;
const DWORD kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

class AdtsSource : public dstest::HeldSource {
 public:
  AdtsSource(LPUNKNOWN outer, HRESULT* phr)
      : HeldSource(L"Test ADTS source", outer, CLSID_TestAdtsSource, L"ADTS pin", 4, phr) {
    m_largest = kPiece + 8192;  // a piece can end with a frame of up to 8191 bytes
  }
  ~AdtsSource() override { StopThread(); }
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new AdtsSource(outer, phr); }

 private:
  HRESULT Open(const char* path) override {
    if (!dstest::read_whole_file(path, &m_data)) return E_FAIL;
    // Frames by their headers; a sample gathers whole frames up to kPiece.
    m_samples.clear();
    DWORD rate = 0;
    WORD channels = 0;
    size_t frames = 0;
    for (size_t at = 0; at + 7 <= m_data.size();) {
      const BYTE* h = m_data.data() + at;
      const size_t length = static_cast<size_t>((h[3] & 3) << 11 | h[4] << 3 | h[5] >> 5);
      if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0 || length < 7 || at + length > m_data.size()) break;
      if (!rate) {
        const int index = (h[2] >> 2) & 15;
        if (index > 12) return VFW_E_INVALID_FILE_FORMAT;
        rate = kRates[index];
        channels = static_cast<WORD>((h[2] & 1) << 2 | h[3] >> 6);
      }
      const REFERENCE_TIME start = static_cast<REFERENCE_TIME>(frames) * 1024 * 10000000 / rate;
      if (m_samples.empty() || m_samples.back().size + length > kPiece) m_samples.push_back({at, 0, start});
      m_samples.back().size += length;
      at += length;
      frames++;
    }
    if (m_samples.empty()) return VFW_E_INVALID_FILE_FORMAT;
    WAVEFORMATEX wfx{.wFormatTag = 0x00FF,
                     .nChannels = channels,
                     .nSamplesPerSec = rate,
                     .nAvgBytesPerSec = 0,
                     .nBlockAlign = 0,
                     .wBitsPerSample = 16,
                     .cbSize = 0};
    m_mt.InitMediaType();
    m_mt.SetType(&MEDIATYPE_Audio);
    m_mt.SetSubtype(&MEDIASUBTYPE_AAC_Audio);
    m_mt.SetFormatType(&FORMAT_WaveFormatEx);
    m_mt.SetFormat(reinterpret_cast<BYTE*>(&wfx), sizeof wfx);
    return S_OK;
  }
};

const AMOVIESETUP_MEDIATYPE kTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_AAC_Audio}};
const AMOVIESETUP_PIN kPins[] = {{L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kTypes}};
// Never chosen to connect pins: only named as a file's source.
const AMOVIESETUP_FILTER kSetup = {&CLSID_TestAdtsSource, L"Test ADTS source", MERIT_DO_NOT_USE, 1, kPins};

// The ADTS sync word names the source.
const dstest::CheckBytes kKinds[] = {{.subtype = &MEDIASUBTYPE_TestAdts, .bytes = L"0,2,FFF6,FFF0"}};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Test ADTS source", &CLSID_TestAdtsSource, AdtsSource::CreateInstance, nullptr, &kSetup},
};
int g_cTemplates = 1;

KIT_EXPORT HRESULT DllRegisterServer() { return dstest::register_source(CLSID_TestAdtsSource, kKinds, TRUE); }
KIT_EXPORT HRESULT DllUnregisterServer() { return dstest::register_source(CLSID_TestAdtsSource, kKinds, FALSE); }
