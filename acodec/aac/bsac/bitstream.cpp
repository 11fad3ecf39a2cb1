// Memory bit buffers: reads in pieces that never cross a byte, appends that
// never store beyond the buffer's capacity.
#include "bitstream.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "../internal.h"

namespace aac {

namespace {

std::atomic<int> next_stream_id{0};  // shared by every decoder's streams

// Appends the n low bits of value (n <= 8) at the buffer's end.
void put_bits(BsMemoryBuffer* b, uint32_t value, int n) {
  // Highest bit first, with no capacity check: the callers have already limited n to the room
  // left.
  for (int i = n - 1; i >= 0; i--) {
    long bit = b->numBit;
    uint8_t mask = (uint8_t)(0x80 >> (bit & 7));
    // Zero bits are written as well as ones, because a buffer emptied by numBit = 0 still holds
    // its old bytes. With numBit 10 the target is byte 1, mask 0x20.
    if (value >> i & 1) b->data[bit >> 3] |= mask;
    else b->data[bit >> 3] &= (uint8_t)~mask;
    b->numBit++;
  }
}

}  // namespace

// size is in bits, and a negative one counts as 0. The bytes start as zeros, with one spare byte
// past the rounded-up size: 65536 bits give 8193 bytes. The caller owns the result and releases it
// with BsFreeBuffer.
BsMemoryBuffer* BsAllocBuffer(long size) {
  if (size < 0) size = 0;
  auto* b = static_cast<BsMemoryBuffer*>(std::calloc(1, sizeof(BsMemoryBuffer)));
  if (!b) {
    AAC_DEBUG("BsAllocBuffer: memory allocation error (buffer)");
    return nullptr;
  }
  b->data = static_cast<uint8_t*>(std::calloc((size_t)(size + 7) / 8 + 1, 1));
  if (!b->data) {
    AAC_DEBUG("BsAllocBuffer: memory allocation error (data)");
    std::free(b);
    return nullptr;
  }
  b->size = size;
  return b;
}

void BsFreeBuffer(BsMemoryBuffer* buffer) {
  if (!buffer) return;
  std::free(buffer->data);
  std::free(buffer);
}

// The stream borrows the buffer, which must outlive it. calloc leaves mode at BS_MODE_READ and the
// position at 0. streamNumByte is a snapshot rounded up (13 bits count as 2 bytes), so BsEof does
// not see bits added later, while BsGetBit checks the live numBit.
BsStreamRecord* BsOpenBufferRead(BsMemoryBuffer* buffer) {
  auto* s = static_cast<BsStreamRecord*>(std::calloc(1, sizeof(BsStreamRecord)));
  if (!s) {
    AAC_DEBUG("BsOpenBufferRead: memory allocation error");
    return nullptr;
  }
  s->buffer = buffer;
  s->id = next_stream_id++;
  s->streamNumByte = (buffer->numBit + 7) / 8;
  return s;
}

long BsBufferNumBit(const BsMemoryBuffer* buffer) { return buffer->numBit; }

// Gathers the value from pieces that end at byte boundaries: 11 bits from position 5 come as 3 and
// then 8. A piece is taken whole or not at all, so on running out currentBit stands just after the
// last complete piece.
int BsGetBit(BsStreamRecord* stream, uint32_t* value, int n) {
  *value = 0;
  if (stream->mode != BS_MODE_READ) {
    AAC_DEBUG("BsGetBit: stream not in read mode");
    return 1;
  }
  if (n < 0 || n > 32) {
    AAC_DEBUGF("BsGetBit: number of bits out of range (%d)", n);
    return 1;
  }
  const BsMemoryBuffer* b = stream->buffer;
  // 64 bits wide, so that the shift by n - done stays defined when a 32-bit read fails on its
  // first piece.
  uint64_t v = 0;
  int done = 0;
  while (done < n) {
    int piece = 8 - (int)(stream->currentBit & 7);
    if (piece > n - done) piece = n - done;
    if (stream->currentBit + piece > b->numBit) {
      *value = (uint32_t)(v << (n - done));
      return 1;
    }
    uint32_t byte = b->data[stream->currentBit >> 3];
    int shift = 8 - (int)(stream->currentBit & 7) - piece;
    v = v << piece | ((byte >> shift) & ((1u << piece) - 1));
    stream->currentBit += piece;
    done += piece;
  }
  *value = (uint32_t)v;
  return 0;
}

// Exactly n bits left also counts as the end: with 2 bytes and 6 bits read, 10 are left, so n = 10
// answers 1 and n = 9 answers 0.
int BsEof(const BsStreamRecord* stream, long n) { return 8 * stream->streamNumByte - stream->currentBit < n + 1; }

int BsGetBufferAppend(BsStreamRecord* stream, BsMemoryBuffer* buffer, int append, long n) {
  if (stream->mode != BS_MODE_READ) {
    AAC_DEBUG("BsGetBufferAppend: stream not in read mode");
    return 1;
  }
  if (buffer == stream->buffer) {
    AAC_DEBUG("BsGetBufferAppend: cannot get buffer from itself");
    return 1;
  }
  if (n < 0) {
    AAC_DEBUGF("BsGetBufferAppend: number of bits out of range (%d)\n", (int)n);
    return 1;
  }
  if (!append) buffer->numBit = 0;
  // at_end refers to the n asked for; n is then cut to the stream's rest and after that to the
  // buffer's room. A cut for room alone still returns 0, so the shorter copy shows only in numBit.
  int at_end = BsEof(stream, n);
  if (at_end) n = 8 * stream->streamNumByte - stream->currentBit;
  if (n < 0) n = 0;
  if (buffer->size < buffer->numBit + n) {
    AAC_DEBUGF("BsGetBufferAppend: number of bits out of range %d + %d > %d\n", (int)n, (int)buffer->numBit,
               (int)buffer->size);
    n = buffer->size - buffer->numBit;  // only what fits is stored
  }
  // Both sides on byte boundaries: the whole bytes the stream holds in one
  // copy.
  if ((buffer->numBit & 7) == 0 && (stream->currentBit & 7) == 0) {
    // held comes from the buffer's real bit count, since the stream's end in whole bytes may lie
    // up to 7 bits beyond it.
    long bytes = n / 8, held = (stream->buffer->numBit - stream->currentBit) / 8;
    if (bytes > held) bytes = held;
    if (bytes > 0) {
      std::memcpy(buffer->data + buffer->numBit / 8, stream->buffer->data + stream->currentBit / 8, (size_t)bytes);
      buffer->numBit += 8 * bytes;
      stream->currentBit += 8 * bytes;
      n -= 8 * bytes;
    }
  }
  while (n > 0) {
    // The free bits of the buffer's last byte first, then whole bytes.
    int piece = 8 - (int)(buffer->numBit & 7);
    // A buffer holding 13 bits that takes 20 more gets pieces of 3, 8, 8 and 1.
    if (piece > n) piece = (int)n;
    uint32_t v;
    if (BsGetBit(stream, &v, piece)) {
      AAC_DEBUG("BsGetBufferAppend: error reading bit stream");
      return 1;
    }
    put_bits(buffer, v, piece);
    n -= piece;
  }
  return at_end && stream->currentBit == 8 * stream->streamNumByte ? -1 : 0;
}

// Unlike BsGetBufferAppend, this refuses a request larger than the buffer instead of cutting it.
// After a read error the whole bytes read before it stay in the buffer.
int BsGetBuffer(BsStreamRecord* stream, BsMemoryBuffer* buffer, long n) {
  if (stream->mode != BS_MODE_READ) {
    AAC_DEBUG("BsGetBuffer: stream not in read mode");
    return 1;
  }
  if (buffer == stream->buffer) {
    AAC_DEBUG("BsGetBuffer: can not get buffer from itself");
    return 1;
  }
  if (n < 0 || n > buffer->size) {
    AAC_DEBUGF("BsGetBuffer: number of bits out of range (%ld)", n);
    return 1;
  }
  buffer->numBit = 0;
  while (n > 0) {
    int piece = n > 8 ? 8 : (int)n;
    uint32_t v;
    if (BsGetBit(stream, &v, piece)) {
      AAC_DEBUG("BsGetBuffer: error reading bit stream");
      buffer->numBit &= ~7L;
      return 1;
    }
    put_bits(buffer, v, piece);
    n -= piece;
  }
  return 0;
}

int BsCloseStream(BsStreamRecord* stream, int remove) {
  if (!stream) return 0;
  if (remove && stream->mode == BS_MODE_READ) {
    BsMemoryBuffer* b = stream->buffer;
    if (stream->currentBit > b->numBit) {
      // More read than held: the buffer changed under the stream.
      AAC_DEBUG("BsClose: Error removing bit in buffer");
      stream->currentBit = b->numBit;
    }
    // Deletion goes in two steps: whole read bytes by memmove, then the 0 to 7 bits left over by
    // shifting. With 24 bits held and 11 read, one byte goes, 16 bits remain, and a shift by 3
    // keeps 13.
    long skip_bytes = stream->currentBit / 8;
    long bytes = (b->numBit + 7) / 8 - skip_bytes;
    if (bytes > 0) std::memmove(b->data, b->data + skip_bytes, (size_t)bytes);
    b->numBit -= 8 * skip_bytes;
    int rest = (int)(stream->currentBit & 7);
    if (b->numBit <= rest) {
      b->numBit = 0;
    } else if (rest) {
      // Shift the remaining bits to the front of the buffer.
      long keep = b->numBit - rest;
      long n = (keep + 7) / 8;
      for (long i = 0; i < n; i++) {
        uint32_t hi = b->data[i], lo = i + 1 < bytes ? b->data[i + 1] : 0;
        b->data[i] = (uint8_t)(hi << rest | lo >> (8 - rest));
      }
      b->numBit = keep;
    }
  }
  std::free(stream);
  return 0;
}

}  // namespace aac
