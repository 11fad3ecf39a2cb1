/*
 * Splits one input into settings, codec data and samples, then runs a single codec over them. The
 * splitting comes before any global state is touched, so input with a truncated header returns
 * with nothing to undo. Pools, configuration and codec table are then set up anew for each input,
 * and the teardown runs even when the configuration is rejected.
 */
#include "codec.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/devmgr/devmgr.h"
#include "platform/hw/fw/firmware.h"
#include "platform/mempool/mempool.h"
#include "tests/support/enginehost.h"
#include "testhost.h"
#include "vcodec/vcodec.h"

namespace fuzz {
namespace {

constexpr size_t kMaxSamples = 256;

int discard(void*, VideoSample_t*) { return 0; }

// A view into the fuzz input, owning nothing.
struct sample_t {
  const uint8_t* bytes;
  size_t size;
};

}  // namespace

int run_codec(std::initializer_list<const vcodec_t*> records, const uint8_t* data, size_t size) {
  if (size < 4 || records.size() == 0) return 0;
  const uint8_t flags = data[0];
  // With three records, selector 3 wraps round to the first.
  const vcodec_t* rec = records.begin()[((flags >> 1) & 3) % records.size()];
  size_t at = 4 + data[3];
  if (at > size) return 0;
  std::vector<sample_t> samples;
  while (at + 2 <= size && samples.size() < kMaxSamples) {
    size_t n = (size_t)data[at] << 8 | data[at + 1];
    at += 2;
    // A length beyond the input is cut: 00 10 with 5 bytes left gives a 5-byte sample.
    if (n > size - at) n = size - at;
    samples.push_back({data + at, n});
    at += n;
  }

  // A codec may pause for the operator (JPEG after each scan): the answer
  // comes at once, never from a terminal.
  static FILE* noInput = freopen("/dev/null", "r", stdin);
  (void)noInput;
  kit_test::reset_asserts();
  kit::devmgr::install();
  kit::mempool::reset();
  kit::mempool::set_size(kit::mempool::KIND_ENGINE, 64u << 20);
  kit::mempool::set_size(kit::mempool::KIND_YUV, 32u << 20);
  kit::hw::fw::register_all();
  kit_test::engine_config(rec->type, 16u * data[1], 16u * data[2]);
  vcodecConfig.codecData = data[3] ? data + 4 : nullptr;
  vcodecConfig.codecDataLength = data[3];
  vcodecConfig.streaming = flags & 1;
  vcodecConfig.vcDecodeOrder = (flags >> 3) & 1;
  vcodecConfig.qvxPipeline = 1 + ((flags >> 4) & 1);
  picCurrent = 0;
  picStop = 0xFFFFFFFFu;
  bitBufferPoolInit();
  // Drops the record an earlier input registered.
  memset(vcodecs, 0, sizeof vcodecs);
  vcodecRegister(rec);
  vcodecAcceptedTypes |= VCODEC_TYPE_BIT(rec->type);  // libjpeg's type is the filter's alone
  if (vcodecConfigValid()) {
    kit_test::start_codec(discard);
    const uint32_t sampleFlags = (flags & 1) ? 0 : BB_PACKET | BB_PACKET_FIRST | BB_PACKET_LAST;
    int64_t stamp = 0;
    // Five samples flush before index 2; without the flag, the index lies past the end and is
    // never reached.
    const size_t stopAt = (flags & 0x20) ? samples.size() / 2 : samples.size() + 1;
    for (size_t i = 0; i < samples.size(); i++) {
      if (i == stopAt) {
        vcodecAsyncFlushStart();
        vcodecAsyncFlushWait();
      }
      kit_test::push_copy(samples[i].bytes, samples[i].size, sampleFlags, stamp += 40, 40);
    }
    kit_test::end_codec();
  }
  bitBufferPoolTeardown();
  kit::devmgr::unload_all();
  return 0;
}

}  // namespace fuzz
