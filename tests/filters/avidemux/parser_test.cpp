// The AVI parser and its indexes: the chunks each stream's index gives
// (positions, sizes, key flags) against ffprobe's packet lists of the
// committed clips (idx1, OpenDML super and standard indexes, an indx of
// type 1, no index), seeking, reverse stepping, and crafted files for the
// format's edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "filters/avidemux/aviparser.h"
#include "tests/filters/avidemux/aviwrite.h"
#include "tests/filters/avidemux/packets.h"
#include "tests/filters/psdemux/memreader.h"
#include "tests/support/files.h"

namespace {

using avitest::Bytes;
using avitest::Packet;
using avitest::packets;
using pstest::MemReader;

std::string clip(const std::string& name) { return std::string(KIT_DATA) + "/avidemux/" + name; }

std::vector<BYTE> readFile(const std::string& path) { return kit_test::read_bytes(path); }

struct Chunk {
  uint64_t position;
  uint32_t size;
  bool key;
  bool operator==(const Chunk&) const = default;
};

// Every chunk stream n gives from its start, as a delivery thread reads.
std::vector<Chunk> readAll(CAviParser& p, size_t n, int limit = 100000) {
  auto s = p.Stream(n);
  if (!s->index.present) s->moviCursor = p.MoviCursor();  // as the filter starts a thread
  EXPECT_EQ(s->Seek(&p, 0), S_OK);
  std::vector<Chunk> out;
  Chunk c{};
  while (limit-- > 0 && s->ReadNextChunk(&p, &c.position, &c.size, &c.key)) {
    if (s->index.present) s->index.Advance(c.size);
    out.push_back(c);
  }
  return out;
}

TEST(AviParser, IndexesGiveFfprobesChunks) {
  struct Case {
    const char* file;
    bool indexed;
    size_t videoLeftOut = 0;  // video chunks the index lacks
  } cases[] = {{"mpeg4_mp3.avi", true},   {"opendml.avi", true},   {"opendml1.avi", true},
               {"mpeg4_pcm.avi", true},   {"two_audio.avi", true}, {"adpcm.avi", true},
               {"short05.avi", true, 12}, {"noindex.avi", false},  {"short15.avi", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    MemReader reader(readFile(clip(c.file)));
    CAviParser parser;
    ASSERT_EQ(parser.Open(&reader), S_OK);
    EXPECT_EQ(parser.Indexed(), c.indexed);
    std::vector<Packet> all = packets(clip(c.file));
    for (size_t n = 0; n < parser.StreamCount(); n++) {
      std::vector<Chunk> want;
      for (const Packet& p : all)
        if (p.stream == static_cast<int>(n)) want.push_back({p.pos, static_cast<uint32_t>(p.size), c.indexed && p.key});
      ASSERT_FALSE(want.empty());
      if (n == 0 && parser.Stream(0)->IsVideo()) want.resize(want.size() - c.videoLeftOut);
      std::vector<Chunk> got = readAll(parser, n);
      std::erase_if(got, [](const Chunk& ch) { return ch.size == 0; });  // ffprobe leaves empty chunks out
      EXPECT_EQ(got, want) << "stream " << n;
    }
    parser.Close();
    EXPECT_EQ(reader.refs, 1);  // the reader's reference went back
  }
}

// A stream header whose dwLength is 0 (as capture programs leave it): the
// stream's length is what its index counts, in every index form; without an
// index it stays 0.
TEST(AviParser, LengthZeroIsCountedFromTheIndex) {
  for (const char* file : {"mpeg4_mp3.avi", "opendml.avi", "opendml1.avi", "adpcm.avi", "noindex.avi"}) {
    SCOPED_TRACE(file);
    const std::vector<BYTE> bytes = readFile(clip(file));
    MemReader plainReader(bytes);
    CAviParser plain;
    ASSERT_EQ(plain.Open(&plainReader), S_OK);
    std::vector<BYTE> zeroed = bytes;
    int patched = 0;
    for (size_t at = 0; at + 48 <= zeroed.size(); at++)
      if (memcmp(&zeroed[at], "strh", 4) == 0) {
        memset(&zeroed[at + 8 + 32], 0, 4);  // dwLength
        patched++;
      }
    ASSERT_EQ(patched, static_cast<int>(plain.StreamCount()));
    MemReader reader(zeroed);
    CAviParser parser;
    ASSERT_EQ(parser.Open(&reader), S_OK);
    EXPECT_EQ(parser.Indexed(), plain.Indexed());
    for (size_t n = 0; n < parser.StreamCount(); n++) {
      const uint32_t length = plain.Indexed() ? plain.Stream(n)->Length() : 0;
      EXPECT_EQ(parser.Stream(n)->Length(), length) << "stream " << n;
      if (plain.Indexed()) {
        EXPECT_EQ(parser.Stream(n)->GetDuration(), plain.Stream(n)->GetDuration()) << "stream " << n;
      }
    }
  }
}

// The key frames of stream 0 (video) in ffprobe's list, by frame number.
std::vector<int> keyFrames(const std::string& file) {
  std::vector<int> keys;
  for (const Packet& p : packets(file, 0))
    if (p.key) keys.push_back(static_cast<int>(p.pts));
  return keys;
}

TEST(AviParser, VideoSeeksLandOnThePrecedingKeyFrame) {
  for (const char* file : {"mpeg4_mp3.avi", "opendml.avi", "opendml1.avi"}) {
    SCOPED_TRACE(file);
    MemReader reader(readFile(clip(file)));
    CAviParser parser;
    ASSERT_EQ(parser.Open(&reader), S_OK);
    auto video = parser.Stream(0);
    std::vector<int> keys = keyFrames(clip(file));
    ASSERT_GE(keys.size(), 4u);
    const int frames = static_cast<int>(video->Length());
    for (int target : {0, 1, keys[1], keys[1] + 1, keys[2] - 1, frames / 2 + 3, frames - 1}) {
      int want = 0;
      for (int k : keys)
        if (k <= target) want = k;
      ASSERT_EQ(video->Seek(&parser, video->TimeAtPosition(target)), S_OK);
      EXPECT_EQ(video->index.position, want) << "frame " << target;
      uint64_t pos;
      uint32_t size;
      bool key = false;
      ASSERT_TRUE(video->ReadNextChunk(&parser, &pos, &size, &key));
      EXPECT_TRUE(key);
    }
    // Beyond the end: the seek succeeds, the next read ends the stream.
    uint64_t pos;
    uint32_t size;
    bool key;
    EXPECT_EQ(video->Seek(&parser, 1000 * 10000000LL), S_OK);
    EXPECT_FALSE(video->ReadNextChunk(&parser, &pos, &size, &key));
    // Backwards from the end: every key frame, last to first (across the
    // OpenDML file's two standard indexes).
    EXPECT_EQ(video->Seek(&parser, video->GetDuration() - 1), S_OK);
    std::vector<int> back;
    while (video->index.KeyEntryAtOrBefore(&parser, &pos, &size)) {
      back.push_back(static_cast<int>(video->index.position));
      video->index.StepBack(&parser);
    }
    EXPECT_EQ(back, std::vector<int>(keys.rbegin(), keys.rend()));
  }
}

TEST(AviParser, TimesAndUnits) {
  // (size, sample size) -> units
  const uint32_t units[][3] = {{100, 0, 1}, {100, 100, 1}, {100, 200, 1}, {100, 30, 4}, {0, 4, 1}, {1152, 576, 2}};
  for (auto& u : units) EXPECT_EQ(AviUnits(u[0], u[1]), u[2]) << u[0] << "/" << u[1];

  CAviStream s;
  Bytes h = avitest::strh("vids", 1, 25, 75);
  formats::avi_stream_header(h.data() + 8, h.size() - 8, &s.header);
  EXPECT_EQ(s.GetDuration(), 30000000);
  EXPECT_EQ(s.TimeAtPosition(25), 10000000);
  EXPECT_EQ(s.SampleNumberAt(10000000), 25);
  EXPECT_EQ(s.SampleNumberAt(10039999), 25);
  EXPECT_GT(s.SampleNumberAt(INT64_MAX), 0);  // no overflow
  // The sample that holds the time, or the next when the time is less
  // than 100 ns before its start (truncated from it): (scale, rate, time,
  // sample).
  const struct {
    uint32_t scale, rate;
    int64_t time, sample;
  } holds[] = {
      {1, 1000, 10000000, 1000},    {1, 1000, 10009999, 1000},
      {1, 1000, 9999999, 999},      {1152, 48000, 40000000, 166},  // an MP3 frame a chunk: 3.984 to 4.008 s
      {1152, 48000, 300000, 1},     {1152, 48000, 72000000, 300},
      {1001, 30000, 33366666, 100},  // 100 x 1001 / 30000 s, truncated
      {1001, 30000, 33366667, 100}, {1001, 30000, 33366665, 99},
  };
  for (const auto& h : holds) {
    Bytes a = avitest::strh("auds", h.scale, h.rate, 3000);
    formats::avi_stream_header(a.data() + 8, a.size() - 8, &s.header);
    EXPECT_EQ(s.SampleNumberAt(h.time), h.sample) << h.scale << "/" << h.rate << " at " << h.time;
    EXPECT_EQ(s.SampleNumberAt(s.TimeAtPosition(h.sample)), h.sample) << h.scale << "/" << h.rate;
  }
  // dwRate or dwScale 0: no time, and nothing divides by it.
  for (auto [scale, rate] : {std::pair{0u, 25u}, std::pair{1u, 0u}}) {
    Bytes z = avitest::strh("auds", scale, rate, 75);
    formats::avi_stream_header(z.data() + 8, z.size() - 8, &s.header);
    EXPECT_EQ(s.GetDuration(), 0);
    EXPECT_EQ(s.TimeAtPosition(10), 0);
    EXPECT_EQ(s.SampleNumberAt(10000000), 0);
    EXPECT_EQ(s.ChunkDuration(1000), 0);
  }
}

// One video stream of `frames` chunks (frame i has 10 + i bytes, key every
// third) with the index `indexKind` builds from the chunk positions.
struct Built {
  Bytes file;
  std::vector<Chunk> chunks;
};
enum IndexKind { IDX1_RELATIVE, IDX1_ABSOLUTE, INDX_TYPE1, INDX_TYPE1_OVERCOUNT, INDX_TYPE2, NO_INDEX };

Built buildVideo(int frames, IndexKind kind) {
  using namespace avitest;
  Bytes strl;
  strl.add(strh("vids", 1, 25, static_cast<uint32_t>(frames))).add(chunk("strf", bitmapInfo("FMP4")));
  const size_t indxSize = kind >= INDX_TYPE1 && kind <= INDX_TYPE2 ? 8 + 24 + 8 * static_cast<size_t>(frames) : 0;
  // The movi type's position: RIFF header, hdrl list, the movi LIST header.
  const uint64_t hdrlSize = 8 + 4 + 64 + 8 + 4 + strl.size() + indxSize;
  const uint64_t moviType = 12 + hdrlSize + 8;
  Bytes movi;
  Built b;
  std::vector<std::pair<uint32_t, uint32_t>> entries;
  Bytes idx1;
  for (int i = 0; i < frames; i++) {
    Bytes data;
    data.zeros(10 + static_cast<size_t>(i));
    data[0] = static_cast<uint8_t>(i);
    uint64_t header = moviType + 4 + movi.size();
    movi.add(chunk("00dc", data));
    bool key = i % 3 == 0;
    b.chunks.push_back({header + 8, static_cast<uint32_t>(data.size()), key && kind != NO_INDEX});
    entries.push_back(
        {static_cast<uint32_t>(header + 8 - moviType), static_cast<uint32_t>(data.size()) | (key ? 0 : 0x80000000u)});
    uint32_t offset = static_cast<uint32_t>(kind == IDX1_ABSOLUTE ? header : header - moviType);
    idx1.fcc("00dc").u32(key ? 0x10 : 0).u32(offset).u32(static_cast<uint32_t>(data.size()));
  }
  if (indxSize) {
    uint8_t type = kind == INDX_TYPE2 ? 2 : 1;
    uint32_t inUse = kind == INDX_TYPE1_OVERCOUNT ? 100000 : static_cast<uint32_t>(frames);
    strl.add(chunk("indx", stdIndex(type, inUse, moviType, entries)));
  }
  Bytes hdrl;
  hdrl.add(avih(40000, static_cast<uint32_t>(frames), 1)).add(list("LIST", "strl", strl));
  Bytes body;
  body.add(list("LIST", "hdrl", hdrl)).add(list("LIST", "movi", movi));
  if (kind == IDX1_RELATIVE || kind == IDX1_ABSOLUTE) body.add(chunk("idx1", idx1));
  b.file = riff(body);
  EXPECT_EQ(std::string(b.file.begin() + static_cast<long>(moviType), b.file.begin() + static_cast<long>(moviType) + 4),
            "movi");
  return b;
}

TEST(AviParser, IndexFormsOfACraftedFile) {
  struct Case {
    IndexKind kind;
    bool indexed;
  } cases[] = {{IDX1_RELATIVE, true}, {IDX1_ABSOLUTE, true},
               {INDX_TYPE1, true},    {INDX_TYPE1_OVERCOUNT, true},  // nEntriesInUse cut to what the chunk holds
               {INDX_TYPE2, false},                                  // an unknown type: no index
               {NO_INDEX, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Built b = buildVideo(9, c.kind);
    MemReader reader(b.file);
    CAviParser parser;
    ASSERT_EQ(parser.Open(&reader), S_OK);
    EXPECT_EQ(parser.Indexed(), c.indexed);
    std::vector<Chunk> want = b.chunks;
    if (!c.indexed)
      for (Chunk& ch : want) ch.key = false;
    EXPECT_EQ(readAll(parser, 0), want);
  }
}

TEST(AviParser, RefusedFiles) {
  using namespace avitest;
  Built good = buildVideo(3, IDX1_RELATIVE);
  Bytes wave = good.file;
  memcpy(wave.data() + 8, "WAVE", 4);
  Bytes noStreams;  // dwStreams 0
  noStreams.add(list("LIST", "hdrl", avih(40000, 3, 0)));
  Bytes badIdx1 = buildVideo(3, NO_INDEX).file;  // an idx1 of 20 bytes
  badIdx1.add(chunk("idx1", Bytes().zeros(20)));
  memcpy(badIdx1.data() + 4, std::vector<uint8_t>{0xff, 0xff, 0xff, 0x7f}.data(), 4);
  Bytes shortStrf;  // a video strf of 30 bytes drops the only stream
  shortStrf.add(
      list("LIST", "hdrl",
           Bytes()
               .add(avih(40000, 3, 1))
               .add(list("LIST", "strl", Bytes().add(strh("vids", 1, 25, 3)).add(chunk("strf", Bytes().zeros(30)))))));
  Bytes textOnly;  // a stream of another type is dropped
  textOnly.add(
      list("LIST", "hdrl",
           Bytes()
               .add(avih(40000, 3, 1))
               .add(list("LIST", "strl", Bytes().add(strh("txts", 1, 25, 3)).add(chunk("strf", Bytes().zeros(40)))))));
  struct Case {
    const char* what;
    Bytes file;
    HRESULT hr;
  } cases[] = {
      {"4 bytes", Bytes().fcc("RIFF"), E_INVALIDARG},
      {"not RIFF", list("LIST", "AVI ", Bytes()), VFW_E_TYPE_NOT_ACCEPTED},
      {"RIFF WAVE", wave, VFW_E_TYPE_NOT_ACCEPTED},
      {"dwStreams 0", riff(noStreams), E_INVALIDARG},
      {"idx1 not a multiple of 16", badIdx1, E_INVALIDARG},
      {"strf under 40 bytes", riff(shortStrf), E_INVALIDARG},
      {"no audio or video stream", riff(textOnly), E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemReader reader(c.file);
    CAviParser parser;
    EXPECT_EQ(parser.Open(&reader), c.hr);
    EXPECT_EQ(parser.StreamCount(), 0u);
    EXPECT_EQ(reader.refs, 1);
  }
}

TEST(AviParser, ShortAudioFormatsAreZeroFilled) {
  using namespace avitest;
  for (uint32_t size : {0u, 14u, 16u, 17u}) {
    SCOPED_TRACE(size);
    Bytes wf = waveFormat(0x55, 1, 8000, 1);
    wf[16] = 0x33;  // a cbSize beyond the stored bytes must not survive
    wf.resize(size);
    Bytes strl;
    strl.add(strh("auds", 1, 8000, 800)).add(chunk("strf", wf));
    Bytes body;
    body.add(list("LIST", "hdrl", Bytes().add(avih(0, 0, 1)).add(list("LIST", "strl", strl))));
    MemReader reader(riff(body));
    CAviParser parser;
    ASSERT_EQ(parser.Open(&reader), S_OK);
    auto s = parser.Stream(0);
    ASSERT_EQ(s->format.size(), 18u);
    for (size_t i = size; i < 18; i++) EXPECT_EQ(s->format[i], 0) << "byte " << i;
  }
}

// The chunk sizes stream 0 reads linearly from a file whose movi list
// holds `movi`.
std::vector<uint32_t> linearSizes(const Bytes& movi) {
  using namespace avitest;
  Bytes strl;
  strl.add(strh("vids", 1, 25, 4)).add(chunk("strf", bitmapInfo("FMP4")));
  Bytes body;
  body.add(list("LIST", "hdrl", Bytes().add(avih(40000, 4, 1)).add(list("LIST", "strl", strl))))
      .add(list("LIST", "movi", movi));
  MemReader reader(riff(body));
  CAviParser parser;
  EXPECT_EQ(parser.Open(&reader), S_OK);
  std::vector<uint32_t> sizes;
  if (parser.StreamCount())
    for (const Chunk& c : readAll(parser, 0, 10)) sizes.push_back(c.size);
  return sizes;
}

TEST(AviParser, LinearReadingWalksRecListsAndStopsAtOtherLists) {
  using namespace avitest;
  struct Case {
    const char* what;
    Bytes movi;
    std::vector<uint32_t> sizes;
  } cases[] = {
      {"'rec ' lists; an empty one ends the stream",
       Bytes()
           .add(chunk("00dc", Bytes().zeros(5)))
           .add(chunk("01wb", Bytes().zeros(3)))  // another stream's chunk
           .add(list("LIST", "rec ", Bytes().add(chunk("00db", Bytes().zeros(6))).add(chunk("00wb", Bytes().zeros(7)))))
           .add(list("LIST", "rec ", Bytes()))
           .add(chunk("00dc", Bytes().zeros(8))),
       {5, 6, 7}},
      {"another list ends linear reading",
       Bytes()
           .add(chunk("00dc", Bytes().zeros(5)))
           .add(list("LIST", "odml", Bytes()))
           .add(chunk("00dc", Bytes().zeros(8))),
       {5}},
      // A list too short for any child ends too (it once looped).
      {"a list of 2 bytes",
       Bytes()
           .add(chunk("00dc", Bytes().zeros(5)))
           .add(chunk("LIST", Bytes().zeros(2)))
           .add(chunk("00dc", Bytes().zeros(8))),
       {5}},
  };
  for (const Case& c : cases) EXPECT_EQ(linearSizes(c.movi), c.sizes) << c.what;
}

}  // namespace
