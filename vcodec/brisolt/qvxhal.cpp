// Engine layer set-up: size limits, open and close, engine memory, picture
// contexts, the start of a frame or field, references, and the output of
// finished pictures in display order.
#include "vcodec/brisolt/qvxhal.h"

#include <cstring>
#include <initializer_list>

#include "common/log.h"
#include "vcodec/vcodec.h"

qvxhal_t qvxhal;

// ---- Size limits

int qvxhal_decoder_valid(int codecType, int width, int height) {
  int across = (width + 15) / 16;
  int down = (height + 15) / 16;
  if (codecType == VCODEC_YUV) return 1;
  if (codecType < VCODEC_MPEG1 || codecType > VCODEC_LIBJPEG) {
    LOG_WARN(EQ, ">Unsupported QVX codec: %d\n", codecType);
    return 0;
  }
  if (across == 0 || down == 0) return 1;  // size not known yet
  int maxAcross = 506, maxDown = 506, maxMbs = QVX_MAX_MBS, showAcross = 80, showDown = 45;
  if (codecType == VCODEC_LIBJPEG) {
    maxAcross = maxDown = maxMbs = 262144;
    showAcross = showDown = 512;
  } else if (codecType == VCODEC_WMV9 || codecType == VCODEC_VC1) {
    maxAcross = 80;
  }
  if (across >= 2 && down >= 2 && across <= maxAcross && down <= maxDown && (int64_t)across * down <= maxMbs) return 1;
  if (across < 2 || down < 2) {
    // The engine takes two macroblocks across and down at the least.
    log_refusal("Unsupported resolution: %d x %d, min is 32 x 32\n", width, height);
    return 0;
  }
  log_message(LOG_NOTIFY, LOG_QVX, 1, "Unsupported resolution: %d x %d, max is %d x %d\n", across * 16, down * 16,
              showAcross * 16, showDown * 16);
  return 0;
}

// ---- Open and close

static void clampConfig(uint32_t* word, int lo, int hi) {
  int v = (int)*word;
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  *word = (uint32_t)v;
}

void qvxhal_reset(void) { memset(&qvxhal, 0, sizeof qvxhal); }

void qvxhal_open(int codecType) {
  qvxhal_t* q = &qvxhal;
  q->qvxOpen = 1;
  q->codecType = codecType;
  queueInit(&q->pictureQueue, QUEUE_LINK(au2mpe_t, qNext));
  queueInit(&q->displayOrderQueue, QUEUE_LINK(au2qvx_t, qNext));
  q->mpeStopMarker.flags = MPE_STOP;
  clampConfig(&vcodecConfig.qvxExtra, 0, QVX_EXTRA_MAX);
  clampConfig(&vcodecConfig.bsaBuffers, QVX_BSA_MIN, QVX_BSA_MAX);
  osal_qvxbsa_driver_open(&q->bsaDev);
  osal_qvxmpe_driver_open(&q->mpeDev);
  queueInit(&q->au2bsaPool, QUEUE_LINK(au2bsa_t, poolNext));
  queueInit(&q->bsaQueue, QUEUE_LINK(au2bsa_t, qNext));
  q->bsaStopMarker.flags = BSA_STOP;
  q->inFlight = 0;
  if (!q->idleEvent) q->idleEvent = eventCreate();

  threadStart(&q->bsaThread, qvxhal_bsa_thread, PRIO_SUBMIT);
  perf_setup(&q->perfBsa, "QVXBSA", q->bsaDev.clock);
  if (vcodecConfig.qvxPerf) perf_enable(&q->perfBsa, 1);
  threadStart(&q->mpeThread, qvxhal_mpe_thread, PRIO_SUBMIT);
  perf_setup(&q->perfMpe, "QVXMPE", q->mpeDev.clock);
  if (vcodecConfig.qvxPerf) perf_enable(&q->perfMpe, 1);
}

static void closeDevice(qvxdev_t* dev) {
  if (dev->handle && dev->handle != INVALID_HANDLE_VALUE) CloseHandle(dev->handle);
  dev->handle = nullptr;
}

// Once the engine has run everything, a picture still waiting in display
// order is never done (a job that was never started): it leaves unshown,
// and those done behind it go on, or the wait for every picture at the
// close would never end.
static void endDisplayOrder(void) {
  qvxhal_wait_idle();
  queue_t* dq = &qvxhal.displayOrderQueue;
  // Under the queue's lock, as qvxhal_output_pictures hands pictures on.
  EnterCriticalSection(&dq->lock);
  while (au2qvx_t* c = (au2qvx_t*)queueTryPop(dq)) {
    VideoSample_t* pic = c->picture;
    if (c->done) {
      vcodecOutputPicture(pic);
    } else {
      LOG_WARN(EQ, ">picture %d never done: not shown\n", (int)pic->index);
      vsampleMarkFlags(pic, VS_DROPPED);
    }
    vsampleRelease(pic);
  }
  LeaveCriticalSection(&dq->lock);
}

void qvxhal_close(void) {
  qvxhal_t* q = &qvxhal;
  log_message(LOG_INFO, LOG_QVX, 1, "QVXMEM used: %dMB\n", (int)((q->QVXMEM.nextPhys - q->QVXMEM.physBase) >> 20));
  endDisplayOrder();
  vsampleWaitAll();

  queuePush(&q->bsaQueue, &q->bsaStopMarker);
  threadJoin(&q->bsaThread);
  queuePush(&q->pictureQueue, &q->mpeStopMarker);
  threadJoin(&q->mpeThread);
  closeDevice(&q->bsaDev);
  closeDevice(&q->mpeDev);

  log_message(LOG_INFO, LOG_QVX, 1, "BSA transactions: %d\n", q->bsaTransactions);
  log_message(LOG_INFO, LOG_QVX, 1, "MPE transactions: %d\n", (int)q->mpeDev.requests);
  if (q->bsaSliceErrors == 0) log_message(LOG_NOTIFY, LOG_QVX, 1, "BSA no slice errors\n");
  else
    log_message(LOG_NOTIFY, LOG_QVX, 1, "BSA slice errors: %d, dropped: %d, bad reference: %d, total slices: %d\n",
                q->bsaSliceErrors - q->bsaDropped - q->bsaBadReference, q->bsaDropped, q->bsaBadReference,
                q->bsaTransactions);
  perf_report(&q->perfBsa);
  perf_report(&q->perfMpe);

  if (q->mem.handle) osal_qvxmem_driver_close(&q->mem);

  queueDestroy(&q->pictureQueue);
  queueDestroy(&q->displayOrderQueue);
  for (int i = 0; i < QVX_BSA_MAX; i++) {
    if (q->bsa[i].event) CloseHandle(q->bsa[i].event);
    q->bsa[i].event = nullptr;
  }
  queueDestroy(&q->au2bsaPool);
  queueDestroy(&q->bsaQueue);
  if (q->idleEvent) CloseHandle(q->idleEvent);
  q->idleEvent = nullptr;

  // Nothing may keep pointing into the returned regions: the allocators, the
  // memory record, the engine-wide buffers and the contexts' buffers are
  // cleared, and the next pool set-up starts from context 0.
  memset(&q->mem, 0, sizeof q->mem);
  memset(&q->QVXMEM, 0, sizeof q->QVXMEM);
  memset(&q->YUV, 0, sizeof q->YUV);
  q->yuvBuilt = 0;
  memset(q->qvxCodeBuffer, 0, sizeof q->qvxCodeBuffer);
  q->qvxCodeLoaded = 0;
  memset(&q->qvxTableBuffer, 0, sizeof q->qvxTableBuffer);
  memset(q->qvxTableAddr, 0, sizeof q->qvxTableAddr);
  memset(&q->qvxScratch, 0, sizeof q->qvxScratch);
  for (int i = 0; i < QVX_BSA_MAX; i++) {
    au2bsa_t* t = &q->bsa[i];
    t->data = t->desc = t->code = t->ififoStart = qvxBuf_t{};
  }
  for (int i = 0; i < QVX_CONTEXTS; i++) {
    au2qvx_t* c = &q->contexts[i];
    c->ififo = c->ififoWrite = c->neigh = c->neighHalf = c->small = qvxBuf_t{};
    for (au2mpe_t* j : {&c->job1, &c->job2}) j->pmm = j->ofifo0 = j->ofifo1 = j->scratch = qvxBuf_t{};
  }
  q->contextCount = 0;
}

// ---- Engine memory

void qvxhal_memory_init(vsampleLayout_t* layout, int count) {
  (void)layout;
  (void)count;  // the whole regions are taken, whatever the pictures
  qvxhal_t* q = &qvxhal;
  if (q->QVXMEM.physBase != 0) osal_qvxmem_driver_close(&q->mem);
  osal_qvxmem_driver_open(&q->mem);
  allocatorInit(&q->QVXMEM, "QVXMEM", q->mem.enginePhys, q->mem.engineVirt, q->mem.engineSize, 32);
  allocatorInit(&q->YUV, "YUV", q->mem.yuvPhys, q->mem.yuvVirt, q->mem.yuvSize, 2048);
  q->yuvBuilt = 1;
}

int qvxhal_alloc_picture(void** virt, uint32_t* phys, uint32_t bytes, uint32_t alignMask) {
  uint8_t* v = nullptr;
  if (qvxhal.yuvBuilt) allocatorAllocBuffer(&qvxhal.YUV, &v, phys, bytes, alignMask);
  *virt = v;
  return v ? 0 : 1;
}

static qvxBuf_t engineAlloc(uint32_t bytes) {
  qvxBuf_t b{};
  allocatorAllocBuffer(&qvxhal.QVXMEM, &b.va, &b.pa, bytes, 0);
  return b;
}

static qvxBuf_t offsetBuf(qvxBuf_t b, int32_t off) {
  if (!b.va) return b;
  return qvxBuf_t{b.pa + (uint32_t)off, b.va + off};
}

// Returns a transaction record to the pool unless it is there already: a
// pool set-up and the BSA thread's return of a record still in flight may
// both bring it back, and a record linked in twice would loop the list.
void qvxhal_pool_bsa(au2bsa_t* t) {
  queue_t* pool = &qvxhal.au2bsaPool;
  bool found = false;
  EnterCriticalSection(&pool->lock);
  au2bsa_t* head = (au2bsa_t*)pool->head;
  for (au2bsa_t* e = head; e && !found; e = e->poolNext == head ? nullptr : e->poolNext) found = e == t;
  if (!found) queuePush(pool, t);
  LeaveCriticalSection(&pool->lock);
}

// Engine-wide buffers, taken with the first picture record of a pool set-up.
static void attachEngineBuffers(void) {
  qvxhal_t* q = &qvxhal;
  q->bsaLastSeq = -1;
  for (int i = 0; i < QVX_CODE_BUFFERS; i++) q->qvxCodeBuffer[i] = engineAlloc(QVX_CODE_BUFFER_SIZE);
  for (uint32_t i = 0; i < vcodecConfig.bsaBuffers && i < QVX_BSA_MAX; i++) {
    au2bsa_t* t = &q->bsa[i];
    t->data = engineAlloc(QVX_DATA_BUFFER_SIZE);
    t->desc = engineAlloc(QVX_DESC_LIST_SIZE);
    if (!t->event) t->event = eventCreate();
    qvxhal_pool_bsa(t);
  }
  q->qvxTableBuffer = engineAlloc(QVX_TABLE_BUFFER_SIZE);
  qvxBuf_t s = engineAlloc(QVX_SCRATCH_SIZE);
  q->qvxScratch.count = QVX_SCRATCH_COUNT;
  q->qvxScratch.size = QVX_SCRATCH_SIZE;
  q->qvxScratch.pa = s.pa;
  q->qvxScratch.va = s.va;
}

static void logBuffer(const char* format, int index, qvxBuf_t b, int32_t size) {
  log_message(LOG_INFO, LOG_QVX, 1, format, index, (unsigned)(uintptr_t)b.va, b.pa, size);
}

void qvxhal_attach_VideoSampleEx(VideoSample_t* pic) {
  qvxhal_t* q = &qvxhal;
  if (!q->qvxOpen) return;
  if (q->contextCount >= QVX_CONTEXTS) {
    LOG_FAIL(GE, ">not enough au2qvx_t\n");
    vcodecError(AllocFailed);
    return;
  }
  au2qvx_t* c = &q->contexts[q->contextCount];
  HANDLE keep = c->doneEvent;  // left by a context whose picture was not detached
  memset(c, 0, sizeof *c);
  c->index = q->contextCount++;
  pic->engine = c;
  c->picture = pic;
  c->doneEvent = keep ? keep : eventCreate();
  ResetEvent(c->doneEvent);
  c->width = (int32_t)pic->width;
  c->height = (int32_t)pic->height;
  c->mbWidth = ((int32_t)pic->alignedWidth + 15) / 16;
  c->mbHeight = ((int32_t)pic->alignedHeight + 15) / 16;
  c->mbCount = c->mbWidth * c->mbHeight;
  c->job1.owner = c->job2.owner = c;
  if (pic->poolIndex & 2) return;  // records that show other pictures get no buffers

  if (pic->index == 0) attachEngineBuffers();

  int32_t mbs = c->mbCount;
  c->ififoSize = QVX_IFIFO_PER_MB * mbs;
  c->ififo = c->ififoWrite = engineAlloc((uint32_t)c->ififoSize);

  c->neighSize = QVX_NEIGH_PER_MB * mbs;
  c->neighHalfSize = c->neighSize / 2;
  c->neigh = engineAlloc((uint32_t)c->neighSize);
  c->neighHalf = offsetBuf(c->neigh, c->neighHalfSize);

  c->smallSize = QVX_SMALL_SIZE;
  c->small = engineAlloc(QVX_SMALL_SIZE);

  c->pmmSize = QVX_PMM_PER_MB * mbs;
  qvxBuf_t pmm = engineAlloc((uint32_t)c->pmmSize);
  c->job1.pmm = pmm;
  c->job2.pmm = offsetBuf(pmm, c->pmmSize / 2);

  int64_t pct = (int32_t)vcodecConfig.qvxBufferPercentage;
  c->ofifo0Size = (int32_t)((((int64_t)mbs * pct * QVX_OFIFO0_PER_MB) / 100 + 15) & ~(int64_t)15);
  c->ofifo0Half = c->ofifo0Size / 2;
  qvxBuf_t o0 = engineAlloc((uint32_t)c->ofifo0Size);
  c->job1.ofifo0 = o0;
  c->job2.ofifo0 = offsetBuf(o0, c->ofifo0Half);

  c->ofifo1Size = (int32_t)((((int64_t)mbs * pct * QVX_OFIFO1_PER_MB) / 100 + 15) & ~(int64_t)15);
  c->ofifo1Half = c->ofifo1Size / 2;
  qvxBuf_t o1 = engineAlloc((uint32_t)c->ofifo1Size);
  c->job1.ofifo1 = o1;
  c->job2.ofifo1 = offsetBuf(o1, c->ofifo1Half);

  c->scratchCount = q->qvxScratch.count;
  c->job1.scratch = c->job2.scratch = qvxBuf_t{q->qvxScratch.pa, q->qvxScratch.va};

  logBuffer("  neighAddr[%2d] va %08X pa %08X sz %d\n", c->index, c->neigh, c->neighSize);
  logBuffer("    pmmAddr[%2d] va %08X pa %08X sz %d\n", c->index, pmm, c->pmmSize);
  logBuffer(" ofifo0Addr[%2d] va %08X pa %08X sz %d\n", c->index, o0, c->ofifo0Size);
  logBuffer(" ofifo1Addr[%2d] va %08X pa %08X sz %d\n", c->index, o1, c->ofifo1Size);
  logBuffer("scratchAddr[%2d] va %08X pa %08X sz %d\n", c->index, c->job1.scratch, q->qvxScratch.size);
}

void qvxhal_reset_context(VideoSample_t* pic) {
  au2qvx_t* c = pic ? pic->engine : nullptr;
  if (!c) return;
  c->flags = 0;
  c->structures = 0;
  c->padded = 0;
  c->ififoRefused = 0;
  c->done = 0;
  for (au2mpe_t* j : {&c->job1, &c->job2}) {
    j->flags = 0;
    j->complete = 0;
    j->refCount = 0;
    j->bsaCount = 0;
    j->owner = c;
  }
  if (c->doneEvent) ResetEvent(c->doneEvent);
}

// ---- Frames and fields

au2qvx_t* qvxhal_init_picture(VideoSample_t* pic, int structure) {
  qvxhal_t* q = &qvxhal;
  au2qvx_t* c = pic ? pic->engine : nullptr;
  if (!c) {
    LOG_FAIL(EQ, ">NULL au2qvx\n");
    vcodecError(NullParam);
    return nullptr;
  }
  vsampleMarkFlags(pic, VS_ENGINE_STARTED);
  bool first = c->structures == 0;
  if (first) {
    if (structure == QVX_FRAME) {
      c->job2.complete = 1;
      c->job1.mbExpected = c->mbCount;
      c->job2.mbExpected = 0;
    } else {
      c->job1.mbExpected = c->job2.mbExpected = c->mbCount / 2;
    }
  }
  c->structures |= (uint32_t)structure;
  au2mpe_t* job = structure == QVX_BOTTOM_FIELD ? &c->job2 : &c->job1;
  c->job = job;
  job->structure = structure;
  job->seq = q->jobSeq++;
  job->mbRows = structure == QVX_FRAME ? c->mbHeight : c->mbHeight / 2;
  if (first) c->ififoWrite = c->ififo;
  job->bsa = qvxhal_get_bsa_transaction(job);
  if (first && q->qvxClearNeighbours && c->neigh.va) {
    for (int32_t off = 0; off + QVX_NEIGH_PER_MB <= c->neighSize; off += QVX_NEIGH_PER_MB)
      memset(c->neigh.va + off, 0, 8);
  }
  return c;
}

void qvxhal_add_reference(au2qvx_t* ctx, VideoSample_t* ref) {
  if (!ref || !ctx) return;
  au2mpe_t* job = ctx->job;
  bool listed = false;
  for (int i = 0; i < job->refCount && !listed; i++) listed = job->refs[i] == ref;
  if (!listed && job->refCount < QVX_MPE_REFS) job->refs[job->refCount++] = ref;
  if (vsampleFlags(ref) & VS_NOT_RENDERED) vsampleMarkFlags(ctx->picture, VS_BAD_REF);
}

// ---- Display order

int qvxhal_picture_done(VideoSample_t* pic) {
  if (!vcodecConfig.qvxPipeline || !pic->engine) return vcodecOutputPicture(pic);
  vsampleAddRef(pic);
  queuePush(&qvxhal.displayOrderQueue, pic->engine);
  qvxhal_output_pictures();
  return 0;
}

// The queue's lock is held across taking the head and handing it on, so two
// threads running this at once still output in queue order.
void qvxhal_output_pictures(void) {
  queue_t* dq = &qvxhal.displayOrderQueue;
  for (;;) {
    EnterCriticalSection(&dq->lock);
    au2qvx_t* c = (au2qvx_t*)dq->head;
    if (!c || !c->done) {
      LeaveCriticalSection(&dq->lock);
      return;
    }
    queueTryPop(dq);
    VideoSample_t* pic = c->picture;
    vcodecOutputPicture(pic);
    vsampleRelease(pic);
    LeaveCriticalSection(&dq->lock);
  }
}

// Marks a context done under the display-order lock (its reader's lock).
void qvxhal_set_done(au2qvx_t* c) {
  queue_t* dq = &qvxhal.displayOrderQueue;
  EnterCriticalSection(&dq->lock);
  c->done = 1;
  LeaveCriticalSection(&dq->lock);
}
