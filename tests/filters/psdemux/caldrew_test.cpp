// The program-stream demultiplexer filter in a graph: file source, caldrew
// (loaded from libcaldrew.so) and a capture sink on each output pin. What
// reaches the sinks is compared with the .ref of each committed clip (its
// streams' payload bytes, made by tests/data/pswrite.py and checked there
// against ffmpeg's copy of the streams).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "filters/psdemux/caldrew.h"
#include "filters/mediatypes.h"
#include "filters/splitterbase/videoinfoext.h"
#include "host/host.h"
#include "program.h"
#include "testhost.h"
#include "tests/dshow/demuxgraph.h"
#include "tests/dshow/stopcheck.h"
#include "tests/dshow/streamselect.h"
#include "tests/dshow/support.h"

namespace {

using kit_test::HostTest;
using Record = dstest::Record;

std::string clip(const std::string& name) { return std::string(KIT_DATA) + "/psdemux/" + name; }
std::string library() { return std::string(KIT_BIN) + "/filters/libcaldrew.so"; }

struct Ref {
  long bytes = -1;
  uint32_t crc = 0;
};

// "video bytes=N crc32=X" and "audio ..." lines.
std::map<std::string, Ref> refs(const std::string& file) {
  std::ifstream in(file + ".ref");
  std::map<std::string, Ref> out;
  std::string name, bytes, crc;
  while (in >> name >> bytes >> crc)
    out[name] = {std::stol(bytes.substr(6)), static_cast<uint32_t>(std::stoul(crc.substr(6), nullptr, 16))};
  return out;
}

// Source, caldrew and a capture sink on each output pin.
struct PsGraph : dstest::DemuxGraph {
  explicit PsGraph(const std::string& file) : dstest::DemuxGraph(library(), CLSID_PSDemux, file) {}
};

uint32_t u32(const BYTE* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

struct ClipCase {
  const char* file;
  const GUID* video;
  const GUID* audio;
  LONG videoSampleSize, audioSampleSize;
};

TEST_F(HostTest, CaldrewDeliversEveryPayloadByteOfBothStreams) {
  const ClipCase cases[] = {
      {"mpeg1.mpg", &MEDIASUBTYPE_MPEG1Video, &MEDIASUBTYPE_MPEG2_AUDIO, 16384, 2048},
      {"ac3.vob", &MEDIASUBTYPE_MPEG2_VIDEO, &MEDIASUBTYPE_DOLBY_AC3, 32768, 2048},
      {"lpcm.vob", &MEDIASUBTYPE_MPEG2_VIDEO, &MEDIASUBTYPE_LPCM_Audio, 32768, 16384},
      {"seek.vob", &MEDIASUBTYPE_MPEG2_VIDEO, &MEDIASUBTYPE_MPEG2_AUDIO, 32768, 2048},
      {"h264.vob", &MEDIASUBTYPE_H264, &MEDIASUBTYPE_MPEG2_AUDIO, 131072, 2048},
      {"m4v.vob", &MEDIASUBTYPE_MP4T_Video, &MEDIASUBTYPE_MPEG2_AUDIO, 131072, 2048},
      {"aac.vob", &MEDIASUBTYPE_MPEG2_VIDEO, &MEDIASUBTYPE_AAC_Audio, 32768, 2048},
  };
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.file);
    PsGraph g(clip(c.file));
    ASSERT_EQ(g.connected, S_OK);
    ASSERT_EQ(g.pinNames, (std::vector<std::wstring>{L"Video", L"Audio"}));
    EXPECT_EQ(g.type(0).subtype, *c.video);
    EXPECT_EQ(g.type(1).subtype, *c.audio);
    EXPECT_EQ(g.allocator(0).cbBuffer, c.videoSampleSize);
    EXPECT_EQ(g.allocator(1).cbBuffer, c.audioSampleSize);
    ASSERT_TRUE(g.runToEnd());
    std::map<std::string, Ref> ref = refs(clip(c.file));
    const char* names[2] = {"video", "audio"};
    for (size_t p = 0; p < 2; p++) {
      std::vector<BYTE> got = g.bytes(p);
      EXPECT_EQ(static_cast<long>(got.size()), ref[names[p]].bytes) << names[p];
      EXPECT_EQ(dstest::crc32(got.data(), got.size()), ref[names[p]].crc) << names[p];
      std::vector<Record> s = g.samples(p);
      ASSERT_FALSE(s.empty());
      EXPECT_TRUE(s[0].discontinuity);
      EXPECT_TRUE(s[0].timeValid);
      // Times count from the earliest time stamp of the first 768 KB.
      EXPECT_GE(s[0].start, 0);
      EXPECT_LT(s[0].start, 2000000);
      for (const Record& r : s) EXPECT_LE(r.length, p == 0 ? c.videoSampleSize : c.audioSampleSize);
    }
  }
}

TEST_F(HostTest, CaldrewFormatBlocks) {
  {
    PsGraph g(clip("ac3.vob"));
    ASSERT_EQ(g.connected, S_OK);
    CMediaType v = g.type(0);
    ASSERT_EQ(v.formattype, FORMAT_MPEG2Video);
    uint32_t L = u32(v.pbFormat + 116);
    EXPECT_EQ(L, 12u);  // no matrices in ffmpeg's sequence header
    ASSERT_EQ(v.cbFormat, 136 + L);
    EXPECT_EQ(u32(v.pbFormat + 72), 40u);
    EXPECT_EQ(u32(v.pbFormat + 76), 96u);
    EXPECT_EQ(u32(v.pbFormat + 80), 64u);
    EXPECT_EQ(u32(v.pbFormat + 92), 96u * 64 * 2);
    EXPECT_EQ(std::memcmp(v.pbFormat + 132, "\x00\x00\x01\xB3", 4), 0);
    EXPECT_EQ(v.lSampleSize, 32768u);
    CMediaType a = g.type(1);
    ASSERT_EQ(a.formattype, FORMAT_WaveFormatEx);
    ASSERT_EQ(a.cbFormat, 23u);
    const WAVEFORMATEX* w = reinterpret_cast<const WAVEFORMATEX*>(a.pbFormat);
    EXPECT_EQ(w->wFormatTag, 0x2000);
    EXPECT_EQ(w->nChannels, 1);  // the sine source is mono
    EXPECT_EQ(w->nSamplesPerSec, 48000u);
    EXPECT_EQ(w->nAvgBytesPerSec, 16000u);
    EXPECT_EQ(w->nBlockAlign, MulDiv(1536, 16000, 48000));
    EXPECT_EQ(w->wBitsPerSample, 0);
    EXPECT_EQ(w->cbSize, 5);
  }
  {
    PsGraph g(clip("lpcm.vob"));
    ASSERT_EQ(g.connected, S_OK);
    CMediaType a = g.type(1);
    ASSERT_EQ(a.cbFormat, 18u);
    const WAVEFORMATEX* w = reinterpret_cast<const WAVEFORMATEX*>(a.pbFormat);
    EXPECT_EQ(w->wFormatTag, 0xA5A6);
    EXPECT_EQ(w->nSamplesPerSec, 48000u);
    EXPECT_EQ(w->nChannels, 2);
    EXPECT_EQ(w->wBitsPerSample, 16);
    EXPECT_EQ(w->nAvgBytesPerSec, 0u);
  }
  {
    PsGraph g(clip("mpeg1.mpg"));
    ASSERT_EQ(g.connected, S_OK);
    CMediaType a = g.type(1);
    const WAVEFORMATEX* w = reinterpret_cast<const WAVEFORMATEX*>(a.pbFormat);
    EXPECT_EQ(w->wFormatTag, 0x50);
    EXPECT_EQ(w->nAvgBytesPerSec, 16000u);
    EXPECT_EQ(w->nBlockAlign, 1);
  }
  for (const char* file : {"h264.vob", "m4v.vob"}) {
    SCOPED_TRACE(file);
    PsGraph g(clip(file));
    ASSERT_EQ(g.connected, S_OK);
    CMediaType v = g.type(0);
    ASSERT_EQ(v.formattype, FORMAT_VideoInfoExt);
    ASSERT_EQ(v.cbFormat, 96u);
    bool h264 = std::string(file) == "h264.vob";
    const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(v.pbFormat);
    EXPECT_EQ(vih->bmiHeader.biSize, 40u);
    EXPECT_EQ(vih->bmiHeader.biWidth, 96);
    EXPECT_EQ(vih->bmiHeader.biHeight, 64);
    EXPECT_EQ(vih->bmiHeader.biCompression, kit_fourcc(h264 ? "H264" : "MP4T"));
    EXPECT_EQ(vih->bmiHeader.biSizeImage, h264 ? 0u : 96u * 64 * 2);
    EXPECT_EQ(u32(v.pbFormat + 88), 96u);
  }
  {
    PsGraph g(clip("aac.vob"));
    ASSERT_EQ(g.connected, S_OK);
    CMediaType a = g.type(1);
    const WAVEFORMATEX* w = reinterpret_cast<const WAVEFORMATEX*>(a.pbFormat);
    EXPECT_EQ(w->wFormatTag, 0x00FF);
    EXPECT_EQ(w->nSamplesPerSec, 48000u);
    EXPECT_EQ(w->wBitsPerSample, 16);
  }
}

TEST_F(HostTest, CaldrewSeeksToSixSeconds) {
  PsGraph g(clip("seek.vob"));
  ASSERT_EQ(g.connected, S_OK);
  IMediaSeeking* s = g.seeking();
  LONGLONG duration = 0;
  ASSERT_EQ(s->GetDuration(&duration), S_OK);
  EXPECT_NEAR(static_cast<double>(duration), 12e7, 1e6);
  ASSERT_EQ(g.control->Pause(), S_OK);
  ASSERT_TRUE(g.endFirstPass());
  LONGLONG at = 60000000;
  ASSERT_EQ(s->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  ASSERT_TRUE(g.runToEnd());
  s->Release();
  std::vector<Record> video = g.samples(0, true);
  ASSERT_FALSE(video.empty());
  EXPECT_TRUE(video[0].discontinuity);
  ASSERT_TRUE(video[0].timeValid);
  EXPECT_GE(video[0].start, -5000000);
  EXPECT_LE(video[0].start, 5000000);
  std::vector<Record> audio = g.samples(1, true);
  ASSERT_FALSE(audio.empty());
  EXPECT_TRUE(audio[0].discontinuity);
  ASSERT_TRUE(audio[0].timeValid);
  // The packet that holds the start: stamped before it, the next after it.
  EXPECT_LE(audio[0].start, 0);
  const auto next = std::find_if(audio.begin() + 1, audio.end(), [](const Record& r) { return r.timeValid; });
  ASSERT_NE(next, audio.end());
  EXPECT_GE(next->start, 0);
  EXPECT_LE(next->start, 3000000);  // one audio packet
  // About six seconds of video follow, not twelve.
  LONGLONG last = 0;
  for (const Record& r : video)
    if (r.timeValid) last = r.start;
  EXPECT_NEAR(static_cast<double>(last), 6e7, 1e7);
}

TEST_F(HostTest, CaldrewAtRateTwoHalvesVideoTimesAndSendsNoAudio) {
  std::vector<REFERENCE_TIME> normal;
  {
    PsGraph g(clip("seek.vob"));
    ASSERT_TRUE(g.runToEnd());
    for (const Record& r : g.samples(0))
      if (r.timeValid) normal.push_back(r.start);
  }
  PsGraph g(clip("seek.vob"));
  IMediaSeeking* s = g.seeking();
  ASSERT_EQ(s->SetRate(2.0), S_OK);
  ASSERT_TRUE(g.runToEnd());
  s->Release();
  EXPECT_TRUE(g.samples(1).empty());
  std::vector<REFERENCE_TIME> fast;
  for (const Record& r : g.samples(0))
    if (r.timeValid) fast.push_back(r.start);
  ASSERT_EQ(fast.size(), normal.size());
  for (size_t i = 0; i < fast.size(); i++) EXPECT_EQ(fast[i], normal[i] / 2) << i;
}

TEST_F(HostTest, CaldrewStreamSelection) {
  kit::dshow::install();
  ASSERT_EQ(kit::com::register_library(library().c_str()), S_OK);
  {
    IAMStreamSelect* select = nullptr;
    IBaseFilter* f = nullptr;
    ASSERT_EQ(
        CoCreateInstance(CLSID_PSDemux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&f)),
        S_OK);
    ASSERT_EQ(f->QueryInterface(IID_IAMStreamSelect, reinterpret_cast<void**>(&select)), S_OK);
    DWORD count = 7;
    EXPECT_EQ(select->Count(&count), E_FAIL);
    EXPECT_EQ(select->Enable(0, AMSTREAMSELECTENABLE_ENABLE), E_FAIL);
    IMediaSeeking* seeking = nullptr;
    EXPECT_EQ(f->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), E_NOINTERFACE);
    select->Release();
    f->Release();
  }
  PsGraph g(clip("ac3.vob"));
  ASSERT_EQ(g.connected, S_OK);
  IAMStreamSelect* select = nullptr;
  ASSERT_EQ(g.demux->QueryInterface(IID_IAMStreamSelect, reinterpret_cast<void**>(&select)), S_OK);
  dstest::expect_stream_selection(select, {MEDIATYPE_Video, MEDIATYPE_Audio});
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(select->Info(1, &mt, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(mt->subtype, MEDIASUBTYPE_DOLBY_AC3);
  DeleteMediaType(mt);
  select->Release();
}

// A stop of the graph reaches the sinks first: caldrew's reading thread,
// waiting for a buffer or delivering, ends quietly, with no error event or
// message.
TEST_F(HostTest, CaldrewStopDuringPlaybackIsNoError) {
  dstest::expect_stops_raise_no_error(library(), CLSID_PSDemux, clip("lpcm.vob"));
  EXPECT_FALSE(debug.contains("Error in Demux->Process"));
}

TEST_F(HostTest, CaldrewIsOnePerProcess) {
  kit::dshow::install();
  ASSERT_EQ(kit::com::register_library(library().c_str()), S_OK);
  IBaseFilter *first = nullptr, *second = nullptr;
  ASSERT_EQ(
      CoCreateInstance(CLSID_PSDemux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&first)),
      S_OK);
  EXPECT_EQ(CoCreateInstance(CLSID_PSDemux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&second)),
            E_FAIL);
  EXPECT_EQ(second, nullptr);
  EXPECT_TRUE(
      debug.contains("PSDEMUX: CCaldrew::CreateInstance() Can't Create PSDemux one already exists in this process"));
  first->Release();
  ASSERT_EQ(CoCreateInstance(CLSID_PSDemux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&second)),
            S_OK);
  second->Release();
}

// What caldrew's input pin answers when the source's output offers it the
// file as a stream of the given subtype (the graph's own connection turns
// every refusal of a type into VFW_E_NO_ACCEPTABLE_TYPES).
HRESULT offer(const std::string& file, const GUID& subtype) {
  kit::dshow::install();
  EXPECT_EQ(kit::com::register_library(library().c_str()), S_OK);
  IGraphBuilder* graph = nullptr;
  IBaseFilter *source = nullptr, *demux = nullptr;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                   reinterpret_cast<void**>(&graph));
  std::wstring wide(file.begin(), file.end());
  EXPECT_EQ(graph->AddSourceFilter(wide.c_str(), L"source", &source), S_OK);
  EXPECT_EQ(
      CoCreateInstance(CLSID_PSDemux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&demux)),
      S_OK);
  graph->AddFilter(demux, L"caldrew");
  IPin *out = nullptr, *in = nullptr;
  source->FindPin(L"Output", &out);
  demux->FindPin(L"Input", &in);
  CMediaType mt(&MEDIATYPE_Stream);
  mt.SetSubtype(&subtype);
  HRESULT hr = in->ReceiveConnection(out, &mt);
  if (SUCCEEDED(hr)) in->Disconnect();
  out->Release();
  in->Release();
  graph->Release();
  demux->Release();
  source->Release();
  return hr;
}

TEST_F(HostTest, CaldrewRefusesWhatIsNoProgramStream) {
  // An MPEG-1 video elementary stream passes the type check (as
  // MPEG1Video) but has no pack headers.
  std::vector<BYTE> m1v = dstest::read_file(std::string(KIT_DATA) + "/demuxbase/video.m1v");
  std::vector<BYTE> ac3 = dstest::read_file(clip("ac3.vob"));
  // The same stream with its video packets made padding: audio only.
  std::vector<BYTE> audioOnly = ac3;
  for (size_t i = 0; i + 4 <= audioOnly.size(); i++)
    if (audioOnly[i] == 0 && audioOnly[i + 1] == 0 && audioOnly[i + 2] == 1 && audioOnly[i + 3] == 0xE0)
      audioOnly[i + 3] = 0xBE;
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
    const GUID* subtype;
    HRESULT prescan;
  } cases[] = {
      {"MPEG-1 video", m1v, &MEDIASUBTYPE_MPEG1Video, VFW_E_UNKNOWN_FILE_TYPE},
      {"audio only", audioOnly, &MEDIASUBTYPE_MPEG2_PROGRAM, VFW_E_UNKNOWN_FILE_TYPE},
      {"four bytes", {0, 0, 1, 0xBA}, &GUID_NULL, VFW_E_UNKNOWN_FILE_TYPE},
      {"zeros", std::vector<BYTE>(100000, 0), &MEDIASUBTYPE_MPEG1System, VFW_E_UNKNOWN_FILE_TYPE},
      {"empty", {}, &GUID_NULL, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = env.path("in.mpg");
    kit_test::write_bytes(path, c.bytes);
    EXPECT_EQ(offer(path, *c.subtype), static_cast<HRESULT>(0x8004022A));
    // Not matching is said by nothing; a prescan that could not look says so.
    char line[120];
    snprintf(line, sizeof line, "PSDEMUX: CBaseDemuxFilter::CompleteConnect() Prescan failed to find valid type(%08X)",
             static_cast<unsigned>(c.prescan));
    EXPECT_EQ(debug.contains(line), c.prescan != VFW_E_UNKNOWN_FILE_TYPE) << line;
    debug.clear();
  }
  // Other major types and subtypes are not taken at all.
  kit_test::write_bytes(env.path("in.mpg"), ac3);
  EXPECT_EQ(offer(env.path("in.mpg"), MEDIASUBTYPE_MPEG2_VIDEO), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(offer(env.path("in.mpg"), MEDIASUBTYPE_MPEG2_PROGRAM), S_OK);
}

TEST_F(HostTest, CaldrewEndsCutAndDamagedStreamsInTime) {
  std::vector<BYTE> clipBytes = dstest::read_file(clip("ac3.vob"));
  std::vector<std::pair<std::string, std::vector<BYTE>>> damaged;
  for (size_t cut : {size_t{20000}, size_t{30001}, clipBytes.size() - 1000})
    damaged.emplace_back("cut at " + std::to_string(cut),
                         std::vector<BYTE>(clipBytes.begin(), clipBytes.begin() + static_cast<long>(cut)));
  // Every PES length set to 0, or to 0xFFFF, from the tenth packet on.
  for (int size : {0, 0xFFFF}) {
    std::vector<BYTE> b = clipBytes;
    int packets = 0;
    for (size_t i = 0; i + 6 <= b.size(); i++)
      if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] >= 0xBD && ++packets > 10) {
        b[i + 4] = static_cast<BYTE>(size >> 8);
        b[i + 5] = static_cast<BYTE>(size);
      }
    damaged.emplace_back("sizes " + std::to_string(size), b);
  }
  for (auto& [what, bytes] : damaged) {
    SCOPED_TRACE(what);
    std::string path = env.path("in.vob");
    kit_test::write_bytes(path, bytes);
    PsGraph g(path);
    // A cut stream still opens; damaged sizes may also be refused.
    if (what.rfind("cut", 0) == 0) {
      ASSERT_EQ(g.connected, S_OK);
    }
    if (FAILED(g.connected)) continue;
    auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(g.runToEnd());  // every pin gets its end of stream
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  }
}

TEST_F(HostTest, GraphrunPlaysAProgramStreamIntoCaptureSinks) {
  // Only caldrew on the filter path.
  std::string dir = env.dir() + "/filters";
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  ASSERT_EQ(symlink(library().c_str(), (dir + "/libcaldrew.so").c_str()), 0);
  std::vector<std::string> env_ = {"KIT_FILTER_PATH=" + dir, "KIT_REGISTRY=" + env.registry()};
  std::string graphrun = std::string(KIT_BIN) + "/tools/graphrun/graphrun";
  kit_test::ProgramRun run =
      kit_test::run_program(env.dir(), graphrun, {"--fast", "--capture", clip("ac3.vob")}, env_, 60);
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(run.has("\"Brisolt Program Stream Demux Filter\""));
  EXPECT_TRUE(run.has("pin \"Video\" out -> \"Capture Sink\""));
  EXPECT_TRUE(run.has("pin \"Audio\" out -> \"Capture Sink 0001\""));
  EXPECT_TRUE(run.has("event EC_COMPLETE"));

  run = kit_test::run_program(env.dir(), graphrun, {"--fast", "--capture", "--seek=6", clip("seek.vob")}, env_, 60);
  EXPECT_EQ(run.code, 0) << run.output;
  // (The graph's answer is E_NOTIMPL: the capture sinks pass seeking to the
  // output pins, which have none; the filter itself seeks.)
  EXPECT_TRUE(run.has("SetPositions(6.0000 s)"));
  // The paused graph may deliver before the seek comes: what counts is what
  // follows the seek's new segment, where each pin's first sample is a
  // discontinuity and no other is.
  const size_t segment = run.output.rfind("capture \"Capture Sink\": new segment 60000000-");
  ASSERT_NE(segment, std::string::npos) << run.output;
  const kit_test::ProgramRun after{run.code, run.output.substr(segment)};
  EXPECT_EQ(after.count("discontinuity"), 2) << run.output;  // the first sample of each pin
}

}  // namespace
