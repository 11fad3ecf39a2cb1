// Recordings joined end to end (two captures put together with cat) restart
// or jump their system clock (PCR, SCR) where they meet, and their
// timestamps with it. The renderers pace on the timestamps: a jump forward
// holds them until the new time comes, a jump back leaves them waiting on a
// position the stream has left. From each join on, the timestamps are moved
// by the distance between the old clock's last reference and the new
// clock's first, so that the second recording goes on where the first ends.
//
// A join is a clock reference announced as a new time base, one that goes
// back, or one that leaps further ahead than any writer spaces them; or,
// where the elementary stream itself breaks (its timestamps leap, or its
// continuity counter jumps), a timestamp far from a running clock: the new
// recording's first PES can come before its first clock reference. All
// values are 90 kHz, modulo 2^33.
#pragma once

#include <cstdint>

#include "formats/pes.h"

namespace formats {

class TimeBaseJoins {
 public:
  static constexpr int64_t kWrap = kPesTimestampWrap;
  // Ten seconds: far more than references are spaced or timestamps lie
  // ahead of the clock in any stream.
  static constexpr int64_t kLeap = 10 * 90000;

  // A clock reference as read. `announced`: the stream marks a new time
  // base here (a transport stream's discontinuity_indicator).
  void Clock(int64_t reference, bool announced) {
    reference = Mod(reference);
    if (m_clock >= 0 && !m_awaitClock) {
      const int64_t step = Mod(reference - m_clock);
      if (announced || step > kLeap) m_shift = Mod(m_shift + m_clock + m_step - reference);
      else m_step = step;
    }
    m_awaitClock = false;
    m_clock = reference;
  }

  // A timestamp of elementary stream `stream` (0 or 1) moved onto the
  // continuing time base. `broken`: the packet that carries it follows a
  // break in its stream. Only then (or where the stream's own timestamps
  // leap), and once timestamps have been seen near the running clock, does
  // a timestamp far from the clock join: a stream whose timestamps lie far
  // from its clock throughout keeps them.
  int64_t Map(int64_t pts, int stream, bool broken = false) {
    pts = Mod(pts);
    int64_t& last = m_last[stream & 1];
    if (last >= 0 && Mod(pts - last) > kLeap && Mod(last - pts) > kLeap) broken = true;
    last = pts;
    int64_t t = Mod(pts + m_shift);
    if (m_clock < 0 || m_awaitClock) return t;
    const int64_t clock = Mod(m_clock + m_shift);
    const int64_t ahead = Mod(t - clock), behind = Mod(clock - t);
    if (ahead > kLeap && behind > kLeap) {
      if (!broken || !m_near || m_step == 0) return t;
      // A join whose clock reference is still to come: the timestamp goes
      // where the clock would have been, and that reference starts anew.
      m_shift = Mod(m_shift + clock + m_step + m_delay - t);
      m_awaitClock = true;
      return Mod(pts + m_shift);
    }
    if (ahead <= kLeap) m_delay = ahead;
    m_near = true;
    return t;
  }

  // After a seek: the place in the stream, and what joins lie before it,
  // are unknown; times are taken as they are stored.
  void Reset() { *this = TimeBaseJoins{}; }

 private:
  static int64_t Mod(int64_t v) { return (v % kWrap + kWrap) % kWrap; }

  int64_t m_clock = -1;  // the last clock reference, as read
  int64_t m_step = 0;    // the distance between the last two references
  int64_t m_delay = 0;   // how far the last timestamp lay ahead of the clock
  int64_t m_shift = 0;   // added to every value from the last join on
  bool m_awaitClock = false;
  bool m_near = false;           // a timestamp has been seen near the clock
  int64_t m_last[2] = {-1, -1};  // each stream's last timestamp, as read
};

}  // namespace formats
