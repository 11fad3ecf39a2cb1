// The engine input of one strip: the OFIFO0 bit stream (block headers with
// the quantisation tables, coefficient symbols, pads) and the OFIFO1 bit
// stream (one position mark per block), and the strip's PMM descriptor.
#include "vcodec/libjpeg/libjpeg.h"

#include <cstring>

#include "common/log.h"

namespace libjpeg {

namespace {

void store(qvx2Writer_t* w, uint32_t word) {
  if (w->next && w->next < w->end) {
    *w->next++ = word;
  } else if (!w->overflow) {
    w->overflow = 1;
    LOG_FAIL(GT, ">%s full\n", w->name ? w->name : "OFIFO");
    do_assert(OutOfBounds);
  }
}

// Ends a stream: a 1 bit, zeros to the end of the word, and one zero word
// more when the count of words is odd (the engine reads pairs).
void close_stream(qvx2Writer_t* w, bool endBit) {
  if (endBit) qvx2_put(w, 1, 1);
  if (w->count) qvx2_put(w, 0, 32 - w->count);
  if (qvx2_words(w) & 1) store(w, 0);
}

}  // namespace

void qvx2_writer_start(qvx2Writer_t* w, uint8_t* buffer, uint32_t bytes) {
  const char* name = w->name;
  memset(w, 0, sizeof *w);
  w->name = name;
  w->first = w->next = reinterpret_cast<uint32_t*>(buffer);
  w->end = w->first ? w->first + bytes / 4 : nullptr;
}

void qvx2_store_past_end(qvx2Writer_t* w, uint32_t word) { store(w, word); }

uint32_t qvx2_words(const qvx2Writer_t* w) { return w->first ? (uint32_t)(w->next - w->first) : 0; }

void ofifo0_block_header(uint32_t n) {
  qvx2_block_position(n);
  if (qvx2.outside) return;
  qvx2Writer_t* w = &qvx2.ofifo0;
  if (qvx2.blockEnded) qvx2_put(w, 0, 1);
  qvx2.blockEnded = 0;
  qvx2_put(w, 0x80, 31);
  qvx2_put(w, 2 | (qvx2.restart ? 1 : 0), 4);
  qvx2.restart = 0;
  const uint8_t mask = qvx2.sendMask;
  qvx2_put(w, mask, 4);
  if (mask) {
    for (int t = 0; t < 4; t++)
      if (mask & (1 << t))
        for (int k = 0; k < 64; k++) qvx2_put(w, qvx2.tables[t][k], 8);
    qvx2.lastMask = mask;
    qvx2.sendMask = 0;
  }
  qvx2_put(w, (uint32_t)qvx2.kind * 2, 8);
  if (qvx2.kind != KIND_Y) qvx2_put(w, 0, 1);  // chroma pad
}

void ofifo0_end_block(void) {
  if (qvx2.outside) return;
  if (qvx2.kind == KIND_Y) qvx2_put(&qvx2.ofifo0, 0, 1);  // luma pad
  qvx2.blockEnded = 1;
  qvx2.kind = 0;
}

void ofifo1_mark(void) {
  qvx2Writer_t* w = &qvx2.ofifo1;
  if (qvx2.markPending) qvx2_put(w, 0, 1);
  else qvx2.markPending = 1;
  uint32_t row = qvx2.mbRow - qvx2.stripStartBlock;
  uint32_t mark =
      3u << 5 | (qvx2.mbCol & 0x1FF) << 7 | (row & 0x1FF) << 16 | (qvx2.blockCol & 1) << 25 | (qvx2.blockRow & 1) << 26;
  qvx2_put(w, mark, 30);
}

void ofifo0_flush(void) {
  if (!qvx2.blockEnded) return;
  close_stream(&qvx2.ofifo0, !qvx2.outside);
}

void ofifo1_flush(void) {
  if (!qvx2.markPending) return;
  close_stream(&qvx2.ofifo1, true);
}

void libjpeg_setup_pmm(uint32_t* pmm, uint32_t ofifo1Pa, uint32_t ofifo0Pa, uint32_t macroblocks, uint32_t ofifo1Words,
                       uint32_t ofifo0Words) {
  if (macroblocks == 0) {
    LOG_FAIL(EQ, ">PMM macroblocks is 0\n");
    do_assert(NullParam);
  }
  uint64_t v = (uint64_t)((macroblocks - 1) & 0xFFFF) | (uint64_t)(ofifo1Words & 0xFFFFFF) << 16 |
               (uint64_t)(ofifo0Words & 0xFFFFFF) << 40;
  pmm[0] = ofifo1Pa;
  pmm[1] = ofifo0Pa;
  pmm[2] = (uint32_t)v;
  pmm[3] = (uint32_t)(v >> 32);
}

}  // namespace libjpeg
