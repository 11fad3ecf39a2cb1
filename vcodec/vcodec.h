// The codec core: the registry of codec records, the configuration block,
// the trial open, the codec and watchdog threads, the asynchronous flush and
// the picture services the codecs share. One codec runs at a time; all state
// is process-wide.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/wince/wince.h"
#include "common/log.h"
#include "common/queue.h"
#include "common/bitbuffer.h"
#include "common/bitstream.h"
#include "common/vsample.h"

// vcodecType: the registry slot of each codec.
enum {
  VCODEC_YUV = 1,
  VCODEC_MPEG1 = 2,
  VCODEC_MPEG2 = 3,
  VCODEC_MPEG4 = 4,
  VCODEC_H263 = 5,
  VCODEC_H264 = 6,
  VCODEC_WMV7 = 7,
  VCODEC_WMV9 = 8,
  VCODEC_VC1 = 9,
  VCODEC_MSMPEG4V1 = 10,
  VCODEC_MSMPEG4V2 = 11,
  VCODEC_MSMPEG4V3 = 12,
  VCODEC_JPEG = 13,
  VCODEC_LIBJPEG = 14,
};
#define VCODEC_SLOTS 15

// A codec's registration record (one static record per codec, registered
// with vcodecRegister; see the contract of the four entries in vcodec.cpp).
struct vcodec_t {
  const char* name;         // matched against the vcodec option
  const char* description;  // printed when the codec thread starts
  uint32_t type;            // vcodecType, its registry slot
  uint32_t contextSize;     // bytes of the codec's context; 0 none
  // Trial and real set-up on a zeroed context; non-zero accepts.
  int (*open)(void* ctx, const uint8_t* codecData, uint32_t codecDataLength, const vcodec_t* rec);
  void (*flush)(void* ctx);  // records a flush request; called under the stream queue's lock
  void (*run)(void* ctx);    // the whole decode loop, until the end-of-stream byte
  void (*close)(void* ctx);
};

// A flag that one thread sets and another polls without a lock (a flush
// request, a drop switch): every read and write is atomic, with the syntax
// of a plain field. Trivially copyable, so a zeroed record holds 0.
//
// The flag has an aligned 8-byte word to itself: the compiler may test
// neighbouring plain fields (a && b on two adjacent bytes) with one load of
// the word around them, and that plain load must never cover the flag while
// another thread stores it.
template <typename T>
struct alignas(8) vcFlag {
  T value;
  operator T() const { return __atomic_load_n(&value, __ATOMIC_ACQUIRE); }
  // Returns the value, not the flag: a chain a = b = 0 stores each atomically
  // (a flag returned would be copied into a plainly).
  T operator=(T v) {
    __atomic_store_n(&value, v, __ATOMIC_RELEASE);
    return v;
  }
  T exchange(T v) { return __atomic_exchange_n(&value, v, __ATOMIC_ACQ_REL); }
};
static_assert(sizeof(vcFlag<uint8_t>) == 8 && sizeof(vcFlag<uint32_t>) == 8);

// The core's configuration block: 42 words in this order, zeroed and filled
// by the host. Word numbers in the comments; words 1 and 41 are native
// pointers here, words 8-9 one double, and each drop switch (24-26) a flag
// of 8 bytes.
struct vcodecConfig_t {
  uint32_t type;                                      // 0  codec type
  const uint8_t* codecData;                           // 1  codec-specific header bytes from the container
  uint32_t codecDataLength;                           // 2
  uint32_t streaming;                                 // 3  1: the input has no sample boundaries
  uint32_t width;                                     // 4  from the container, 0 unknown
  uint32_t height;                                    // 5
  uint32_t word6;                                     // 6
  uint32_t word7;                                     // 7
  double rate;                                        // 8-9 playback rate (default 1.0)
  uint32_t watchdog;                                  // 10 watchdog on (default 1)
  uint32_t watchdogPeriod;                            // 11 seconds (default 3)
  uint32_t vcDumpBb;                                  // 12 dump every node taken from the stream queue
  uint32_t vcDecodeOrder;                             // 13 pictures handed on in decode order
  uint32_t word14;                                    // 14
  uint32_t word15;                                    // 15
  uint32_t firstError;                                // 16 first error kind of the playback
  uint32_t lastError;                                 // 17 last error kind
  uint32_t word18;                                    // 18
  uint32_t dropNonI;                                  // 19 drop every picture that is not an I picture
  uint32_t word20;                                    // 20
  uint32_t word21;                                    // 21
  uint32_t word22;                                    // 22
  uint32_t word23;                                    // 23
  vcFlag<uint32_t> dropI;                             // 24 drop I pictures (cleared by a flush)
  vcFlag<uint32_t> dropP;                             // 25 drop P pictures
  vcFlag<uint32_t> dropB;                             // 26 drop B pictures
  uint32_t handedOn;                                  // 27 pictures handed on
  uint32_t progress;                                  // 28 pictures finished (the watchdog reads it)
  uint32_t dropped;                                   // 29 pictures dropped
  uint32_t largestPicture;                            // 30 largest compressed picture, bytes
  uint32_t qvxBufferPercentage;                       // 31 (default 36)
  uint32_t qvxExtra;                                  // 32 extra pictures in a main pool (0 to 20)
  uint32_t qvxPerf;                                   // 33 performance capture
  uint32_t qvxPipeline;                               // 34 engine work queued to the submission threads (default 1)
  uint32_t qvxTrace;                                  // 35
  uint32_t qvxSubmitOff;                              // 36 submission off for all blocks (nothing reads it)
  uint32_t bsaSubmitOff;                              // 37 submission off for BSA
  uint32_t mpeSubmitOff;                              // 38 submission off for MPE
  uint32_t bsaError;                                  // 39 report failed BSA transactions
  uint32_t bsaBuffers;                                // 40 (default 25; 3 to 50)
  void (*errorCallback)(int kind, const char* name);  // 41 or none
};
extern vcodecConfig_t vcodecConfig;

// ---- Core state (started and stopped with the pipeline)

// The registry, the selected record and its context.
extern const vcodec_t* vcodecs[VCODEC_SLOTS];
extern const vcodec_t* vcodec;
extern void* vcodecContext;

// The codec's input and the flags read under its lock.
extern queue_t videoStreamQueue;
extern int vcFlushing;   // from vcodecAsyncFlushStart to vcodecFlushDone
extern int vcAccepting;  // pushes are queued; otherwise their nodes are freed
extern int vcInRun;      // the codec's run entry executes: flushes go to the codec
// Flushes started (vcodecAsyncFlushStart): a drain that sees it change was
// cut short by a flush.
extern uint32_t vcFlushCount;

// The codec bitstream: the codecs read their input through it.
extern bitstream_t vcodecBitstream;

// Events: discontinuity consumed (set by a codec), flush done, watchdog wake-up.
extern HANDLE vcDiscontinuityEvent;
extern HANDLE vcFlushDoneEvent;
extern HANDLE vcWatchdogEvent;

// The two threads of the core.
extern threadRecord_t vcodecThread;
extern threadRecord_t vcWatchdogThread;

// The end-of-stream record (flags VS_END_OF_STREAM), outside the pools.
extern VideoSample_t eosVideoSample;

// The last layout used for picture pools (cleared at pipeline start).
extern vsampleLayout_t vcLastLayout;

// Output timing state, reset by every flush (the interpolation and
// rate-logged flags stay). The codec thread records input times as it takes
// pictures; the output side reads them, on another thread, under the lock.
#define VC_TIMESTAMP_RING 25
struct vcOutputTiming_t {
  int interpolating;       // output times computed from the previous one
  int64_t lastOutputTime;  // where the next interpolated picture starts
  int64_t lastTimestamp;   // last input time recorded into the ring
  int firstPicture;        // the next output picture is the first since a reset
  int rateLogged;          // the frame-rate line was logged
  int monotonic;           // the ring holds one increasing entry per picture
  int64_t ring[VC_TIMESTAMP_RING];
  int ringIndex;      // next entry to write
  int ringReadIndex;  // next entry to read
};
extern vcOutputTiming_t vcTiming;
extern std::mutex vcTimingLock;

// Remembered B-picture drop (see vcodecDropPicture).
extern int vcDropB;

// Last picture number that updatePicCurrent lets pass (host option; default
// no limit).
extern uint32_t picStop;
// Pictures that updatePicCurrent counted but that stand for no decoded
// picture (a not-coded VOP, the placeholder of a packed stream); the host's
// report leaves them out of the pictures decoded. The host clears it per file.
extern uint32_t picPlaceholders;

// ---- Registry and configuration (host side)
void vcodecRegister(const vcodec_t* rec);
// Selects a codec by type (or by the vcodec option's name); 0 or -1.
int vcodec_select(int type);
// The codec name a host asks for in place of the configured type ("" none).
extern char vcodecOverride[32];
const char* vcodecTypeName(int type);
// The codec types vcodecConfigValid accepts, one bit a type
// (VCODEC_TYPE_BIT): by default MPEG-1 to JPEG. A host that registers another
// set of codecs sets its own at start.
#define VCODEC_TYPE_BIT(type) (1u << (type))
extern uint32_t vcodecAcceptedTypes;
// Checks the configuration and opens the codec on trial; non-zero accepts.
int vcodecConfigValid(void);
// Asks the running codec to flush; returns at once. Wait on vcFlushDoneEvent.
void vcodecAsyncFlushStart(void);
// The start-up configuration, for a new input type (and the stand-alone
// player's start): vcodecConfig and the output timing.
void vcodecResetConfig(void);

// Pipeline helpers for the renderer's start and stop: config counters,
// flags, queue, events and the two threads; and their teardown after the
// end-of-stream node was pushed (join the codec thread, drain, free the
// context, stop the watchdog, destroy the queue and events).
void vcodecStartThreads(void);
void vcodecStopThreads(void);

// ---- Stream queue (host and codec side)
// Queues a chain of nodes; frees it when the core does not accept input.
void vcodecStreamPush(bitBuffer_t* chain);
bitBuffer_t* vcodecStreamPop(void);
// The filter build's input side, in place of the stand-alone player's
// feeder. Hands one input buffer to the codec without copying it;
// `release(arg)` runs once when the codec is done with it (at once when it is
// empty or no codec runs).
void vcodecStreamPushBuffer(void (*release)(void* arg), void* arg, const uint8_t* data, uint32_t length, int64_t start,
                            int64_t duration);
// Returns when the codec has consumed everything queued before it, or at
// once while a drain is aborted.
bool vcodecDrainStreamWait(void);  // false when a flush or stop aborted the drain
// On from a flush's (or stop's) start to its end: a drain in progress
// returns, and none waits meanwhile.
void vcodecAbortDrain(bool on);
// Waits for a flush started with vcodecAsyncFlushStart.
void vcodecAsyncFlushWait(void);
// Counts input taken (a node, by the codec or by the demultiplexer that feeds
// it): the watchdog takes it as progress beside the pictures finished, so a
// codec starved while the input is still being read is not taken for a hung one.
void vcodecNoteInput(void);
void vcodecDrainStream(void);
bitBuffer_t* vcodecStartBitstream(void);
bitBuffer_t* vcodecRefill(bitstream_t* bs);
int vcodecNextPacket(void);
void vcodecDumpBitBuffer(const bitBuffer_t* node);

// ---- Codec side
void vcodecFlushDone(void);
// The end of a decoder's flush step, its pictures flushed: after a
// discontinuity the engine is let go idle and the discontinuity signalled;
// then a flush request, when one was made, is answered.
void vcodecEndFlushStep(bool discontinuity, vcFlag<uint8_t>* flushRequest);
// Creates a pool of count pictures (a main pool holds the engine's extra
// ones too). A new picture size, or another number of pictures for a pool
// that exists, first waits for every picture to come back and makes all
// pools and engine memory anew. A flush or stop ends that wait: 0, nothing
// made (the codec drops the picture and asks again at its next); else 1.
int vcodecAllocVideoSamples(uint32_t flags, vsampleLayout_t* layout, int count);
VideoSample_t* vcodecGetVideoSample(uint32_t pool);
// The same, but a flush or stop ends the wait for a free picture: none then
// (the codec drops the picture). For codecs that take no picture as a drop.
VideoSample_t* vcodecTakeVideoSample(uint32_t pool);
// True when the current sample's time has gone to a picture already (or it
// had none): the next picture taken would get no time.
bool vcodecSampleTimeTaken(void);
// A picture that holds no place among the output's times: it takes the
// sample's time as vcodecGetVideoSample does but records none, and the ring
// stays in use. A picture never shown (a not-coded VOP), or one whose place
// a later sample takes (a B-picture packed into its anchor's sample, whose
// placeholder sample follows). None when a flush or stop ended the wait.
VideoSample_t* vcodecGetUnlistedVideoSample(uint32_t pool);
// Output times are no longer taken from the ring (a packed picture's
// placeholder did not come).
void vcodecStopTimeRing(void);
// A picture of the time given, for a thread other than the codec's (the
// video-off path): the codec thread's bitstream time is neither read nor
// taken, and output times are the pictures' own from then on. None when a
// flush or stop ended the wait for a free picture.
VideoSample_t* vcodecGetTimedVideoSample(uint32_t pool, int64_t timestamp, int64_t duration);
void vcodecReusePicture(VideoSample_t* pic, VideoSample_t* src);
int vcodecDropPicture(uint32_t flags);
int vcodecOutputPicture(VideoSample_t* pic);
// Where vcodecOutputPicture hands pictures on, with vcodecOutputContext:
// the renderer installs vrenderOutputSink (vrenderRegister); a host without
// it installs its own.
extern int (*vcodecOutputSink)(void* context, VideoSample_t* pic);
extern void* vcodecOutputContext;
void updatePicCurrent(VideoSample_t* pic);
// Raises an error kind from codec or engine code (records it in words 16, 17).
void vcodecError(errorKind kind);
// Where a host's do_assert that serves an object of its own (the filter
// build) hands each raised kind on, with vcodecErrorContext. Installed and
// cleared while no thread of the core runs.
extern void (*vcodecErrorSink)(void* context, errorKind kind);
extern void* vcodecErrorContext;
// Where the codec thread's refusals (LOG_REFUSE, log_refusal) go, each as it
// is made, with vcodecErrorContext: the filter says them as its own. Without
// it they stay debug lines. Installed and cleared with vcodecErrorSink.
extern void (*vcodecRefusalSink)(void* context, const wchar_t* sentence);

// Picture hooks. A host that wraps pictures (the filter build) installs the
// two callbacks and the context they get: created runs once per new record
// after its engine context, destroyed when the pools are torn down.
extern void (*vcodecPictureCreated)(void* context, VideoSample_t* pic);
extern void (*vcodecPictureDestroyed)(void* context, VideoSample_t* pic);
extern void* vcodecPictureContext;
void vcodecAttachVideoSample(VideoSample_t* pic);
void vcodecResetAttachment(VideoSample_t* pic);
void vcodecDetachVideoSample(VideoSample_t* pic);

// ---- Threads
DWORD vcodec_thread(LPVOID arg);
DWORD vcWatchdog_thread(LPVOID arg);
