// The APE path of the LSS_ library: the descriptor and header analysis of
// the first input, the memory input that reads the ring for the APE
// decompressor, and the block requests into output buffers.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "filters/audiobase/codec_debug.h"
#include "filters/lossless/lss_internal.h"
#include "filters/lossless/mems.h"

namespace lossless {

namespace {

// Works on state held in g_lss, in two stages. Analysis walks a cursor, ape_parse_pos, over the
// bytes of the first input, checks each block's size before reading it, and fills an ApeFileInfo
// with format, totals and seek table. Reading then copies bytes out of the ring slots for a
// caller's buffer and retires each slot it empties. The stages meet in headerEnd: the first read
// skips that many bytes, so g_lss->ape_info must hold the analysis result by then.
constexpr int kDescriptorBytes = 52;
constexpr int kHeaderBytes = 24;
constexpr int kApeFlagCreateWavHeader = 0x20;

// Kept for the decoder's lifetime.
BYTE g_descriptor[kDescriptorBytes];
BYTE g_headerData[kApeHeaderDataBytes];

uint16_t le16(const BYTE* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The parse cursor over the first input: `n` more bytes, or false.
bool parse_take(const BYTE** at, uint64_t n) {
  // The sum is made in 64 bits, so a 32-bit size taken from the stream cannot wrap past the check.
  // On failure neither the cursor nor *at changes.
  LosslessState* s = g_lss;
  if (static_cast<uint64_t>(s->ape_parse_pos) + n > static_cast<uint64_t>(s->ape_parse_length)) return false;
  *at = s->ape_parse_source + s->ape_parse_pos;
  s->ape_parse_pos += static_cast<int>(n);
  return true;
}

// Tests only the four bytes at the cursor; it neither searches ahead nor moves the cursor.
bool find_ape_descriptor() {
  const LosslessState* s = g_lss;
  return s->ape_parse_pos + 4 <= s->ape_parse_length && memcmp(s->ape_parse_source + s->ape_parse_pos, "MAC ", 4) == 0;
}

void free_seek_table(ApeFileInfo* info) {
  if (info->seekByteTable) mems_free(info->seekByteTable);
  info->seekByteTable = nullptr;
}

}  // namespace

// Fills a local record and copies it to *info only at the end, so a failure leaves *info as it
// was, though the cursor may have moved. *info must be zeroed or come from an earlier analysis,
// because its old seek table is freed.
int analyze_current_ape(ApeFileInfo* info) {
  LosslessState* s = g_lss;
  if (!find_ape_descriptor()) return E_FAIL;
  const uint32_t leading = static_cast<uint32_t>(s->ape_parse_pos);
  // Six bytes cover the tag and the 16-bit version. They are read without moving the cursor, as
  // the descriptor taken below includes them.
  if (s->ape_parse_pos + 6 > s->ape_parse_length) return E_FAIL;
  const int version = le16(s->ape_parse_source + s->ape_parse_pos + 4);
  if (version <= 3979) {
    codec_debug_print(L"Legacy APE files not supported\n");
    return E_FAIL;
  }
  // Everything up to the first frame must lie in the first input: the
  // memory input skips it there.
  const BYTE* d = nullptr;
  const BYTE* h = nullptr;
  if (!parse_take(&d, kDescriptorBytes)) {
    codec_debug_print(L"LOSSLESSDEC: APE header does not fit the first input (%d bytes)\n", s->ape_parse_length);
    return E_FAIL;
  }
  const uint32_t descriptorBytes = le32(d + 8), headerBytes = le32(d + 12), seekTableBytes = le32(d + 16);
  const uint32_t headerDataBytes = le32(d + 20), terminatingBytes = le32(d + 32);
  const BYTE* skipped = nullptr;
  // The order matters: the size tests come first so that the unsigned subtractions cannot wrap.
  // Sizes above the known minimum are accepted and the excess skipped: a descriptor of 60 bytes
  // skips 8.
  if (descriptorBytes < kDescriptorBytes || headerBytes < kHeaderBytes ||
      !parse_take(&skipped, descriptorBytes - kDescriptorBytes) || !parse_take(&h, kHeaderBytes) ||
      !parse_take(&skipped, headerBytes - kHeaderBytes)) {
    codec_debug_print(L"LOSSLESSDEC: APE header does not fit the first input (%d bytes)\n", s->ape_parse_length);
    return E_FAIL;
  }
  ApeFileInfo fi{};
  fi.fileVersion = version;
  fi.compressionLevel = le16(h);
  fi.formatFlags = le16(h + 2);
  fi.blocksPerFrame = le32(h + 4);
  fi.finalFrameBlocks = le32(h + 8);
  fi.totalFrames = le32(h + 12);
  fi.bitsPerSample = le16(h + 16);
  fi.channels = le16(h + 18);
  // The clamp keeps a huge rate from turning negative in the int.
  fi.sampleRate = static_cast<int>(std::min<uint32_t>(le32(h + 20), 0x7FFFFFFF));
  // Formats the output can carry: 8, 16 or 24 bits, 1 to 8 channels.
  if ((fi.bitsPerSample != 8 && fi.bitsPerSample != 16 && fi.bitsPerSample != 24) || fi.channels < 1 ||
      fi.channels > 8 || fi.sampleRate <= 0 || fi.blocksPerFrame == 0 || fi.finalFrameBlocks > fi.blocksPerFrame) {
    codec_debug_print(L"LOSSLESSDEC: APE format not supported (%d bits, %d channels, %d Hz)\n", fi.bitsPerSample,
                      fi.channels, fi.sampleRate);
    return E_FAIL;
  }
  fi.bytesPerSample = fi.bitsPerSample / 8;
  fi.blockAlign = fi.bytesPerSample * fi.channels;
  fi.wavHeaderBytes = (fi.formatFlags & kApeFlagCreateWavHeader) ? 44 : headerDataBytes;
  // Only the last frame may be short: 3 frames of 73728 blocks with 1000 in the last give 2 *
  // 73728 + 1000 = 148456. Zero frames are handled apart because totalFrames - 1 would wrap.
  fi.totalBlocks = fi.totalFrames ? static_cast<uint64_t>(fi.totalFrames - 1) * fi.blocksPerFrame + fi.finalFrameBlocks : 0;
  fi.wavDataBytes = fi.totalBlocks * static_cast<uint64_t>(fi.blockAlign);
  fi.wavTerminatingBytes = terminatingBytes;
  fi.wavTotalBytes = fi.wavDataBytes + terminatingBytes + fi.wavHeaderBytes;
  // In thousands of bits a second: 16-bit stereo at 44100 Hz gives 4 * 44100 * 8 / 1000 = 1411.
  fi.decompressedBitrate = static_cast<uint32_t>(static_cast<uint64_t>(fi.blockAlign) * static_cast<uint32_t>(fi.sampleRate) * 8 / 1000);
  fi.leadingBytes = leading;
  fi.seekTableElements = seekTableBytes / 4;
  const BYTE* table = nullptr;
  // Takes the full byte size, so the cursor stays right even when a size that is not a multiple of
  // 4 leaves odd bytes out of the table.
  if (!parse_take(&table, seekTableBytes)) {
    codec_debug_print(L"LOSSLESSDEC: APE header does not fit the first input (%d bytes)\n", s->ape_parse_length);
    return E_FAIL;
  }
  if (fi.seekTableElements) {
    fi.seekByteTable = static_cast<uint32_t*>(mems_calloc(fi.seekTableElements, sizeof(uint32_t)));
    if (!fi.seekByteTable) {
      codec_debug_print(L"analyze_current_ape ape_info->spSeekByteTable NULL\n");
      return E_FAIL;
    }
    for (uint32_t i = 0; i < fi.seekTableElements; i++) fi.seekByteTable[i] = le32(table + 4 * i);
  }
  if (!(fi.formatFlags & kApeFlagCreateWavHeader)) {
    const BYTE* wav = nullptr;
    if (!parse_take(&wav, headerDataBytes)) {
      codec_debug_print(L"LOSSLESSDEC: APE header does not fit the first input (%d bytes)\n", s->ape_parse_length);
      // The table still belongs to the local record here, so it must be freed before returning.
      if (fi.seekByteTable) mems_free(fi.seekByteTable);
      return E_FAIL;
    }
    // At most the 64-byte store is kept; the decoder does not read it.
    memset(g_headerData, 0, sizeof g_headerData);
    memcpy(g_headerData, wav, std::min<uint32_t>(headerDataBytes, kApeHeaderDataBytes));
    fi.wavHeaderData = g_headerData;
  }
  memcpy(g_descriptor, d, kDescriptorBytes);
  fi.descriptor = g_descriptor;
  fi.headerEnd = static_cast<uint32_t>(s->ape_parse_pos);
  // Frees the table of the previous analysis before the copy overwrites its only pointer; from
  // here *info owns the new one.
  free_seek_table(info);
  *info = fi;
  return S_OK;
}

// Returns the bytes copied, fewer than length when the ring runs out. With length 100 and slots of
// 60 and 80 bytes, it empties the first, takes 40 from the second and leaves 40 for the next call.
int read_ape_input(BYTE* buffer, int length) {
  LosslessState* s = g_lss;
  if (!s->ape_first_read_done) {
    RingSlot& first = s->ring[s->ring_read];
    const int skip = static_cast<int>(std::min<uint32_t>(s->ape_info.headerEnd, static_cast<uint32_t>(first.remaining)));
    first.offset += skip;
    first.remaining -= skip;
    s->ape_first_read_done = 1;
  }
  int copied = 0;
  while (copied < length && s->ring_pending > 0) {
    RingSlot& slot = s->ring[s->ring_read];
    if (slot.remaining > 0) {
      const int n = std::min(length - copied, slot.remaining);
      memcpy(buffer + copied, slot.data + slot.offset, static_cast<size_t>(n));
      slot.offset += n;
      slot.remaining -= n;
      copied += n;
    }
    // The sync-point flag of APE input is not carried.
    if (slot.remaining == 0) retire_slot(&slot, CODEC_BUF_TIME_VALID | CODEC_BUF_DISCONTINUITY);
  }
  return copied;
}

// No APE decompressor is linked into this build yet: the stream is
// recognised and analysed, and yields no output.
int open_ape_decoder(ApeFileInfo*) {
  codec_debug_print(L"LOSSLESSDEC: no APE decompressor in this build\n");
  return 2000;
}

int decode_ape_blocks(BYTE*, int) { return 0; }

void close_ape_decoder() {
  // free_seek_table clears the pointer, so a repeated close does nothing.
  if (g_lss) free_seek_table(&g_lss->ape_info);
}

}  // namespace lossless
