// Sound output of the audio renderer: the machine's audio device behind one
// record of functions. The renderer writes PCM as it plays it; the device's
// position (frames played) becomes the renderer's clock.
#pragma once

#include <string>

#include "dshow/strmif.h"

namespace kit::dshow {

struct audio_device_t;  // one open device

struct audio_output_t {
  const char* name;
  // Makes ready what open needs (loads the device's library), so that the
  // first write of a stream does not wait for it; open says what failed.
  // May be nullptr.
  void (*load)();
  // Opens the default device for this PCM format; nullptr (and why in
  // *error) when there is none or it refuses the format.
  audio_device_t* (*open)(const WAVEFORMATEX& format, std::string* error);
  // Hands over up to `bytes` (whole frames), waiting at most waitMs for room
  // in the device's buffer: the bytes taken, -1 when the device failed.
  long (*write)(audio_device_t* device, const BYTE* data, long bytes, int waitMs);
  // Holds or resumes playback; what is queued stays.
  void (*pause)(audio_device_t* device, bool paused);
  // Plays what is queued even though the buffer is not full (stream's end).
  void (*play_out)(audio_device_t* device);
  // Frames played since the device was opened or flushed.
  LONGLONG (*position)(audio_device_t* device);
  // Frames the device's buffer holds.
  LONGLONG (*buffer)(audio_device_t* device);
  // Drops what is queued and not yet played; the position starts again at 0.
  void (*flush)(audio_device_t* device);
  void (*close)(audio_device_t* device);
};

// ALSA's default device (PulseAudio and PipeWire desktops route it to their
// server).
extern const audio_output_t alsa_output;

}  // namespace kit::dshow
