// The recognisers: the first header of each coding, read into the media
// type the output pin offers.
#include <cstring>
#include <vector>

#include "filters/mediatypes.h"
#include "filters/mpeg2demux/stream.h"
#include "formats/ac3.h"
#include "formats/adts.h"
#include "formats/bitreader.h"
#include "formats/es.h"
#include "formats/mpegaudio.h"
#include "formats/pes.h"

namespace mpeg2demux {

namespace {

void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

// A zero-filled WAVEFORMATEX of `size` bytes with its seven fields.
void SetWaveFormat(CMediaType* mt, const GUID& subtype, ULONG size, uint32_t tag, uint32_t channels, uint32_t rate,
                   uint32_t bytesPerSec, uint32_t align, uint32_t bits, uint32_t extra) {
  mt->InitMediaType();
  mt->SetType(&MEDIATYPE_Audio);
  mt->SetSubtype(&subtype);
  mt->SetFormatType(&FORMAT_WaveFormatEx);
  uint8_t* f = mt->AllocFormatBuffer(size);
  if (!f) return;
  memset(f, 0, size);
  put16(f, tag);
  put16(f + 2, channels);
  put32(f + 4, rate);
  put32(f + 8, bytesPerSec);
  put16(f + 12, align);
  put16(f + 14, bits);
  put16(f + 16, extra);
}

// A zero-filled VIDEOINFOHEADER with the picture size and compression.
void SetVideoInfo(CMediaType* mt, const GUID& subtype, int width, int height, uint32_t compression) {
  mt->InitMediaType();
  mt->SetType(&MEDIATYPE_Video);
  mt->SetSubtype(&subtype);
  mt->SetFormatType(&FORMAT_VideoInfo);
  uint8_t* f = mt->AllocFormatBuffer(88);
  if (!f) return;
  memset(f, 0, 88);
  put32(f + 48, 40);
  put32(f + 52, static_cast<uint32_t>(width));
  put32(f + 56, static_cast<uint32_t>(height));
  put32(f + 64, compression);
}

bool StartCodeAt(const uint8_t* d, size_t n, size_t i) { return i + 3 <= n && !d[i] && !d[i + 1] && d[i + 2] == 1; }

}  // namespace

// ---- MPEG-1/MPEG-2 video: the sequence header and its extension.

Recognition RecogniseMpegVideo(const uint8_t* d, size_t n, CMediaType* mt) {
  Recognition r;
  size_t i = 0;
  for (; i + 4 <= n; i++) {
    if (!StartCodeAt(d, n, i) || d[i + 3] != 0xB3) continue;
    if (n - i < formats::kMpegSequenceBytes) break;  // wait for the whole header
    formats::MpegSequenceHeader s;
    const formats::EsStatus status = formats::mpeg_sequence_header(d + i, n - i, &s);
    if (s.rate_code == 0) continue;
    if (status != formats::kEsOk) break;  // and for its quantiser matrices
    int width = static_cast<int>(s.width);
    int height = static_cast<int>(s.height);
    size_t len = s.header_bytes;
    // A sequence extension right behind (only zero bytes between).
    size_t p = i + len;
    while (p < n && d[p] == 0) p++;
    if (p + 1 >= n) break;  // cannot tell yet
    bool ext = p - (i + len) >= 2 && d[p] == 1 && d[p + 1] == 0xB5;
    size_t extAt = p - 2;
    if (ext && extAt + 10 > n) break;
    std::vector<uint8_t> header(d + i, d + i + len);
    if (ext) {
      const uint8_t* x = d + extAt;
      width |= ((x[5] & 1) << 1 | x[6] >> 7) << 12;
      height |= (x[6] >> 5 & 3) << 12;
      header.insert(header.end(), x, x + 10);
    }
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(ext ? &MEDIASUBTYPE_MPEG2_VIDEO : &MEDIASUBTYPE_MPEG1Video);
    mt->SetFormatType(&FORMAT_MPEG2Video);
    ULONG size = static_cast<ULONG>(132 + header.size());
    uint8_t* f = mt->AllocFormatBuffer(size);
    if (!f) return r;
    memset(f, 0, size);
    put32(f + 72, 40);
    put32(f + 76, static_cast<uint32_t>(width));
    put32(f + 80, static_cast<uint32_t>(height));
    put32(f + 116, static_cast<uint32_t>(header.size()));
    memcpy(f + 132, header.data(), header.size());
    r.found = true;
    return r;
  }
  r.searched = i;
  return r;
}

// ---- MPEG audio (layers I to III, MPEG-1 and the half rates).

namespace {

struct MpegAudioHeader {
  int layer, rate, bitRate, frame, channels;
};

// MPEG-1 and MPEG-2 only (the 0xFFF sync): no MPEG-2.5, no free format.
bool ReadMpegAudioHeader(const uint8_t* h, MpegAudioHeader* out) {
  formats::MpegAudioHeader m;
  if (h[1] < 0xF0 || !formats::mpeg_audio_parse(formats::mpeg_audio_word(h), &m) || m.kbps == 0) return false;
  *out = {m.layer, m.sample_rate, m.kbps * 1000, m.frame_bytes, m.channels};
  return true;
}

}  // namespace

Recognition RecogniseMpegAudio(const uint8_t* d, size_t n, CMediaType* mt) {
  Recognition r;
  size_t i = 0;
  for (; i + 4 <= n; i++) {
    MpegAudioHeader h;
    if (!ReadMpegAudioHeader(d + i, &h)) continue;
    size_t next = i + static_cast<size_t>(h.frame);
    if (next != n) {
      if (next + 2 > n) break;  // the frame is not all here yet
      if (d[next] != 0xFF || d[next + 1] < 0xF0) continue;
    }
    SetWaveFormat(mt, MEDIASUBTYPE_MPEG2_AUDIO, 18, 0x0050, static_cast<uint32_t>(h.channels),
                  static_cast<uint32_t>(h.rate), static_cast<uint32_t>(h.bitRate / 8), 1, 0, 0);
    r.found = true;
    return r;
  }
  r.searched = i;
  return r;
}

// ---- AC-3, in either byte order.

Recognition RecogniseAc3(const uint8_t* d, size_t n, CMediaType* mt) {
  Recognition r;
  size_t i = 0;
  for (; n >= 8 && i < n - 8; i++) {
    formats::Ac3Header h;
    if (!formats::ac3_parse(d + i, n - i, &h) || h.frame_bytes == 0) continue;
    uint32_t rate = static_cast<uint32_t>(h.sample_rate);
    uint32_t bytes = static_cast<uint32_t>(h.kbps) * 1000 / 8;
    SetWaveFormat(mt, MEDIASUBTYPE_DOLBY_AC3, 23, 0x2000, static_cast<uint32_t>(h.channels), rate, bytes,
                  bytes * 1536 / rate, 0, 5);
    if (mt->Format()) mt->Format()[18] = h.byte_swapped ? 0 : 1;
    r.found = true;
    return r;
  }
  r.searched = i;
  return r;
}

// ---- AAC in ADTS (MPEG-4 ADTS headers only).

Recognition RecogniseAdts(const uint8_t* d, size_t n, CMediaType* mt) {
  static const int kChannels[8] = {0, 1, 2, 3, 4, 5, 6, 8};
  Recognition r;
  size_t i = 0;
  for (; n >= 8 && i < n - 8; i++) {
    formats::AdtsHeader h;
    if (!formats::adts_parse(d + i, n - i, &h) || h.id != 0 || h.sampling_index >= 14) continue;
    SetWaveFormat(mt, MEDIASUBTYPE_AAC_Audio, 18, 0x00FF, static_cast<uint32_t>(kChannels[h.channel_config]),
                  static_cast<uint32_t>(formats::adts_sample_rate(h.sampling_index)), 2, 0, 0, 0);
    r.found = true;
    return r;
  }
  r.searched = i;
  return r;
}

// ---- DVD LPCM: the collected payload starts with its 7-byte header.

Recognition RecogniseLpcm(const uint8_t* d, size_t n, CMediaType* mt) {
  Recognition r;
  formats::DvdLpcmHeader h;
  // The sub-stream id was matched by the caller's stream table.
  if (formats::dvd_lpcm_header(d, n, &h) == formats::kDvdLpcmTruncated) return r;
  SetWaveFormat(mt, MEDIASUBTYPE_LPCM_Audio, 18, 0xA5A6, h.channels, h.sample_rate, 0, 0, 16, 0);
  r.found = true;
  return r;
}

// ---- MPEG-4 Part 2 video: the video object layer header up to its size.

Recognition RecogniseMpeg4Video(const uint8_t* d, size_t n, CMediaType* mt) {
  Recognition r;
  size_t i = 0;
  for (; i + 4 <= n; i++) {
    if (!StartCodeAt(d, n, i) || (d[i + 3] & 0xF0) != 0x20) continue;
    auto b = formats::BitReader::over(d + i + 4, n - i - 4);
    formats::Mpeg4Vol vol;
    const formats::EsStatus status = formats::mpeg4_vol(b, formats::Mpeg4VolPolicy{.stop_at_fault = false}, &vol);
    if (b.overrun()) break;  // the header is not all here yet
    if (status != formats::kEsOk) continue;
    SetVideoInfo(mt, MEDIASUBTYPE_MPEG4_Video, static_cast<int>(vol.width), static_cast<int>(vol.height),
                 kit_fourcc("MP4V"));
    r.found = true;
    return r;
  }
  r.searched = i;
  return r;
}

// ---- H.264: a readable sequence parameter set and a picture parameter set.

namespace {

// Bits of a NAL unit with emulation prevention removed; zeros past the end.
struct NalBits {
  std::vector<uint8_t> rbsp;
  formats::BitReader bits;
  NalBits(const uint8_t* d, size_t n) {
    rbsp.reserve(n);
    for (size_t i = 0, zeros = 0; i < n; i++) {
      rbsp.push_back(d[i]);
      zeros = d[i] == 0 ? zeros + 1 : 0;
      if (zeros >= 2 && i + 1 < n && d[i + 1] == 3) {
        i++;  // emulation prevention byte
        zeros = 0;
      }
    }
    bits = formats::BitReader::over(rbsp.data(), rbsp.size());
  }
  bool over() const { return bits.overrun(); }
  uint32_t get(int count) { return bits.read(count); }
};

}  // namespace

bool ReadH264Sps(const uint8_t* nal, size_t n, int* width, int* height) {
  NalBits b{nal, n};
  b.get(8);  // NAL header
  formats::H264Sps sps;
  if (formats::h264_sps(b.bits, formats::H264SpsPolicy{}, &sps) != formats::kEsOk) return false;
  uint32_t w = sps.width_mbs_minus1, h = sps.height_map_units_minus1;
  if (b.over() || w >= 125 || h >= 125) return false;  // 16 x (value + 1) above 2000
  int codedWidth = 16 * static_cast<int>(w + 1);
  int mapHeight = 16 * static_cast<int>(h + 1);
  int codedHeight = sps.frame_mbs_only ? mapHeight : 2 * mapHeight;
  *width = codedWidth;
  *height = codedHeight;
  if (sps.frame_cropping) {
    int64_t cw = codedWidth - 2 * (static_cast<int64_t>(sps.crop_left) + sps.crop_right);
    int64_t ch = codedHeight - (sps.frame_mbs_only ? 2 : 4) * (static_cast<int64_t>(sps.crop_top) + sps.crop_bottom);
    // Cropping that leaves no picture is damage: the coded size stands.
    if (cw > 0 && ch > 0) {
      *width = static_cast<int>(cw);
      *height = static_cast<int>(ch);
    }
  }
  return true;
}

Recognition RecogniseH264(const uint8_t* d, size_t n, H264Probe* state, CMediaType* mt) {
  Recognition r;
  size_t at = 0;
  if (!FindStartCode(d, n, &at)) {
    r.searched = n > 3 ? n - 3 : 0;
    return r;
  }
  for (;;) {
    size_t unit = at + 3;
    size_t next = unit;
    if (!FindStartCode(d, n, &next)) break;  // the last unit waits for more data
    size_t end = next;
    while (end > unit && d[end - 1] == 0) end--;
    if (end > unit) {
      int type = d[unit] & 0x1F;
      int width, height;
      if (type == 7 && ReadH264Sps(d + unit, end - unit, &width, &height)) {
        state->sps = true;
        state->width = width;
        state->height = height;
      } else if (type == 8) {
        state->pps = true;
      }
    }
    at = next;
    if (state->sps && state->pps) {
      SetVideoInfo(mt, kit_fourcc_subtype(kit_fourcc("AVC1")), state->width, state->height, kit_fourcc("AVC1"));
      r.found = true;
      return r;
    }
  }
  r.searched = at;
  return r;
}

}  // namespace mpeg2demux
