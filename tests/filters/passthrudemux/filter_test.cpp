// The pass-through demultiplexer in a graph: the file source (offering
// MEDIATYPE_Stream with no subtype, so the prescan alone decides), wendrick
// and a capture sink. Delivered bytes are checked against the .ref files of
// tests/data/passthru (offset, length and CRC-32 of the payload).
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>

#include "filters/mp3info.h"
#include "filters/passthrudemux/filter.h"
#include "filters/mediatypes.h"
#include "filters/splitterbase/videoinfoext.h"
#include "host/builtin/asyncreader.h"
#include "host/host.h"
#include "program.h"
#include "testhost.h"
#include "tests/dshow/demuxgraph.h"
#include "tests/dshow/streamselect.h"
#include "tests/dshow/support.h"
#include "tests/support/wavdata.h"

namespace {

using kit_test::HostTest;
using Record = dstest::Record;

std::string clip(const std::string& name) {
  if (name.find('/') != std::string::npos) return std::string(KIT_DATA) + "/" + name;
  return std::string(KIT_DATA) + "/passthru/" + name;
}
std::string library() { return std::string(KIT_BIN) + "/filters/libwendrick.so"; }

std::map<std::string, std::string> read_ref(const std::string& file) {
  std::map<std::string, std::string> out;
  std::ifstream in(file + ".ref");
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// Stands in for the MP3 decoder filter: a filter answering IMP3DecoderInfo.
class Mp3InfoFilter : public CBaseFilter, public IMP3DecoderInfo {
 public:
  explicit Mp3InfoFilter(int32_t bitRate) : CBaseFilter(L"MP3 info", nullptr, &m_lock, GUID_NULL), m_bitRate(bitRate) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IMP3DecoderInfo)) return GetInterface(static_cast<IMP3DecoderInfo*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }
  HRESULT GetStreamInfo(void*, int32_t* size) override {
    *size = MP3_STREAM_INFO_SIZE;
    return S_OK;
  }
  HRESULT GetBitrate(void* bitRate) override {
    memcpy(bitRate, &m_bitRate, 4);
    return S_OK;
  }

 private:
  CCritSec m_lock;
  int32_t m_bitRate;
};

// Source (the file, or `bytes` from memory, offered as Stream/NULL), wendrick
// and (when the connection succeeds) a capture sink on its output pin.
struct PassGraph : dstest::DemuxGraph {
  IPin* out = nullptr;  // wendrick's output pin
  std::wstring pinName;
  dstest::CaptureSink* sink = nullptr;

  explicit PassGraph(const std::string& file, const std::vector<BYTE>* bytes = nullptr)
      : DemuxGraph(library(), CLSID_PTDemux, [&](IGraphBuilder* g) { return make_source(g, file, bytes); }) {
    if (pins.empty()) return;
    out = pins[0];
    pinName = pinNames[0];
    if (!sinks.empty()) sink = sinks[0];
  }
  static IBaseFilter* make_source(IGraphBuilder* g, const std::string& file, const std::vector<BYTE>* bytes) {
    IBaseFilter* source = nullptr;
    CMediaType stream;
    stream.SetType(&MEDIATYPE_Stream);
    stream.SetSubtype(&GUID_NULL);
    if (bytes) {
      HRESULT hr = S_OK;
      source = dstest::make_filter<kit::dshow::AsyncReaderFilter>(
          nullptr, &hr, std::make_unique<kit::dshow::MemoryStream>(*bytes), GUID_NULL);
    } else {
      EXPECT_EQ(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                 reinterpret_cast<void**>(&source)),
                S_OK);
      IFileSourceFilter* load = nullptr;
      source->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&load));
      std::wstring wide(file.begin(), file.end());
      EXPECT_EQ(load->Load(wide.c_str(), &stream), S_OK);
      load->Release();
    }
    g->AddFilter(source, L"source");
    return source;
  }
  template <class I>
  I* get(REFIID iid) {
    I* p = nullptr;
    demux->QueryInterface(iid, reinterpret_cast<void**>(&p));
    return p;
  }
  std::vector<Record> samples(bool afterFlush = false) { return DemuxGraph::samples(0, afterFlush); }
  CMediaType type() { return DemuxGraph::type(0); }
  // -1 when the filter answers no duration.
  LONGLONG durationMs() {
    IMediaSeeking* s = get<IMediaSeeking>(IID_IMediaSeeking);
    if (!s) return -1;
    LONGLONG d = 0;
    HRESULT hr = s->GetDuration(&d);
    DWORD caps = 0;
    s->GetCapabilities(&caps);
    s->Release();
    return hr == S_OK && d > 0 ? d / 10000 : -1;
  }
};

std::vector<BYTE> joined(const std::vector<Record>& records) {
  std::vector<BYTE> all;
  for (const Record& r : records) all.insert(all.end(), r.data.begin(), r.data.end());
  return all;
}

struct Kind {
  const char* file;
  const wchar_t* pin;
  const GUID* subtype;
  LONG sampleSize;
  LONGLONG durationMs;  // -1: none (not seekable by time)
};

TEST_F(HostTest, PassThruDeliversEachKindWholeFromItsDataStart) {
  const Kind kinds[] = {
      {"cbr.mp3", L"Audio", &MEDIASUBTYPE_MPEG2_AUDIO, 65536, 2063},
      {"id3.mp3", L"Audio", &MEDIASUBTYPE_MPEG2_AUDIO, 65536, 2063},
      {"tone.mp2", L"Audio", &MEDIASUBTYPE_MPEG2_AUDIO, 65536, 2016},
      {"tone.aac", L"Audio", &MEDIASUBTYPE_AAC_Audio, 8192, 2043},  // its 88 frames' play time
      {"tone.ac3", L"Audio", &MEDIASUBTYPE_DOLBY_AC3, 65536, 2016},
      {"tone.flac", L"Audio", &MEDIASUBTYPE_FLAC_Audio, 1024, 2000},
      {"tone.oga", L"Audio", &MEDIASUBTYPE_FLAC_Audio, 2048, 2000},
      {"tone.spx", L"Audio", &MEDIASUBTYPE_Speex_Audio, 2048, 2000},
      {"pcm.wav", L"Audio", &MEDIASUBTYPE_LPCM_Audio, 32768, 2000},  // the data chunk's play time
      {"ima.wav", L"Audio", &MEDIASUBTYPE_LPCM_Audio, 8192, 2000},   // its samples' play time, as ffprobe's
      {"rf64.wav", L"Audio", &MEDIASUBTYPE_LPCM_Audio, 32768, -2},
      {"tone.aiff", L"Audio", &MEDIASUBTYPE_LPCM_Audio, 16384, 2000},  // SSND's samples' play time
      {"header.ape", L"Audio", &MEDIASUBTYPE_APE, 65536, -1},          // 276 bytes in 3.4 s: 0 bytes/s
      {"tone.m1v", L"Video", &MEDIASUBTYPE_MPEG1Video, 32768, -1},
      {"tone.m2v", L"Video", &MEDIASUBTYPE_MPEG2_VIDEO, 32768, -1},
      {"tone.m4v", L"Video", &MEDIASUBTYPE_MPEG4_Video, 131072, -1},
      {"tone.264", L"Video", &MEDIASUBTYPE_H264, 131072, -1},
      {"frame.jpg", L"Video", &MEDIASUBTYPE_JPEG, 131072, -1},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.file);
    std::string path = clip(k.file);
    std::vector<BYTE> file = dstest::read_file(path);
    auto r = read_ref(path);
    PassGraph g(path);
    ASSERT_EQ(g.connected, S_OK);
    EXPECT_EQ(g.pinName, k.pin);
    CMediaType mt = g.type();
    EXPECT_TRUE(IsEqualGUID(mt.subtype, *k.subtype));
    EXPECT_EQ(static_cast<LONG>(mt.lSampleSize), k.sampleSize);
    LONGLONG duration = g.durationMs();
    if (k.durationMs == -2) {
      // Kinds whose rate comes from the header: the formula over it, over
      // the data chunk of WAV.
      ASSERT_TRUE(IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx));
      const WAVEFORMATEX* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
      LONGLONG bytes = static_cast<LONGLONG>(file.size()) - std::stoll(r["payload_offset"]);
      if (IsEqualGUID(mt.subtype, MEDIASUBTYPE_LPCM_Audio))
        bytes = static_cast<LONGLONG>(kit_test::wav_data(file).size());
      ASSERT_GT(wfx->nAvgBytesPerSec, 0u);
      EXPECT_EQ(duration, bytes * 8000 / (wfx->nAvgBytesPerSec * 8LL));
      EXPECT_NEAR(static_cast<double>(duration), 2000.0, 200.0);  // the clips last 2 s
    } else {
      EXPECT_EQ(duration, k.durationMs);
    }
    ASSERT_TRUE(g.runToEnd());
    std::vector<Record> got = g.samples();
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(got[0].timeValid);
    EXPECT_EQ(got[0].start, 0);
    for (const Record& s : got) EXPECT_LE(s.length, k.sampleSize);
    std::vector<BYTE> payload = joined(got);
    EXPECT_EQ(std::to_string(payload.size()), r["payload_bytes"]);
    char crc[16];
    snprintf(crc, sizeof crc, "%08x", dstest::crc32(payload.data(), payload.size()));
    EXPECT_EQ(crc, r["payload_crc32"]);
  }
}

// graphrun with the pass-through, program-stream and video decoder filters.
kit_test::ProgramRun graphrun(const kit_test::TempEnv& env, const std::vector<std::string>& args) {
  std::string dir = env.dir() + "/filters";
  if (access(dir.c_str(), F_OK) != 0) {
    EXPECT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    for (const char* name : {"libwendrick.so", "libcaldrew.so", "libmarvask.so"})
      EXPECT_EQ(symlink((std::string(KIT_BIN) + "/filters/" + name).c_str(), (dir + "/" + name).c_str()), 0);
  }
  return kit_test::run_program(env.dir(), std::string(KIT_BIN) + "/tools/graphrun/graphrun", args,
                               {"KIT_FILTER_PATH=" + dir, "KIT_REGISTRY=" + env.registry()}, 60);
}

// Pictures so large that the first block holds fewer than 20: the sequence
// header with its extension tells MPEG-2, and the video decoder filter
// refuses the size.
TEST_F(HostTest, PassThruTypesALargeMpeg2StreamByItsSequenceExtension) {
  {
    PassGraph g(clip("uhd.m2v"));
    ASSERT_EQ(g.connected, S_OK);
    CMediaType mt = g.type();
    EXPECT_TRUE(IsEqualGUID(mt.subtype, MEDIASUBTYPE_MPEG2_VIDEO));
    ASSERT_GE(mt.cbFormat, 84u);
    EXPECT_EQ(reinterpret_cast<const BITMAPINFOHEADER*>(mt.pbFormat + 72)->biWidth, 3840);
  }
  kit_test::ProgramRun run = graphrun(env, {"--fast", clip("uhd.m2v")});
  EXPECT_EQ(run.code, 1) << run.output;
  EXPECT_TRUE(run.has("Unsupported resolution: 3840 x 2160")) << run.output;
}

// 1080-line MPEG-2 in 4:2:0 and 4:2:2: the slices of row 15 start with
// 00 00 01 0F, VC-1's sequence-header code, which once typed the stream as
// VC-1 of a size read from slice data (4006 x 4754).
TEST_F(HostTest, PassThruTypes1080LineMpeg2AsMpeg2OfItsSize) {
  for (const char* name : {"hd420.m2v", "hd422.m2v"}) {
    SCOPED_TRACE(name);
    {
      PassGraph g(clip(name));
      ASSERT_EQ(g.connected, S_OK);
      CMediaType mt = g.type();
      EXPECT_TRUE(IsEqualGUID(mt.subtype, MEDIASUBTYPE_MPEG2_VIDEO));
      ASSERT_GE(mt.cbFormat, 84u);
      const auto* bih = reinterpret_cast<const BITMAPINFOHEADER*>(mt.pbFormat + 72);
      EXPECT_EQ(bih->biWidth, 1920);
      EXPECT_EQ(bih->biHeight, 1080);
    }
    kit_test::ProgramRun run = graphrun(env, {"--fast", clip(name)});
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_TRUE(run.has("Unsupported resolution: 1920 x 1080")) << run.output;
  }
}

// Ogg Vorbis, which this filter refuses and no other demultiplexer reads:
// graphrun says that no filter takes the file.
TEST_F(HostTest, GraphrunSaysThatNoFilterTakesAnOggVorbisFile) {
  kit_test::ProgramRun run = graphrun(env, {"--fast", std::string(KIT_DATA) + "/vorbis/q4.ogg"});
  EXPECT_EQ(run.code, 1) << run.output;
  EXPECT_TRUE(run.has("graphrun: no demultiplexer or other filter takes ")) << run.output;
}

TEST_F(HostTest, PassThruRefusesWhatOtherFiltersPlay) {
  const std::pair<const char*, HRESULT> cases[] = {
      {"refused.mp4", VFW_E_TYPE_NOT_ACCEPTED}, {"refused.avi", VFW_E_TYPE_NOT_ACCEPTED},
      {"refused.ts", VFW_E_TYPE_NOT_ACCEPTED},  {"refused.mpg", VFW_E_TYPE_NOT_ACCEPTED},
      {"vorbis.ogg", VFW_E_TYPE_NOT_ACCEPTED},  {"refused.flv", E_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    PassGraph g(clip(c.first));
    EXPECT_TRUE(FAILED(g.connected));
    EXPECT_EQ(g.out, nullptr);
    // The graph reports a failed type as no acceptable type; the input
    // pin's own answer is the filter's.
    IPin *src = nullptr, *in = nullptr;
    g.source->FindPin(L"Output", &src);
    g.demux->FindPin(L"Input", &in);
    CMediaType stream;
    stream.SetType(&MEDIATYPE_Stream);
    stream.SetSubtype(&GUID_NULL);
    EXPECT_EQ(in->ReceiveConnection(src, &stream), c.second);
    src->Release();
    in->Release();
  }
}

TEST_F(HostTest, PassThruRefusesAnUpstreamPinWithoutAnAsyncReader) {
  kit::dshow::install();
  ASSERT_EQ(kit::com::register_library(library().c_str()), S_OK);
  CMediaType stream;
  stream.SetType(&MEDIATYPE_Stream);
  stream.SetSubtype(&GUID_NULL);
  auto* push = dstest::make_filter<dstest::PushSource>(std::vector<CMediaType>{stream});
  IBaseFilter* demux = nullptr;
  ASSERT_EQ(
      CoCreateInstance(CLSID_PTDemux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&demux)),
      S_OK);
  IPin* in = nullptr;
  demux->FindPin(L"Input", &in);
  EXPECT_EQ(in->ReceiveConnection(push->Pin(), &stream), VFW_E_NO_TRANSPORT);
  IPin* peer = nullptr;
  EXPECT_EQ(in->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  in->Release();
  demux->Release();
  push->Release();
}

// Offsets of the start codes 00 00 01 xx in `data`.
std::vector<size_t> start_codes(const std::vector<BYTE>& data, BYTE code) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 4 <= data.size(); i++)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == code) at.push_back(i);
  return at;
}

TEST_F(HostTest, PassThruCutsVc1FramesAndMpeg4VopsOnePerSample) {
  {
    // Advanced profile: each sample one frame from its start code; field
    // and slice start codes stay inside it.
    PassGraph g(clip("vc1/field.vc1"));
    ASSERT_EQ(g.connected, S_OK);
    EXPECT_TRUE(IsEqualGUID(g.type().subtype, MEDIASUBTYPE_WVC1));
    ASSERT_TRUE(g.runToEnd());
    std::vector<BYTE> file = dstest::read_file(clip("vc1/field.vc1"));
    std::vector<Record> got = g.samples();
    size_t frames = start_codes(file, 0x0D).size();
    size_t withFrame = 0;
    for (const Record& s : got) {
      ASSERT_GE(s.data.size(), 4u);
      EXPECT_EQ(s.data[0] | s.data[1] | (s.data[2] ^ 1), 0);
      size_t n = start_codes(s.data, 0x0D).size();
      EXPECT_LE(n, 1u);
      withFrame += n;
    }
    EXPECT_EQ(withFrame, frames);
    EXPECT_GT(start_codes(file, 0x0C).size(), 0u);  // the fixture has field start codes
  }
  {
    // The test-file form: the frames as the size words cut them.
    std::vector<BYTE> file = dstest::read_file(clip("vc1/mp.rcv"));
    PassGraph g(clip("vc1/mp.rcv"));
    ASSERT_EQ(g.connected, S_OK);
    ASSERT_TRUE(g.runToEnd());
    std::vector<Record> got = g.samples();
    size_t at = 36, n = 0;
    for (; at + 8 <= file.size() && n < got.size(); n++) {
      uint32_t size =
          (file[at] | file[at + 1] << 8 | file[at + 2] << 16 | static_cast<uint32_t>(file[at + 3]) << 24) & 0x0FFFFFFF;
      std::vector<BYTE> frame(file.begin() + static_cast<long>(at + 8),
                              file.begin() + static_cast<long>(at + 8 + size));
      EXPECT_EQ(got[n].data, frame) << "frame " << n;
      at += 8 + size;
    }
    EXPECT_EQ(at, file.size());
    EXPECT_EQ(n, got.size());
  }
  {
    PassGraph g(clip("tone.m4v"));
    ASSERT_EQ(g.connected, S_OK);
    ASSERT_TRUE(g.runToEnd());
    std::vector<Record> got = g.samples();
    std::vector<BYTE> file = dstest::read_file(clip("tone.m4v"));
    EXPECT_EQ(got.size(), start_codes(file, 0xB6).size() + 1);  // the headers, then one VOP each
    for (size_t i = 1; i < got.size(); i++) {
      ASSERT_GE(got[i].data.size(), 4u);
      EXPECT_EQ(start_codes(got[i].data, 0xB6), std::vector<size_t>{0});
    }
  }
}

TEST_F(HostTest, PassThruSeeksInProportionAndSomeKindsNotAtAll) {
  for (const char* file : {"header.ape", "ima.wav", "tone.spx"}) {
    SCOPED_TRACE(file);
    PassGraph g(clip(file));
    ASSERT_EQ(g.connected, S_OK);
    IMediaSeeking* s = g.get<IMediaSeeking>(IID_IMediaSeeking);
    ASSERT_NE(s, nullptr);
    DWORD caps = 1;
    EXPECT_EQ(s->GetCapabilities(&caps), S_OK);
    EXPECT_EQ(caps, 0u);
    LONGLONG at = 10000000;
    EXPECT_EQ(s->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), E_NOTIMPL);
    s->Release();
  }
  std::string path = clip("cbr.mp3");
  std::vector<BYTE> file = dstest::read_file(path);
  PassGraph g(path);
  ASSERT_EQ(g.connected, S_OK);
  ASSERT_TRUE(g.runToEnd());
  IMediaSeeking* s = g.get<IMediaSeeking>(IID_IMediaSeeking);
  LONGLONG duration = 0;
  ASSERT_EQ(s->GetDuration(&duration), S_OK);
  g.control->Pause();
  g.sink->clear();
  LONGLONG half = duration / 2;
  ASSERT_EQ(s->SetPositions(&half, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  s->Release();
  g.control->Run();
  ASSERT_TRUE(g.sink->wait_end(10000));
  std::vector<Record> after = g.samples(true);
  ASSERT_FALSE(after.empty());
  size_t offset = static_cast<size_t>(static_cast<LONGLONG>(file.size()) * half / duration) & ~size_t{3};
  EXPECT_TRUE(after[0].timeValid);
  EXPECT_EQ(after[0].start, 0);
  EXPECT_TRUE(after[0].discontinuity);
  std::vector<BYTE> payload = joined(after);
  // MPEG audio from the first byte of the frame that holds the time (frames
  // of 1152 samples at 44.1 kHz, 128 kbit/s: 417 bytes, 418 padded).
  offset = 0;
  for (LONGLONG k = 0; (k + 1) * 1152 * 10000000 / 44100 <= half; k++) offset += 417 + ((file[offset + 2] >> 1) & 1);
  EXPECT_EQ(payload, std::vector<BYTE>(file.begin() + static_cast<long>(offset), file.end()));
}

// FLAC and Ogg files announce the play time they hold (STREAMINFO's total,
// else the last granule position), not one from a bit rate: a FLAC stream
// under a second once passed for 32000 bytes a second, and Speex for its
// header's nominal rate.
TEST_F(HostTest, PassThruAnnouncesThePlayTimeTheStreamHolds) {
  const struct {
    const char* file;
    LONGLONG ms;
  } files[] = {{"lossless/pages.oga", 500}, {"mp3/layer1.mp1.ref.flac", 957}, {"tone.spx", 2000}, {"tone.oga", 2000}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    PassGraph g(clip(f.file));
    ASSERT_EQ(g.connected, S_OK);
    EXPECT_EQ(g.durationMs(), f.ms);
  }
  // Ogg FLAC whose STREAMINFO leaves the total unknown: the last page's
  // granule position.
  std::vector<BYTE> bytes = dstest::read_file(clip("tone.oga"));
  const auto at = std::search(bytes.begin(), bytes.end(), std::begin("fLaC"), std::end("fLaC") - 1);
  ASSERT_NE(at, bytes.end());
  BYTE* info = &*at + 8;  // behind the metadata block's header
  info[13] &= 0xF0;
  std::fill(info + 14, info + 18, BYTE{0});
  PassGraph g(clip("tone.oga"), &bytes);
  ASSERT_EQ(g.connected, S_OK);
  EXPECT_EQ(g.durationMs(), 2000);
}

TEST_F(HostTest, PassThruMp3DurationIsItsFramesWhateverTheBitRatesSay) {
  std::string path = clip("id3.mp3");
  std::vector<BYTE> bytes = dstest::read_file(path);
  const LONGLONG frames = 79 * 1152 * 1000 / 44100;  // 78 frames and the "Info" frame
  {
    // The "Info" frame's count, before a frame is read.
    PassGraph tabled(path);
    ASSERT_EQ(tabled.connected, S_OK);
    EXPECT_EQ(tabled.durationMs(), frames);
  }
  // Without it, the frames counted when the file is opened: not the
  // scan's rate (128 kbit/s), nor a decoder's that says 64 kbit/s.
  const auto tag = std::search(bytes.begin(), bytes.end(), std::begin("Info"), std::end("Info") - 1);
  ASSERT_NE(tag, bytes.end());
  std::fill(tag, tag + 4, BYTE{0});
  PassGraph g(path, &bytes);
  ASSERT_EQ(g.connected, S_OK);
  EXPECT_EQ(g.durationMs(), frames);
  auto* info = dstest::make_filter<Mp3InfoFilter>(64000);
  g.graph->AddFilter(info, L"mp3 info");
  EXPECT_EQ(g.durationMs(), frames);
  g.graph->RemoveFilter(info);
  info->Release();
}

TEST_F(HostTest, PassThruStreamSelectionHasOneStream) {
  PassGraph none(clip("refused.mp4"));
  IAMStreamSelect* select = none.get<IAMStreamSelect>(IID_IAMStreamSelect);
  ASSERT_NE(select, nullptr);
  DWORD count = 5;
  EXPECT_EQ(select->Count(&count), E_FAIL);
  select->Release();

  PassGraph g(clip("cbr.mp3"));
  ASSERT_EQ(g.connected, S_OK);
  select = g.get<IAMStreamSelect>(IID_IAMStreamSelect);
  EXPECT_EQ(select->Count(&count), S_OK);
  EXPECT_EQ(count, 1u);
  dstest::expect_stream_selection(select, {MEDIATYPE_Audio});
  AM_MEDIA_TYPE* mt = nullptr;
  EXPECT_EQ(select->Info(0, &mt, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
  ASSERT_NE(mt, nullptr);
  EXPECT_TRUE(IsEqualGUID(mt->subtype, MEDIASUBTYPE_MPEG2_AUDIO));
  DeleteMediaType(mt);
  select->Release();
  // A video file's one stream is its video.
  PassGraph video(clip("uhd.m2v"));
  ASSERT_EQ(video.connected, S_OK);
  select = video.get<IAMStreamSelect>(IID_IAMStreamSelect);
  dstest::expect_stream_selection(select, {MEDIATYPE_Video});
  select->Release();
  // Two graphs in one process each hold one.
  PassGraph second(clip("tone.mp2"));
  EXPECT_EQ(second.connected, S_OK);
}

// Every kind's cuts and damaged sizes run through the engine in the fuzz
// target's replay test; here a few end to end.
TEST_F(HostTest, PassThruEndsCutAndDamagedFilesInTime) {
  for (const char* name : {"cbr.mp3", "tone.ac3", "pcm.wav", "tone.m4v", "vc1/mp.rcv", "vc1/ap.vc1"}) {
    SCOPED_TRACE(name);
    std::vector<BYTE> file = dstest::read_file(clip(name));
    std::vector<std::vector<BYTE>> copies;
    for (size_t cut : {file.size() / 3, file.size() - 7})
      copies.emplace_back(file.begin(), file.begin() + static_cast<long>(cut));
    // Size fields of 0 and 0xFFFF where the headers keep them.
    for (auto [at, v] : {std::pair<size_t, BYTE>{20, 0xFF}, {40, 0}, {36, 0xFF}}) {
      std::vector<BYTE> bad = file;
      bad[at] = bad[at + 1] = v;
      copies.push_back(bad);
    }
    for (const std::vector<BYTE>& copy : copies) {
      PassGraph g("", &copy);
      if (FAILED(g.connected) || !g.out) continue;  // refused
      EXPECT_TRUE(g.runToEnd());
    }
  }
}

TEST_F(HostTest, GraphrunPlaysAnMp3IntoACaptureSink) {
  std::string dir = env.dir() + "/filters";
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  ASSERT_EQ(symlink(library().c_str(), (dir + "/libwendrick.so").c_str()), 0);
  kit_test::ProgramRun run = kit_test::run_program(env.dir(), std::string(KIT_BIN) + "/tools/graphrun/graphrun",
                                                   {"--fast", "--capture", clip("cbr.mp3")},
                                                   {"KIT_FILTER_PATH=" + dir, "KIT_REGISTRY=" + env.registry()}, 60);
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(run.has("pin \"Audio\" out -> \"Capture Sink\"")) << run.output;
  EXPECT_TRUE(run.has("event EC_COMPLETE"));
}

// Every demultiplexer that scans a file's bytes (transport, program stream,
// MPEG-2) beside the pass-through one and the PCM decoder: a file marked as
// a sound kind goes to the pass-through demultiplexer whatever its samples
// hold. The 8-bit stereo WAV of two sweeps (its samples hold 0x47 every 192
// bytes from byte 570,628: it was refused as .m2ts) plays whole, as ffmpeg
// decodes it; WAV, AIFF and FLAC files whose samples or frames hold
// transport packets, pack headers and MPEG audio frames are taken as what
// their first bytes say.
TEST_F(HostTest, GraphrunTakesAMarkedSoundFileWhateverItsSamplesHold) {
  const std::string dir = env.dir() + "/demuxers";
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  for (const char* name : {"libwendrick.so", "libcaldrew.so", "libbrunelle.so", "libruvelle.so", "libquorlen.so"})
    ASSERT_EQ(symlink((std::string(KIT_BIN) + "/filters/" + name).c_str(), (dir + "/" + name).c_str()), 0);
  auto run = [&](const std::vector<std::string>& args) {
    return kit_test::run_program(env.dir(), std::string(KIT_BIN) + "/tools/graphrun/graphrun", args,
                                 {"KIT_FILTER_PATH=" + dir, "KIT_REGISTRY=" + env.registry()}, 60);
  };
  const std::string sweep = env.path("sweep.wav");
  kit_test::ProgramRun made = kit_test::run_program(
      env.dir(), "/usr/bin/ffmpeg",
      {"-v", "error", "-y", "-f", "lavfi", "-i",
       "aevalsrc=0.5*sin(2*PI*(200+20*t)*t)|0.5*sin(2*PI*(300+10*t)*t):d=30:s=44100", "-c:a", "pcm_u8", sweep});
  ASSERT_EQ(made.code, 0) << made.output;
  made = kit_test::run_program(env.dir(), "/usr/bin/ffmpeg",
                               {"-v", "error", "-y", "-i", sweep, "-f", "s16le", env.path("sweep.raw")});
  ASSERT_EQ(made.code, 0) << made.output;
  kit_test::ProgramRun played = run({"--fast", "--wav=" + env.path("out.wav"), sweep});
  ASSERT_EQ(played.code, 0) << played.output;
  EXPECT_TRUE(played.has("\"Brisolt Pass Thru Demux Filter\"")) << played.output;
  const std::vector<uint8_t> pcm = kit_test::wav_data(dstest::read_file(env.path("out.wav")));
  const std::vector<uint8_t> reference = dstest::read_file(env.path("sweep.raw"));
  ASSERT_EQ(pcm.size(), reference.size());
  EXPECT_TRUE(pcm == reference);

  // Transport packets, pack and PES headers and MPEG audio frames.
  std::vector<BYTE> patterns;
  for (int i = 0; i < 12; i++) {
    const BYTE packet[4] = {0x47, 0x40, 0x00, 0x10};
    patterns.insert(patterns.end(), packet, packet + 4);
    patterns.resize(patterns.size() + 184);
  }
  for (int i = 0; i < 20; i++) {
    const BYTE pack[14] = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8};
    const BYTE pes[6] = {0, 0, 1, 0xE0, 0, 0x20};
    patterns.insert(patterns.end(), pack, pack + 14);
    patterns.insert(patterns.end(), pes, pes + 6);
    patterns.resize(patterns.size() + 0x20);
  }
  for (int i = 0; i < 6; i++) {
    const BYTE header[4] = {0xFF, 0xFB, 0x90, 0x64};
    patterns.insert(patterns.end(), header, header + 4);
    patterns.resize(patterns.size() + 413);
  }
  for (const char* name : {"pcm.wav", "tone.aiff", "tone.flac"}) {
    SCOPED_TRACE(name);
    std::vector<BYTE> file = dstest::read_file(clip(name));
    const size_t at = name[5] == 'f' ? 4096 : 2048;
    ASSERT_GE(file.size(), at + 2 * patterns.size());
    for (int copy = 0; copy < 2; copy++)
      std::copy(patterns.begin(), patterns.end(), file.begin() + static_cast<long>(at + copy * patterns.size()));
    const std::string path = env.path(std::string("marked-") + name);
    FILE* out = fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    fwrite(file.data(), 1, file.size(), out);
    fclose(out);
    played = run({"--fast", "--capture", path});
    EXPECT_EQ(played.code, 0) << played.output;
    EXPECT_TRUE(played.has("filter \"Brisolt Pass Thru Demux Filter\"")) << played.output;
    // To the PCM decoder, or for FLAC to a capture sink.
    EXPECT_TRUE(played.has("pin \"Audio\" out -> ")) << played.output;
    EXPECT_TRUE(played.has("event EC_COMPLETE")) << played.output;
  }
}

}  // namespace
