// Input that a library's ring of fixed slots had no room for: it waits, in
// order, and fills slots as they are freed, so that nothing of an input is
// dropped for its size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "acodec/codec.h"

struct WaitingInput {
  std::vector<BYTE> bytes;
  size_t offset;   // bytes already moved into slots
  uint32_t flags;  // the input's CODEC_BUF_* flags, with its first slot
  int64_t time;
};

// Moves up to `capacity` bytes of the oldest waiting input into `slot`;
// the flags and time are the input's for its first piece, else 0. Returns
// the bytes moved (0 when nothing waits).
inline int take_waiting_input(std::deque<WaitingInput>& waiting, BYTE* slot, int capacity, uint32_t* flags,
                              int64_t* time) {
  if (waiting.empty()) return 0;
  WaitingInput& w = waiting.front();
  const bool first = w.offset == 0;
  *flags = first ? w.flags : 0;
  *time = first && (w.flags & CODEC_BUF_TIME_VALID) ? w.time : 0;
  const auto length = static_cast<int>(std::min<size_t>(static_cast<size_t>(capacity), w.bytes.size() - w.offset));
  memcpy(slot, w.bytes.data() + w.offset, static_cast<size_t>(length));
  w.offset += static_cast<size_t>(length);
  if (w.offset == w.bytes.size()) waiting.pop_front();
  return length;
}
