/*
 * Sets up memory, drivers, configuration and codec for one playback run and records what reaches
 * the output. The render side calls prepare(), which stores the picture's timestamp and refuses
 * the picture. That list is shared with the test's thread, so a mutex guards it. start() empties
 * the list, and shown() is complete only after stop() has waited for the threads.
 */
#include "pipeline.h"

#include <cstring>
#include <mutex>

#include "common/bitbuffer.h"
#include "tests/support/enginehost.h"
#include "platform/devmgr/devmgr.h"
#include "platform/mempool/mempool.h"
#include "qvxtest.h"
#include "vcodec/vcodec.h"
#include "voutput/voutput.h"
#include "vrender/vrender.h"

namespace engine_pipeline {
namespace {

std::mutex lock;
std::vector<int64_t> seen;

// Records the picture and refuses it, so nothing needs converting.
int prepare(VideoSample_t* pic, VideoSample_t*) {
  std::lock_guard<std::mutex> g(lock);
  seen.push_back(pic->timestamp);
  return 1;
}

const voutput_t recorder = kit_test::refusing_output("recorder", "Records the pictures it is given", prepare);

}  // namespace

bool start(const options_t& opt) {
  {
    std::lock_guard<std::mutex> g(lock);
    seen.clear();
  }
  kit::devmgr::install();
  kit::mempool::reset();
  kit::mempool::set_size(kit::mempool::KIND_ENGINE, opt.engineBytes);
  kit::mempool::set_size(kit::mempool::KIND_YUV, opt.yuvBytes);
  qvxtest::register_model_firmware();
  qvxtest::reset_observations();

  kit_test::engine_config(VCODEC_MPEG1, opt.width, opt.height);
  vcodecConfig.watchdog = 1;
  vcodecConfig.watchdogPeriod = opt.watchdogPeriod;
  vcodecConfig.qvxPipeline = opt.pipeline;
  vrenderConfigDefaults(&vrenderConfig);
  voutputConfigDefaults(&voutputConfig);

  vrenderRegister();
  voutput = &recorder;
  bitBufferPoolInit();
  // The codec table is emptied first so that the test codec is the sole entry and has to be the
  // one chosen.
  memset(vcodecs, 0, sizeof vcodecs);
  vcodecRegister(&qvxtest::codec);
  if (!vcodecConfigValid()) return false;
  vrenderStart();
  return true;
}

void stop() {
  vrenderStop();
  bitBufferPoolTeardown();
  kit::devmgr::unload_all();  // the drivers' Deinit, as at the end of a process
}

std::vector<int64_t> shown() {
  std::lock_guard<std::mutex> g(lock);
  return seen;
}

}  // namespace engine_pipeline
