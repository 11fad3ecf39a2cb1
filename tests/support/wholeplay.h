// A file played whole through graphrun --fast --wav and checked against an
// independent decoder's output (ref.wav in the same folder):
//  - the length within one codec frame of the reference's;
//  - lossless kinds bit-exact from the first sample to the last (the kit
//    puts out 16 bits: the top 16 bits of the reference's samples);
//  - lossy kinds at a stated SNR floor in every second, after one lag found
//    at the start and one mix of the reference's channels onto each of the
//    kit's (a mono or 5.1 stream comes out stereo): a second lost or played
//    twice moves every second after it off the lag and fails;
//  - the position and duration graphrun prints at the end equal, to the
//    millisecond, to the length written (plus, in containers that keep
//    stamps, where the sound's first stamp lies past the file's start);
//  - no break in the sound: each block's time follows the last block's end
//    (the audio renderer counted no resumption after a gap).
// Built optimised (the comparison runs over every sample of long files).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kit_test {

// A WAV file's format and samples as 32-bit integers at full scale (16 and
// 32 bits signed, little-endian: 16-bit samples in the top bits).
struct Pcm {
  uint32_t rate = 0, channels = 0;
  std::vector<int32_t> samples;  // interleaved
  size_t frames() const { return channels ? samples.size() / channels : 0; }
};
Pcm read_wav(const std::string& path);

// The number after `label` on a line of graphrun's output (-1: no such line).
double printed(const std::string& output, const std::string& label);

// Each field is named where a check is written ({.floorDb = 40, .frame =
// 1024}): a swap of two numbers would compile and weaken the check.
struct WholeCheck {
  bool lossless = false;
  double floorDb = 0;  // lossy: the least SNR of any second against the reference
  int frame = 0;       // samples a frame at the reference's rate (the length's tolerance); 0 for PCM
  // The decoder's start mute and fade-in, which the comparison of the sound
  // leaves out.
  int startMs = 0;
  // Samples the kit plays beyond the reference's, by design.
  int extra = 0;
  // How far past the file's start the sound's first stamp may lie.
  int leadMs = 0;
  // Breaks the audio renderer counts (its sound resumed more than 20 ms
  // after the last block ended).
  int breaks = 0;
};

// Plays dir/`file` with `graphrun` (extra environment `vars`; KIT_AUDIO=none
// is set) into dir/kit.wav and checks it against dir/ref.wav as above.
// A reference at another rate than the kit's output is resampled by ffmpeg
// (lossy kinds only).
void expect_plays_whole(const std::string& dir, const std::string& graphrun, const std::string& file,
                        const WholeCheck& c, std::vector<std::string> vars = {});

}  // namespace kit_test
