// Exp-Golomb codes (ue(v), se(v)) of H.264 and its kin, read through the
// caller's bit source: formats::BitReader itself, or any record with
//   bit()      the next bit,
//   read(n)    the next n bits (1 to 31),
//   overrun()  true once the reads have run past the data,
// so that each host keeps its own reader and its way of ending a parse.
#pragma once
#include <cstdint>

namespace formats {

enum GolombStatus {
  kGolombOk,
  kGolombEnd,      // the leading zeros ran past the data
  kGolombTooLong,  // more than 31 leading zeros: no 32-bit value
};

template <class Bits>
GolombStatus golomb_ue(Bits& in, uint32_t* value) {
  int zeros = 0;
  while (!in.bit()) {
    if (in.overrun()) return kGolombEnd;
    if (++zeros > 31) return kGolombTooLong;
  }
  *value = zeros ? (1u << zeros) - 1 + in.read(zeros) : 0;
  return kGolombOk;
}

// se(v) from the ue(v) code number: 0, 1, -1, 2, -2, ... (every code below
// 0xFFFFFFFF, the one a 32-bit ue(v) cannot reach).
inline int32_t golomb_se(uint32_t ue) {
  return ue & 1 ? static_cast<int32_t>(ue / 2 + 1) : -static_cast<int32_t>(ue / 2);
}

}  // namespace formats
