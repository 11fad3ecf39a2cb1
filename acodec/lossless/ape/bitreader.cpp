// The APE bit reader: word buffer, refills and the range decoder's frame
// start and end.
#include "bitreader.h"

#include <cstring>

namespace ape {

const uint32_t kOverflowTotals3980[65] = {
    0,     14824, 28224, 39348, 47855, 53994, 58171, 60926, 62682, 63786, 64463, 64878, 65126,
    65276, 65365, 65419, 65450, 65469, 65480, 65487, 65491, 65493, 65494, 65495, 65496, 65497,
    65498, 65499, 65500, 65501, 65502, 65503, 65504, 65505, 65506, 65507, 65508, 65509, 65510,
    65511, 65512, 65513, 65514, 65515, 65516, 65517, 65518, 65519, 65520, 65521, 65522, 65523,
    65524, 65525, 65526, 65527, 65528, 65529, 65530, 65531, 65532, 65533, 65534, 65535, 65536,
};

const uint32_t kOverflowTotals3990[65] = {
    0,     19578, 36160, 48417, 56323, 60899, 63265, 64435, 64971, 65232, 65351, 65416, 65447,
    65466, 65476, 65482, 65485, 65488, 65490, 65491, 65492, 65493, 65494, 65495, 65496, 65497,
    65498, 65499, 65500, 65501, 65502, 65503, 65504, 65505, 65506, 65507, 65508, 65509, 65510,
    65511, 65512, 65513, 65514, 65515, 65516, 65517, 65518, 65519, 65520, 65521, 65522, 65523,
    65524, 65525, 65526, 65527, 65528, 65529, 65530, 65531, 65532, 65533, 65534, 65535, 65536,
};

const uint32_t kBound[32] = {
    0,        32,        64,        128,       256,        512,         1024,    2048,    4096,    8192,     16384,
    32768,    65536,     131072,    262144,    524288,     1048576,     2097152, 4194304, 8388608, 16777216, 33554432,
    67108864, 134217728, 268435456, 536870912, 1073741824, 2147483648u, 0,       0,       0,       0,
};

CApeBitReader::CApeBitReader(CStdLibFileIO* io, int version) : io_(io), version_(version) {}

namespace {

// The words are stored little-endian and read from their most significant
// bit: swapping each word's bytes puts the bits in reading order.
void swap_words(uint8_t* p, const uint8_t* end) {
  for (; p < end; p += 4) {
    uint32_t w;
    memcpy(&w, p, 4);
    w = __builtin_bswap32(w);
    memcpy(p, &w, 4);
  }
}

// Bytes to move for n valid ones: whole words, as a word's bytes are swapped.
size_t whole_words(int n) { return (size_t)(n + 3) & ~(size_t)3; }

}  // namespace

// Reads into bytes_ from offset to the end of the words; answers the count.
// The words from the one holding offset on are left in reading order.
int CApeBitReader::Fill(int offset) {
  if (offset < 0 || offset > kBytes) offset = 0;
  size_t room = (size_t)(kBytes - offset);
  // A word the last fill left short goes back to stored order for its rest.
  uint8_t* first = bytes_ + (offset & ~3);
  swap_words(first, bytes_ + offset);
  unsigned int got = 0;
  if (room) io_->Read(bytes_ + offset, (unsigned)room, &got);
  if (got > room) got = 0;
  // What the input could not give reads as zeros.
  memset(bytes_ + offset + got, 0, room - got);
  swap_words(first, bytes_ + kBytes);
  valid_ = offset + (int)got;
  taken_ += got;
  if (got == 0 && room) error = ERROR_IO_READ;
  dry_ = got == 0;
  // Refill before the values come near the end of what was read, so that
  // short reads only delay the stream; once the input gives nothing, go on
  // to the end of the words (the rest reads as zeros).
  uint32_t valid_bits = (uint32_t)valid_ * 8;
  refill_threshold_ = got == 0 || valid_ == kBytes ? kBits - 512 : valid_bits > 512 ? valid_bits - 512 : 0;
  return (int)got;
}

int CApeBitReader::RefillWords() {
  int consumed = (int)(bit_ / 32) * 4;
  // Near the end of the words every read word goes, kept or not.
  if (keep_ - position_ < consumed && bit_ < kBits - 1024)
    consumed = keep_ > position_ ? (int)(keep_ - position_) & ~3 : 0;
  bit_ -= (uint32_t)consumed * 8;
  if (consumed < valid_) {
    memmove(bytes_, bytes_ + consumed, whole_words(valid_ - consumed));
    position_ += consumed;
    // New bytes go behind the valid ones, so that a dry input delays
    // the stream rather than tearing it.
    return Fill(valid_ - consumed) > 0 ? 0 : ERROR_IO_READ;
  }
  // Read past what the input gave (zeros): go on with its next bytes.
  bit_ &= 31;
  position_ = taken_;
  return Fill(0) > 0 ? 0 : ERROR_IO_READ;
}

int CApeBitReader::RefillAt(int64_t byte_position, int bit_index) {
  if (byte_position >= position_ && byte_position < taken_ && byte_position - position_ < valid_) {
    int drop = (int)(byte_position - position_) & ~3;
    memmove(bytes_, bytes_ + drop, whole_words(valid_ - drop));
    position_ += drop;
    Fill(valid_ - drop);
  } else {
    // Skip forward to the position, or start at the next unread byte
    // when it lies behind.
    int64_t skip = byte_position > taken_ ? byte_position - taken_ : 0;
    uint8_t scratch[4096];
    while (skip > 0) {
      unsigned int got = 0;
      io_->Read(scratch, (unsigned)(skip < (int64_t)sizeof scratch ? skip : (int64_t)sizeof scratch), &got);
      if (got == 0 || got > sizeof scratch) break;
      skip -= got;
      taken_ += got;
    }
    position_ = taken_;
    Fill(0);
  }
  bit_ = (uint32_t)bit_index & 31;
  return valid_ > 0 ? 0 : ERROR_IO_READ;
}

uint32_t CApeBitReader::ReadBits(int bits) {
  if (bit_ + (uint32_t)bits >= kBits) RefillWords();
  const uint32_t v = formats::BitReader{bytes_, bit_, sizeof bytes_ * 8}.peek(bits);
  bit_ += (uint32_t)bits;
  return v;
}

void CApeBitReader::StartRangeDecoder() {
  if (bit_ > refill_threshold_) RefillWords();
  AlignToByte();
  bit_ += 8;
  rc_.buffer = NextByte();
  rc_.low = rc_.buffer >> 1;
  rc_.range = 1u << 7;
}

void CApeBitReader::EndRangeDecoder() {
  while (rc_.range <= (1u << 23)) {
    bit_ += 8;
    rc_.range <<= 8;
  }
}

}  // namespace ape
