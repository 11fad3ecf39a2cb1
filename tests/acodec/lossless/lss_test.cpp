// The LSS_ library driven as the filter drives it: every fixture against
// flac -d, frames larger than the output buffer, format changes, the input ring
// and its limits, stream-kind detection, the APE header's bounds, the
// announced format, and damaged streams.
#include "acodec/lossless/lss.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "acodec/lossless/mems.h"
#include "tests/acodec/lossless/lossless_support.h"
#include "tests/support/testhost.h"

// The decoder under test.
static CodecInstance* dec = nullptr;

namespace {

using namespace lossless;
using namespace lossless_test;

struct Output {
  bytes_t bytes;
  uint32_t flags;
  int64_t time;
  WAVEFORMATEX format;  // LSS_GetOutput's answer after the buffer, as the filter asks it
};

struct Decoded {
  std::vector<Output> outputs;
  int consumeFailures = 0;
  bytes_t pcm() const {
    bytes_t all;
    for (const Output& o : outputs) all.insert(all.end(), o.bytes.begin(), o.bytes.end());
    return all;
  }
};

class Lss : public kit_test::HostTest {
 protected:
  void SetUp() override {
    kit_test::HostTest::SetUp();
    ASSERT_EQ(LSS_DecoderInit(&dec, 0), S_OK);
  }
  void TearDown() override {
    LSS_DecoderClose(&dec);
    kit_test::HostTest::TearDown();
  }

  void SetFormat(const WAVEFORMATEX& wfx) { LSS_SetInput(dec, reinterpret_cast<const BYTE*>(&wfx), sizeof wfx, &wfx); }

  int Consume(const bytes_t& bytes, int64_t ms = -1) {
    bytes_t copy = bytes;  // the sample's own buffer, gone after the call
    CodecBufferDesc2 in{};
    in.data = copy.data();
    in.length = in.size = static_cast<uint32_t>(copy.size());
    if (ms >= 0) {
      in.flags = CODEC_BUF_TIME_VALID;
      in.time = ms;
    }
    return LSS_ConsumeInputBuffer(dec, &in);
  }

  // Output buffers until the library needs more input (bounded, as a
  // caller's loop must be).
  void Drain(Decoded* run, size_t outSize) {
    for (int n = 0; n < 10000; n++) {
      bytes_t buffer(outSize, 0xEE);
      CodecBufferDesc2 out{};
      out.data = buffer.data();
      out.size = static_cast<uint32_t>(outSize);
      const int r = LSS_ProduceOutputBuffer(dec, &out);
      ASSERT_TRUE(r == S_OK || r == CODEC_NEED_MORE_INPUT) << r;
      ASSERT_LE(out.length, out.size);
      if (out.length) {
        buffer.resize(out.length);
        WAVEFORMATEX format{};
        EXPECT_EQ(LSS_GetOutput(dec, &format, sizeof format), S_OK);
        run->outputs.push_back({buffer, out.flags, out.time, format});
      }
      if (r == CODEC_NEED_MORE_INPUT) return;
    }
    FAIL() << "the produce loop never asked for input";
  }

  Decoded Decode(const std::vector<bytes_t>& inputs, size_t outSize = 65536) {
    Decoded run;
    for (size_t n = 0; n < inputs.size(); n++) {
      if (Consume(inputs[n], static_cast<int64_t>(10 * n)) != S_OK) run.consumeFailures++;
      Drain(&run, outSize);
    }
    LSS_EndOfStream(dec);
    Drain(&run, outSize);
    return run;
  }

  kit_test::DebugCapture debug;
};

struct Fixture {
  const char* file;
  WORD channels;
  DWORD rate;
  WORD announcedBits;
  const char* mode;
};

// Every fixture in samples of several sizes, as 16-bit output (and the
// 8-bit file as 8-bit output when announced so), against flac -d.
TEST_F(Lss, FixturesMatchFlacDecodeInEveryInputSize) {
  const auto refs = references();
  const Fixture fixtures[] = {
      {"s16.flac", 2, 44100, 16, "s16"},
      {"mono.flac", 1, 44100, 16, "s16"},
      {"u8.flac", 1, 44100, 16, "s16"},
      {"u8.flac", 1, 44100, 8, "u8"},
      {"s24.flac", 1, 44100, 16, "s16"},
      {"r48.flac", 1, 48000, 16, "s16"},
      {"ogg.oga", 2, 44100, 16, "s16"},
      {"six.flac", 6, 22050, 16, "s16"},
      {"ffmpeg.flac", 1, 44100, 16, "s16"},
      // 64 KB of PADDING and a 300-point seek table; Ogg pages of 31 KB.
      {"meta.flac", 2, 44100, 16, "s16"},
      {"pages.oga", 2, 44100, 16, "s16"},
      // Widths other than 8, 16 and 24: their top 16 bits, as flac -d's word.
      {"w12.flac", 2, 44100, 12, "s16"},
      {"w20.flac", 2, 44100, 20, "s16"},
      {"w15.flac", 2, 44100, 15, "s16"},
      {"w4.flac", 1, 44100, 16, "s16"},
      {"w4.flac", 1, 44100, 4, "u8"},
      {"w23.flac", 1, 44100, 23, "s16"},
  };
  for (const Fixture& f : fixtures) {
    const Reference ref = refs.at(std::string(f.file) + " " + f.mode);
    const bytes_t file = dstest::read_file(data(f.file));
    for (size_t piece : {2048u, 16384u, 32768u}) {
      SCOPED_TRACE(std::string(f.file) + " " + f.mode + " in " + std::to_string(piece) + "-byte inputs");
      LSS_DecoderInit(&dec, 0);
      SetFormat(flac_format(f.channels, f.rate, f.announcedBits));
      const Decoded run = Decode(pieces(file, piece));
      const bytes_t pcm = run.pcm();
      EXPECT_EQ(run.consumeFailures, 0);
      EXPECT_EQ(pcm.size(), ref.length);
      EXPECT_EQ(crc_of(pcm), ref.crc);
      // Every buffer announced in the stream's own format.
      for (const Output& o : run.outputs) {
        EXPECT_EQ(o.format.nChannels, f.channels);
        EXPECT_EQ(o.format.nSamplesPerSec, f.rate);
      }
    }
  }
  EXPECT_FALSE(debug.contains("LOST DATA"));
}

// A chained Ogg FLAC stream (links one after the other, as cat makes
// them) plays every link whole: the links of three, in inputs of several
// sizes, come out as each decodes alone.
TEST_F(Lss, ChainedOggFlacPlaysEveryLink) {
  const char* links[] = {"ogg.oga", "pages.oga", "ogg.oga"};
  std::vector<bytes_t> alone;
  bytes_t chain;
  for (const char* name : links) {
    const bytes_t file = dstest::read_file(data(name));
    chain.insert(chain.end(), file.begin(), file.end());
    LSS_DecoderInit(&dec, 0);
    SetFormat(flac_format(2, 44100, 16));
    alone.push_back(Decode(pieces(file, 16384)).pcm());
    ASSERT_FALSE(alone.back().empty());
  }
  for (size_t piece : {2048u, 16384u, 32768u}) {
    SCOPED_TRACE(std::to_string(piece) + "-byte inputs");
    LSS_DecoderInit(&dec, 0);
    SetFormat(flac_format(2, 44100, 16));
    const bytes_t pcm = Decode(pieces(chain, piece)).pcm();
    size_t at = 0, total = 0;
    for (const bytes_t& a : alone) total += a.size();
    ASSERT_EQ(pcm.size(), total);
    for (size_t k = 0; k < alone.size(); k++) {
      EXPECT_TRUE(std::equal(alone[k].begin(), alone[k].end(), pcm.begin() + at)) << "link " << k;
      at += alone[k].size();
    }
  }
}

// Metadata blocks of any legal size are skipped as they pass, behind an
// ID3v2 tag too: a 3 MB APPLICATION block (more than the input ring holds)
// after STREAMINFO.
TEST_F(Lss, MetadataOfAnySizeIsSkipped) {
  const bytes_t file = dstest::read_file(data("s16.flac"));
  ASSERT_EQ(memcmp(file.data(), "fLaC", 4), 0);
  ASSERT_EQ(file[4] & 0x7F, 0);  // STREAMINFO first, not the last block
  const size_t afterStreamInfo = 8 + 34;
  const uint32_t big = 3 << 20;
  const uint32_t tag = 100000;
  bytes_t stream = {'I',
                    'D',
                    '3',
                    4,
                    0,
                    0,
                    static_cast<BYTE>(tag >> 21 & 0x7F),
                    static_cast<BYTE>(tag >> 14 & 0x7F),
                    static_cast<BYTE>(tag >> 7 & 0x7F),
                    static_cast<BYTE>(tag & 0x7F)};
  stream.resize(stream.size() + tag, 0x49);
  stream.insert(stream.end(), file.begin(), file.begin() + afterStreamInfo);
  const BYTE header[4] = {2, static_cast<BYTE>(big >> 16), static_cast<BYTE>(big >> 8), static_cast<BYTE>(big)};
  stream.insert(stream.end(), header, header + 4);
  stream.resize(stream.size() + big, 0xA5);
  stream.insert(stream.end(), file.begin() + afterStreamInfo, file.end());
  SetFormat(flac_format(2, 44100));
  const bytes_t pcm = Decode(pieces(stream, 32768)).pcm();
  const Reference ref = references().at("s16.flac s16");
  EXPECT_EQ(pcm.size(), ref.length);
  EXPECT_EQ(crc_of(pcm), ref.crc);
}

// Metadata larger than the input ring and the staging's first size, in the
// 64 KB samples the pass-through filter reads a tagged file in: PADDING and
// PICTURE blocks up to the 16 MB a block may hold, behind an ID3v2 tag, or
// behind stray bytes of a tag's padding, or none.
TEST_F(Lss, LargeMetadataPassesWhateverTheInputSize) {
  const bytes_t file = dstest::read_file(data("s16.flac"));
  const size_t afterStreamInfo = 8 + 34;
  ASSERT_EQ(file[4], 0);  // STREAMINFO first, not the last block
  struct Case {
    int type;  // 1 PADDING, 6 PICTURE
    uint32_t bytes;
    uint32_t tag;  // ID3v2 tag's body; 0: none
    size_t piece;
    size_t stray = 0;  // zero bytes before the marker (a tag's padding a reader left)
  };
  const Case cases[] = {
      {1, 40000, 10, 65536},      {1, 40000, 0, 65536},        {6, 115000, 10, 65536},  {1, 1 << 20, 10, 65536},
      {6, 1 << 20, 0, 4096},      {1, 16777215, 10, 65536},    {6, 16777215, 0, 65536}, {1, 16777215, 100000, 1 << 20},
      {1, 16777215, 0, 16384, 1}, {6, 115000, 0, 65536, 3000},
  };
  const Reference ref = references().at("s16.flac s16");
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + ", " + std::to_string(c.bytes) + " bytes, tag " +
                 std::to_string(c.tag) + ", in " + std::to_string(c.piece) + ", stray " + std::to_string(c.stray));
    bytes_t stream;
    if (c.tag) {
      const BYTE id3[10] = {'I',
                            'D',
                            '3',
                            4,
                            0,
                            0,
                            static_cast<BYTE>(c.tag >> 21 & 0x7F),
                            static_cast<BYTE>(c.tag >> 14 & 0x7F),
                            static_cast<BYTE>(c.tag >> 7 & 0x7F),
                            static_cast<BYTE>(c.tag & 0x7F)};
      stream.assign(id3, id3 + 10);
      stream.resize(10 + c.tag, 0);
    }
    stream.resize(stream.size() + c.stray, 0);
    stream.insert(stream.end(), file.begin(), file.begin() + afterStreamInfo);
    const BYTE header[4] = {static_cast<BYTE>(c.type), static_cast<BYTE>(c.bytes >> 16),
                            static_cast<BYTE>(c.bytes >> 8), static_cast<BYTE>(c.bytes)};
    stream.insert(stream.end(), header, header + 4);
    stream.resize(stream.size() + c.bytes, 0xFF);  // sync-like bytes: a frame search must not start in them
    stream.insert(stream.end(), file.begin() + afterStreamInfo, file.end());
    LSS_DecoderClose(&dec);
    ASSERT_EQ(LSS_DecoderInit(&dec, 0), S_OK);
    SetFormat(flac_format(2, 44100));
    const bytes_t pcm = Decode(pieces(stream, c.piece)).pcm();
    EXPECT_EQ(pcm.size(), ref.length);
    EXPECT_EQ(crc_of(pcm), ref.crc);
  }
}

// Six-channel frames of 98304 bytes: what does not fit in an output buffer
// goes first into the next one, nothing is dropped.
TEST_F(Lss, FramesLargerThanTheOutputBufferContinueInTheNext) {
  SetFormat(flac_format(6, 22050));
  const Decoded run = Decode(pieces(dstest::read_file(data("six.flac")), 4096), 65536);
  // Whole sample frames in every output, some of them cut from a frame.
  size_t full = 0;
  for (const Output& o : run.outputs) {
    EXPECT_EQ(o.bytes.size() % 12, 0u);
    full += o.bytes.size() == 65532;
  }
  EXPECT_GT(full, 0u);
  EXPECT_EQ(run.pcm().size(), references().at("six.flac s16").length);
}

// The parts of a realworld file whose format changes (references.txt's
// parts=C:R:BYTES:CRC,...), as flac -d decodes each alone.
struct Piece {
  WORD channels;
  DWORD rate;
  size_t bytes;
  uint32_t crc;
};
std::vector<Piece> realworld_parts(const std::string& file) {
  std::ifstream in(std::string(KIT_DATA) + "/realworld/references.txt");
  std::vector<Piece> parts;
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, file.size() + 1, file + " ") != 0) continue;
    const size_t at = line.find("parts=");
    if (at == std::string::npos) break;
    std::istringstream list(line.substr(at + 6));
    for (std::string p; std::getline(list, p, ',');) {
      unsigned c = 0, r = 0, crc = 0;
      size_t bytes = 0;
      if (sscanf(p.c_str(), "%u:%u:%zu:%x", &c, &r, &bytes, &crc) == 4)
        parts.push_back({static_cast<WORD>(c), r, bytes, crc});
    }
  }
  return parts;
}

// FLAC whose frames change rate, channels or bits (one native stream, Ogg
// FLAC links of other formats, a STREAMINFO naming five channels over mono
// frames): every buffer holds one format and is announced in it, and the
// buffers of each format are that part as flac -d decodes it alone.
TEST_F(Lss, FormatChangesAreAnnouncedBufferByBuffer) {
  for (const char* file : {"flac-changes.flac", "flac-chained-mono.oga", "flac-streaminfo5.flac"}) {
    const std::vector<Piece> parts = realworld_parts(file);
    ASSERT_FALSE(parts.empty()) << file;
    for (size_t piece : {4096u, 32768u}) {
      SCOPED_TRACE(std::string(file) + " in " + std::to_string(piece) + "-byte inputs");
      LSS_DecoderInit(&dec, 0);
      // What the demultiplexer announces: STREAMINFO's (the first link's) format.
      SetFormat(flac_format(file[5] == 's' ? 5 : 2, 44100, 16));
      const Decoded run = Decode(pieces(dstest::read_file(std::string(KIT_DATA) + "/realworld/" + file), piece));
      size_t k = 0;
      bytes_t pcm;
      for (size_t n = 0; n <= run.outputs.size(); n++) {
        const bool same = n < run.outputs.size() && k < parts.size() &&
                          run.outputs[n].format.nChannels == parts[k].channels &&
                          run.outputs[n].format.nSamplesPerSec == parts[k].rate && pcm.size() < parts[k].bytes;
        if (same) {
          EXPECT_EQ(run.outputs[n].bytes.size() % (2 * parts[k].channels), 0u);
          pcm.insert(pcm.end(), run.outputs[n].bytes.begin(), run.outputs[n].bytes.end());
          continue;
        }
        ASSERT_LT(k, parts.size()) << "more output than the parts";
        EXPECT_EQ(pcm.size(), parts[k].bytes) << "part " << k;
        EXPECT_EQ(crc_of(pcm), parts[k].crc) << "part " << k;
        pcm.clear();
        if (++k == parts.size()) {
          EXPECT_EQ(n, run.outputs.size()) << "output past the last part";
          break;
        }
        n--;  // this buffer opens the next part
      }
      EXPECT_EQ(k, parts.size());
    }
  }
}

// A time given with an input reaches the output that staged it, once.
TEST_F(Lss, InputTimesReachTheOutputs) {
  SetFormat(flac_format(2, 44100));
  const Decoded run = Decode(pieces(dstest::read_file(data("s16.flac")), 8192));
  ASSERT_FALSE(run.outputs.empty());
  int64_t last = -1;
  int timed = 0;
  for (const Output& o : run.outputs) {
    if (!(o.flags & CODEC_BUF_TIME_VALID)) continue;
    timed++;
    EXPECT_GT(o.time, last);
    EXPECT_EQ(o.time % 10, 0);
    last = o.time;
  }
  EXPECT_GE(timed, 1);
}

// The ring's 15 slots of 32768 bytes: a larger input takes as many as it
// needs, whole; what the ring has no room for waits for free slots, so no
// input is refused for a full ring or cut for its size (what decodes from
// such inputs: CodecStaging.InputsLargerThanTheBuffersDecodeAsSmallOnes).
TEST_F(Lss, TheRingHoldsFifteenSlotsOf32768Bytes) {
  SetFormat(flac_format(2, 44100));
  EXPECT_EQ(Consume(bytes_t(65536, 0x11)), S_OK);
  EXPECT_EQ(Consume(bytes_t(40000, 0x11)), S_OK);
  // Empty inputs are not kept.
  for (int i = 0; i < 30; i++) EXPECT_EQ(Consume({}), S_OK);
  for (int i = 4; i < 20; i++) EXPECT_EQ(Consume(bytes_t(100, 0x11)), S_OK) << i;
  LSS_DecoderClose(&dec);
  ASSERT_EQ(LSS_DecoderInit(&dec, 0), S_OK);
  SetFormat(flac_format(2, 44100));
  EXPECT_EQ(Consume(bytes_t(15 * 32768 + 1, 0x11)), S_OK);
  EXPECT_EQ(Consume(bytes_t(100, 0x11)), S_OK);
  EXPECT_FALSE(debug.contains("LSS_ConsumeInputBuffer"));
}

// An APE descriptor and header of `version` with `descriptorBytes`, then
// `tail` bytes of frame data.
bytes_t ape_header(int version, uint32_t descriptorBytes = 52, uint32_t headerDataBytes = 44, size_t tail = 64) {
  bytes_t b(52 + 24, 0);
  auto put16 = [&](size_t at, uint32_t v) { b[at] = static_cast<BYTE>(v), b[at + 1] = static_cast<BYTE>(v >> 8); };
  auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
  memcpy(b.data(), "MAC ", 4);
  put16(4, static_cast<uint32_t>(version));
  put32(8, descriptorBytes);
  put32(12, 24);               // header bytes
  put32(16, 8);                // seek table: two entries
  put32(20, headerDataBytes);  // the WAV header
  put16(52, 2000);             // compression level
  put16(54, 0);                // format flags
  put32(56, 4096);             // blocks per frame
  put32(60, 100);              // final frame blocks
  put32(64, 2);                // frames
  put16(68, 16);
  put16(70, 2);
  put32(72, 48000);
  b.resize(b.size() + 8 + headerDataBytes + tail, 0x5A);
  return b;
}

bytes_t cut(const bytes_t& b, size_t n) { return bytes_t(b.begin(), b.begin() + static_cast<long>(n)); }

TEST_F(Lss, StreamKindIsDetectedFromTheFirstInput) {
  bytes_t ogg(100, 0);
  memcpy(ogg.data() + 10, "OggS", 4);
  bytes_t vorbis = ogg;
  memcpy(vorbis.data() + 44, "vorbis", 6);  // 30 bytes behind "OggS"
  const struct {
    const char* name;
    bytes_t input;
    int kind;
  } cases[] = {
      {"APE 3990", ape_header(3990), LSS_KIND_APE},
      {"APE 3970", ape_header(3970), LSS_KIND_FLAC},
      {"Ogg Vorbis", vorbis, LSS_KIND_OGG_VORBIS},
      {"Ogg FLAC", ogg, LSS_KIND_OGG_FLAC},
      {"short", bytes_t(20, 0x33), LSS_KIND_FLAC},
      {"APE descriptor size 0 (the record's own)", ape_header(3990, 0), LSS_KIND_APE},
      {"APE descriptor size 0xFFFFFFFF", ape_header(3990, 0xFFFFFFFF), LSS_KIND_FLAC},
      {"APE header past the first input", cut(ape_header(3990), 80), LSS_KIND_FLAC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LSS_DecoderInit(&dec, 0);
    SetFormat(flac_format(2, 48000));
    EXPECT_EQ(Consume(c.input), c.kind == LSS_KIND_OGG_VORBIS ? E_FAIL : S_OK);  // refused at once
    EXPECT_EQ(LSS_StreamKind(dec), c.kind);
  }
  EXPECT_TRUE(debug.contains("Legacy APE files not supported"));
  EXPECT_TRUE(debug.contains("does not fit the first input"));
}

// A WAV header longer than its 64-byte store is skipped whole: the stream
// is still APE.
TEST_F(Lss, ApeHeaderDataBeyondItsStoreIsSkipped) {
  SetFormat(flac_format(2, 48000));
  ASSERT_EQ(Consume(ape_header(3990, 52, 1000)), S_OK);
  EXPECT_EQ(LSS_StreamKind(dec), LSS_KIND_APE);
}

TEST_F(Lss, OggVorbisIsRefusedAndTheRingFills) {
  SetFormat(flac_format(1, 44100));
  const Decoded run = Decode(pieces(dstest::read_file(data("vorbis.ogg")), 512));
  EXPECT_EQ(LSS_StreamKind(dec), LSS_KIND_OGG_VORBIS);
  EXPECT_TRUE(run.outputs.empty());
  EXPECT_GT(run.consumeFailures, 0);
  EXPECT_TRUE(debug.contains("ERROR: Ogg Vorbis 0 not supported by losslessdec"));
}

TEST_F(Lss, FormatBlockAndAnnouncedOutput) {
  WAVEFORMATEX out{};
  EXPECT_EQ(LSS_GetOutput(dec, &out, sizeof out), E_FAIL);
  EXPECT_TRUE(debug.contains("LOSSLESSDEC: LSS_GetOutput input not initialized"));
  const struct { WORD bits, expected; } widths[] = {{24, 16}, {0, 16}, {16, 16}, {8, 8}};
  for (const auto& w : widths) {
    SetFormat(flac_format(2, 44100, w.bits));
    ASSERT_EQ(LSS_GetOutput(dec, &out, sizeof out), S_OK);
    EXPECT_EQ(out.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(out.wBitsPerSample, w.expected);
    EXPECT_EQ(out.nBlockAlign, w.expected / 8 * 2);
    EXPECT_EQ(out.nAvgBytesPerSec, 44100u * out.nBlockAlign);
  }
  // A block over 512 bytes is cut; the same block again changes nothing.
  bytes_t big(600, 0);
  WAVEFORMATEX wfx = flac_format(6, 22050);
  wfx.cbSize = 600 - 18;
  memcpy(big.data(), &wfx, sizeof wfx);
  LSS_SetInput(dec, big.data(), 600, &wfx);
  EXPECT_TRUE(debug.contains("LOSSLESSDEC: preserve 258 bytes > 200"));
  debug.clear();
  LSS_SetInput(dec, big.data(), 600, &wfx);
  EXPECT_FALSE(debug.contains("preserve"));
  ASSERT_EQ(LSS_GetOutput(dec, &out, sizeof out), S_OK);
  EXPECT_EQ(out.nChannels, 6);
}

TEST_F(Lss, TrackerReportsAnUnknownAddressAndStillFrees) {
  void* p = malloc(1000);  // a size the library never allocates: never tracked
  mems_free(p);
  EXPECT_TRUE(debug.contains("ERROR could not find address"));
  void* q = mems_calloc(4, 4);
  ASSERT_NE(q, nullptr);
  debug.clear();
  mems_free(q);
  EXPECT_FALSE(debug.contains("ERROR"));
}

// Cut, corrupted and junk streams end (the loops are bounded and nothing
// reads outside a buffer under the sanitizers); what is whole before the
// damage still decodes as flac -d does.
TEST_F(Lss, DamagedStreamsKeepWhatIsWhole) {
  const bytes_t file = dstest::read_file(data("s16.flac"));
  SetFormat(flac_format(2, 44100));
  const bytes_t full = Decode(pieces(file, 2048)).pcm();
  ASSERT_EQ(crc_of(full), references().at("s16.flac s16").crc);

  std::mt19937 random(7);
  bytes_t junkAfterHeader(file.begin(), file.begin() + 8400);
  for (int i = 0; i < 60000; i++) junkAfterHeader.push_back(static_cast<BYTE>(random()));
  bytes_t flipped = file;
  for (size_t at = 40000; at < flipped.size(); at += 7919) flipped[at] ^= 0x5A;
  bytes_t junk(70000);
  for (BYTE& b : junk) b = static_cast<BYTE>(random());
  // Random bytes in the middle, more than the staging holds: the stream
  // restarts inside them and goes on at the next whole frames.
  bytes_t junkInside(file.begin(), file.begin() + 30000);
  for (int i = 0; i < 150000; i++) junkInside.push_back(static_cast<BYTE>(random()));
  junkInside.insert(junkInside.end(), file.begin() + 30000, file.end());
  const struct {
    const char* name;
    bytes_t bytes;
    size_t wholePrefix;  // bytes of output that must equal flac -d's
    size_t wholeSuffix = 0;
  } cases[] = {
      {"cut mid-frame", bytes_t(file.begin(), file.begin() + 50001), 65536},
      {"random bytes after the header", junkAfterHeader, 0},
      {"bytes flipped", flipped, 65536},
      {"junk", junk, 0},
      {"random bytes inside", junkInside, 16384, 4096 * 4 * 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LSS_DecoderInit(&dec, 0);
    SetFormat(flac_format(2, 44100));
    const bytes_t pcm = Decode(pieces(c.bytes, 2048)).pcm();
    ASSERT_GE(pcm.size(), c.wholePrefix + c.wholeSuffix);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + static_cast<long>(c.wholePrefix), full.begin()));
    EXPECT_TRUE(std::equal(pcm.end() - static_cast<long>(c.wholeSuffix), pcm.end(),
                           full.end() - static_cast<long>(c.wholeSuffix)));
  }
}

}  // namespace
