// What a program that builds filter graphs sets up: the built-in classes
// (graph manager, system clock, memory allocator, the platform's filters),
// the registration of the filter libraries, and the platform filters'
// settings.
#pragma once

#include <string>

#include "dshow/strmif.h"

namespace kit::dshow {

struct settings_t {
  // Renderers do not pace to the clock (KIT_CLOCK=fast).
  bool fast = false;
  // The audio renderer writes what it receives to this WAV file ("" none;
  // KIT_AUDIO_WAV, graphrun --wav).
  std::string wavPath;
  // The audio renderer plays to the machine's audio device (KIT_AUDIO=alsa,
  // the default) or to none (KIT_AUDIO=none or wav); renderers that run
  // fast never use one.
  bool audioDevice = true;
  // The MPE1 renderer's dumps in the current folder: dump_WxH.crc and
  // dump_WxH.yuv.
  bool crc = false;
  bool yuv = false;
  // The MPE1 renderer holds this many samples before releasing the oldest.
  int holdSamples = 0;
  // The MPE1 renderer sends a quality Late message of this many 100 ns
  // units for every sample (0: none).
  REFERENCE_TIME sendLate = 0;
  // The audio renderer prints a line on stdout for each flush, new segment
  // and discontinuity it receives (graphrun turns this on).
  bool logStream = false;
};
// Read from the environment on first use; a program may change it before
// building a graph.
settings_t& settings();

// Serves the built-in classes through CoCreateInstance and writes the
// platform filters' registration and the "SubMediaTypes" FOURCC table
// (again on every call, so a registry file switched since is filled too).
void install();

// Registers (or removes) the capture sink as a renderer of any type with the
// lowest merit that Render picks, so that an output nothing else takes is
// captured (graphrun --capture).
void register_capture_sink(bool on);

// Registers (or removes) the stand-ins a media player needs besides: the
// AC-3 decoder (silent) and the ASX playlist source with its "<ASX" check
// bytes. Not part of install(), so graphs of other programs stay as they were.
void register_player_filters(bool on);

// Called (on the building thread) for each registered filter that graph
// building tried and could not create, e.g. one held by another process;
// nullptr removes the hook. For a tool that reports why a stream went
// unrendered.
void set_create_failed_hook(void (*hook)(REFCLSID clsid, HRESULT hr));

// KIT_FILTER_PATH, else the build's filter folder, then the program's folder.
std::string filter_path();
// Registers every filter library on filter_path(); returns how many.
int register_filter_path();

// The platform's video renderer for MPE1 samples.
KIT_GUID(CLSID_MPE1Renderer, 0x6b3a2d71, 0x41c5, 0x4f0e, 0x9a, 0x1d, 0x5e, 0x27, 0x80, 0x4c, 0x13, 0xb2);
// graphrun's capture sink.
KIT_GUID(CLSID_CaptureSink, 0x0d6f4e2a, 0x7b19, 0x4c55, 0x8e, 0x3a, 0x62, 0xf1, 0x0b, 0x9d, 0x24, 0xc7);

}  // namespace kit::dshow
