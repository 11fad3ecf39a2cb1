// The decoder's state record and the calls between its layers: the frame
// layer (frame.cpp), layers I and II (layer12.cpp), layer III (layer3.cpp,
// huffman.cpp) and the polyphase synthesis (synth.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <atomic>

#include "acodec/mp3/mp3dec.h"
#include "common/cpu.h"
#include "formats/bitreader.h"

namespace mp3 {

// Q23: 1 << 23 is full scale. Products are formed in 64 bits.
inline int32_t mulq23(int32_t a, int32_t b) { return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 23); }

// Eight 64-bit values side by side, for transforms taken several at a time
// (steps of the synthesis, subbands of the IMDCT), one per lane.
typedef int64_t Lanes __attribute__((vector_size(64)));

// (x c) >> 23 in 64 bits, of one value or of Lanes: the transforms' product
// (imdct36.h, dct32.h), whose vector forms give their own.
struct Mul64 {
  template <class T>
  [[gnu::always_inline]] static T mul(T x, int32_t c) {
    return (x * static_cast<int64_t>(c)) >> 23;
  }
};

// The 64-bit-lane forms, which take inputs beyond the 32-bit vector forms'
// bounds, are plain functions that the compiler also builds, inlined whole
// into a wrapper, for processors with AVX-512 and with AVX2 (the lanes then
// become vectors); lanes_form picks one of the three once.
#if defined(__x86_64__)
#define MP3_LANES_V4 [[gnu::flatten]] __attribute__((target("avx2,avx512f,avx512bw,avx512cd,avx512dq,avx512vl")))
#define MP3_LANES_AVX2 [[gnu::flatten]] KIT_AVX2
#else
#define MP3_LANES_V4
#define MP3_LANES_AVX2
#endif

template <class Form>
Form lanes_form(Form v4, Form avx2, Form plain) {
  return kit::cpu_has(kit::CPU_X86_64_V4) ? v4 : kit::cpu_has(kit::CPU_AVX2) ? avx2 : plain;
}

// Saturates a 64-bit intermediate to 32 bits.
inline int32_t sat32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// Bounds of a transform's values, found by running it on them: each value
// stands for the largest magnitude it can take, sums add them, a product
// (x c) >> 23 rounds its bound up; top() is the largest seen. Tells how
// large the inputs may be for every value to stay within 32 bits.
struct Magnitude {
  int64_t m = 0;
  static int64_t& top() {
    static thread_local int64_t largest;
    return largest;
  }
  static Magnitude of(int64_t m) {
    if (m > top()) top() = m;
    return {m};
  }
  Magnitude operator+(Magnitude o) const { return of(m + o.m); }
  Magnitude operator-(Magnitude o) const { return of(m + o.m); }
  Magnitude operator-() const { return *this; }
  Magnitude& operator+=(Magnitude o) { return *this = *this + o; }
};

struct MulMagnitude {
  static Magnitude mul(Magnitude x, int32_t c) { return Magnitude::of(((x.m * (c < 0 ? -int64_t{c} : c)) >> 23) + 1); }
};

// The largest input magnitude b for which run(b), the transform on inputs
// of magnitude b, keeps every value within 32 bits.
template <class Run>
int32_t magnitude_bound(Run run) {
  int64_t lo = 0, hi = INT32_MAX;
  while (lo < hi) {
    const int64_t mid = (lo + hi + 1) / 2;
    Magnitude::top() = mid;
    run(Magnitude{mid});
    if (Magnitude::top() <= INT32_MAX) lo = mid;
    else hi = mid - 1;
  }
  return static_cast<int32_t>(lo);
}

constexpr int kFrameMax = 1792;     // longer frames are decoded from their start
constexpr int kReservoirMax = 511;  // main_data_begin's largest value

// Bits of one frame, most significant first. Reads past `end` give zero
// bits, so lengths taken from the stream never move the reader outside its
// buffer.
using BitReader = formats::BitReader;

struct GranuleInfo {
  int part2_3_length, big_values, global_gain, scalefac_compress;
  int window_switching, block_type, mixed_block, table_select[3], subblock_gain[3];
  int region1_start, region2_start;  // lines
  int preflag, scalefac_scale, count1table_select;
  int long_bands, short_start;  // bands with long exponents; first short band
  int intensity_scale;          // LSF right channel of an intensity frame
  int slen[4];                  // LSF partition widths
  int lsf_table;                // LSF partition row
};

struct mp3dec_info {
  // Mute and fade.
  int32_t mute_request, mute_counter, fade_gain, fade_step;
  // Output values a channel may still lose to the mute counter: its frames
  // last at most as long as at 44.1 kHz, so low rates lose no more time.
  int32_t mute_budget;
  int32_t last_layer, last_rate, last_channels;
  // Skipping.
  int32_t skip, pending_skip;
  // Frame building.
  int32_t frame_length;  // 0 while searching
  int32_t frame_damaged;
  int32_t have;  // bytes assembled in `frame`
  // Bytes passed over since the last frame's end while searching, and
  // whether any came before the frame being built (sync was lost).
  int32_t search_skipped, resynced;
  // Where the frame being built began, in bytes from the start of the
  // current call's input (negative: in the input of calls before), and
  // where the last frame decoded began.
  int32_t frame_start, decoded_start;
  // A frame found after lost sync is taken only when the next frame's
  // header (of its layer and rate) follows it, read into `frame` behind it.
  int32_t verify_next;
  int32_t entered_anywhere;  // the first header too (mp3_entered_anywhere)
  int32_t input_ended;       // no follower will come (mp3_input_ended)
  // The bytes after the first of a header that its follower refused, read
  // again before more input (replay_pos of replay_len read).
  int32_t replay_len, replay_pos;
  uint8_t replay[kFrameMax + 8];
  uint8_t frame[kFrameMax + 8];
  // Layer III main data kept for the next frames (the bit reservoir).
  int32_t reservoir_len;
  uint8_t reservoir[kReservoirMax];
  uint8_t main_data[kReservoirMax + kFrameMax + 8];
  BitReader br;
  // Header fields.
  int32_t mpeg25, lsf, sf_index, layer, crc, bitrate_index, mode, mode_ext, sample_rate, channels, padding;
  // Statistics.
  int32_t frames_seen, bitrate, kbit_sum, bitrate_changes, vbr, average_bitrate, last_frame_length;
  int32_t prev_bitrate_index;
  // Stream information: current and published records.
  Mp3StreamInfo current, published;
  int32_t publish_counter;
  // Layers I and II.
  uint8_t allocation[2][32];
  uint8_t scfsi[2][32];
  uint8_t scale_index[2][32][3];
  // Subband samples of one frame, Q23.
  int32_t sb[2][36][32];
  // Synthesis rings: the V vectors of 16 steps (1024 values) and a mirror.
  int32_t ring[2][2048];
  int32_t ring_pos[2];
  // Layer III.
  int32_t xr[2][576];
  int32_t overlap[2][32][18];
  int16_t exponent[576];
  int32_t unit[576];  // the value of a count1 one at each line's exponent
  // What readers on other threads see; kept across resets.
  struct Snapshot* snapshot;
};
static_assert(offsetof(mp3dec_info, snapshot) + sizeof(Snapshot*) == sizeof(mp3dec_info),
              "reset_mp3_decoder clears everything before the snapshot pointer, which must come last");

// What readers on other threads see, refreshed after each call without
// ever waiting for them (a sequence lock: a reader copies again when the
// count moved or was odd while it copied).
struct Snapshot {
  enum { kWords = sizeof(Mp3StreamInfo) / 4 + 5 };  // the record, frames, average, mpeg25, lsf, layer
  std::atomic<uint32_t> sequence{0};
  std::atomic<uint32_t> words[kWords] = {};
};

// Layers I and II; each returns the synthesis steps it filled (12, 36).
int decode_layer1(mp3dec_info* s);
int decode_layer2(mp3dec_info* s);
// Layer III from the frame in s->frame; returns 36 (MPEG-1) or 18 (LSF).
int decode_layer3(mp3dec_info* s);
void layer3_reset(mp3dec_info* s);

// One synthesis step: 32 subband samples (Q23) to 32 output samples at
// out[0], out[stride], ...
void synth_step(mp3dec_info* s, int ch, const int32_t* samples, int16_t* out, int stride);
// `count` consecutive steps of one channel (step t's output at out + 32 t
// stride): synth_step's values, the DCTs taken several steps at a time.
void synth_steps(mp3dec_info* s, int ch, const int32_t (*samples)[32], int count, int16_t* out, int stride);

void print(const char* format, ...);

}  // namespace mp3
