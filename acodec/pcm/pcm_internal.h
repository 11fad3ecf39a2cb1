// The PCM decoding library's state of one stream, shared by its source
// files.
#pragma once

#include "acodec/pcm/pcmdec.h"
#include "formats/chunks.h"

namespace pcm {

// Samples kept between downmix calls: fewer than a group of four frames of
// 8 channels, or a few frames more when a tiny block had no room for them.
constexpr uint32_t kDownmixLeftMax = 64;
// Samples the downmix gathers from the leftover and the block at a time.
constexpr uint32_t kMixChunk = 8192;

struct PcmLibraryState {
  // The stream's format.
  uint16_t tag;
  uint32_t rate;
  uint32_t channels;  // may exceed 2
  uint32_t bits;
  uint32_t blockAlign;
  uint32_t bytesPerSample;
  bool bigEndian;
  uint32_t channelMask;  // the speakers of a WAVE_FORMAT_EXTENSIBLE stream, 0 when not given
  bool headerPending;
  uint32_t outChannels;      // at most 2
  uint32_t downmixChannels;  // the stream's channels when above 2, else 0
  // Start mute and fade-in.
  int startMute;
  int32_t fadeLevel;  // 0x7FFFFFFF at the start of a fade, 0 when none runs
  int32_t fadeStep;   // negative
  int32_t muteSamples;
  // Samples of an incomplete group of frames, put first at the next call.
  uint32_t downmixLeftCount;
  int16_t downmixLeft[kDownmixLeftMax];
  // A refused LPCM quantisation is said once a stream, not once a packet.
  bool lpcmRefusalSaid;
  // A WAV or AIFF header or an LPCM quantisation was refused (and said):
  // nothing of the stream plays, and the decoder answers its next output
  // with CODEC_STREAM_REFUSED.
  bool refused;
  // A WAV or AIFF header whose sound chunk (or format chunk) lies past the
  // first input: the walk goes on over the inputs that follow (walkAt: the
  // file offset of the next input's first byte), with the format chunk's
  // format kept once met.
  bool walking;
  uint64_t walkAt;
  formats::ChunkWalk walk;
  PcmHeader walkFormat;
  bool walkHasFormat;
  // The bytes of the data chunk not yet decoded, when its header gave its
  // size: what follows it (a tag, other chunks) is not sound.
  bool dataBounded;
  uint64_t dataLeft;
  // Four channels folded by the speakers their mask names: each channel's
  // weights (left, right) in Q23.
  bool speakerFold;
  int64_t speakerWeights[4][2];
  // The downmix's gathering area.
  int16_t mixIn[kDownmixLeftMax + kMixChunk];
};

// Sets the fold of a stream's channels by its channel mask, where it names
// the speakers of four channels.
void set_speaker_fold(PcmLibraryState& lib);

// Linear PCM tags: PCM, extensible, AIFF.
inline bool is_linear_tag(uint16_t tag) { return tag == 0x0001 || tag == 0xFFFE || tag == PCM_TAG_AIFF; }

}  // namespace pcm
