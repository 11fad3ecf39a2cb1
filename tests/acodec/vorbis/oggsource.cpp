// Test-only source filter for graphrun: plays an Ogg Vorbis file into a
// graph as no demultiplexer of the kit does. Registered as the source of
// files that begin with "OggS". Audio/Vorbis_Audio with the 18-byte
// WAVEFORMATEX of the identification header (tag 0x674F), or with
// KIT_TEST_OGG_FORMAT=private the 24-byte private block (channels, rate).
// By default each sample is one Vorbis packet, the first packet of each
// page stamped with the previous page's granule position; with
// KIT_TEST_OGG_MODE=pages the file's raw bytes go out in pieces of 2048
// (KIT_TEST_OGG_PIECE) bytes, without times. Damaged pages are skipped.
#include <ogg/ogg.h>

#include <cstdlib>
#include <cstring>

#include "filters/mediatypes.h"
#include "tests/dshow/filesource.h"

namespace {

KIT_GUID(CLSID_TestOggSource, 0x4e0b5a10, 0x2f6c, 0x4d3b, 0x8e, 0x21, 0x57, 0x90, 0xaa, 0x13, 0x6c, 0x02);
KIT_GUID(MEDIASUBTYPE_TestOgg, 0x4e0b5a11, 0x2f6c, 0x4d3b, 0x8e, 0x21, 0x57, 0x90, 0xaa, 0x13, 0x6c, 0x02);

uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

class OggSource : public dstest::HeldSource {
 public:
  OggSource(LPUNKNOWN outer, HRESULT* phr)
      : HeldSource(L"Test Ogg source", outer, CLSID_TestOggSource, L"Ogg pin", 4, phr) {
    m_largest = 2048;
  }
  ~OggSource() override { StopThread(); }
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new OggSource(outer, phr); }

 private:
  HRESULT Open(const char* path) override {
    std::vector<BYTE> bytes;
    if (!dstest::read_whole_file(path, &bytes)) return E_FAIL;
    const char* mode = getenv("KIT_TEST_OGG_MODE");
    const bool pages = mode && strcmp(mode, "pages") == 0;
    const char* piece = getenv("KIT_TEST_OGG_PIECE");
    m_samples.clear();
    m_data.clear();
    m_largest = 2048;
    WORD channels = 0;
    DWORD rate = 0;

    // The packets, through libogg; the first stream's only.
    ogg_sync_state sync;
    ogg_stream_state stream;
    ogg_sync_init(&sync);
    bool streamOpen = false;
    char* in = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
    memcpy(in, bytes.data(), bytes.size());
    ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
    ogg_page page;
    int64_t lastGranule = 0;
    // A damaged page (bad capture pattern or checksum) is skipped, as Ogg
    // readers do: libogg answers -1 for the bytes it skips, then goes on
    // with the next page; the packets that lost their page leave a hole.
    for (int found; (found = ogg_sync_pageout(&sync, &page)) != 0;) {
      if (found < 0) continue;
      if (!streamOpen) {
        ogg_stream_init(&stream, ogg_page_serialno(&page));
        streamOpen = true;
      }
      if (ogg_stream_pagein(&stream, &page) != 0) continue;
      bool first = true;
      ogg_packet packet;
      for (int out; (out = ogg_stream_packetout(&stream, &packet)) != 0;) {
        if (out < 0) continue;  // the hole a skipped page left
        if (packet.packetno == 0 && packet.bytes >= 16 && packet.packet[0] == 1) {
          channels = packet.packet[11];
          rate = le32(packet.packet + 12);
        }
        if (pages) continue;
        const REFERENCE_TIME start =
            first && rate && packet.packetno >= 3 ? lastGranule * 10000000 / static_cast<int64_t>(rate) : -1;
        m_samples.push_back({m_data.size(), static_cast<size_t>(packet.bytes), start});
        m_data.insert(m_data.end(), packet.packet, packet.packet + packet.bytes);
        if (static_cast<size_t>(packet.bytes) > m_largest) m_largest = static_cast<size_t>(packet.bytes);
        if (packet.packetno >= 3) first = false;
      }
      if (ogg_page_granulepos(&page) >= 0) lastGranule = ogg_page_granulepos(&page);
    }
    if (streamOpen) ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    if (!rate) return VFW_E_INVALID_FILE_FORMAT;
    if (pages) {
      m_data = bytes;
      const size_t size = piece ? strtoul(piece, nullptr, 10) : 2048;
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
      WAVEFORMATEX wfx{.wFormatTag = 0x674F,
                       .nChannels = channels,
                       .nSamplesPerSec = rate,
                       .nAvgBytesPerSec = 0,
                       .nBlockAlign = 0,
                       .wBitsPerSample = 16,
                       .cbSize = 0};
      m_mt.SetFormatType(&FORMAT_WaveFormatEx);
      m_mt.SetFormat(reinterpret_cast<BYTE*>(&wfx), sizeof wfx);
    }
    return S_OK;
  }
};

const AMOVIESETUP_MEDIATYPE kTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_Vorbis_Audio}};
const AMOVIESETUP_PIN kPins[] = {{L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kTypes}};
// Never chosen to connect pins: only named as a file's source.
const AMOVIESETUP_FILTER kSetup = {&CLSID_TestOggSource, L"Test Ogg source", MERIT_DO_NOT_USE, 1, kPins};

// "OggS" names the source.
const dstest::CheckBytes kKinds[] = {{.subtype = &MEDIASUBTYPE_TestOgg, .bytes = L"0,4,,4F676753"}};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Test Ogg source", &CLSID_TestOggSource, OggSource::CreateInstance, nullptr, &kSetup},
};
int g_cTemplates = 1;

KIT_EXPORT HRESULT DllRegisterServer() { return dstest::register_source(CLSID_TestOggSource, kKinds, TRUE); }
KIT_EXPORT HRESULT DllUnregisterServer() { return dstest::register_source(CLSID_TestOggSource, kKinds, FALSE); }
