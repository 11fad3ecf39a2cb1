// The stand-alone player: settings shared by the command line and the
// playback of one file.
#pragma once

#include <cstdint>

#include "platform/wince/wince.h"

struct vcodec_t;

// ---- Settings (options apply to the files after them)
extern char optDemux[32];   // demultiplexer that overrides the probe
extern char optAcodec[32];  // accepted and stored
extern uint32_t seekTest;   // ff2: random-seek test on
extern uint32_t seekCount;  // ff2: seeks per file (default 100)

// ---- Playback of one file
// Prepares the library and starts the demux thread on `path`, which stays
// valid until playerWaitEnd; returns at once.
void playerStart(const char* path);
// Joins the demux thread and releases what playerStart made.
void playerWaitEnd(void);
// Logs the run report of the current file.
void playerReport(void);

DWORD demux_thread(LPVOID path);  // the file, a const char*
DWORD video_driver_thread(LPVOID arg);
DWORD seek_test_thread(LPVOID arg);

// The seek test's random generator (shared with the feeder; not reset
// between files).
uint32_t playerRandom(void);

// ---- Codecs this build has (codecs.cpp)
// The codec records in registration order; null entries are codecs this
// build does not have.
extern const vcodec_t* const playerCodecs[];
extern const int playerCodecCount;
// A codec's log-zone lookup: zone number of a name, 0 when unknown.
typedef int (*logZoneLookup_t)(const char* name);
// The lookups of the m1log, m2log, m4log, msm4log, h264log and vc1log
// options; null for a decoder this build does not have.
extern const logZoneLookup_t playerLogZones[6];
