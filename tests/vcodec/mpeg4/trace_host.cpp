// The stand-alone player with the MPEG-4 codec and two test hooks: every
// fwmpeg4 run's data image is appended as one hex line to the file that
// M4_TRACE names (the engine model's record of the request), and the first
// and last error kinds of the playback are printed when the codec ends.
#include <cstdio>
#include <cstdlib>

#include "platform/hw/fw/mpeg4.h"
#include "sondrel/player.h"
#include "vcodec/mpeg4/mpeg4.h"

namespace {

// The bytes that the codec patches, and a little more.
constexpr uint32_t kTracedBytes = 224;

uint32_t traced_mbs(kit::hw::bsa_run_t* run) {
  if (FILE* f = fopen(getenv("M4_TRACE"), "a")) {
    const uint8_t* d = reinterpret_cast<const uint8_t*>(run->data);
    for (uint32_t i = 0; i < kTracedBytes && i < run->dataBytes; i++) fprintf(f, "%02x", d[i]);
    fputc('\n', f);
    fclose(f);
  }
  return kit::hw::fw::mpeg4_mbs(run);
}

int traced_open(void* ctx, const uint8_t* data, uint32_t length, const vcodec_t* rec) {
  if (getenv("M4_TRACE")) kit::hw::register_firmware("fwmpeg4", traced_mbs);
  return mpeg4_open(ctx, data, length, rec);
}

void traced_run(void* ctx) {
  mpeg4_run(ctx);
  osal_debug_print("error kinds: first %s, last %s\n", errorKindString((int)vcodecConfig.firstError),
                   errorKindString((int)vcodecConfig.lastError));
}

const vcodec_t traced = {
    .name = mpeg4_codec.name,
    .description = mpeg4_codec.description,
    .type = mpeg4_codec.type,
    .contextSize = mpeg4_codec.contextSize,
    .open = traced_open,
    .flush = mpeg4_codec.flush,
    .run = traced_run,
    .close = mpeg4_codec.close,
};

}  // namespace

const vcodec_t* const playerCodecs[] = {&traced};
const int playerCodecCount = 1;
const logZoneLookup_t playerLogZones[6] = {nullptr, nullptr, mpeg4_log_zone, nullptr, nullptr, nullptr};
