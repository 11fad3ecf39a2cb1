/*
 * Sets up the engine with a test codec and a video output that only notes timestamps, so a test
 * can ask which pictures reached the output and in what order. start() empties the list, sizes the
 * memory pools, fills the global configuration and starts the renderer; stop() takes it down
 * again. The list is shared between prepare() and shown() under one mutex.
 */
#include "pipeline.h"

#include <cstring>
#include <mutex>

#include "common/bitbuffer.h"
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

int getBuffer(void** virt, uint32_t* phys) {
  *virt = nullptr;
  *phys = 0;
  return 0;
}
uint32_t getFormat(void) { return CS_RGB565; }
void getSize(uint32_t* w, uint32_t* h) { *w = *h = 0; }
// Records the picture and refuses it, so nothing needs converting.
int prepare(VideoSample_t* pic, VideoSample_t*) {
  std::lock_guard<std::mutex> g(lock);
  seen.push_back(pic->timestamp);
  return 1;
}
int show(VideoSample_t*) { return 0; }

const voutput_t recorder = {"recorder", "Records the pictures it is given", 5, noop, getBuffer, getFormat,
                            getSize, prepare, show, noop};

}  // namespace

bool start(const options_t& opt) {
  {
    // Held only for the clearing, not through the set-up below.
    std::lock_guard<std::mutex> g(lock);
    seen.clear();
  }
  kit::devmgr::install();
  kit::mempool::reset();
  kit::mempool::set_size(kit::mempool::KIND_ENGINE, opt.engineBytes);
  kit::mempool::set_size(kit::mempool::KIND_YUV, opt.yuvBytes);
  qvxtest::register_model_firmware();
  qvxtest::reset_observations();

  // Fields not named below stay 0.
  memset(&vcodecConfig, 0, sizeof vcodecConfig);
  vcodecConfig.type = VCODEC_MPEG1;
  vcodecConfig.width = opt.width;
  vcodecConfig.height = opt.height;
  vcodecConfig.rate = 1.0;
  vcodecConfig.watchdog = 1;
  vcodecConfig.watchdogPeriod = opt.watchdogPeriod;
  vcodecConfig.qvxBufferPercentage = 36;
  vcodecConfig.qvxPipeline = opt.pipeline;
  vcodecConfig.bsaBuffers = 25;
  vrenderConfigDefaults(&vrenderConfig);
  voutputConfigDefaults(&voutputConfig);

  vrenderRegister();
  voutput = &recorder;
  bitBufferPoolInit();
  // Clears out codecs of an earlier start(), leaving the test codec as the only one.
  memset(vcodecs, 0, sizeof vcodecs);
  vcodecRegister(&qvxtest::codec);
  // Checked before vrenderStart, so a refused configuration returns with the renderer not started.
  if (!vcodecConfigValid()) return false;
  vrenderStart();
  return true;
}

void stop() {
  // The renderer stops before the bit buffer pool is torn down.
  vrenderStop();
  bitBufferPoolTeardown();
  kit::devmgr::unload_all();  // the drivers' Deinit, as at the end of a process
}

std::vector<int64_t> shown() {
  std::lock_guard<std::mutex> g(lock);
  return seen;
}

}  // namespace engine_pipeline
