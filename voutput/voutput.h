// Video outputs ("null", "file", "qvxlcd") and the display thread. Three
// output buffers circulate between freeBufferQueue, the render thread,
// displayQueue and the display thread.
#pragma once

#include <cstdint>

#include "platform/wince/wince.h"
#include "common/queue.h"

struct VideoSample_t;

// Output registration record.
struct voutput_t {
  const char* name;         // matched against the voutput option
  const char* description;  // printed when the output starts
  uint32_t type;            // registry slot, 0 to 5
  void (*open)(void);
  // Memory for one output buffer; non-zero: no virtual address was given.
  int (*getBuffer)(void** virt, uint32_t* phys);
  uint32_t (*getFormat)(void);  // colour space of the output's pixels
  void (*getSize)(uint32_t* width, uint32_t* height);
  // Prepares the buffer for one picture; non-zero refuses the picture.
  int (*initOutputVideoSample)(VideoSample_t* pic, VideoSample_t* out);
  int (*outputVideoSample)(VideoSample_t* out);  // shows one buffer
  void (*close)(void);
};

#define VOUTPUT_SLOTS 6
#define VOUTPUT_BUFFERS 3

// The outputs' configuration block: 20 words in this order.
struct voutputConfig_t {
  uint32_t numerator;    // 0  LCD picture size scale numerator (voNumerator)
  uint32_t denominator;  // 1  and denominator (voDenominator)
  uint32_t delay;        // 2  ms the display thread sleeps after each picture
  uint32_t pause;        // 3
  uint32_t lcdSubmit;    // 4  cleared by the LCD open
  uint32_t word5[9];     // 5..13
  uint32_t prepared;     // 14 pictures prepared
  uint32_t word15[5];    // 15..19
};
static_assert(sizeof(voutputConfig_t) == 20 * 4);
extern voutputConfig_t voutputConfig;

// Fills voutputConfig with the defaults (after zeroing it).
void voutputConfigDefaults(voutputConfig_t* cfg);

// Output name chosen by the host ("null", "file", "qvxlcd"); empty: "qvxlcd".
extern char voutputName[32];

// Buffers waiting to be shown (render links) and free buffers (output-buffer
// links); set up by voutputInit, destroyed by voutputStop.
extern queue_t displayQueue;
extern queue_t freeBufferQueue;

// The selected output, or none.
extern const voutput_t* voutput;
extern const voutput_t voutputNull;
extern const voutput_t voutputFile;
extern const voutput_t voutputQvxlcd;

void voutputRegister(const voutput_t* rec);
void voutputInit(void);
void voutputStart(void);
int voutputGetBuffer(VideoSample_t** out);
int voutputPrepare(VideoSample_t* pic, VideoSample_t* out);
int voutputDisplay(VideoSample_t* out);
// Ends the pipeline's display side: joins voutput_thread, destroys the two
// queues and calls the output's close (used by vrenderClose).
void voutputStop(void);

// The display thread (started by voutputStart).
DWORD voutput_thread(LPVOID arg);
