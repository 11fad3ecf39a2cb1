// ruvelle in a graph: the platform's file source, the filter (from
// libruvelle.so, or built in where a test looks at its caches) and a
// capture sink on each output pin. What reaches the sinks is compared with
// the .ref of each clip: the payload bytes of its streams as tsref.py and
// pswrite.py read them, checked against ffmpeg's own copies.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <random>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include "filters/itrackselect.h"
#include "filters/mediatypes.h"
#include "filters/mpeg2demux/filter.h"
#include "host/builtin/asyncreader.h"
#include "host/host.h"
#include "program.h"
#include "testhost.h"
#include "tests/dshow/demuxgraph.h"
#include "tests/dshow/holdingsink.h"
#include "tests/dshow/support.h"

namespace {

using kit_test::HostTest;
using Record = dstest::Record;
using Bytes = std::vector<BYTE>;

// The ".ts" in the name alone picks the directory: "h264.ts" is looked for under mpeg2demux and
// "h264.vob" under psdemux. The .ref file is found by appending to this path, so it has to lie
// beside its clip.
std::string clip(const std::string& name) {
  return std::string(KIT_DATA) + (name.find(".ts") != std::string::npos ? "/mpeg2demux/" : "/psdemux/") + name;
}
std::string library() { return std::string(KIT_BIN) + "/filters/libruvelle.so"; }

// The default of -1 can never equal a size, so a stream looked up under a name the .ref doesn't
// list fails its comparison instead of passing as empty.
struct StreamRef {
  long long bytes = -1;
  uint32_t crc = 0;
};

// "name [pid=N] bytes=N crc32=X" lines, and "duration=S".
std::map<std::string, StreamRef> refs(const std::string& file, double* duration = nullptr) {
  // A .ref that can't be opened gives an empty map and leaves *duration as the caller set it,
  // because the loop below never runs.
  std::ifstream in(file + ".ref");
  std::map<std::string, StreamRef> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("duration=", 0) == 0) {
      if (duration) *duration = std::stod(line.substr(9));
      continue;
    }
    // The name is everything before the first space, and a pid field is simply passed over. "audio
    // pid=257 bytes=1000 crc32=00ab12cd" becomes out["audio"] = {1000, 0x00ab12cd}.
    std::string name = line.substr(0, line.find(' '));
    size_t b = line.find("bytes="), c = line.find("crc32=");
    if (b == std::string::npos || c == std::string::npos) continue;
    // Both keys are six characters long, hence the + 6. The byte count is decimal and stops at the
    // next space; the checksum is read as hexadecimal without a prefix.
    out[name] = {std::stoll(line.substr(b + 6)), static_cast<uint32_t>(std::stoul(line.substr(c + 6), nullptr, 16))};
  }
  return out;
}

// sinks holds an entry only for a pin that connected, so an index into it matches the pin's index
// only while no earlier pin was skipped. A clip with video alone keeps video at 0 and has no entry
// 1.
struct Graph : dstest::DemuxGraph {
  // Sinks on the pins that offer a type (a clip without audio leaves the
  // audio pin unconnectable).
  explicit Graph(const std::string& file, bool attachSinks = true)
      : DemuxGraph(library(), CLSID_Mpeg2Demux, file, false) {
    if (attachSinks) attach();
  }
  // Kept apart from the constructor so that a test can change what the pins offer, by choosing
  // another program, before the connections fix the media types.
  void attach() {
    for (IPin* p : pins) {
      auto* sink = dstest::make_filter<dstest::CaptureSink>();
      graph->AddFilter(sink, nullptr);
      // A sink that doesn't connect gives up only the reference held here; the graph took its own
      // in AddFilter. Just the connected ones are kept for reading back.
      HRESULT hr = graph->ConnectDirect(p, sink->Pin(), nullptr);
      if (hr == S_OK) sinks.push_back(sink);
      else sink->Release();
    }
  }
  // Bytes of pin n; none when it has no sink.
  Bytes bytesOf(size_t n) { return n < sinks.size() ? bytes(n) : Bytes(); }
  size_t pin(const std::wstring& name) {
    for (size_t i = 0; i < pinNames.size(); i++)
      if (pinNames[i] == name) return i;
    ADD_FAILURE() << "no pin";
    return 0;
  }
  // The reference goes to the caller, who has to release it. The result stays null if the filter
  // doesn't expose the interface.
  ITrackSelect* tracks() {
    ITrackSelect* t = nullptr;
    demux->QueryInterface(IID_ITrackSelect, reinterpret_cast<void**>(&t));
    return t;
  }
};

// Format blocks are read byte by byte in little-endian order, so no alignment is needed: the bytes
// 00 20 give 0x2000.
uint16_t u16(const BYTE* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The top byte is widened to unsigned before the shift, because a value of 0x80 or more shifted by
// 24 would not fit a signed int.
uint32_t u32(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// ---- Every byte of every clip

TEST_F(HostTest, EachPinDeliversItsStreamsPayloadsTheLastPacketIncluded) {
  for (const char* name : {"mpeg2.ts", "h264.ts", "ac3.ts", "m2ts.ts", "two.ts", "flat1080.ts", "mpeg1.mpg", "ac3.vob",
                           "lpcm.vob", "h264.vob", "m4v.vob", "aac.vob", "seek.vob"}) {
    SCOPED_TRACE(name);
    std::map<std::string, StreamRef> want = refs(clip(name));
    Graph g(clip(name));
    ASSERT_EQ(g.connected, S_OK);
    // Both pins exist whatever the clip contains. A missing stream shows only in that its pin
    // offers no type, and so gets no sink.
    ASSERT_EQ(g.pinNames.size(), 2u);
    EXPECT_EQ(g.pinNames[0], L"Video");
    EXPECT_EQ(g.pinNames[1], L"Audio");
    ASSERT_TRUE(g.runToEnd());
    for (const char* stream : {"video", "audio"}) {
      Bytes got = g.bytesOf(std::string(stream) == "video" ? 0 : 1);
      // A stream the .ref doesn't name is expected to deliver nothing. For a clip without audio,
      // bytesOf(1) is empty and is compared with 0 bytes, and the checksum is skipped.
      StreamRef ref = want.count(stream) ? want[stream] : StreamRef{0, 0};
      EXPECT_EQ(static_cast<long long>(got.size()), ref.bytes) << stream;
      if (ref.bytes > 0) {
        EXPECT_EQ(dstest::crc32(got.data(), got.size()), ref.crc) << stream;
      }
    }
  }
}

// ---- Media types as the recognisers build them

TEST_F(HostTest, MediaTypesDescribeTheStreams) {
  {
    // Each clip has its own scope, so its graph is torn down before the next one is built.
    Graph g(clip("mpeg2.ts"));
    ASSERT_EQ(g.connected, S_OK);
    CMediaType v = g.type(0), a = g.type(1);
    EXPECT_EQ(v.subtype, MEDIASUBTYPE_MPEG2_VIDEO);
    EXPECT_EQ(v.formattype, FORMAT_MPEG2Video);
    // The fixed part of an MPEG2VIDEOINFO is 132 bytes, with the length of the sequence header
    // data at offset 116 and the data itself at 132. The size is asserted first because the reads
    // below rely on it.
    ASSERT_GE(v.cbFormat, 132u + 22);
    uint32_t n = u32(v.pbFormat + 116);
    EXPECT_EQ(v.cbFormat, 132 + n);
    // A sequence header without quantiser matrices takes 12 bytes and its extension 10, which
    // makes 22.
    EXPECT_EQ(n, 22u);  // sequence header and its extension
    // The bitmap header starts at 72, after the VIDEOINFOHEADER2 fields: its own size comes first,
    // the width at 76 and the height at 80.
    EXPECT_EQ(u32(v.pbFormat + 72), 40u);
    EXPECT_EQ(u32(v.pbFormat + 76), 96u);
    EXPECT_EQ(u32(v.pbFormat + 80), 64u);
    EXPECT_EQ(memcmp(v.pbFormat + 132, "\0\0\1\xB3", 4), 0);
    EXPECT_EQ(a.subtype, MEDIASUBTYPE_MPEG2_AUDIO);
    // 18 bytes are a WAVEFORMATEX with nothing appended: tag at 0, channels at 2, sample rate at
    // 4, bytes per second at 8, block size at 12, bits per sample at 14 and the count of extra
    // bytes at 16.
    ASSERT_EQ(a.cbFormat, 18u);
    EXPECT_EQ(u16(a.pbFormat), 0x50);
    EXPECT_EQ(u16(a.pbFormat + 2), 1);
    EXPECT_EQ(u32(a.pbFormat + 4), 48000u);
    // Bytes, not bits: 4,000 a second are 32 kbit/s.
    EXPECT_EQ(u32(a.pbFormat + 8), 4000u);
  }
  {
    Graph g(clip("h264.ts"));
    ASSERT_EQ(g.connected, S_OK);
    CMediaType v = g.type(0), a = g.type(1);
    EXPECT_EQ(v.subtype, kit_fourcc_subtype(kit_fourcc("AVC1")));
    // 88 bytes are a VIDEOINFOHEADER: 48 bytes of its own fields and a 40-byte bitmap header.
    // Width, height and compression therefore lie at 48 + 4, 48 + 8 and 48 + 16.
    ASSERT_EQ(v.cbFormat, 88u);
    EXPECT_EQ(u32(v.pbFormat + 52), 96u);
    EXPECT_EQ(u32(v.pbFormat + 56), 64u);
    EXPECT_EQ(u32(v.pbFormat + 64), kit_fourcc("AVC1"));
    EXPECT_EQ(a.subtype, MEDIASUBTYPE_AAC_Audio);
    ASSERT_EQ(a.cbFormat, 18u);
    EXPECT_EQ(u16(a.pbFormat), 0x00FF);
    EXPECT_EQ(u32(a.pbFormat + 4), 48000u);
  }
  {
    Graph g(clip("flat1080.ts"));
    ASSERT_EQ(g.connected, S_OK);
    CMediaType v = g.type(0);
    ASSERT_EQ(v.cbFormat, 88u);
    EXPECT_EQ(u32(v.pbFormat + 52), 1920u);  // coded 1088, cropped by 8 lines
    EXPECT_EQ(u32(v.pbFormat + 56), 1080u);
    EXPECT_FALSE(g.type(1).IsValid());  // no audio stream: the pin offers nothing
  }
  {
    Graph g(clip("ac3.ts"));
    ASSERT_EQ(g.connected, S_OK);
    CMediaType a = g.type(1);
    EXPECT_EQ(a.subtype, MEDIASUBTYPE_DOLBY_AC3);
    // 18 bytes of WAVEFORMATEX and 5 extra ones, which the size field at offset 16 has to
    // announce. The extra bytes begin at 18.
    ASSERT_EQ(a.cbFormat, 23u);
    EXPECT_EQ(u16(a.pbFormat), 0x2000);
    EXPECT_EQ(u16(a.pbFormat + 2), 1);  // acmod 1
    EXPECT_EQ(u32(a.pbFormat + 4), 48000u);
    EXPECT_EQ(u32(a.pbFormat + 8), 12000u);
    EXPECT_EQ(u16(a.pbFormat + 12), 384);  // 12,000 x 1536 / 48,000
    EXPECT_EQ(u16(a.pbFormat + 16), 5);
    EXPECT_EQ(a.pbFormat[18], 1);
  }
  {
    Graph g(clip("lpcm.vob"));
    ASSERT_EQ(g.connected, S_OK);
    CMediaType v = g.type(0), a = g.type(1);
    EXPECT_EQ(v.subtype, MEDIASUBTYPE_MPEG2_VIDEO);
    EXPECT_EQ(a.subtype, MEDIASUBTYPE_LPCM_Audio);
    ASSERT_EQ(a.cbFormat, 18u);
    EXPECT_EQ(u16(a.pbFormat), 0xA5A6);
    EXPECT_EQ(u16(a.pbFormat + 2), 2);
    EXPECT_EQ(u32(a.pbFormat + 4), 48000u);
    EXPECT_EQ(u16(a.pbFormat + 14), 16);
  }
  {
    Graph g(clip("mpeg1.mpg"));
    ASSERT_EQ(g.connected, S_OK);
    EXPECT_EQ(g.type(0).subtype, MEDIASUBTYPE_MPEG1Video);
  }
  {
    Graph g(clip("m4v.vob"));  // told by the program stream map
    ASSERT_EQ(g.connected, S_OK);
    CMediaType v = g.type(0);
    EXPECT_EQ(v.subtype, MEDIASUBTYPE_MPEG4_Video);
    ASSERT_EQ(v.cbFormat, 88u);
    EXPECT_EQ(u32(v.pbFormat + 52), 96u);
    EXPECT_EQ(u32(v.pbFormat + 64), kit_fourcc("MP4V"));
  }
}

// ---- Time

TEST_F(HostTest, DurationAndSampleTimesComeFromTheClock) {
  for (const char* name : {"mpeg2.ts", "two.ts", "h264.ts"}) {
    SCOPED_TRACE(name);
    double seconds = 0;
    // Only the duration is wanted here; the stream entries are thrown away.
    refs(clip(name), &seconds);
    Graph g(clip(name));
    ASSERT_EQ(g.connected, S_OK);
    IMediaSeeking* s = g.seeking(0);
    LONGLONG duration = 0;
    ASSERT_EQ(s->GetDuration(&duration), S_OK);
    // Media times count units of 100 ns, so 1e7 of them make a second. The result may be off by a
    // tenth of a second.
    EXPECT_NEAR(static_cast<double>(duration) / 1e7, seconds, 0.1);
    DWORD caps = 0;
    s->GetCapabilities(&caps);
    // The bits for absolute, forward and backward seeking (0x07), for the stop position (0x10) and
    // for the duration (0x20). The one for reading the current position (0x08) is absent.
    EXPECT_EQ(caps, 0x37u);
    LONGLONG stop = 0;
    s->GetStopPosition(&stop);
    // With no stop position set, the filter has to report the end of the clip.
    EXPECT_EQ(stop, duration);
    s->Release();
  }
}

TEST_F(HostTest, ASeekReadsFromAboutOneSecondEarlierAndVideoStartsAtASequenceHeader) {
  for (const char* name : {"mpeg2.ts", "seek.vob"}) {
    SCOPED_TRACE(name);
    Graph g(clip(name));
    ASSERT_EQ(g.connected, S_OK);
    // The seek is made on a paused graph whose first pass is over, so what is examined afterwards
    // comes from the new position.
    ASSERT_EQ(g.control->Pause(), S_OK);
    ASSERT_TRUE(g.endFirstPass());
    IMediaSeeking* s = g.seeking(0);
    LONGLONG t = 40000000;  // 4 s
    ASSERT_EQ(s->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    s->Release();
    ASSERT_TRUE(g.runToEnd());
    std::vector<Record> video = g.samples(0, true);
    ASSERT_FALSE(video.empty());
    EXPECT_TRUE(video[0].discontinuity);
    ASSERT_GE(video[0].data.size(), 4u);
    bool header = false;
    // The start code may stand anywhere in the first sample, since other bytes can precede it. The
    // bound keeps the four-byte comparison inside the data.
    for (size_t i = 0; i + 4 <= video[0].data.size() && !header; i++)
      header = memcmp(video[0].data.data() + i, "\0\0\1\xB3", 4) == 0;
    EXPECT_TRUE(header);
    // Reading began at the byte of 3 s by the average rate: the first
    // sample (a GOP's time code makes its first 64 bytes unique) lies
    // within a group of pictures behind that offset.
    Bytes file = dstest::read_file(clip(name));
    LONGLONG duration = 0;
    IMediaSeeking* d = g.seeking(0);
    d->GetDuration(&duration);
    d->Release();
    // Multiplying before dividing keeps the integer result exact to a byte. With t at 4 s and a
    // clip of 6 s this is size x 30,000,000 / 60,000,000, the middle of the file.
    long long from = static_cast<long long>(file.size()) * (t - 10000000) / duration;
    // The search below takes 64 bytes from the sample, so it must hold at least that many.
    ASSERT_GE(video[0].data.size(), 64u);
    auto at = std::search(file.begin(), file.end(), video[0].data.begin(), video[0].data.begin() + 64);
    ASSERT_NE(at, file.end());
    EXPECT_GE(at - file.begin(), from);
    EXPECT_LT(at - file.begin(), from + 32768);
    // Stream time restarts at the seek: the first pictures come before 0.
    ASSERT_TRUE(video[0].timeValid);
    // 5,000,000 units are half a second. Times counted from the start of the file would be near 3
    // s here and fail.
    EXPECT_LT(video[0].start, 5000000);
  }
}

TEST_F(HostTest, DoubleSpeedEndsAudioAtOnceAndHalvesVideoTimes) {
  // Normal speed is recorded first as the yardstick, in a graph that is gone before the fast one
  // is built.
  std::vector<Record> normal;
  {
    Graph g(clip("mpeg2.ts"));
    ASSERT_EQ(g.connected, S_OK);
    ASSERT_TRUE(g.runToEnd());
    normal = g.samples(0);
  }
  Graph g(clip("mpeg2.ts"));
  ASSERT_EQ(g.connected, S_OK);
  IAMExtendedSeeking* x = nullptr;
  ASSERT_EQ(g.demux->QueryInterface(IID_IAMExtendedSeeking, reinterpret_cast<void**>(&x)), S_OK);
  EXPECT_EQ(x->put_PlaybackSpeed(-1.0), E_NOTIMPL);
  // The speed is set on the filter before the graph runs, so it covers the stream from the first
  // sample.
  EXPECT_EQ(x->put_PlaybackSpeed(2.0), S_OK);
  x->Release();
  ASSERT_TRUE(g.runToEnd());
  EXPECT_TRUE(g.samples(1).empty());
  std::vector<Record> fast = g.samples(0);
  // Video must lose no samples at double speed. Equal counts are also what allows the two lists to
  // be compared index by index.
  ASSERT_EQ(fast.size(), normal.size());
  for (size_t i = 0; i < fast.size(); i++)
    if (fast[i].timeValid) {
      // The tolerance of one 100 ns unit covers rounding: a start of 333,667 halves to 166,833.5,
      // which an integer time can't hold.
      EXPECT_NEAR(static_cast<double>(fast[i].start), normal[i].start / 2.0, 1.0);
    }
}

// ---- Programs and audio streams

TEST_F(HostTest, TrackSelectionListsProgramsAndPlaysTheChosenOne) {
  std::map<std::string, StreamRef> want = refs(clip("two.ts"));
  // No sinks yet: the pins must still be unconnected when another program is chosen further down.
  Graph g(clip("two.ts"), false);
  ASSERT_EQ(g.connected, S_OK);
  ITrackSelect* t = g.tracks();
  ASSERT_NE(t, nullptr);
  int n = -1;
  EXPECT_EQ(t->GetProgramCount(&n), S_OK);
  EXPECT_EQ(n, 3);  // two listed and the default program
  EXPECT_EQ(t->GetCurrentProgram(&n), S_OK);
  EXPECT_EQ(n, 0);  // the first ready one: the file ends before 4 MB
  int number = 0, pid = 0;
  // Programs are addressed by a zero-based index, which differs from the number the stream gives
  // them: index 1 is program number 2. With three entries, index 3 is the first invalid one.
  EXPECT_EQ(t->GetProgramInfo(1, &number, &pid), S_OK);
  EXPECT_EQ(number, 2);
  EXPECT_EQ(t->GetProgramInfo(3, &number, &pid), E_INVALIDARG);
  WCHAR text[32] = {};
  EXPECT_EQ(t->GetAudioStreamDescription(0, text, sizeof text), S_OK);
  EXPECT_EQ(std::wstring(text), L"Audio pid 257");
  EXPECT_EQ(t->GetAudioStreamDescription(1, text, sizeof text), E_INVALIDARG);
  // A value the filter would not produce by chance, to show that the unimplemented call leaves its
  // output alone.
  int count = 7;
  EXPECT_EQ(t->GetSubtitleCount(&count), E_NOTIMPL);
  EXPECT_EQ(count, 7);
  int tag = 0, rate = 0, channels = 0, width = 0, height = 0;
  // Details of a program can be asked for while another is current; program 0 is still the chosen
  // one here.
  EXPECT_EQ(t->GetProgramAudioInfo(1, &pid, &tag, &rate, &channels), S_OK);
  EXPECT_EQ(tag, 0x2000);
  EXPECT_EQ(pid, 259);
  EXPECT_EQ(t->GetProgramVideoInfo(1, &pid, &width, &height), S_OK);
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 48);

  // A refused index must not disturb the selection; the valid choice that follows has to work as
  // usual.
  EXPECT_EQ(t->SelectProgram(3), E_INVALIDARG);
  ASSERT_EQ(t->SelectProgram(1), S_OK);
  EXPECT_EQ(t->GetCurrentProgram(&n), S_OK);
  EXPECT_EQ(n, 1);
  t->Release();
  // The pins now offer the second program's streams.
  EXPECT_EQ(g.type(1).subtype, MEDIASUBTYPE_DOLBY_AC3);
  g.attach();
  ASSERT_EQ(g.sinks.size(), 2u);
  ASSERT_TRUE(g.runToEnd());
  Bytes video = g.bytes(0), audio = g.bytes(1);
  // The suffix in the .ref is the program's index, so "video.1" belongs to the program selected
  // above. A missing entry would bring -1 bytes and fail.
  EXPECT_EQ(static_cast<long long>(video.size()), want["video.1"].bytes);
  EXPECT_EQ(dstest::crc32(video.data(), video.size()), want["video.1"].crc);
  EXPECT_EQ(static_cast<long long>(audio.size()), want["audio.1"].bytes);
  EXPECT_EQ(dstest::crc32(audio.data(), audio.size()), want["audio.1"].crc);
}

TEST_F(HostTest, ProgramStreamsKeepTheDefaultTrackSelection) {
  Graph g(clip("ac3.vob"));
  ASSERT_EQ(g.connected, S_OK);
  ITrackSelect* t = g.tracks();
  int n = -1;
  EXPECT_EQ(t->GetProgramCount(&n), S_OK);
  // A program stream has just the default program. Choosing it again succeeds, while another index
  // gives E_NOTIMPL and not the E_INVALIDARG of a transport stream.
  EXPECT_EQ(n, 1);
  EXPECT_EQ(t->SelectProgram(0), S_OK);
  EXPECT_EQ(t->SelectProgram(1), E_NOTIMPL);
  EXPECT_EQ(t->GetProgramInfo(0, &n, &n), E_NOTIMPL);
  t->Release();
  // Before a file is connected there is no parser to ask.
  IBaseFilter* idle = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_Mpeg2Demux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&idle)),
            S_OK);
  ASSERT_EQ(idle->QueryInterface(IID_ITrackSelect, reinterpret_cast<void**>(&t)), S_OK);
  EXPECT_EQ(t->GetProgramCount(&n), E_NOTIMPL);
  EXPECT_EQ(t->SelectProgram(0), E_NOTIMPL);
  t->Release();
  idle->Release();
}

// ---- Samples over cache memory (the filter built into the test)

// A graph around a CMpeg2DemuxFilter made here, so its caches can be seen.
struct BuiltIn {
  // Each pointer here owns one reference, except that pins got through GetPin are borrowed. Both
  // output pins have to connect, so a clip needs video and audio.
  IGraphBuilder* graph = nullptr;
  IBaseFilter* source = nullptr;
  CMpeg2DemuxFilter* filter = nullptr;
  IMediaControl* control = nullptr;
  std::vector<IBaseFilter*> sinks;
  template <class Sink>
  BuiltIn(const std::string& file, Sink* (*make)()) {
    kit::dshow::install();
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     reinterpret_cast<void**>(&graph));
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    // Widening byte by byte gives the right path only for ASCII names.
    std::wstring wide(file.begin(), file.end());
    EXPECT_EQ(graph->AddSourceFilter(wide.c_str(), L"source", &source), S_OK);
    HRESULT hr = S_OK;
    filter = static_cast<CMpeg2DemuxFilter*>(CMpeg2DemuxFilter::CreateInstance(nullptr, &hr));
    // An object of the base classes starts with a count of zero. This reference keeps the filter
    // alive independently of the graph and is the one the destructor releases.
    filter->NonDelegatingAddRef();
    graph->AddFilter(filter, L"demux");
    IPin* out = nullptr;
    // FindPin hands out a reference that has to be released, while the base classes' GetPin adds
    // none. Pin 0 is the input, 1 the video and 2 the audio output.
    source->FindPin(L"Output", &out);
    EXPECT_EQ(graph->ConnectDirect(out, filter->GetPin(0), nullptr), S_OK);
    out->Release();
    for (int n = 1; n <= 2; n++) {
      Sink* sink = make();
      graph->AddFilter(sink, nullptr);
      EXPECT_EQ(graph->ConnectDirect(filter->GetPin(n), sink->GetPin(0), nullptr), S_OK);
      sinks.push_back(sink);
    }
  }
  // Streaming is stopped before anything is let go, so no thread is still delivering into a filter
  // being destroyed. The graph goes before the filters, which survive it through the references
  // held here.
  ~BuiltIn() {
    control->Stop();
    control->Release();
    graph->Release();
    for (IBaseFilter* s : sinks) s->Release();
    filter->Release();
    source->Release();
  }
  // A copy would release the same raw pointers a second time.
  BuiltIn(const BuiltIn&) = delete;
  BuiltIn& operator=(const BuiltIn&) = delete;
};

dstest::CaptureSink* capture() { return dstest::make_filter<dstest::CaptureSink>(); }

TEST_F(HostTest, SamplesPointIntoTheCacheAndLeaveEveryBlockFree) {
  for (const char* name : {"mpeg2.ts", "ac3.vob"}) {
    SCOPED_TRACE(name);
    BuiltIn g(clip(name), capture);
    for (int n = 1; n <= 2; n++) {
      // The downcast holds because the filter was created in this process from the class itself,
      // not obtained through COM from the library.
      auto* pin = static_cast<CMpeg2OutputPin*>(g.filter->GetPin(n));
      ASSERT_NE(pin->CacheAllocator(), nullptr);
      ALLOCATOR_PROPERTIES props{};
      pin->CacheAllocator()->GetProperties(&props);
      EXPECT_EQ(props.cBuffers, 100);
      EXPECT_EQ(props.cbBuffer, 65536);
    }
    // Program streams deliver from the file cache, transport streams from
    // each stream's payload cache.
    auto* video = static_cast<CMpeg2OutputPin*>(g.filter->GetPin(1));
    // Both sides are truth values: the video pin's cache must be the file cache for ac3.vob and
    // must not be for mpeg2.ts.
    EXPECT_EQ(video->CacheAllocator()->Cache() == g.filter->FileCache(), std::string(name) == "ac3.vob");
    ASSERT_EQ(g.control->Run(), S_OK);
    for (IBaseFilter* s : g.sinks) ASSERT_TRUE(static_cast<dstest::CaptureSink*>(s)->wait_end(20000));
    EXPECT_GT(static_cast<dstest::CaptureSink*>(g.sinks[0])->records().size(), 10u);
    // Samples keep the block they point into busy. With both streams at their end, a count above
    // zero would mean that a reference to a block was never given back.
    EXPECT_EQ(g.filter->BusyCacheBlocks(), 0);
  }
}

using dstest::HoldingSink;

HoldingSink* holding() { return dstest::make_filter<HoldingSink>(); }

TEST_F(HostTest, StopAndSeekReturnWhileDownstreamHoldsEverySample) {
  // Both clips are larger than what 40 blocks hold once every sample is kept.
  for (const char* name : {"mpeg2.ts", "lpcm.vob"}) {
    SCOPED_TRACE(name);
    BuiltIn g(clip(name), holding);
    ASSERT_EQ(g.control->Run(), S_OK);
    auto* video = static_cast<HoldingSink*>(g.sinks[0]);
    // Waits at most 200 x 10 ms, two seconds, for the first sample to arrive.
    for (int i = 0; i < 200 && video->m_pin.held() == 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(video->m_pin.held(), 0u);
    // Gives the filter time to go on filling blocks that the sinks never return, so that the seek
    // meets it short of memory.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GT(g.filter->BusyCacheBlocks(), 0);
    IMediaSeeking* s = nullptr;
    g.filter->GetPin(1)->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&s));
    LONGLONG t = 0;
    // A hang here is the fault; the time limit only ends the test.
    auto seeked =
        std::async(std::launch::async, [&] { return s->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, 0); });
    // The call runs on a thread of its own so that this one can limit the wait. The lambda refers
    // to s and t, which is why s is released only after the result is ready.
    ASSERT_EQ(seeked.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    s->Release();
    auto stopped = std::async(std::launch::async, [&] { return g.control->Stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }
}

// ---- Damaged and unusual input

// Reads fail from `failFrom` on.
class FailingStream : public kit::dshow::MemoryStream {
 public:
  FailingStream(std::vector<BYTE> data, LONGLONG from) : MemoryStream(std::move(data)), failFrom(from) {}
  HRESULT Read(LONGLONG position, LONG length, BYTE* out, LONG* got) override {
    // A read that merely crosses the limit fails as a whole and returns no partial data: with
    // failFrom at 65536, 1,000 bytes from 65000 give E_FAIL.
    if (position + length > failFrom) return E_FAIL;
    return MemoryStream::Read(position, length, out, got);
  }
  // Atomic because the test changes it while the source may be reading on another thread.
  std::atomic<LONGLONG> failFrom;
};

// The source takes over the stream. The caller receives a reference of its own beside the graph's.
IBaseFilter* memory_source(IGraphBuilder* g, std::unique_ptr<kit::dshow::ByteStream> stream) {
  HRESULT hr = S_OK;
  IBaseFilter* source = dstest::make_filter<kit::dshow::AsyncReaderFilter>(nullptr, &hr, std::move(stream), GUID_NULL);
  g->AddFilter(source, L"source");
  return source;
}

TEST_F(HostTest, AReadFailureAndAStartBeyondTheEndStillCompleteTheStream) {
  Bytes file = dstest::read_file(clip("mpeg2.ts"));
  {
    // Reads fail from 64 KB on once the filter is connected.
    FailingStream* stream = nullptr;
    dstest::DemuxGraph g(library(), CLSID_Mpeg2Demux, [&](IGraphBuilder* graph) {
      // A limit of 2^40 bytes lies far beyond the clip, so the reads made while connecting all
      // succeed.
      auto owned = std::make_unique<FailingStream>(file, 1LL << 40);
      // Ownership moves into the source on the next line. The plain pointer stays usable as long
      // as the source lives, which lets the limit be lowered later.
      stream = owned.get();
      return memory_source(graph, std::move(owned));
    });
    ASSERT_EQ(g.connected, S_OK);
    stream->failFrom = 65536;
    ASSERT_TRUE(g.runToEnd());
    size_t got = g.bytes(0).size();
    EXPECT_GT(got, 0u);
    EXPECT_LT(got, 68359u);
  }
  {
    Graph g(clip("mpeg2.ts"));
    ASSERT_EQ(g.connected, S_OK);
    IMediaSeeking* s = g.seeking(0);
    LONGLONG t = 200000000;  // 20 s of a 6 s clip
    // A position past the end is accepted, not refused; the stream then ends without a single
    // video sample.
    ASSERT_EQ(s->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    s->Release();
    ASSERT_TRUE(g.runToEnd());
    EXPECT_TRUE(g.samples(0).empty());
  }
}

// A sink that wants no more (S_FALSE) or fails gets the end of its stream at
// once; the sample it refused is its last one offered. The other pin plays
// on to its end; with both refused the file is read no further.
TEST_F(HostTest, ARefusedOrFailedDeliveryEndsThatStream) {
  for (const char* name : {"mpeg2.ts", "ac3.vob"}) {
    size_t audioWhole;
    {
      Graph g(clip(name));
      ASSERT_EQ(g.sinks.size(), 2u);
      ASSERT_TRUE(g.runToEnd());
      // The count from an undisturbed run, against which the audio is measured when only video is
      // refused.
      audioWhole = g.samples(1).size();
      g.control->Stop();
    }
    for (HRESULT answer : {S_FALSE, E_FAIL}) {
      for (bool both : {true, false}) {
        SCOPED_TRACE(::testing::Message() << name << " answer " << std::hex << answer << (both ? " both" : " video"));
        Graph g(clip(name));
        ASSERT_EQ(g.sinks.size(), 2u);
        // Two samples are taken and the third is refused. The sink should thus hold 2 but have
        // been offered 3; a fourth offer would show that the filter kept pushing.
        g.sinks[0]->refuse_after(2, answer);
        if (both) g.sinks[1]->refuse_after(2, answer);
        ASSERT_TRUE(g.runToEnd());
        EXPECT_EQ(g.samples(0).size(), 2u);
        EXPECT_EQ(g.sinks[0]->offered(), 3);
        if (both) EXPECT_EQ(g.sinks[1]->offered(), 3);
        else EXPECT_EQ(g.samples(1).size(), audioWhole);
        g.control->Stop();
      }
    }
  }
}

TEST_F(HostTest, DamagedCopiesEndOrAreRefusedInTime) {
  // A fixed seed damages the copies the same way in every run, so a failure can be repeated.
  std::mt19937 rng(33);
  for (const char* name : {"mpeg2.ts", "two.ts", "m2ts.ts", "ac3.vob", "mpeg1.mpg"}) {
    Bytes file = dstest::read_file(clip(name));
    bool ts = std::string(name).find(".ts") != std::string::npos;
    std::vector<std::pair<std::string, Bytes>> copies;
    // The odd 93 keeps the cut off a packet boundary. In a file of whole 188-byte packets, half
    // the size leaves a remainder of 0 or 94, so the cut falls 93 or 187 bytes into a packet.
    copies.push_back({"cut", Bytes(file.begin(), file.begin() + static_cast<long>(file.size() / 2 + 93))});
    copies.push_back({"head", Bytes(file.begin(), file.begin() + 1000)});
    Bytes noise = file;
    // 97 shares no factor with 188, so the altered bytes drift through every position of a packet,
    // headers included.
    for (size_t i = 0; i < noise.size(); i += 97) noise[i] = static_cast<BYTE>(rng());
    copies.push_back({"noise", noise});
    // Every length field at its smallest and largest.
    for (BYTE v : {0x00, 0xFF}) {
      Bytes d = file;
      if (ts) {
        // In every third packet, offset 4 is the length of an adaptation field where there is one,
        // and offset 8 the high byte of a PES length where a PES header directly follows the
        // packet's four bytes.
        for (size_t at = 0; at + 188 <= d.size(); at += 188 * 3) d[at + 4] = d[at + 5] = d[at + 8] = v;
      } else {
        // Start codes from 0xBB up are followed by a 16-bit length. Lower ones, such as the pack
        // header 0xBA, have none there and stay intact.
        for (size_t i = 0; i + 6 <= d.size(); i++)
          if (!d[i] && !d[i + 1] && d[i + 2] == 1 && d[i + 3] >= 0xBB) d[i + 4] = d[i + 5] = v;
      }
      copies.push_back({v ? "lengths ff" : "lengths 0", d});
    }
    Bytes garbage(300000);
    // At least a third of the bytes are the transport sync value 0x47, so a search for packet
    // starts meets many false ones.
    for (BYTE& b : garbage) b = static_cast<BYTE>(rng() % 3 == 0 ? 0x47 : rng());
    copies.push_back({"garbage", garbage});
    copies.push_back({"zeros", Bytes(200000, 0)});
    for (auto& [what, bytes] : copies) {
      SCOPED_TRACE(std::string(name) + " " + what);
      std::string path = env.path("copy.bin");
      // The unnamed stream is closed at the end of the statement, so the data is on file before
      // the graph opens it. Each copy overwrites the one before.
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      Graph g(path);
      // Refusing to connect, or offering no pin a sink can take, is a valid answer to damaged
      // input. Once a sink is attached, the stream has to come to its end.
      if (g.connected != S_OK || g.sinks.empty()) continue;  // refused
      EXPECT_TRUE(g.runToEnd());
    }
  }
}

// ---- graphrun

TEST_F(HostTest, GraphrunPlaysTheClipsWithTheFilterAddedByItsClassId) {
  // Only ruvelle on the filter path; its merit keeps RenderFile from
  // picking it by itself, so graphrun adds it first.
  std::string dir = env.dir() + "/filters";
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  // A directory holding nothing but this link limits the filter path to the one library.
  ASSERT_EQ(symlink(library().c_str(), (dir + "/libruvelle.so").c_str()), 0);
  for (const char* name : {"mpeg2.ts", "ac3.vob"}) {
    kit_test::ProgramRun run = kit_test::run_program(
        env.dir(), std::string(KIT_BIN) + "/tools/graphrun/graphrun",
        {"--fast", "--capture", "--timeout=100", "--filter={81D595C4-74E4-437D-A6B1-47D5066D15AC}", clip(name)},
        {"KIT_FILTER_PATH=" + dir, "KIT_REGISTRY=" + env.registry()}, 120);
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.has("filter \"Brisolt Mpeg-2 Demux\" {81D595C4-74E4-437D-A6B1-47D5066D15AC}"));
    EXPECT_TRUE(run.has("pin \"Video\" out -> \"Capture Sink\""));
    // The graph makes names unique by appending a number, so the second capture sink is listed
    // with 0001.
    EXPECT_TRUE(run.has("pin \"Audio\" out -> \"Capture Sink 0001\""));
    EXPECT_TRUE(run.has("event EC_COMPLETE"));
  }
  // Without it the graph does not pick the filter.
  kit_test::ProgramRun run =
      kit_test::run_program(env.dir(), std::string(KIT_BIN) + "/tools/graphrun/graphrun", {"--fast", clip("mpeg2.ts")},
                            {"KIT_FILTER_PATH=" + dir, "KIT_REGISTRY=" + env.registry()}, 60);
  EXPECT_NE(run.code, 0) << run.output;
  EXPECT_FALSE(run.has("Brisolt Mpeg-2 Demux"));
}

}  // namespace
