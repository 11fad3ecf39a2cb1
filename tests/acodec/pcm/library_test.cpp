// The PCM decoding library and the PCM_ buffering over it: LPCM packets,
// the WAV/AIFF header parse, the linear PCM resynchronisation check, the
// ADPCM blocks and their damage handling, the fold to stereo, the start
// mute and the fade after a flush, step and buffer accounting.
#include <gtest/gtest.h>

#include "acodec/pcm/pcm_internal.h"
#include "tests/acodec/pcm/pcm_support.h"

// The PCM library's state of the stream under test.
static pcm::PcmLibraryState lib;

namespace {

using namespace pcm_test;

// The library state reset for a stream of `w`, as the wrapper sets it up.
void setup(const WAVEFORMATEX& w) {
  pcm::PcmFormat f{};
  pcm::PcmMode mode{};
  pcm::reset_pcm_library(lib, pcm::PCM_RESET_STREAM_START, false, &f);
  const BYTE none = 0;
  pcm::setup_pcm_format(lib, &none, 1, &f, &mode, reinterpret_cast<const BYTE*>(&w), sizeof w);
}

struct Step {
  int used;
  std::vector<int16_t> out;
};
Step step(const bytes_t& in, uint32_t space = 65536) {
  static BYTE out[65536];
  pcm::PcmFormat f{};
  uint32_t written = 0;
  const int used =
      pcm::decode_wav_audio(lib, &f, out, &written, space, true, in.data(), static_cast<uint32_t>(in.size()));
  return {used, samples_of(out, written)};
}

TEST(PcmLibrary, MpegLpcmPacket) {
  bytes_t packet(2007, 0);
  packet[0] = 0xA0;
  packet[5] = 0x01;  // 16 bits, 48 kHz, 2 channels
  packet[6] = 0x80;
  packet[7] = 0x12;
  packet[8] = 0x34;
  BYTE out[8192];
  uint32_t length = 1;
  pcm::decode_mpeg_lpcm_packet(lib, out, &length, sizeof out, 2007, packet.data());
  EXPECT_EQ(length, 2000u);
  EXPECT_EQ(samples_of(out, 2)[0], 0x1234);
  // No dynamic-range byte 0x80: missing header; 20 and 24-bit refused.
  for (BYTE b5 : {0x41, 0x81}) {
    packet[5] = b5;
    pcm::decode_mpeg_lpcm_packet(lib, out, &length, sizeof out, 2007, packet.data());
    EXPECT_EQ(length, 0u) << int(b5);
  }
  packet[5] = 0x01;
  packet[6] = 0x00;
  pcm::decode_mpeg_lpcm_packet(lib, out, &length, sizeof out, 2007, packet.data());
  EXPECT_EQ(length, 0u);
  // Output room, packet limit, a packet shorter than its header.
  packet[6] = 0x80;
  pcm::decode_mpeg_lpcm_packet(lib, out, &length, 1000, 2007, packet.data());
  EXPECT_EQ(length, 0u);
  bytes_t big(8207 + 7, 0);
  big[6] = 0x80;
  std::vector<BYTE> room(16384);
  pcm::decode_mpeg_lpcm_packet(lib, room.data(), &length, 16384, static_cast<uint32_t>(big.size()), big.data());
  EXPECT_EQ(length, 0u);
  pcm::decode_mpeg_lpcm_packet(lib, out, &length, sizeof out, 3, packet.data());
  EXPECT_EQ(length, 0u);
}

TEST(PcmLibrary, WavHeaderFieldsComeFromTheFmtChunkWherever) {
  const WAVEFORMATEX w = wave_format(1, 1, 22050, 16);
  bytes_t junk = {'J', 'U', 'N', 'K'};
  put32(junk, 28);
  junk.resize(junk.size() + 28, 0);
  const bytes_t file = wav_file(w, s16({100, 200, 300}), junk);
  pcm::PcmHeader h{};
  const long at = pcm::parse_wav_aiff_header(file.data(), static_cast<uint32_t>(file.size()), &h);
  EXPECT_EQ(at, static_cast<long>(file.size() - 6));
  EXPECT_EQ(h.tag, 1);
  EXPECT_EQ(h.channels, 1u);
  EXPECT_EQ(h.rate, 22050u);
  EXPECT_EQ(h.bits, 16u);
  // Cut inside "fmt ", a RIFF that is not WAVE, 9 channels: refused; no
  // header at all: 0.
  EXPECT_EQ(pcm::parse_wav_aiff_header(file.data(), 50, &h), -1);
  bytes_t avi = file;
  memcpy(&avi[8], "AVI ", 4);
  EXPECT_EQ(pcm::parse_wav_aiff_header(avi.data(), static_cast<uint32_t>(avi.size()), &h), -1);
  const bytes_t nine = wav_file(wave_format(1, 9, 22050, 16), s16({1}));
  EXPECT_EQ(pcm::parse_wav_aiff_header(nine.data(), static_cast<uint32_t>(nine.size()), &h), -1);
  const bytes_t raw = s16({1, 2, 3, 4});
  EXPECT_EQ(pcm::parse_wav_aiff_header(raw.data(), static_cast<uint32_t>(raw.size()), &h), 0);
}

// WAVE_FORMAT_EXTENSIBLE takes its coding from the SubFormat's first word
// (ffmpeg's WAV of A-law at 96 kHz was decoded as 8-bit PCM); a fmt chunk
// too short to hold it stays linear PCM.
TEST(PcmLibrary, ExtensibleWavTakesItsSubFormat) {
  const auto file = [](uint16_t subFormat, uint32_t fmtSize) {
    bytes_t b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    put32(b, fmtSize);
    put16(b, 0xFFFE);
    put16(b, 2);
    put32(b, 96000);
    put32(b, 192000);
    put16(b, 2);
    put16(b, 8);
    put16(b, static_cast<uint16_t>(fmtSize - 18));
    b.resize(b.size() + fmtSize - 18, 0);
    if (fmtSize >= 40) memcpy(&b[20 + 24], &subFormat, 2);  // the SubFormat GUID's first word
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, 4);
    b.insert(b.end(), {0x55, 0xD5, 0x2A, 0xAA});
    return b;
  };
  const struct {
    uint16_t subFormat;
    uint32_t fmtSize;
    uint16_t tag;
  } cases[] = {
      {0x0006, 40, 0x0006}, {0x0007, 40, 0x0007}, {0x0002, 40, 0x0002}, {0x0001, 40, 0x0001}, {0x0006, 18, 0xFFFE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subFormat);
    const bytes_t f = file(c.subFormat, c.fmtSize);
    pcm::PcmHeader h{};
    ASSERT_EQ(pcm::parse_wav_aiff_header(f.data(), static_cast<uint32_t>(f.size()), &h),
              static_cast<long>(f.size() - 4));
    EXPECT_EQ(h.tag, c.tag);
    EXPECT_EQ(h.rate, 96000u);
  }
}

bytes_t aiff(uint32_t commSize, bool marks) {
  auto be16 = [](bytes_t& b, uint32_t v) {
    b.push_back(static_cast<BYTE>(v >> 8));
    b.push_back(static_cast<BYTE>(v));
  };
  auto be32 = [&](bytes_t& b, uint32_t v) {
    be16(b, v >> 16);
    be16(b, v & 0xFFFF);
  };
  bytes_t b = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'F', 'C', 'O', 'M', 'M'};
  be32(b, commSize);
  be16(b, 2);
  be32(b, 4);
  be16(b, 16);
  // 44100 as an 80-bit extended value.
  b.insert(b.end(), {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0});
  b.resize(b.size() + (commSize - 18), 0);
  if (marks) {
    // Two markers, names "ab" (3 + pad) and "c" (2).
    b.insert(b.end(), {'M', 'A', 'R', 'K'});
    be32(b, 2 + 6 + 4 + 6 + 2);
    be16(b, 2);
    be16(b, 1);
    be32(b, 0);
    b.insert(b.end(), {2, 'a', 'b', 0});
    be16(b, 2);
    be32(b, 3);
    b.insert(b.end(), {1, 'c'});
  }
  b.insert(b.end(), {'S', 'S', 'N', 'D'});
  be32(b, 8 + 16);
  be32(b, 0);
  be32(b, 0);
  for (int i = 0; i < 4; i++) be16(b, static_cast<uint32_t>(0x0100 * (i + 1)));
  return b;
}

TEST(PcmLibrary, AiffHeader) {
  pcm::PcmHeader h{};
  const bytes_t file = aiff(18, true);
  const long at = pcm::parse_wav_aiff_header(file.data(), static_cast<uint32_t>(file.size()), &h);
  ASSERT_EQ(at, static_cast<long>(file.size() - 8));
  EXPECT_EQ(h.tag, pcm::PCM_TAG_AIFF);
  EXPECT_EQ(h.rate, 44100u);
  EXPECT_EQ(h.channels, 2u);
  EXPECT_TRUE(h.bigEndian);
  const bytes_t bad = aiff(20, false);
  EXPECT_EQ(pcm::parse_wav_aiff_header(bad.data(), static_cast<uint32_t>(bad.size()), &h), -1);
  // Decoded big-endian.
  setup(wave_format(1, 2, 44100, 16));
  const Step s1 = step(file);
  EXPECT_EQ(s1.used, at);  // the header alone: AIFF is not tag 1
  const Step s2 = step(bytes_t(file.begin() + at, file.end()));
  EXPECT_EQ(s2.out, (std::vector<int16_t>{0x0100, 0x0200, 0x0300, 0x0400}));
}

// AIFF-C: the compression type behind COMM's first 18 bytes gives the
// coding; one the library does not decode fails the header, as does a COMM
// chunk too short to hold the type.
TEST(PcmLibrary, AiffcCodings) {
  const struct {
    const char* type;
    long tag;  // -1: refused
    bool bigEndian;
  } cases[] = {{"NONE", pcm::PCM_TAG_AIFF, true},
               {"twos", pcm::PCM_TAG_AIFF, true},
               {"sowt", 0x0001, false},
               {"alaw", 0x0006, false},
               {"ulaw", 0x0007, false},
               {"fl32", -1, false},
               {"ima4", -1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    bytes_t file = aiff(24, false);  // the type and an empty name
    memcpy(&file[8], "AIFC", 4);
    memcpy(&file[12 + 8 + 18], c.type, 4);
    pcm::PcmHeader h{};
    const long at = pcm::parse_wav_aiff_header(file.data(), static_cast<uint32_t>(file.size()), &h);
    if (c.tag < 0) {
      EXPECT_EQ(at, -1);
      continue;
    }
    ASSERT_EQ(at, static_cast<long>(file.size() - 8));
    EXPECT_EQ(h.tag, c.tag);
    EXPECT_EQ(h.bigEndian, c.bigEndian);
    EXPECT_EQ(h.rate, 44100u);
    EXPECT_EQ(h.channels, 2u);
  }
  bytes_t shortComm = aiff(18, false);
  memcpy(&shortComm[8], "AIFC", 4);
  pcm::PcmHeader h{};
  EXPECT_EQ(pcm::parse_wav_aiff_header(shortComm.data(), static_cast<uint32_t>(shortComm.size()), &h), -1);
  // sowt decodes little-endian.
  bytes_t sowt = aiff(24, false);
  memcpy(&sowt[8], "AIFC", 4);
  memcpy(&sowt[12 + 8 + 18], "sowt", 4);
  setup(wave_format(0x1523, 2, 44100, 16));
  EXPECT_EQ(step(sowt).out, (std::vector<int16_t>{0x0001, 0x0002, 0x0003, 0x0004}));
}

TEST(PcmLibrary, LinearPcmSampleKinds) {
  const struct {
    WORD bits;
    bytes_t in;
    std::vector<int16_t> out;
  } cases[] = {
      {8, {0x00, 0x80, 0xFF, 0x81}, {-32768, 0, 127 * 256, 256}},
      {16, {0x34, 0x12, 0xFF, 0xFF}, {0x1234, -1}},
      {24, {0x99, 0x34, 0x12, 0x77, 0xFF, 0xFF}, {0x1234, -1}},  // the top 16 bits
  };
  for (const auto& c : cases) {
    setup(wave_format(1, 1, 44100, c.bits));
    lib.headerPending = false;
    const Step s = step(c.in);
    EXPECT_EQ(s.used, static_cast<int>(c.in.size())) << c.bits;
    EXPECT_EQ(s.out, c.out) << c.bits;
  }
  setup(wave_format(1, 1, 44100, 32));
  lib.headerPending = false;
  EXPECT_EQ(step(bytes_t(8, 0)).used, -1);  // 32 bits: not supported
}

// 3072 bytes at most, whole frames only.
TEST(PcmLibrary, LinearStepTakesWholeFramesUpTo3072Bytes) {
  setup(wave_format(1, 2, 44100, 24));
  lib.headerPending = false;
  EXPECT_EQ(step(bytes_t(5000, 0)).used, 3072);
  EXPECT_EQ(step(bytes_t(3070, 0)).used, 3066);
  EXPECT_EQ(step(bytes_t(5, 0)).used, 0);  // less than a frame: wait for more
}

TEST(PcmLibrary, SixteenBitErrorCheckComparesOneChannel) {
  setup(wave_format(1, 1, 44100, 16));
  lib.headerPending = false;
  const Step jump = step(s16({0x7FFF, -0x8000, 0x7FFF, 0}));
  EXPECT_EQ(jump.used, 1);
  EXPECT_TRUE(jump.out.empty());
  // Loud anti-phase stereo is sound, not a byte off.
  setup(wave_format(1, 2, 44100, 16));
  lib.headerPending = false;
  std::vector<int16_t> anti;
  for (int i = 0; i < 8; i++) anti.insert(anti.end(), {22000, -22000});
  const Step s = step(s16(anti));
  EXPECT_EQ(s.used, 32);
  EXPECT_EQ(s.out, anti);
}

TEST(PcmLibrary, G711) {
  const struct {
    WORD tag;
    BYTE code;
    int16_t value;
  } cases[] = {{6, 0xD5, 8}, {6, 0x55, -8}, {6, 0xAA, 32256}, {6, 0x2A, -32256},
               {7, 0xFF, 0}, {7, 0x7F, 0},  {7, 0x80, 32124}, {7, 0x00, -32124}};
  for (const auto& c : cases) {
    setup(wave_format(c.tag, 1, 8000, 8));
    lib.headerPending = false;
    const Step s = step({c.code});
    ASSERT_EQ(s.out.size(), 1u);
    EXPECT_EQ(s.out[0], c.value) << c.tag << " " << int(c.code);
  }
  // As far as the room holds them.
  setup(wave_format(6, 1, 8000, 8));
  lib.headerPending = false;
  EXPECT_EQ(step(bytes_t(100, 0xD5), 20).used, 10);
}

// IMA ADPCM: the header sample first, then the nibbles; 505 samples per
// channel from a 512-byte stereo block.
TEST(PcmLibrary, ImaBlockStartsWithTheHeaderSample) {
  bytes_t block(512, 0);
  block[0] = 0x10;  // left predictor 16, index 0
  block[4] = 0xF0;  // right predictor -16
  block[5] = 0xFF;
  block[8] = 0x07;  // left's first nibble 7: +7 * step 7 ... (diff 12)
  std::vector<int16_t> out(2048);
  const uint32_t n = pcm::decode_ima_adpcm_block(out.data(), block.data(), 2, 512);
  EXPECT_EQ(n, 2u * 505);
  EXPECT_EQ(out[0], 16);
  EXPECT_EQ(out[1], -16);
  EXPECT_EQ(out[2], 16 + 7 / 8 + 7 + 3 + 1);  // diff = step>>3 + step + step>>1 + step>>2
  // Mono: 2 * (block align - 4) samples after the header sample.
  EXPECT_EQ(pcm::decode_ima_adpcm_block(out.data(), block.data(), 1, 256), 1u + 2 * 252);
}

TEST(PcmLibrary, AdpcmBadBlocksGiveNoOutput) {
  bytes_t ms(1024, 0);  // stereo MS ADPCM, predictors 0
  ms[2] = 16;           // deltas
  ms[4] = 16;
  const struct {
    const char* what;
    WORD tag, channels, align;
    bytes_t input;
    int used;
  } cases[] = {
      {"MS predictor 7", 2, 2, 1024,
       [&] {
         bytes_t b = ms;
         b[1] = 7;
         return b;
       }(),
       -2},
      {"block align 0", 2, 2, 0, ms, 1024},
      {"block past the input", 2, 2, 2048, ms, 0},
      {"three channels", 17, 3, 1024, bytes_t(1024, 0), 1024},
      {"IMA reserved byte set", 17, 2, 512,
       [] {
         bytes_t b(1024, 0);
         b[3] = 1;
         return b;
       }(),
       -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setup(wave_format(c.tag, c.channels, 44100, 4, c.align));
    lib.headerPending = false;
    lib.fadeLevel = 0;
    const Step s = step(c.input);
    EXPECT_TRUE(s.out.empty());
    if (c.used == -2) {
      // Damaged: skipped a byte at a time with the fade restarted.
      EXPECT_GE(s.used, 1);
      EXPECT_LE(s.used, static_cast<int>(c.input.size()) - 256);
      EXPECT_NE(lib.fadeLevel, 0);
    } else {
      EXPECT_EQ(s.used, c.used);
    }
  }
}

TEST(PcmLibrary, FoldFollowsTheWeightTableAndSaturates) {
  // x3 = 10000 alone in 6 channels: L = R = 5999.
  setup(wave_format(1, 6, 48000, 16));
  lib.startMute = 0;
  std::vector<int16_t> six;
  for (int f = 0; f < 4; f++) six.insert(six.end(), {0, 0, 0, 10000, 0, 0});
  bytes_t b = s16(six);
  uint32_t length = static_cast<uint32_t>(b.size());
  pcm::postprocess_pcm_output(lib, b.data(), &length);
  EXPECT_EQ(samples_of(b.data(), length), std::vector<int16_t>(8, 5999));
  // Every count from 3 to 8, loud: the table, saturated.
  for (int channels = 3; channels <= 8; channels++) {
    setup(wave_format(1, static_cast<WORD>(channels), 48000, 16));
    lib.startMute = 0;
    std::vector<int16_t> in, expected;
    for (int f = 0; f < 8; f++)
      for (int c = 0; c < channels; c++) in.push_back(static_cast<int16_t>((c & 1 ? -1 : 1) * (30000 - 1000 * f)));
    for (int f = 0; f < 8; f++) {
      int16_t lr[2];
      fold(&in[static_cast<size_t>(f * channels)], channels, lr);
      expected.insert(expected.end(), lr, lr + 2);
    }
    bytes_t data = s16(in);
    length = static_cast<uint32_t>(data.size());
    pcm::postprocess_pcm_output(lib, data.data(), &length);
    EXPECT_EQ(samples_of(data.data(), length), expected) << channels;
  }
  EXPECT_EQ(std::vector<int16_t>({[] {
              int16_t lr[2];
              const int16_t x[8] = {32767, 0, 32767, 32767, -32768, 0, 32767, 0};
              fold(x, 8, lr);
              return lr[0];
            }()}),
            std::vector<int16_t>({32767}));
}

// Four channels whose WAVE_FORMAT_EXTENSIBLE mask names their speakers
// fold by them: front 0.7 to its side, centre 0.5, LFE and back centre 0.3
// to both; the quad mask (and none) keeps the quad fold.
TEST(PcmLibrary, FourChannelsFoldByTheirSpeakerMask) {
  const int16_t x[4] = {10000, -8000, 6000, 4000};
  const auto q = [](int v, double weight) {
    return static_cast<int>((v * static_cast<int64_t>(weight * 8388608)) >> 23);
  };
  const struct {
    uint32_t mask;
    int left, right;
  } cases[] = {
      {0x00F, q(10000, 0.7) + q(6000, 0.5) + q(4000, 0.3), q(-8000, 0.7) + q(6000, 0.5) + q(4000, 0.3)},  // L R C LFE
      {0x107, q(10000, 0.7) + q(6000, 0.5) + q(4000, 0.3), q(-8000, 0.7) + q(6000, 0.5) + q(4000, 0.3)},  // L R C BC
      {0x033, q(10000, 0.7) + q(6000, 0.4), q(-8000, 0.7) + q(4000, 0.4)},  // quad: L R BL BR
      {0x603, q(10000, 0.7) + q(6000, 0.4), q(-8000, 0.7) + q(4000, 0.4)},  // L R SL SR
      {0, q(10000, 0.7) + q(6000, 0.4), q(-8000, 0.7) + q(4000, 0.4)},      // no mask: quad
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    bytes_t ext(40, 0);
    const WAVEFORMATEX w = wave_format(0xFFFE, 4, 48000, 16);
    memcpy(ext.data(), &w, 18);
    ext[16] = 22;
    memcpy(&ext[20], &c.mask, 4);
    ext[24] = 1;  // the SubFormat: PCM
    pcm::PcmFormat f{};
    pcm::PcmMode mode{};
    pcm::reset_pcm_library(lib, pcm::PCM_RESET_STREAM_START, false, &f);
    const BYTE none = 0;
    pcm::setup_pcm_format(lib, &none, 1, &f, &mode, ext.data(), static_cast<uint32_t>(ext.size()));
    lib.startMute = 0;
    std::vector<int16_t> frames;
    for (int k = 0; k < 4; k++) frames.insert(frames.end(), x, x + 4);
    bytes_t b = s16(frames);
    uint32_t length = static_cast<uint32_t>(b.size());
    pcm::postprocess_pcm_output(lib, b.data(), &length);
    ASSERT_EQ(length, 16u);
    EXPECT_EQ(samples_of(b.data(), 4),
              (std::vector<int16_t>{static_cast<int16_t>(c.left), static_cast<int16_t>(c.right)}));
  }
}

// Frames fold in groups of four; the rest waits for the next block.
TEST(PcmLibrary, FoldKeepsFramesBeyondAGroupOfFour) {
  setup(wave_format(1, 8, 48000, 16));
  lib.startMute = 0;
  std::vector<int16_t> frames(18 * 8);
  for (size_t i = 0; i < frames.size(); i++) frames[i] = static_cast<int16_t>(i);
  bytes_t b = s16(frames);
  uint32_t length = static_cast<uint32_t>(b.size());
  pcm::postprocess_pcm_output(lib, b.data(), &length);
  EXPECT_EQ(length, 16u * 4);
  EXPECT_EQ(lib.downmixLeftCount, 16u);
  // Two more frames make a group with the two kept; the first is frame 16.
  bytes_t more = s16(std::vector<int16_t>(16, 0));
  length = static_cast<uint32_t>(more.size());
  pcm::postprocess_pcm_output(lib, more.data(), &length);
  ASSERT_EQ(length, 16u);
  int16_t lr[2];
  fold(&frames[16 * 8], 8, lr);
  EXPECT_EQ(samples_of(more.data(), 4), std::vector<int16_t>(lr, lr + 2));
}

// 44100 Hz stereo after a flush: silence for 11025 samples, then a fade
// over 22050 samples rising to 32767/32768, each starting within a block of
// 2048.
TEST(PcmLibrary, MuteAndFadeAfterAFlush) {
  setup(wave_format(1, 2, 44100, 16));
  lib.startMute = 0;
  pcm::arm_mute_and_fade(lib, 44100, 2, 1, 2, false);
  EXPECT_EQ(lib.muteSamples, 11025);
  EXPECT_EQ(lib.fadeStep, -static_cast<int32_t>(0x7FFFFFFF / 22050));
  lib.startMute = 0;
  std::vector<int16_t> all;
  for (int block = 0; block < 20; block++) {
    bytes_t b = s16(std::vector<int16_t>(2048, 10000));
    uint32_t length = static_cast<uint32_t>(b.size());
    pcm::postprocess_pcm_output(lib, b.data(), &length);
    const auto s = samples_of(b.data(), length);
    all.insert(all.end(), s.begin(), s.end());
  }
  const size_t muted = 11025;
  EXPECT_TRUE(std::all_of(all.begin(), all.begin() + muted, [](int16_t v) { return v == 0; }));
  EXPECT_GT(all[muted + 10], 0);
  EXPECT_LT(all[muted + 100], 100);
  EXPECT_NEAR(all[muted + 11025], 5000, 20);
  EXPECT_TRUE(std::is_sorted(all.begin() + muted, all.begin() + muted + 22050));
  EXPECT_EQ(all.back(), 10000);
  // Linear PCM at 24 kHz or less keeps playing after a flush.
  setup(wave_format(1, 2, 22050, 16));
  pcm::arm_mute_and_fade(lib, 22050, 2, 1, 2, false);
  EXPECT_EQ(lib.fadeLevel, 0);
}

// The start mute of a non-linear form (a quarter of the first block, at
// most 4096 samples) lasts at every rate no longer than at 44.1 kHz: at
// 8 kHz the quarter of an 8 KB block would be a quarter of a second of
// speech, and a first block of 24 KB (MS ADPCM, AIFF-C mu-law) once muted
// 138 ms of mono.
TEST(PcmLibrary, StartMuteLastsAsAt44100Hz) {
  for (const size_t block : {4096u, 12216u, 16384u})
    for (const uint32_t rate : {44100u, 48000u, 22050u, 12000u, 8000u}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, " << block << " samples");
      setup(wave_format(7, 1, rate, 8));
      lib.startMute = 1;
      lib.fadeLevel = 0;
      bytes_t b = s16(std::vector<int16_t>(block, 10000));
      uint32_t length = static_cast<uint32_t>(b.size());
      pcm::postprocess_pcm_output(lib, b.data(), &length);
      const auto out = samples_of(b.data(), length);
      const size_t zeros = static_cast<size_t>(std::find(out.begin(), out.end(), 10000) - out.begin());
      // 44.1 kHz and above: a quarter of the block's bytes (of 8 KB at
      // most), and two.
      const size_t at44 = std::min<size_t>(block * 2, 16384) / 4 + 2;
      if (rate >= 44100) EXPECT_EQ(zeros, at44);
      else EXPECT_NEAR(static_cast<double>(zeros) / rate, static_cast<double>(at44) / 44100, 3.0 / rate);
      EXPECT_LT(static_cast<double>(zeros) / rate, 0.0935);  // 93 ms, the mono figure of doc/limits.md
      EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(zeros), out.end(), [](int16_t v) { return v == 10000; }));
    }
}

// A WAV header inside raw data, plain or followed by another chunk: what
// comes before it and the header itself are skipped.
TEST(PcmLibrary, EmbeddedWavHeaderInRawDataIsSkipped) {
  const WAVEFORMATEX w = wave_format(1, 1, 44100, 16);
  bytes_t list = {'L', 'I', 'S', 'T'};
  put32(list, 30);
  list.resize(list.size() + 30, 0);
  for (const bool extra : {false, true}) {
    setup(w);
    lib.headerPending = false;
    bytes_t in = s16({1, 2, 3, 4, 5});
    bytes_t file = wav_file(w, s16(std::vector<int16_t>(400, 7)));
    if (extra) file.insert(file.begin() + 36, list.begin(), list.end());
    in.insert(in.end(), file.begin(), file.end());
    const Step s = step(in);
    EXPECT_EQ(s.used, static_cast<int>(in.size())) << extra;
    EXPECT_EQ(s.out, std::vector<int16_t>(400, 7)) << extra;
  }
}

TEST(PcmWrapper, FormatBlockIsCutTo128Bytes) {
  pcm::PCM_DecoderInit(&dec, 0);
  bytes_t block(150, 0);
  const WAVEFORMATEX w = wave_format(1, 6, 48000, 16);
  memcpy(block.data(), &w, sizeof w);
  EXPECT_EQ(pcm::PCM_SetInput(dec, block.data(), 150, &w), 0);
  WAVEFORMATEX out{};
  ASSERT_EQ(pcm::PCM_GetOutput(dec, &out, sizeof out), 0);
  EXPECT_EQ(out.nChannels, 2);  // six channels are delivered as stereo
  EXPECT_EQ(out.nSamplesPerSec, 48000u);
  EXPECT_EQ(out.nAvgBytesPerSec, 192000u);
  pcm::PCM_DecoderClose(&dec);
  EXPECT_EQ(pcm::PCM_GetOutput(dec, &out, sizeof out), E_FAIL);
}

// 65536 bytes of stereo 16-bit: 19 steps of 3072 fill 58368 bytes and 7168
// wait; the answer asks for another buffer, which the kept bytes fill. End
// of stream drains the kept bytes and ends with the last sample: no padding.
TEST(PcmWrapper, BufferAccountingAndEndOfStream) {
  const WAVEFORMATEX w = wave_format(1, 2, 44100, 16);
  pcm::PCM_DecoderInit(&dec, 0);
  pcm::PCM_SetInput(dec, reinterpret_cast<const BYTE*>(&w), sizeof w, &w);
  bytes_t in(65536);
  for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<BYTE>(i * 7);
  CodecBufferDesc d{};
  d.data = in.data();
  d.length = 65536;
  d.flags = CODEC_BUF_TIME_VALID;
  d.time = 1234;
  ASSERT_EQ(pcm::PCM_ConsumeInputBuffer(dec, &d), 0);
  bytes_t out(65536);
  CodecBufferDesc o{};
  o.data = out.data();
  o.size = 65536;
  EXPECT_EQ(pcm::PCM_ProduceOutputBuffer(dec, &o), 0);
  EXPECT_EQ(o.length, 58368u);
  EXPECT_EQ(pcm::PCM_LeftoverBytes(dec), 7168u);
  EXPECT_EQ(o.flags & CODEC_BUF_TIME_VALID, static_cast<uint32_t>(CODEC_BUF_TIME_VALID));
  EXPECT_EQ(o.time, 1234);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 58368, in.begin()));  // linear PCM: no start mute
  o = CodecBufferDesc{};
  o.data = out.data();
  o.size = 65536;
  // Whole steps while 2048 bytes remain.
  EXPECT_EQ(pcm::PCM_ProduceOutputBuffer(dec, &o), CODEC_NEED_MORE_INPUT);
  EXPECT_EQ(o.length, 6144u);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 6144, in.begin() + 58368));
  EXPECT_EQ(o.flags, 0u);
  EXPECT_EQ(pcm::PCM_LeftoverBytes(dec), 1024u);
  // 100 bytes beyond a step, then end of stream: those 100 bytes alone.
  in.assign(2148, 0x11);
  d.data = in.data();
  d.length = 2148;
  d.flags = 0;
  pcm::PCM_ConsumeInputBuffer(dec, &d);
  o = CodecBufferDesc{};
  o.data = out.data();
  o.size = 65536;
  EXPECT_EQ(pcm::PCM_ProduceOutputBuffer(dec, &o), CODEC_NEED_MORE_INPUT);
  EXPECT_EQ(o.length, 3072u);
  EXPECT_EQ(pcm::PCM_LeftoverBytes(dec), 100u);
  pcm::PCM_EndOfStream(dec);
  std::fill(out.begin(), out.end(), 0xEE);
  o = CodecBufferDesc{};
  o.data = out.data();
  o.size = 65536;
  EXPECT_EQ(pcm::PCM_ProduceOutputBuffer(dec, &o), CODEC_NEED_MORE_INPUT);
  EXPECT_EQ(o.length, 100u);
  EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 100, [](BYTE b) { return b == 0x11; }));
  EXPECT_TRUE(std::all_of(out.begin() + 100, out.end(), [](BYTE b) { return b == 0xEE; }));
}

// A flush mutes an eighth of a second and fades in whether or not the first
// input had been decoded when it came (a seek while paused races the first
// sample): the output after it is the same either way.
TEST(PcmWrapper, FlushMutesWhetherOrNotTheFirstInputCameFirst) {
  const struct {
    WAVEFORMATEX format;
    size_t muted;  // samples of all channels: rate * channels / 8
  } cases[] = {{wave_format(1, 2, 44100, 16), 11025}, {wave_format(pcm::PCM_TAG_AIFF, 2, 8000, 16), 2000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format.wFormatTag);
    const bytes_t in(98304, 0x20);  // 0x2020 in either byte order
    auto feed = [&](std::vector<int16_t>* out) {
      CodecBufferDesc d{};
      d.data = const_cast<BYTE*>(in.data());
      d.length = static_cast<uint32_t>(in.size());
      ASSERT_EQ(pcm::PCM_ConsumeInputBuffer(dec, &d), 0);
      bytes_t buffer(65536);
      int r = 0;
      do {
        CodecBufferDesc o{};
        o.data = buffer.data();
        o.size = static_cast<uint32_t>(buffer.size());
        r = pcm::PCM_ProduceOutputBuffer(dec, &o);
        const auto s = samples_of(buffer.data(), o.length);
        out->insert(out->end(), s.begin(), s.end());
      } while (r == 0);
    };
    std::vector<int16_t> after[2];
    for (bool decodedFirst : {false, true}) {
      pcm::PCM_DecoderInit(&dec, 0);
      pcm::PCM_SetInput(dec, reinterpret_cast<const BYTE*>(&c.format), sizeof c.format, &c.format);
      std::vector<int16_t> before;
      if (decodedFirst) feed(&before);
      pcm::PCM_BeginFlush(dec);
      pcm::PCM_EndFlush(dec);
      feed(&after[decodedFirst]);
    }
    pcm::PCM_DecoderClose(&dec);
    EXPECT_EQ(after[0], after[1]);
    const std::vector<int16_t>& out = after[1];
    ASSERT_GT(out.size(), 3 * c.muted);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + (long)c.muted, [](int16_t v) { return v == 0; }));
    EXPECT_GT(out[c.muted + 20], 0);
    EXPECT_LT(out[2 * c.muted], 0x2020);                  // fading in
    EXPECT_EQ(out[3 * c.muted], 0x2020 * 32767 / 32768);  // faded in
  }
}

TEST(PcmWrapper, SamplesFromTheFirstAndTheDataFormatAnnounced) {
  const WAVEFORMATEX w = wave_format(1, 1, 22050, 16);
  const bytes_t file = wav_file(w, s16(std::vector<int16_t>(4000, 1000)));
  const bytes_t out = decode(w, pieces(file, 2048));
  // Low-rate PCM has no start mute: the samples as they are, from the first.
  EXPECT_EQ(samples_of(out.data(), out.size()), std::vector<int16_t>(4000, 1000));
  WAVEFORMATEX announced{};
  ASSERT_EQ(pcm::PCM_GetOutput(dec, &announced, sizeof announced), 0);
  EXPECT_EQ(announced.nChannels, 1);
  EXPECT_EQ(announced.nSamplesPerSec, 22050u);
  // After a flush the stream goes on unmuted.
  CodecBufferDesc d{};
  bytes_t more = s16(std::vector<int16_t>(1024, 500));
  pcm::PCM_BeginFlush(dec);
  pcm::PCM_EndFlush(dec);
  d.data = more.data();
  d.length = static_cast<uint32_t>(more.size());
  pcm::PCM_ConsumeInputBuffer(dec, &d);
  bytes_t buffer(65536);
  CodecBufferDesc o{};
  o.data = buffer.data();
  o.size = 65536;
  pcm::PCM_ProduceOutputBuffer(dec, &o);
  ASSERT_EQ(o.length, 2048u);
  EXPECT_EQ(samples_of(buffer.data(), 2)[0], 500);
}

// A WAV file cut into pieces of every size decodes to its samples, the
// header never reaching the output.
TEST(PcmWrapper, WavSplitIntoPieces) {
  std::vector<int16_t> samples(6000);
  for (size_t i = 0; i < samples.size(); i++) samples[i] = static_cast<int16_t>(i * 11 - 30000);
  const WAVEFORMATEX w = wave_format(1, 2, 22050, 16);
  const bytes_t file = wav_file(w, s16(samples));
  for (size_t piece : {7, 300, 2048, 5000, 100000}) {
    const bytes_t out = decode(w, pieces(file, piece));
    ASSERT_EQ(out.size(), samples.size() * 2) << piece;
    EXPECT_EQ(samples_of(out.data(), samples.size() * 2), samples) << piece;
  }
}

// A RIFF chunk: id, size, body, the pad byte of an odd size.
bytes_t chunk(const char* id, const bytes_t& body) {
  bytes_t b(id, id + 4);
  put32(b, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() & 1) b.push_back(0);
  return b;
}
bytes_t wave_of(const char* form, const std::vector<bytes_t>& chunks) {
  bytes_t b(form, form + 4);
  put32(b, 0xFFFFFFFF);
  b.insert(b.end(), {'W', 'A', 'V', 'E'});
  for (const bytes_t& c : chunks) b.insert(b.end(), c.begin(), c.end());
  return b;
}
bytes_t noise(size_t n, uint32_t seed) {
  bytes_t b(n);
  for (BYTE& x : b) x = static_cast<BYTE>((seed = seed * 1103515245 + 12345) >> 16);
  return b;
}

// An AIFF chunk: id, big-endian size, body, the pad byte of an odd size.
bytes_t aiff_chunk(const char* id, const bytes_t& body) {
  bytes_t b(id, id + 4);
  for (int i = 0; i < 4; i++) b.push_back(static_cast<BYTE>(body.size() >> (24 - 8 * i)));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() & 1) b.push_back(0);
  return b;
}
bytes_t aiff_of(const char* form, const std::vector<bytes_t>& chunks) {
  bytes_t b = {'F', 'O', 'R', 'M', 0x7F, 0xFF, 0xFF, 0xFF};
  b.insert(b.end(), form, form + 4);
  for (const bytes_t& c : chunks) b.insert(b.end(), c.begin(), c.end());
  return b;
}

// Chunks around the data, as recorders, editors and taggers write them: a
// chunk of 100 KB before "data" (larger than any input) is passed over, a
// tag after it is not played, in RIFF and in RF64 (whose data size stands
// in "ds64"), whatever the inputs' size. The format chunk is the first,
// wherever it lies: "fmt " behind a chunk larger than any input, a second
// "fmt " passed over; AIFF with text chunks (one odd) before COMM, an APPL
// chunk of 100 KB before SSND, SSND's offset (6 bytes: a frame is 4) and an
// "ID3 " chunk after it, and AIFF-C sowt.
TEST(PcmWrapper, ChunksAroundTheDataAreNeverPlayed) {
  std::vector<int16_t> samples(6000);
  for (size_t i = 0; i < samples.size(); i++) samples[i] = static_cast<int16_t>(i * 11 - 30000);
  const WAVEFORMATEX w = wave_format(1, 2, 22050, 16);
  const bytes_t data = s16(samples);
  bytes_t ds64(28, 0);
  ds64[8] = static_cast<BYTE>(data.size());
  ds64[9] = static_cast<BYTE>(data.size() >> 8);
  bytes_t rf64Data = chunk("data", data);
  memset(&rf64Data[4], 0xFF, 4);
  bytes_t be = data, ssnd = {0, 0, 0, 6, 0, 0, 0, 8, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F};
  for (size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
  ssnd.insert(ssnd.end(), be.begin(), be.end());
  bytes_t sowt = {0, 0, 0, 0, 0, 0, 0, 0};
  sowt.insert(sowt.end(), data.begin(), data.end());
  // COMM: 2 channels, the frames, 16 bits, 22050 Hz.
  const bytes_t comm = {0, 2, 0, 0, 0x17, 0x70, 0, 16, 0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
  bytes_t commSowt = comm;
  commSowt.insert(commSowt.end(), {'s', 'o', 'w', 't', 0, 0});
  const bytes_t fmt = fmt_body(w), mono16k = fmt_body(wave_format(1, 1, 16000, 16));
  const struct {
    const char* name;
    bytes_t file;
    WORD tag;  // the record's
  } files[] = {
      {"bext before", wave_of("RIFF", {chunk("fmt ", fmt), chunk("bext", noise(100001, 1)), chunk("data", data)}), 1},
      {"id3 after", wave_of("RIFF", {chunk("fmt ", fmt), chunk("data", data), chunk("id3 ", noise(5000, 2))}), 1},
      {"both, RF64",
       wave_of("RF64", {chunk("ds64", ds64), chunk("fmt ", fmt), chunk("iXML", noise(70000, 3)), rf64Data,
                        chunk("LIST", noise(3001, 4))}),
       1},
      {"JUNK before fmt", wave_of("RIFF", {chunk("JUNK", noise(100001, 6)), chunk("fmt ", fmt), chunk("data", data)}),
       1},
      {"two fmt", wave_of("RIFF", {chunk("fmt ", fmt), chunk("fmt ", mono16k), chunk("data", data)}), 1},
      {"AIFF text, APPL, offset, ID3",
       aiff_of("AIFF",
               {aiff_chunk("NAME", {'a', 'b', 'c'}), aiff_chunk("AUTH", bytes_t(5, 'x')), aiff_chunk("COMM", comm),
                aiff_chunk("APPL", noise(100001, 7)), aiff_chunk("SSND", ssnd), aiff_chunk("ID3 ", noise(3001, 8))}),
       pcm::PCM_TAG_AIFF},
      {"AIFF-C sowt, APPL before COMM",
       aiff_of("AIFC", {aiff_chunk("APPL", noise(70001, 9)), aiff_chunk("COMM", commSowt), aiff_chunk("SSND", sowt),
                        aiff_chunk("ID3 ", noise(301, 10))}),
       1},
  };
  for (const auto& f : files)
    for (size_t piece : {size_t{7}, size_t{2048}, size_t{32768}, size_t{1} << 20}) {
      SCOPED_TRACE(testing::Message() << f.name << ", pieces of " << piece);
      WAVEFORMATEX record = w;
      record.wFormatTag = f.tag;
      const bytes_t out = decode(record, pieces(f.file, piece));
      ASSERT_EQ(out.size(), samples.size() * 2);
      EXPECT_EQ(samples_of(out.data(), samples.size() * 2), samples);
    }
}

// Headers the decoder reads in order and cannot play: the samples before
// "fmt " (or SSND before COMM; the prescan sends such files from their
// samples), a "fmt " of 14 bytes, none at all. Nothing is played rather
// than the file's bytes as sound.
TEST(PcmWrapper, HeadersThatCannotBeFollowedPlayNothing) {
  const WAVEFORMATEX w = wave_format(1, 2, 22050, 16);
  const bytes_t data = s16(std::vector<int16_t>(6000, 1234));
  const bytes_t comm = {0, 2, 0, 0, 0x17, 0x70, 0, 16, 0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
  bytes_t ssnd(8, 0);
  ssnd.insert(ssnd.end(), data.begin(), data.end());
  const bytes_t fmt = fmt_body(w);
  const struct {
    const char* name;
    bytes_t file;
  } files[] = {
      {"data before fmt", wave_of("RIFF", {chunk("data", data), chunk("fmt ", fmt)})},
      {"fmt of 14 bytes",
       wave_of("RIFF", {chunk("fmt ", bytes_t(fmt.begin(), fmt.begin() + 14)), chunk("data", data)})},
      {"no fmt", wave_of("RIFF", {chunk("JUNK", noise(50000, 11)), chunk("data", bytes_t(60000, 0x55))})},
      {"SSND before COMM", aiff_of("AIFF", {aiff_chunk("SSND", ssnd), aiff_chunk("COMM", comm)})},
  };
  for (const auto& f : files)
    for (size_t piece : {size_t{2048}, size_t{1} << 20}) {
      SCOPED_TRACE(testing::Message() << f.name << ", pieces of " << piece);
      EXPECT_TRUE(decode(w, pieces(f.file, piece)).empty());
    }
}

// The walk to "data" meets a chunk id of bytes that are no characters (a
// size before it was wrong) past the first input: nothing of the stream is
// played rather than the header's bytes.
TEST(PcmWrapper, DamagedChunkPastTheFirstInputPlaysNothing) {
  const WAVEFORMATEX w = wave_format(1, 2, 22050, 16);
  bytes_t file = wave_of("RIFF", {chunk("fmt ", fmt_body(w)), chunk("bext", noise(40000, 5)),
                                  chunk("data", s16(std::vector<int16_t>(6000, 1234)))});
  const size_t data = file.size() - 6000 * 2 - 8;
  file[data] = 0x01;  // "data" damaged
  EXPECT_TRUE(decode(w, pieces(file, 32768)).empty());
}

// A block of IMA ADPCM larger than an output buffer can ever hold is
// passed over; a smaller one waits for room.
TEST(PcmWrapper, AdpcmBlocksLargerThanTheBufferArePassedOver) {
  const WAVEFORMATEX w = wave_format(17, 1, 44100, 4, 4096);
  bytes_t data(4096 * 3, 0x11);
  for (size_t b = 0; b < data.size(); b += 4096) data[b + 2] = data[b + 3] = 0;
  const bytes_t file = wav_file(w, data);
  std::vector<size_t> lengths;
  const bytes_t small = decode(w, pieces(file, 2048), 8192, &lengths);
  EXPECT_TRUE(small.empty());
  lengths.clear();
  decode(w, pieces(file, 2048), 65536, &lengths);
  // Each block of 8185 samples once its last input came.
  EXPECT_EQ(lengths, (std::vector<size_t>{16370, 16370, 16370}));
}

}  // namespace
