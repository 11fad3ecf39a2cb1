// The header parsers: each committed fixture against ffprobe's values in
// its .ref file, then crafted headers for the edge cases and bad input.
// The settings the filters pass are checked where they show.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "filters/debugreport.h"
#include "filters/demuxbase/esparse.h"
#include "testhost.h"
#include "tests/support/files.h"

// Checks the elementary-stream header parsers by calling them directly on byte buffers. The
// fixture tests load encoded files with read_file and compare the parsed fields with the key=value
// text that read_ref loads. The later tests craft their headers, largely through BitWriter, so
// that single fields can take edge values, and check the return value, the output fields and, in
// the EsParsersHost tests, the debug lines. The EsParseSettings constants are passed in to show
// where the filters' answers differ.
const FilterDebugFile g_FilterDebugFile = FILTER_DEBUG_TSDEMUX;

namespace {

// The transport-stream, program-stream and pass-through filters' settings.
constexpr EsParseSettings kTransport = {.rawAacTag = 0x00FF, .adifMonoChannels = 2, .reportUnknownNal = true};
// Differs from kTransport only in adifMonoChannels: a mono ADIF stream is reported as 1 channel
// here and as 2 there, which AdifHeader checks.
constexpr EsParseSettings kProgram = {.rawAacTag = 0x00FF, .adifMonoChannels = 1, .reportUnknownNal = true};
// Tags raw AAC differently from the other two and leaves out the debug line for an unknown NAL
// unit; AacForms and H264Sizes check these.
constexpr EsParseSettings kPassThru = {
    .rawAacTag = WAVE_FORMAT_RAW_AAC_FRAMED, .adifMonoChannels = 1, .reportUnknownNal = false};

// For the tests that read the parsers' debug lines through the host's `debug` member; tests that
// look at results alone use plain TEST.
class EsParsersHost : public kit_test::HostTest {};
using Bytes = std::vector<BYTE>;

Bytes read_file(const std::string& name) { return kit_test::read_bytes(std::string(KIT_DATA) + "/demuxbase/" + name); }

// Splits each line at its first '=', so a value may itself contain one. Lines without '=' are
// skipped, a repeated key keeps its last value, and a file that cannot be opened gives an empty
// map.
std::map<std::string, std::string> read_ref(const std::string& name) {
  std::ifstream in(std::string(KIT_DATA) + "/demuxbase/" + name + ".ref");
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

// A missing key reads as 0, because operator[] inserts an empty string; that insertion is also why
// the map is not const.
long ref_int(std::map<std::string, std::string>& ref, const char* key) { return std::atol(ref[key].c_str()); }

// Offset of the first 00 00 01 xx with xx accepted by `want`.
size_t find_code(const Bytes& b, bool (*want)(BYTE)) {
  // The bound keeps b[i + 3] inside the buffer, also for buffers shorter than four bytes.
  for (size_t i = 0; i + 3 < b.size(); i++)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && want(b[i + 3])) return i;
  // The size stands for "not found", so callers check the result against b.size() before they
  // index with it.
  return b.size();
}

TEST(EsFixtures, AudioHeadersMatchFfprobe) {
  struct Case {
    const char* file;
    WORD tag;
  } mpeg[] = {{"audio.mp2", 0x0050}, {"audio.mp3", 0x0055}};
  for (const Case& c : mpeg) {
    SCOPED_TRACE(c.file);
    Bytes b = read_file(c.file);
    auto ref = read_ref(c.file);
    ASSERT_GE(b.size(), 4u);
    WAVEFORMATEX wfx{};
    // Four bytes are the whole MPEG audio header, so the parser gets no more than that although
    // the file is longer.
    ASSERT_TRUE(ParseMpegAudioHeader(b.data(), 4, &wfx));
    EXPECT_EQ(wfx.wFormatTag, c.tag);
    EXPECT_EQ(wfx.nSamplesPerSec, static_cast<DWORD>(ref_int(ref, "sample_rate")));
    EXPECT_EQ(wfx.nChannels, ref_int(ref, "channels"));
    EXPECT_EQ(wfx.nAvgBytesPerSec, static_cast<DWORD>(ref_int(ref, "bit_rate") / 8));
    EXPECT_EQ(wfx.wBitsPerSample, 16);
  }

  Bytes ac3 = read_file("audio.ac3");
  auto ref = read_ref("audio.ac3");
  AC3HeaderInfo info{};
  ASSERT_TRUE(ParseAC3Header(ac3.data(), static_cast<ULONG>(ac3.size()), &info));
  EXPECT_EQ(info.wfx.nSamplesPerSec, static_cast<DWORD>(ref_int(ref, "sample_rate")));
  EXPECT_EQ(info.wfx.nChannels, ref_int(ref, "channels"));
  EXPECT_EQ(info.wfx.nAvgBytesPerSec, static_cast<DWORD>(ref_int(ref, "bit_rate") / 8));
  EXPECT_EQ(info.byteSwapped, 0);

  // ADTS: mono is reported as 2 channels, the rate is the stream's own (the
  // AAC decoder filter doubles it for SBR), the probe caps channels at 2; the byte rate
  // is the walked frames' average, within 15 % of ffprobe's.
  for (const char* file : {"aac48000_mono.aac", "aac48000_51.aac", "aac22050_mono.aac", "aac22050_51.aac"}) {
    SCOPED_TRACE(file);
    Bytes b = read_file(file);
    auto r = read_ref(file);
    long channels = ref_int(r, "channels"), rate = ref_int(r, "sample_rate");
    WAVEFORMATEX wfx{};
    BYTE* index = nullptr;
    int count = 0, offset = -1;
    // An answer of 0 means that AAC was found, the reverse of the BOOL parsers. `offset` starts at
    // -1 so that the expected 0 must have been written by the call.
    ASSERT_EQ(ParseAACHeader(b.data(), &wfx, &index, &count, static_cast<int>(b.size()), &offset, kTransport), 0);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(wfx.nChannels, channels == 1 ? 2 : channels);
    EXPECT_EQ(wfx.nSamplesPerSec, static_cast<DWORD>(rate));
    double bytes = static_cast<double>(ref_int(r, "bit_rate")) / 8;
    EXPECT_NEAR(wfx.nAvgBytesPerSec, bytes, bytes * 0.15);
    // Frames 0, 43, 86, ... indexed by their offsets.
    ASSERT_GE(count, 1);
    uint32_t first = 0;
    // The index is a plain byte buffer of 4-byte offsets, so they are copied out instead of being
    // read through a cast pointer.
    std::memcpy(&first, index, 4);
    EXPECT_EQ(first, 0u);
    if (count > 1) {
      uint32_t second = 0;
      std::memcpy(&second, index + 4, 4);
      // The mask drops the MPEG version bit and the CRC bit and keeps the sync and layer bits:
      // 0xF1 and 0xF9 both give 0xF0.
      EXPECT_TRUE(b[second] == 0xFF && (b[second + 1] & 0xF6) == 0xF0);
    }
    // The caller owns the index the parser allocated and gives it back with free, not delete.
    std::free(index);
    WAVEFORMATEX probed{};
    ASSERT_TRUE(ProbeAACHeader(b.data(), static_cast<ULONG>(b.size()), &probed, kTransport));
    EXPECT_EQ(probed.nChannels, 2);
  }
}

TEST(EsFixtures, VideoHeadersMatchFfprobe) {
  struct Case {
    const char* file;
    // 12 bytes hold the start code and the fixed fields without a matrix; 76 is 12 plus one
    // 64-byte quantiser matrix.
    DWORD headerLength;
  } mpeg[] = {{"video.m1v", 12}, {"video.m2v", 76}};
  for (const Case& c : mpeg) {
    SCOPED_TRACE(c.file);
    Bytes b = read_file(c.file);
    auto ref = read_ref(c.file);
    MpegVideoSeqInfo info{};
    ASSERT_TRUE(ParseMpegVideoSeqHeader(b.data(), static_cast<ULONG>(b.size()), &info));
    EXPECT_EQ(info.width, ref_int(ref, "width"));
    EXPECT_EQ(info.height, ref_int(ref, "height"));
    EXPECT_EQ(info.displayWidth, info.width);
    EXPECT_EQ(ref["r_frame_rate"], "25/1");
    // The period is in units of 100 ns, 10000000 / 25 = 400000; the ticks below are of the 90 kHz
    // clock, 90000 / 25 = 3600.
    EXPECT_EQ(info.framePeriod, 400000);
    EXPECT_EQ(info.frameRate, 25.0f);
    EXPECT_EQ(info.ticksPerFrame, 3600u);
    EXPECT_EQ(info.headerLength, c.headerLength);
    EXPECT_EQ(std::memcmp(info.header, b.data(), c.headerLength), 0);
    // ffprobe shows the variable-rate code 0x3FFFF times 400; the parser 0.
    if (ref["bit_rate"] == "104857200") {
      EXPECT_EQ(info.bitRate, 0u);
    }
  }

  Bytes m4v = read_file("video.m4v");
  auto ref = read_ref("video.m4v");
  // 0x20 to 0x2F are the start codes of an MPEG-4 video object layer, whose header carries the
  // picture size.
  size_t vol = find_code(m4v, [](BYTE c) { return c >= 0x20 && c <= 0x2F; });
  ASSERT_LT(vol, m4v.size());
  UINT width = 0;
  int height = 0;
  // The 4 skips the prefix and the code byte, because the parser expects the bits right behind the
  // start code.
  ParseMpeg4VolSize(m4v.data() + vol + 4, static_cast<int>(m4v.size() - vol - 4), &width, &height);
  EXPECT_EQ(width, static_cast<UINT>(ref_int(ref, "width")));
  EXPECT_EQ(height, ref_int(ref, "height"));

  // The first NAL unit is an access unit delimiter; the walk finds the SPS.
  Bytes h264 = read_file("video.264");
  ref = read_ref("video.264");
  // The low five bits of the byte behind the prefix are the NAL unit type; 9 is the access unit
  // delimiter.
  size_t nal = find_code(h264, [](BYTE c) { return (c & 0x1F) == 9; });
  ASSERT_LT(nal, h264.size());
  int w = 0, h = 0;
  // Only the three prefix bytes are skipped here: the parser reads the NAL type itself and needs
  // that byte.
  ParseH264Size(h264.data() + nal + 3, static_cast<ULONG>(h264.size() - nal - 3), &w, &h, kTransport);
  // High profile puts extra fields in front of the size in the SPS, so this makes sure that the
  // fixture takes the parser through them.
  EXPECT_EQ(ref["profile"], "High");
  EXPECT_EQ(w, ref_int(ref, "width"));
  EXPECT_EQ(h, ref_int(ref, "height"));
}

// ---- Crafted headers

struct BitWriter {
  Bytes out;
  int bits = 0;
  // Appends the low n bits of value, highest first, and starts a zeroed byte whenever the last one
  // is full. On an empty writer put(5, 3) leaves 0xA0.
  void put(uint64_t value, int n) {
    for (int i = n - 1; i >= 0; i--) {
      if (bits % 8 == 0) out.push_back(0);
      out.back() |= static_cast<BYTE>(((value >> i) & 1) << (7 - bits % 8));
      bits++;
    }
  }
  // Writes an unsigned Exp-Golomb code: v + 1 in binary behind as many zeros as it has bits after
  // its first. For v = 3 the code is 4, n is 2 and the bits are 00 100. v must be below
  // 0xFFFFFFFF, or v + 1 wraps to 0.
  void ue(uint32_t v) {
    uint32_t code = v + 1;
    int n = 0;
    while ((code >> n) > 1) n++;
    put(0, n);
    put(code, n + 1);
  }
};

// Makes a 352x288 MPEG video sequence header of exactly 96 bits, 12 bytes, with no matrices. The
// rate field counts 400 bit/s, so 2500 means 1000000 bit/s, and vbv counts 2048 bytes, so 20 means
// 40960.
Bytes seq_header(int rateCode, int vbv, bool constrained) {
  BitWriter w;
  w.put(0x000001B3, 32);
  w.put(352, 12);
  w.put(288, 12);
  w.put(1, 4);
  w.put(static_cast<uint32_t>(rateCode), 4);
  w.put(2500, 18);
  w.put(1, 1);  // marker
  w.put(static_cast<uint32_t>(vbv), 10);
  w.put(constrained, 1);
  w.put(0, 2);
  return w.out;
}

TEST_F(EsParsersHost, MpegVideoSequenceHeaderEdges) {
  MpegVideoSeqInfo info{};
  Bytes h = seq_header(13, 20, false);  // frame_rate_code 13 is read as 5
  ASSERT_TRUE(ParseMpegVideoSeqHeader(h.data(), 12, &info));
  // Rate code 5 is 30 frames a second: 10000000 / 30 = 333333.
  EXPECT_EQ(info.framePeriod, 333333);
  EXPECT_EQ(info.bitRate, 1000000u);
  EXPECT_EQ(info.yPelsPerMeter, MulDiv(2000, 393700, 10000));

  // A constrained stream is held to 40960 bytes from both sides: 30 * 2048 = 61440 is cut down to
  // it, and below 5 * 2048 = 10240 is raised to it.
  h = seq_header(3, 30, true);
  ASSERT_TRUE(ParseMpegVideoSeqHeader(h.data(), 12, &info));
  EXPECT_EQ(info.vbvBufferSize, 40960u);
  EXPECT_TRUE(debug.contains("Invalid vbv (61440) for Constrained stream"));
  h = seq_header(3, 5, true);
  ASSERT_TRUE(ParseMpegVideoSeqHeader(h.data(), 12, &info));
  EXPECT_EQ(info.vbvBufferSize, 40960u);
  EXPECT_TRUE(debug.contains("Small vbv (10240) - setting to 40960"));

  h = seq_header(0, 20, false);
  EXPECT_FALSE(ParseMpegVideoSeqHeader(h.data(), 12, &info));
  EXPECT_TRUE(debug.contains("Sequence header invalid ratio/rate"));
  h = seq_header(3, 20, false);
  // 82 bits stand before the marker, which makes it the third bit of byte 10, mask 0x20.
  h[10] &= ~0x20;
  EXPECT_FALSE(ParseMpegVideoSeqHeader(h.data(), 12, &info));
  EXPECT_TRUE(debug.contains("Sequence header invalid marker bit"));
  // Short buffers: a header cut before its end, a matrix flag without the
  // matrix.
  h = seq_header(3, 20, false);
  EXPECT_FALSE(ParseMpegVideoSeqHeader(h.data(), 11, &info));
  // Sets the intra matrix flag, the last bit but one. The header then needs 64 more bytes, so the
  // 12 that were enough before are refused.
  h[11] |= 0x02;
  EXPECT_FALSE(ParseMpegVideoSeqHeader(h.data(), 12, &info));
}

// Makes the first 12 bytes of an AC-3 frame, enough for the fields the parser reads. With
// `swapped` the two bytes of each 16-bit word change places, so the sync word arrives as 77 0B.
Bytes ac3_frame(int acmod, bool lfe, bool swapped) {
  BitWriter w;
  w.put(0x0B77, 16);
  w.put(0, 16);      // crc1
  w.put(0, 2);       // fscod 48000
  w.put(28, 6);      // frmsizecod: 384 kbit/s
  w.put(8 << 3, 8);  // bsid 8, bsmod 0
  w.put(static_cast<uint32_t>(acmod), 3);
  // The 2-bit mix levels and the surround mode are present only in some channel modes, and they
  // shift the lfe bit behind them. Mode 7 has two of these fields, mode 2 one and mode 1 none.
  if ((acmod & 1) && acmod != 1) w.put(0, 2);
  if (acmod & 4) w.put(0, 2);
  if (acmod == 2) w.put(0, 2);
  w.put(lfe, 1);
  w.put(0, 32);
  Bytes b = w.out;
  b.resize(12);
  if (swapped)
    for (size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
  return b;
}

TEST(EsParsers, Ac3AndMpegAudio) {
  struct Ac3Case {
    int acmod;
    bool lfe;
    // The expected count includes the low-frequency channel: mode 7 has five full channels and
    // gives 6 with lfe.
    WORD channels;
  } ac3[] = {{7, true, 6}, {7, false, 5}, {1, true, 2}, {2, true, 3}, {0, false, 2}, {4, true, 4}, {6, false, 4}};
  for (const Ac3Case& c : ac3) {
    for (bool swapped : {false, true}) {
      SCOPED_TRACE(c.acmod * 10 + swapped);
      Bytes f = ac3_frame(c.acmod, c.lfe, swapped);
      AC3HeaderInfo info{};
      ASSERT_TRUE(ParseAC3Header(f.data(), static_cast<ULONG>(f.size()), &info));
      EXPECT_EQ(info.wfx.nChannels, c.channels);
      EXPECT_EQ(info.wfx.nSamplesPerSec, 48000u);
      // 384 kbit/s divided by 8; that this equals the sample rate is chance.
      EXPECT_EQ(info.wfx.nAvgBytesPerSec, 48000u);
      EXPECT_EQ(info.byteSwapped, swapped ? 1 : 0);
    }
  }
  AC3HeaderInfo info{};
  Bytes f = ac3_frame(7, true, false);
  EXPECT_FALSE(ParseAC3Header(f.data(), 7, &info));  // too short to hold the fields
  f[0] = 0x0C;
  EXPECT_FALSE(ParseAC3Header(f.data(), static_cast<ULONG>(f.size()), &info));

  struct MpegCase {
    BYTE h[4];
    BOOL ok;
    WORD tag, channels;
    DWORD rate, bytes;
  } mpeg[] = {
      {{0xFF, 0xFB, 0x90, 0x44}, TRUE, 0x0055, 2, 44100, 16000},  // MPEG-1 III 128k joint stereo
      {{0xFF, 0xE3, 0x84, 0xC0}, TRUE, 0x0055, 1, 12000, 8000},   // MPEG-2.5 III 64k, frequency 1, mono
      {{0xFF, 0xFD, 0x84, 0x00}, TRUE, 0x0050, 2, 48000, 16000},  // MPEG-1 II 128k
      {{0xFF, 0xF7, 0x80, 0x00}, TRUE, 0x0050, 2, 22050, 16000},  // MPEG-2 I 128k
      {{0xFF, 0xFB, 0x00, 0x00}, TRUE, 0, 2, 0, 0},               // free format
      {{0xFF, 0xEB, 0x90, 0x00}, FALSE, 0, 0, 0, 0},              // version 01
      {{0xFF, 0xF9, 0x90, 0x00}, FALSE, 0, 0, 0, 0},              // layer 00
      {{0xFF, 0xFB, 0xF0, 0x00}, FALSE, 0, 0, 0, 0},              // bitrate 15
      {{0xFF, 0xFB, 0x9C, 0x00}, FALSE, 0, 0, 0, 0},              // frequency 3
      {{0xFF, 0x7B, 0x90, 0x00}, FALSE, 0, 0, 0, 0},              // no sync
  };
  for (const MpegCase& c : mpeg) {
    SCOPED_TRACE(c.h[1] * 256 + c.h[2]);
    WAVEFORMATEX wfx{};
    // The free-format header is accepted although its bit rate is unknown; its tag and both rates
    // are then expected to be 0.
    ASSERT_EQ(ParseMpegAudioHeader(c.h, 4, &wfx), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(wfx.wFormatTag, c.tag);
    EXPECT_EQ(wfx.nChannels, c.channels);
    EXPECT_EQ(wfx.nSamplesPerSec, c.rate);
    EXPECT_EQ(wfx.nAvgBytesPerSec, c.bytes);
    EXPECT_EQ(wfx.wBitsPerSample, 16);
  }
  WAVEFORMATEX wfx{};
  // The same header passes with four bytes, so the length alone is the reason for the refusal.
  EXPECT_FALSE(ParseMpegAudioHeader(mpeg[0].h, 3, &wfx));
}

// One ADTS frame of `size` bytes; with `sbr` its payload is a channel pair
// with an empty spectrum and a fill element carrying SBR data.
Bytes adts_frame(int frequencyIndex, int channels, int size, bool sbr) {
  BitWriter w;
  // The fields down to the `sbr` branch make up the 7-byte ADTS header, 56 bits.
  w.put(0xFFF, 12);
  w.put(0, 1);
  w.put(0, 2);
  w.put(1, 1);  // no CRC
  w.put(1, 2);  // LC
  w.put(static_cast<uint32_t>(frequencyIndex), 4);
  w.put(0, 1);
  w.put(static_cast<uint32_t>(channels), 3);
  w.put(0, 4);
  // The length counts the header too, and its 13 bits limit a frame to 8191 bytes.
  w.put(static_cast<uint32_t>(size), 13);
  w.put(0x7FF, 11);
  w.put(0, 2);
  if (sbr) {
    w.put(1, 3);  // channel_pair_element
    w.put(0, 4);
    w.put(1, 1);  // common_window
    w.put(0, 1);  // ics_reserved_bit
    w.put(0, 2);  // ONLY_LONG
    w.put(0, 1);
    w.put(0, 6);   // max_sfb
    w.put(0, 1);   // predictor_data_present
    w.put(0, 2);   // ms_mask_present
    w.put(0, 40);  // what the probe passes over
    w.put(6, 3);   // fill element
    w.put(1, 4);
    w.put(13, 4);  // SBR data
  }
  Bytes b = w.out;
  // Fills the frame up with zeros. `size` must not be less than what has been written, as resize
  // would then cut the header or the SBR element off.
  b.resize(static_cast<size_t>(size), 0);
  return b;
}

// Joins frames of 200 bytes, the first one alone with SBR, and puts garbage behind them to show
// where the parser's frame walk stops.
Bytes adts_stream(int frequencyIndex, int channels, int frames, bool sbr, size_t garbage = 2000) {
  Bytes all;
  for (int i = 0; i < frames; i++) {
    Bytes f = adts_frame(frequencyIndex, channels, 200, sbr && i == 0);
    all.insert(all.end(), f.begin(), f.end());
  }
  // Neighbouring bytes differ by 7, so a 0xFF is followed by 0x06 and the garbage never holds an
  // ADTS sync.
  for (size_t i = 0; i < garbage; i++) all.push_back(static_cast<BYTE>(i * 7 + 1));
  return all;
}

TEST(EsParsers, AacForms) {
  struct Case {
    const char* what;
    Bytes data;
    int found;  // ParseAACHeader's answer
    int offset;
    WORD channels, probedChannels;
    DWORD rate;
  };
  // The last four header bytes give the tag's size with 7 bits each: 0 0 1 0 is 1 * 128, so the
  // tag ends at 10 + 128 = 138.
  Bytes id3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 1, 0};  // 128 bytes of tag after the header
  id3.resize(138, 0);
  Bytes tagged = id3;
  Bytes frames = adts_stream(3, 2, 8, false);
  tagged.insert(tagged.end(), frames.begin(), frames.end());
  // Claims 127 * 128 = 16256 bytes of tag while only the ten header bytes exist.
  Bytes shortId3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x7F, 0};
  Bytes junkThenAdts(500, 0x11);
  junkThenAdts.insert(junkThenAdts.end(), frames.begin(), frames.end());
  Bytes raw = {0x21, 0x0C};
  raw.resize(1000, 0x42);
  Case cases[] = {
      {"22050 Hz is reported as it stands", adts_stream(7, 2, 8, false), 0, 0, 2, 2, 22050},
      {"8000 Hz is reported as it stands", adts_stream(11, 2, 8, false), 0, 0, 2, 2, 8000},
      {"48000 Hz with SBR in the first frame: still 48000", adts_stream(3, 2, 8, true), 0, 0, 2, 2, 48000},
      {"mono is reported as stereo", adts_stream(3, 1, 8, false), 0, 0, 2, 2, 48000},
      {"5.1: 6 channels, 2 through the probe", adts_stream(3, 6, 8, false), 0, 0, 6, 2, 48000},
      {"five frames and garbage: not ADTS", adts_stream(3, 2, 5, false), 1, 0, 0, 0, 0},
      {"six frames and garbage", adts_stream(3, 2, 6, false), 0, 0, 2, 2, 48000},
      {"ID3v2 tag: the offset counts behind it", tagged, 0, 0, 2, 2, 48000},
      {"junk before the first frame", junkThenAdts, 0, 500, 2, 2, 48000},
      {"a tag longer than the data", shortId3, 1, 0, 0, 0, 0},
      {"raw AAC: 44100 Hz stereo", raw, 0, 0, 2, 2, 44100},
      {"sampling index 13: refused", adts_stream(13, 2, 8, false), 1, 0, 0, 0, 0},
      {"channel configuration 0: refused", adts_stream(3, 0, 8, false), 1, 0, 0, 0, 0},
      {"too short to scan", Bytes(200, 0xFF), 1, 0, 0, 0, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    WAVEFORMATEX wfx{};
    int offset = -1;
    ASSERT_EQ(
        ParseAACHeader(c.data.data(), &wfx, nullptr, nullptr, static_cast<int>(c.data.size()), &offset, kTransport),
        c.found);
    WAVEFORMATEX probed{};
    // The probe answers TRUE where the parser answers 0, so both must agree on every case.
    EXPECT_EQ(ProbeAACHeader(c.data.data(), static_cast<ULONG>(c.data.size()), &probed, kTransport), c.found == 0);
    if (c.found != 0) continue;
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(wfx.nChannels, c.channels);
    EXPECT_EQ(wfx.nSamplesPerSec, c.rate);
    EXPECT_EQ(probed.nChannels, c.probedChannels);
    // Of the accepted cases only the raw one starts with 0x21; the others start with 0xFF, 0x11 or
    // the 'I' of the tag.
    if (c.data[0] == 0x21) {
      EXPECT_EQ(wfx.wFormatTag, 0x00FF);
      EXPECT_EQ(wfx.nAvgBytesPerSec, 12750u);
      // The pass-through filter's tag for it.
      WAVEFORMATEX framed{};
      ASSERT_EQ(
          ParseAACHeader(c.data.data(), &framed, nullptr, nullptr, static_cast<int>(c.data.size()), &offset, kPassThru),
          0);
      EXPECT_EQ(framed.wFormatTag, WAVE_FORMAT_RAW_AAC_FRAMED);
    } else {
      // Each 200-byte frame carries 1024 samples, so the byte rate is rate * 200 / 1024: 9375 at
      // 48000 Hz and, rounded down, 4306 at 22050 Hz.
      EXPECT_EQ(wfx.nAvgBytesPerSec, c.rate / (c.rate > 48000 ? 2 : (c.rate == 44100 ? 2 : 1)) * 200 / 1024);
    }
  }
  // An MP4 file is not probed.
  Bytes mp4 = {0, 0, 0, 0x18, 'f', 't', 'y', 'p'};
  WAVEFORMATEX wfx{};
  EXPECT_FALSE(ProbeAACHeader(mp4.data(), static_cast<ULONG>(mp4.size()), &wfx, kTransport));
  EXPECT_FALSE(ProbeAACHeader(mp4.data(), 3, &wfx, kTransport));
  // A frame length of 0 in the middle of the walk ends it instead of
  // walking on the spot.
  Bytes stuck = adts_stream(3, 2, 8, false);
  // Clears the length of the fourth frame, which starts at 3 * 200. The 13 bits are the low two of
  // byte 3, all of byte 4 and the top three of byte 5. Three whole frames are left, fewer than the
  // six that the cases above need.
  stuck[3 * 200 + 3] &= ~3;
  stuck[3 * 200 + 4] = 0;
  stuck[3 * 200 + 5] &= 0x1F;
  int offset = 0;
  EXPECT_EQ(ParseAACHeader(stuck.data(), &wfx, nullptr, nullptr, static_cast<int>(stuck.size()), &offset, kTransport),
            1);
}

// Makes an ADIF header with one program config element. `channelsFront` counts front elements, not
// channels: with `cpe` each is a pair, so 2 of them give 4 channels.
Bytes adif(int channelsFront, bool cpe, int frequencyIndex) {
  BitWriter w;
  for (char c : std::string("ADIF")) w.put(static_cast<BYTE>(c), 8);
  w.put(0, 1);  // no copyright id
  w.put(0, 2);
  w.put(1, 1);  // variable rate: no buffer fullness
  // In bits a second; AdifHeader expects it back as 96000 / 8 = 12000 bytes.
  w.put(96000, 23);
  w.put(0, 4);  // one program config element
  w.put(0, 4);
  w.put(1, 2);
  w.put(static_cast<uint32_t>(frequencyIndex), 4);
  w.put(static_cast<uint32_t>(channelsFront), 4);
  // From here to the mixdown flags the side, back, low-frequency, data and coupling element counts
  // are 0, so the front elements alone make up the channel count.
  w.put(0, 4);
  w.put(0, 4);
  w.put(0, 2);
  w.put(0, 3);
  w.put(0, 4);
  w.put(0, 3);  // no mixdowns
  for (int i = 0; i < channelsFront; i++) {
    w.put(cpe, 1);
    w.put(0, 4);
  }
  w.put(0, 8);  // an empty comment after the alignment
  Bytes b = w.out;
  b.resize(b.size() + 8, 0);
  return b;
}

TEST_F(EsParsersHost, AdifHeader) {
  // A mono stream: 2 channels for the transport-stream filter, 1 for the
  // others.
  struct Case {
    Bytes data;
    const EsParseSettings& settings;
    WORD channels;
    DWORD rate;
  } cases[] = {{adif(1, false, 4), kTransport, 2, 44100}, {adif(1, false, 4), kProgram, 1, 44100},
               {adif(1, false, 4), kPassThru, 1, 44100},  {adif(1, true, 7), kProgram, 2, 22050},
               {adif(2, true, 3), kTransport, 4, 48000},  {adif(1, true, 14), kTransport, 2, 0}};
  for (Case& c : cases) {
    WAVEFORMATEX wfx{};
    int offset = -1;
    ASSERT_EQ(
        ParseAACHeader(c.data.data(), &wfx, nullptr, nullptr, static_cast<int>(c.data.size()), &offset, c.settings), 0);
    EXPECT_EQ(wfx.nChannels, c.channels);
    // Sampling index 14 stands for no rate. An ADIF header with it is still accepted and reports
    // 0, whereas the ADTS stream with index 13 in AacForms is refused.
    EXPECT_EQ(wfx.nSamplesPerSec, c.rate);
    EXPECT_EQ(wfx.nAvgBytesPerSec, 12000u);
  }
  Bytes cut = adif(1, true, 3);
  EXPECT_EQ(parse_ADIF_header(cut.data(), nullptr, static_cast<int>(cut.size()), kTransport), 0);
  EXPECT_TRUE(debug.contains("parse_ADIF_header pwf NULL"));
  WAVEFORMATEX wfx{};
  EXPECT_EQ(parse_ADIF_header(cut.data(), &wfx, 6, kTransport), 0);  // cut short: read as zeros, nothing outside
}

// An SPS of the given size after an access unit delimiter, and a PPS
// behind it (so the reader's last word is not the SPS's).
Bytes h264_stream(int profile, int widthMbs, int heightUnits, bool frameMbsOnly, bool scaling = false) {
  BitWriter w;
  w.put(profile, 8);
  w.put(0, 8);
  w.put(31, 8);
  w.ue(0);
  // Profile 100 adds the chroma format, two bit depths, the bypass flag and the scaling flag in
  // front of the common fields; a parser that missed them would read the size from the wrong bits.
  if (profile == 100) {
    w.ue(1);
    w.ue(0);
    w.ue(0);
    w.put(0, 1);
    w.put(scaling, 1);
    // Eight list flags, all 0: no scaling list follows any of them.
    if (scaling) w.put(0, 8);
  }
  w.ue(0);
  w.ue(0);
  w.ue(0);
  w.ue(1);
  w.put(0, 1);
  // The SPS stores sizes less one, in macroblocks of 16 pixels: 80 is written as 79 and means
  // 1280.
  w.ue(static_cast<uint32_t>(widthMbs - 1));
  // A height unit is 16 lines in a progressive stream and 32 in an interlaced one: 45 * 16 = 720,
  // and 18 * 32 = 576.
  w.ue(static_cast<uint32_t>(heightUnits - 1));
  w.put(frameMbsOnly, 1);
  w.put(0xFF, 8);
  // The buffer starts at a NAL header byte without a prefix, as ParseH264Size takes it. The parser
  // has to pass the delimiter and a start code to reach the SPS, 0x67, whose low five bits are 7.
  Bytes out = {0x09, 0xF0, 0, 0, 0, 1, 0x67};
  out.insert(out.end(), w.out.begin(), w.out.end());
  Bytes pps = {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80, 0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
  out.insert(out.end(), pps.begin(), pps.end());
  return out;
}

TEST_F(EsParsersHost, H264Sizes) {
  struct Case {
    const char* what;
    Bytes data;
    int width, height;
  } cases[] = {
      {"delimiter, then 1280x720 progressive", h264_stream(66, 80, 45, true), 1280, 720},
      {"interlaced, 18 map units", h264_stream(77, 45, 18, false), 720, 576},
      {"High profile with scaling flags", h264_stream(100, 20, 15, true, true), 320, 240},
      {"NAL type 20 first", {0x14, 0x00, 0x00, 0x00, 0x00, 0x01, 0x67, 0x42}, 0, 0},
      {"no SPS before the end", {0x09, 0xF0, 0x00, 0x00, 0x01, 0x09, 0xF0, 0x12, 0x34}, 0, 0},
      {"SPS whose codes run out", {0x67, 0x42, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x00}, 0, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting from -1 shows that the parser writes 0 itself when it finds no size.
    int w = -1, h = -1;
    ParseH264Size(c.data.data(), static_cast<ULONG>(c.data.size()), &w, &h, kPassThru);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
  }
  // The pass-through filter's settings write no line for the unknown NAL
  // unit; the others do.
  EXPECT_FALSE(debug.contains("Unknown NAL code"));
  // Must come after the check above: the loop ran the same NAL type 20 case with kPassThru, and a
  // line written earlier by kProgram would make that check fail.
  int w = -1, h = -1;
  ParseH264Size(cases[3].data.data(), static_cast<ULONG>(cases[3].data.size()), &w, &h, kProgram);
  EXPECT_TRUE(debug.contains("Unknown NAL code: 20"));
}

TEST(EsParsers, Mpeg4VolAndStartCodes) {
  BitWriter w;
  w.put(0, 1);
  w.put(1, 8);
  w.put(0, 1);
  w.put(1, 4);  // square pixels
  w.put(0, 1);
  w.put(0, 2);  // rectangular
  w.put(1, 1);
  w.put(25, 16);
  w.put(1, 1);
  w.put(1, 1);  // fixed rate: 5 bits of increment
  // The width of this field follows from the clock resolution: 25 steps a second need 5 bits to
  // hold 0 to 24.
  w.put(1, 5);
  w.put(1, 1);
  w.put(176, 13);
  w.put(1, 1);
  w.put(144, 13);
  w.put(1, 1);
  Bytes vol = w.out;
  vol.resize(vol.size() + 8, 0);
  UINT width = 0;
  int height = 0;
  ParseMpeg4VolSize(vol.data(), static_cast<int>(vol.size()), &width, &height);
  EXPECT_EQ(width, 176u);
  EXPECT_EQ(height, 144);
  // Both variables still hold 176 and 144, so the zeros show that a failed parse resets its
  // outputs.
  ParseMpeg4VolSize(vol.data(), 3, &width, &height);  // cut: nothing found
  EXPECT_EQ(width, 0u);
  EXPECT_EQ(height, 0);
  // Callers subtract offsets from a size, as VideoHeadersMatchFfprobe does, so a negative length
  // has to be taken as no data.
  ParseMpeg4VolSize(vol.data(), -5, &width, &height);
  EXPECT_EQ(width, 0u);

  Bytes b = {0x12, 0x00, 0x00, 0x01, 0xB3, 0x00};
  const BYTE* p = b.data();
  ULONG left = static_cast<ULONG>(b.size());
  // Moves the pointer to the first byte of the prefix, not behind it, and lowers the count by the
  // bytes passed: 6 - 1 = 5.
  EXPECT_TRUE(FindStartCodePrefix(&p, &left));
  EXPECT_EQ(p, b.data() + 1);
  EXPECT_EQ(left, 5u);
  Bytes none = {0x12, 0x00, 0x00, 0x02, 0x00, 0x00};
  p = none.data();
  left = static_cast<ULONG>(none.size());
  EXPECT_FALSE(FindStartCodePrefix(&p, &left));  // 4 bytes left are not a prefix
}

TEST(EsParsers, BitReaderAtTheEnd) {
  const BYTE data[6] = {0xA5, 0x0F, 0xF0, 0x3C, 0x81, 0x7E};
  EsBitReader r;
  EsBitReaderInit(&r, data, 6);
  // 4 and 24 bits use up 28 of the first 32, so the next read of 8 takes the C of 0x3C and the 8
  // of 0x81.
  EXPECT_EQ(EsBitReaderGetBits(&r, 4), 0xAu);
  EXPECT_EQ(EsBitReaderGetBits(&r, 24), 0x50FF03u);
  EXPECT_EQ(EsBitReaderGetBits(&r, 8), 0xC8u);  // spans the second load (two bytes, zero-filled)
  EXPECT_EQ(EsBitReaderGetBits(&r, 8), 0u);
  // The read pointer stops at the end of the six bytes, even after reads that reach past the first
  // load.
  EXPECT_EQ(r.current, data + 6);
}

}  // namespace
