// Memory bit buffers and read streams over them: the carrier of BSAC access
// units. Bits are in transmission order (bit i is bit 7 - i % 8 of byte i / 8);
// reads past a buffer's end yield zero bits.
#pragma once

#include <cstdint>

namespace aac {

struct BsMemoryBuffer {
  uint8_t* data;  // (size + 7) / 8 bytes
  long numBit;    // bits held
  long size;      // capacity in bits
};

enum { BS_MODE_READ = 0, BS_MODE_WRITE = 1 };

struct BsStreamRecord {
  BsMemoryBuffer* buffer;  // not owned
  int mode;                // always BS_MODE_READ: only read streams exist
  int id;                  // counted up over all streams, for debug text
  long currentBit;         // bits read so far
  long streamNumByte;      // the buffer's whole bytes when the stream was opened
};

BsMemoryBuffer* BsAllocBuffer(long size);
void BsFreeBuffer(BsMemoryBuffer* buffer);
BsStreamRecord* BsOpenBufferRead(BsMemoryBuffer* buffer);
long BsBufferNumBit(const BsMemoryBuffer* buffer);
// 0 on success, 1 when the stream ran out (the missing low bits are zeros).
int BsGetBit(BsStreamRecord* stream, uint32_t* value, int n);
// Copies the next n bits onto the end of buffer (append 1) or into the emptied
// buffer (append 0). 0, 1 after a read error, -1 when the stream is at its end.
int BsGetBufferAppend(BsStreamRecord* stream, BsMemoryBuffer* buffer, int append, long n);
int BsGetBuffer(BsStreamRecord* stream, BsMemoryBuffer* buffer, long n);
// Whether fewer than n + 1 bits are left in the stream.
int BsEof(const BsStreamRecord* stream, long n);
// Closes the stream; with remove set, first deletes the bits it read from the
// front of its buffer.
int BsCloseStream(BsStreamRecord* stream, int remove);

}  // namespace aac
