// The program-stream engine on crafted streams, without a graph: which
// streams it chooses, when it delivers, what it drops around a seek or at
// high rates, and its seeking answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "filters/debugreport.h"
#include "filters/mediatypes.h"
#include "filters/splitterbase/videoinfoext.h"
#include "testhost.h"
#include "tests/filters/psdemux/enginehost.h"
#include "tests/filters/psdemux/psbuild.h"

const FilterDebugFile g_FilterDebugFile = FILTER_DEBUG_PSDEMUX;

namespace {

using namespace psbuild;
using pstest::EngineRun;
class PsEngine : public kit_test::HostTest {};

const int64_t kFrame = 3600;  // 90 kHz ticks per picture at 25/s

// An MPEG-2 96x64 sequence header, then an I (or P) picture header.
Bytes picture(bool sequence, bool intra = true) {
  Bytes b;
  if (sequence) append(b, {0, 0, 1, 0xB3, 0x06, 0x00, 0x40, 0x13, 0x00, 0x10, 0x20 | 0x03, 0x00});
  append(b, {0, 0, 1, 0x00, 0x00, static_cast<uint8_t>(intra ? 0x08 : 0x10), 0xFF, 0xF8});
  append(b, counting(100, 7));
  return b;
}

// One MPEG-1 layer II frame header (192 kbit/s, 48 kHz) and its body.
Bytes audio_frame(uint8_t fill) {
  Bytes b = {0xFF, 0xFD, 0xA4, 0x00};
  b.resize(576, fill);
  return b;
}

struct Packet {
  uint8_t id;
  Bytes payload;
  int64_t pts;
};

Bytes stream2(const std::vector<Packet>& packets) {
  Bytes s;
  for (const Packet& p : packets) {
    append(s, pack2());
    append(s, pes2(p.id, p.payload, p.pts));
  }
  return s;
}

// Video and audio alternating, `n` pictures from `first` (90 kHz).
std::vector<Packet> av(int n, int64_t first = 90000, int gop = 12) {
  std::vector<Packet> v;
  for (int i = 0; i < n; i++) {
    v.push_back({0xE0, picture(i % gop == 0, i % gop == 0), first + i * kFrame});
    v.push_back({0xC0, audio_frame(static_cast<uint8_t>(i)), first + i * kFrame});
  }
  return v;
}

TEST_F(PsEngine, ChoosesTheFirstStreamOfEachKind) {
  std::vector<Packet> packets = av(30);
  // A second audio stream, met after the first: skipped.
  packets.insert(packets.begin() + 3, {0xC1, audio_frame(0xEE), 90000});
  EngineRun run(stream2(packets));
  ASSERT_EQ(run.init, S_OK);
  EXPECT_EQ(run.engine.SystemKind(), 2);
  EXPECT_EQ(run.engine.BaseTime(), 10000000);  // the smallest PTS, 1 s
  ASSERT_EQ(run.host.streams.size(), 2u);
  ASSERT_EQ(run.Play(), S_OK);
  pstest::RecordingStream* audio = run.host.Find(L"Audio");
  ASSERT_NE(audio, nullptr);
  Bytes want;
  for (int i = 0; i < 30; i++) append(want, audio_frame(static_cast<uint8_t>(i)));
  EXPECT_EQ(audio->Bytes(), want);
  pstest::RecordingStream* video = run.host.Find(L"Video");
  ASSERT_NE(video, nullptr);
  Bytes pictures;
  for (int i = 0; i < 30; i++) append(pictures, picture(i % 12 == 0, i % 12 == 0));
  EXPECT_EQ(video->Bytes(), pictures);
  // One sample per packet with a PTS, timed from the base.
  ASSERT_EQ(video->samples.size(), 30u);
  for (size_t i = 0; i < 30; i++) {
    EXPECT_TRUE(video->samples[i].timed);
    EXPECT_EQ(video->samples[i].start, static_cast<REFERENCE_TIME>(i) * 400000);
    EXPECT_EQ(video->samples[i].discontinuity, i == 0);
  }
}

TEST_F(PsEngine, StreamsFirstMetBeyondTheScannedPartGetNoPin) {
  std::vector<Packet> packets;
  for (int i = 0; i < 1500; i++) packets.push_back({0xC0, audio_frame(1), 90000 + i * 2160});
  for (Packet& p : av(20, 90000 + 1500 * 2160)) packets.push_back(p);
  Bytes s = stream2(packets);
  ASSERT_GT(s.size(), 0xC0000u + 100000);
  EngineRun run(s);
  ASSERT_EQ(run.init, S_OK);
  ASSERT_EQ(run.host.streams.size(), 1u);
  EXPECT_EQ(run.host.streams[0]->Name(), L"Audio");
}

TEST_F(PsEngine, VideoWaitsForTheNextTimeStampOrSixteenAudioPackets) {
  // One timed picture, then untimed video, then audio only.
  std::vector<Packet> packets = {{0xE0, picture(true), 90000}, {0xE0, counting(50), -1}};
  for (int i = 0; i < 16; i++) packets.push_back({0xC0, audio_frame(2), 90000 + i * 2160});
  Bytes s = stream2(packets);
  Bytes more = stream2({{0xC0, audio_frame(3), 200000}});
  EngineRun run(s);
  ASSERT_EQ(run.init, S_OK);
  run.engine.SetPositions(0, 0);
  LONG consumed = 0;
  ASSERT_EQ(run.engine.Process(s.data(), static_cast<LONG>(s.size()), &consumed, FALSE), S_OK);
  EXPECT_EQ(consumed, static_cast<LONG>(s.size()));
  pstest::RecordingStream* video = run.host.Find(L"Video");
  EXPECT_TRUE(video->samples.empty());  // 16 audio packets: still held
  ASSERT_EQ(run.engine.Process(more.data(), static_cast<LONG>(more.size()), &consumed, FALSE), S_OK);
  ASSERT_EQ(video->samples.size(), 1u);  // the 17th pushes it out, both packets in one sample
  EXPECT_EQ(video->samples[0].data.size(), picture(true).size() + 50);
}

// A DVD LPCM payload of private stream 1: sub-stream 0xA0, frame count,
// first access unit pointer, then the LPCM header (16-bit, 48 kHz, stereo)
// and `n` sample bytes.
Bytes lpcm_payload(size_t n, uint8_t first) {
  Bytes b = {0xA0, 0x01, 0x00, 0x04, 0x00, 0x01, 0x80};
  append(b, counting(n, first));
  return b;
}

// A payload without a time stamp continues the sample of the previous one,
// except for LPCM: each of its payloads starts with its own header, which
// the decoder reads from the start of a sample, so each is a sample.
TEST_F(PsEngine, UntimedPayloadsJoinThePreviousSampleExceptLpcm) {
  const struct {
    const char* kind;
    uint8_t id;
    Bytes (*payload)(uint8_t);
    size_t samples;  // of the four packets below
  } cases[] = {
      {"MPEG audio", 0xC0, [](uint8_t i) { return audio_frame(i); }, 2},
      {"LPCM", 0xBD, [](uint8_t i) { return lpcm_payload(400, static_cast<uint8_t>(i * 16)); }, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // Timed, untimed, untimed, timed.
    const int64_t pts[] = {90000, -1, -1, 90000 + 3 * 2160};
    std::vector<Packet> packets;
    for (uint8_t i = 0; i < 4; i++) packets.push_back({c.id, c.payload(i), pts[i]});
    EngineRun run(stream2(packets));
    ASSERT_EQ(run.init, S_OK);
    pstest::RecordingStream* audio = run.host.Find(L"Audio");
    ASSERT_NE(audio, nullptr);
    ASSERT_EQ(run.Play(), S_OK);
    Bytes all;
    for (uint8_t i = 0; i < 4; i++) append(all, c.payload(i));
    EXPECT_EQ(audio->Bytes(), all);
    ASSERT_EQ(audio->samples.size(), c.samples);
    if (c.samples == 4) {
      for (uint8_t i = 0; i < 4; i++) {
        EXPECT_EQ(audio->samples[i].data, c.payload(i));
        EXPECT_EQ(audio->samples[i].timed, pts[i] >= 0);
      }
      EXPECT_EQ(audio->samples[3].start, 3 * 2160 / 90 * 10000);
    }
  }
}

// After a seek the pictures start within 0.5 s before it; the sound starts
// with the packet stamped before the start that holds its frames, with the
// untimed packets behind it, stamped with its own time (the decoder and the
// renderer play from the start on); a seek into the last one sends it at
// the end of the stream.
TEST_F(PsEngine, SeekStartsTheSoundAtThePacketThatHoldsTheStart) {
  // 10 s; an audio packet with a time every fifth picture (0.2 s), the four
  // between without one.
  std::vector<Packet> packets = av(250);
  for (size_t i = 0; i < packets.size(); i++)
    if (packets[i].id == 0xC0 && (i / 2) % 5 != 0) packets[i].pts = -1;
  const struct {
    double seek;
    int first;  // the picture whose audio frame starts the sound
    bool next;  // a timed packet follows
  } cases[] = {{6.1, 150, true}, {6.0, 145, true}, {9.99, 245, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seek);
    EngineRun run(stream2(packets));
    ASSERT_EQ(run.init, S_OK);
    const LONGLONG start = std::llround(c.seek * 1e7);
    ASSERT_EQ(run.Play(start), S_OK);  // the whole source fed
    pstest::RecordingStream* video = run.host.Find(L"Video");
    ASSERT_FALSE(video->samples.empty());
    EXPECT_TRUE(video->samples[0].discontinuity);
    EXPECT_GE(video->samples[0].start, -5000000);
    EXPECT_LT(video->samples[0].start, -5000000 + 400000);
    pstest::RecordingStream* audio = run.host.Find(L"Audio");
    ASSERT_FALSE(audio->samples.empty());
    EXPECT_TRUE(audio->samples[0].discontinuity);
    ASSERT_TRUE(audio->samples[0].timed);
    EXPECT_EQ(audio->samples[0].start, c.first * 400000LL - start);
    Bytes held;
    for (int i = c.first; i < c.first + 5; i++) append(held, audio_frame(static_cast<uint8_t>(i)));
    const Bytes got = audio->Bytes();
    ASSERT_GE(got.size(), held.size());
    EXPECT_TRUE(std::equal(held.begin(), held.end(), got.begin()));
    const auto next =
        std::find_if(audio->samples.begin() + 1, audio->samples.end(), [](const auto& r) { return r.timed; });
    ASSERT_EQ(next != audio->samples.end(), c.next);
    if (c.next) {
      EXPECT_EQ(next->start, (c.first + 5) * 400000LL - start);
    }
  }
}

TEST_F(PsEngine, HighRatesDeliverOnlyKeyFrames) {
  EngineRun run(stream2(av(48)));
  ASSERT_EQ(run.init, S_OK);
  run.engine.SetRate(6.0);
  ASSERT_EQ(run.Play(), S_OK);
  pstest::RecordingStream* video = run.host.Find(L"Video");
  ASSERT_EQ(video->samples.size(), 4u);  // the four I pictures with their sequence headers
  for (const pstest::Delivered& d : video->samples) {
    EXPECT_EQ(d.data, picture(true));
    EXPECT_TRUE(d.discontinuity);
  }
  EXPECT_TRUE(run.host.Find(L"Audio")->samples.empty());
}

TEST_F(PsEngine, MalformedTimeStampsAreNotTimes) {
  std::vector<Packet> packets = av(20);
  Bytes s = stream2(packets);
  // Break the first video packet's PTS marker: its time is not 0.
  for (size_t i = 0; i + 14 < s.size(); i++)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xE0) {
      s[i + 9 + 2] &= 0xFE;
      break;
    }
  EngineRun run(s);
  ASSERT_EQ(run.init, S_OK);
  EXPECT_EQ(run.engine.BaseTime(), 10000000);
  ASSERT_EQ(run.Play(), S_OK);
  pstest::RecordingStream* video = run.host.Find(L"Video");
  ASSERT_GE(video->samples.size(), 2u);
  EXPECT_FALSE(video->samples[0].timed);
  EXPECT_EQ(video->samples[1].start, 400000);
}

TEST_F(PsEngine, SeekInfo) {
  EngineRun run(stream2(av(250)));  // 10 s, about 190 KB
  ASSERT_EQ(run.init, S_OK);
  LONGLONG duration = 0;
  ASSERT_EQ(run.engine.GetDuration(&duration, &TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(duration, 250 * 400000LL);  // to where the last picture ends, 40 ms after its stamp
  EXPECT_TRUE(run.engine.IsStreamSeekable());
  LONGLONG length = static_cast<LONGLONG>(run.async.data.size());
  LONGLONG a = -1, b = -1;
  EXPECT_EQ(run.engine.GetSeekInfo(&run.reader, 15000000, 90000000, &a, &b), S_OK);
  EXPECT_EQ(a, 0);  // below 2 s: the start
  EXPECT_EQ(b, length);
  EXPECT_EQ(run.engine.GetSeekInfo(&run.reader, 50000000, 50000000, &a, &b), S_OK);
  EXPECT_EQ(a, length);
  EXPECT_EQ(b, length);
  // 8 s: a byte offset whose first time stamp is within a second of 6 s.
  ASSERT_EQ(run.engine.GetSeekInfo(&run.reader, 80000000, 90000000, &a, &b), S_OK);
  EXPECT_EQ(a % 4, 0);
  HRESULT err = 0;
  ASSERT_EQ(run.engine.TestSeekPoint(&run.reader, a, 60000000, &err), S_OK);
  EXPECT_LE(err, 10000000);
  EXPECT_GE(err, -10000000);

  // Under 32 KB, less than the end scan reads: its end all the same.
  EngineRun small(stream2(av(20)));
  ASSERT_EQ(small.init, S_OK);
  ASSERT_LT(small.async.data.size(), 32768u);
  EXPECT_EQ(small.engine.EndTime(), 18000000);
  EXPECT_TRUE(small.engine.IsStreamSeekable());
  EXPECT_EQ(small.engine.GetDuration(&duration, &TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(duration, 20 * 400000LL);
}

// A recording started 4 s before its clock's 33-bit counter wraps (DVB
// recordings start anywhere on the 26.5-hour clock): its times count on
// past the wrap, in play, in the duration and in a seek beyond it.
TEST_F(PsEngine, TimesCountOnPastTheClocksWrap) {
  const int64_t wrap = int64_t{1} << 33;
  std::vector<Packet> packets = av(250, wrap - 100 * kFrame);  // 10 s, the wrap at 4 s
  for (Packet& p : packets) p.pts %= wrap;
  EngineRun run(stream2(packets));
  ASSERT_EQ(run.init, S_OK);
  LONGLONG duration = 0;
  ASSERT_EQ(run.engine.GetDuration(&duration, &TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(duration, 250 * 400000LL);
  ASSERT_EQ(run.Play(), S_OK);
  for (const wchar_t* name : {L"Video", L"Audio"}) {
    SCOPED_TRACE(name[0] == L'V' ? "video" : "audio");
    const std::vector<pstest::Delivered>& samples = run.host.Find(name)->samples;
    ASSERT_EQ(samples.size(), 250u);
    for (size_t i = 0; i < samples.size(); i++) ASSERT_EQ(samples[i].start, static_cast<LONGLONG>(i) * 400000) << i;
  }

  // 6 s: the probe past the wrap finds its times 6 s from the start.
  LONGLONG a = -1, b = -1;
  ASSERT_EQ(run.engine.GetSeekInfo(&run.reader, 60000000, duration, &a, &b), S_OK);
  HRESULT err = 0;
  ASSERT_EQ(run.engine.TestSeekPoint(&run.reader, a, 40000000, &err), S_OK);
  EXPECT_LE(err, 10000000);
  EXPECT_GE(err, -10000000);
  EngineRun seek(stream2(packets));
  ASSERT_EQ(seek.Play(60000000), S_OK);
  const std::vector<pstest::Delivered>& video = seek.host.Find(L"Video")->samples;
  ASSERT_FALSE(video.empty());
  EXPECT_EQ(video.back().start, 249 * 400000LL - 60000000);
}

TEST_F(PsEngine, NoStreamNoEngine) {
  EngineRun run(stream2({{0xF0, counting(100), 9000}, {0xBE, counting(100), -1}}));
  EXPECT_EQ(run.init, E_FAIL);
  EngineRun empty(Bytes{});
  EXPECT_EQ(empty.init, E_FAIL);
  EXPECT_TRUE(debug.contains("PSDEMUX: Init unable to read data"));
}

TEST_F(PsEngine, OutputBufferInfoDefaults) {
  EngineRun run(stream2(av(20)));
  LONG size = 0, count = 0;
  AM_MEDIA_TYPE none{};
  EXPECT_EQ(run.engine.GetOutputBufferInfo(none, &size, &count), E_FAIL);
  EXPECT_TRUE(debug.contains("GetOutputBufferInfo ERROR mt not set"));
  AM_MEDIA_TYPE video{};
  video.majortype = MEDIATYPE_Video;
  EXPECT_EQ(run.engine.GetOutputBufferInfo(video, &size, &count), S_OK);
  EXPECT_EQ(size, 32768);
  EXPECT_EQ(count, 64);
  // An engine that found no stream of a kind answers the defaults.
  EngineRun audioOnly(stream2({{0xC0, audio_frame(1), 9000}, {0xC0, audio_frame(1), 11160}}));
  EXPECT_EQ(audioOnly.engine.GetOutputBufferInfo(video, &size, &count), S_FALSE);
  EXPECT_EQ(size, 32768);
  EXPECT_EQ(count, 64);
  EXPECT_TRUE(debug.contains("GetOutputBufferInfo WARNING SampleSize not set, using default!!"));
}

}  // namespace
