// Engine layer: engine memory and picture contexts, MPE jobs and BSA
// transactions with their submission threads, and the processor's work
// around MPE jobs. One state record, `qvxhal`, for the whole process.
#pragma once

#include <cstdint>

#include "platform/wince/wince.h"
#include "common/queue.h"
#include "common/allocator.h"
#include "common/perf.h"
#include "osal/osal_qvx.h"
#include "common/vsample.h"
#include "engine/requests.h"
#include "vcodec/brisolt/firmware.h"

struct au2qvx_t;
struct au2mpe_t;

#define QVX_CONTEXTS 25
#define QVX_CODE_BUFFERS 4
#define QVX_CODE_BUFFER_SIZE 12800
#define QVX_DATA_BUFFER_SIZE 12288
#define QVX_DESC_LIST_SIZE 800
#define QVX_TABLE_BUFFER_SIZE 65536
#define QVX_TABLE_ADDRS 15
#define QVX_SCRATCH_COUNT 160
#define QVX_SCRATCH_SIZE 238080
#define QVX_BSA_MIN 3
#define QVX_BSA_MAX 50
#define QVX_EXTRA_MAX 20
#define QVX_MPE_REFS 32

// Bytes per macroblock of the per-picture buffers.
#define QVX_IFIFO_PER_MB 384
#define QVX_NEIGH_PER_MB 608
#define QVX_PMM_PER_MB 16
#define QVX_OFIFO0_PER_MB 1699  // x qvxBufferPercentage / 100
#define QVX_OFIFO1_PER_MB 1104
#define QVX_SMALL_SIZE 452

// Picture structures.
#define QVX_TOP_FIELD 1
#define QVX_BOTTOM_FIELD 2
#define QVX_FRAME 3

// au2mpe_t flags.
#define MPE_SKIP 0x1u
#define MPE_STOP 0x8u
#define MPE_RANGE1 0x10u         // before: range-convert pair 1 ...
#define MPE_RANGE1_EXPAND 0x20u  // ... expanding, else reducing
#define MPE_RANGE2 0x40u
#define MPE_RANGE2_EXPAND 0x80u
#define MPE_POST_EXPAND 0x100u  // after: range-expand into the post output
#define MPE_POST_MAP 0x200u     // after: range-map into the post output
#define MPE_INTENSITY 0x400u    // before: intensity compensation
#define MPE_PAD_REFS 0x1000u    // before: pad every reference

// au2qvx_t flags.
#define QVX_MPE_ONLY 0x2u  // no BSA work: the job goes straight to the MPE

// au2bsa_t flags.
#define BSA_EXECUTED 0x1u
#define BSA_LAST 0x2u
#define BSA_STOP 0x8u
#define BSA_SIGNAL 0x10u

// One engine buffer: physical address for the engine, virtual for the processor.
struct qvxBuf_t {
  uint32_t pa;
  uint8_t* va;
};

// One BSA transaction.
struct au2bsa_t {
  au2mpe_t* owner;      // the job it belongs to
  uint32_t flags;       // BSA_*
  HANDLE event;         // auto-reset; reset when taken from au2bsaPool
  qvxBuf_t code;        // code image (a qvxCodeBuffer)
  qvxBuf_t data;        // data buffer, QVX_DATA_BUFFER_SIZE bytes
  qvxBuf_t desc;        // IFIFO descriptor list, QVX_DESC_LIST_SIZE bytes
  qvxBuf_t ififoStart;  // owner's IFIFO write position when taken
  int32_t entryCount;   // IFIFO pieces recorded
  int32_t codeLength;   // bytes of code image to load
  int32_t dataLength;   // bytes of data image to load
  bsaRequest_t req;
  struct {
    uint8_t* va;
    uint32_t pa;
    int32_t length;
  } entries[IFIFO_MAX_ENTRIES];
  au2bsa_t* qNext;  // bsaQueue links
  au2bsa_t* qPrev;
  au2bsa_t* poolNext;  // au2bsaPool links
  au2bsa_t* poolPrev;
};

// One MPE job: a frame or one field of a picture.
struct au2mpe_t {
  au2qvx_t* owner;
  int32_t structure;          // QVX_TOP_FIELD, QVX_BOTTOM_FIELD, QVX_FRAME
  uint32_t flags;             // MPE_*
  int32_t complete;           // 1 once run; a frame's second job from the start
  int32_t seq;                // job sequence number
  int32_t mbRows;             // macroblock rows, halved for a field
  int32_t bsaCount;           // transactions ended for this job
  int32_t mbExpected;         // macroblocks the BSA must report
  VideoSample_t* postOutput;  // output of MPE_POST_EXPAND / MPE_POST_MAP
  VideoSample_t* range1Src;
  VideoSample_t* range1Dst;
  VideoSample_t* range2Src;
  VideoSample_t* range2Dst;
  VideoSample_t* intensitySrc;
  VideoSample_t* intensityDst;
  uint8_t rangeMap[4];  // luma on, luma coefficient, chroma on, chroma coefficient
  au2bsa_t* bsa;        // the transaction being filled
  mpeRequest_t req;
  qvxBuf_t pmm;
  qvxBuf_t ofifo0;
  qvxBuf_t ofifo1;
  qvxBuf_t scratch;
  int32_t refCount;
  VideoSample_t* refs[QVX_MPE_REFS];
  au2mpe_t* qNext;  // pictureQueue links
  au2mpe_t* qPrev;
};

// The engine context of one picture.
struct au2qvx_t {
  int32_t width, height;
  int32_t mbWidth, mbHeight;
  int32_t mbCount;
  uint32_t structures;  // OR of the structures started
  uint32_t flags;
  au2mpe_t* job;  // current job
  au2mpe_t job1;  // frame or top field
  au2mpe_t job2;  // bottom field
  int32_t done;   // may leave for display
  HANDLE doneEvent;
  int32_t ififoSize;
  int32_t pmmSize;
  int32_t ofifo0Size, ofifo0Half;
  int32_t ofifo1Size, ofifo1Half;
  int32_t scratchCount;
  qvxBuf_t ififo;       // IFIFO base
  qvxBuf_t ififoWrite;  // IFIFO write position
  qvxBuf_t neigh;       // neighbour buffer
  qvxBuf_t neighHalf;   // its second half
  qvxBuf_t small;       // QVX_SMALL_SIZE bytes
  int32_t neighSize, neighHalfSize;
  int32_t smallSize;
  int32_t padded;
  int32_t ififoRefused;  // the picture's bits did not fit (codec thread only)
  VideoSample_t* picture;
  int32_t index;
  au2qvx_t* qNext;  // displayOrderQueue links
  au2qvx_t* qPrev;
};

struct qvxhal_t {
  int32_t qvxOpen;
  int32_t codecType;
  volatile int32_t qvxFlushing;
  int32_t contextCount;
  int32_t qvxSignalDone;
  au2qvx_t contexts[QVX_CONTEXTS];
  int32_t jobSeq;
  qvxmem_t mem;  // engine memory record
  allocator_t QVXMEM;
  allocator_t YUV;
  int32_t yuvBuilt;
  qvxdev_t bsaDev;
  qvxBuf_t qvxCodeBuffer[QVX_CODE_BUFFERS];
  volatile int32_t qvxCodeLoaded;
  // BSA bookkeeping, touched only by the thread that executes transactions.
  int32_t bsaRoundRobin;
  int32_t bsaTransactions;
  int32_t bsaSliceErrors;
  int32_t bsaDropped;
  int32_t bsaBadReference;
  int32_t bsaMbSum;               // macroblocks of the current field
  int32_t bsaLastSeq;             // sequence number of the last job executed
  uint32_t bsaCarry0, bsaCarry1;  // OFIFO0/OFIFO1 positions carried on
  int32_t qvxClearNeighbours;
  qvxBuf_t qvxTableBuffer;
  qvxBuf_t qvxTableAddr[QVX_TABLE_ADDRS];
  au2bsa_t bsa[QVX_BSA_MAX];
  struct {
    int32_t count;
    int32_t size;
    uint32_t pa;
    uint8_t* va;
  } qvxScratch;
  qvxdev_t mpeDev;  // counts the MPE requests
  queue_t au2bsaPool;
  queue_t displayOrderQueue;
  queue_t pictureQueue;
  queue_t bsaQueue;
  threadRecord_t bsaThread;
  threadRecord_t mpeThread;
  volatile LONG inFlight;  // queued transactions and submitted jobs not yet finished
  HANDLE idleEvent;        // set when inFlight drops to 0
  au2bsa_t bsaStopMarker;
  au2mpe_t mpeStopMarker;
  perf_t perfBsa;  // "QVXBSA"
  perf_t perfMpe;  // "QVXMPE"
};

extern qvxhal_t qvxhal;

// ---- Set-up, limits and picture contexts
int qvxhal_decoder_valid(int codecType, int width, int height);
// The largest picture the engine decodes, in macroblocks (80 x 45).
#define QVX_MAX_MBS 3600

// Clears the layer's record, as a new playback starts.
void qvxhal_reset(void);
void qvxhal_open(int codecType);
void qvxhal_close(void);
void qvxhal_memory_init(vsampleLayout_t* layout, int count);
// Picture planes from the engine's YUV region (vsampleHooks.allocBuffer of a
// host without the renderer); 1 when the region is not built or is full.
int qvxhal_alloc_picture(void** virt, uint32_t* phys, uint32_t bytes, uint32_t alignMask);
void qvxhal_attach_VideoSampleEx(VideoSample_t* pic);
// Resets the picture's context for a new decode (the pool's get hook does it).
void qvxhal_reset_context(VideoSample_t* pic);
au2qvx_t* qvxhal_init_picture(VideoSample_t* pic, int structure);
void qvxhal_add_reference(au2qvx_t* ctx, VideoSample_t* ref);
int qvxhal_picture_done(VideoSample_t* pic);
void qvxhal_output_pictures(void);
// Marks a picture's context done (under the display-order lock).
void qvxhal_set_done(au2qvx_t* ctx);

// ---- MPE jobs
// A job's flags word is shared once its first transaction is queued: the
// BSA thread sets MPE_SKIP for a failed slice while the codec may still add
// flags for the job's later slices. Every flag set on a started job goes
// through qvxhal_mark_job, every read that may meet such a mark through
// qvxhal_job_flags (a plain `flags |= f` could drop the skip and show a
// failed picture). Plain stores are for a job no thread holds (its reset).
inline uint32_t qvxhal_job_flags(const au2mpe_t* job) { return __atomic_load_n(&job->flags, __ATOMIC_RELAXED); }
inline void qvxhal_mark_job(au2mpe_t* job, uint32_t f) { __atomic_fetch_or(&job->flags, f, __ATOMIC_RELAXED); }
int qvxhal_submit_picture(au2qvx_t* ctx);
int qvxhal_mpe_submit(au2mpe_t* job);
void qvxhal_mpe_queue(au2mpe_t* job);
DWORD qvxhal_mpe_thread(LPVOID arg);
void qvxhal_wait_idle(void);
// Counts one queued transaction or submitted job as finished; the last one
// wakes qvxhal_wait_idle.
void qvxhal_flight_done(void);

// ---- BSA transactions
au2bsa_t* qvxhal_get_bsa_transaction(au2mpe_t* job);
void qvxhal_put_bsa_transaction(au2bsa_t* t);
// Puts a transaction record into the pool once (a record already there stays).
void qvxhal_pool_bsa(au2bsa_t* t);
void qvxhal_ififo_record_entry(au2bsa_t* t, uint8_t* va, uint32_t pa, int32_t length);
// Bytes the codec may still copy into the picture's IFIFO.
int32_t qvxhal_ififo_space(au2qvx_t* ctx);
// A picture whose coded bits do not fit its IFIFO (bytes: those it needed so
// far, IFIFO bytes already used included): said once per picture with both
// sizes, raised as UnsupportedMedia; the picture is marked not reconstructed
// (VS_MPE_SKIPPED, which the BSA thread reads when it takes the picture's
// transactions), so that the engine never decodes a cut picture, the picture
// is not shown and the run goes on with the next one.
void qvxhal_ififo_refuse(au2bsa_t* t, int64_t bytes);
// Copies len bytes to the IFIFO write position and records them as one
// piece; checks the space first and copies only what fits (the picture is
// refused when it does not). Returns the bytes copied.
int32_t qvxhal_ififo_copy(au2bsa_t* t, const uint8_t* src, int32_t len);
void qvxhal_bsa_prepare_transaction(au2bsa_t* t);
void bsa_hw_submit(au2bsa_t* t);
void qvxhal_bsa_queue(au2bsa_t* t);
DWORD qvxhal_bsa_thread(LPVOID arg);

// ---- Processor work around MPE jobs
void qvxhal_mpe_prework(au2mpe_t* job);
void qvxhal_mpe_postwork(au2mpe_t* job);
// Ends a field picture whose other field's job never runs (the pair cut
// short): once the engine is idle, that job counts as run and the picture
// (and the copy its post-work would have mapped, not shown either) is
// marked done. The engine threads decide from both jobs whether a picture
// is done: only after they finished is the decision this thread's alone.
void qvxhal_end_missing_job(au2mpe_t* missing);
void qvxhal_pad_picture(VideoSample_t* pic);
void qvxhal_range_reduce(VideoSample_t* src, VideoSample_t* dst);
void qvxhal_range_expand(VideoSample_t* src, VideoSample_t* dst);
void qvxhal_intensity_compensation(VideoSample_t* src, VideoSample_t* dst, int scale, int shift);
// The 256-entry tables of intensity compensation for scale and shift.
void qvxhal_intensity_tables(int scale, int shift, uint8_t luma[256], uint8_t chroma[256]);
// Range mapping of one sample with coefficient c (0..7).
uint8_t qvxhal_range_map(uint8_t v, int c);
