// brunelle in a graph: the platform's file source, the filter loaded from
// libbrunelle.so and a capture sink on each output pin; and graphrun with
// only brunelle on its filter path. What reaches the sinks is compared with
// the elementary streams muxed into the fixtures and with the PTSs this
// test reads from them itself.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "filters/itrackselect.h"
#include "filters/mediatypes.h"
#include "filters/mpeg2demux/filter.h"
#include "filters/tsdemux/filter.h"
#include "host/host.h"
#include "program.h"
#include "testhost.h"
#include "tests/dshow/demuxgraph.h"
#include "tests/dshow/holdingsink.h"
#include "tests/dshow/stopcheck.h"
#include "tests/dshow/streamselect.h"
#include "tests/dshow/support.h"

namespace {

using kit_test::HostTest;
using Record = dstest::Record;
using Bytes = std::vector<uint8_t>;

std::string clip(const std::string& name) { return std::string(KIT_DATA) + "/tsdemux/" + name; }
std::string library() { return std::string(KIT_BIN) + "/filters/libbrunelle.so"; }

Bytes read_file(const std::string& path) { return kit_test::read_bytes(path); }

std::map<std::string, long long> ref(const std::string& name) {
  std::ifstream in(clip(name) + ".ref");
  std::map<std::string, long long> values;
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = std::stoll(line.substr(eq + 1));
  }
  return values;
}

// The PTS of every PES start on `pid`, in file order (the test's own
// reading of the fixture).
std::vector<long long> pes_pts(const Bytes& ts, unsigned pid) {
  std::vector<long long> out;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const uint8_t* p = ts.data() + at;
    if (p[0] != 0x47 || !(p[1] & 0x40) || ((p[1] & 0x1F) << 8 | p[2]) != static_cast<int>(pid)) continue;
    size_t body = 4;
    if (p[3] & 0x20) body += 1 + p[4];
    const uint8_t* q = p + body;
    if (body + 14 > 188 || q[0] || q[1] || q[2] != 1 || !(q[7] & 0x80)) continue;
    long long t = static_cast<long long>(q[9] >> 1 & 7) << 30 | static_cast<long long>(q[10]) << 22 |
                  static_cast<long long>(q[11] >> 1) << 15 | static_cast<long long>(q[12]) << 7 | q[13] >> 1;
    out.push_back(t);
  }
  return out;
}

long long as_time(long long pts) { return pts / 90 * 10000; }

std::mutex g_linesLock;
std::vector<std::string> g_lines;
void keep_line(const char* line, void*) {
  std::lock_guard<std::mutex> lock(g_linesLock);
  g_lines.push_back(line);
}
bool said(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_linesLock);
  for (const std::string& l : g_lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// Source, brunelle and a capture sink on each output pin, its pins by name.
struct TsGraph : dstest::DemuxGraph {
  explicit TsGraph(const std::string& file) : DemuxGraph(library(), CLSID_TSDemux, file) {}
  template <class I>
  I* query(REFIID iid) {
    I* p = nullptr;
    demux->QueryInterface(iid, reinterpret_cast<void**>(&p));
    return p;
  }
  size_t index(const wchar_t* name) const {
    for (size_t i = 0; i < pinNames.size(); i++)
      if (pinNames[i] == name) return i;
    return pinNames.size();
  }
  bool run_to_end() { return runToEnd(); }
  std::vector<Record> samples(const wchar_t* pin) { return DemuxGraph::samples(index(pin)); }
  CMediaType type(const wchar_t* pin) { return DemuxGraph::type(index(pin)); }
};

Bytes joined(const std::vector<Record>& records) {
  Bytes out;
  for (const Record& r : records) out.insert(out.end(), r.data.begin(), r.data.end());
  return out;
}

WAVEFORMATEX wave_of(const CMediaType& mt) {
  WAVEFORMATEX w{};
  std::memcpy(&w, mt.Format(), sizeof w);
  return w;
}

class TsFilter : public HostTest {};

TEST_F(TsFilter, TwoProgramsOfferAacAndMpeg2VideoPins) {
  TsGraph g(clip("two.ts"));
  ASSERT_EQ(g.connected, S_OK);
  ASSERT_EQ(g.pinNames.size(), 2u);
  EXPECT_LT(g.index(L"Audio"), 2u);
  EXPECT_LT(g.index(L"Video"), 2u);

  CMediaType audio = g.type(L"Audio");
  EXPECT_EQ(*audio.Subtype(), MEDIASUBTYPE_AAC_Audio);
  EXPECT_EQ(*audio.FormatType(), FORMAT_WaveFormatEx);
  WAVEFORMATEX w = wave_of(audio);
  EXPECT_EQ(w.wFormatTag, 0x00FF);
  EXPECT_EQ(w.nChannels, 2);
  EXPECT_EQ(w.nSamplesPerSec, 48000u);
  // The buffers the sink's allocator was given.
  IMemInputPin* input = nullptr;
  g.sinks[g.index(L"Audio")]->Pin()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
  ASSERT_NE(input, nullptr);
  IMemAllocator* allocator = nullptr;
  ASSERT_EQ(input->GetAllocator(&allocator), S_OK);
  ALLOCATOR_PROPERTIES props{};
  allocator->GetProperties(&props);
  EXPECT_EQ(props.cbBuffer, 2048);
  EXPECT_EQ(props.cBuffers, 64);
  allocator->Release();
  input->Release();

  CMediaType video = g.type(L"Video");
  EXPECT_EQ(*video.Subtype(), MEDIASUBTYPE_MPEG2_VIDEO);
  EXPECT_EQ(*video.FormatType(), FORMAT_MPEG2Video);
  ASSERT_EQ(video.FormatLength(), 136u + 12u);
  BITMAPINFOHEADER bmi;
  std::memcpy(&bmi, video.Format() + 72, sizeof bmi);
  EXPECT_EQ(bmi.biWidth, 176);
  EXPECT_EQ(bmi.biHeight, 144);
  EXPECT_EQ(bmi.biSizeImage, 50688u);
  DWORD sequenceBytes = 0;
  std::memcpy(&sequenceBytes, video.Format() + 116, 4);
  EXPECT_EQ(sequenceBytes, 12u);
  Bytes m2v = read_file(clip("video.m2v"));
  EXPECT_EQ(std::memcmp(video.Format() + 132, m2v.data(), 12), 0);

  // The duration is the span the program plays: from its first PTS to the
  // end of its last AAC packet's frames (189 of 1024 samples at 48 kHz,
  // 4.032 s), not that packet's PTS (3.96 s in).
  IMediaSeeking* seeking = g.query<IMediaSeeking>(IID_IMediaSeeking);
  ASSERT_NE(seeking, nullptr);
  LONGLONG duration = 0;
  EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 40320000);
  seeking->Release();

  ITrackSelect* tracks = g.query<ITrackSelect>(IID_ITrackSelect);
  ASSERT_NE(tracks, nullptr);
  int count = 0, current = -1;
  EXPECT_EQ(tracks->GetProgramCount(&count), S_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(tracks->GetCurrentProgram(&current), S_OK);
  EXPECT_EQ(current, 0);
  tracks->Release();
}

// As ffmpeg writes them: MPEG audio listed before AAC in one program (each
// stream is typed by its own PMT entry), and MPEG-1 video (no sequence
// extension) under stream type 2.
TEST_F(TsFilter, CodecMixesAreTypedByTheirOwnStreams) {
  {
    TsGraph g(clip("mp2aac.ts"));
    ASSERT_EQ(g.connected, S_OK);
    CMediaType audio = g.type(L"Audio");
    EXPECT_EQ(*audio.Subtype(), MEDIASUBTYPE_MPEG2_AUDIO);
    EXPECT_EQ(wave_of(audio).wFormatTag, 0x0050);
    ITrackSelect* t = g.query<ITrackSelect>(IID_ITrackSelect);
    ASSERT_NE(t, nullptr);
    int count = 0;
    EXPECT_EQ(t->GetAudioStreamCountInProgram(&count), S_OK);
    EXPECT_EQ(count, 2);
    WCHAR text[128];
    EXPECT_EQ(t->GetAudioStreamDescription(1, text, 128), S_OK);
    EXPECT_EQ(std::wstring(text).substr(0, 4), L"yes ") << "the AAC stream's format was found too";
    EXPECT_EQ(t->SetActiveAudioStreamInProgram(1), S_OK);
    t->Release();
  }
  TsGraph g(clip("mpeg1.ts"));
  ASSERT_EQ(g.connected, S_OK);
  CMediaType video = g.type(L"Video");
  EXPECT_EQ(*video.Subtype(), MEDIASUBTYPE_MPEG1Video);
  EXPECT_EQ(*video.FormatType(), FORMAT_MPEG2Video);
  BITMAPINFOHEADER bmi;
  ASSERT_GE(video.FormatLength(), 136u);
  std::memcpy(&bmi, video.Format() + 72, sizeof bmi);
  EXPECT_EQ(bmi.biWidth, 176);
  EXPECT_EQ(bmi.biHeight, 144);
}

TEST_F(TsFilter, SamplesCarryTheMuxedStreamsTimedFromTheFirstPts) {
  for (const char* name : {"two.ts", "wrap.ts"}) {
    SCOPED_TRACE(name);
    TsGraph g(clip(name));
    ASSERT_EQ(g.connected, S_OK);
    ASSERT_TRUE(g.run_to_end());
    std::vector<Record> audio = g.samples(L"Audio"), video = g.samples(L"Video");
    EXPECT_EQ(joined(audio), read_file(clip("eng.aac")));
    EXPECT_EQ(joined(video), read_file(clip("video.m2v")));

    // Every timed sample starts at a PES start of its stream: its PTS (after
    // the wrap, 2^33 later) less the first PTS, in whole milliseconds.
    Bytes ts = read_file(clip(name));
    long long first = ref(name)["first_pts"];
    for (auto [pid, records] : {std::pair{0x101u, audio}, std::pair{0x100u, video}}) {
      std::vector<long long> expected;
      for (long long p : pes_pts(ts, pid)) {
        if (p < first) p += 1LL << 33;
        if (expected.empty() || expected.back() != as_time(p) - as_time(first))
          expected.push_back(as_time(p) - as_time(first));
      }
      std::vector<long long> times;
      for (const Record& rec : records)
        if (rec.timeValid) times.push_back(rec.start);
      EXPECT_EQ(times, expected) << "PID " << pid;
      for (size_t i = 1; i < times.size(); i++) EXPECT_GT(times[i], times[i - 1]);
    }
    EXPECT_TRUE(audio.front().discontinuity);
    EXPECT_TRUE(video.front().discontinuity);
  }
}

TEST_F(TsFilter, TrackSelectAnswersForTwoPrograms) {
  TsGraph g(clip("two.ts"));
  ASSERT_EQ(g.connected, S_OK);
  ITrackSelect* t = g.query<ITrackSelect>(IID_ITrackSelect);
  ASSERT_NE(t, nullptr);
  int pid = 0, tag = 0, rate = 0, channels = 0;
  EXPECT_EQ(t->GetProgramAudioInfo(1, &pid, &tag, &rate, &channels), S_OK);
  EXPECT_EQ(pid, 0x103);
  EXPECT_EQ(tag, 0x2000);
  EXPECT_EQ(rate, 48000);
  EXPECT_EQ(channels, 2);
  int width = 0, height = 0;
  EXPECT_EQ(t->GetProgramVideoInfo(1, &pid, &width, &height), S_OK);
  EXPECT_EQ(pid, 0x102);
  EXPECT_EQ(width, 176);
  EXPECT_EQ(height, 144);
  int number = 0, pmtPid = 0;
  EXPECT_EQ(t->GetProgramInfo(1, &number, &pmtPid), S_OK);
  EXPECT_EQ(number, 2);
  EXPECT_EQ(t->GetProgramInfo(2, &number, &pmtPid), VFW_E_UNSUPPORTED_STREAM);

  WCHAR text[128];
  EXPECT_EQ(t->GetAudioStreamDescription(0, text, 128), S_OK);
  EXPECT_EQ(std::wstring(text), L"yes C0 tf pid101 English MPGE-2 AAC Audio  ");
  EXPECT_EQ(t->GetAudioStreamDescription(0, text, 7), S_OK);  // characters, the terminator included
  EXPECT_EQ(std::wstring(text), L"yes C0");
  EXPECT_EQ(t->GetAudioStreamDescription(1, text, 128), E_INVALIDARG);  // no such audio stream

  EXPECT_EQ(t->SelectProgram(0), E_FAIL);
  EXPECT_EQ(t->SelectProgram(2), VFW_E_UNSUPPORTED_STREAM);
  HRESULT(ITrackSelect::*unsupported[])
  () = {&ITrackSelect::ReservedMethod4,  &ITrackSelect::ReservedMethod5,  &ITrackSelect::ReservedMethod6,
        &ITrackSelect::ReservedMethod7,  &ITrackSelect::ReservedMethod9,  &ITrackSelect::ReservedMethod11,
        &ITrackSelect::ReservedMethod12, &ITrackSelect::ReservedMethod13, &ITrackSelect::ReservedMethod14,
        &ITrackSelect::ShowSubtitles,    &ITrackSelect::HideSubtitles};
  for (auto m : unsupported) EXPECT_EQ((t->*m)(), VFW_E_UNSUPPORTED_STREAM);
  int subtitles = 7;
  EXPECT_EQ(t->SelectSubtitle(0), VFW_E_UNSUPPORTED_STREAM);
  EXPECT_EQ(t->GetSubtitleCount(&subtitles), VFW_E_UNSUPPORTED_STREAM);
  EXPECT_EQ(subtitles, 7);

  IAMStreamSelect* s = g.query<IAMStreamSelect>(IID_IAMStreamSelect);
  ASSERT_NE(s, nullptr);
  dstest::expect_stream_selection(s, {MEDIATYPE_Video, MEDIATYPE_Audio});
  AM_MEDIA_TYPE* mt = nullptr;
  EXPECT_EQ(s->Info(0, &mt, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
  ASSERT_NE(mt, nullptr);
  EXPECT_EQ(mt->subtype, MEDIASUBTYPE_MPEG2_VIDEO);
  DeleteMediaType(mt);
  EXPECT_EQ(s->Info(1, &mt, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(mt->subtype, MEDIASUBTYPE_AAC_Audio);
  DeleteMediaType(mt);
  s->Release();

  // Program 1's audio is AC-3 on the same video: the switch takes, and the
  // audio pin now offers AC-3.
  EXPECT_EQ(t->SelectProgram(1), S_OK);
  int current = -1;
  EXPECT_EQ(t->GetCurrentProgram(&current), S_OK);
  EXPECT_EQ(current, 1);
  IEnumMediaTypes* e = nullptr;
  g.pins[g.index(L"Audio")]->EnumMediaTypes(&e);
  ULONG got = 0;
  ASSERT_EQ(e->Next(1, &mt, &got), S_OK);
  EXPECT_EQ(mt->subtype, MEDIASUBTYPE_DOLBY_AC3);
  ASSERT_EQ(mt->cbFormat, 23u);
  DeleteMediaType(mt);
  e->Release();
  EXPECT_EQ(t->GetAudioStreamDescription(0, text, 128), S_OK);
  EXPECT_EQ(std::wstring(text), L"yes BD t81 pid103 German ATSC AC3 Audio  ");
  t->Release();
}

TEST_F(TsFilter, AudioTracksSwitchWhenStoppedOnly) {
  TsGraph g(clip("tracks.ts"));
  ASSERT_EQ(g.connected, S_OK);
  ITrackSelect* t = g.query<ITrackSelect>(IID_ITrackSelect);
  ASSERT_NE(t, nullptr);
  int count = 0, active = -1;
  EXPECT_EQ(t->GetAudioStreamCountInProgram(&count), S_OK);
  EXPECT_EQ(count, 2);
  WCHAR text[128];
  EXPECT_EQ(t->GetAudioStreamDescription(1, text, 128), S_OK);
  EXPECT_EQ(std::wstring(text), L"yes C0 tf pid102 French MPGE-2 AAC Audio  ");
  EXPECT_EQ(t->SetActiveAudioStreamInProgram(2), VFW_E_UNSUPPORTED_STREAM);

  ASSERT_EQ(g.control->Pause(), S_OK);
  EXPECT_EQ(t->SetActiveAudioStreamInProgram(1), VFW_E_NOT_STOPPED);
  ASSERT_EQ(g.control->Stop(), S_OK);
  // What the paused graph read of the English track before the stop is not
  // what this checks.
  g.sinks[g.index(L"Audio")]->clear();
  EXPECT_EQ(t->SetActiveAudioStreamInProgram(1), S_OK);
  EXPECT_EQ(t->GetActiveAudioStreamInProgram(&active), S_OK);
  EXPECT_EQ(active, 1);
  ASSERT_TRUE(g.run_to_end());
  EXPECT_EQ(joined(g.samples(L"Audio")), read_file(clip("fra.aac")));
  t->Release();
}

TEST_F(TsFilter, KeyFrameGateFindsTheIPictureBehindALongSequenceHeader) {
  // qm.ts: the 140-byte sequence header never shares a packet with its I
  // picture's coding type; the video still starts at the first picture.
  TsGraph g(clip("qm.ts"));
  ASSERT_EQ(g.connected, S_OK);
  CMediaType video = g.type(L"Video");
  EXPECT_EQ(video.FormatLength(), 136u + 140u);
  ASSERT_TRUE(g.run_to_end());
  std::vector<Record> samples = g.samples(L"Video");
  ASSERT_FALSE(samples.empty());
  EXPECT_TRUE(samples.front().timeValid);
  EXPECT_EQ(samples.front().start, 0);
  EXPECT_EQ(joined(samples), read_file(clip("qm.m2v")));
}

TEST_F(TsFilter, DvbAc3IsFoundByItsSyncWord) {
  TsGraph g(clip("dvb.ts"));
  ASSERT_EQ(g.connected, S_OK);
  CMediaType audio = g.type(L"Audio");
  EXPECT_EQ(*audio.Subtype(), MEDIASUBTYPE_DOLBY_AC3);
  ASSERT_EQ(audio.FormatLength(), 23u);
  WAVEFORMATEX w = wave_of(audio);
  EXPECT_EQ(w.wFormatTag, 0x2000);
  EXPECT_EQ(w.nSamplesPerSec, 48000u);
  EXPECT_EQ(w.nAvgBytesPerSec, 8000u);
  EXPECT_EQ(w.nBlockAlign, 256);  // 1536 x 8000 / 48000
  EXPECT_EQ(w.cbSize, 5);
  EXPECT_EQ(audio.Format()[18], 0);  // byte order as the standard has it
  ITrackSelect* t = g.query<ITrackSelect>(IID_ITrackSelect);
  WCHAR text[128];
  EXPECT_EQ(t->GetAudioStreamDescription(0, text, 128), S_OK);
  EXPECT_EQ(std::wstring(text), L"yes BD t6 pid101 German H.222.0 Audio DVB AC-3 ");
  t->Release();
  ASSERT_TRUE(g.run_to_end());
  EXPECT_EQ(joined(g.samples(L"Audio")), read_file(clip("ger.ac3")));
}

TEST_F(TsFilter, SeekStartsNearTheTarget) {
  TsGraph g(clip("two.ts"));
  ASSERT_EQ(g.connected, S_OK);
  IMediaSeeking* seeking = g.query<IMediaSeeking>(IID_IMediaSeeking);
  ASSERT_NE(seeking, nullptr);
  ASSERT_EQ(g.control->Pause(), S_OK);
  // The sinks do not block while paused: let the first pass end, then clear
  // it, so that nothing of the seek's own pass (its end included) is cleared.
  ASSERT_TRUE(g.endFirstPass());
  LONGLONG start = 2 * UNITS;
  EXPECT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  ASSERT_TRUE(g.run_to_end());
  std::vector<Record> audio = g.samples(L"Audio"), video = g.samples(L"Video");
  ASSERT_FALSE(audio.empty());
  ASSERT_FALSE(video.empty());
  // Times after a seek run from its start. The audio begins with the PES
  // that holds the start: stamped before it, the next one after it.
  EXPECT_TRUE(audio.front().timeValid);
  EXPECT_LT(audio.front().start, 0);
  EXPECT_GE(audio.front().start + start, 15000000);
  const auto next = std::find_if(audio.begin() + 1, audio.end(), [](const Record& r) { return r.timeValid; });
  ASSERT_NE(next, audio.end());
  EXPECT_GE(next->start, 0);
  EXPECT_TRUE(video.front().timeValid);
  EXPECT_GE(video.front().start + start, 15000000);
  // Video begins with a sequence header.
  ASSERT_GE(video.front().data.size(), 4u);
  EXPECT_EQ(video.front().data[3], 0xB3);
  seeking->Release();
}

// The coding types of the pictures in `data`.
std::vector<int> picture_types(const Bytes& data) {
  std::vector<int> types;
  for (size_t i = 0; i + 5 < data.size(); i++)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0) types.push_back(data[i + 5] >> 3 & 7);
  return types;
}

TEST_F(TsFilter, TrickPlayDeliversIPicturesOnly) {
  TsGraph g(clip("two.ts"));
  ASSERT_EQ(g.connected, S_OK);
  IMediaSeeking* seeking = g.query<IMediaSeeking>(IID_IMediaSeeking);
  ASSERT_EQ(seeking->SetRate(6.0), S_OK);
  ASSERT_TRUE(g.run_to_end());
  EXPECT_TRUE(g.samples(L"Audio").empty());
  std::vector<Record> video = g.samples(L"Video");
  ASSERT_FALSE(video.empty());
  int pictures = 0;
  for (const Record& r : video) {
    EXPECT_TRUE(r.discontinuity);
    for (int type : picture_types(r.data)) {
      EXPECT_EQ(type, 1);
      pictures++;
    }
  }
  EXPECT_GT(pictures, 0);
  seeking->Release();
}

// A negative rate is refused, through IMediaSeeking and IAMExtendedSeeking
// alike: the rate in force stays 1 and the file plays whole.
TEST_F(TsFilter, NegativeRatesAreRefused) {
  size_t video = 0, audio = 0;
  {
    TsGraph plain(clip("two.ts"));  // one instance per process: this one first
    ASSERT_TRUE(plain.run_to_end());
    video = plain.samples(L"Video").size();
    audio = plain.samples(L"Audio").size();
  }
  TsGraph g(clip("two.ts"));
  ASSERT_EQ(g.connected, S_OK);
  IMediaSeeking* seeking = g.query<IMediaSeeking>(IID_IMediaSeeking);
  IAMExtendedSeeking* extended = g.query<IAMExtendedSeeking>(IID_IAMExtendedSeeking);
  EXPECT_EQ(seeking->SetRate(-1.0), E_NOTIMPL);
  EXPECT_EQ(extended->put_PlaybackSpeed(-2.0), E_NOTIMPL);
  double rate = 0;
  EXPECT_EQ(seeking->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 1.0);
  ASSERT_TRUE(g.run_to_end());
  EXPECT_EQ(g.samples(L"Video").size(), video);
  EXPECT_EQ(g.samples(L"Audio").size(), audio);
  extended->Release();
  seeking->Release();
}

// A stop of the graph reaches the sinks first: brunelle's reading thread,
// waiting for a buffer or delivering, ends quietly, with no error event or
// message.
TEST_F(TsFilter, StopDuringPlaybackIsNoError) {
  dstest::expect_stops_raise_no_error(library(), CLSID_TSDemux, clip("two.ts"));
  EXPECT_FALSE(debug.contains("Error in Demux->Process"));
}

// The sinks stopped on their own, brunelle still running: no stop of
// brunelle follows, so the refused buffer is an error after all.
TEST_F(TsFilter, DecommitWithoutAStopIsAnError) {
  dstest::DemuxGraph g(library(), CLSID_TSDemux, clip("two.ts"), false);
  ASSERT_EQ(g.connected, S_OK);
  dstest::HoldingSinks hold(g.graph, g.pins);
  ASSERT_EQ(g.control->Pause(), S_OK);
  ASSERT_TRUE(hold.waitUntil([&] { return hold.full(0) || hold.full(1); }));
  for (auto* sink : hold.sinks) EXPECT_EQ(sink->Stop(), S_OK);
  std::vector<LONG> events;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::find(events.begin(), events.end(), EC_ERRORABORT) == events.end() &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (LONG code : g.events()) events.push_back(code);
  }
  EXPECT_NE(std::find(events.begin(), events.end(), EC_ERRORABORT), events.end());
  EXPECT_TRUE(debug.contains("TSDEMUX: Error in Demux->Process (80040211)"));
  EXPECT_EQ(g.control->Stop(), S_OK);
}

TEST_F(TsFilter, OneInstancePerProcess) {
  kit::dshow::install();
  ASSERT_EQ(kit::com::register_library(library().c_str()), S_OK);
  kit::set_debug_sink(keep_line, nullptr);
  IBaseFilter* first = nullptr;
  IBaseFilter* second = nullptr;
  ASSERT_EQ(
      CoCreateInstance(CLSID_TSDemux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&first)),
      S_OK);
  EXPECT_EQ(CoCreateInstance(CLSID_TSDemux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&second)),
            E_FAIL);
  EXPECT_EQ(second, nullptr);
  EXPECT_TRUE(said("TSDEMUX: CBrunelle::CreateInstance() Can't Create TSDemux one already exists in this process"));
  // Without an engine: the selection interfaces refuse; seeking is the
  // framework's own answer.
  ITrackSelect* t = nullptr;
  ASSERT_EQ(first->QueryInterface(IID_ITrackSelect, reinterpret_cast<void**>(&t)), S_OK);
  int count = 0;
  EXPECT_EQ(t->GetProgramCount(&count), VFW_E_UNSUPPORTED_STREAM);
  t->Release();
  IAMStreamSelect* s = nullptr;
  ASSERT_EQ(first->QueryInterface(IID_IAMStreamSelect, reinterpret_cast<void**>(&s)), S_OK);
  DWORD n = 0;
  EXPECT_EQ(s->Count(&n), E_FAIL);
  s->Release();
  first->Release();
  ASSERT_EQ(CoCreateInstance(CLSID_TSDemux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&second)),
            S_OK);
  second->Release();
  kit::set_debug_sink(nullptr, nullptr);
}

// Damaged and shifted copies made here: each either connects and plays to
// its end or is refused, and nothing reads out of bounds (sanitizer build).
TEST_F(TsFilter, DamagedCopiesEndOrAreRefused) {
  Bytes two = read_file(clip("two.ts"));
  Bytes garbage(1000 + two.size(), 0x5A);
  garbage[300] = 0x47;  // a stray sync byte
  std::copy(two.begin(), two.end(), garbage.begin() + 1000);
  struct Case {
    const char* what;
    Bytes bytes;
    bool connects;
  };
  std::vector<Case> cases = {{"behind 1000 garbage bytes", garbage, true},
                             {"cut in the middle", Bytes(two.begin(), two.begin() + two.size() / 2 + 77), true},
                             {"first 600 bytes", Bytes(two.begin(), two.begin() + 600), false},
                             {"fewer than 564 bytes after the sync", Bytes(two.begin(), two.begin() + 563), false},
                             {"not a transport stream", Bytes(8192, 0x47 ^ 0xFF), false}};
  Bytes flipped = two;
  for (size_t i = 0; i < flipped.size(); i += 97) flipped[i] ^= static_cast<uint8_t>(i * 31);
  cases.push_back({"bytes flipped throughout", flipped, false});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    kit_test::write_bytes(env.path("damaged.ts"), k.bytes);
    TsGraph g(env.path("damaged.ts"));
    if (k.connects) {
      EXPECT_EQ(g.connected, S_OK);
    }
    if (FAILED(g.connected)) continue;
    EXPECT_TRUE(g.run_to_end());
    if (k.bytes == garbage) {
      EXPECT_EQ(joined(g.samples(L"Audio")), read_file(clip("eng.aac")));
      EXPECT_EQ(joined(g.samples(L"Video")), read_file(clip("video.m2v")));
    }
  }
}

kit_test::ProgramRun graphrun(const kit_test::TempEnv& env, const std::vector<std::string>& args) {
  std::string dir = env.dir() + "/filters";
  if (access(dir.c_str(), F_OK) != 0) {
    EXPECT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    EXPECT_EQ(symlink(library().c_str(), (dir + "/libbrunelle.so").c_str()), 0);
  }
  return kit_test::run_program(env.dir(), std::string(KIT_BIN) + "/tools/graphrun/graphrun", args,
                               {"KIT_FILTER_PATH=" + dir, "KIT_REGISTRY=" + env.registry()}, 60);
}

// The same files played through the decoders: every picture of the MPEG-1
// video (25, as ffprobe counts them) and the MPEG audio.
TEST_F(TsFilter, GraphrunPlaysTheCodecMixesThroughTheDecoders) {
  std::string dir = env.dir() + "/decoders";
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  for (const char* name : {"libbrunelle.so", "libglandor.so", "libmarvask.so", "libmirovel.so"})
    ASSERT_EQ(symlink((std::string(KIT_BIN) + "/filters/" + name).c_str(), (dir + "/" + name).c_str()), 0);
  for (const char* name : {"mpeg1.ts", "mp2aac.ts"}) {
    SCOPED_TRACE(name);
    remove(env.path("dump_176x144.crc").c_str());
    auto run = kit_test::run_program(env.dir(), std::string(KIT_BIN) + "/tools/graphrun/graphrun",
                                     {"--fast", "--crc", "--wav=out.wav", clip(name)},
                                     {"KIT_FILTER_PATH=" + dir, "KIT_REGISTRY=" + env.registry()}, 60);
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.has("pin \"Audio\" out -> \"Brisolt MP3 Decoder Filter\"")) << run.output;
    Bytes crc = read_file(env.path("dump_176x144.crc"));
    EXPECT_EQ(std::count(crc.begin(), crc.end(), '\n'), 25) << run.output;
    EXPECT_GT(read_file(env.path("out.wav")).size(), 44u + 48000);  // about a second of mono audio
  }
}

// The decoders allow one instance per machine: while another process (this
// test) holds the AAC decoder, graphrun's AAC stream cannot be decoded. That
// is said, and the run fails although the video played (unless captures
// were asked for).
TEST_F(TsFilter, GraphrunReportsAStreamWhoseDecoderIsInUse) {
  std::string dir = env.dir() + "/decoders";
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  for (const char* name : {"libbrunelle.so", "libvelitra.so", "libmarvask.so", "libmirovel.so"})
    ASSERT_EQ(symlink((std::string(KIT_BIN) + "/filters/" + name).c_str(), (dir + "/" + name).c_str()), 0);
  // The AAC decoder filter's class (velitra).
  const CLSID aacDecoder = {0x313f1007, 0x5458, 0x4275, {0x81, 0x43, 0xe7, 0x60, 0xa1, 0xd7, 0x3d, 0x0f}};
  kit::dshow::install();
  ASSERT_EQ(kit::com::register_library((dir + "/libvelitra.so").c_str()), S_OK);
  IBaseFilter* held = nullptr;
  ASSERT_EQ(
      CoCreateInstance(aacDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&held)),
      S_OK);
  for (bool capture : {false, true}) {
    SCOPED_TRACE(capture ? "--capture" : "");
    std::vector<std::string> args = {"--fast", clip("two.ts")};
    if (capture) args.insert(args.begin(), "--capture");
    auto run = kit_test::run_program(env.dir(), std::string(KIT_BIN) + "/tools/graphrun/graphrun", args,
                                     {"KIT_FILTER_PATH=" + dir, "KIT_REGISTRY=" + env.registry()}, 60);
    EXPECT_EQ(run.code, capture ? 0 : 5) << run.output;
    EXPECT_TRUE(run.has("stream \"Audio\": not rendered\n")) << run.output;
    EXPECT_TRUE(run.has("filter \"Brisolt AAC Decoder Filter\" could not be created")) << run.output;
    EXPECT_TRUE(run.has("pin \"Video\" out -> \"Brisolt video decoder\"")) << run.output;
  }
  held->Release();
  // Released, it decodes the AAC stream of the next run.
  auto run =
      kit_test::run_program(env.dir(), std::string(KIT_BIN) + "/tools/graphrun/graphrun", {"--fast", clip("two.ts")},
                            {"KIT_FILTER_PATH=" + dir, "KIT_REGISTRY=" + env.registry()}, 60);
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(run.has("pin \"Audio\" out -> \"Brisolt AAC Decoder Filter\"")) << run.output;
}

TEST_F(TsFilter, GraphrunPlaysATransportStreamIntoCaptureSinks) {
  auto run = graphrun(env, {"--fast", "--capture", clip("two.ts")});
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(run.has("filter \"Brisolt Transport Stream Demux Filter\""));
  EXPECT_TRUE(run.has("pin \"Audio\" out -> \"Capture Sink"));
  EXPECT_TRUE(run.has("pin \"Video\" out -> \"Capture Sink"));
  EXPECT_TRUE(run.has("event EC_COMPLETE"));
  EXPECT_TRUE(run.has("duration 4.032"));
  run = graphrun(env, {"--fast", "--capture", "--seek=2", clip("two.ts")});
  EXPECT_EQ(run.code, 0) << run.output;
  // The capture sinks' pass-through finds no seeking on the pins (E_NOTIMPL,
  // not counted); the graph's answer is brunelle's own.
  EXPECT_TRUE(run.has("SetPositions(2.0000 s): 0x00000000")) << run.output;
  EXPECT_TRUE(run.has("new segment 20000000-40320000 rate 1"));
  run = graphrun(env, {"--fast", "--capture", "--rate=6", clip("two.ts")});
  EXPECT_EQ(run.code, 0) << run.output;
}

// One table, both transport-stream demultiplexers (brunelle, and ruvelle
// on the same file): a track number names the same PMT entry in each, its
// place among the table's audio entries with those a filter cannot play
// counted too, and each plays the same entry first. A 0x06 entry is DVB's
// AC-3 (dvbfirst.ts) or a service listed but not sent (privatefirst.ts).
TEST_F(TsFilter, ATrackNumberNamesTheSameTableEntryInBothFilters) {
  struct Case {
    const char* file;
    int first;                          // the track played first
    std::vector<int> pids;              // each track's PID; 0: not played
    std::vector<const GUID*> subtypes;  // the audio pin's type for each
  };
  const Case cases[] = {
      {"dvbfirst.ts", 0, {0x101, 0x102, 0x103}, {&MEDIASUBTYPE_DOLBY_AC3, &MEDIASUBTYPE_MPEG2_AUDIO, nullptr}},
      {"atscfirst.ts", 0, {0x101, 0x102}, {&MEDIASUBTYPE_DOLBY_AC3, &MEDIASUBTYPE_MPEG2_AUDIO}},
      {"privatefirst.ts", 1, {0, 0x102, 0x103}, {nullptr, &MEDIASUBTYPE_MPEG2_AUDIO, nullptr}},
  };
  struct Filter {
    const char* name;
    std::string library;
    const CLSID* clsid;
  };
  const Filter filters[] = {{"brunelle", library(), &CLSID_TSDemux},
                            {"ruvelle", std::string(KIT_BIN) + "/filters/libruvelle.so", &CLSID_Mpeg2Demux}};
  for (const Case& c : cases) {
    for (const Filter& f : filters) {
      SCOPED_TRACE(std::string(c.file) + " " + f.name);
      // No sinks: the audio pin offers the chosen track's type.
      dstest::DemuxGraph g(f.library, *f.clsid, clip(c.file), false);
      ASSERT_EQ(g.connected, S_OK);
      const size_t audio = static_cast<size_t>(std::find(g.pinNames.begin(), g.pinNames.end(), std::wstring(L"Audio")) -
                                               g.pinNames.begin());
      ASSERT_LT(audio, g.pinNames.size());
      ITrackSelect* t = nullptr;
      g.demux->QueryInterface(IID_ITrackSelect, reinterpret_cast<void**>(&t));
      ASSERT_NE(t, nullptr);
      int count = 0, active = -1, pid = 0, tag = 0, rate = 0, channels = 0;
      EXPECT_EQ(t->GetAudioStreamCountInProgram(&count), S_OK);
      EXPECT_EQ(count, static_cast<int>(c.pids.size()));
      EXPECT_EQ(t->GetActiveAudioStreamInProgram(&active), S_OK);
      EXPECT_EQ(active, c.first);
      EXPECT_EQ(t->GetProgramAudioInfo(0, &pid, &tag, &rate, &channels), S_OK);
      EXPECT_EQ(pid, c.pids[static_cast<size_t>(c.first)]);
      for (size_t n = 0; n <= c.pids.size(); n++) {
        SCOPED_TRACE("track " + std::to_string(n));
        const HRESULT hr = t->SetActiveAudioStreamInProgram(static_cast<int>(n));
        if (n == c.pids.size() || !c.pids[n]) {
          EXPECT_TRUE(FAILED(hr)) << "no played stream behind it";
          continue;
        }
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(t->GetActiveAudioStreamInProgram(&active), S_OK);
        EXPECT_EQ(active, static_cast<int>(n));
        EXPECT_EQ(t->GetProgramAudioInfo(0, &pid, &tag, &rate, &channels), S_OK);
        EXPECT_EQ(pid, c.pids[n]);
        if (c.subtypes[n]) {
          EXPECT_EQ(*g.type(audio).Subtype(), *c.subtypes[n]);
        }
      }
      t->Release();
    }
  }
}

}  // namespace

// Broadcasts as splices leave them, through both transport-stream
// demultiplexers (brunelle, and ruvelle where --filter adds it) and the
// decoders.
class TsSplices : public HostTest {
 protected:
  struct Played {
    Bytes wav, crc;
  };
  // One --fast --crc run (paced without --fast): exit 0, and what it wrote.
  Played play(const std::string& file, bool ruvelle, bool paced = false) {
    const std::string dir = env.dir() + "/decoders";
    if (access(dir.c_str(), F_OK) != 0) {
      EXPECT_EQ(system(("mkdir -p " + dir).c_str()), 0);
      for (const char* name : {"libbrunelle.so", "libruvelle.so", "libglandor.so", "libmarvask.so", "libmirovel.so"})
        EXPECT_EQ(symlink((std::string(KIT_BIN) + "/filters/" + name).c_str(), (dir + "/" + name).c_str()), 0);
    }
    remove(env.path("dump_96x64.crc").c_str());
    remove(env.path("out.wav").c_str());
    std::vector<std::string> args = {"--crc", "--wav=out.wav", clip(file)};
    if (!paced) args.insert(args.begin(), "--fast");
    // ruvelle's class: added to the graph, it is tried first.
    if (ruvelle) args.insert(args.begin(), "--filter={81D595C4-74E4-437D-A6B1-47D5066D15AC}");
    auto run = kit_test::run_program(env.dir(), std::string(KIT_BIN) + "/tools/graphrun/graphrun", args,
                                     {"KIT_FILTER_PATH=" + dir, "KIT_REGISTRY=" + env.registry()}, 60);
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(run.has("Brisolt Transport Stream Demux Filter"), !ruvelle) << run.output;
    return {read_file(env.path("out.wav")), read_file(env.path("dump_96x64.crc"))};
  }
};

size_t lines(const Bytes& b) { return static_cast<size_t>(std::count(b.begin(), b.end(), '\n')); }

// The tone of 16-bit mono samples [from, from + n): upward zero crossings
// a second.
double tone(const Bytes& wav, size_t from, size_t n) {
  int crossings = 0;
  int16_t last = 0;
  for (size_t i = from; i < from + n && 44 + 2 * i + 1 < wav.size(); i++) {
    const auto s = static_cast<int16_t>(wav[44 + 2 * i] | wav[44 + 2 * i + 1] << 8);
    if (i > from && last < 0 && s >= 0) crossings++;
    last = s;
  }
  return crossings * 48000.0 / static_cast<double>(n);
}

// Four recordings, each a new PMT version: MP2 (440 Hz), MP2 on another PID
// (660 Hz), AC-3 (which the MP2 stream cannot go on with), MP2 again (880
// Hz). The sound pauses through the AC-3 part and comes back in the same
// stream: every picture and the three MP2 parts, run after run (the audio
// once ended at the AC-3 table and came back after its end of stream, so
// the last part was heard or not by the threads' timing).
TEST_F(TsSplices, AudioThatATableChangeBringsBackPlaysWhateverTheTiming) {
  const size_t part = 34 * 1152;  // samples of one MP2 part
  for (bool ruvelle : {false, true}) {
    SCOPED_TRACE(ruvelle ? "ruvelle" : "brunelle");
    const Played first = play("tables.ts", ruvelle);
    EXPECT_EQ(lines(first.crc), 80u);
    ASSERT_EQ(first.wav.size(), 44 + 3 * part * 2);
    const double tones[] = {440, 660, 880};
    for (size_t n = 0; n < 3; n++) EXPECT_NEAR(tone(first.wav, n * part + 4800, 24000), tones[n], 6) << n;
    for (int run = 0; run < 6; run++) {
      const Played again = play("tables.ts", ruvelle);
      EXPECT_TRUE(again.wav == first.wav) << run << ": " << again.wav.size() << " bytes of sound";
      EXPECT_TRUE(again.crc == first.crc) << run << ": " << lines(again.crc) << " pictures";
    }
    // Paced, as a player plays it: the clock goes on through the part
    // without sound, and the same comes out.
    const Played paced = play("tables.ts", ruvelle, true);
    EXPECT_TRUE(paced.wav == first.wav) << paced.wav.size() << " bytes of sound";
    EXPECT_TRUE(paced.crc == first.crc) << lines(paced.crc) << " pictures";
  }
}

// The same into capture sinks: the audio stream has one end, after all of
// its samples, and the sound that comes back after the AC-3 table is a new
// segment of it (marked as a discontinuity). Its end of stream once came at
// that table, and samples followed it.
TEST_F(TsSplices, AudioEndsOnceAfterItsLastSample) {
  auto run = graphrun(env, {"--fast", "--capture", clip("tables.ts")});
  ASSERT_EQ(run.code, 0) << run.output;
  const std::string to = "pin \"Audio\" out -> \"";
  const size_t at = run.output.find(to);
  ASSERT_NE(at, std::string::npos) << run.output;
  const std::string sink = run.output.substr(at + to.size(), run.output.find('"', at + to.size()) - at - to.size());
  const std::string mine = "capture \"" + sink + "\": ";
  std::vector<std::string> events;
  for (size_t line = 0; line < run.output.size();) {
    const size_t end = std::min(run.output.find('\n', line), run.output.size());
    if (run.output.compare(line, mine.size(), mine) == 0) events.push_back(run.output.substr(line, end - line));
    line = end + 1;
  }
  ASSERT_FALSE(events.empty()) << run.output;
  EXPECT_EQ(events.back(), mine + "end of stream") << run.output;
  size_t ends = 0, discontinuities = 0;
  for (const std::string& e : events) {
    ends += e.find("end of stream") != std::string::npos;
    discontinuities += e.find(" discontinuity ") != std::string::npos;
  }
  EXPECT_EQ(ends, 1u) << run.output;
  // The start, the move to PID 0x102 and the return after the AC-3 part.
  EXPECT_EQ(discontinuities, 3u) << run.output;
}

// discontinuity_indicator on the first packet of each PID (ffmpeg's
// initial_discontinuity, as broadcasters mark splices): the flag of the
// audio's PID does not send the pictures back to the next key picture.
// Every picture plays (30, as ffmpeg decodes it; 20 once).
TEST_F(TsSplices, DiscontinuityIndicatorsAreEachPidsOwn) {
  for (bool ruvelle : {false, true}) {
    SCOPED_TRACE(ruvelle ? "ruvelle" : "brunelle");
    EXPECT_EQ(lines(play("discontinuity.ts", ruvelle).crc), 30u);
  }
}
