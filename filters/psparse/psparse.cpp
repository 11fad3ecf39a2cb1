/*
 * Manages stream-description records, parses MPEG-1 and MPEG-2 PES headers, probes LPCM, MPEG
 * audio and AC-3 data for its format, and tests whether a buffer holds a program stream. The
 * packet parsers return the packet's whole length, or PS_NEED_MORE or PS_INVALID, and fill a
 * PesHeaderInfo. The two stream tests share one search over pack starts and step from packet to
 * packet by those return values. The parsers keep no state between calls.
 */
#include "filters/psparse/psparse.h"

#include <cstdlib>
#include <cstring>

#include "filters/debugreport.h"
#include "formats/ac3.h"
#include "formats/mpegaudio.h"
#include "formats/pes.h"

// ---- Stream-description records

PTStreamDesc* PTStreamDescCreate(ULONG formatLength) {
  // Record and format share one zeroed block, the format starting right behind the record, so a
  // single free releases both.
  auto* desc = static_cast<PTStreamDesc*>(std::calloc(1, sizeof(PTStreamDesc) + formatLength));
  if (!desc) return nullptr;
  desc->formatLength = formatLength;
  desc->format = formatLength ? reinterpret_cast<BYTE*>(desc + 1) : nullptr;
  return desc;
}

namespace {
// True when the format has its own allocation, as after PTStreamDescSetFormat. A format inside the
// record's block must not be freed by itself.
bool format_apart(const PTStreamDesc* desc) {
  return desc->format && desc->format != reinterpret_cast<const BYTE*>(desc + 1);
}
}  // namespace

void PTStreamDescDelete(PTStreamDesc* desc) {
  if (!desc) return;
  if (format_apart(desc)) std::free(desc->format);
  std::free(desc);
}

// Replaces the format with a copy in its own block; null data leaves that block zeroed. Length 0
// clears the format and returns TRUE. If the allocation fails, the old format is gone all the
// same, the record has none and the result is FALSE.
BOOL PTStreamDescSetFormat(PTStreamDesc* desc, const void* data, ULONG length) {
  if (!desc) return FALSE;
  BYTE* block = length ? static_cast<BYTE*>(std::calloc(1, length)) : nullptr;
  if (format_apart(desc)) std::free(desc->format);
  desc->format = block;
  desc->formatLength = block ? length : 0;
  if (block && data) std::memcpy(block, data, length);
  return block || !length;
}

void PTStreamDescReset(PTStreamDesc* desc) {
  if (!desc) return;
  if (format_apart(desc)) std::free(desc->format);
  // Clears the record but keeps it allocated. With format now null, a later PTStreamDescDelete
  // frees only the record's block.
  std::memset(desc, 0, sizeof *desc);
}

// ---- Pack-level headers

ULONG CheckSystemHeader(const BYTE* d, ULONG available) {
  formats::SystemHeader h;
  switch (formats::system_header(d, available, &h)) {
    case formats::kSystemHeaderOk: return h.size;
    case formats::kSystemHeaderTruncated: return PS_NEED_MORE;
    case formats::kSystemHeaderShort: FilterDebugReport(L"Invalid System Header length"); return PS_INVALID;
    case formats::kSystemHeaderBadMarker: FilterDebugReport(L"Invalid System Header Marker bits"); return PS_INVALID;
    case formats::kSystemHeaderBadStreamId: FilterDebugReport(L"Invalid stream id in system header"); return PS_INVALID;
    // Leaves the switch for the report and PS_INVALID below.
    case formats::kSystemHeaderBadEntries: break;
  }
  FilterDebugReport(L"Invalid system header length");
  return PS_INVALID;
}

// ---- PES headers

int ParsePesPts(const BYTE* p, LONGLONG* pts) {
  // The top three bits must be 001, so first bytes such as 0x21 and 0x31 pass and 0x11 fails. Five
  // bytes must be readable at p; on failure *pts is left unchanged.
  if ((p[0] >> 5) != 1 || !(p[2] & 1) || !(p[4] & 1)) return 0;
  *pts = static_cast<LONGLONG>(formats::pes_timestamp(p));
  return 1;
}

namespace {

// Splits the 33-bit PTS: 0x100000005 gives pts[0] = 5 and pts[1] = 1. A valid stamp thus has 0 or
// 1 in pts[1], which keeps it apart from the -1 pair that ParseMpeg2PesHeader stores.
void set_pts(PesHeaderInfo* info, LONGLONG pts) {
  info->pts[0] = static_cast<LONG>(static_cast<ULONG>(pts & 0xFFFFFFFF));
  info->pts[1] = static_cast<LONG>((pts >> 32) & 1);
}

ULONG pes_length(const BYTE* d) { return formats::kPesStartBytes + formats::pes_packet_length(d); }

}  // namespace

// Needs the whole packet in the buffer. On PS_NEED_MORE with six or more bytes given, packetLength
// already holds the size required. A length field of 0 makes end 6 and is rejected.
ULONG ParseMpeg1PesHeader(const BYTE* d, ULONG available, PesHeaderInfo* info) {
  std::memset(info, 0, sizeof *info);
  if (available < 6) return PS_NEED_MORE;
  ULONG end = pes_length(d);
  info->packetLength = end;
  if (end == 6) return PS_INVALID;
  if (available < end) return PS_NEED_MORE;
  if (d[3] == 0xBF) {  // private stream 2: no header fields
    info->payloadOffset = 6;
    return end;
  }
  // Stuffing and STD fields in any order; the PTS's marker bits must be set.
  formats::Mpeg1PacketPolicy policy;
  policy.repeated_fields = true;
  formats::Mpeg1PacketFields h;
  if (formats::mpeg1_packet_header(d + 6, end - 6, policy, &h) != formats::kMpeg1PacketOk) return PS_INVALID;
  if (h.has_pts) {
    LONGLONG pts = 0;
    if (!ParsePesPts(d + 6 + h.layout.stamps_at, &pts)) return PS_INVALID;
    info->hasPts = 1;
    set_pts(info, pts);
  }
  info->payloadOffset = 6 + h.layout.size;
  return end;
}

// Does not clear info first; its callers here do. packetLength may be less than the real packet
// when only part of it is at hand, and below 9 nothing is written.
int ParseMpeg2PesHeader(const BYTE* d, ULONG packetLength, PesHeaderInfo* info) {
  if (packetLength < 9) return 0;
  info->packetLength = packetLength;
  formats::Mpeg2PesHeader h;
  formats::mpeg2_pes_header(d + formats::kPesStartBytes, packetLength - formats::kPesStartBytes, 0, &h);
  info->payloadOffset = formats::kPesStartBytes + h.size;
  if (h.PTS_DTS_flags & 2) {
    info->hasPts = 1;
    LONGLONG pts = 0;
    // The field must lie inside both the header and the packet, its marker bits set.
    if (h.has_pts && ParsePesPts(d + 9, &pts)) {
      set_pts(info, pts);
    } else {
      // hasPts stays 1 here: the packet announces a PTS, but -1 in both halves marks it as
      // unreadable.
      info->pts[0] = -1;
      info->pts[1] = -1;
    }
  } else {
    info->hasPts = 0;
    info->pts[0] = info->pts[1] = 0;
  }
  return 1;
}

// Reads the header without needing the payload. For a packet of 2034 bytes with 512 available, the
// header is parsed within 512 and the result is still 2034.
ULONG ReadMpeg2PesHeader(const BYTE* d, ULONG available, PesHeaderInfo* info) {
  std::memset(info, 0, sizeof *info);
  if (available < 9) return PS_NEED_MORE;
  ULONG length = pes_length(d);
  ParseMpeg2PesHeader(d, length < available ? length : available, info);
  // ParseMpeg2PesHeader stored the clipped length, so the full one is put back.
  info->packetLength = length;
  return length;
}

ULONG ParseMpeg2PesPacket(const BYTE* d, ULONG available, PesHeaderInfo* info) {
  std::memset(info, 0, sizeof *info);
  if (available < 6) return PS_NEED_MORE;
  ULONG length = pes_length(d);
  info->packetLength = length;
  if (formats::pes_without_header_fields(d[3])) {
    info->payloadOffset = 6;
  } else if (available > 8) {
    info->payloadOffset = 9 + d[8];
    // Parsed as soon as the header is complete, so that even a PS_NEED_MORE result carries the
    // payload offset and PTS.
    if (available >= info->payloadOffset && !ParseMpeg2PesHeader(d, length, info)) return PS_INVALID;
    info->packetLength = length;
  }
  if (available < length) return PS_NEED_MORE;
  // A header running past its packet would give a negative payload.
  if (info->payloadOffset > length) return PS_INVALID;
  return length;
}

// ---- LPCM

int ParseLpcmAudioHeader(const BYTE* p, ULONG length, WAVEFORMATEX* wfx) {
  formats::DvdLpcmHeader h;
  // Only sub-stream 0xA0 is accepted; otherwise wfx is left untouched.
  if (formats::dvd_lpcm_header(p, length, &h) != formats::kDvdLpcmOk || h.sub_stream_id != 0xA0) return 0;
  static const DWORD kAllowed[] = {8000, 11025, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
  DWORD rate = h.sample_rate;
  bool allowed = false;
  for (DWORD r : kAllowed) allowed |= r == rate;
  // A rate outside the table is replaced by 44100. nBlockAlign and nAvgBytesPerSec are not written
  // below, so a caller that needs them must set them.
  if (!allowed) rate = 44100;
  wfx->wFormatTag = 0xA5A6;
  wfx->nChannels = static_cast<WORD>(h.channels);
  wfx->nSamplesPerSec = rate;
  wfx->wBitsPerSample = 16;
  wfx->cbSize = 0;
  return 1;
}

// ---- MPEG audio

BOOL ParseMpegAudioFrame(DWORD h, MpegAudioFrame* f) {
  formats::MpegAudioHeader m;
  // On FALSE, f keeps its old contents.
  if (!formats::mpeg_audio_parse(h, &m)) return FALSE;
  f->version = m.version;
  f->layer = m.layer;
  f->bitrateIndex = m.bitrate_index;
  f->sampleRate = m.sample_rate;
  f->kbps = m.kbps;
  f->padding = m.padding;
  f->mode = m.mode;
  f->frameLength = m.frame_bytes;
  return TRUE;
}

// Looks for a run of frames, each starting where the one before ends, and takes the format from
// the last one counted. A return of 1 needs only one frame and a plausible rate, so the caller
// must judge *frameCount itself.
int ProbeMpegAudioFrames(const BYTE* d, ULONG length, int* frameCount, WAVEFORMATEX* wfx) {
  int count = 0;
  *frameCount = 0;
  if (length < 1024) return 0;
  LONGLONG sum = 0;  // bits per second, summed over the run
  MpegAudioFrame last{};
  ULONG pos = 0;
  for (;;) {
    MpegAudioFrame f{};
    bool found = false;
    // pos never passes length, so the unsigned subtraction cannot wrap.
    while (length - pos >= 512) {
      if (ParseMpegAudioFrame(PsCodeAt(d + pos), &f)) {
        found = true;
        break;
      }
      pos++;
    }
    if (!found) break;
    if (f.kbps == 0) {  // free format: no length to follow
      pos++;
      count = 0;
      sum = 0;
      continue;
    }
    sum += f.kbps * 1000LL;
    count++;
    last = f;
    if (count >= 10001) break;
    ULONG end = pos + static_cast<ULONG>(f.frameLength);
    if (end + 2 <= length) {
      pos = end;
      if (!(d[pos] == 0xFF && (d[pos + 1] & 0xE0) == 0xE0)) {
        // The next frame's sync is missing. After 16 frames the run is kept and the probe ends;
        // after 15 it is dropped and the search starts afresh from here.
        if (count >= 16) break;
        count = 0;
        sum = 0;
      }
    } else {
      if (count > 15) break;
      pos++;
    }
    if (length - pos < 1024) break;
  }
  *frameCount = count;
  if (count == 0) return 0;
  wfx->nChannels = last.mode == 3 ? 1 : 2;
  wfx->nSamplesPerSec = static_cast<DWORD>(last.sampleRate);
  wfx->wBitsPerSample = 16;
  // Mean bytes per second: 16 frames at 192 kbps sum to 3072000, and divided by 8 and by 16 that
  // gives 24000.
  LONGLONG average = sum / 8 / count;
  if (average >= 1 && average <= 90000) {
    wfx->nAvgBytesPerSec = static_cast<DWORD>(average);
    wfx->wFormatTag = last.layer == 3 ? 0x55 : 0x50;
    return 1;
  }
  wfx->nAvgBytesPerSec = 0;
  return 0;
}

// ---- AC-3

int CountAc3Frames(const BYTE* d, ULONG length, int* count, ULONG stopBelow) {
  *count = 0;
  // Skips to the first sync word of either byte order; with none found the result is 0 and *count
  // stays 0.
  ULONG pos = 0;
  for (;; pos++) {
    if (length - pos < 4) return 0;
    if (formats::ac3_sync(d + pos)) break;
  }
  if (stopBelow < 6) stopBelow = 6;  // the frame-size byte of either order
  bool swapped = false;
  ULONG left = length - pos;
  while (left >= stopBelow) {
    const BYTE* p = d + pos;
    // Once the first sync is found, each later frame must start exactly where the last one ended.
    // On -1, *count still holds the frames met before.
    if (!formats::ac3_sync(p)) return -1;
    if (p[0] == 0x77) swapped = true;
    // In swapped data each pair of bytes is exchanged, so byte 4 is found at index 5. A value of
    // 0x5E splits into fscod 1 and frmsizecod 30.
    BYTE b = swapped ? p[5] : p[4];
    int fscod = b >> 6, frmsizecod = b & 0x3F;
    const ULONG size = static_cast<ULONG>(formats::ac3_frame_bytes(frmsizecod, fscod));
    if (size == 0) return -1;  // a reserved code
    if (++*count >= 9) return 0;
    // The frame reaches or passes the end of the data; it has been counted already.
    if (size >= left) return 0;
    left -= size;
    pos += size;
    // A 16-byte block some multiplexers put between frames.
    if (left >= 16 && d[pos] == 0x01 && d[pos + 1] == 0x10) {
      pos += 16;
      left -= 16;
    }
  }
  return 0;
}

// ---- Stream tests

namespace {

bool pack_start(const BYTE* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xBA; }
// Ids below 0xBC, such as the pack start 0xBA, do not count as packets, so the walks pass over
// them byte by byte.
bool pes_code(const BYTE* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] >= 0xBC; }

// The outer search of both tests: at each pack start of the kind, an inner
// walk over the packets behind it; then the search goes on one byte
// further, so later walks see packets again and the counts add up over the
// walks. The walks are bounded in all to 32 steps per byte (a valid stream
// needs a small part of that): a buffer of pack start codes over junk would
// otherwise take quadratic time. Past the bound the answer is 0.
template <class Walk>
int search_packs(const BYTE* d, ULONG n, BYTE packMask, BYTE packBits, Walk walk) {
  // The 64-bit constant keeps the product from overflowing. A prescan block of 0x13A000 bytes gets
  // 41222144 steps.
  ULONGLONG budget = 32ull * n + 65536;
  for (ULONG i = 0; n - i > 4 && n > 4; i++) {
    // The byte after the start code tells the kinds apart: 0x44 matches mask 0xC0 with bits 0x40,
    // and 0x21 matches mask 0xF0 with bits 0x20.
    if (!pack_start(d + i) || (d[i + 4] & packMask) != packBits) continue;
    int result = walk(i, budget);
    // A negative result means undecided, and the search goes on; 0 or 1 is final.
    if (result >= 0) return result;
    if (budget == 0) return 0;
  }
  return 0;
}

}  // namespace

int IsMpeg2ProgramStream(const BYTE* d, ULONG n) {
  // Kept outside the walk so that it adds up. With two packs of four video packets each, the first
  // walk counts 8 and the second reaches 11 at its third packet, which gives 1.
  int video = 0;
  return search_packs(d, n, 0xC0, 0x40, [&](ULONG j, ULONGLONG& budget) {
    // Testing budget before the decrement leaves it at 0 when spent, where search_packs looks for
    // it; a bare decrement would wrap.
    while (n - j > 4 && budget && budget--) {
      if (!pes_code(d + j)) {
        j++;
        continue;
      }
      PesHeaderInfo info;
      ULONG r = ParseMpeg2PesPacket(d + j, n - j, &info);
      // The packet runs past the buffer, so this walk ends and the next pack start is tried.
      if (r == PS_NEED_MORE) break;
      if (r == PS_INVALID) {
        j++;
        continue;
      }
      if (d[j + 3] >= 0xE0 && d[j + 3] <= 0xEF && ++video > 10) return 1;
      j += r;
    }
    return -1;
  });
}

int IsMpeg1SystemStream(const BYTE* d, ULONG n) {
  // One packet of each sort is enough, and the two may be met in different walks. Id 0xBD counts
  // as audio.
  bool video = false, audio = false;
  return search_packs(d, n, 0xF0, 0x20, [&](ULONG j, ULONGLONG& budget) {
    while (n - j > 4 && budget && budget--) {
      if (!pes_code(d + j)) {
        j++;
        continue;
      }
      PesHeaderInfo info;
      ULONG r = ParseMpeg1PesHeader(d + j, n - j, &info);
      if (r == PS_NEED_MORE) break;
      if (r == PS_INVALID) {
        j++;
        continue;
      }
      BYTE id = d[j + 3];
      if (id >= 0xE0 && id <= 0xEF) video = true;
      if ((id >= 0xC0 && id <= 0xDF) || id == 0xBD) audio = true;
      if (video && audio) return 1;
      // A packet that ends exactly at the buffer's end settles the whole search with 0, not just
      // this walk.
      if (j + r == n) return 0;
      j += r;
    }
    return -1;
  });
}
