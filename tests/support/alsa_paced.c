/* A sound device for the tests that takes audio at the pace of a real one:
 * an ALSA plugin (type "kitpaced", loaded from a test's own configuration)
 * whose position moves with the monotonic clock at the stream's rate, that
 * pauses, and that idles while it has nothing to play. What it is given is
 * dropped. Its poll descriptor is a timer that fires every 5 ms. */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

typedef struct {
  snd_pcm_ioplug_t io;
  int timer;
  int running;
  uint64_t since; /* ns: when `base` was played */
  snd_pcm_uframes_t base;
  /* The clock's reads of the position come from another thread than the
   * writes and the graph's pauses: the state above is used under it. */
  pthread_mutex_t lock;
} paced_t;

static uint64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

/* Frames played: up to what was written; a device run dry waits there. */
static snd_pcm_uframes_t played(paced_t* p) {
  snd_pcm_uframes_t f = p->base;
  if (p->running) f += (snd_pcm_uframes_t)((now_ns() - p->since) * p->io.rate / 1000000000u);
  if (f >= p->io.appl_ptr) {
    f = p->io.appl_ptr;
    p->base = f;
    p->since = now_ns();
  }
  return f;
}

static int paced_start(snd_pcm_ioplug_t* io) {
  paced_t* p = io->private_data;
  pthread_mutex_lock(&p->lock);
  p->since = now_ns();
  p->running = 1;
  pthread_mutex_unlock(&p->lock);
  return 0;
}

static int paced_stop(snd_pcm_ioplug_t* io) {
  paced_t* p = io->private_data;
  pthread_mutex_lock(&p->lock);
  p->base = played(p);
  p->running = 0;
  pthread_mutex_unlock(&p->lock);
  return 0;
}

static int paced_pause(snd_pcm_ioplug_t* io, int enable) {
  paced_t* p = io->private_data;
  pthread_mutex_lock(&p->lock);
  if (enable) {
    p->base = played(p);
    p->running = 0;
  } else {
    p->since = now_ns();
    p->running = 1;
  }
  pthread_mutex_unlock(&p->lock);
  return 0;
}

static int paced_prepare(snd_pcm_ioplug_t* io) {
  paced_t* p = io->private_data;
  pthread_mutex_lock(&p->lock);
  p->base = 0;
  p->running = 0;
  pthread_mutex_unlock(&p->lock);
  return 0;
}

static snd_pcm_sframes_t paced_pointer(snd_pcm_ioplug_t* io) {
  paced_t* p = io->private_data;
  pthread_mutex_lock(&p->lock);
  snd_pcm_sframes_t f = (snd_pcm_sframes_t)played(p);
  pthread_mutex_unlock(&p->lock);
  return f;
}

static snd_pcm_sframes_t paced_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                        snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  (void)io;
  (void)areas;
  (void)offset;
  return (snd_pcm_sframes_t)size;
}

/* The timer wakes the writer; it may write when the buffer has room. */
static int paced_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents) {
  paced_t* p = io->private_data;
  uint64_t ticks;
  (void)pfd;
  (void)nfds;
  if (read(p->timer, &ticks, sizeof ticks) < 0) ticks = 0;
  pthread_mutex_lock(&p->lock);
  snd_pcm_uframes_t queued = io->appl_ptr - played(p);
  pthread_mutex_unlock(&p->lock);
  *revents = queued < io->buffer_size ? POLLOUT : 0;
  return 0;
}

static int paced_close(snd_pcm_ioplug_t* io) {
  paced_t* p = io->private_data;
  close(p->timer);
  pthread_mutex_destroy(&p->lock);
  free(p);
  return 0;
}

static const snd_pcm_ioplug_callback_t callbacks = {
    .start = paced_start,
    .stop = paced_stop,
    .pointer = paced_pointer,
    .transfer = paced_transfer,
    .close = paced_close,
    .prepare = paced_prepare,
    .pause = paced_pause,
    .poll_revents = paced_poll_revents,
};

SND_PCM_PLUGIN_DEFINE_FUNC(kitpaced) {
  (void)root;
  (void)conf;
  if (stream != SND_PCM_STREAM_PLAYBACK) return -EINVAL;
  paced_t* p = calloc(1, sizeof *p);
  if (!p) return -ENOMEM;
  pthread_mutex_init(&p->lock, NULL);
  p->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  struct itimerspec every = {{0, 5000000}, {0, 5000000}};
  if (p->timer < 0 || timerfd_settime(p->timer, 0, &every, NULL) < 0) {
    if (p->timer >= 0) close(p->timer);
    free(p);
    return -errno;
  }
  p->io.version = SND_PCM_IOPLUG_VERSION;
  p->io.name = "paced null device";
  p->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
  p->io.callback = &callbacks;
  p->io.private_data = p;
  p->io.poll_fd = p->timer;
  p->io.poll_events = POLLIN;
  int err = snd_pcm_ioplug_create(&p->io, name, stream, mode);
  if (err < 0) {
    close(p->timer);
    free(p);
    return err;
  }
  static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  static const unsigned int formats[] = {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S24_3LE,
                                         SND_PCM_FORMAT_S32_LE};
  if ((err = snd_pcm_ioplug_set_param_list(&p->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(&p->io, SND_PCM_IOPLUG_HW_FORMAT, 4, formats)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 8)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0) {
    snd_pcm_ioplug_delete(&p->io);
    return err;
  }
  *pcmp = p->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(kitpaced);
