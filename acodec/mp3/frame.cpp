// The frame layer: ID3v2 tags and zero runs skipped, headers found with a
// 4-byte window, one frame assembled and decoded per call, then muting,
// fade-in and concealment of damaged frames; the stream record and the
// bit-rate statistics.
#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "acodec/mp3/internal.h"
#include "formats/mpegaudio.h"

namespace mp3 {

mp3_print_fn mp3_debug_print = nullptr;

void print(const char* format, ...) {
  if (!mp3_debug_print) return;
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  mp3_debug_print("%s", text);
}

namespace {

constexpr int32_t kResetMarker = -55;
constexpr int32_t kFadeFull = 0xFFFEFE;
constexpr int32_t kId3Max = 1048576;

bool is_id3(const uint8_t* p) { return p[0] == 'I' && p[1] == 'D' && p[2] == '3'; }

// The tag's whole length (header included) from its 10-byte header.
int32_t id3_length(const uint8_t* p) {
  return ((p[6] & 0x7F) << 21 | (p[7] & 0x7F) << 14 | (p[8] & 0x7F) << 7 | (p[9] & 0x7F)) + 10;
}

void apply_defaults(mp3dec_info* s) {
  if (s->sample_rate < 2000) s->sample_rate = 44100;
  if (s->channels < 1) s->channels = 2;
}

// Publishes the record and statistics for readers on other threads.
void refresh_snapshot(mp3dec_info* s) {
  uint32_t words[Snapshot::kWords];
  std::memcpy(words, &s->current, sizeof s->current);
  const int32_t extra[5] = {s->frames_seen, s->average_bitrate, s->mpeg25, s->lsf, s->last_layer};
  std::memcpy(words + sizeof s->current / 4, extra, sizeof extra);
  Snapshot* snap = s->snapshot;
  const uint32_t seq = snap->sequence.load(std::memory_order_relaxed);
  snap->sequence.store(seq + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  for (int i = 0; i < Snapshot::kWords; i++) snap->words[i].store(words[i], std::memory_order_relaxed);
  snap->sequence.store(seq + 2, std::memory_order_release);
}

// Takes a header that formats::mpeg_audio_parse accepted; 1 for free format.
int decode_mp3_header(const formats::MpegAudioHeader& h, mp3dec_info* s) {
  s->mpeg25 = h.version == 25;
  s->lsf = h.lsf;
  s->sf_index = h.sampling_index + 3 * (s->lsf + s->mpeg25);
  s->layer = h.layer;
  s->crc = h.protection;
  const int index = h.bitrate_index;
  s->bitrate_index = index;
  s->padding = h.padding;
  s->mode = h.mode;
  s->mode_ext = h.mode_ext;
  s->sample_rate = h.sample_rate;
  s->channels = h.channels;
  s->frames_seen++;
  if (index == 0) return 1;  // free format is not decoded
  const int kbit = h.kbps;
  s->bitrate = kbit * 1000;
  s->kbit_sum += kbit;
  if (s->vbr && s->frames_seen > 0) {
    if (s->kbit_sum < 0x0FFFFFFF) s->average_bitrate = (s->kbit_sum * 8 / s->frames_seen) * 125;
    else s->average_bitrate = (s->kbit_sum / s->frames_seen) * 1000;
  } else {
    s->average_bitrate = s->bitrate;
  }
  const int length = h.frame_bytes;
  if (index != s->prev_bitrate_index) {
    s->vbr = s->bitrate_changes >= 11;
    s->bitrate_changes++;
  }
  s->prev_bitrate_index = index;
  s->frame_length = length;
  s->last_frame_length = length;
  s->current.frameLength = length;
  return 0;
}

// Damaged layer III output: where neighbours jump by 12289 or more, every
// value from the third on is low-passed within its parity.
void conceal(int16_t* v, int n) {
  bool jump = false;
  for (int i = 1; i < n && !jump; i++) jump = std::abs(v[i] - v[i - 1]) >= 12289;
  if (!jump) return;
  int32_t hist[2][4];
  for (int p = 0; p < 2; p++)
    for (int k = 0; k < 4; k++) hist[p][k] = v[p < n ? p : 0];  // x[n-4..n-1]
  for (int i = 0; i < n; i++) {
    int32_t* h = hist[i & 1];
    const int32_t x = v[i];
    if (i >= 2) v[i] = static_cast<int16_t>(((h[0] >> 2) + (h[1] >> 2) + (x >> 2) + (h[2] >> 1) + (h[3] >> 1)) >> 1);
    h[0] = h[1];
    h[1] = h[2];
    h[2] = h[3];
    h[3] = x;
  }
}

// Decodes the assembled frame into `out`; returns the values written.
int decode_frame(mp3dec_info* s, int16_t* out) {
  s->br.data = s->frame + 4;
  s->br.pos = s->crc ? 16 : 0;
  s->br.end = static_cast<int64_t>(s->have - 4) * 8;
  int steps;
  if (s->layer == 1) steps = decode_layer1(s);
  else if (s->layer == 2) steps = decode_layer2(s);
  else steps = decode_layer3(s);
  const int ch = s->channels;
  if (ch == 1) {
    synth_steps(s, 0, s->sb[0], steps, out, 1);
    return steps * 32;
  }
  // Channel by channel, each with its own ring, then interleaved: the
  // synthesis stores each channel's samples side by side.
  int16_t pcm[2][36 * 32];
  for (int c = 0; c < 2; c++) synth_steps(s, c, s->sb[c], steps, pcm[c], 1);
  for (int i = 0; i < steps * 32; i++) {
    out[2 * i] = pcm[0][i];
    out[2 * i + 1] = pcm[1][i];
  }
  return steps * 32 * 2;
}

// What `frames` muted frames may take of a channel: as long as they last at
// 44.1 kHz (a frame of 384 values in layer I, 1152 in II and III), so
// that at 8 kHz, where a frame lasts much longer, no more sound is lost.
int32_t mute_values(const mp3dec_info* s, int32_t frames) {
  const int64_t perFrame = s->layer == 1 ? 384 : 1152;
  return static_cast<int32_t>(
      std::clamp<int64_t>(int64_t{frames} * perFrame * std::max(s->sample_rate, 0) / 44100, 0, INT32_MAX));
}

// Raises the mute budget by what `frames` frames may take, saturating.
void add_mute_values(mp3dec_info* s, int32_t frames) {
  s->mute_budget = static_cast<int32_t>(std::min<int64_t>(int64_t{s->mute_budget} + mute_values(s, frames), INT32_MAX));
}

// Muting, fade-in and format tracking of a decoded frame.
void post_process(mp3dec_info* s, int16_t* out, int n) {
  if (s->frame_damaged && n >= 2) conceal(out, n);
  if (s->layer == s->last_layer && s->sample_rate == s->last_rate && s->channels == s->last_channels) {
    if (s->mute_counter > 0) s->mute_counter--;
  } else {
    s->mute_counter = s->last_layer == kResetMarker ? 0 : 14;
    s->mute_budget = mute_values(s, s->mute_counter);
    s->current.sampleRate = s->sample_rate;
    s->current.bitsPerSample = 16;
    s->current.channels = s->channels;
    s->current.channels2 = s->channels;
    s->current.bitRate = s->bitrate;
    s->current.layer = s->layer;
    s->last_layer = s->layer;
    s->last_rate = s->sample_rate;
    s->last_channels = s->channels;
  }
  if (s->mute_request) {
    s->mute_counter += s->mute_request;
    add_mute_values(s, s->mute_request);
    s->mute_request = 0;
    s->fade_gain = kFadeFull;
    s->fade_step = -(kFadeFull / s->channels / s->sample_rate) * 3;
  }
  if (s->mute_counter > 0 && s->mute_budget > 0) {
    const int channels = std::max(s->channels, 1);
    const int values = static_cast<int>(std::min<int64_t>(n, int64_t{s->mute_budget} * channels));
    std::memset(out, 0, sizeof(int16_t) * values);
    s->mute_budget -= values / channels;
    if (values == n) return;
    out += values;  // the budget ran out: the rest fades in
    n -= values;
  }
  if (s->mute_counter == 0) s->mute_budget = 0;
  for (int i = 0; i < n && s->fade_gain; i++) {
    out[i] = static_cast<int16_t>((out[i] * ((kFadeFull - s->fade_gain) >> 8)) >> 16);
    s->fade_gain += s->fade_step;
    if (s->fade_gain < 0) s->fade_gain = 0;
  }
}

// Whether the four bytes at p may follow the frame whose header `s` holds:
// a header of its layer, rate, CRC use and channel count (what stays within
// a stream), or a tag.
bool may_follow(const uint8_t* p, const mp3dec_info* s) {
  if (is_id3(p) || (p[0] == 'T' && p[1] == 'A' && p[2] == 'G')) return true;
  formats::MpegAudioHeader next;
  return formats::mpeg_audio_parse(formats::mpeg_audio_word(p), &next, formats::kMpegAudioReservedVersionAs25) &&
         next.layer == s->layer && next.sample_rate == s->sample_rate && next.protection == s->crc &&
         next.channels == s->channels;
}

int32_t find_header_and_decode_one_frame(int16_t* out, int32_t* out_size, const uint8_t* in, int32_t len,
                                         mp3dec_info* s) {
  const int room = *out_size >= 0 ? *out_size : 0;
  *out_size = 0;
  int32_t pos = 0, skipped = 0;
  // Bytes to read: those to read again first, then the input's.
  auto pending = [&] { return s->replay_len - s->replay_pos; };
  auto take = [&](uint8_t* to, int32_t n) {
    const int32_t again = std::min(n, pending());
    std::memcpy(to, s->replay + s->replay_pos, again);
    s->replay_pos += again;
    if (n > again) std::memcpy(to + again, in + pos, n - again);
    pos += n - again;
  };
  // Where the next byte read lies, from the start of this call's input; a
  // frame under way began in the bytes before.
  auto cursor = [&] { return pos - pending(); };
  s->frame_start = cursor() - s->have;
  // A frame that waits for its follower when the input has ended is the
  // stream's last.
  auto last_frame = [&] {
    return s->input_ended && s->verify_next && s->frame_length > 0 && s->have >= s->frame_length &&
           pending() + len - pos == 0;
  };
  while (pending() + len - pos > 0 || last_frame()) {
    if (s->frame_length == 0) {
      while (s->have < 4 && pending() + len - pos > 0) take(s->frame + s->have++, 1);
      if (s->have < 4) break;
      const uint8_t* f = s->frame;
      if (is_id3(f)) return -3;
      const uint32_t h = formats::mpeg_audio_word(f);
      const bool tag = f[0] == 'T' && f[1] == 'A' && f[2] == 'G';
      formats::MpegAudioHeader header;
      bool valid = !tag && formats::mpeg_audio_parse(h, &header, formats::kMpegAudioReservedVersionAs25);
      if (valid && skipped > 3) {
        s->mute_counter += 4;
        add_mute_values(s, 4);
        s->last_layer = s->layer;
        s->last_rate = s->sample_rate;
        s->last_channels = s->channels;
      }
      if (valid && decode_mp3_header(header, s) != 0) valid = false;
      if (!valid) {
        // Zero bytes passed over are padding or a gap, not damage: they
        // neither mute what follows nor count as lost sync.
        if (f[0] != 0) {
          skipped++;
          s->search_skipped++;
        }
        std::memmove(s->frame, s->frame + 1, 3);
        s->have = 3;
        continue;
      }
      s->resynced = s->search_skipped > 0;
      s->search_skipped = 0;
      s->frame_start = cursor() - 4;  // the header's first byte (the window holds the last four read)
      s->verify_next = (s->resynced || s->entered_anywhere) && s->frame_length <= kFrameMax;
      if (s->frame_length > kFrameMax) s->frame_length = kFrameMax;
    }
    const bool follows = s->verify_next && !last_frame();
    const int32_t need = s->frame_length + (follows ? 4 : 0);
    const int32_t n = std::max(0, std::min(need - s->have, pending() + len - pos));
    take(s->frame + s->have, n);
    s->have += n;
    if (s->have < need) break;
    uint8_t follower[4];
    s->have = std::min(s->have, need);  // a last frame's few bytes after it are no header
    if (follows) {
      if (!may_follow(s->frame + s->frame_length, s)) {
        // A false header (in damaged data, or in a frame's data where the
        // input began inside a frame): the search goes on from the byte
        // after it, through the bytes read for it.
        uint8_t again[sizeof s->replay];
        const int32_t held = s->have - 1, left = std::min<int32_t>(pending(), sizeof again - held);
        std::memcpy(again, s->frame + 1, held);
        std::memcpy(again + held, s->replay + s->replay_pos, left);
        std::memcpy(s->replay, again, held + left);
        s->replay_len = held + left;
        s->replay_pos = 0;
        s->have = 0;
        s->frame_length = 0;
        skipped++;
        s->search_skipped++;
        continue;
      }
      std::memcpy(follower, s->frame + s->frame_length, 4);
      s->have = s->frame_length;
    }
    // The frame is whole: decode it where the caller has room, else into a
    // frame of our own and hand over what fits.
    int16_t local[36 * 32 * 2];
    int16_t* target = room >= static_cast<int>(sizeof local) ? out : local;
    const int values = decode_frame(s, target);
    post_process(s, target, values);
    int bytes = values * 2;
    if (target == local) std::memcpy(out, local, std::min(bytes, room));
    *out_size = bytes;
    s->decoded_start = s->frame_start;
    s->have = 0;
    s->frame_length = 0;
    s->entered_anywhere = 0;
    s->verify_next = 0;
    if (follows) {
      // The next header, read already, opens the search.
      std::memcpy(s->frame, follower, 4);
      s->have = 4;
    }
    break;
  }
  apply_defaults(s);
  return pos;
}

void publish(mp3dec_info* s) {
  Mp3StreamInfo& c = s->current;
  Mp3StreamInfo& p = s->published;
  if (c.sampleRate == p.sampleRate && c.channels2 == p.channels2 && c.layer == p.layer) {
    s->publish_counter = 0;
    return;
  }
  if (s->publish_counter < 5) {
    s->publish_counter++;
    return;
  }
  p.sampleRate = c.sampleRate;
  p.bitsPerSample = c.bitsPerSample;
  p.channels = c.channels;
  p.channels2 = c.channels2;
  p.bitRate = c.bitRate;
  p.frameLength = c.frameLength;
  p.layer = c.layer;
}

}  // namespace

mp3dec_info* mp3dec_create() {
  auto* s = static_cast<mp3dec_info*>(std::calloc(1, sizeof(mp3dec_info)));
  if (!s) return nullptr;
  s->snapshot = new (std::nothrow) Snapshot();
  if (!s->snapshot) {
    std::free(s);
    return nullptr;
  }
  return s;
}

void mp3dec_destroy(mp3dec_info* s) {
  if (!s) return;
  delete s->snapshot;
  std::free(s);
}

void reset_mp3_decoder(mp3dec_info* s) {
  // The snapshot pointer (the last member) is never written here: readers on
  // other threads follow it while the decoder resets.
  std::memset(static_cast<void*>(s), 0, offsetof(mp3dec_info, snapshot));
  s->last_layer = s->last_rate = s->last_channels = kResetMarker;
  s->mute_request = 4;
  s->publish_counter = 5;
  s->published.sampleRate = s->published.channels2 = s->published.layer = kResetMarker;
  layer3_reset(s);
  refresh_snapshot(s);
}

void mp3_entered_anywhere(mp3dec_info* s) { s->entered_anywhere = 1; }

void mp3_input_ended(mp3dec_info* s, bool ended) { s->input_ended = ended; }

bool mp3_bytes_pending(const mp3dec_info* s) {
  return s->replay_pos < s->replay_len ||
         (s->input_ended && s->verify_next && s->frame_length > 0 && s->have >= s->frame_length);
}

void mp3_last_frame(const mp3dec_info* s, Mp3FrameFormat* out) {
  out->sampleRate = s->sample_rate;
  out->channels = s->channels;
  out->afterResync = s->resynced != 0;
  out->startOffset = s->decoded_start;
}

void get_mp3_stream_info(Mp3StreamInfo* out, int32_t* frames, int32_t* bitrate, mp3dec_info* s) {
  const Snapshot* snap = s->snapshot;
  uint32_t words[Snapshot::kWords];
  for (;;) {
    const uint32_t before = snap->sequence.load(std::memory_order_acquire);
    if (before & 1) continue;
    for (int i = 0; i < Snapshot::kWords; i++) words[i] = snap->words[i].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (snap->sequence.load(std::memory_order_relaxed) == before) break;
  }
  Mp3StreamInfo r;
  std::memcpy(&r, words, sizeof r);
  int32_t extra[5];
  std::memcpy(extra, words + sizeof r / 4, sizeof extra);
  std::memset(r.mode, 0, sizeof r.mode);
  if (extra[2]) std::snprintf(r.mode, sizeof r.mode, "MPEG2.5 layer 3");
  else if (extra[3] || r.channels > 2)
    std::snprintf(r.mode, sizeof r.mode, "MPEG 2 layer %d", static_cast<int>(extra[4]));
  else std::snprintf(r.mode, sizeof r.mode, "MPEG 1 layer %d", static_cast<int>(extra[4]));
  if (out) *out = r;
  if (frames) *frames = extra[0];
  if (bitrate) *bitrate = extra[1];
}

int32_t mp3_decode(int16_t* out, int32_t* out_size, const uint8_t* in, int32_t in_len, Mp3StreamInfo* info,
                   mp3dec_info* s) {
  apply_defaults(s);
  const int32_t room = *out_size;
  *out_size = 0;
  s->skip = 0;
  int32_t result;
  if (in_len < 0) in_len = 0;
  if (in_len >= 3 && is_id3(in)) {
    // A tag header cut by the chunk's end cannot be measured: the chunk goes.
    const int32_t tag = in_len >= 10 ? id3_length(in) : kId3Max + 1;
    if (tag > kId3Max) {
      result = in_len;
      goto done;
    }
    if (tag >= in_len) {
      s->pending_skip = tag - in_len;
      result = in_len;
      goto done;
    }
    s->skip = tag;
  }
  if (s->pending_skip) {
    if (s->pending_skip >= in_len) {
      s->pending_skip -= in_len;
      result = in_len;
      goto done;
    }
    s->skip = s->pending_skip;
    s->pending_skip = 0;
  }
  // Zero bytes inside a frame are the frame's: only a run between frames
  // is passed over.
  if (s->frame_length == 0 && s->replay_pos == s->replay_len && s->skip < in_len && in[s->skip] == 0) {
    int32_t count = 0;
    while (s->skip + count < in_len && in[s->skip + count] == 0) count++;
    if (count >= 501) {
      *out_size = MP3_ZERO_RUN;
      result = s->skip + count;
      goto done;
    }
  }
  {
    int32_t produced = room;
    const int32_t used = find_header_and_decode_one_frame(out, &produced, in + s->skip, in_len - s->skip, s);
    if (produced > room) {
      print("mp3_decode final_output_size %d > %d max_out_size\n", produced, room);
      produced = room;
    }
    *out_size = produced;
    if (used != -3) {
      result = used + s->skip;
      if (s->decoded_start >= 0) s->decoded_start += s->skip;
    } else {
      *out_size = 0;
      reset_mp3_decoder(s);
      result = -3;
      for (int32_t i = 0; i + 3 <= in_len; i++) {
        if (!is_id3(in + i)) continue;
        const int32_t tag = i + 10 <= in_len ? id3_length(in + i) : kId3Max + 1;
        if (tag > kId3Max) {
          s->skip = s->pending_skip = 0;
          result = in_len;
        } else if (static_cast<int64_t>(i) + tag >= in_len) {
          s->pending_skip = static_cast<int32_t>(i + tag - in_len);
          result = in_len;
        } else {
          result = i + tag;
        }
        break;
      }
      s->skip = 0;
    }
  }
done:
  publish(s);
  if (info) *info = s->published;
  refresh_snapshot(s);
  return result;
}

}  // namespace mp3
