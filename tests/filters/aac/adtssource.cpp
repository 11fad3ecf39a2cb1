// Test-only source filter for graphrun: plays an ADTS file as a
// demultiplexer would hand it on, until the transport-stream filter feeds
// the AAC decoder in the graph runner. Whole frames in samples of up to
// 2048 bytes, each stamped with its first frame's time; Audio/AAC_Audio with
// the 18-byte WAVEFORMATEX (tag 0x00FF) of the first header. Registered as
// the source of files that start with an ADTS sync word.
#include <cstdio>
#include <string>
#include <vector>

#include "filters/splitterbase/mediatypes.h"
#include "platform/dshow/streams.h"

namespace {

KIT_GUID(CLSID_TestAdtsSource, 0x7c41e2a0, 0x5b1d, 0x4e8f, 0x9a, 0x06, 0x3d, 0x52, 0xc8, 0x11, 0x6f, 0x24);
KIT_GUID(MEDIASUBTYPE_TestAdts, 0x7c41e2a1, 0x5b1d, 0x4e8f, 0x9a, 0x06, 0x3d, 0x52, 0xc8, 0x11, 0x6f, 0x24);
// A limit for gathering frames, not for one frame: a longer frame still goes out whole.
constexpr size_t kPiece = 2048;
// Indexed by the header's 4-bit rate field; index 4 is 44100. Values 13 to 15 have no entry and
// Load refuses them.
const DWORD kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

struct Sample {
  // Offset and length in m_file. The frames of a sample lie next to each other there, so one
  // memcpy moves them all.
  size_t at, size;
  REFERENCE_TIME start;
};

class AdtsSource;

class AdtsPin : public CBaseOutputPin {
 public:
  AdtsPin(AdtsSource* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;

 private:
  AdtsSource* m_source;
};

// Load reads the whole file and works out the samples and the media type; the pin has nothing to
// offer before that. Pause from the stopped state starts a thread that sends the samples, and Stop
// ends and joins it. Playing again begins at the first sample.
class AdtsSource : public CBaseFilter, public IFileSourceFilter {
 public:
  AdtsSource(LPUNKNOWN outer, HRESULT* phr)
      : CBaseFilter(L"Test ADTS source", outer, &m_lock, CLSID_TestAdtsSource), m_pin(this, &m_lock, phr) {}
  // The thread uses the pin and both vectors, so it must be gone before they are destroyed.
  ~AdtsSource() override { StopThread(); }
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new AdtsSource(outer, phr); }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IFileSourceFilter)) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

  HRESULT Load(LPCOLESTR file, const AM_MEDIA_TYPE*) override {
    char path[4096];
    kit::to_utf8(file, path, sizeof path);
    FILE* f = fopen(path, "rb");
    if (!f) return E_FAIL;
    m_file.clear();
    BYTE buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) m_file.insert(m_file.end(), buffer, buffer + n);
    fclose(f);
    // Frames by their headers; a sample gathers whole frames up to kPiece.
    m_samples.clear();
    DWORD rate = 0;
    WORD channels = 0;
    size_t frames = 0;
    // Seven bytes are the shortest header, enough for the fields read below.
    for (size_t at = 0; at + 7 <= m_file.size();) {
      const BYTE* h = m_file.data() + at;
      // The 13-bit length counts the header too. Bytes 3 to 5 of 80 2E 7F give 0 | 0x2E << 3 |
      // 0x7F >> 5 = 368 + 3 = 371.
      const size_t length = static_cast<size_t>((h[3] & 3) << 11 | h[4] << 3 | h[5] >> 5);
      // The mask leaves out the MPEG version and CRC bits, so FFF0, FFF1, FFF8 and FFF9 pass. A
      // length under 7 is refused, as 0 would never move on. The first bad or cut-off frame ends
      // the scan and the frames before it are kept.
      if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0 || length < 7 || at + length > m_file.size()) break;
      if (!rate) {
        const int index = (h[2] >> 2) & 15;
        if (index > 12) return VFW_E_INVALID_FILE_FORMAT;
        rate = kRates[index];
        // The channel field straddles two bytes: 50 80 in bytes 2 and 3 gives 0 << 2 | 2 = 2
        // channels, and rate index 4.
        channels = static_cast<WORD>((h[2] & 1) << 2 | h[3] >> 6);
      }
      // Worked out from the frame count each time, so rounding does not add up. At 44100 Hz frame
      // 1 starts at 232199 and frame 3 at 696598, where adding 232199 three times would give
      // 696597.
      const REFERENCE_TIME start = static_cast<REFERENCE_TIME>(frames) * 1024 * 10000000 / rate;
      // Frames of 900, 900 and 400 bytes make samples of 1800 and 400, since 2200 is over kPiece.
      // A new sample starts at size 0 and gets its frame in the next step.
      if (m_samples.empty() || m_samples.back().size + length > kPiece)
        m_samples.push_back({at, 0, start});
      m_samples.back().size += length;
      at += length;
      frames++;
    }
    if (m_samples.empty()) return VFW_E_INVALID_FILE_FORMAT;
    WAVEFORMATEX wfx{.wFormatTag = 0x00FF, .nChannels = channels, .nSamplesPerSec = rate, .nAvgBytesPerSec = 0,
                     .nBlockAlign = 0, .wBitsPerSample = 16, .cbSize = 0};
    m_mt.InitMediaType();
    m_mt.SetType(&MEDIATYPE_Audio);
    m_mt.SetSubtype(&MEDIASUBTYPE_AAC_Audio);
    m_mt.SetFormatType(&FORMAT_WaveFormatEx);
    m_mt.SetFormat(reinterpret_cast<BYTE*>(&wfx), sizeof wfx);
    return S_OK;
  }
  HRESULT GetCurFile(LPOLESTR*, AM_MEDIA_TYPE*) override { return E_NOTIMPL; }

  HRESULT Pause() override {
    // Read before the base call changes m_State. Pausing from the running state must not start a
    // second thread.
    const bool start = m_State == State_Stopped;
    HRESULT hr = CBaseFilter::Pause();
    if (SUCCEEDED(hr) && start && m_pin.IsConnected()) {
      m_stop = false;
      // Started after the base Pause, which commits the allocator that the thread takes its
      // buffers from.
      m_thread = CreateThread(nullptr, 0, Push, this, 0, nullptr);
    }
    return hr;
  }
  HRESULT Stop() override {
    m_stop = true;
    HRESULT hr = CBaseFilter::Stop();  // decommits: a waiting GetDeliveryBuffer fails
    // Joined only after the base Stop; before it, the thread could be waiting for a buffer that
    // never comes.
    StopThread();
    return hr;
  }

  CMediaType m_mt;

 private:
  static DWORD Push(LPVOID arg) {
    auto* self = static_cast<AdtsSource*>(arg);
    for (size_t n = 0; n < self->m_samples.size() && !self->m_stop; n++) {
      const Sample& s = self->m_samples[n];
      IMediaSample* sample = nullptr;
      if (FAILED(self->m_pin.GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) return 0;
      BYTE* p = nullptr;
      sample->GetPointer(&p);
      memcpy(p, self->m_file.data() + s.at, s.size);
      sample->SetActualDataLength(static_cast<LONG>(s.size));
      // The stop time is nominal, one unit past the start; only the start carries information.
      REFERENCE_TIME start = s.start, stop = s.start + 1;
      sample->SetTime(&start, &stop);
      sample->SetDiscontinuity(n == 0);
      HRESULT hr = self->m_pin.Deliver(sample);
      sample->Release();
      // S_FALSE, a receiver that wants no more, ends the thread as a failure does, without an end
      // of stream.
      if (hr != S_OK) return 0;
    }
    if (!self->m_stop) self->m_pin.DeliverEndOfStream();
    return 0;
  }
  void StopThread() {
    // Stop and the destructor both come here; the null handle makes the second call do nothing.
    if (!m_thread) return;
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
  }

  CCritSec m_lock;
  AdtsPin m_pin;
  std::vector<BYTE> m_file;
  std::vector<Sample> m_samples;
  volatile bool m_stop = false;
  HANDLE m_thread = nullptr;
};

AdtsPin::AdtsPin(AdtsSource* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(L"ADTS pin", filter, lock, phr, L"Output"), m_source(filter) {}

// The whole type has to match, format block included, so rate and channels must be those of the
// loaded file.
HRESULT AdtsPin::CheckMediaType(const CMediaType* mt) { return *mt == m_source->m_mt ? S_OK : S_FALSE; }

HRESULT AdtsPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  // Until Load has set m_mt there are no types to enumerate.
  if (position > 0 || !m_source->m_mt.IsValid()) return VFW_S_NO_MORE_ITEMS;
  *mt = m_source->m_mt;
  return S_OK;
}

HRESULT AdtsPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
  props->cBuffers = 4;
  // 2048 + 8192 = 10240 bytes, which also covers a single frame longer than kPiece.
  props->cbBuffer = static_cast<LONG>(kPiece + 8192);  // a piece can end with a frame of up to 8191 bytes
  if (props->cbAlign == 0) props->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(props, &actual);
}

const AMOVIESETUP_MEDIATYPE kTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_AAC_Audio}};
const AMOVIESETUP_PIN kPins[] = {{L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kTypes}};
// Never chosen to connect pins: only named as a file's source.
const AMOVIESETUP_FILTER kSetup = {&CLSID_TestAdtsSource, L"Test ADTS source", MERIT_DO_NOT_USE, 1, kPins};

// HKCR\Media Type\{MEDIATYPE_Stream}\{subtype}: the ADTS sync word and the source.
HRESULT register_all(BOOL add) {
  HRESULT hr = AMovieDllRegisterServer2(add);
  if (FAILED(hr)) return hr;
  // 38 characters of a braced GUID and the terminator.
  WCHAR major[39], minor[39], source[39];
  StringFromGUID2(MEDIATYPE_Stream, major, 39);
  StringFromGUID2(MEDIASUBTYPE_TestAdts, minor, 39);
  StringFromGUID2(CLSID_TestAdtsSource, source, 39);
  const std::wstring key = std::wstring(L"Media Type\\") + major + L"\\" + minor;
  if (!add) {
    // The result is not looked at, so removing a key that is already gone still answers S_OK.
    RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    return S_OK;
  }
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, 0, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return E_FAIL;
  // Sizes are in bytes and include the terminator. The value "0,2,FFF6,FFF0" reads as offset,
  // length, mask and expected bytes: a file starting FF F1 matches, as FFF1 & FFF6 = FFF0, the
  // same test Load makes.
  auto set = [&](const wchar_t* name, const wchar_t* value) {
    RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                   static_cast<DWORD>((wcslen(value) + 1) * sizeof(WCHAR)));
  };
  set(L"0", L"0,2,FFF6,FFF0");
  set(L"Source Filter", source);
  RegCloseKey(k);
  return S_OK;
}

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Test ADTS source", &CLSID_TestAdtsSource, AdtsSource::CreateInstance, nullptr, &kSetup},
};
// Must equal the number of entries in g_Templates, which the class factory code walks by this
// count.
int g_cTemplates = 1;

KIT_EXPORT HRESULT DllRegisterServer() { return register_all(TRUE); }
KIT_EXPORT HRESULT DllUnregisterServer() { return register_all(FALSE); }
