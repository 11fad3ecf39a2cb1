// What does not fit waits: one rule for the audio libraries.
//
// A library is handed an input (ConsumeInputBuffer), then asked for output
// until it answers CODEC_NEED_MORE_INPUT. The caller's sample goes back when
// that loop ends, and the loop may end before the library has taken the
// whole input (no output buffer while the graph stops, a refused delivery).
// So a library that cannot take an input at once keeps what it has not
// taken: the lossless and Speex libraries fill their rings of fixed slots
// from the input as far as free slots go and keep the rest in an
// InputQueue, which fills slots as they are freed. The AAC library keeps
// its one input in an InputQueue and decodes from it in place, asking for
// the next only when all of it but a part frame (its leftover buffer) is
// decoded. The PCM library, whose filter
// drops what it did not take when the loop ends (the graph is stopping),
// reads the caller's sample where it lies.
//
// The queue is bounded: a library that takes nothing while input keeps
// coming (a stream that never gets past its header) refuses the input past
// kMaxBytes rather than holding the whole file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "acodec/codec.h"

// A free slot of a library's ring as the queue fills it: its buffer and
// capacity, and where the bytes moved, the input's flags and its time go.
struct InputSlot {
  BYTE* data;
  int capacity;
  int* length;
  uint32_t* flags;
  int64_t* time;
};

class InputQueue {
 public:
  static constexpr size_t kMaxBytes = size_t{32} << 20;

  // Fills free slots from `data` when nothing waits before it, and keeps
  // the rest; the input's flags and time go with its first slot. False,
  // keeping nothing, when the rest would pass kMaxBytes or no memory holds
  // it. `free_slot(InputSlot*)` claims the next free slot (false: none).
  template <class FreeSlot>
  bool consume(const BYTE* data, size_t length, uint32_t flags, int64_t time, FreeSlot free_slot) {
    if (length == 0) return true;
    if (bytes_ + length > kMaxBytes) return false;
    size_t at = 0;
    InputSlot slot;
    while (pieces_.empty() && at < length && free_slot(&slot)) {
      const size_t n = std::min(static_cast<size_t>(std::max(slot.capacity, 0)), length - at);
      memcpy(slot.data, data + at, n);
      *slot.length = static_cast<int>(n);
      *slot.flags = at == 0 ? flags : 0;
      *slot.time = at == 0 && (flags & CODEC_BUF_TIME_VALID) ? time : 0;
      at += n;
    }
    if (at == length) return true;
    try {
      pieces_.push_back({std::vector<BYTE>(data + at, data + length), 0, at == 0 ? flags : 0, time});
    } catch (const std::bad_alloc&) {
      return false;
    }
    bytes_ += length - at;
    return true;
  }

  // Moves what waits into free slots, oldest first.
  template <class FreeSlot>
  void refill(FreeSlot free_slot) {
    InputSlot slot;
    while (bytes_ > 0 && free_slot(&slot)) *slot.length = take(slot.data, slot.capacity, slot.flags, slot.time);
  }

  // Moves up to `capacity` bytes of the oldest waiting input to `to`; the
  // flags and time are the input's for its first piece, else 0. The bytes
  // moved (0 when nothing waits).
  int take(BYTE* to, int capacity, uint32_t* flags, int64_t* time) {
    if (pieces_.empty()) return 0;
    Piece& p = pieces_.front();
    const bool first = p.offset == 0;
    *flags = first ? p.flags : 0;
    *time = first && (p.flags & CODEC_BUF_TIME_VALID) ? p.time : 0;
    const size_t n = std::min(static_cast<size_t>(std::max(capacity, 0)), p.bytes.size() - p.offset);
    memcpy(to, p.bytes.data() + p.offset, n);
    p.offset += n;
    bytes_ -= n;
    if (p.offset == p.bytes.size()) pieces_.pop_front();
    return static_cast<int>(n);
  }

  // The oldest waiting input's bytes not yet taken, read in place (valid
  // until the queue changes).
  const BYTE* front(size_t* length) const {
    *length = pieces_.empty() ? 0 : pieces_.front().bytes.size() - pieces_.front().offset;
    return pieces_.empty() ? nullptr : pieces_.front().bytes.data() + pieces_.front().offset;
  }

  size_t bytes() const { return bytes_; }
  bool empty() const { return bytes_ == 0; }
  void clear() {
    pieces_.clear();
    bytes_ = 0;
  }

 private:
  struct Piece {
    std::vector<BYTE> bytes;
    size_t offset;   // bytes already taken
    uint32_t flags;  // the input's CODEC_BUF_* flags, with its first piece
    int64_t time;
  };
  std::deque<Piece> pieces_;
  size_t bytes_ = 0;
};
