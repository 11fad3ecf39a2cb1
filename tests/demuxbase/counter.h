// A test demultiplexer on the framework, over the counter format: a 16-byte
// header ("KITCOUNT", bytes per second as a 32-bit little-endian word, a
// zero word), then 32-bit little-endian words each holding its own file
// offset, so any aligned block tells where it lies. The time index is the
// byte rate: byte o plays at o x 10^7 / rate (100 ns units).
//
// The engine copies what it consumes to its output pins as samples (typed
// as 16-bit stereo PCM at the byte rate, so graphs render them), and
// records every Process call and (when asked) the bytes it consumed. Its
// behaviour comes from settings(): how much to consume, failures to inject.
// graphrun and other programs reach the same choices through the
// environment variable KIT_COUNTER (see counter.cpp).
#pragma once

#include <mutex>
#include <vector>

#include "dshow/streams.h"

// {4A1C7B10-6E2D-4F35-9B80-2C7D1E5F0A31}
KIT_GUID(CLSID_CounterDemux, 0x4a1c7b10, 0x6e2d, 0x4f35, 0x9b, 0x80, 0x2c, 0x7d, 0x1e, 0x5f, 0x0a, 0x31);

namespace counterdemux {

enum Consume {
  CONSUME_ALL,
  CONSUME_ALL_BUT_100,  // leaves the last 100 bytes of the window
  CONSUME_ALTERNATE,    // nothing on every other call, all on the others
  CONSUME_TOO_MUCH,     // reports one byte more than the window holds
  CONSUME_NOTHING,      // never consumes
};

struct Settings {
  Consume consume = CONSUME_ALL;
  bool keepBytes = false;  // record every consumed byte
  int pins = 1;            // output pins made in Init (0 to 2)
  bool deliver = true;     // copy consumed bytes to the outputs
  bool seekable = true;
  HRESULT seekInfoError = S_OK;  // GetSeekInfo answers this when failing
  LONGLONG failAtOffset = -1;    // Process fails once the window reaches it
  HRESULT processError = E_FAIL;
};

struct Call {
  LONGLONG offset;  // file offset of the block that came with this call
  LONG window;      // window length seen
  bool discontinuity;
};

struct Log {
  std::vector<Call> calls;
  std::vector<BYTE> consumed;
  std::vector<LONGLONG> positions;  // SetPositions starts, in order
  std::vector<double> rates;        // SetRate, in order
  int endOfStream = 0;
  int beginFlush = 0, endFlush = 0, resetTiming = 0, released = 0;
};

Settings& settings();
// The log of the engine made last; locked while read.
Log log();
void clear_log();

// The test file: `size` bytes at `rate` bytes per second.
std::vector<BYTE> make_file(size_t size, uint32_t rate);

}  // namespace counterdemux
