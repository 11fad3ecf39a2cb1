/*
 * Plays a list of samples through one of five registered codecs and gathers what came out. play()
 * publishes its local result and the caller's options through two file-wide pointers, then
 * registers a wrapper for each firmware entry. While the codec runs, the wrappers and the output
 * sink append to that result under one mutex. The setup is global state, so calls to play() must
 * not overlap, and each one undoes its hooks before returning.
 */
#include "harness.h"

#include <cstring>
#include <mutex>

#include "common/bitbuffer.h"
#include "tests/support/enginehost.h"
#include "platform/devmgr/devmgr.h"
#include "platform/hw/fw/firmware.h"
#include "platform/hw/fw/msmpeg4.h"
#include "platform/mempool/mempool.h"
#include "vcodec/brisolt/qvxhal.h"
#include "vcodec/h263/h263.h"
#include "vcodec/msmpeg4/msmpeg4.h"
#include "vrender/vrender.h"

namespace msm_test {

namespace {

std::mutex lock;
run_result_t* result;
const run_options_t* activeOptions;

// Runs the model's entry first, then copies the data image before the test's hook is called, so
// the hook's writes can't alter the recorded copy. The hook runs with the mutex held and must not
// call play().
uint32_t record(kit::hw::bsa_run_t* run, uint32_t (*real)(kit::hw::bsa_run_t*)) {
  uint32_t mbs = real(run);
  const uint8_t* d = reinterpret_cast<const uint8_t*>(run->data);
  std::lock_guard<std::mutex> g(lock);
  if (result) result->images.push_back({run->tag, bytes_t(d, d + run->dataBytes), run->inputBits});
  if (activeOptions && activeOptions->firmware) activeOptions->firmware(run->tag, d, run->dataBytes);
  return mbs;
}

uint32_t v1(kit::hw::bsa_run_t* r) { return record(r, kit::hw::fw::msmpeg4v1_mbs); }
uint32_t v2(kit::hw::bsa_run_t* r) { return record(r, kit::hw::fw::msmpeg4v2_mbs); }
uint32_t v3(kit::hw::bsa_run_t* r) { return record(r, kit::hw::fw::msmpeg4v3_mbs); }
uint32_t w7(kit::hw::bsa_run_t* r) { return record(r, kit::hw::fw::wmv7_mbs); }
uint32_t h3(kit::hw::bsa_run_t* r) { return record(r, kit::hw::fw::h263_mbs); }

int sink(void*, VideoSample_t* pic) {
  std::lock_guard<std::mutex> g(lock);
  if (result && !(pic->flags & VS_END_OF_STREAM)) result->shown.push_back({pic->pictureNumber, pic->flags});
  return 0;
}

}  // namespace

// Bytes past the end count as zero: the two bytes 10 27 (hex) read as four give 0x2710.
uint32_t le(const bytes_t& d, uint32_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes && at + i < d.size(); i++) v |= (uint32_t)d[at + i] << (8 * i);
  return v;
}

run_result_t play(const run_options_t& opt, const std::vector<bytes_t>& samples) {
  run_result_t out;
  {
    std::lock_guard<std::mutex> g(lock);
    result = &out;
    activeOptions = &opt;
  }
  kit::devmgr::install();
  kit::mempool::reset();
  kit::mempool::set_size(kit::mempool::KIND_ENGINE, 64u << 20);
  kit::mempool::set_size(kit::mempool::KIND_YUV, 32u << 20);
  kit::hw::register_firmware("fwmsmpeg4v1", v1);
  kit::hw::register_firmware("fwmsmpeg4v2", v2);
  kit::hw::register_firmware("fwmsmpeg4v3", v3);
  kit::hw::register_firmware("fwwmv7", w7);
  kit::hw::register_firmware("fwh263", h3);

  kit_test::engine_config(opt.type, opt.width, opt.height);
  vcodecConfig.streaming = opt.streaming;
  vcodecConfig.watchdog = 1;
  vcodecConfig.watchdogPeriod = 5;
  vcodecConfig.vcDecodeOrder = opt.decodeOrder;
  vcodecConfig.qvxPipeline = opt.pipeline;
  picCurrent = 0;
  picStop = 0xFFFFFFFFu;
  bitBufferPoolInit();
  memset(vcodecs, 0, sizeof vcodecs);
  for (const vcodec_t* c : {&msmpeg4v1, &msmpeg4v2, &msmpeg4v3, &wmv7, &h263}) vcodecRegister(c);
  // A refused configuration skips playback but still goes through the teardown below.
  out.opened = vcodecConfigValid() != 0;
  if (out.opened) {
    kit_test::start_codec(sink);
    if (opt.streaming) {
      bytes_t all;
      for (auto& s : samples) all.insert(all.end(), s.begin(), s.end());
      // Sample boundaries vanish here: 10000 bytes go as nodes of 4096, 4096 and 1808.
      for (size_t at = 0; at < all.size(); at += 4096)
        kit_test::push_copy(all.data() + at, std::min<size_t>(4096, all.size() - at), 0);
    } else {
      for (size_t i = 0; i < samples.size(); i++) {
        // With flushAfter 2, samples 0 and 1 are in and progress must reach 2. The wait gives up
        // after about 5 seconds and flushes anyway.
        if (opt.flushAfter && i == opt.flushAfter) {
          // The codec waits for the next sample once it has ended these.
          for (int wait = 0; wait < 500 && __atomic_load_n(&vcodecConfig.progress, __ATOMIC_RELAXED) < i; wait++)
            Sleep(10);
          vcodecAsyncFlushStart();
          WaitForSingleObject(vcFlushDoneEvent, 10000);
        }
        kit_test::push_copy(samples[i].data(), samples[i].size(), BB_PACKET | BB_PACKET_FIRST | BB_PACKET_LAST);
      }
    }
    kit_test::end_codec();
    vcodecOutputSink = vrenderOutputSink;
  }
  bitBufferPoolTeardown();
  kit::devmgr::unload_all();
  kit::hw::fw::register_all();
  std::lock_guard<std::mutex> g(lock);
  // The pointers refer to this call's local and the caller's options, so they must not outlive it.
  result = nullptr;
  activeOptions = nullptr;
  return out;
}

}  // namespace msm_test
