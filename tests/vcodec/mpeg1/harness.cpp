/*
 * Runs the MPEG-1 and MPEG-2 codecs against the engine model and keeps copies of what passes two
 * points: the firmware entries and the codec output sink. start() installs wrappers at both, and
 * each wrapper records first and then forwards to the real function. The two record lists are
 * shared with the calling test, so a mutex guards them. MPE jobs are instead rebuilt on request
 * from the kept trace of register writes. Call start() before pushing data, and stop() to put the
 * replaced hooks back.
 */
#include "harness.h"

#include <cstring>
#include <mutex>

#include "common/bitbuffer.h"
#include "tests/support/enginehost.h"
#include "platform/devmgr/devmgr.h"
#include "platform/hw/fw/firmware.h"
#include "platform/hw/fw/mpeg.h"
#include "platform/hw/hw.h"
#include "platform/mempool/mempool.h"
#include "vcodec/mpeg1/mpeg1.h"
#include "vcodec/mpeg2/mpeg2.h"
#include "vcodec/vcodec.h"
#include "voutput/voutput.h"
#include "vrender/vrender.h"

namespace mpegvideo {
namespace {

std::mutex lock;
std::vector<shown_t> seen;
std::vector<bsa_run_t> bsaRuns;

// The model's entries, wrapped so that each run's data image is kept.
uint32_t record(kit::hw::bsa_run_t* run, uint32_t (*count)(kit::hw::bsa_run_t*)) {
  // Copied before the model's entry runs, so the record holds the image as it was handed over.
  bsa_run_t r;
  const uint8_t* d = reinterpret_cast<const uint8_t*>(run->data);
  r.data.assign(d, d + run->dataBytes);
  // Whole bytes only: 20 bits give 2. The pieces below are copied by their own byte counts, so the
  // two sizes can differ.
  r.inputBytes = run->inputBits / 8;
  for (uint32_t i = 0; i < run->pieces; i++)
    r.input.insert(r.input.end(), run->piece[i], run->piece[i] + run->pieceBytes[i]);
  {
    std::lock_guard<std::mutex> g(lock);
    bsaRuns.push_back(r);
  }
  return count(run);
}
uint32_t record1(kit::hw::bsa_run_t* run) { return record(run, kit::hw::fw::mpeg1_mbs); }
uint32_t record2(kit::hw::bsa_run_t* run) { return record(run, kit::hw::fw::mpeg2_mbs); }

int sink(void*, VideoSample_t* pic) {
  // The end-of-stream picture goes to the renderer but is not recorded, so shown() holds only the
  // others.
  if (!(pic->flags & VS_END_OF_STREAM)) {
    std::lock_guard<std::mutex> g(lock);
    seen.push_back({pic->flags, pic->timestamp, pic->layout});
  }
  return vrenderVideoSample(pic);
}

int prepare(VideoSample_t*, VideoSample_t*) { return 1; }  // nothing to convert
const voutput_t refuser = kit_test::refusing_output("refuser", "Refuses every picture", prepare);

}  // namespace

bool start(uint32_t codecType, uint32_t width, uint32_t height) {
  {
    std::lock_guard<std::mutex> g(lock);
    seen.clear();
    bsaRuns.clear();
  }
  kit::devmgr::install();
  kit::mempool::reset();
  kit::mempool::set_size(kit::mempool::KIND_ENGINE, 16u << 20);
  kit::mempool::set_size(kit::mempool::KIND_YUV, 16u << 20);
  kit::hw::reset();
  kit::hw::trace_keep(true);
  kit::hw::register_firmware("fwmpeg1", record1);
  kit::hw::register_firmware("fwmpeg2", record2);

  kit_test::engine_config(codecType, width, height);
  vrenderConfigDefaults(&vrenderConfig);
  voutputConfigDefaults(&voutputConfig);
  vrenderRegister();
  voutput = &refuser;
  vcodecOutputSink = sink;
  bitBufferPoolInit();
  memset(vcodecs, 0, sizeof vcodecs);
  vcodecRegister(&mpeg1_codec);
  vcodecRegister(&mpeg2_codec);
  picCurrent = 0;
  picStop = 0xFFFFFFFFu;
  // A refused configuration returns before the renderer is started.
  if (!vcodecConfigValid()) return false;
  vrenderStart();
  return true;
}

void push(const std::vector<uint8_t>& bytes, bool sample, int64_t timestamp) {
  kit_test::push_copy(bytes.data(), bytes.size(), sample ? BB_PACKET | BB_PACKET_FIRST | BB_PACKET_LAST : 0, timestamp,
                      sample ? 1 : 0);
}

void discontinuity() { kit_test::push_marker(BB_DISCONTINUITY); }

bool waitProgress(uint32_t pictures) {
  // The codec thread counts on meanwhile.
  auto progress = [] { return __atomic_load_n(&vcodecConfig.progress, __ATOMIC_RELAXED); };
  // Up to 1000 sleeps of 10 ms, so roughly 10 seconds before giving up.
  for (int i = 0; i < 1000 && progress() < pictures; i++) Sleep(10);
  return progress() >= pictures;
}

void flush() {
  vcodecAsyncFlushStart();
  WaitForSingleObject(vcFlushDoneEvent, INFINITE);
}

void stop() {
  vrenderStop();
  bitBufferPoolTeardown();
  kit::devmgr::unload_all();
  // Undoes the sink and firmware hooks from start(), after the renderer has been stopped.
  vcodecOutputSink = vrenderOutputSink;
  kit::hw::fw::register_all();
}

std::vector<shown_t> shown() {
  std::lock_guard<std::mutex> g(lock);
  return seen;
}

std::vector<bsa_run_t> runs() {
  std::lock_guard<std::mutex> g(lock);
  return bsaRuns;
}

std::vector<mpe_job_t> mpeJobs() {
  // Words 2..16 of a request go to offsets 4 * (n - 1); a write of START
  // runs the job.
  std::vector<mpe_job_t> jobs;
  // Values persist across jobs: a word not written again keeps its value from the job before.
  uint32_t regs[20] = {};
  for (const kit::hw::access_t& a : kit::hw::writes(kit::hw::BLOCK_MPE)) {
    if (a.offset == kit::hw::mpe::START) {
      // Index is word number minus one: word 6 is written at offset 20, which lands in regs[5].
      if (a.value & 1) jobs.push_back({regs[5], regs[6], regs[7], regs[8], regs[9]});
    } else if (a.offset / 4 < 20) {
      regs[a.offset / 4] = a.value;
    }
  }
  return jobs;
}

}  // namespace mpegvideo
