// The transport-stream engine around stub pins and readers: the probe on
// built streams, the seek search on a reader whose timestamps the test
// chooses, and Process on windows of given lengths.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "filters/mediatypes.h"
#include "filters/tsdemux/engine.h"
#include "program.h"
#include "testhost.h"
#include "tests/filters/tsdemux/stubs.h"
#include "tests/filters/tsdemux/tswrite.h"

namespace {

using namespace tstest;

Bytes fixture(const std::string& name) { return kit_test::read_bytes(std::string(KIT_DATA) + "/" + name); }

// A reader of `length` bytes whose every 188-byte packet is a PES start of
// PID 0x100 (video) carrying the PTS that `pts_at(offset)` gives.
class TimedReader : public IDemuxReader {
 public:
  TimedReader(LONGLONG length, std::function<int64_t(LONGLONG)> pts_at) : m_length(length), m_ptsAt(pts_at) {}
  HRESULT GetLength(LONGLONG* total) override {
    *total = m_length;
    return S_OK;
  }
  HRESULT GetPosition(LONGLONG* p) override {
    *p = m_position;
    return S_OK;
  }
  HRESULT SetPosition(LONGLONG p) override {
    m_position = p;
    return S_OK;
  }
  HRESULT Read(BYTE* buffer, LONG length) override {
    reads.push_back(m_position);
    if (m_position + length > m_length) return S_FALSE;
    for (LONG i = 0; i < length; i += 188) {
      Bytes pkt = packet(0x100, true, 0, pes(0xE0, m_ptsAt(m_position + i), Bytes(170, 0)));
      std::memcpy(buffer + i, pkt.data(), static_cast<size_t>(std::min<LONG>(188, length - i)));
    }
    m_position += length;
    return S_OK;
  }
  BOOL IsFullyAvailable() override { return TRUE; }
  HRESULT GetAvailable(LONGLONG* a) override {
    *a = m_length;
    return S_OK;
  }
  std::vector<LONGLONG> reads;

 private:
  LONGLONG m_length;
  LONGLONG m_position = 0;
  std::function<int64_t(LONGLONG)> m_ptsAt;
};

// An engine probed on two.ts (video PID 0x100, first PTS 129600).
struct Probed {
  Host host;
  CTSDemux engine{&host};
  HRESULT init;
  Probed() {
    MemReader reader(fixture("tsdemux/two.ts"));
    init = engine.Init(&reader);
  }
};

TEST(TsEngine, ProbeOfTwoPrograms) {
  Probed p;
  ASSERT_EQ(p.init, S_OK);
  EXPECT_EQ(p.engine.ProgramCount(), 2);
  EXPECT_EQ(p.engine.CurrentProgram(), 0);
  EXPECT_EQ(p.engine.Slot(0).audioStreamIds[0], 0xC0);
  EXPECT_EQ(p.engine.Slot(1).audioStreamIds[0], 0xBD);
  EXPECT_EQ(p.engine.Slot(1).audioPids[0], 0x103u);
  EXPECT_EQ(p.engine.Slot(0).firstPts, 129600);
  EXPECT_EQ(p.engine.StartOffset(), PtsToTime(129600));
  AM_MEDIA_TYPE audio{};
  audio.majortype = MEDIATYPE_Audio;
  LONG size = 0, count = 0;
  EXPECT_EQ(p.engine.GetOutputBufferInfo(audio, &size, &count), S_OK);
  EXPECT_EQ(size, 2048);  // 8000 bytes a second
  EXPECT_EQ(count, 64);
  AM_MEDIA_TYPE none{};
  EXPECT_EQ(p.engine.GetOutputBufferInfo(none, &size, &count), E_FAIL);
}

// A PAT listing the network PID and four programs; program 1 has audio
// only, program 2 audio and video: program 2 (index 1) becomes current.
TEST(TsEngine, ProbeSkipsAProgramWithoutVideo) {
  Bytes m2v = fixture("tsdemux/video.m2v");
  Bytes mp2 = fixture("demuxbase/audio.mp2");
  Bytes ts;
  uint8_t cc[0x2000] = {};
  auto put = [&](uint16_t pid, bool start, const Bytes& payload) {
    append(ts, packet(pid, start, cc[pid]++, payload));
  };
  for (int round = 0; round < 3; round++) {
    put(0, true, psi_payload(pat({{0, 0x10}, {1, 0x1000}, {2, 0x1001}, {3, 0x1002}, {4, 0x1003}})));
    put(0x1000, true, psi_payload(pmt(1, 0x200, {{0x03, 0x200, {}}})));
    put(0x1001, true, psi_payload(pmt(2, 0x300, {{0x02, 0x300, {}}, {0x03, 0x301, {}}})));
    put(0x1002, true, psi_payload(pmt(3, 0x400, {{0x02, 0x400, {}}})));
    put(0x1003, true, psi_payload(pmt(4, 0x500, {{0x02, 0x500, {}}})));
    for (uint16_t pid : {0x200, 0x301})
      put(pid, true, pes(0xC0, 90000 + round * 3000, Bytes(mp2.begin(), mp2.begin() + 160)));
    put(0x300, true, pes(0xE0, 90000 + round * 3600, Bytes(m2v.begin(), m2v.begin() + 160)));
  }
  Host host;
  CTSDemux engine(&host);
  MemReader reader(ts);
  ASSERT_EQ(engine.Init(&reader), S_OK);
  EXPECT_EQ(engine.ProgramCount(), 4);
  EXPECT_EQ(engine.CurrentProgram(), 1);
  EXPECT_EQ(engine.Slot(3).pmtPid, 0x1003u);
  ASSERT_NE(host.find(L"Audio"), nullptr);
  EXPECT_EQ(*host.find(L"Audio")->types.front().Subtype(), MEDIASUBTYPE_MPEG2_AUDIO);
  // The file is shorter than the end scan's block: its end is found all the
  // same, where the last picture (90000 + 2 x 3600) ends, 40 ms on.
  LONGLONG duration = 0;
  EXPECT_EQ(engine.GetDuration(&duration, &TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(duration, 3 * 400000);
  EXPECT_TRUE(engine.IsStreamSeekable());
}

// One program of video on PID 0x100 and audio on 0x101, three rounds of
// PSI and one PES start each; `video` and `audio` are each PES's data.
Bytes one_program(uint8_t videoType, const Bytes& video, uint8_t audioType, uint8_t audioId, const Bytes& audio) {
  Bytes ts;
  uint8_t cc[0x2000] = {};
  auto put = [&](uint16_t pid, bool start, const Bytes& payload) {
    append(ts, packet(pid, start, cc[pid]++, payload));
  };
  for (int round = 0; round < 3; round++) {
    put(0, true, psi_payload(pat({{1, 0x1000}})));
    put(0x1000, true, psi_payload(pmt(1, 0x100, {{videoType, 0x100, {}}, {audioType, 0x101, {}}})));
    put(0x100, true, pes(0xE0, 90000 + round * 3600, video));
    put(0x101, true, pes(audioId, 90000 + round * 2160, audio));
  }
  return ts;
}

TEST(TsEngine, ProbeFindsFormatsOfBuiltStreams) {
  Bytes h264 = fixture("demuxbase/video.264");
  Bytes m2v = fixture("tsdemux/video.m2v");
  Bytes ac3 = fixture("tsdemux/ger.ac3");
  Bytes mp2 = fixture("demuxbase/audio.mp2");
  Bytes video(m2v.begin(), m2v.begin() + 160);
  // AC-3 behind a 4-byte sub-stream header and two bytes before its sync.
  Bytes substream = {0x80, 1, 0, 1, 0x12, 0x34};
  substream.insert(substream.end(), ac3.begin(), ac3.begin() + 150);
  // The same frame with every 16-bit word byte-swapped.
  Bytes swapped(ac3.begin(), ac3.begin() + 150);
  for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  struct Case {
    const char* what;
    Bytes ts;
    const GUID* video;
    LONG width, height;
    const GUID* audio;
    BYTE byteOrder;
  };
  const Case cases[] = {
      {"H.264 and MPEG audio",
       one_program(0x1B, Bytes(h264.begin(), h264.begin() + 160), 0x03, 0xC0, Bytes(mp2.begin(), mp2.begin() + 160)),
       &MEDIASUBTYPE_H264, 320, 240, &MEDIASUBTYPE_MPEG2_AUDIO, 0},
      {"AC-3 behind a sub-stream header", one_program(0x02, video, 0x81, 0xBD, substream), &MEDIASUBTYPE_MPEG2_VIDEO,
       176, 144, &MEDIASUBTYPE_DOLBY_AC3, 0},
      {"byte-swapped AC-3", one_program(0x02, video, 0x06, 0xBD, swapped), &MEDIASUBTYPE_MPEG2_VIDEO, 176, 144,
       &MEDIASUBTYPE_DOLBY_AC3, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Host host;
    CTSDemux engine(&host);
    MemReader reader(k.ts);
    ASSERT_EQ(engine.Init(&reader), S_OK);
    Stream* v = host.find(L"Video");
    Stream* a = host.find(L"Audio");
    ASSERT_TRUE(v && a);
    EXPECT_EQ(*v->types.front().Subtype(), *k.video);
    const BYTE* format = v->types.front().Format();
    BITMAPINFOHEADER bmi;
    std::memcpy(&bmi, format + (*k.video == MEDIASUBTYPE_MPEG2_VIDEO ? 72 : 48), sizeof bmi);
    EXPECT_EQ(bmi.biWidth, k.width);
    EXPECT_EQ(bmi.biHeight, k.height);
    EXPECT_EQ(*a->types.front().Subtype(), *k.audio);
    if (*k.audio == MEDIASUBTYPE_DOLBY_AC3) {
      ASSERT_EQ(a->types.front().FormatLength(), 23u);
      EXPECT_EQ(a->types.front().Format()[18], k.byteOrder);
    }
  }
}

// After a discontinuity MPEG-2 video waits for a sequence header and its I
// picture; H.264 is not gated.
TEST(TsEngine, KeyFrameGateHoldsMpegVideoOnly) {
  Bytes h264 = fixture("demuxbase/video.264");
  Bytes m2v = fixture("tsdemux/video.m2v");
  Bytes mp2 = fixture("demuxbase/audio.mp2");
  Bytes audio(mp2.begin(), mp2.begin() + 160);
  // The video PES data starts behind the sequence header: no key frame.
  size_t picture = 0;
  for (size_t i = 20; i + 4 < m2v.size(); i++)
    if (m2v[i] == 0 && m2v[i + 1] == 0 && m2v[i + 2] == 1 && m2v[i + 3] == 0) {
      picture = i;
      break;
    }
  for (bool mpeg : {true, false}) {
    Bytes data = mpeg ? Bytes(m2v.begin() + static_cast<long>(picture), m2v.begin() + static_cast<long>(picture) + 160)
                      : Bytes(h264.begin(), h264.begin() + 160);
    Bytes ts = one_program(mpeg ? 0x02 : 0x1B, mpeg ? Bytes(m2v.begin(), m2v.begin() + 160) : data, 0x03, 0xC0, audio);
    Host host;
    CTSDemux engine(&host);
    MemReader reader(ts);
    ASSERT_EQ(engine.Init(&reader), S_OK);
    // Stream only the headless video PESs.
    Bytes body;
    for (uint32_t i = 0; i < 3; i++) append(body, packet(0x100, true, i, pes(0xE0, 90000 + i * 3600, data)));
    engine.SetPositions(0, 0);
    engine.ResetTiming();
    LONG consumed = 0;
    ASSERT_EQ(engine.Process(body.data(), static_cast<LONG>(body.size()), &consumed, FALSE), S_OK);
    engine.EndOfStream();
    EXPECT_EQ(host.find(L"Video")->samples.empty(), mpeg) << (mpeg ? "MPEG-2" : "H.264");
  }
}

// Program 1 plays; program 2 has video of another PES stream id, program
// 3 an audio stream whose
// format is never found; program 4 lists 17 audio streams.
TEST(TsEngine, ProgramSwitchKeepsTheOldProgramWhenTheNewOneCannotPlay) {
  Bytes m2v = fixture("tsdemux/video.m2v");
  Bytes mp2 = fixture("demuxbase/audio.mp2");
  Bytes video(m2v.begin(), m2v.begin() + 160), audio(mp2.begin(), mp2.begin() + 160);
  std::vector<Es> many = {{0x02, 0x400, {}}};
  for (uint16_t i = 0; i < 17; i++) many.push_back({0x03, static_cast<uint16_t>(0x410 + i), {}});
  Bytes ts;
  uint8_t cc[0x2000] = {};
  auto put = [&](uint16_t pid, bool start, const Bytes& payload) {
    append(ts, packet(pid, start, cc[pid]++, payload));
  };
  for (int round = 0; round < 3; round++) {
    put(0, true, psi_payload(pat({{1, 0x1000}, {2, 0x1001}, {3, 0x1002}, {4, 0x1003}})));
    put(0x1000, true, psi_payload(pmt(1, 0x100, {{0x02, 0x100, {}}, {0x03, 0x101, {}}})));
    put(0x1001, true, psi_payload(pmt(2, 0x200, {{0x02, 0x200, {}}, {0x03, 0x201, {}}})));
    put(0x1002, true, psi_payload(pmt(3, 0x300, {{0x02, 0x300, {}}, {0x03, 0x301, {}}})));
    put(0x1003, true, psi_payload(pmt(4, 0x400, many)));
    int64_t t = 90000 + round * 3600;
    put(0x100, true, pes(0xE0, t, video));
    put(0x101, true, pes(0xC0, t, audio));
    put(0x200, true, pes(0xE1, t, video));
    put(0x201, true, pes(0xC0, t, audio));
    put(0x300, true, pes(0xE0, t, video));
    put(0x301, true, pes(0xC0, t, Bytes(160, 0x11)));  // no MPEG audio header
    put(0x400, true, pes(0xE0, t, video));
    for (uint16_t i = 0; i < 17; i++) put(static_cast<uint16_t>(0x410 + i), true, pes(0xC0, t, audio));
  }
  Host host;
  CTSDemux engine(&host);
  MemReader reader(ts);
  ASSERT_EQ(engine.Init(&reader), S_OK);
  ASSERT_EQ(engine.ProgramCount(), 4);
  int current = -1;
  // Video of another stream id: refused, program 0 stays.
  EXPECT_EQ(engine.SelectProgramByIndex(1), VFW_E_UNSUPPORTED_STREAM);
  // No audio stream activates: refused, program 0 stays.
  EXPECT_EQ(engine.SelectProgramByIndex(2), VFW_E_UNSUPPORTED_STREAM);
  EXPECT_EQ(engine.GetCurrentProgram(&current), S_OK);
  EXPECT_EQ(current, 0);
  WCHAR text[64];
  ASSERT_EQ(engine.GetAudioStreamDescription(0, text, 64), S_OK);
  EXPECT_EQ(std::wstring(text).substr(0, 15), L"yes C0 t3 pid10");
  // Seventeen audio streams: fifteen are kept, the last two ignored.
  EXPECT_EQ(engine.SelectProgramByIndex(3), S_OK);
  int count = 0;
  EXPECT_EQ(engine.GetAudioStreamCountInProgram(&count), S_OK);
  EXPECT_EQ(count, 17);
  EXPECT_EQ(engine.SetActiveAudioStreamInProgram(14), S_OK);
  EXPECT_EQ(engine.SetActiveAudioStreamInProgram(16), VFW_E_UNSUPPORTED_STREAM);
  ASSERT_EQ(engine.GetAudioStreamDescription(16, text, 64), S_OK);
  EXPECT_EQ(std::wstring(text).substr(0, 4), L"no 0");
  EXPECT_EQ(engine.GetAudioStreamDescription(17, text, 64), E_INVALIDARG);
  // Back to program 0, then 3 again: its chosen stream is still active.
  EXPECT_EQ(engine.SelectProgramByIndex(0), S_OK);
  EXPECT_EQ(engine.SelectProgramByIndex(3), S_OK);
  int active = -1;
  EXPECT_EQ(engine.GetActiveAudioStreamInProgram(&active), S_OK);
  EXPECT_EQ(active, 14);
}

// PMTs that list first an audio stream with no packets (a recorder kept one
// language of two): the probe takes the one that is there, and a switch to
// a program of the same shape activates its stream too.
TEST(TsEngine, ListedAudioWithoutPacketsGivesWayToTheOneThatIsThere) {
  Bytes m2v = fixture("tsdemux/video.m2v");
  Bytes mp2 = fixture("demuxbase/audio.mp2");
  Bytes video(m2v.begin(), m2v.begin() + 160), audio(mp2.begin(), mp2.begin() + 160);
  Bytes ts;
  uint8_t cc[0x2000] = {};
  auto put = [&](uint16_t pid, bool start, const Bytes& payload) {
    append(ts, packet(pid, start, cc[pid]++, payload));
  };
  for (int round = 0; round < 3; round++) {
    put(0, true, psi_payload(pat({{1, 0x1000}, {2, 0x1001}})));
    put(0x1000, true, psi_payload(pmt(1, 0x100, {{0x02, 0x100, {}}, {0x03, 0x101, {}}, {0x03, 0x102, {}}})));
    put(0x1001, true, psi_payload(pmt(2, 0x200, {{0x02, 0x200, {}}, {0x03, 0x201, {}}, {0x03, 0x202, {}}})));
    int64_t t = 90000 + round * 3600;
    put(0x100, true, pes(0xE0, t, video));
    put(0x102, true, pes(0xC0, t, audio));
    put(0x200, true, pes(0xE0, t, video));
    put(0x202, true, pes(0xC0, t, audio));
  }
  Host host;
  CTSDemux engine(&host);
  MemReader reader(ts);
  ASSERT_EQ(engine.Init(&reader), S_OK);
  int active = -1;
  EXPECT_EQ(engine.GetActiveAudioStreamInProgram(&active), S_OK);
  EXPECT_EQ(active, 1);
  EXPECT_EQ(engine.SelectProgramByIndex(1), S_OK);
  EXPECT_EQ(engine.GetActiveAudioStreamInProgram(&active), S_OK);
  EXPECT_EQ(active, 1);
  int pid = 0, tag = 0, rate = 0, channels = 0;
  EXPECT_EQ(engine.GetProgramAudioInfo(1, &pid, &tag, &rate, &channels), S_OK);
  EXPECT_EQ(pid, 0x202);
}

TEST(TsEngine, SeekOffsetsSimpleCases) {
  Probed p;
  ASSERT_EQ(p.init, S_OK);
  p.engine.SetTimingForTest(100000000, 100 * UNITS);
  TimedReader reader(100000000, [](LONGLONG) { return int64_t{129600}; });
  LONGLONG a = -1, b = -1;
  EXPECT_EQ(p.engine.GetSeekInfo(&reader, 15000000, 50 * UNITS, &a, &b), S_OK);  // 1.5 s: from the start
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 100000000);
  EXPECT_EQ(p.engine.GetSeekInfo(&reader, 5 * UNITS, 5 * UNITS, &a, &b), S_OK);
  EXPECT_EQ(a, 100000000);
  EXPECT_EQ(b, 100000000);
  EXPECT_TRUE(reader.reads.empty());
  // No duration, or one of 0: no offset, and nothing divides by it.
  for (LONGLONG duration : {LONGLONG{-1}, LONGLONG{0}}) {
    p.engine.SetTimingForTest(100000000, duration);
    a = b = 7;
    EXPECT_EQ(p.engine.GetSeekInfo(&reader, 10 * UNITS, 50 * UNITS, &a, &b), S_FALSE);
    EXPECT_EQ(a, 7);
  }
}

TEST(TsEngine, SeekSearchCorrectsByThreeQuartersOfTheError) {
  Probed p;
  ASSERT_EQ(p.init, S_OK);
  const LONGLONG length = 100000000;
  p.engine.SetTimingForTest(length, 100 * UNITS);
  const int64_t first = 129600;
  // Time runs at half the byte rate's estimate: 0.5 s per MB.
  auto pts_at = [&](LONGLONG offset) {
    return first + offset / 1000000 * 45000 + (offset % 1000000) * 45000 / 1000000;
  };
  TimedReader reader(length, pts_at);
  LONGLONG a = 0, b = 0;
  EXPECT_EQ(p.engine.GetSeekInfo(&reader, 10 * UNITS, 50 * UNITS, &a, &b), S_OK);
  ASSERT_FALSE(reader.reads.empty());
  EXPECT_EQ(reader.reads[0], 8000000);  // 8 s of 100 s
  // The same corrections, step by step.
  const LONGLONG target = 8 * UNITS;
  LONGLONG t = target, offset = 8000000;
  std::vector<LONGLONG> expected = {offset};
  for (int i = 0; i < 11; i++) {
    // The last PTS of the first 32 KB block read at the offset.
    int64_t pts = pts_at(offset + 32768 - 188);
    LONGLONG error = PtsToTime(pts) - PtsToTime(first) - target;
    if (error <= 10000000 && error >= -10000000) break;
    t -= 3 * error / 4;
    offset = static_cast<LONGLONG>(static_cast<__int128>(length) * t / (100 * UNITS)) & ~3LL;
    expected.push_back(offset);
  }
  EXPECT_EQ(reader.reads, expected);
  EXPECT_EQ(a, expected.back());
  EXPECT_GT(expected.size(), 2u);

  // A file whose times never come near the target: 11 corrections, the last
  // estimate is used, and it stays inside the file.
  TimedReader stuck(length, [&](LONGLONG) { return first + 90000 * 90; });
  EXPECT_EQ(p.engine.GetSeekInfo(&stuck, 10 * UNITS, 50 * UNITS, &a, &b), S_OK);
  EXPECT_EQ(stuck.reads.size(), 12u);
  EXPECT_GE(a, 0);
  EXPECT_LT(a, length);
  EXPECT_EQ(a, stuck.reads.back());
}

TEST(TsEngine, SeekTestFailsWithoutAPesStartToTheEnd) {
  Probed p;
  ASSERT_EQ(p.init, S_OK);
  Bytes nothing;
  for (int i = 0; i < 400; i++) append(nothing, packet(0x777, false, static_cast<uint32_t>(i), Bytes(184, 0)));
  MemReader reader(nothing);
  HRESULT error = 0;
  EXPECT_EQ(p.engine.TestSeekPoint(&reader, static_cast<LONGLONG>(nothing.size()) - 1000, 0, &error), E_FAIL);
  // A failing read sets the error flag: seeks then start at 0.
  reader.failReads = true;
  EXPECT_EQ(p.engine.TestSeekPoint(&reader, 0, 0, &error), E_FAIL);
  LONGLONG a = 5, b = 5;
  EXPECT_EQ(p.engine.GetSeekInfo(&reader, 10 * UNITS, 20 * UNITS, &a, &b), S_FALSE);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
}

TEST(TsEngine, ProcessConsumesWholePacketsOnly) {
  Probed p;
  ASSERT_EQ(p.init, S_OK);
  Bytes two = fixture("tsdemux/two.ts");
  p.engine.SetPositions(0, 0);
  p.engine.ResetTiming();
  LONG consumed = -1;
  EXPECT_EQ(p.engine.Process(two.data(), 187, &consumed, FALSE), S_OK);
  EXPECT_EQ(consumed, 0);
  EXPECT_EQ(p.engine.Process(two.data(), 376, &consumed, FALSE), S_OK);
  EXPECT_EQ(consumed, 376);
  EXPECT_EQ(p.engine.Process(two.data() + 376, 500, &consumed, FALSE), S_OK);
  EXPECT_EQ(consumed, 376);
  // A flush makes Process refuse the window.
  p.engine.BeginFlush();
  EXPECT_EQ(p.engine.Process(two.data(), 376, &consumed, FALSE), S_FALSE);
  EXPECT_EQ(consumed, 0);
  p.engine.EndFlush();
  // Trick play hands the whole window back.
  p.engine.SetRate(6);
  EXPECT_EQ(p.engine.Process(two.data(), 500, &consumed, FALSE), S_OK);
  EXPECT_EQ(consumed, 500);
}

TEST(TsEngine, VideoTimesTakeTheRateAndAudioPlaysOnlyAtOne) {
  for (double rate : {0.5, 2.0}) {
    Probed p;
    ASSERT_EQ(p.init, S_OK);
    Bytes two = fixture("tsdemux/two.ts");
    p.engine.SetPositions(0, 0);
    p.engine.SetRate(rate);
    p.engine.ResetTiming();
    LONG consumed = 0;
    for (LONG at = 0; at < static_cast<LONG>(two.size()); at += consumed) {
      LONG n = std::min<LONG>(131072, static_cast<LONG>(two.size()) - at);
      ASSERT_EQ(p.engine.Process(two.data() + at, n, &consumed, FALSE), S_OK);
      if (consumed == 0) break;
    }
    p.engine.EndOfStream();
    Stream* audio = p.host.find(L"Audio");
    Stream* video = p.host.find(L"Video");
    // Video times are divided by the rate (0.5 as well: played as 1, the
    // position ran at half the pictures' pace).
    EXPECT_TRUE(audio->samples.empty());
    ASSERT_GT(video->samples.size(), 2u);
    EXPECT_EQ(video->samples[1].start, static_cast<REFERENCE_TIME>(400000 / rate));
  }
}

}  // namespace

namespace {

// A program whose audio PES packets each hold 0.36 s (700 bytes over four
// TS packets: PES k's data is k + 1 repeated, the first PES MPEG audio for
// the probe), one every 32400 ticks from PTS 90000, with a picture every
// 40 ms; `audioPes` of them.
Bytes long_pes_program(int audioPes) {
  const Bytes mp2 = fixture("demuxbase/audio.mp2");
  const Bytes m2v = fixture("tsdemux/video.m2v");
  Bytes ts;
  uint8_t cc[0x2000] = {};
  auto put = [&](uint16_t pid, bool start, const Bytes& payload) {
    append(ts, packet(pid, start, cc[pid]++, payload));
  };
  auto putPes = [&](uint16_t pid, const Bytes& whole) {
    for (size_t at = 0; at < whole.size(); at += 184)
      put(pid, at == 0,
          Bytes(whole.begin() + static_cast<long>(at),
                whole.begin() + static_cast<long>(std::min(whole.size(), at + 184))));
  };
  put(0, true, psi_payload(pat({{1, 0x1000}})));
  put(0x1000, true, psi_payload(pmt(1, 0x100, {{0x02, 0x100, {}}, {0x03, 0x101, {}}})));
  const int pictures = audioPes * 9;
  for (int k = 0, j = 0; j < pictures; j++) {
    putPes(0x100, pes(0xE0, 90000 + j * 3600, Bytes(m2v.begin(), m2v.begin() + 160)));
    while (k < audioPes && k * 32400 <= j * 3600) {
      Bytes data = k == 0 ? Bytes(mp2.begin(), mp2.begin() + 700) : Bytes(700, static_cast<uint8_t>(k + 1));
      putPes(0x101, pes(0xC0, 90000 + k * 32400, data));
      k++;
    }
  }
  return ts;
}

}  // namespace

// After a seek the audio starts with the PES stamped before the start that
// holds its frames, gathered whole from its packets and stamped with its
// own time (before the start: the decoder and the renderer play from the
// start on); the next PES, stamped after the start, follows. A seek into
// the last PES sends it at the end of the stream (a seek to 0.8 s in a
// 1 s clip played no sound at all).
TEST(TsEngine, SeekSendsThePesThatHoldsTheStartWithItsTime) {
  const Bytes ts = long_pes_program(10);  // 3.6 s of sound
  struct Case {
    double seek;
    int first;         // the first PES sent
    double firstTime;  // its stamp after the seek
    bool next;         // another PES follows
  } cases[] = {
      {1.0, 2, -0.28, true},   // within PES 2 (0.72 to 1.08 s)
      {0.72, 1, -0.36, true},  // at PES 2's start: the one before goes first
      {3.3, 9, -0.06, false},  // within the last PES
      {0.05, 0, -0.05, true},  // within the first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seek);
    Host host;
    CTSDemux engine(&host);
    MemReader reader(ts);
    ASSERT_EQ(engine.Init(&reader), S_OK);
    const LONGLONG start = std::llround(c.seek * UNITS);
    engine.SetPositions(start, start);
    engine.ResetTiming();
    LONG consumed = 0;
    ASSERT_EQ(engine.Process(ts.data(), static_cast<LONG>(ts.size()), &consumed, FALSE), S_OK);
    engine.EndOfStream();
    const std::vector<Delivered>& audio = host.find(L"Audio")->samples;
    ASSERT_FALSE(audio.empty());
    EXPECT_TRUE(audio[0].timed);
    EXPECT_TRUE(audio[0].discontinuity);
    EXPECT_EQ(audio[0].start, std::llround(c.firstTime * UNITS));
    ASSERT_EQ(audio[0].data.size(), 700u);  // whole, from its four packets
    EXPECT_EQ(audio[0].data[0], c.first > 0 ? c.first + 1 : 0xFF);
    ASSERT_EQ(audio.size() > 1, c.next);
    if (c.next) {
      EXPECT_TRUE(audio[1].timed);
      EXPECT_GE(audio[1].start, 0);
      EXPECT_EQ(audio[1].start, std::llround((c.firstTime + 0.36) * UNITS));
    }
  }
}
