// RIFF AVI: the FOURCCs, the main and stream headers ('avih', 'strh'), the
// stream formats ('strf': BITMAPINFOHEADER, WAVEFORMATEX), the chunk ids of
// 'movi', and the entries of the 'idx1' index and of the OpenDML 'indx' and
// 'ix##' indexes. Each reader takes the chunk's data (without its 8-byte
// header) as it is in memory; how a host reads it, and what it does with a
// short chunk, stay with the host.
#pragma once
#include <cstddef>
#include <cstdint>

#include "formats/riff.h"

namespace formats {

// A FOURCC as a little-endian word, first character lowest (as RIFF
// chunk headers hold it).
constexpr uint32_t riff_fourcc(const char (&c)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(c[0])) | static_cast<uint32_t>(static_cast<uint8_t>(c[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(c[3])) << 24;
}

enum : uint32_t {
  kAviRiff = riff_fourcc("RIFF"),
  kAviList = riff_fourcc("LIST"),
  kAviForm = riff_fourcc("AVI "),
  kAviHdrl = riff_fourcc("hdrl"),
  kAviStrl = riff_fourcc("strl"),
  kAviMovi = riff_fourcc("movi"),
  kAviRec = riff_fourcc("rec "),
  kAviIdx1 = riff_fourcc("idx1"),
  kAviJunk = riff_fourcc("JUNK"),
  kAviAvih = riff_fourcc("avih"),
  kAviStrh = riff_fourcc("strh"),
  kAviStrf = riff_fourcc("strf"),
  kAviStrd = riff_fourcc("strd"),
  kAviStrn = riff_fourcc("strn"),
  kAviIndx = riff_fourcc("indx"),
  kAviDmlh = riff_fourcc("dmlh"),
  kAviVprp = riff_fourcc("vprp"),
  kAviVids = riff_fourcc("vids"),
  kAviAuds = riff_fourcc("auds"),
};

enum AviStatus {
  kAviOk,
  kAviShort,  // the chunk ends before the record does: the fields it lacks read as zero
};

// 'avih': the fields up to dwHeight (40 bytes), then four reserved words.
constexpr size_t kAviMainHeaderBytes = 40;
struct AviMainHeader {
  uint32_t micro_sec_per_frame, max_bytes_per_sec, padding_granularity, flags, total_frames, initial_frames, streams,
      suggested_buffer_size, width, height;
  uint32_t reserved[4];
};
AviStatus avi_main_header(const uint8_t* p, size_t n, AviMainHeader* out);

// 'strh': the fields up to dwSampleSize (48 bytes), then rcFrame.
constexpr size_t kAviStreamHeaderBytes = 48;
struct AviStreamHeader {
  uint32_t fcc_type, fcc_handler, flags;
  uint16_t priority, language;
  uint32_t initial_frames, scale, rate, start, length, suggested_buffer_size, quality, sample_size;
  int16_t frame[4];  // left, top, right, bottom
};
AviStatus avi_stream_header(const uint8_t* p, size_t n, AviStreamHeader* out);

// 'strf' of a video stream: the BITMAPINFOHEADER (40 bytes); what follows
// is the codec's own data.
constexpr size_t kAviBitmapInfoBytes = 40;
struct AviBitmapInfo {
  uint32_t size;
  int32_t width, height;
  uint16_t planes, bit_count;
  uint32_t compression, size_image;
  int32_t x_pels_per_meter, y_pels_per_meter;
  uint32_t clr_used, clr_important;
};
AviStatus avi_bitmap_info(const uint8_t* p, size_t n, AviBitmapInfo* out);

// 'strf' of an audio stream: a WAVEFORMATEX (18 bytes with cbSize; the
// older forms stop at 16 or 14).
constexpr size_t kAviWaveFormatBytes = 18;
struct AviWaveFormat {
  uint16_t format_tag, channels;
  uint32_t samples_per_sec, avg_bytes_per_sec;
  uint16_t block_align, bits_per_sample, cb_size;
};
// The older, shorter forms: the fields the chunk lacks read as zero (kAviShort).
AviStatus avi_wave_format_cut(const uint8_t* p, size_t n, AviWaveFormat* out);
// Inline, as the filter reads nBlockAlign of a stream for every index entry.
inline AviStatus avi_wave_format(const uint8_t* p, size_t n, AviWaveFormat* out) {
  if (n < kAviWaveFormatBytes) return avi_wave_format_cut(p, n, out);
  *out = AviWaveFormat{
      .format_tag = static_cast<uint16_t>(p[0] | p[1] << 8),
      .channels = static_cast<uint16_t>(p[2] | p[3] << 8),
      .samples_per_sec = riff_le32(p + 4),
      .avg_bytes_per_sec = riff_le32(p + 8),
      .block_align = static_cast<uint16_t>(p[12] | p[13] << 8),
      .bits_per_sample = static_cast<uint16_t>(p[14] | p[15] << 8),
      .cb_size = static_cast<uint16_t>(p[16] | p[17] << 8),
  };
  return kAviOk;
}

// The stream number of a 'movi' chunk id ("01wb": 1); -1 without two
// decimal digits in front.
inline int avi_chunk_stream(uint32_t id) {
  const int a = static_cast<int>(id & 0xFF) - '0', b = static_cast<int>(id >> 8 & 0xFF) - '0';
  return a < 0 || a > 9 || b < 0 || b > 9 ? -1 : 10 * a + b;
}

// ---- 'idx1': 16-byte entries; the offset counts from the 'movi' list's
// type or from the file's start, as the writer chose.
constexpr size_t kAviOldIndexEntryBytes = 16;
enum : uint32_t {
  kAviIndexKeyFrame = 0x10,  // AVIIF_KEYFRAME
  kAviIndexNoTime = 0x100,   // AVIIF_NO_TIME: the chunk takes no time (a palette change)
};
struct AviOldIndexEntry {
  uint32_t chunk_id, flags, offset, size;
};
inline AviOldIndexEntry avi_old_index_entry(const uint8_t* p) {
  return {riff_le32(p), riff_le32(p + 4), riff_le32(p + 8), riff_le32(p + 12)};
}

// ---- OpenDML indexes: a 24-byte header ('indx' of the stream header list,
// 'ix##' standard index chunks), then the entries.
constexpr size_t kAviIndexHeaderBytes = 24;
enum : uint8_t {
  kAviIndexOfIndexes = 0x00,  // a super index: entries point at standard indexes
  kAviIndexOfChunks = 0x01,   // a standard index: entries point at chunks
};
struct AviIndexHeader {
  uint16_t longs_per_entry;
  uint8_t sub_type, type;
  uint32_t entries_in_use, chunk_id;
  uint64_t base_offset;  // a standard index's qwBaseOffset (reserved words in a super index)
};
// A header that the chunk cuts: the fields it lacks read as zero (kAviShort).
AviStatus avi_index_header_cut(const uint8_t* p, size_t n, AviIndexHeader* out);
// Inline, as the filter reads its loaded index's header for every chunk.
inline AviStatus avi_index_header(const uint8_t* p, size_t n, AviIndexHeader* out) {
  if (n < kAviIndexHeaderBytes) return avi_index_header_cut(p, n, out);
  *out = AviIndexHeader{
      .longs_per_entry = static_cast<uint16_t>(p[0] | p[1] << 8),
      .sub_type = p[2],
      .type = p[3],
      .entries_in_use = riff_le32(p + 4),
      .chunk_id = riff_le32(p + 8),
      .base_offset = riff_le32(p + 12) | static_cast<uint64_t>(riff_le32(p + 16)) << 32,
  };
  return kAviOk;
}

// A super index entry: where a standard index chunk lies (its header
// included), its size and the stream time it covers.
constexpr size_t kAviSuperIndexEntryBytes = 16;
struct AviSuperIndexEntry {
  uint64_t offset;
  uint32_t size, duration;
};
inline AviSuperIndexEntry avi_super_index_entry(const uint8_t* p) {
  return {riff_le32(p) | static_cast<uint64_t>(riff_le32(p + 4)) << 32, riff_le32(p + 8), riff_le32(p + 12)};
}

// A standard index entry: a chunk's data offset from the base and its size;
// bit 31 of the size marks a chunk that is not a key frame.
constexpr size_t kAviStdIndexEntryBytes = 8;
constexpr uint32_t kAviStdIndexDelta = 0x80000000u;
struct AviStdIndexEntry {
  uint32_t offset, size;  // size without the delta bit
  bool key;
};
inline AviStdIndexEntry avi_std_index_entry(const uint8_t* p) {
  const uint32_t size = riff_le32(p + 4);
  return {riff_le32(p), size & ~kAviStdIndexDelta, !(size & kAviStdIndexDelta)};
}

}  // namespace formats
