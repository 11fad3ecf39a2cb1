// The audio device through ALSA's "default" PCM: interleaved little-endian
// PCM as the renderer receives it (8-bit unsigned, 16, 24 or 32-bit signed),
// a buffer of about half a second, writes that wait in poll() for room.
// libasound is loaded when a renderer that plays to the device is made: the
// programs that link the host and play no sound (--fast runs, KIT_AUDIO=none,
// most tests) do not pay for loading and relocating it at start.
#include "host/builtin/audioout.h"

#ifdef KIT_HAVE_ALSA
#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <cstdarg>

namespace kit::dshow {

struct audio_device_t {
  snd_pcm_t* pcm = nullptr;
  unsigned frameBytes = 0;
  // Frames handed over since open or flush: written by the streaming thread,
  // read by the clock's.
  std::atomic<LONGLONG> written{0};
  // The graph pauses and flushes from its own thread while the streaming
  // thread writes: the pause flag and the PCM's start, pause, drop and
  // prepare are serialised (never across a wait for room).
  std::mutex control;
  bool paused = false;  // under control
  bool canPause = false;
};

namespace {

// Every libasound function used here, called through the record below.
#define KIT_ALSA_FUNCTIONS(X)    \
  X(snd_lib_error_set_handler)   \
  X(snd_strerror)                \
  X(snd_pcm_open)                \
  X(snd_pcm_set_params)          \
  X(snd_pcm_get_params)          \
  X(snd_pcm_close)               \
  X(snd_pcm_hw_params_malloc)    \
  X(snd_pcm_hw_params_free)      \
  X(snd_pcm_hw_params_current)   \
  X(snd_pcm_hw_params_can_pause) \
  X(snd_pcm_writei)              \
  X(snd_pcm_state)               \
  X(snd_pcm_start)               \
  X(snd_pcm_wait)                \
  X(snd_pcm_recover)             \
  X(snd_pcm_pause)               \
  X(snd_pcm_delay)               \
  X(snd_pcm_drop)                \
  X(snd_pcm_prepare)             \
  X(snd_pcm_nonblock)            \
  X(snd_pcm_drain)

struct Alsa {
#define KIT_ALSA_POINTER(f) decltype(&::f) f;
  KIT_ALSA_FUNCTIONS(KIT_ALSA_POINTER)
#undef KIT_ALSA_POINTER
};

// ALSA reports on standard error by itself; the renderer says in one line
// what happened instead.
void quiet(const char*, int, const char*, int, const char*, ...) {}

// Set once the library is loaded: every entry but open has an open device,
// so it is set there.
const Alsa* lib = nullptr;

// The library, loaded once and never unloaded (a device may outlive any one
// renderer); nullptr and why in *error when it cannot be loaded.
const Alsa* alsa(std::string* error) {
  static std::string failure;
  static const Alsa* const loaded = []() -> const Alsa* {
    void* handle = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      failure = why ? why : "libasound.so.2 not loaded";
      return nullptr;
    }
    auto* a = new Alsa;
#define KIT_ALSA_LOOKUP(f)                                    \
  a->f = reinterpret_cast<decltype(&::f)>(dlsym(handle, #f)); \
  if (!a->f) {                                                \
    failure = "libasound.so.2 has no " #f;                    \
    delete a;                                                 \
    return nullptr;                                           \
  }
    KIT_ALSA_FUNCTIONS(KIT_ALSA_LOOKUP)
#undef KIT_ALSA_LOOKUP
    a->snd_lib_error_set_handler(quiet);
    lib = a;
    return a;
  }();
  if (!loaded) *error = failure;
  return loaded;
}

snd_pcm_format_t format_of(const WAVEFORMATEX& f) {
  switch (f.wBitsPerSample) {
    case 8: return SND_PCM_FORMAT_U8;
    case 16: return SND_PCM_FORMAT_S16_LE;
    case 24: return SND_PCM_FORMAT_S24_3LE;
    case 32: return SND_PCM_FORMAT_S32_LE;
  }
  return SND_PCM_FORMAT_UNKNOWN;
}

void alsa_load() {
  std::string ignored;
  alsa(&ignored);
}

audio_device_t* alsa_open(const WAVEFORMATEX& f, std::string* error) {
  const Alsa* a = alsa(error);
  if (!a) return nullptr;
  snd_pcm_format_t format = format_of(f);
  if (format == SND_PCM_FORMAT_UNKNOWN || f.nChannels == 0 || f.nSamplesPerSec == 0) {
    *error = "format not playable";
    return nullptr;
  }
  snd_pcm_t* pcm = nullptr;
  int rc = a->snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (rc < 0) {
    *error = a->snd_strerror(rc);
    return nullptr;
  }
  // No resampling or conversion beyond what the device's plugins do.
  rc = a->snd_pcm_set_params(pcm, format, SND_PCM_ACCESS_RW_INTERLEAVED, f.nChannels, f.nSamplesPerSec, 1, 500000);
  if (rc < 0) {
    *error = a->snd_strerror(rc);
    a->snd_pcm_close(pcm);
    return nullptr;
  }
  auto* d = new audio_device_t;
  d->pcm = pcm;
  d->frameBytes = f.nBlockAlign;
  snd_pcm_hw_params_t* hw = nullptr;
  if (a->snd_pcm_hw_params_malloc(&hw) == 0) {
    if (a->snd_pcm_hw_params_current(pcm, hw) == 0) d->canPause = a->snd_pcm_hw_params_can_pause(hw) != 0;
    a->snd_pcm_hw_params_free(hw);
  }
  return d;
}

long alsa_write(audio_device_t* d, const BYTE* data, long bytes, int waitMs) {
  snd_pcm_uframes_t frames = static_cast<snd_pcm_uframes_t>(bytes) / d->frameBytes;
  if (frames == 0) return 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::unique_lock<std::mutex> control(d->control);
    snd_pcm_sframes_t n = lib->snd_pcm_writei(d->pcm, data, frames);
    if (n >= 0) {
      d->written += n;
      // Playing starts with the first audio, not once the buffer is full:
      // the graph's other renderers wait for this clock to move.
      if (!d->paused && lib->snd_pcm_state(d->pcm) == SND_PCM_STATE_PREPARED) lib->snd_pcm_start(d->pcm);
      return static_cast<long>(n) * static_cast<long>(d->frameBytes);
    }
    if (n == -EAGAIN) {
      // A buffer filled while paused has not started: it starts now.
      if (!d->paused && lib->snd_pcm_state(d->pcm) == SND_PCM_STATE_PREPARED) lib->snd_pcm_start(d->pcm);
      control.unlock();
      lib->snd_pcm_wait(d->pcm, waitMs);  // room, or the time-out: the caller checks for a stop and comes back
      return 0;
    }
    // An underrun (the stream ran dry) or a suspend: start again.
    if (lib->snd_pcm_recover(d->pcm, static_cast<int>(n), 1) < 0) return -1;
  }
  return 0;
}

void alsa_pause(audio_device_t* d, bool paused) {
  std::lock_guard<std::mutex> control(d->control);
  if (d->paused == paused) return;
  d->paused = paused;
  // A device that cannot pause plays out what it holds and then runs dry;
  // the next write starts it again.
  if (!d->canPause) return;
  snd_pcm_state_t state = lib->snd_pcm_state(d->pcm);
  if ((paused && state == SND_PCM_STATE_RUNNING) || (!paused && state == SND_PCM_STATE_PAUSED))
    lib->snd_pcm_pause(d->pcm, paused ? 1 : 0);
}

// A device opened paused holds what it was given; a stream's end starts it.
void alsa_play_out(audio_device_t* d) {
  std::lock_guard<std::mutex> control(d->control);
  if (lib->snd_pcm_state(d->pcm) == SND_PCM_STATE_PREPARED && d->written > 0) lib->snd_pcm_start(d->pcm);
}

LONGLONG alsa_position(audio_device_t* d) {
  snd_pcm_sframes_t delay = 0;
  snd_pcm_state_t state = lib->snd_pcm_state(d->pcm);
  if (state == SND_PCM_STATE_RUNNING || state == SND_PCM_STATE_PAUSED || state == SND_PCM_STATE_DRAINING) {
    if (lib->snd_pcm_delay(d->pcm, &delay) < 0) delay = 0;
  } else if (state == SND_PCM_STATE_PREPARED) {
    delay = static_cast<snd_pcm_sframes_t>(d->written);  // queued, not started
  }
  if (delay < 0) delay = 0;
  LONGLONG played = d->written - delay;
  return played < 0 ? 0 : played;
}

LONGLONG alsa_buffer(audio_device_t* d) {
  snd_pcm_uframes_t buffer = 0, period = 0;
  return lib->snd_pcm_get_params(d->pcm, &buffer, &period) == 0 ? static_cast<LONGLONG>(buffer) : 0;
}

void alsa_flush(audio_device_t* d) {
  std::lock_guard<std::mutex> control(d->control);
  lib->snd_pcm_drop(d->pcm);
  lib->snd_pcm_prepare(d->pcm);
  d->written = 0;
  d->paused = false;
}

void alsa_close(audio_device_t* d) {
  if (!d) return;
  // What was handed over plays out (an end of stream waited for it; a stop
  // flushed first).
  lib->snd_pcm_nonblock(d->pcm, 0);
  lib->snd_pcm_drain(d->pcm);
  lib->snd_pcm_close(d->pcm);
  delete d;
}

}  // namespace

const audio_output_t alsa_output = {
    .name = "alsa",
    .load = alsa_load,
    .open = alsa_open,
    .write = alsa_write,
    .pause = alsa_pause,
    .play_out = alsa_play_out,
    .position = alsa_position,
    .buffer = alsa_buffer,
    .flush = alsa_flush,
    .close = alsa_close,
};

}  // namespace kit::dshow

#else  // built without ALSA: there is never a device

namespace kit::dshow {
namespace {
audio_device_t* none_open(const WAVEFORMATEX&, std::string* error) {
  *error = "built without ALSA";
  return nullptr;
}
}  // namespace

const audio_output_t alsa_output = {
    .name = "alsa",
    .load = nullptr,
    .open = none_open,
    .write = nullptr,
    .pause = nullptr,
    .play_out = nullptr,
    .position = nullptr,
    .buffer = nullptr,
    .flush = nullptr,
    .close = nullptr,
};

}  // namespace kit::dshow
#endif
