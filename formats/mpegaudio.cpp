/*
 * Decodes a 32-bit MPEG audio header word into fields and a frame length, and reads the seek table
 * an encoder may leave in a stream's first frame. mpeg_audio_parse refuses reserved codes before
 * it indexes the rate tables, then derives the length. mpeg_audio_vbr_parse builds on that result:
 * layer, half-rate flag and channels locate the tag, and the frame length bounds what xing_parse
 * or vbri_parse may read. Nothing is kept between calls.
 */
#include "formats/mpegaudio.h"

#include <cstring>
#include <utility>

namespace formats {

namespace {

// Indexed by [lsf][layer - 1][bitrate_index]. Index 15 has no column, so it must be refused before
// a lookup.
const int16_t kKbps[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
const int kRates[3] = {44100, 48000, 32000};

uint32_t be32(const uint8_t* p) { return mpeg_audio_word(p); }
uint32_t be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

bool tag_at(const uint8_t* frame, size_t length, size_t at, const char* tag) {
  return at + 4 <= length && memcmp(frame + at, tag, 4) == 0;
}

// Xing or "Info" at `at`: flags, then the fields they announce in order.
bool xing_parse(const uint8_t* frame, size_t length, size_t at, MpegAudioVbrHeader* out) {
  if (at + 8 > length) return false;
  // Filled locally, so a failed parse leaves the caller with the cleared result from
  // mpeg_audio_vbr_parse, not half a table.
  MpegAudioVbrHeader v;
  v.kind = frame[at] == 'X' ? MpegAudioVbrHeader::kXing : MpegAudioVbrHeader::kInfo;
  const uint32_t flags = be32(frame + at + 4);
  size_t p = at + 8;
  if (flags & 1) {
    if (p + 4 > length) return false;
    v.frames = be32(frame + p);
    p += 4;
  }
  if (flags & 2) {
    if (p + 4 > length) return false;
    v.bytes = be32(frame + p);
    p += 4;
  }
  if (flags & 4) {
    if (p + 100 > length) return false;
    // Without both counts the entries place nothing.
    if (v.frames > 0 && v.bytes > 0) {
      v.toc.reserve(100);
      for (int i = 0; i < 100; i++) {
        const uint8_t e = frame[p + i];
        if (i > 0 && e < frame[p + i - 1]) {  // a falling table places nothing; the counts still hold
          v.toc.clear();
          break;
        }
        // Widened to 64 bits before multiplying, since a 32-bit count times 100 or 255 can
        // overflow. With 1000 frames and 4,000,000 bytes, entry 50 holding 128 gives frame 500 and
        // byte 2,000,000.
        v.toc.push_back({static_cast<uint64_t>(v.frames) * i / 100, static_cast<uint64_t>(v.bytes) * e / 256});
      }
    }
    p += 100;
  }
  // Skipped without a bounds check of its own because nothing is read here; the p + 24 test below
  // covers the new position.
  if (flags & 8) p += 4;
  // The encoder's extension: its name, then the delay and padding at 21.
  if (p + 24 <= length &&
      (memcmp(frame + p, "LAME", 4) == 0 || memcmp(frame + p, "Lavc", 4) == 0 || memcmp(frame + p, "Lavf", 4) == 0)) {
    // Two 12-bit values share three bytes: 24 04 6C gives a delay of 0x240 = 576 and a padding of
    // 0x46C = 1132.
    v.encoder_delay = static_cast<int>(frame[p + 21] << 4 | frame[p + 22] >> 4);
    v.encoder_padding = static_cast<int>((frame[p + 22] & 15) << 8 | frame[p + 23]);
  }
  *out = std::move(v);
  return true;
}

// VBRI at `at`: version, delay, quality, bytes, frames, then its table's
// entry count, scale, entry size (1 to 4 bytes) and frames per entry.
bool vbri_parse(const uint8_t* frame, size_t length, size_t at, MpegAudioVbrHeader* out) {
  if (at + 26 > length) return false;
  MpegAudioVbrHeader v;
  v.kind = MpegAudioVbrHeader::kVbri;
  v.bytes = be32(frame + at + 10);
  v.frames = be32(frame + at + 14);
  const uint32_t entries = be16(frame + at + 18), scale = be16(frame + at + 20), size = be16(frame + at + 22),
                 perEntry = be16(frame + at + 24);
  if (size < 1 || size > 4 || entries > kMpegAudioVbriMaxEntries) return false;
  const size_t p = at + 26;
  // A zero in any of these leaves the seek table empty, yet the frame and byte counts are still
  // returned.
  if (entries > 0 && perEntry > 0 && scale > 0) {
    if (p + static_cast<size_t>(entries) * size > length) return false;
    v.toc.reserve(entries + 1);
    v.toc.push_back({0, 0});
    uint64_t byte = 0;
    for (uint32_t i = 0; i < entries; i++) {
      uint32_t e = 0;
      for (uint32_t k = 0; k < size; k++) e = e << 8 | frame[p + i * size + k];
      // Each entry is the scaled size of one run, not a position, so the offsets are a running
      // sum. Entry i closes its run at frame (i + 1) * perEntry, which is why {0, 0} is pushed
      // first.
      byte += static_cast<uint64_t>(e) * scale;
      const uint64_t next = static_cast<uint64_t>(i + 1) * perEntry;
      // The last entry may run past the stream's frames and bytes.
      if ((v.frames > 0 && next >= v.frames) || (v.bytes > 0 && byte >= v.bytes)) break;
      v.toc.push_back({next, byte});
    }
  }
  *out = std::move(v);
  return true;
}

}  // namespace

int mpeg_audio_kbps(int lsf, int layer, int bitrate_index) {
  if (lsf < 0 || lsf > 1 || layer < 1 || layer > 3 || bitrate_index < 0 || bitrate_index > 14) return 0;
  return kKbps[lsf][layer - 1][bitrate_index];
}

int mpeg_audio_frame_bytes(int layer, int lsf, int kbps, int sample_rate, int padding) {
  if (kbps <= 0 || sample_rate <= 0) return 0;
  if (layer == 1) return (12000 * kbps / sample_rate + padding) * 4;
  if (layer == 2) return 144000 * kbps / sample_rate + padding;
  // Layer III at the half rates carries half the slots of a frame.
  return 144000 * kbps / (sample_rate << lsf) + padding;
}

int mpeg_audio_frame_samples(const MpegAudioHeader& h) {
  return h.layer == 1 ? 384 : h.layer == 3 && h.lsf ? 576 : 1152;
}

bool mpeg_audio_vbr_parse(const uint8_t* frame, size_t length, MpegAudioVbrHeader* out) {
  *out = MpegAudioVbrHeader{};
  MpegAudioHeader h;
  if (length < 4 || !mpeg_audio_parse(mpeg_audio_word(frame), &h)) return false;
  // Only this frame's bytes hold its table.
  if (h.frame_bytes > 0 && static_cast<size_t>(h.frame_bytes) < length) length = static_cast<size_t>(h.frame_bytes);
  if (h.layer == 3) {
    // Side information size depends on rate and channels, so an MPEG-1 stereo tag sits at 4 + 32 =
    // 36, or 38 with a CRC.
    const size_t side = h.lsf ? (h.channels == 1 ? 9 : 17) : (h.channels == 1 ? 17 : 32);
    // After the side information; some writers leave the CRC out of the count.
    for (size_t at : {4 + side + (h.protection ? 2 : 0), 4 + side}) {
      if (tag_at(frame, length, at, "Xing") || tag_at(frame, length, at, "Info"))
        return xing_parse(frame, length, at, out);
    }
  }
  // Unlike Xing, this offset is fixed whatever the channel count, and it is tried for every layer.
  if (tag_at(frame, length, 36, "VBRI")) return vbri_parse(frame, length, 36, out);
  return false;
}

bool mpeg_audio_parse(uint32_t h, MpegAudioHeader* out, unsigned flags) {
  const int version_bits = h >> 19 & 3;  // 0: 2.5, 1: reserved, 2: MPEG-2, 3: MPEG-1
  const int layer_bits = h >> 17 & 3;
  const int index = h >> 12 & 15;
  const int sampling = h >> 10 & 3;
  // These tests also keep the lookups below in range: layer_bits 0 would become layer 4, index 15
  // lies past the 15 columns and sampling 3 past kRates.
  if ((h >> 21) != 0x7FF || layer_bits == 0 || index == 15 || sampling == 3) return false;
  if (version_bits == 1 && !(flags & kMpegAudioReservedVersionAs25)) return false;
  MpegAudioHeader f{};
  f.version = version_bits == 3 ? 1 : version_bits == 2 ? 2 : 25;
  f.lsf = f.version == 1 ? 0 : 1;
  f.layer = 4 - layer_bits;
  f.protection = !(h >> 16 & 1);
  f.bitrate_index = index;
  f.sampling_index = sampling;
  // Free format (index 0) yields 0 here, which makes frame_bytes 0 as well. For 0xFFFB9064 the
  // fields are MPEG-1, layer III, index 9: 128 kbit/s at 44100 Hz, 417 bytes.
  f.kbps = kKbps[f.lsf][f.layer - 1][index];
  f.sample_rate = kRates[sampling] >> (f.version == 1 ? 0 : f.version == 2 ? 1 : 2);
  f.padding = h >> 9 & 1;
  f.mode = h >> 6 & 3;
  f.mode_ext = h >> 4 & 3;
  f.channels = f.mode == 3 ? 1 : 2;
  f.frame_bytes = mpeg_audio_frame_bytes(f.layer, f.lsf, f.kbps, f.sample_rate, f.padding);
  *out = f;
  return true;
}

}  // namespace formats
