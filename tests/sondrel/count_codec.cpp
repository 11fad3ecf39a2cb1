// The codec table of the test player: one codec, "count", that decodes
// nothing and reports every sample (or streamed slice) it is handed, so the
// end-to-end tests can see what the feeder delivered to the codec core. It is
// chosen with +vcodec=count; the player itself registers only real codecs.
#include "common/log.h"
#include "sondrel/player.h"
#include "vcodec/vcodec.h"

namespace {

int count_open(void*, const uint8_t* codecData, uint32_t length, const vcodec_t*) {
  log_message(LOG_NOTIFY, LOG_MISC, 1, "count: codec data %u bytes, first %02X\n", length,
              codecData && length ? codecData[0] : 0);
  return 1;
}

void count_flush(void*) {}

void count_run(void*) {
  bitstream_t* bs = &vcodecBitstream;
  uint32_t n = 0;
  for (;;) {
    if (bs->discontinuity) {
      bs->discontinuity = 0;
      SetEvent(vcDiscontinuityEvent);
    } else if (bs->node && ((bs->flags & BB_PACKET) ? (bs->flags & BB_PACKET_FIRST) != 0 : bs->length > 0)) {
      // One sample, or one slice of a streamed file; one "picture" each.
      log_message(LOG_NOTIFY, LOG_MISC, 1, "count: sample %u: %u bytes at %u\n", n++,
                  bs->flags & BB_PACKET ? bs->packetLength : bs->length, bs->filePosition);
      updatePicCurrent(nullptr);
    }
    if (bs->endOfStream) return;
    if (vcodecNextPacket() == 1) {
      vcodecFlushDone();
      log_message(LOG_NOTIFY, LOG_MISC, 1, "count: flushed\n");
    }
  }
}

void count_close(void*) {}

const vcodec_t countCodec = {
    "count", "sample counter (test)", 1, 16, count_open, count_flush, count_run, count_close,
};

}  // namespace

const vcodec_t* const playerCodecs[] = {&countCodec};
const int playerCodecCount = 1;
const logZoneLookup_t playerLogZones[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
