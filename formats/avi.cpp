/*
 * Decodes fixed-layout AVI records by first copying the chunk into a zeroed local buffer, so
 * fields the chunk doesn't reach come out as zero and kAviShort reports the shortfall. The inline
 * readers of the header hand their short chunks to the two _cut functions here, which pad the
 * bytes and call the same inline reader again on the full-size copy.
 */
#include "formats/avi.h"

#include <cstring>

namespace formats {

namespace {

// The record's bytes, those past the chunk's end zero.
template <size_t N>
struct Padded {
  uint8_t b[N] = {};
  bool whole;
  // Completeness is judged against `needed`, not N: a 40-byte 'avih' in a 56-byte buffer is whole,
  // its reserved words simply zero.
  Padded(const uint8_t* p, size_t n, size_t needed) : whole(n >= needed) {
    if (p && n) memcpy(b, p, n < N ? n : N);
  }
  // No bounds check: `at` must leave the whole field inside N, as the constant offsets below do.
  uint16_t u16(size_t at) const { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
  uint32_t u32(size_t at) const { return riff_le32(b + at); }
  AviStatus status() const { return whole ? kAviOk : kAviShort; }
};

}  // namespace

AviStatus avi_main_header(const uint8_t* p, size_t n, AviMainHeader* out) {
  const Padded<56> d(p, n, kAviMainHeaderBytes);
  uint32_t w[14];
  for (size_t i = 0; i < 14; i++) w[i] = d.u32(4 * i);
  *out = AviMainHeader{
      .micro_sec_per_frame = w[0],
      .max_bytes_per_sec = w[1],
      .padding_granularity = w[2],
      .flags = w[3],
      .total_frames = w[4],
      .initial_frames = w[5],
      .streams = w[6],
      .suggested_buffer_size = w[7],
      .width = w[8],
      .height = w[9],
      .reserved = {w[10], w[11], w[12], w[13]},
  };
  return d.status();
}

// The frame rectangle at 48 to 55 is optional: a 48-byte chunk gives kAviOk and a zero frame.
AviStatus avi_stream_header(const uint8_t* p, size_t n, AviStreamHeader* out) {
  const Padded<56> d(p, n, kAviStreamHeaderBytes);
  *out = AviStreamHeader{
      .fcc_type = d.u32(0),
      .fcc_handler = d.u32(4),
      .flags = d.u32(8),
      .priority = d.u16(12),
      .language = d.u16(14),
      .initial_frames = d.u32(16),
      .scale = d.u32(20),
      .rate = d.u32(24),
      .start = d.u32(28),
      .length = d.u32(32),
      .suggested_buffer_size = d.u32(36),
      .quality = d.u32(40),
      .sample_size = d.u32(44),
      .frame = {static_cast<int16_t>(d.u16(48)), static_cast<int16_t>(d.u16(50)), static_cast<int16_t>(d.u16(52)),
                static_cast<int16_t>(d.u16(54))},
  };
  return d.status();
}

// Sizes are reread as signed, so a stored height of 0xFFFFFF10 becomes -240.
AviStatus avi_bitmap_info(const uint8_t* p, size_t n, AviBitmapInfo* out) {
  const Padded<kAviBitmapInfoBytes> d(p, n, kAviBitmapInfoBytes);
  *out = AviBitmapInfo{
      .size = d.u32(0),
      .width = static_cast<int32_t>(d.u32(4)),
      .height = static_cast<int32_t>(d.u32(8)),
      .planes = d.u16(12),
      .bit_count = d.u16(14),
      .compression = d.u32(16),
      .size_image = d.u32(20),
      .x_pels_per_meter = static_cast<int32_t>(d.u32(24)),
      .y_pels_per_meter = static_cast<int32_t>(d.u32(28)),
      .clr_used = d.u32(32),
      .clr_important = d.u32(36),
  };
  return d.status();
}

AviStatus avi_wave_format_cut(const uint8_t* p, size_t n, AviWaveFormat* out) {
  const Padded<kAviWaveFormatBytes> d(p, n, kAviWaveFormatBytes);
  // Passes the buffer's full length, not n; a short n would send avi_wave_format straight back
  // here without end. The kAviOk it returns is dropped in favour of the padded status.
  avi_wave_format(d.b, kAviWaveFormatBytes, out);
  return d.status();
}

AviStatus avi_index_header_cut(const uint8_t* p, size_t n, AviIndexHeader* out) {
  const Padded<kAviIndexHeaderBytes> d(p, n, kAviIndexHeaderBytes);
  avi_index_header(d.b, kAviIndexHeaderBytes, out);
  return d.status();
}

}  // namespace formats
