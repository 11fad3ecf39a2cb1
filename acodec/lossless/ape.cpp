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

// The memory input of the decompressor: the ring, from the first frame on.
int read_ape_input(void* source, uint8_t* buffer, int length) {
  LosslessDecoder& d = *static_cast<LosslessDecoder*>(source);
  LosslessState* s = d.s;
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
    if (slot.remaining == 0) retire_slot(d, &slot, CODEC_BUF_TIME_VALID | CODEC_BUF_DISCONTINUITY);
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
  return 0;
}

int decode_ape_blocks(LosslessDecoder& d, BYTE* buffer, int size) {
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
