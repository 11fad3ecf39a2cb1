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

// Kept for the decoder's lifetime: the descriptor, the WAV header data and
// the seek table that the stream information points at.
ape::ApeHeaderStore g_headerStore;
std::unique_ptr<ape::IApeDecompress> g_decompress;
std::vector<BYTE> g_blocks;  // one request's blocks as the decompressor writes them
int64_t g_blocksLeft;

// The memory input of the decompressor: the ring, from the first frame on.
int read_ape_input(void*, uint8_t* buffer, int length) {
  LosslessState* s = g_lss;
  if (!s->ape_first_read_done) {
    RingSlot& first = s->ring[s->ring_read];
    const int skip = std::min(s->ape_header_bytes, first.remaining);
    first.offset += skip;
    first.remaining -= skip;
    s->ape_first_read_done = 1;
  }
  int copied = 0;
  while (copied < length && s->ring_pending > 0) {
    RingSlot& slot = s->ring[s->ring_read];
    const int n = std::min(length - copied, slot.remaining);
    memcpy(buffer + copied, slot.data + slot.offset, static_cast<size_t>(n));
    slot.offset += n;
    slot.remaining -= n;
    copied += n;
    // The sync-point flag of APE input is not carried.
    if (slot.remaining == 0) retire_slot(&slot, CODEC_BUF_TIME_VALID | CODEC_BUF_DISCONTINUITY);
  }
  return copied;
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

int analyze_current_ape(ape::ApeFileInfo* info) {
  LosslessState* s = g_lss;
  const int n =
      ape::ape_analyze_header(s->ape_parse_source + s->ape_parse_pos,
                              static_cast<size_t>(s->ape_parse_length - s->ape_parse_pos), &g_headerStore, info);
  if (n < 0) return E_FAIL;
  s->ape_header_bytes = n;
  s->ape_parse_pos += n;
  return S_OK;
}

int open_ape_decoder(ape::ApeFileInfo* info) {
  g_decompress.reset();
  g_blocksLeft = 0;
  int error = 0;
  g_decompress.reset(ape::CreateApeDecompress(info, read_ape_input, nullptr, &error));
  if (!g_decompress) {
    codec_debug_print(L"LOSSLESSDEC: open_ape_decoder error %d\n", error);
    return error ? error : ape::ERROR_UNDEFINED;
  }
  const size_t align = static_cast<size_t>(g_decompress->QueryInfo(ape::APE_INFO_BLOCK_ALIGN));
  try {
    g_blocks.assign(align * kBlocksPerRequest, 0);
  } catch (const std::bad_alloc&) {
    g_decompress.reset();
    return ape::ERROR_INSUFFICIENT_MEMORY;
  }
  g_blocksLeft = g_decompress->QueryInfo(ape::APE_INFO_TOTAL_BLOCKS);
  return 0;
}

int decode_ape_blocks(BYTE* buffer, int size) {
  if (!g_decompress || g_blocksLeft <= 0) return 0;
  const ape::ApeFileInfo& info = g_lss->ape_info;
  const int outBits = output_bits();
  const int outAlign = info.channels * outBits / 8;
  const int64_t fit = std::min<int64_t>({kBlocksPerRequest, g_blocksLeft, size / std::max(1, outAlign)});
  if (fit <= 0) return 0;
  int retrieved = 0;
  const int r = g_decompress->ReadBlocks(reinterpret_cast<char*>(g_blocks.data()), static_cast<int>(fit), &retrieved);
  // A frame that failed its check comes back as silence among valid blocks.
  if (r != 0 && r != ape::ERROR_INVALID_CHECKSUM) return 0;
  retrieved = std::clamp(retrieved, 0, static_cast<int>(fit));
  g_blocksLeft -= retrieved;
  const int samples = retrieved * info.channels;
  BYTE* out = buffer;
  const BYTE* in = g_blocks.data();
  if (info.bytes_per_sample * 8 == outBits) {
    memcpy(out, in, static_cast<size_t>(samples) * info.bytes_per_sample);
    out += static_cast<size_t>(samples) * info.bytes_per_sample;
  } else {
    for (int i = 0; i < samples; i++, in += info.bytes_per_sample)
      convert_sample(in, info.bytes_per_sample, out, outBits);
  }
  return static_cast<int>(out - buffer);
}

void close_ape_decoder() {
  g_decompress.reset();
  g_blocks.clear();
  g_blocks.shrink_to_fit();
  g_blocksLeft = 0;
}

}  // namespace lossless
