// CodecID to media type: which Matroska tracks get a pin, and the format
// block each carries.
#include <cstring>
#include <cwchar>

#include "filters/mkvdemux/filter.h"
#include "filters/mediatypes.h"
#include "filters/splitterbase/videoinfoext.h"
#include "platform/wince/refusal.h"

namespace mkv {

namespace {

// WAVECONFIG: an 18-byte WAVEFORMATEX followed by the CodecPrivate (an AAC
// track's AudioSpecificConfig), cbSize its length.
enum Format { VIDEOINFOEXT, MPEG2VIDEO, VFW, WAVE23, WAVE18, WAVECONFIG };

// A configuration longer than this is no AudioSpecificConfig (the AAC
// filter takes format blocks of at most 128 bytes); the track then carries
// none, as any other audio track.
constexpr uint32_t kMaxAudioConfig = 110;

struct CodecEntry {
  const char* codecId;
  const GUID* major;
  const GUID* subtype;  // nullptr: from the CodecPrivate's biCompression
  Format format;
  uint32_t fourcc = 0;  // biCompression of a VIDEOINFOEXT block
};

const CodecEntry kCodecs[] = {
    {.codecId = "V_MPEG4/ISO/AVC",
     .major = &MEDIATYPE_Video,
     .subtype = &MEDIASUBTYPE_H264,
     .format = VIDEOINFOEXT,
     .fourcc = kit_fourcc("H264")},
    {.codecId = "V_MPEG4/ISO/ASP",
     .major = &MEDIATYPE_Video,
     .subtype = &MEDIASUBTYPE_MPEG4_Video,
     .format = VIDEOINFOEXT,
     .fourcc = kit_fourcc("MP4V")},
    // MPEG-1 video has no sequence_extension: typed MPEG-2 the decoder
    // would refuse every picture.
    {.codecId = "V_MPEG1", .major = &MEDIATYPE_Video, .subtype = &MEDIASUBTYPE_MPEG1Video, .format = MPEG2VIDEO},
    {.codecId = "V_MPEG2", .major = &MEDIATYPE_Video, .subtype = &MEDIASUBTYPE_MPEG2_VIDEO, .format = MPEG2VIDEO},
    {.codecId = "V_MS/VFW/FOURCC", .major = &MEDIATYPE_Video, .subtype = nullptr, .format = VFW},
    {.codecId = "A_AC3", .major = &MEDIATYPE_Audio, .subtype = &MEDIASUBTYPE_DOLBY_AC3, .format = WAVE23},
    {.codecId = "A_AAC", .major = &MEDIATYPE_Audio, .subtype = &MEDIASUBTYPE_AAC_Audio, .format = WAVECONFIG},
    {.codecId = "A_MPEG/L1", .major = &MEDIATYPE_Audio, .subtype = &MEDIASUBTYPE_MPEG2_AUDIO, .format = WAVE18},
    {.codecId = "A_MPEG/L2", .major = &MEDIATYPE_Audio, .subtype = &MEDIASUBTYPE_MPEG2_AUDIO, .format = WAVE18},
    {.codecId = "A_MPEG/L3", .major = &MEDIATYPE_Audio, .subtype = &MEDIASUBTYPE_MPEG2_AUDIO, .format = WAVE18},
    {.codecId = "A_PCM/INT/LIT", .major = &MEDIATYPE_Audio, .subtype = &MEDIASUBTYPE_LPCM_Audio, .format = WAVE18},
    {.codecId = "A_VORBIS", .major = &MEDIATYPE_Audio, .subtype = &MEDIASUBTYPE_Vorbis_Audio, .format = WAVE18},
};

// MPEG2VIDEOINFO: VIDEOINFOHEADER2 (bitmap header at 72), then the start
// time code, cbSequenceHeader at 116 and the sequence header at 132.
constexpr size_t kMpeg2BitmapOffset = 72;
constexpr size_t kMpeg2SequenceLengthOffset = 116;
constexpr size_t kMpeg2SequenceOffset = 132;

BITMAPINFOHEADER bitmapHeader(const TrackInfo* t, uint32_t fourcc) {
  BITMAPINFOHEADER b{};
  b.biSize = sizeof b;
  b.biWidth = static_cast<LONG>(t->Video.PixelWidth);
  b.biHeight = static_cast<LONG>(t->Video.PixelHeight);
  b.biCompression = fourcc;
  return b;
}

}  // namespace

bool MatroskaCodecMap(const TrackInfo* t, CMediaType* mt) {
  const CodecEntry* e = nullptr;
  for (const CodecEntry& c : kCodecs)
    if (strcmp(c.codecId, t->CodecID) == 0) {
      e = &c;
      break;
    }
  if (!e) {
    // Said once per track at open: without it the track would vanish unnamed.
    char codec[48] = {};
    for (size_t k = 0; k + 1 < sizeof codec && t->CodecID && t->CodecID[k]; k++)
      codec[k] = t->CodecID[k] >= 0x20 && t->CodecID[k] < 0x7F ? t->CodecID[k] : '?';
    WCHAR line[160];
    swprintf(line, 160, L"MKVDEMUX: track %d: CodecID %s is not played (no pin)\r\n", static_cast<int>(t->Number),
             codec);
    OutputDebugStringW(line);
    swprintf(line, 160, L"Matroska track %d: CodecID %s is not played: no decoder of the kit takes it",
             static_cast<int>(t->Number), codec);
    kit::refusal_note(line);
    return false;
  }
  uint32_t length = t->CodecPrivateSize;
  const uint8_t* priv = static_cast<const uint8_t*>(t->CodecPrivate);
  mt->SetType(e->major);
  switch (e->format) {
    case VIDEOINFOEXT: {
      VIDEOINFOHEADER v{};
      v.bmiHeader = bitmapHeader(t, e->fourcc);
      std::vector<uint8_t> block = make_videoinfoext(v, priv, length);
      mt->SetSubtype(e->subtype);
      mt->SetFormatType(&FORMAT_VideoInfoExt);
      return mt->SetFormat(block.data(), static_cast<ULONG>(block.size()));
    }
    case MPEG2VIDEO: {
      std::vector<uint8_t> block(kMpeg2SequenceOffset + (length > 4 ? length : 4), 0);
      BITMAPINFOHEADER b = bitmapHeader(t, 0);
      memcpy(block.data() + kMpeg2BitmapOffset, &b, sizeof b);
      memcpy(block.data() + kMpeg2SequenceLengthOffset, &length, 4);
      if (length) memcpy(block.data() + kMpeg2SequenceOffset, priv, length);
      mt->SetSubtype(e->subtype);
      mt->SetFormatType(&FORMAT_MPEG2Video);
      return mt->SetFormat(block.data(), static_cast<ULONG>(block.size()));
    }
    case VFW: {
      // Without a whole BITMAPINFOHEADER there is no FOURCC to offer.
      if (length < sizeof(BITMAPINFOHEADER)) return false;
      uint32_t fourcc;
      memcpy(&fourcc, priv + 16, 4);
      // ffmpeg's MPEG-4 tag goes by the MPEG-4 subtype, as from AVI.
      GUID subtype = fourcc == kit_fourcc("FMP4") || fourcc == kit_fourcc("fmp4") ? MEDIASUBTYPE_MPEG4_Video
                                                                                  : kit_fourcc_subtype(fourcc);
      std::vector<uint8_t> block(48 + (length > 40 ? length : 40), 0);
      memcpy(block.data() + 48, priv, length);
      mt->SetSubtype(&subtype);
      mt->SetFormatType(&FORMAT_VideoInfo);
      return mt->SetFormat(block.data(), static_cast<ULONG>(block.size()));
    }
    case WAVE23:
    case WAVE18:
    case WAVECONFIG: {
      uint8_t block[18 + kMaxAudioConfig] = {};
      size_t size = e->format == WAVE23 ? 23 : 18;
      // Raw AAC frames cannot be told from ADTS by their bytes: the decoder
      // needs the track's configuration.
      if (e->format == WAVECONFIG && priv && length <= kMaxAudioConfig) {
        memcpy(block + 18, priv, length);
        size += length;
      }
      WAVEFORMATEX w{};
      // Integer PCM is named so: the PCM decoder mutes the start of the
      // other kinds (G.711, ADPCM), and PCM must play from its first sample.
      if (e->subtype == &MEDIASUBTYPE_LPCM_Audio) w.wFormatTag = WAVE_FORMAT_PCM;
      w.nChannels = t->Audio.Channels;
      w.nSamplesPerSec = static_cast<DWORD>(t->Audio.SamplingFreq >> 32);
      w.wBitsPerSample = t->Audio.BitDepth;
      w.cbSize = static_cast<WORD>(size - 18);
      memcpy(block, &w, sizeof w);
      mt->SetSubtype(e->subtype);
      mt->SetFormatType(&FORMAT_WaveFormatEx);
      return mt->SetFormat(block, static_cast<ULONG>(size));
    }
  }
  return false;
}

}  // namespace mkv
