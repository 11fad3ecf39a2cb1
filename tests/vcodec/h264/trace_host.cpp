// The stand-alone player with the H.264 codec and two test hooks: every
// fwcabac or fwcavlc run appends one line to the file that H264_TRACE names,
// the image's tag and its patched slice parameter block in hex (the engine
// model's record of the request); when the codec ends, the MPE requests'
// context words (word 9) and the first and last error kinds of the playback
// are printed.
#include <cstdio>
#include <cstdlib>

#include "platform/hw/fw/h264.h"
#include "platform/hw/hw.h"
#include "sondrel/player.h"
#include "vcodec/h264/h264.h"

namespace {

// The slice parameter block, through the list 1 chroma addresses.
constexpr uint32_t kTracedBytes = 0x14EC;

uint32_t traced_mbs(kit::hw::bsa_run_t* run) {
  if (FILE* f = fopen(getenv("H264_TRACE"), "a")) {
    fprintf(f, "%s ", run->tag);
    const uint8_t* d = reinterpret_cast<const uint8_t*>(run->data);
    for (uint32_t i = 0; i < kTracedBytes && i < run->dataBytes; i++) fprintf(f, "%02x", d[i]);
    fputc('\n', f);
    fclose(f);
  }
  return kit::hw::fw::h264_mbs(run);
}

int traced_open(void* ctx, const uint8_t* data, uint32_t length, const vcodec_t* rec) {
  kit::hw::trace_keep(true);
  if (getenv("H264_TRACE")) {
    kit::hw::register_firmware("fwcabac", traced_mbs);
    kit::hw::register_firmware("fwcavlc", traced_mbs);
  }
  return h264_open(ctx, data, length, rec);
}

void traced_run(void* ctx) {
  h264_run(ctx);
  for (const kit::hw::access_t& a : kit::hw::writes(kit::hw::BLOCK_MPE))
    if (a.offset == kit::hw::mpe::CONTEXT) osal_debug_print("MPE context word %08X\n", a.value);
  osal_debug_print("error kinds: first %s, last %s\n", errorKindString((int)vcodecConfig.firstError),
                   errorKindString((int)vcodecConfig.lastError));
}

const vcodec_t traced = {
    .name = h264_codec.name,
    .description = h264_codec.description,
    .type = h264_codec.type,
    .contextSize = h264_codec.contextSize,
    .open = traced_open,
    .flush = h264_codec.flush,
    .run = traced_run,
    .close = h264_codec.close,
};

}  // namespace

const vcodec_t* const playerCodecs[] = {&traced};
const int playerCodecCount = 1;
const logZoneLookup_t playerLogZones[6] = {nullptr, nullptr, nullptr, nullptr, h264_log_zone, nullptr};
