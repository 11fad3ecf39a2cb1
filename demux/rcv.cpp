// VC-1 test files (.rcv): a 36-byte sequence header, then frame records of a
// 32-bit size word (low 24 bits), a 32-bit time stamp and the frame's bytes.
#include <cstdlib>
#include <cstring>

#include "common/bitstream.h"
#include "common/log.h"
#include "demux/demux.h"
#include "reader/reader.h"

namespace {

#define RCV_HEADER_BYTES 36
#define RCV_RECORD_BYTES 8

// Reads n bytes from the demultiplexers' bit reader as a little-endian value.
uint32_t rcvGet(int n) {
  uint32_t v = 0;
  // The first byte read lands in the low bits: 10 02 00 gives 0x000210, or 528. With n at most 4
  // the shift stays within 24.
  for (int i = 0; i < n; i++) v |= bsGetBits(&demuxBitstream, 8) << (8 * i);
  return v;
}

int rcv_probe(const uint8_t* data, uint32_t length) {
  // 24 bytes reach just past the last field compared, bytes 20 to 23.
  if (!data || length < 24) return 0;
  static const uint8_t four[4] = {4, 0, 0, 0}, twelve[4] = {0x0C, 0, 0, 0};
  if (data[3] == 0xC5 && memcmp(data + 4, four, 4) == 0 && memcmp(data + 20, twelve, 4) == 0) return 100;
  return 0;
}

int rcv_demux(void*) {
  track_t* track = demux_new_track(0);
  demux_seek(0, RCV_HEADER_BYTES);
  uint32_t frames = rcvGet(3);
  rcvGet(1);  // 0xC5
  rcvGet(4);  // 4, the size of STRUCT_C
  auto* structC = static_cast<uint8_t*>(malloc(4));
  for (int i = 0; i < 4; i++) {
    uint8_t byte = (uint8_t)bsGetBits(&demuxBitstream, 8);
    // The byte is read even when the allocation failed, so that height and width are still taken
    // from their own places.
    if (structC) structC[i] = byte;
  }
  uint32_t height = rcvGet(4);
  uint32_t width = rcvGet(4);
  rcvGet(4);                              // 0x0000000C
  for (int i = 0; i < 3; i++) rcvGet(4);  // STRUCT_B
  // Tested before the track is given structC, so this path still owns the buffer and frees it.
  if (demux_stream_ended()) {
    free(structC);
    LOG_ASSERT(LT, OutOfBounds, ">rcv header is truncated\n");
    demux_set_sample_count(track, 0);
    return 0;
  }
  if (structC) demux_add_parse_buffer(track, structC, 4);

  track_format_t format = {FOURCC('W', 'M', 'V', '3'), width, height, {0, 0}, 0};
  demux_set_track_format(track, &format);
  SetEvent(streamsReady);

  uint32_t offset = RCV_HEADER_BYTES, indexed = 0;
  for (; indexed < frames; indexed++) {
    // A file that ends on a record boundary before the header's count is reached stops the loop
    // without an error.
    if (reader_at_end(offset)) break;
    demux_seek(offset, RCV_RECORD_BYTES);
    uint32_t size = rcvGet(4) & 0xFFFFFF;
    rcvGet(4);  // time stamp
    // Summed in 64 bits so that it cannot wrap. At offset 36 a size of 1000 gives 1044: the frame
    // starts at 44 and its last byte, 1043, must exist. An empty frame has no last byte to test.
    uint64_t end = (uint64_t)offset + RCV_RECORD_BYTES + size;
    if (demux_stream_ended() || end > 0xFFFFFFFFu || (size > 0 && reader_at_end((uint32_t)end - 1))) {
      LOG_ASSERT(GT, OutOfBounds, ">frame %u of %u bytes at %u runs past the end of the file\n", indexed, size, offset);
      break;
    }
    demux_add_sample(track, offset + RCV_RECORD_BYTES, size);
    offset = (uint32_t)end;
  }
  // Counts the records indexed, which may be fewer than the header announced.
  demux_set_sample_count(track, indexed);
  return 0;
}

}  // namespace

const demux_t demux_rcv = {
    .name = "rcv",
    .description = "Microsoft VC1 Annex L File Format (.rcv) Demuxer",
    .type = DEMUX_RCV,
    .probePass = 0,
    .contextSize = 0,
    .probe = rcv_probe,
    .init = demux_empty,
    .demux = rcv_demux,
    .close = demux_empty,
};
