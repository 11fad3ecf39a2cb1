// A codec run in the test process on the drivers and the engine model, for
// the tests that feed it samples one by one: the set-up (drivers, memory
// pool, configuration, the codec registered and opened, its threads), the
// teardown, and the record of the pictures it hands on.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "enginehost.h"
#include "platform/devmgr/devmgr.h"
#include "platform/mempool/mempool.h"
#include "vrender/vrender.h"

namespace kit_test {

// The pictures handed on while one record is attached: each one's
// timestamp and flags, in order (the end-of-stream record left out).
class ShownPictures {
 public:
  struct Picture {
    int64_t timestamp;
    uint32_t flags;
  };
  void attach() { set(this); }
  void detach() { set(nullptr); }
  static int sink(void*, VideoSample_t* pic) {
    std::lock_guard<std::mutex> g(lock());
    if (current() && !(pic->flags & VS_END_OF_STREAM)) current()->pictures_.push_back({pic->timestamp, pic->flags});
    return 0;
  }
  // Flags of the picture with this timestamp, with the top bit set so that
  // a shown picture is never 0; 0 when it was not handed on.
  uint32_t flags_of(int64_t timestamp) {
    std::lock_guard<std::mutex> g(lock());
    for (const Picture& p : pictures_)
      if (p.timestamp == timestamp) return p.flags | 0x80000000u;
    return 0;
  }

 private:
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static ShownPictures*& current() {
    static ShownPictures* p = nullptr;
    return p;
  }
  static void set(ShownPictures* p) {
    std::lock_guard<std::mutex> g(lock());
    current() = p;
  }
  std::vector<Picture> pictures_;
};

// Loads the drivers, resets the memory pool and the configuration, registers
// and opens rec, and starts the codec's threads handing pictures to shown;
// with watchdogSeconds the codec watchdog is on with that period. False when
// the codec core refuses the configuration.
inline bool start_codec_in_process(const vcodec_t* rec, ShownPictures* shown, uint32_t watchdogSeconds = 0) {
  kit::devmgr::install();
  kit::mempool::reset();
  engine_config(rec->type, 0, 0);
  if (watchdogSeconds) {
    vcodecConfig.watchdog = 1;
    vcodecConfig.watchdogPeriod = watchdogSeconds;
  }
  picCurrent = 0;
  picStop = 0xFFFFFFFFu;
  bitBufferPoolInit();
  memset(vcodecs, 0, sizeof vcodecs);
  vcodecRegister(rec);
  if (!vcodecConfigValid()) return false;
  shown->attach();
  start_codec(ShownPictures::sink);
  return true;
}

// After end_codec: the renderer's output back, the node pool and drivers gone.
inline void stop_codec_in_process(ShownPictures* shown) {
  vcodecOutputSink = vrenderOutputSink;
  shown->detach();
  bitBufferPoolTeardown();
  kit::devmgr::unload_all();
}

}  // namespace kit_test
