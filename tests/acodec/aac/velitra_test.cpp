// The AAC decoder filter in a graph: framings, PCM from the first sample
// against independent decoders, output times, flushes, format refusals and
// damaged streams.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/acodec/aac/velitra_graph.h"
#include "tests/support/testhost.h"

namespace {

using namespace velitra_test;
using dstest::read_file;

class Velitra : public kit_test::HostTest {};

bool all_zero(const BYTE* p, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (p[i]) return false;
  return true;
}

const WAVEFORMATEX* wave(const CMediaType& mt) { return reinterpret_cast<const WAVEFORMATEX*>(mt.Format()); }

// Times of pieces of a 64 kbit/s stream: `base` plus the bytes before them.
std::vector<LONGLONG> byte_times(size_t count, size_t piece, LONGLONG base, size_t jumpAt = 0, LONGLONG jump = 0) {
  std::vector<LONGLONG> t;
  for (size_t n = 0; n < count; n++)
    t.push_back(base + static_cast<LONGLONG>(n * piece * 8 / 64) + (jumpAt && n >= jumpAt ? jump : 0));
  return t;
}

TEST_F(Velitra, RegistersItsNameMeritAndPins) {
  Graph g(aac_type(0xFF, 48000, 2));
  ASSERT_EQ(g.created, S_OK);
  const std::wstring clsid = L"{313F1007-5458-4275-8143-E760A1D73D0F}";
  const dstest::Registration r = dstest::registration(clsid);
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.name, L"Brisolt AAC Decoder Filter");
  EXPECT_EQ(r.merit, 0x00800801u);
  const std::wstring audio = L"{73647561-0000-0010-8000-00AA00389B71}";
  EXPECT_TRUE(dstest::registers_type(clsid, L"Input", audio, L"{9ECDAAE9-F0F5-4B0F-A028-634CF4031612}"));
  EXPECT_TRUE(dstest::registers_type(clsid, L"Output", audio, L"{51412B85-DC4F-42FD-8721-F13A350BA86E}"));
  EXPECT_TRUE(dstest::registers_type(clsid, L"Output", audio, L"{00000001-0000-0010-8000-00AA00389B71}"));
}

// two.ts's AAC (the stream muxed into it), fed as the demultiplexer feeds
// it: PCM against faad from its first sample, the last buffer silent.
TEST_F(Velitra, TwoTsAacMatchesFaad) {
  Graph g(aac_type(0xFF, 48000, 2));
  ASSERT_EQ(g.Connect(), S_OK);
  const CMediaType& out = g.sink->Pin()->CurrentMediaType();
  EXPECT_EQ(out.subtype, MEDIASUBTYPE_PCM);  // the renderer takes position 1
  EXPECT_EQ(wave(out)->nSamplesPerSec, 48000u);
  EXPECT_EQ(wave(out)->nChannels, 2);
  EXPECT_EQ(wave(out)->wBitsPerSample, 16);
  ASSERT_EQ(g.control->Run(), S_OK);
  const bytes_t file = read_file(data("aac/filter/eng48.aac"));
  auto samples = pieces(file, 2048);
  ASSERT_EQ(g.Feed(samples, byte_times(samples.size(), 2048, 0)), S_OK);
  ASSERT_TRUE(g.sink->wait_end(20000));

  const bytes_t pcm = g.Bytes();
  const bytes_t ref = read_file(data("aac/filter/eng48.pcm"));
  ASSERT_GE(pcm.size(), ref.size());
  // 69.1 dB: the decoder's output conversion truncates (v >> 14), a steady
  // half-unit bias that costs this quiet sine about 17 dB against faad's
  // rounding (86.8 dB when rounded); every difference is at most one unit.
  const double snr = snr_db(pcm.data(), ref.data(), ref.size());
  EXPECT_GE(snr, 69.0);
  RecordProperty("snr_db", std::to_string(snr));
  int largest = 0;
  for (size_t i = 0; i + 1 < ref.size(); i += 2)
    largest = std::max(largest, std::abs(static_cast<int16_t>(pcm[i] | pcm[i + 1] << 8) -
                                         static_cast<int16_t>(ref[i] | ref[i + 1] << 8)));
  EXPECT_LE(largest, 1);

  // The stream ends with its last frame, no buffer of silence after it:
  // every ADTS frame but the first (the decoder's start-up) gives 1024
  // stereo sample frames.
  size_t frames = 0;
  for (size_t at = 0; at + 6 < file.size(); frames++) {
    const size_t length = (file[at + 3] & 3u) << 11 | file[at + 4] << 3 | file[at + 5] >> 5;
    ASSERT_GE(length, 7u);
    at += length;
  }
  EXPECT_EQ(pcm.size(), (frames - 1) * 1024 * 4);
  const auto got = g.Samples();
  ASSERT_FALSE(got.empty());
  EXPECT_FALSE(all_zero(got.back().data.data(), got.back().data.size()));
  EXPECT_EQ(g.sink->records().back().kind, dstest::Record::END_OF_STREAM);
}

struct Framing {
  const char* name;
  WORD tag;
  const char* file;
  bool units;      // one raw unit per sample, the configuration in the format
  bool configure;  // the AudioSpecificConfig in the format block
};

bytes_t decode_framing(const Framing& f) {
  const bytes_t file = read_file(data(f.file));
  std::vector<bytes_t> samples;
  bytes_t extra;
  if (f.units) {
    samples = units_of(file);
    if (f.configure) extra = samples.front();
    samples.erase(samples.begin());
  } else {
    samples = pieces(file, 2048);
  }
  Graph g(aac_type(f.tag, 44100, 2, extra));
  EXPECT_EQ(g.Connect(), S_OK) << f.name;
  g.control->Run();
  EXPECT_EQ(g.Feed(samples), S_OK) << f.name;
  EXPECT_TRUE(g.sink->wait_end(20000)) << f.name;
  return g.Bytes();
}

// lc44s as ADTS, ADIF and raw units: the same PCM, and faad's within 70 dB.
TEST_F(Velitra, FramingsGiveTheSamePcm) {
  const Framing framings[] = {
      {"ADTS", 0xFF, "aac/lc44s.aac", false, false},
      {"ADIF", 0xFF, "aac/filter/lc44s.adif", false, false},
      {"raw units, ASC in the format", 0xFF, "aac/filter/lc44s.units", true, true},
      {"units split by the demultiplexer (0x32FF)", 0x32FF, "aac/filter/lc44s.units", true, false},
  };
  const bytes_t adts = decode_framing(framings[0]);
  const bytes_t ref = read_file(data("aac/lc44s.pcm"));
  ASSERT_GT(adts.size(), ref.size() / 2);
  const size_t common = std::min(adts.size(), ref.size());
  EXPECT_GE(snr_db(adts.data(), ref.data(), common), 70.0);
  for (size_t i = 1; i < std::size(framings); i++) {
    const bytes_t other = decode_framing(framings[i]);
    // The decoded audio must agree byte for byte, to the end.
    EXPECT_EQ(adts.size(), other.size()) << framings[i].name;
    const size_t n = std::min(adts.size(), other.size());
    EXPECT_GT(n, ref.size() / 2) << framings[i].name;
    EXPECT_EQ(memcmp(adts.data(), other.data(), n), 0) << framings[i].name;
  }
}

// Frames beyond 1450 and 1536 bytes are ADTS frames like any other, and 5.1
// is folded to stereo as ffmpeg's decoding folded in double precision.
TEST_F(Velitra, LargeSixChannelFramesFoldToStereo) {
  Graph g(aac_type(0xFF, 48000, 6));
  ASSERT_EQ(g.Connect(), S_OK);
  EXPECT_EQ(wave(g.sink->Pin()->CurrentMediaType())->nChannels, 2);
  g.control->Run();
  ASSERT_EQ(g.Feed(pieces(read_file(data("aac/filter/six640.aac")), 2048)), S_OK);
  ASSERT_TRUE(g.sink->wait_end(20000));
  const bytes_t pcm = g.Bytes();
  const bytes_t ref = read_file(data("aac/filter/six640.pcm"));
  ASSERT_GT(pcm.size(), ref.size());
  const double snr = snr_db(pcm.data(), ref.data(), ref.size());
  EXPECT_GE(snr, 60.0);
  RecordProperty("snr_db", std::to_string(snr));
  EXPECT_FALSE(debug.contains("bad frame_length"));
  EXPECT_FALSE(debug.contains("adts_frame error"));
  // 141 frames of 1024 stereo samples come out (the first frame gives none).
  EXPECT_EQ(pcm.size(), 141u * 4096);
}

// Raw units whose format says stereo but which carry 5.1: the first frame
// shows it (its samples, held back by the decoder, would interleave six
// channels), and from the next one on the output is the fold, as from the
// ADTS file, with no frame lost.
TEST_F(Velitra, MoreChannelsThanAnnouncedAreFoldedNotInterleaved) {
  const bytes_t file = read_file(data("aac/six.aac"));
  std::vector<bytes_t> units;
  for (size_t at = 0; at + 7 <= file.size();) {
    const size_t length = static_cast<size_t>((file[at + 3] & 3) << 11 | file[at + 4] << 3 | file[at + 5] >> 5);
    const size_t header = file[at + 1] & 1 ? 7 : 9;
    ASSERT_GT(length, header);
    units.emplace_back(file.begin() + static_cast<long>(at + header), file.begin() + static_cast<long>(at + length));
    at += length;
  }
  bytes_t folded;
  {  // one instance at a time: this graph goes first
    Graph adts(aac_type(0xFF, 48000, 6));
    ASSERT_EQ(adts.Connect(), S_OK);
    adts.control->Run();
    ASSERT_EQ(adts.Feed(pieces(file, 2048)), S_OK);
    ASSERT_TRUE(adts.sink->wait_end(20000));
    folded = adts.Bytes();
  }
  Graph raw(aac_type(0xFF, 48000, 2));
  ASSERT_EQ(raw.Connect(), S_OK);
  raw.control->Run();
  ASSERT_EQ(raw.Feed(units), S_OK);
  ASSERT_TRUE(raw.sink->wait_end(20000));
  const bytes_t got = raw.Bytes();
  for (const auto& r : raw.Samples()) EXPECT_EQ(r.length % 4, 0);
  const size_t frame = 1024 * 4;
  ASSERT_GT(got.size(), 65536 + 4 * frame);
  EXPECT_EQ(got.size(), folded.size());
  const size_t n = std::min(got.size(), folded.size());
  EXPECT_EQ(memcmp(got.data(), folded.data(), n), 0);
}

// Stamps: start = ms x 10000, stop one unit later; every output while the
// times are below 10 s, else only the 20 after a jump of over 250 ms.
TEST_F(Velitra, OutputTimesAreSmoothed) {
  const bytes_t file = read_file(data("aac/filter/eng48.aac"));
  auto samples = pieces(file, 256);
  struct Case {
    const char* name;
    LONGLONG base;
    size_t jumpAt;
    LONGLONG jump;
    int stamped;  // -1: every output
  } cases[] = {{"below 10 s", 0, 0, 0, -1}, {"from 20 s, a jump half way", 20000, samples.size() / 2, 5000, 40}};
  for (const Case& c : cases) {
    Graph g(aac_type(0xFF, 48000, 2));
    ASSERT_EQ(g.Connect(), S_OK);
    g.control->Run();
    const auto times = byte_times(samples.size(), 256, c.base, c.jumpAt, c.jump);
    ASSERT_EQ(g.Feed(samples, times), S_OK);
    ASSERT_TRUE(g.sink->wait_end(20000));
    const auto got = g.Samples();
    ASSERT_GT(got.size(), 60u) << c.name;
    int stamped = 0;
    LONGLONG afterJump = 0;
    for (const auto& r : got) {
      if (!r.timeValid) continue;
      stamped++;
      EXPECT_EQ(r.stop, r.start + 1) << c.name;
      EXPECT_EQ(r.start % 10000, 0) << c.name;
      EXPECT_NE(std::find(times.begin(), times.end(), r.start / 10000), times.end()) << c.name;
      if (c.jump && stamped == 21) afterJump = r.start / 10000;
    }
    if (c.stamped < 0) {
      EXPECT_EQ(stamped, static_cast<int>(got.size())) << c.name;
    } else {
      EXPECT_EQ(stamped, c.stamped) << c.name;
      EXPECT_GE(afterJump, times[c.jumpAt]) << c.name;
    }
  }
}

// The decoder keeps back the stream's first frame: when the input that
// holds it holds the next frames too (a transport stream's PES), their
// output is stamped a frame after the input's time, where their sound lies
// (stamped at the input's time, it played 21 ms early and broke at the
// next PES's stamp).
TEST_F(Velitra, TheFirstFrameKeptBackMovesTheFirstStampByAFrame) {
  Graph g(aac_type(0xFF, 48000, 2));
  ASSERT_EQ(g.Connect(), S_OK);
  g.control->Run();
  const auto samples = pieces(read_file(data("aac/filter/eng48.aac")), 4096);
  const auto times = byte_times(samples.size(), 4096, 1000);
  ASSERT_EQ(g.Feed(samples, times), S_OK);
  ASSERT_TRUE(g.sink->wait_end(20000));
  const auto got = g.Samples();
  ASSERT_GT(got.size(), 2u);
  ASSERT_TRUE(got[0].timeValid);
  EXPECT_EQ(got[0].start, (times[0] + 21) * 10000);  // 1024 samples at 48 kHz
  const auto second = std::find_if(got.begin() + 1, got.end(), [](const auto& r) { return r.timeValid; });
  ASSERT_NE(second, got.end());
  EXPECT_NE(std::find(times.begin(), times.end(), second->start / 10000), times.end());
}

// A seek: flush, then the first output is silence; the new segment is not
// passed on.
TEST_F(Velitra, FlushMutesTheFirstOutput) {
  Graph g(aac_type(0xFF, 48000, 2));
  ASSERT_EQ(g.Connect(), S_OK);
  g.control->Run();
  const auto samples = pieces(read_file(data("aac/filter/eng48.aac")), 2048);
  const size_t half = samples.size() / 2;
  for (size_t n = 0; n < half; n++) ASSERT_EQ(g.Push(samples[n], static_cast<LONGLONG>(n) * 256), S_OK);
  ASSERT_EQ(g.source->Pin()->DeliverBeginFlush(), S_OK);
  ASSERT_EQ(g.source->Pin()->DeliverEndFlush(), S_OK);
  ASSERT_EQ(g.source->Pin()->DeliverNewSegment(0, 40000000, 1.0), S_OK);
  const size_t before = g.Samples().size();
  for (size_t n = half; n < samples.size(); n++)
    ASSERT_EQ(g.Push(samples[n], static_cast<LONGLONG>(n) * 256, n == half), S_OK);
  ASSERT_EQ(g.source->Pin()->DeliverEndOfStream(), S_OK);
  ASSERT_TRUE(g.sink->wait_end(20000));

  bool flushed = false, segment = false;
  for (const auto& r : g.sink->records()) {
    flushed |= r.kind == dstest::Record::END_FLUSH;
    segment |= r.kind == dstest::Record::NEW_SEGMENT;
  }
  EXPECT_TRUE(flushed);
  EXPECT_FALSE(segment);
  const auto got = g.Samples();
  ASSERT_GT(got.size(), before + 2);
  const auto& first = got[before];
  EXPECT_TRUE(all_zero(first.data.data(), std::min<size_t>(first.data.size(), 65536)));
  EXPECT_FALSE(all_zero(got[before + 1].data.data(), got[before + 1].data.size()));
}

TEST_F(Velitra, HalfRateMonoIsAnnouncedAsFullRateStereo) {
  Graph g(aac_type(0xFF, 22050, 1));
  ASSERT_EQ(g.Connect(), S_OK);
  const WAVEFORMATEX* w = wave(g.sink->Pin()->CurrentMediaType());
  EXPECT_EQ(w->wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(w->nSamplesPerSec, 44100u);
  EXPECT_EQ(w->nChannels, 2);
  EXPECT_EQ(w->wBitsPerSample, 16);
  EXPECT_EQ(w->nBlockAlign, 4);
  EXPECT_EQ(w->nAvgBytesPerSec, 176400u);
}

// A format block over 128 bytes is no AAC format: the connection is refused
// (it used to connect and stay silent for good).
TEST_F(Velitra, FormatBlocksOver128BytesAreRefused) {
  struct Case {
    size_t extra;
    bool connects;
  } cases[] = {{110, true}, {111, false}, {400, false}};
  for (const Case& c : cases) {
    Graph g(aac_type(0xFF, 44100, 2, bytes_t(c.extra, 0)));
    EXPECT_EQ(SUCCEEDED(g.ConnectInput()), c.connects) << 18 + c.extra << " bytes";
  }
  EXPECT_TRUE(debug.contains("VELITRA: AAC_SetInput failed: 0x"));
}

TEST_F(Velitra, OneInstanceAtATime) {
  Graph g(aac_type(0xFF, 44100, 2));
  ASSERT_EQ(g.created, S_OK);
  IBaseFilter* second = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_AACDecoderFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&second)),
            E_FAIL);
  g.ReleaseFilter();
  ASSERT_EQ(CoCreateInstance(CLSID_AACDecoderFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&second)),
            S_OK);
  second->Release();
}

// Cut, corrupted and junk-led streams end (no hang, no read outside a buffer
// under the sanitizers) and still decode what is whole.
TEST_F(Velitra, DamagedStreamsResynchroniseOrEnd) {
  const bytes_t file = read_file(data("aac/filter/eng48.aac"));
  bytes_t cut(file.begin(), file.begin() + 20001);
  bytes_t corrupt = file;
  uint32_t seed = 7;
  for (size_t at = 100; at < corrupt.size(); at += 97) {
    seed = seed * 1103515245 + 12345;
    corrupt[at] = static_cast<BYTE>(seed >> 16);
  }
  bytes_t junk(3000, 0xFF);
  junk.insert(junk.end(), file.begin(), file.end());
  bytes_t headers;  // sync words with every length, then the stream
  for (int n = 0; n < 64; n++)
    headers.insert(headers.end(), {0xFF, 0xF1, 0x50, 0x80, static_cast<BYTE>(n), 0x1F, 0xFC});
  headers.insert(headers.end(), file.begin(), file.end());
  struct Case {
    const char* name;
    const bytes_t& stream;
    size_t piece;
    size_t least;  // bytes of PCM at least; 0: a stream whose first piece holds no ADTS header is taken as raw data
  } cases[] = {{"cut", cut, 2048, 65536},
               {"corrupted", corrupt, 2048, 4096},  // a byte in every 97: a few frames are whole
               {"junk first", junk, 700, 0},
               {"bad headers", headers, 333, 65536},
               {"cut in small pieces", cut, 7, 65536}};
  for (const Case& c : cases) {
    Graph g(aac_type(0xFF, 48000, 2));
    ASSERT_EQ(g.Connect(), S_OK);
    g.control->Run();
    EXPECT_EQ(g.Feed(pieces(c.stream, c.piece)), S_OK) << c.name;
    ASSERT_TRUE(g.sink->wait_end(20000)) << c.name;
    if (c.least) {
      EXPECT_GT(g.Bytes().size(), c.least) << c.name;
    }
  }
}

}  // namespace
