// Test-only source filter for graphrun: plays an Ogg Vorbis file into a
// graph as no demultiplexer of the kit does. Registered as the source of
// files that begin with "OggS". Audio/Vorbis_Audio with the 18-byte
// WAVEFORMATEX of the identification header (tag 0x674F), or with
// KIT_TEST_OGG_FORMAT=private the 24-byte private block (channels, rate).
// By default each sample is one Vorbis packet, the first packet of each
// page stamped with the previous page's granule position; with
// KIT_TEST_OGG_MODE=pages the file's raw bytes go out in pieces of 2048
// (KIT_TEST_OGG_PIECE) bytes, without times.
#include <ogg/ogg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filters/mediatypes.h"
#include "filters/splitterbase/mediatypes.h"
#include "platform/dshow/streams.h"

namespace {

KIT_GUID(CLSID_TestOggSource, 0x4e0b5a10, 0x2f6c, 0x4d3b, 0x8e, 0x21, 0x57, 0x90, 0xaa, 0x13, 0x6c, 0x02);
// Serves only as the subtype in the registry key that register_all writes; the pin itself offers
// Vorbis types.
KIT_GUID(MEDIASUBTYPE_TestOgg, 0x4e0b5a11, 0x2f6c, 0x4d3b, 0x8e, 0x21, 0x57, 0x90, 0xaa, 0x13, 0x6c, 0x02);

// One delivery to the pin: a span of m_data plus its time in 100 ns units.
struct Sample {
  size_t at, size;  // in m_data
  REFERENCE_TIME start;  // -1: none
};

class OggSource;

// The single output pin. It keeps no format or size of its own but reads m_mt and m_largest from
// the filter, so it has nothing to offer until Load has run.
class OggPin : public CBaseOutputPin {
 public:
  OggPin(OggSource* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;

 private:
  OggSource* m_source;
};

// The top byte is widened before its shift, since as a signed int a value of 0x80 or more would
// reach the sign bit. Bytes 44 AC 00 00 give 0xAC44, 44100.
uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Load reads the whole file and cuts it into m_samples, the pin then connects with m_mt, and Pause
// starts a thread that pushes the samples in order. Load must come before the connection, because
// it settles both the media type and the buffer size.
class OggSource : public CBaseFilter, public IFileSourceFilter {
 public:
  OggSource(LPUNKNOWN outer, HRESULT* phr)
      : CBaseFilter(L"Test Ogg source", outer, &m_lock, CLSID_TestOggSource), m_pin(this, &m_lock, phr) {}
  ~OggSource() override { StopThread(); }
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new OggSource(outer, phr); }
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
    std::vector<BYTE> bytes;
    BYTE buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    const char* mode = getenv("KIT_TEST_OGG_MODE");
    const bool pages = mode && strcmp(mode, "pages") == 0;
    const char* piece = getenv("KIT_TEST_OGG_PIECE");
    m_samples.clear();
    m_data.clear();
    // The floor in packet mode: a longer packet raises it, shorter ones leave it.
    m_largest = 2048;
    WORD channels = 0;
    DWORD rate = 0;

    // The packets, through libogg; the first stream's only.
    ogg_sync_state sync;
    ogg_stream_state stream;
    ogg_sync_init(&sync);
    bool streamOpen = false;
    // The whole file goes into libogg at once, so the page loop needs no refilling.
    char* in = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
    memcpy(in, bytes.data(), bytes.size());
    ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
    ogg_page page;
    int64_t lastGranule = 0;
    while (ogg_sync_pageout(&sync, &page) == 1) {
      // The first page's serial number picks the stream to follow.
      if (!streamOpen) {
        ogg_stream_init(&stream, ogg_page_serialno(&page));
        streamOpen = true;
      }
      // Pages with another serial number are refused here, so they add no packets and do not touch
      // lastGranule either.
      if (ogg_stream_pagein(&stream, &page) != 0) continue;
      bool first = true;
      ogg_packet packet;
      while (ogg_stream_packetout(&stream, &packet) == 1) {
        // The identification header: type byte 1, channels at offset 11, rate at 12 to 15, hence
        // at least 16 bytes.
        if (packet.packetno == 0 && packet.bytes >= 16 && packet.packet[0] == 1) {
          channels = packet.packet[11];
          rate = le32(packet.packet + 12);
        }
        // Page mode still walks the packets, but only to learn the channels and rate for the media
        // type.
        if (pages) continue;
        // Packets 0 to 2 are the Vorbis headers and go without a time. For the first audio packet
        // of a page, the samples completed by earlier pages become 100 ns units: 22050 at 44100 Hz
        // gives 5000000, half a second.
        const REFERENCE_TIME start =
            first && rate && packet.packetno >= 3 ? lastGranule * 10000000 / static_cast<int64_t>(rate) : -1;
        // Offsets rather than pointers, because m_data may move as it grows. The bytes are copied
        // since libogg reuses the packet's memory.
        m_samples.push_back({m_data.size(), static_cast<size_t>(packet.bytes), start});
        m_data.insert(m_data.end(), packet.packet, packet.packet + packet.bytes);
        if (static_cast<size_t>(packet.bytes) > m_largest) m_largest = static_cast<size_t>(packet.bytes);
        // Header packets do not use up the page's stamp, so audio that follows them on the same
        // page still gets one.
        if (packet.packetno >= 3) first = false;
      }
      // A granule position of -1 means that no packet ends on the page; the last known position
      // then stands.
      if (ogg_page_granulepos(&page) >= 0) lastGranule = ogg_page_granulepos(&page);
    }
    if (streamOpen) ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    // Still 0 if no identification header was found; the format block cannot be built without a
    // rate.
    if (!rate) return VFW_E_INVALID_FILE_FORMAT;
    if (pages) {
      m_data = bytes;
      const size_t size = piece ? strtoul(piece, nullptr, 10) : 2048;
      // A piece size of 0, which strtoul also returns for text that is no number, falls back to
      // 2048; a step of 0 would never end the loop below. A file of 5000 bytes then gives pieces
      // of 2048, 2048 and 904.
      m_largest = size ? size : 2048;
      for (size_t at = 0; at < m_data.size(); at += m_largest)
        m_samples.push_back({at, std::min(m_largest, m_data.size() - at), -1});
    }

    m_mt.InitMediaType();
    m_mt.SetType(&MEDIATYPE_Audio);
    m_mt.SetSubtype(&MEDIASUBTYPE_Vorbis_Audio);
    const char* format = getenv("KIT_TEST_OGG_FORMAT");
    if (format && strcmp(format, "private") == 0) {
      BYTE block[24] = {};
      block[0] = static_cast<BYTE>(channels);
      memcpy(block + 4, &rate, 4);
      m_mt.SetFormatType(&FORMAT_VorbisPrivate);
      m_mt.SetFormat(block, sizeof block);
    } else {
      // With cbSize 0 the type carries no codec headers; the decoder gets them from the stream's
      // first samples.
      WAVEFORMATEX wfx{.wFormatTag = 0x674F, .nChannels = channels, .nSamplesPerSec = rate, .nAvgBytesPerSec = 0,
                       .nBlockAlign = 0, .wBitsPerSample = 16, .cbSize = 0};
      m_mt.SetFormatType(&FORMAT_WaveFormatEx);
      m_mt.SetFormat(reinterpret_cast<BYTE*>(&wfx), sizeof wfx);
    }
    return S_OK;
  }
  HRESULT GetCurFile(LPOLESTR*, AM_MEDIA_TYPE*) override { return E_NOTIMPL; }

  HRESULT Pause() override {
    // Read before the base class changes m_State. A pause from running must not start a second
    // thread.
    const bool start = m_State == State_Stopped;
    HRESULT hr = CBaseFilter::Pause();
    if (SUCCEEDED(hr) && start && m_pin.IsConnected()) {
      // Cleared before the thread exists, or a flag left by an earlier Stop would end it at once.
      m_stop = false;
      m_thread = CreateThread(nullptr, 0, Push, this, 0, nullptr);
    }
    return hr;
  }
  HRESULT Stop() override {
    // Set before the base class stops, so that the thread, once released from a wait, leaves its
    // loop.
    m_stop = true;
    HRESULT hr = CBaseFilter::Stop();  // decommits: a waiting GetDeliveryBuffer fails
    StopThread();
    return hr;
  }

  // Public because OggPin reads both when it negotiates the type and the buffers.
  CMediaType m_mt;
  size_t m_largest = 2048;

 private:
  // The thread's body. It starts at sample 0 each time, so a stop followed by a pause plays the
  // file from the beginning.
  static DWORD Push(LPVOID arg) {
    auto* self = static_cast<OggSource*>(arg);
    for (size_t n = 0; n < self->m_samples.size() && !self->m_stop; n++) {
      const Sample& s = self->m_samples[n];
      IMediaSample* sample = nullptr;
      if (FAILED(self->m_pin.GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) return 0;
      BYTE* p = nullptr;
      sample->GetPointer(&p);
      memcpy(p, self->m_data.data() + s.at, s.size);
      sample->SetActualDataLength(static_cast<LONG>(s.size));
      if (s.start >= 0) {
        // The stop time is only nominal, one unit after the start, not the packet's real duration.
        REFERENCE_TIME start = s.start, stop = s.start + 1;
        sample->SetTime(&start, &stop);
      }
      sample->SetDiscontinuity(n == 0);
      HRESULT hr = self->m_pin.Deliver(sample);
      // Gives up this thread's reference; without it the few buffers of the allocator would run
      // out and GetDeliveryBuffer would block.
      sample->Release();
      // S_FALSE counts too: downstream wants no more samples, and no end of stream is sent after
      // it.
      if (hr != S_OK) return 0;
    }
    if (!self->m_stop) self->m_pin.DeliverEndOfStream();
    return 0;
  }
  // Waits until Push returns, then clears the handle, so a second call, such as the destructor's
  // after Stop, does nothing.
  void StopThread() {
    if (!m_thread) return;
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
  }

  CCritSec m_lock;
  OggPin m_pin;
  // Either the packets end to end or the raw file; m_samples indexes it. Load writes both, and
  // Push only reads them.
  std::vector<BYTE> m_data;
  std::vector<Sample> m_samples;
  volatile bool m_stop = false;
  HANDLE m_thread = nullptr;
};

// Defined after OggSource because passing the filter to the base class needs its complete type.
OggPin::OggPin(OggSource* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(L"Ogg pin", filter, lock, phr, L"Output"), m_source(filter) {}

// Accepts just the type Load built, so the connection cannot settle on another format.
HRESULT OggPin::CheckMediaType(const CMediaType* mt) { return *mt == m_source->m_mt ? S_OK : S_FALSE; }

HRESULT OggPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0 || !m_source->m_mt.IsValid()) return VFW_S_NO_MORE_ITEMS;
  *mt = m_source->m_mt;
  return S_OK;
}

HRESULT OggPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
  props->cBuffers = 4;
  // Push copies each sample whole into one buffer, so this must not be below the largest.
  props->cbBuffer = static_cast<LONG>(m_source->m_largest);  // the largest packet or piece
  if (props->cbAlign == 0) props->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(props, &actual);
}

const AMOVIESETUP_MEDIATYPE kTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_Vorbis_Audio}};
const AMOVIESETUP_PIN kPins[] = {{L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kTypes}};
// Never chosen to connect pins: only named as a file's source.
const AMOVIESETUP_FILTER kSetup = {&CLSID_TestOggSource, L"Test Ogg source", MERIT_DO_NOT_USE, 1, kPins};

// HKCR\Media Type\{MEDIATYPE_Stream}\{subtype}: "OggS" and the source.
HRESULT register_all(BOOL add) {
  HRESULT hr = AMovieDllRegisterServer2(add);
  if (FAILED(hr)) return hr;
  // A GUID in braces takes 38 characters, plus the terminating null.
  WCHAR major[39], minor[39], source[39];
  StringFromGUID2(MEDIATYPE_Stream, major, 39);
  StringFromGUID2(MEDIASUBTYPE_TestOgg, minor, 39);
  StringFromGUID2(CLSID_TestOggSource, source, 39);
  const std::wstring key = std::wstring(L"Media Type\\") + major + L"\\" + minor;
  if (!add) {
    RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    return S_OK;
  }
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, 0, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return E_FAIL;
  // REG_SZ sizes are in bytes and include the null: the 13 characters of the pattern below take 28
  // bytes with 2-byte WCHARs.
  auto set = [&](const wchar_t* name, const wchar_t* value) {
    RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                   static_cast<DWORD>((wcslen(value) + 1) * sizeof(WCHAR)));
  };
  set(L"0", L"0,4,,4F676753");
  set(L"Source Filter", source);
  RegCloseKey(k);
  return S_OK;
}

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Test Ogg source", &CLSID_TestOggSource, OggSource::CreateInstance, nullptr, &kSetup},
};
// Must match the number of entries in g_Templates, which the base classes' class factory and
// registration code walk.
int g_cTemplates = 1;

KIT_EXPORT HRESULT DllRegisterServer() { return register_all(TRUE); }
KIT_EXPORT HRESULT DllUnregisterServer() { return register_all(FALSE); }
