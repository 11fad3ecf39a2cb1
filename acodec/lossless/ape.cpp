// The APE path of the LSS_ library: the header analysis of the first input,
// the memory input that reads the ring for the APE decompressor, and the
// block requests into output buffers in the announced format.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "acodec/codec_debug.h"
#include "acodec/lossless/lss_internal.h"

namespace lossless {

namespace {

constexpr int kBlocksPerRequest = 9216;

// What one decode may read beyond two frames: the bit reader's read-ahead.
constexpr int64_t kReadAhead = 65536;
// Input held at most before a decode: a seek table naming larger frames is
// damaged, and its frames come out as silence.
constexpr int64_t kMostHeld = 64 << 20;

// The memory input of the decompressor: the APE input, from the first frame
// on.
int read_ape_input(void* source, uint8_t* buffer, int length) {
  LosslessDecoder& d = *static_cast<LosslessDecoder*>(source);
  int copied = 0;
  while (copied < length && !d.apeInput.empty()) {
    LosslessDecoder::ApePiece& piece = d.apeInput.front();
    const size_t n = std::min<size_t>(static_cast<size_t>(length - copied), piece.bytes.size() - piece.offset);
    memcpy(buffer + copied, piece.bytes.data() + piece.offset, n);
    piece.offset += n;
    copied += static_cast<int>(n);
    d.apeInputBytes -= static_cast<int64_t>(n);
    if (piece.offset == piece.bytes.size()) {
      // The sync-point flag of APE input is not carried.
      carry_input_flags(d.s, piece.flags, piece.time, CODEC_BUF_TIME_VALID | CODEC_BUF_DISCONTINUITY);
      d.apeInput.pop_front();
    }
  }
  return copied;
}

// What a decode may read: one request decodes into the frame buffer's free
// room, the rest of one frame and the start of the next, so twice the
// largest frame (the last one reaching to the file's end) and the read-ahead.
int64_t ape_input_need(const ape::ApeFileInfo& info) {
  if (info.total_frames < 1 || !info.seek_byte_table || info.seek_table_elements < info.total_frames) return kMostHeld;
  int64_t largest = 0;
  const int frames = info.total_frames;
  for (int f = 0; f < frames; f++) {
    const int64_t start = info.seek_byte_table[f];
    const int64_t end = f + 1 < frames ? static_cast<int64_t>(info.seek_byte_table[f + 1]) : info.ape_total_bytes;
    if (end <= start) return kMostHeld;
    largest = std::max(largest, end - start);
  }
  return std::min(kMostHeld, 2 * largest + kReadAhead);
}

// One sample of `bytes` bytes as the decompressor writes it (8-bit
// unsigned, else signed little-endian), to the output's width.
inline void convert_sample(const BYTE* in, int bytes, BYTE*& out, int outBits) {
  int32_t v;  // as a signed 16-bit value
  if (bytes == 1) v = (in[0] - 128) * 256;
  else v = static_cast<int16_t>(in[bytes - 2] | in[bytes - 1] << 8);  // the top 16 bits
  if (outBits == 8) {
    *out++ = static_cast<BYTE>((v >> 8) + 128);
  } else {
    *out++ = static_cast<BYTE>(v);
    *out++ = static_cast<BYTE>(v >> 8);
  }
}

}  // namespace

int analyze_current_ape(LosslessDecoder& d, ape::ApeFileInfo* info) {
  LosslessState* s = d.s;
  const int n =
      ape::ape_analyze_header(s->ape_parse_source + s->ape_parse_pos,
                              static_cast<size_t>(s->ape_parse_length - s->ape_parse_pos), &d.apeHeaderStore, info);
  if (n < 0) return E_FAIL;
  s->ape_header_bytes = n;
  s->ape_parse_pos += n;
  return S_OK;
}

int open_ape_decoder(LosslessDecoder& d, ape::ApeFileInfo* info) {
  d.apeDecompress.reset();
  d.apeBlocksLeft = 0;
  int error = 0;
  d.apeDecompress.reset(ape::CreateApeDecompress(info, read_ape_input, &d, &error));
  if (!d.apeDecompress) {
    codec_debug_print(L"LOSSLESSDEC: open_ape_decoder error %d\n", error);
    return error ? error : ape::ERROR_UNDEFINED;
  }
  const size_t align = static_cast<size_t>(d.apeDecompress->QueryInfo(ape::APE_INFO_BLOCK_ALIGN));
  try {
    d.apeBlocks.assign(align * kBlocksPerRequest, 0);
  } catch (const std::bad_alloc&) {
    d.apeDecompress.reset();
    return ape::ERROR_INSUFFICIENT_MEMORY;
  }
  d.apeBlocksLeft = d.apeDecompress->QueryInfo(ape::APE_INFO_TOTAL_BLOCKS);
  d.apeInputNeed = ape_input_need(*info);
  return 0;
}

bool take_ape_input(LosslessDecoder& d) {
  LosslessState* s = d.s;
  while (s->ring_pending > 0) {
    RingSlot& slot = s->ring[s->ring_read];
    if (!s->ape_first_read_done) {
      // The first input's header bytes were read by the analysis; a large
      // input fills more than one slot, and so may they.
      const int skip = std::min(s->ape_header_bytes, slot.remaining);
      slot.offset += skip;
      slot.remaining -= skip;
      s->ape_header_bytes -= skip;
      s->ape_first_read_done = s->ape_header_bytes == 0;
    }
    d.apeInput.push_back({std::vector<BYTE>(slot.data + slot.offset, slot.data + slot.offset + slot.remaining), 0,
                          slot.flags, slot.time});
    d.apeInputBytes += slot.remaining;
    // Its flags go with its piece.
    slot.flags = 0;
    retire_slot(d, &slot, 0);
  }
  // An empty piece carries its flags at once.
  while (!d.apeInput.empty() && d.apeInput.front().bytes.empty()) {
    const LosslessDecoder::ApePiece& piece = d.apeInput.front();
    carry_input_flags(s, piece.flags, piece.time, CODEC_BUF_TIME_VALID | CODEC_BUF_DISCONTINUITY);
    d.apeInput.pop_front();
  }
  return s->end_of_stream || d.apeInputBytes >= d.apeInputNeed;
}

void reset_ape_input(LosslessDecoder& d) {
  d.apeInput.clear();
  d.apeInputBytes = 0;
}

int decode_ape_blocks(LosslessDecoder& d, BYTE* buffer, int size, bool* checked) {
  *checked = false;
  if (!d.apeDecompress || d.apeBlocksLeft <= 0) return 0;
  const ape::ApeFileInfo& info = d.s->ape_info;
  const int outBits = output_bits(d);
  const int outAlign = info.channels * outBits / 8;
  const int64_t fit = std::min<int64_t>({kBlocksPerRequest, d.apeBlocksLeft, size / std::max(1, outAlign)});
  if (fit <= 0) return 0;
  int retrieved = 0;
  const int r =
      d.apeDecompress->ReadBlocks(reinterpret_cast<char*>(d.apeBlocks.data()), static_cast<int>(fit), &retrieved);
  // A frame that failed its check comes back as silence among valid blocks.
  if (r != 0 && r != ape::ERROR_INVALID_CHECKSUM) return 0;
  *checked = r == 0;
  retrieved = std::clamp(retrieved, 0, static_cast<int>(fit));
  d.apeBlocksLeft -= retrieved;
  const int samples = retrieved * info.channels;
  BYTE* out = buffer;
  const BYTE* in = d.apeBlocks.data();
  if (info.bytes_per_sample * 8 == outBits) {
    memcpy(out, in, static_cast<size_t>(samples) * info.bytes_per_sample);
    out += static_cast<size_t>(samples) * info.bytes_per_sample;
  } else {
    for (int i = 0; i < samples; i++, in += info.bytes_per_sample)
      convert_sample(in, info.bytes_per_sample, out, outBits);
  }
  return static_cast<int>(out - buffer);
}

void close_ape_decoder(LosslessDecoder& d) {
  d.apeDecompress.reset();
  d.apeBlocks.clear();
  d.apeBlocks.shrink_to_fit();
  d.apeBlocksLeft = 0;
}

}  // namespace lossless
