// The stand-alone player with the VC-1 codecs and two test hooks: every run
// of a VC-1 image appends one record to the file that VC1_TRACE names (the
// image's tag, NUL-padded to 32 bytes, the data image's length as 4 bytes
// little-endian, then the data image as the engine model received it), and
// the first and last error kinds of the playback and the engine blocks'
// runs are printed at the end.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/hw/fw/vc1.h"
#include "sondrel/player.h"
#include "vcodec/vc1/vc1.h"

namespace {

void record(const kit::hw::bsa_run_t* run) {
  FILE* f = fopen(getenv("VC1_TRACE"), "ab");
  if (!f) return;
  char tag[32] = {};
  strncpy(tag, run->tag, sizeof tag - 1);
  uint32_t n = run->data ? run->dataBytes : 0;
  uint8_t len[4] = {(uint8_t)n, (uint8_t)(n >> 8), (uint8_t)(n >> 16), (uint8_t)(n >> 24)};
  fwrite(tag, 1, sizeof tag, f);
  fwrite(len, 1, 4, f);
  if (n) fwrite(run->data, 1, n, f);
  if (getenv("VC1_TRACE_INPUT")) {
    for (uint32_t i = 0; i < run->pieces; i++) fwrite(run->piece[i], 1, run->pieceBytes[i], f);
  }
  fclose(f);
}

template <uint32_t (*Count)(kit::hw::bsa_run_t*)>
uint32_t traced(kit::hw::bsa_run_t* run) {
  record(run);
  return Count(run);
}

void install(void) {
  if (!getenv("VC1_TRACE")) return;
  using namespace kit::hw;
  register_firmware("vc1__PROGRESSIVE", traced<fw::vc1_progressive_mbs>);
  register_firmware("vc1__INTERLACE_FRAME", traced<fw::vc1_frame_mbs>);
  register_firmware("vc1__INTERLACE_FIELD", traced<fw::vc1_field_mbs>);
  register_firmware("vc1__SKIP", traced<fw::vc1_skip_mbs>);
}

int traced_wmv9_open(void* ctx, const uint8_t* data, uint32_t length, const vcodec_t* rec) {
  install();
  return wmv9_open(ctx, data, length, rec);
}

int traced_vc1_open(void* ctx, const uint8_t* data, uint32_t length, const vcodec_t* rec) {
  install();
  return vc1_open(ctx, data, length, rec);
}

void traced_run(void* ctx) {
  vc1_run(ctx);
  osal_debug_print("error kinds: first %s, last %s\n", errorKindString((int)vcodecConfig.firstError),
                   errorKindString((int)vcodecConfig.lastError));
  osal_debug_print("engine runs: BSA %u, MPE %u\n", kit::hw::completions(kit::hw::BLOCK_BSA),
                   kit::hw::completions(kit::hw::BLOCK_MPE));
}

vcodec_t with_hooks(const vcodec_t& r, int (*open)(void*, const uint8_t*, uint32_t, const vcodec_t*)) {
  vcodec_t t = r;
  t.open = open;
  t.run = traced_run;
  return t;
}

const vcodec_t traced_wmv9 = with_hooks(wmv9_codec, traced_wmv9_open);
const vcodec_t traced_vc1 = with_hooks(vc1_codec, traced_vc1_open);

}  // namespace

const vcodec_t* const playerCodecs[] = {&traced_wmv9, &traced_vc1};
const int playerCodecCount = 2;
const logZoneLookup_t playerLogZones[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, vc1_log_zone};
