// BSA transactions: taking and returning them, recording IFIFO pieces,
// preparing the request with its descriptor list, executing it with the
// checks on its results, and the BSA submission thread.
#include <cstring>

#include "common/log.h"
#include "vcodec/brisolt/qvxhal.h"
#include "vcodec/vcodec.h"

au2bsa_t* qvxhal_get_bsa_transaction(au2mpe_t* job) {
  qvxhal_t* q = &qvxhal;
  au2bsa_t* t;
  if (vcodecConfig.qvxPipeline) {
    t = (au2bsa_t*)queuePop(&q->au2bsaPool);
    if (t->event) ResetEvent(t->event);
  } else {
    int n = (int)vcodecConfig.bsaBuffers;
    if (q->bsaRoundRobin >= n) q->bsaRoundRobin = 0;
    t = &q->bsa[q->bsaRoundRobin];
    q->bsaRoundRobin = (q->bsaRoundRobin + 1) % n;
  }
  t->owner = job;
  t->flags = 0;
  t->entryCount = 0;
  t->ififoStart = job->owner->ififoWrite;
  return t;
}

void qvxhal_put_bsa_transaction(au2bsa_t* t) {
  if (vcodecConfig.qvxPipeline) qvxhal_pool_bsa(t);
}

void qvxhal_bsa_queue(au2bsa_t* t) {
  InterlockedIncrement(&qvxhal.inFlight);
  queuePush(&qvxhal.bsaQueue, t);
}

int32_t qvxhal_ififo_space(au2qvx_t* ctx) { return ctx->ififoSize - (int32_t)(ctx->ififoWrite.pa - ctx->ififo.pa); }

// A piece that would run past the end of the IFIFO is refused before the
// write position moves, so the engine is never pointed beyond the buffer.
void qvxhal_ififo_record_entry(au2bsa_t* t, uint8_t* va, uint32_t pa, int32_t length) {
  au2qvx_t* c = t->owner->owner;
  int32_t used = (int32_t)(c->ififoWrite.pa - c->ififo.pa);
  if (length < 0 || length > c->ififoSize - used) {
    LOG_FAIL(GT, ">IFIFO buffer overrun %d > %d\n", used + length, c->ififoSize);
    vcodecError(OutOfBounds);
    return;
  }
  if (t->entryCount < IFIFO_MAX_ENTRIES) {
    t->entries[t->entryCount].va = va;
    t->entries[t->entryCount].pa = pa;
    t->entries[t->entryCount].length = length;
  }
  t->entryCount++;
  c->ififoWrite.pa += (uint32_t)length;
  c->ififoWrite.va += length;
}

// The buffer is sized per macroblock while a legal picture may need more
// (H.264 allows about 400 bytes a macroblock, MPEG-2 and MPEG-4 bound a
// picture only by their buffer model), so a picture past it is the stream's
// right, not damage: it is refused, not asserted.
void qvxhal_ififo_refuse(au2bsa_t* t, int64_t bytes) {
  au2qvx_t* c = t->owner->owner;
  // Not the job's flags: the BSA thread may be running the picture's
  // earlier transactions; the picture's flags are shared atomically.
  if (c->picture) vsampleMarkFlags(c->picture, VS_MPE_SKIPPED);
  if (c->ififoRefused) return;
  c->ififoRefused = 1;
  log_refusal(
      ">a picture of %lld bytes or more does not fit the video engine's input buffer of %d bytes for %d x %d: "
      "it is skipped\n",
      (long long)bytes, c->ififoSize, c->width, c->height);
  vcodecError(UnsupportedMedia);
}

int32_t qvxhal_ififo_copy(au2bsa_t* t, const uint8_t* src, int32_t len) {
  au2qvx_t* c = t->owner->owner;
  int32_t space = qvxhal_ififo_space(c);
  if (len > space) {
    qvxhal_ififo_refuse(t, (int64_t)c->ififoSize - space + len);
    len = space;
  }
  if (len <= 0 || !c->ififoWrite.va) return 0;
  uint8_t* va = c->ififoWrite.va;
  memcpy(va, src, (size_t)len);
  qvxhal_ififo_record_entry(t, va, c->ififoWrite.pa, len);
  return len;
}

void qvxhal_bsa_prepare_transaction(au2bsa_t* t) {
  uint32_t* w = t->req.w;
  au2mpe_t* job = t->owner;
  au2qvx_t* c = job->owner;
  w[BSA_W_STATUS] = 0;
  if (qvxhal_job_flags(job) & MPE_SKIP) return;
  int n = t->entryCount;
  if (n > IFIFO_MAX_ENTRIES) {
    LOG_FAIL(GT, ">too many IFIFO descriptors %d\n", n);
    vcodecError(OutOfBounds);
    w[BSA_W_STATUS] |= BSA_STATUS_SKIP;
    n = IFIFO_MAX_ENTRIES;
  }
  if (t->desc.va) {
    for (int i = 0; i < n; i++) {
      ififoDesc_t d = {t->entries[i].pa, (uint32_t)t->entries[i].length | (i == n - 1 ? IFIFO_DESC_LAST : 0)};
      memcpy(t->desc.va + 8 * i, &d, sizeof d);
    }
  }
  if (t->entryCount == 0) w[BSA_W_STATUS] |= BSA_STATUS_SKIP;

  w[BSA_W_MAGIC] = BSA_REQUEST_MAGIC;
  w[BSA_W_ZERO] = 0;
  w[BSA_W_MODE] = qvxhal.codecType == VCODEC_JPEG ? 0 : 0x04000000;
  w[BSA_W_3] = 0x8000;
  w[BSA_W_4] = 130;
  w[BSA_W_MAILBOX1_IN] = w[BSA_W_MAILBOX2_IN] = w[BSA_W_MAILBOX3_IN] = 0xDEADBEEF;
  w[BSA_W_LOADER] = 16;
  w[BSA_W_OFIFO0_CTRL] = 16;
  w[BSA_W_OFIFO1_CTRL] = 16;
  w[BSA_W_24] = 12;
  w[BSA_W_CODE_ADDR] = t->code.pa;
  w[BSA_W_CODE_LEN] = (uint32_t)t->codeLength;
  w[BSA_W_DATA_ADDR] = t->data.pa;
  w[BSA_W_DATA_LEN] = (uint32_t)t->dataLength;
  bool field = job->structure == QVX_TOP_FIELD || job->structure == QVX_BOTTOM_FIELD;
  w[BSA_W_NEIGH_ADDR] = job->structure == QVX_BOTTOM_FIELD ? c->neighHalf.pa : c->neigh.pa;
  w[BSA_W_NEIGH_SIZE] = (uint32_t)(field ? c->neighHalfSize : c->neighSize);
  w[BSA_W_OFIFO0_START] = job->ofifo0.pa;
  w[BSA_W_OFIFO0_END] = job->ofifo0.pa + (uint32_t)(field ? c->ofifo0Half : c->ofifo0Size);
  w[BSA_W_OFIFO1_START] = job->ofifo1.pa;
  w[BSA_W_OFIFO1_END] = job->ofifo1.pa + (uint32_t)(field ? c->ofifo1Half : c->ofifo1Size);
  w[BSA_W_PMM_ADDR] = job->pmm.pa;
  w[BSA_W_DESC_ADDR] = t->desc.pa;
  w[BSA_W_DESC_COUNT] = (uint32_t)t->entryCount;
}

void bsa_hw_submit(au2bsa_t* t) {
  qvxhal_t* q = &qvxhal;
  au2mpe_t* job = t->owner;
  VideoSample_t* pic = job->owner->picture;
  uint32_t* w = t->req.w;

  if (vcodecConfig.bsaSubmitOff) {
    vsampleMarkFlags(pic, VS_DROPPED);  // the codec thread reads it as a reference
    t->flags |= BSA_EXECUTED;
    return;
  }
  // Transactions run here in decode order, and a picture whose job is to be
  // skipped is marked here (below): every reference's fate is known before
  // the slices that read it, whatever the MPE thread has reached.
  for (int i = 0; i < job->refCount; i++) {
    if (vsampleFlags(job->refs[i]) & VS_NOT_RENDERED) {
      w[BSA_W_STATUS] |= BSA_STATUS_SKIP;
      vsampleMarkFlags(pic, VS_BAD_REF);
    }
  }
  bool flushing = __atomic_load_n(&q->qvxFlushing, __ATOMIC_RELAXED);  // set by the flushing thread
  if ((vsampleFlags(pic) & VS_NOT_RENDERED) || (qvxhal_job_flags(job) & MPE_SKIP) || flushing)
    w[BSA_W_STATUS] |= BSA_STATUS_SKIP;

  if (q->bsaLastSeq == job->seq) {
    w[BSA_W_OFIFO0_START] = q->bsaCarry0;
    w[BSA_W_OFIFO1_START] = q->bsaCarry1;
  } else {
    q->bsaMbSum = 0;
  }
  if (w[BSA_W_STATUS] == 0) {
    osal_qvxbsa_driver_submit(&q->bsaDev, &t->req);
    if (q->perfBsa.enabled) perf_sample(&q->perfBsa, w[BSA_W_TSTART], w[BSA_W_TEND]);
    q->bsaMbSum += (int32_t)(w[BSA_W_MAILBOX2] & 0xFFFF);
  }
  if ((t->flags & BSA_LAST) && q->bsaMbSum != job->mbExpected) {
    log_message(LOG_INFO, LOG_QVX, 1, "BSA mbsInField wrong: expected %d, actual %d\n", job->mbExpected, q->bsaMbSum);
    w[BSA_W_STATUS] |= BSA_STATUS_SKIP;
  }
  q->bsaCarry0 = w[BSA_W_OFIFO0_POS];
  q->bsaCarry1 = w[BSA_W_OFIFO1_POS];
  q->bsaLastSeq = job->seq;

  uint32_t status = w[BSA_W_STATUS];
  if (status != BSA_STATUS_OK) {
    qvxhal_mark_job(job, MPE_SKIP);
    // The MPE thread skips the job and marks the picture the same; marked
    // now, the next picture's slices see it.
    vsampleMarkFlags(pic, VS_MPE_SKIPPED);
  }
  // A slice passed over while its stream is flushed (a seek, or the flush a
  // rate change brings while playing) is discarded with the pictures in
  // flight, which come again: no error of the stream.
  if (status != BSA_STATUS_OK && !(flushing && status == BSA_STATUS_SKIP)) {
    if (vcodecConfig.bsaError) {
      log_message(LOG_NOTIFY, LOG_QVX, 1, "BSA STATUS: %08X\n", status);
      log_message(LOG_NOTIFY, LOG_QVX, 1, "BSA MAILBOX1: %08X\n", w[BSA_W_MAILBOX1]);
      log_message(LOG_NOTIFY, LOG_QVX, 1, "BSA MAILBOX2: %08X\n", w[BSA_W_MAILBOX2]);
      log_message(LOG_NOTIFY, LOG_QVX, 1, "BSA MAILBOX3: %08X\n", w[BSA_W_MAILBOX3]);
      log_message(LOG_NOTIFY, LOG_QVX, 1, "BITCOUNTER: %08X %d /8 %d\n", w[BSA_W_BITCOUNTER], (int)w[BSA_W_BITCOUNTER],
                  (int)(w[BSA_W_BITCOUNTER] >> 3));
      LOG_FAIL(NE, ">BSA failed on transaction %d: %08X\n", q->bsaTransactions, status);
      vcodecError(QVXFailed);
    } else {
      log_message(LOG_INFO, LOG_QVX, 1, "BSA failed on transaction %d: %08X\n", q->bsaTransactions, status);
    }
    q->bsaSliceErrors++;
    if (vsampleFlags(pic) & VS_BAD_REF) q->bsaBadReference++;
    else if (vsampleFlags(pic) & VS_DROPPED) q->bsaDropped++;
  }
  q->bsaTransactions++;
  t->flags |= BSA_EXECUTED;
}

DWORD qvxhal_bsa_thread(LPVOID) {
  qvxhal_t* q = &qvxhal;
  for (;;) {
    au2bsa_t* t = (au2bsa_t*)queuePop(&q->bsaQueue);
    if (!t) continue;
    if (t->flags == BSA_STOP) return 0;
    uint32_t flags = t->flags;
    au2mpe_t* job = t->owner;
    bsa_hw_submit(t);
    if (flags & BSA_SIGNAL) SetEvent(t->event);
    if (flags & BSA_LAST) qvxhal_mpe_queue(job);
    qvxhal_put_bsa_transaction(t);
    qvxhal_flight_done();
  }
}
