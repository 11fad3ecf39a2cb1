#include "filters/demuxbase/esparse.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "filters/debugreport.h"
#include "formats/ac3.h"
#include "formats/adts.h"
#include "formats/es.h"
#include "formats/mpegaudio.h"

namespace {

using Bits = formats::BitReader;  // 0 bits past its end

// One bit or field of a parse that notes when the data ran out (the reader
// then answers 0 for ever).
UINT read_bits(EsBitReader* r, int n, bool* ended) {
  if (r->current >= r->end) {
    *ended = true;
    return 0;
  }
  return EsBitReaderGetBits(r, n);
}

// The reader as the shared parsers' bit source: once it has ended, every
// read answers 0 and the parse is over.
struct EsBits {
  EsBitReader* r;
  bool* ended;
  UINT bit() { return read_bits(r, 1, ended); }
  UINT read(int n) { return read_bits(r, n, ended); }
  bool overrun() const { return *ended; }
};

}  // namespace

// ---- EsBitReader

void EsBitReaderInit(EsBitReader* r, const BYTE* data, ULONG length) {
  r->start = r->current = data;
  r->end = data + length;
  r->bits = formats::BitReader::over(data, length);
}

UINT EsBitReaderGetBits(EsBitReader* r, int n) {
  if (r->current >= r->end) return 0;
  if (n < 1) return 0;
  if (n > 32) n = 32;
  const UINT v = r->bits.read(n);
  // The reader loads four bytes at a time, so the end is met at the word
  // that holds the last byte, whatever bits of it are still unread.
  const int64_t loaded = (r->bits.pos + 31) / 32 * 4;
  r->current = r->start + std::min<int64_t>(loaded, r->end - r->start);
  return v;
}

// ---- MPEG-1/2 video

BOOL ParseMpegVideoSeqHeader(const BYTE* h, ULONG length, MpegVideoSeqInfo* info) {
  formats::MpegSequenceHeader s;
  if (!h || !info || length < formats::kMpegSequenceBytes) return FALSE;
  const formats::EsStatus status = formats::mpeg_sequence_header(h, length, &s);
  if (!s.marker) {
    FilterDebugReport(L"Sequence header invalid marker bit");
    return FALSE;
  }
  LONG width = static_cast<LONG>(s.width);
  LONG height = static_cast<LONG>(s.height);
  DWORD aspect = s.aspect_code;
  DWORD rate = s.rate_code;
  if (rate > 8) rate &= ~8u;
  if (aspect == 0 || rate == 0) {
    FilterDebugReport(L"Sequence header invalid ratio/rate");
    return FALSE;
  }
  static const LONGLONG periods[8] = {417083, 416666, 400000, 333667, 333333, 200000, 166833, 166666};
  static const float rates[8] = {23.976f, 24.0f, 25.0f, 29.97f, 30.0f, 50.0f, 59.94f, 60.0f};
  static const int aspects[15] = {393700, 265156, 276810, 299802, 317125, 332164, 351770, 369093,
                                  386416, 403739, 421062, 442912, 455707, 473030, 0};
  // rate is 1 to 8 here (8 to 15 lost bit 3, 0 was refused).
  info->width = info->displayWidth = width;
  info->height = info->displayHeight = height;
  info->aspectCode = aspect;
  info->framePeriod = periods[rate - 1];
  info->frameRate = rates[rate - 1];
  info->ticksPerFrame = static_cast<DWORD>(MulDiv(static_cast<int>(info->framePeriod), 9, 1000));
  DWORD bitRate = s.bit_rate;
  info->bitRate = bitRate == 0x3FFFF ? 0 : bitRate * 400;
  info->xPelsPerMeter = 2000;
  info->yPelsPerMeter = MulDiv(2000, aspects[aspect - 1], 10000);
  LONG vbvSize = static_cast<LONG>(s.vbv_buffer_size * 2048);
  if (s.constrained && vbvSize > 40960) {
    FilterDebugReport(L"Invalid vbv (%d) for Constrained stream", vbvSize);
    vbvSize = 40960;
  }
  if (vbvSize < 20000) {
    FilterDebugReport(L"Small vbv (%d) - setting to 40960", vbvSize);
    vbvSize = 40960;
  }
  info->vbvBufferSize = static_cast<DWORD>(vbvSize);
  if (status != formats::kEsOk) return FALSE;  // the quantiser matrices are cut
  info->headerLength = s.header_bytes;
  std::memcpy(info->header, h, s.header_bytes);
  return TRUE;
}

BOOL FindStartCodePrefix(const BYTE** cursor, ULONG* remaining) {
  const BYTE* p = *cursor;
  ULONG left = *remaining;
  while (left > 4 && !(p[0] == 0 && p[1] == 0 && p[2] == 1)) {
    p++;
    left--;
  }
  *cursor = p;
  *remaining = left;
  // Only a prefix actually found counts (4 bytes left need not be one).
  return left > 3 && p[0] == 0 && p[1] == 0 && p[2] == 1;
}

// ---- AC-3

BOOL ParseAC3Header(const BYTE* f, ULONG length, AC3HeaderInfo* result) {
  formats::Ac3Header h;
  if (!f || !result || !formats::ac3_parse(f, length, &h)) return FALSE;
  result->byteSwapped = h.byte_swapped ? 1 : 0;
  if (h.sample_rate != 0) result->wfx.nSamplesPerSec = static_cast<DWORD>(h.sample_rate);
  result->wfx.nChannels = static_cast<WORD>(h.channels + h.lfeon);
  // A reserved frame-size code is read as the largest.
  result->wfx.nAvgBytesPerSec = static_cast<DWORD>(formats::ac3_kbps(h.frmsizecod > 37 ? 37 : h.frmsizecod)) * 1000 / 8;
  return TRUE;
}

void FillAC3WaveFormat(const WAVEFORMATEX& parsed, WAVEFORMATEX* wfx) {
  wfx->wFormatTag = 0x2000;
  wfx->nChannels = parsed.nChannels;
  wfx->nSamplesPerSec = parsed.nSamplesPerSec;
  wfx->nAvgBytesPerSec = parsed.nAvgBytesPerSec;
  wfx->nBlockAlign = parsed.nSamplesPerSec ? static_cast<WORD>(MulDiv(1536, static_cast<int>(parsed.nAvgBytesPerSec),
                                                                      static_cast<int>(parsed.nSamplesPerSec)))
                                           : 0;
  wfx->cbSize = 5;
}

// ---- MPEG audio

BOOL ParseMpegAudioHeader(const BYTE* h, ULONG length, WAVEFORMATEX* wfx) {
  if (!h || !wfx || length < 4) return FALSE;
  formats::MpegAudioHeader m;
  if (!formats::mpeg_audio_parse(formats::mpeg_audio_word(h), &m)) return FALSE;
  if (m.kbps == 0) {  // free format
    wfx->nSamplesPerSec = 0;
    wfx->nAvgBytesPerSec = 0;
    wfx->nChannels = 2;
    wfx->wBitsPerSample = 16;
    return TRUE;
  }
  wfx->nSamplesPerSec = static_cast<DWORD>(m.sample_rate);
  wfx->nAvgBytesPerSec = static_cast<DWORD>(m.kbps) * 1000u / 8;
  wfx->nChannels = static_cast<WORD>(m.channels);
  wfx->wBitsPerSample = 16;
  if (wfx->nAvgBytesPerSec != 0 && wfx->nAvgBytesPerSec < 1250000) wfx->wFormatTag = m.layer == 3 ? 0x0055 : 0x0050;
  else wfx->nAvgBytesPerSec = 0;
  return TRUE;
}

// ---- AAC

BOOL ProbeAACHeader(const BYTE* data, ULONG length, WAVEFORMATEX* wfx, const EsParseSettings& settings) {
  if (!data || !wfx || length < 4) return FALSE;
  if (length >= 8 && std::memcmp(data + 4, "ftyp", 4) == 0) return FALSE;
  int offset = 0;
  if (ParseAACHeader(data, wfx, nullptr, nullptr, length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length), &offset,
                     settings) != 0)
    return FALSE;
  if (wfx->nChannels > 2) wfx->nChannels = 2;
  return TRUE;
}

namespace {

// ADTS frames at 7350 Hz (sampling index 12), two in a row: the AAC library
// has no band tables for that rate, so the stream is refused by name rather
// than left to the other probes.
bool adts_refused_rate(const BYTE* data, int length) {
  formats::AdtsHeader first, second;
  if (!formats::adts_parse(data, static_cast<size_t>(length), &first) || first.sampling_index != 12) return false;
  const int next = first.frame_length;
  if (next < 7 || next > length - 7 || !formats::adts_sync(data + next) ||
      !formats::adts_parse(data + next, static_cast<size_t>(length - next), &second) ||
      second.sampling_index != first.sampling_index)
    return false;
  FilterRefusal(L"ADTS AAC at 7350 Hz (sampling index 12) is not decoded");
  return true;
}

}  // namespace

int ParseAACHeader(const BYTE* data, WAVEFORMATEX* wfx, BYTE** frameIndex, int* indexCount, int length, int* offset,
                   const EsParseSettings& settings) {
  if (!wfx || !offset) return 1;
  std::memset(wfx, 0, sizeof *wfx);
  *offset = 0;
  if (!data || length < 0) return 1;
  if (length >= 3 && std::memcmp(data, "ID3", 3) == 0) {
    if (length < 10) return 1;
    LONGLONG size = ((data[6] & 0x7F) << 21) | ((data[7] & 0x7F) << 14) | ((data[8] & 0x7F) << 7) | (data[9] & 0x7F);
    if (10 + size > length) return 1;
    data += 10 + size;
    length -= static_cast<int>(10 + size);
  }
  if (length >= 4 && std::memcmp(data, "ADIF", 4) == 0) {
    parse_ADIF_header(data, wfx, length, settings);
    return 0;
  }
  // Signed bounds: short data scans nothing.
  for (int k = 0; k < length - 300; k++) {
    if (!formats::adts_sync(data + k)) continue;
    if (adts_refused_rate(data + k, length - k)) return 2;
    if (ParseADTSStream(data + k, wfx, frameIndex, indexCount, length - k, k)) {
      *offset = k;
      return 0;
    }
    break;
  }
  if (length >= 2 && data[0] == 0x21 && data[1] == 0x0C) {
    wfx->wFormatTag = settings.rawAacTag;
    wfx->nChannels = 2;
    wfx->nSamplesPerSec = 44100;
    wfx->nAvgBytesPerSec = 12750;
    return 0;
  }
  return 1;
}

namespace {

// program_config_element(): the channel count; 22 as its result code when
// above 6 (nobody looks at it).
int read_pce(Bits& b, int* channels, int* frequencyIndex) {
  formats::AacProgramConfig pce;
  formats::aac_pce_read(b, &pce);
  *frequencyIndex = pce.sampling_index;
  *channels = pce.channels;
  return pce.channels > 6 ? 22 : 0;
}

}  // namespace

int parse_ADIF_header(const BYTE* data, WAVEFORMATEX* wfx, int length, const EsParseSettings& settings) {
  if (!data || length < 0) return 0;
  Bits b = Bits::over(data, static_cast<size_t>(length));
  b.skip(32);  // adif_id
  if (b.read(1)) b.skip(72);
  b.read(1);  // original_copy
  b.read(1);  // home
  UINT bitstreamType = b.read(1);
  UINT bitrate = b.read(23);
  int elements = static_cast<int>(b.read(4)) + 1;
  int channels = 0, frequencyIndex = 0;
  for (int i = 0; i < elements; i++) {
    if (bitstreamType == 0) b.read(20);  // adif_buffer_fullness
    if (elements == 1) read_pce(b, &channels, &frequencyIndex);
  }
  if (!wfx) {
    FilterDebugReport(L"parse_ADIF_header pwf NULL");
    return 0;
  }
  wfx->nAvgBytesPerSec = bitrate / 8;
  if (elements != 1) return 0;
  wfx->nChannels = static_cast<WORD>(channels == 1 ? settings.adifMonoChannels : channels);
  // Indexes 12 to 15 name no rate.
  // The stream's own rate: the AAC decoder filter doubles what SBR doubles.
  wfx->nSamplesPerSec = frequencyIndex < 12 ? static_cast<DWORD>(formats::adts_sample_rate(frequencyIndex)) : 0;
  return 0;
}

BOOL ParseADTSStream(const BYTE* data, WAVEFORMATEX* wfx, BYTE** frameIndex, int* indexCount, int length,
                     int baseOffset) {
  if (!data || !wfx || length < 0) return FALSE;
  int pos = 0, frames = 0, continued = 0;
  LONGLONG sum = 0;
  int frequencyIndex = 0;
  formats::AdtsHeader adts;
  while (pos <= length - 7 && formats::adts_sync(data + pos) &&
         formats::adts_parse(data + pos, static_cast<size_t>(length - pos), &adts)) {
    const int frameLength = adts.frame_length;
    frames++;
    if (frames == 1) {
      frequencyIndex = adts.sampling_index;
      if (frameLength == 0) return FALSE;
      if (adts.channel_config == 0) {
        // The layout is in a program config element, the first element of
        // the frame's raw data (behind the CRC when there is one).
        const int header = adts.protection_absent ? 7 : 9;
        if (frameLength <= header || frameLength > length) return FALSE;
        Bits b = Bits::over(data + header, static_cast<size_t>(frameLength - header));
        if (b.read(3) != 5) return FALSE;  // ID_PCE
        int channels = 0, pceIndex = 0;
        read_pce(b, &channels, &pceIndex);
        if (channels < 1 || b.overrun()) return FALSE;
        wfx->nChannels = static_cast<WORD>(channels == 1 ? 2 : channels);
      } else {
        wfx->nChannels = static_cast<WORD>(adts.channel_config == 1 ? 2 : adts.channel_config);
      }
    }
    // A frame shorter than its header would walk on the spot.
    if (frameLength < 7) break;
    sum += frameLength;
    if (frameIndex && indexCount && (frames - 1) % 43 == 0) {
      auto* grown = static_cast<BYTE*>(std::realloc(*frameIndex, static_cast<size_t>(*indexCount + 1) * 4));
      if (grown) {
        *frameIndex = grown;
        uint32_t at = static_cast<uint32_t>(baseOffset + pos);
        std::memcpy(grown + static_cast<size_t>(*indexCount) * 4, &at, 4);
        (*indexCount)++;
      }
    }
    pos += frameLength;
    if (pos >= length - 1024) break;
    continued++;
  }
  if (frames < 6 || continued == 0) return FALSE;
  if (frequencyIndex > 11) return FALSE;  // no such sampling rate
  // The stream's own rate, SBR or not: the AAC decoder filter announces the
  // doubled rate its library puts out for cores of 24 kHz and below, so a
  // rate doubled here was doubled twice.
  DWORD rate = static_cast<DWORD>(formats::adts_sample_rate(frequencyIndex));
  wfx->nSamplesPerSec = rate;
  wfx->nAvgBytesPerSec = static_cast<DWORD>((static_cast<LONGLONG>(rate) * (sum / continued)) / 1024);
  return TRUE;
}

// ---- H.264

namespace {

// The set read as far as frame_mbs_only_flag, without its scaling lists
// (their presence flags are stepped over as a byte), any
// pic_order_cnt_type taken; data or a code that runs out gives no size.
constexpr formats::H264SpsPolicy kSpsPolicy = {
    .scaling_lists = false,
    .stop_at_bad_code = true,
    .any_poc_type = true,
    .cropping = false,
};

void parse_sps(const BYTE* data, ULONG length, int* width, int* height) {
  EsBitReader r;
  EsBitReaderInit(&r, data, length);
  bool ended = false;
  EsBits in{&r, &ended};
  formats::H264Sps sps;
  if (formats::h264_sps(in, kSpsPolicy, &sps) != formats::kEsOk || ended) return;
  LONGLONG w = (static_cast<LONGLONG>(sps.width_mbs_minus1) + 1) * 16;
  LONGLONG h =
      (2 - static_cast<LONGLONG>(sps.frame_mbs_only)) * (static_cast<LONGLONG>(sps.height_map_units_minus1) + 1) * 16;
  if (w > 0x7FFFFFFF || h > 0x7FFFFFFF) return;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
}

}  // namespace

void ParseH264Size(const BYTE* data, ULONG length, int* width, int* height, const EsParseSettings& settings) {
  *width = 0;
  *height = 0;
  if (!data) return;
  const BYTE* p = data;
  ULONG left = length;
  while (left >= 4) {
    int type = p[0] & 0x1F;
    if (type == 7) {
      parse_sps(p + 1, left - 1, width, height);
      return;
    }
    if ((type >= 1 && type <= 6) || (type >= 8 && type <= 13) || type == 19) {
      if (!FindStartCodePrefix(&p, &left)) return;
      p += 3;
      left -= 3;
      continue;
    }
    if (settings.reportUnknownNal) FilterDebugReport(L"Unknown NAL code: %d", type);
    return;
  }
}

// ---- MPEG-4 Part 2

void ParseMpeg4VolSize(const BYTE* data, int length, UINT* width, int* height) {
  *width = 0;
  *height = 0;
  if (!data || length <= 0) return;
  EsBitReader r;
  EsBitReaderInit(&r, data, static_cast<ULONG>(length));
  bool ended = false;
  EsBits in{&r, &ended};
  formats::Mpeg4Vol vol;
  formats::mpeg4_vol(in, formats::Mpeg4VolPolicy{.stop_at_fault = true}, &vol);
  // What was read before a fault stands (a width without its height).
  *width = vol.width;
  *height = static_cast<int>(vol.height);
}
