// The input queue the audio libraries keep what does not fit in: inputs of
// many sizes against rings of a few slots come out whole and in order, the
// flags and time with each input's first slot only, and the queue refuses
// an input that would take it past its bound, keeping what it held.
#include "acodec/waiting_input.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

struct Ring {
  int slots;     // free slots before the ring is full
  int capacity;  // bytes a slot
  struct Slot {
    std::vector<BYTE> bytes;
    int length = 0;
    uint32_t flags = 0;
    int64_t time = 0;
  };
  std::vector<Slot> filled;
  bool claim(InputSlot* ref) {
    if (static_cast<int>(filled.size()) >= slots) return false;
    filled.emplace_back();
    Slot& s = filled.back();
    s.bytes.resize(static_cast<size_t>(capacity));
    *ref = {s.bytes.data(), capacity, &s.length, &s.flags, &s.time};
    return true;
  }
};

TEST(InputQueue, InputsComeOutWholeInOrderWithTheirFlagsOnTheFirstSlot) {
  struct Case {
    std::vector<size_t> inputs;
    int slots, capacity;
  };
  const Case cases[] = {
      {{1, 2, 3}, 15, 32768}, {{65536, 65536, 65536}, 15, 32768},
      {{1 << 20}, 15, 32768}, {{100, 70000, 5, 32768}, 2, 1000},
      {{32769, 1}, 1, 32768}, {{7, 7, 7, 7}, 0, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.inputs) + " into " + std::to_string(c.slots) + " slots of " +
                 std::to_string(c.capacity));
    InputQueue queue;
    Ring ring{c.slots, c.capacity, {}};
    auto claim = [&ring](InputSlot* ref) { return ring.claim(ref); };
    std::vector<BYTE> sent;
    std::vector<size_t> starts;  // where each input begins in `sent`
    for (size_t i = 0; i < c.inputs.size(); i++) {
      std::vector<BYTE> input(c.inputs[i]);
      for (size_t k = 0; k < input.size(); k++) input[k] = static_cast<BYTE>(sent.size() + k * 7 + i);
      starts.push_back(sent.size());
      sent.insert(sent.end(), input.begin(), input.end());
      ASSERT_TRUE(queue.consume(input.data(), input.size(), CODEC_BUF_TIME_VALID | CODEC_BUF_DISCONTINUITY,
                                static_cast<int64_t>(100 + i), claim));
    }
    // The ring is emptied and refilled until nothing waits.
    std::vector<BYTE> got;
    std::vector<std::pair<size_t, int64_t>> stamped;  // where a slot with flags began, its time
    for (int rounds = 0; rounds < 100000; rounds++) {
      for (const Ring::Slot& s : ring.filled) {
        ASSERT_GT(s.length, 0);
        if (s.flags) {
          EXPECT_EQ(s.flags, uint32_t{CODEC_BUF_TIME_VALID | CODEC_BUF_DISCONTINUITY});
          stamped.emplace_back(got.size(), s.time);
        }
        got.insert(got.end(), s.bytes.begin(), s.bytes.begin() + s.length);
      }
      ring.filled.clear();
      if (queue.empty()) break;
      ring.slots = std::max(ring.slots, 1);
      queue.refill([&ring](InputSlot* ref) { return ring.claim(ref); });
    }
    EXPECT_EQ(got, sent);
    ASSERT_EQ(stamped.size(), starts.size());
    for (size_t i = 0; i < starts.size(); i++) {
      EXPECT_EQ(stamped[i].first, starts[i]);
      EXPECT_EQ(stamped[i].second, static_cast<int64_t>(100 + i));
    }
  }
}

TEST(InputQueue, AnInputPastTheBoundIsRefusedAndWhatWaitsStays) {
  InputQueue queue;
  auto none = [](InputSlot*) { return false; };  // a ring that takes nothing
  const std::vector<BYTE> mb(1 << 20, 0x5A);
  size_t held = 0;
  while (queue.consume(mb.data(), mb.size(), 0, 0, none)) held += mb.size();
  EXPECT_EQ(held, InputQueue::kMaxBytes);
  EXPECT_EQ(queue.bytes(), InputQueue::kMaxBytes);
  EXPECT_FALSE(queue.consume(mb.data(), 1, 0, 0, none));
  BYTE slot[4096];
  uint32_t flags;
  int64_t time;
  ASSERT_EQ(queue.take(slot, sizeof slot, &flags, &time), 4096);
  EXPECT_TRUE(queue.consume(mb.data(), 4096, 0, 0, none));
  queue.clear();
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.take(slot, sizeof slot, &flags, &time), 0);
}

}  // namespace
