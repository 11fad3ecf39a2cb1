// The decompressor's circular frame buffer: whole frames are decoded into
// it at the tail and taken out at the head. A block written just before
// the wrap point may run into the reserve behind it; the tail then wraps.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace ape {

class CApeFrameBuffer {
 public:
  bool Create(int bytes, int reserve) {
    total_ = bytes + reserve + 1;
    reserve_ = reserve;
    buffer_.reset(new (std::nothrow) uint8_t[(size_t)total_]());
    Empty();
    return buffer_ != nullptr;
  }
  void Empty() {
    head_ = tail_ = 0;
    end_cap_ = total_;
  }
  int FreeRoom() const { return tail_ < head_ ? head_ - tail_ - 1 : (total_ - reserve_ - tail_) + head_ - 1; }
  int Held() const { return tail_ < head_ ? end_cap_ - head_ + tail_ : tail_ - head_; }
  uint8_t* Tail() { return buffer_.get() + tail_; }
  void AdvanceTail(int bytes) {
    tail_ += bytes;
    if (tail_ >= total_ - reserve_) {
      end_cap_ = tail_;
      tail_ = 0;
    }
  }
  // Where the tail stands, to go back there (a frame replaced by silence).
  struct Mark {
    int tail, end_cap;
  };
  Mark GetMark() const { return {tail_, end_cap_}; }
  void Restore(Mark m) {
    tail_ = m.tail;
    end_cap_ = m.end_cap;
  }
  // Copies bytes from the head out; answers the bytes copied.
  int Take(uint8_t* out, int bytes) {
    int copied = 0;
    while (bytes > 0) {
      if (tail_ < head_ && head_ >= end_cap_) head_ = 0;
      int limit = tail_ >= head_ ? tail_ : end_cap_;
      int chunk = limit - head_ < bytes ? limit - head_ : bytes;
      if (chunk <= 0) break;
      memcpy(out + copied, buffer_.get() + head_, (size_t)chunk);
      head_ += chunk;
      copied += chunk;
      bytes -= chunk;
    }
    if (tail_ < head_ && head_ >= end_cap_) head_ = 0;
    return copied;
  }

 private:
  std::unique_ptr<uint8_t[]> buffer_;
  int total_ = 0, reserve_ = 0, end_cap_ = 0, head_ = 0, tail_ = 0;
};

}  // namespace ape
