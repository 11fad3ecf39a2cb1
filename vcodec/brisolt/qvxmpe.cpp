// MPE jobs: the end of a frame or field, running one job with the
// processor's work around it, the MPE submission thread, and the wait until
// the engine is idle.
#include <cstring>

#include "common/log.h"
#include "vcodec/brisolt/qvxhal.h"
#include "vcodec/vcodec.h"

static void jobFinished(au2mpe_t* job) {
  au2qvx_t* c = job->owner;
  if (c->job1.complete && c->job2.complete) {
    qvxhal_set_done(c);
    if (qvxhal.qvxSignalDone) SetEvent(c->doneEvent);
  }
}

int qvxhal_submit_picture(au2qvx_t* ctx) {
  au2mpe_t* job = ctx->job;
  au2bsa_t* t = job->bsa;
  VideoSample_t* pic = ctx->picture;
  const bool mpeOnly = (ctx->flags & QVX_MPE_ONLY) != 0;
  if (mpeOnly) {
    // The codec filled the job's inputs itself: its transaction goes back.
    if (t) qvxhal_put_bsa_transaction(t);
    job->bsa = t = nullptr;
  } else {
    t->flags |= BSA_LAST;
    job->bsaCount++;
    qvxhal_bsa_prepare_transaction(t);
  }
  vsampleMarkFlags(pic, VS_ENGINE_SUBMITTED);

  uint32_t* w = job->req.w;
  w[MPE_W_MAGIC] = MPE_REQUEST_MAGIC;
  w[MPE_W_FLAGS] = (vsampleFlags(pic) & VS_CPU_WRITTEN) ? MPE_FLAGS_WRITEBACK : 0;
  w[MPE_W_PMM_ADDR] = job->pmm.pa;
  w[MPE_W_LUMA_ADDR] = pic->planes.yBasePhys;
  w[MPE_W_CB_ADDR] = pic->planes.uBasePhys;
  w[MPE_W_STRIDES] = pic->planes.yStride | (pic->planes.uStride << 14);
  w[MPE_W_11] = 0x00040001;
  w[MPE_W_SCRATCH_ADDR] = job->scratch.pa;
  w[MPE_W_MB_WIDTH2] = (uint32_t)ctx->mbWidth * 2;
  w[MPE_W_14] = 0;
  w[MPE_W_15] = 0;
  w[MPE_W_CR_ADDR] = pic->planes.vBasePhys;

  if (vcodecConfig.qvxPipeline) {
    vsampleAddRef(pic);
    for (int i = 0; i < job->refCount; i++) vsampleAddRef(job->refs[i]);
    InterlockedIncrement(&qvxhal.inFlight);  // the job, until the MPE thread is done with it
    if (mpeOnly) qvxhal_mpe_queue(job);
    else qvxhal_bsa_queue(t);
  } else {
    if (!mpeOnly) bsa_hw_submit(t);
    qvxhal_mpe_submit(job);
    jobFinished(job);
  }
  return 0;
}

int qvxhal_mpe_submit(au2mpe_t* job) {
  qvxhal_t* q = &qvxhal;
  VideoSample_t* pic = job->owner->picture;
  qvxhal_mpe_prework(job);
  if (!vcodecConfig.mpeSubmitOff) {
    if (MPE_SKIP_IS_SET(job) || __atomic_load_n(&q->qvxFlushing, __ATOMIC_RELAXED)) {
      vsampleMarkFlags(pic, VS_MPE_SKIPPED);  // the BSA thread reads a reference's flags
    } else {
      osal_qvxmpe_driver_submit(&q->mpeDev, &job->req);
      if (q->perfMpe.enabled) perf_sample(&q->perfMpe, job->req.w[MPE_W_TSTART], job->req.w[MPE_W_TEND]);
    }
  }
  q->mpeDev.requests++;
  job->complete = 1;
  qvxhal_mpe_postwork(job);
  return 0;
}

void qvxhal_mpe_queue(au2mpe_t* job) { queuePush(&qvxhal.pictureQueue, job); }

DWORD qvxhal_mpe_thread(LPVOID) {
  qvxhal_t* q = &qvxhal;
  for (;;) {
    au2mpe_t* job = (au2mpe_t*)queuePop(&q->pictureQueue);
    if (!job) continue;
    if (job->flags & MPE_STOP) return 0;
    qvxhal_mpe_submit(job);
    for (int i = 0; i < job->refCount; i++) vsampleRelease(job->refs[i]);
    jobFinished(job);
    vsampleRelease(job->owner->picture);
    qvxhal_output_pictures();
    qvxhal_flight_done();
  }
}

void qvxhal_flight_done(void) {
  if (InterlockedDecrement(&qvxhal.inFlight) == 0) SetEvent(qvxhal.idleEvent);
}

// Waits until every queued transaction and every submitted job has run and
// handed on its pictures (an empty picture queue alone does not mean that
// the job taken last has finished). The count covers both queues, and the
// thread that brings it to 0 sets the idle event: no polling, no sleep.
// The event is auto-reset and may be left set by an earlier drop to 0, so
// the count is tested again after every wake-up.
void qvxhal_wait_idle(void) {
  qvxhal_t* q = &qvxhal;
  // Without the submission threads (not pipelined, or after qvxhal_close)
  // nothing can be in flight.
  if (!vcodecConfig.qvxPipeline || !q->bsaThread.handle) return;
  while (InterlockedExchangeAdd(&q->inFlight, 0) != 0) WaitForSingleObject(q->idleEvent, INFINITE);
}
