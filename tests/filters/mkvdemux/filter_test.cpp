// The Matroska demultiplexer filter in a graph: file source, pellarion and
// one capture sink per output pin. What reaches the sinks is compared with
// ffprobe's packet lists of the committed clips (size, CRC-32, time).
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "filters/mkvdemux/filter.h"
#include "filters/mediatypes.h"
#include "filters/splitterbase/videoinfoext.h"
#include "host/host.h"
#include "platform/wince/refusal.h"
#include "program.h"
#include "testhost.h"
#include "tests/demux/mkv_writer.h"
#include "tests/dshow/demuxgraph.h"
#include "tests/dshow/holdingsink.h"
#include "tests/dshow/support.h"

namespace {

using kit_test::HostTest;
using Record = dstest::Record;

std::string clip(const std::string& name) { return std::string(KIT_DATA) + "/mkvdemux/" + name; }
std::string library() { return std::string(KIT_BIN) + "/filters/libpellarion.so"; }

struct Packet {
  int stream;
  bool timed;
  long long pts;
  long size;
  uint32_t crc;
};

// ffprobe's compact lines, key=value fields split by '|'; side data may
// continue a packet's line on the next one (starting with '|').
std::vector<Packet> packets(const std::string& file) {
  std::ifstream in(file + ".packets");
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '|' && !lines.empty()) lines.back() += line;
    else lines.push_back(line);
  }
  std::vector<Packet> out;
  for (const std::string& l : lines) {
    std::map<std::string, std::string> field;
    std::stringstream ss(l);
    std::string kv;
    while (std::getline(ss, kv, '|')) {
      size_t eq = kv.find('=');
      if (eq != std::string::npos) field[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    if (!field.count("stream_index") || field["data_hash"].rfind("CRC32:", 0) != 0) continue;
    bool timed = field["pts"] != "N/A";
    out.push_back({std::stoi(field["stream_index"]), timed, timed ? std::stoll(field["pts"]) : 0,
                   std::stol(field["size"]),
                   static_cast<uint32_t>(std::stoul(field["data_hash"].substr(6), nullptr, 16))});
  }
  return out;
}

// Source, pellarion and a sink on each output pin.
struct DemuxGraph : dstest::DemuxGraph {
  explicit DemuxGraph(const std::string& file, bool attachSinks = true)
      : dstest::DemuxGraph(library(), CLSID_MatroskaDemux, file, attachSinks) {}
};

struct ClipCase {
  const char* file;
  std::vector<std::wstring> pins;
};

TEST_F(HostTest, MatroskaDemuxFramesMatchTheFfprobeLists) {
  const ClipCase cases[] = {
      {"h264_vorbis.mkv", {L"Video 0", L"Audio 1"}},  // the subtitle track (2) gets no pin
      {"nocues.mkv", {L"Video 0", L"Audio 1"}},
      {"zlib.mkv", {L"Video 0", L"Audio 1"}},  // the video's zlib frames go out inflated
      {"unknown_size.mkv", {L"Video 0", L"Audio 1"}},
      {"mpeg4_mp3.mkv", {L"Video 0", L"Audio 1"}},
      {"mpeg2.mkv", {L"Video 0"}},
      {"audio3.mkv", {L"Video 0", L"Audio 1", L"Audio 2", L"Audio 3"}},
      {"avi.mkv", {L"Video 0"}},
      {"laced.mkv", {L"Audio 0", L"Audio 1"}},  // Xiph, fixed and EBML lacing; laces timed by DefaultDuration
      {"aac_raw.mkv", {L"Video 0", L"Audio 1"}},
  };
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.file);
    DemuxGraph g(clip(c.file));
    ASSERT_EQ(g.connected, S_OK);
    EXPECT_EQ(g.pinNames, c.pins);
    ASSERT_TRUE(g.runToEnd());
    std::vector<Packet> list = packets(clip(c.file));
    ASSERT_FALSE(list.empty());
    // Times count from the first block in the file (ffprobe lists packets in
    // file order); a block before it gets its distance from it.
    long long base = list[0].pts * 10000;
    REFERENCE_TIME earliest = LLONG_MAX;
    for (size_t p = 0; p < g.pins.size(); p++) {
      int stream = std::stoi(std::string(c.pins[p].begin() + 6, c.pins[p].end()));
      std::vector<Record> got = g.samples(p);
      CMediaType mt = g.type(p);
      if (IsEqualGUID(mt.subtype, MEDIASUBTYPE_Vorbis_Audio)) {
        // The three headers first: identification, comment, set-up.
        ASSERT_GE(got.size(), 3u);
        for (int h = 0; h < 3; h++) {
          EXPECT_EQ(got[static_cast<size_t>(h)].data[0], 1 + 2 * h);
          EXPECT_EQ(memcmp(got[static_cast<size_t>(h)].data.data() + 1, "vorbis", 6), 0);
        }
        got.erase(got.begin(), got.begin() + 3);
      }
      std::vector<Packet> want;
      for (const Packet& k : list)
        if (k.stream == stream) want.push_back(k);
      ASSERT_EQ(got.size(), want.size()) << "pin " << p;
      for (size_t i = 0; i < got.size(); i++) {
        const std::vector<uint8_t>& bytes = got[i].data;
        ASSERT_EQ(static_cast<long>(bytes.size()), want[i].size) << "pin " << p << " frame " << i;
        EXPECT_EQ(dstest::crc32(bytes.data(), bytes.size()), want[i].crc) << "pin " << p << " frame " << i;
        if (!got[i].timeValid || !want[i].timed) continue;
        earliest = std::min(earliest, got[i].start);
        EXPECT_EQ(got[i].stop, got[i].start + 1);
        long long expected = std::llabs(want[i].pts * 10000 - base);
        // Lace times: ffprobe rounds the block time and DefaultDuration to ms.
        EXPECT_NEAR(static_cast<double>(got[i].start), static_cast<double>(expected), 20000.0)
            << "pin " << p << " frame " << i;
      }
    }
    EXPECT_EQ(earliest, 0);  // times count from the first block
  }
}

TEST_F(HostTest, MatroskaDemuxFormatBlocks) {
  DemuxGraph g(clip("h264_vorbis.mkv"));
  ASSERT_EQ(g.connected, S_OK);
  CMediaType video = g.type(0);
  EXPECT_EQ(video.subtype, MEDIASUBTYPE_H264);
  ASSERT_EQ(video.formattype, FORMAT_VideoInfoExt);
  const uint32_t L = 43;  // the CodecPrivate (mkvinfo)
  ASSERT_EQ(video.cbFormat, 96 + L);
  uint32_t total, bitRate;
  memcpy(&total, video.pbFormat + 88, 4);
  memcpy(&bitRate, video.pbFormat + 32, 4);
  EXPECT_EQ(total, 96 + L);
  const VIDEOINFOHEADER* v = reinterpret_cast<const VIDEOINFOHEADER*>(video.pbFormat);
  EXPECT_EQ(v->bmiHeader.biSize, 40u);
  EXPECT_EQ(v->bmiHeader.biWidth, 176);
  EXPECT_EQ(v->bmiHeader.biHeight, 144);
  EXPECT_EQ(v->bmiHeader.biCompression, kit_fourcc("H264"));
  EXPECT_EQ(video.pbFormat[96], 1);  // avcC version
  IMediaSeeking* s = g.seeking(0);
  LONGLONG duration = 0;
  s->GetDuration(&duration);
  s->Release();
  ASSERT_GT(duration / 10000, 0);
  size_t length = dstest::read_file(clip("h264_vorbis.mkv")).size();
  EXPECT_EQ(bitRate, static_cast<uint32_t>((static_cast<long long>(length) / (duration / 10000)) * 8000));
  CMediaType audio = g.type(1);
  EXPECT_EQ(audio.subtype, MEDIASUBTYPE_Vorbis_Audio);
  ASSERT_EQ(audio.cbFormat, 18u);
  const WAVEFORMATEX* w = reinterpret_cast<const WAVEFORMATEX*>(audio.pbFormat);
  EXPECT_EQ(w->nChannels, 2);
  EXPECT_EQ(w->nSamplesPerSec, 44100u);
  EXPECT_EQ(w->cbSize, 0);

  DemuxGraph m(clip("mpeg2.mkv"));
  CMediaType m2 = m.type(0);
  EXPECT_EQ(m2.subtype, MEDIASUBTYPE_MPEG2_VIDEO);
  EXPECT_EQ(m2.formattype, FORMAT_MPEG2Video);
  uint32_t seqLength;
  memcpy(&seqLength, m2.pbFormat + 116, 4);
  EXPECT_EQ(m2.cbFormat, 132 + (seqLength > 4 ? seqLength : 4));
  EXPECT_EQ(memcmp(m2.pbFormat + 132, "\x00\x00\x01\xB3", 4), 0);  // the sequence header

  DemuxGraph a(clip("avi.mkv"));
  CMediaType vfw = a.type(0);
  EXPECT_EQ(vfw.subtype, kit_fourcc_subtype(kit_fourcc("XVID")));
  EXPECT_EQ(vfw.formattype, FORMAT_VideoInfo);
  EXPECT_GE(vfw.cbFormat, 88u);

  DemuxGraph three(clip("audio3.mkv"));
  EXPECT_EQ(three.type(1).subtype, MEDIASUBTYPE_DOLBY_AC3);
  EXPECT_EQ(three.type(1).cbFormat, 23u);
  // An AAC track's format block carries its AudioSpecificConfig (the
  // CodecPrivate, 5 bytes here: LC and its sync extension).
  const CMediaType aac = three.type(2);
  EXPECT_EQ(aac.subtype, MEDIASUBTYPE_AAC_Audio);
  ASSERT_EQ(aac.cbFormat, 18u + 5);
  EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(aac.pbFormat)->cbSize, 5);
  EXPECT_EQ(aac.pbFormat[18] >> 3, 2);  // audioObjectType LC
  EXPECT_EQ(three.type(3).subtype, MEDIASUBTYPE_LPCM_Audio);
  EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(three.type(3).pbFormat)->nSamplesPerSec, 8000u);
}

// Track 1 of `type` with `codec` and nothing else.
mkvw::bytes trackEntry(uint64_t type, const char* codec) {
  mkvw::bytes d = mkvw::unum(0xD7, 1);
  mkvw::append(d, mkvw::unum(0x83, type));
  mkvw::append(d, mkvw::str(0x86, codec));
  return mkvw::element(0xAE, d);
}

// A file of the writer's with the given tracks and one cluster.
std::string writeFile(const kit_test::TempEnv& env, const std::string& name, const mkvw::bytes& tracks,
                      const mkvw::bytes& extra = {}) {
  mkvw::cluster_t c;
  c.simpleBlock(1, mkvw::NONE, {100}, false);
  mkvw::file_t f = mkvw::file(mkvw::ebmlHeader(), tracks, {c}, false, extra);
  std::string path = env.dir() + "/" + name;
  kit_test::write_bytes(path, f.bytesOut);
  return path;
}

TEST_F(HostTest, MatroskaDemuxRefusals) {
  DemuxGraph webm(clip("webm.webm"), false);
  EXPECT_EQ(webm.connected, E_INVALIDARG);

  DemuxGraph none(writeFile(env, "none.mkv", trackEntry(17, "S_TEXT/UTF8")), false);
  EXPECT_EQ(none.connected, E_INVALIDARG);

  // A VFW track whose CodecPrivate is under 40 bytes gets no pin.
  DemuxGraph vfw(writeFile(env, "vfw.mkv", mkvw::videoTrack(1, "V_MS/VFW/FOURCC", mkvw::bytes(39, 0))), false);
  EXPECT_EQ(vfw.connected, E_INVALIDARG);
  // An AAC CodecID with a suffix is not A_AAC.
  DemuxGraph aac(writeFile(env, "aac.mkv", trackEntry(2, "A_AAC/MPEG4/LC")), false);
  EXPECT_EQ(aac.connected, E_INVALIDARG);

  mkvw::bytes many;
  for (int i = 1; i <= 33; i++) mkvw::append(many, mkvw::audioTrack(static_cast<uint64_t>(i)));
  DemuxGraph tooMany(writeFile(env, "many.mkv", many), false);
  EXPECT_EQ(tooMany.connected, E_INVALIDARG);

  // A damaged Cues element: the file still opens.
  mkvw::bytes cues = mkvw::element(0x1C53BB6B, mkvw::element(0xBB, mkvw::element(0xB7, mkvw::unum(0xF7, 999))));
  DemuxGraph damaged(writeFile(env, "cues.mkv", mkvw::videoTrack(1, "V_MPEG4/ISO/AVC", {1, 2, 3}), cues), false);
  EXPECT_EQ(damaged.connected, S_OK);
  EXPECT_EQ(damaged.pinNames, std::vector<std::wstring>{L"Video 0"});
}

TEST_F(HostTest, MatroskaDemuxDeliversALargeFrameWhole) {
  // A 70000-byte PCM frame on an audio pin of 32768-byte buffers: three
  // samples, the first with the frame's times, together the whole frame.
  mkvw::bytes pcm = trackEntry(2, "A_PCM/INT/LIT");
  mkvw::cluster_t c;
  c.simpleBlock(1, mkvw::NONE, {70000}, true);
  c.simpleBlock(1, mkvw::NONE, {10}, true);
  mkvw::file_t f = mkvw::file(mkvw::ebmlHeader(), pcm, {c});
  std::string path = env.dir() + "/large.mkv";
  kit_test::write_bytes(path, f.bytesOut);
  DemuxGraph g(path);
  ASSERT_EQ(g.connected, S_OK);
  ASSERT_TRUE(g.runToEnd());
  std::vector<Record> got = g.samples(0);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].length, 32768);
  EXPECT_EQ(got[1].length, 32768);
  EXPECT_EQ(got[2].length, 70000 - 65536);
  EXPECT_TRUE(got[0].timeValid);
  EXPECT_FALSE(got[1].timeValid);
  EXPECT_FALSE(got[2].timeValid);
  std::vector<BYTE> whole;
  for (int i = 0; i < 3; i++)
    whole.insert(whole.end(), got[static_cast<size_t>(i)].data.begin(), got[static_cast<size_t>(i)].data.end());
  std::vector<BYTE> stored(f.bytesOut.begin() + f.frames[0].position,
                           f.bytesOut.begin() + f.frames[0].position + 70000);
  EXPECT_EQ(whole, stored);
  EXPECT_EQ(got[3].length, 10);
}

// The sentences of the graph's EC_REFUSAL events so far.
std::vector<std::wstring> refusalEvents(DemuxGraph& g) {
  std::vector<std::wstring> said;
  IMediaEvent* events = nullptr;
  if (g.graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events)) != S_OK) return said;
  LONG code;
  LONG_PTR p1, p2;
  while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    if (code == EC_REFUSAL) said.emplace_back(reinterpret_cast<const WCHAR*>(p1));
    events->FreeEventParams(code, p1, p2);
  }
  events->Release();
  return said;
}

// A frame past 32 bits (a cut file's block claiming 5 GB) ends its track
// with a sentence that names its size, after the frames before it.
TEST_F(HostTest, MatroskaDemuxRefusesAFramePast32BitsByName) {
  mkvw::cluster_t c;
  c.simpleBlock(1, mkvw::NONE, {100}, true);
  mkvw::file_t f = mkvw::file(mkvw::ebmlHeader(), trackEntry(2, "A_PCM/INT/LIT"), {c}, true);
  const uint64_t claimed = uint64_t{5} << 30;
  mkvw::append(f.bytesOut, {0xA3, 0x01});
  for (int shift = 48; shift >= 0; shift -= 8) f.bytesOut.push_back(static_cast<uint8_t>(claimed >> shift));
  mkvw::append(f.bytesOut, {0x81, 0x00, 0x0A, 0x80});
  f.bytesOut.resize(f.bytesOut.size() + 1000, 0x55);
  const std::string path = env.dir() + "/huge.mkv";
  kit_test::write_bytes(path, f.bytesOut);
  DemuxGraph g(path);
  ASSERT_EQ(g.connected, S_OK);
  ASSERT_TRUE(g.runToEnd());
  const std::vector<Record> got = g.samples(0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].length, 100);
  EXPECT_EQ(refusalEvents(g), std::vector<std::wstring>{L"Matroska track 1: a frame of 5368709116 bytes passes the "
                                                        L"4294967295 bytes a frame may have: the track ends there"});
}

// Frames under zlib (ContentCompAlgo 0) go out inflated, one larger than a
// buffer over several samples; a frame that does not inflate is passed
// over; one that inflates past the track's bound (1 MB of sound) ends the
// track, said by name. Other algorithms and encryption: no pin, by name.
TEST_F(HostTest, MatroskaDemuxInflatesZlibFrames) {
  auto deflated = [](const std::vector<uint8_t>& in) {
    uLongf n = compressBound(static_cast<uLong>(in.size()));
    std::vector<uint8_t> out(n);
    EXPECT_EQ(compress(out.data(), &n, in.data(), static_cast<uLong>(in.size())), Z_OK);
    out.resize(n);
    return out;
  };
  std::vector<uint8_t> large(70000);
  for (size_t i = 0; i < large.size(); i++) large[i] = static_cast<uint8_t>(i * 7 + i / 300);
  const std::vector<uint8_t> small = {1, 2, 3, 4, 5}, packed = deflated(large);
  const std::vector<std::vector<uint8_t>> frames = {
      packed,          std::vector<uint8_t>(packed.begin(), packed.begin() + 40),  // cut: does not inflate
      deflated(small), deflated(std::vector<uint8_t>((1 << 20) + 1, 0)),           // one byte past the bound
      deflated(small),
  };
  auto zlibTrack = [](uint64_t algo, bool encrypted) {
    mkvw::bytes compression = mkvw::element(0x5034, mkvw::unum(0x4254, algo));
    if (encrypted) compression = mkvw::unum(0x5033, 1);
    mkvw::bytes d = mkvw::unum(0xD7, 1);
    mkvw::append(d, mkvw::unum(0x83, 2));
    mkvw::append(d, mkvw::str(0x86, "A_PCM/INT/LIT"));
    mkvw::append(d, mkvw::element(0x6D80, mkvw::element(0x6240, compression)));
    return mkvw::element(0xAE, d);
  };
  mkvw::cluster_t c;
  for (const auto& f : frames) c.simpleBlock(1, mkvw::NONE, {static_cast<uint32_t>(f.size())}, true);
  mkvw::file_t file = mkvw::file(mkvw::ebmlHeader(), zlibTrack(0, false), {c});
  for (size_t i = 0; i < frames.size(); i++)
    std::copy(frames[i].begin(), frames[i].end(), file.bytesOut.begin() + file.frames[i].position);
  const std::string path = env.dir() + "/zlib.mkv";
  kit_test::write_bytes(path, file.bytesOut);
  DemuxGraph g(path);
  ASSERT_EQ(g.connected, S_OK);
  ASSERT_TRUE(g.runToEnd());
  std::vector<Record> got = g.samples(0);
  ASSERT_EQ(got.size(), 4u);  // the large frame in three, the small one; then the track ended
  std::vector<uint8_t> whole;
  for (size_t i = 0; i < 3; i++) whole.insert(whole.end(), got[i].data.begin(), got[i].data.end());
  EXPECT_EQ(whole, large);
  EXPECT_TRUE(got[0].timeValid);
  EXPECT_EQ(got[3].data, small);
  // The sentence reaches the application on the graph's EC_REFUSAL event.
  EXPECT_EQ(refusalEvents(g),
            std::vector<std::wstring>{
                L"Matroska track 1: a zlib-compressed frame inflates past 1048576 bytes: the track ends there"});

  const struct {
    uint64_t algo;
    bool encrypted;
    const wchar_t* sentence;
  } refused[] = {
      {1, false,
       L"Matroska track 1 is compressed with bzlib (ContentCompAlgo 1): only zlib and header stripping are undone"},
      {2, false,
       L"Matroska track 1 is compressed with lzo (ContentCompAlgo 2): only zlib and header stripping are undone"},
      {0, true, L"Matroska track 1 is encrypted: encrypted tracks are not played"},
  };
  for (const auto& r : refused) {
    kit::refusal_build_begin();
    DemuxGraph none(writeFile(env, "refused.mkv", zlibTrack(r.algo, r.encrypted)), false);
    EXPECT_EQ(none.connected, E_INVALIDARG);
    // (The file is opened at each connection attempt; the build says each
    // sentence once.)
    const std::vector<std::wstring> notes = kit::refusal_build_end();
    ASSERT_FALSE(notes.empty());
    for (const std::wstring& n : notes) EXPECT_EQ(n, r.sentence);
  }
}

// A sink that wants no more (S_FALSE) or fails gets the end of its stream
// at once, and its frames are no longer read: the sample it refused is its
// last one offered, not one of every frame left in the file.
TEST_F(HostTest, MatroskaDemuxRefusedDeliveryEndsThatStream) {
  for (HRESULT answer : {S_FALSE, E_FAIL}) {
    SCOPED_TRACE(answer);
    DemuxGraph g(clip("h264_vorbis.mkv"));
    ASSERT_EQ(g.connected, S_OK);
    ASSERT_EQ(g.sinks.size(), 2u);
    for (auto* sink : g.sinks) sink->refuse_after(2, answer);
    ASSERT_TRUE(g.runToEnd());
    for (size_t i = 0; i < g.sinks.size(); i++) {
      EXPECT_EQ(g.samples(i).size(), 2u) << "pin " << i;
      EXPECT_EQ(g.sinks[i]->offered(), 3) << "pin " << i;
    }
    g.control->Stop();
  }
}

TEST_F(HostTest, MatroskaDemuxEndsCutAndCorruptFilesInTime) {
  std::vector<BYTE> clipBytes = dstest::read_file(clip("h264_vorbis.mkv"));
  for (size_t cut : {size_t{12000}, size_t{20000}, clipBytes.size() - 100}) {  // all in clusters
    SCOPED_TRACE(cut);
    std::string path = env.dir() + "/cut.mkv";
    kit_test::write_bytes(path, std::vector<uint8_t>(clipBytes.begin(), clipBytes.begin() + static_cast<long>(cut)));
    DemuxGraph g(path);
    ASSERT_EQ(g.connected, S_OK);
    auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(g.runToEnd());  // every pin gets its end of stream
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_FALSE(g.samples(0).empty());
  }
}

// A segment that claims 2^31 bytes, in a sparse file of that size: behind
// the clip's clusters (and its last cue) lie 2 GB of zeros. Connecting reads
// a bounded amount of them to estimate the duration (it used to scan all of
// them first: more than a minute), and the estimate comes from the clip's
// frames.
TEST_F(HostTest, MatroskaDemuxDurationScanIsBounded) {
  for (const char* name : {"h264_vorbis.mkv", "nocues.mkv"}) {
    SCOPED_TRACE(name);
    std::vector<BYTE> bytes = dstest::read_file(clip(name));
    const uint8_t segmentId[4] = {0x18, 0x53, 0x80, 0x67};
    auto at = std::search(bytes.begin(), bytes.end(), segmentId, segmentId + 4) - bytes.begin();
    ASSERT_LT(static_cast<size_t>(at) + 12, bytes.size());
    ASSERT_EQ(bytes[static_cast<size_t>(at) + 4], 0x01);  // an 8-byte size
    const uint64_t size = uint64_t{1} << 31;
    for (int i = 0; i < 7; i++)
      bytes[static_cast<size_t>(at) + 5 + static_cast<size_t>(i)] = static_cast<BYTE>(size >> (8 * (6 - i)));
    const std::string path = env.dir() + "/sparse.mkv";
    kit_test::write_bytes(path, bytes);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(at + 12 + size)), 0);
    const auto before = std::chrono::steady_clock::now();
    DemuxGraph g(path);
    ASSERT_EQ(g.connected, S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));  // not 2 GB read
    IMediaSeeking* s = g.seeking(0);
    LONGLONG duration = 0;
    s->GetDuration(&duration);
    s->Release();
    EXPECT_NEAR(duration / 10000, 2000, 50);  // the clip's 2 s, from its frames
  }
}

TEST_F(HostTest, MatroskaDemuxSeeksToTheKeyFrameAtOrBefore) {
  for (const char* file : {"h264_vorbis.mkv", "nocues.mkv"}) {
    SCOPED_TRACE(file);
    DemuxGraph g(clip(file));
    ASSERT_EQ(g.connected, S_OK);
    ASSERT_EQ(g.control->Pause(), S_OK);
    ASSERT_TRUE(g.endFirstPass());
    IMediaSeeking* s = g.seeking(0);
    LONGLONG at = 10000000;  // 1 s
    ASSERT_EQ(s->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    ASSERT_TRUE(g.runToEnd());
    s->Release();
    // Key frames every 12 frames at 25/s: the one at or before 1 s is at
    // 0.96 s (ffprobe's K flags); the sample times count from the seek.
    std::vector<Record> video = g.samples(0, true);
    ASSERT_FALSE(video.empty());
    EXPECT_TRUE(video[0].timeValid);
    EXPECT_LE(video[0].start, 0);
    EXPECT_GT(video[0].start, -12 * 400000);
    // The audio too restarts at its last frame at or before 1 s (the three
    // Vorbis headers first).
    std::vector<Record> audio = g.samples(1, true);
    ASSERT_GT(audio.size(), 3u);
    EXPECT_TRUE(audio[3].timeValid);
    EXPECT_LE(audio[3].start, 0);
    EXPECT_GT(audio[3].start, -1000000);
    for (size_t p = 0; p < g.pins.size(); p++) {
      int discontinuities = 0;
      for (const Record& r : g.samples(p, true)) discontinuities += r.discontinuity;
      EXPECT_EQ(discontinuities, 1) << "pin " << p;
    }
  }
}

TEST_F(HostTest, MatroskaDemuxRateAndStopPosition) {
  {
    DemuxGraph g(clip("h264_vorbis.mkv"));
    IMediaSeeking* s = g.seeking(0);
    ASSERT_EQ(s->SetRate(2.0), S_OK);
    ASSERT_TRUE(g.runToEnd());
    s->Release();
    // Audio ends at once; video times are halved.
    EXPECT_TRUE(g.samples(1).empty());
    std::vector<Record> video = g.samples(0);
    std::vector<Packet> list = packets(clip("h264_vorbis.mkv"));
    std::vector<Packet> want;
    for (const Packet& k : list)
      if (k.stream == 0) want.push_back(k);
    ASSERT_EQ(video.size(), want.size());
    for (size_t i = 0; i < video.size(); i++) EXPECT_EQ(video[i].start, want[i].pts * 10000 / 2) << i;
  }
  {
    DemuxGraph g(clip("h264_vorbis.mkv"));
    IMediaSeeking* s = g.seeking(0);
    LONGLONG stop = 15000000;  // 1.5 s: delivery ends 1 s before it
    ASSERT_EQ(s->SetPositions(nullptr, 0, &stop, AM_SEEKING_AbsolutePositioning), S_OK);
    ASSERT_TRUE(g.runToEnd());
    s->Release();
    for (size_t p = 0; p < g.pins.size(); p++)
      for (const Record& r : g.samples(p))
        if (r.timeValid) {
          EXPECT_LE(r.start, 5000000);
        }
    EXPECT_FALSE(g.samples(0).empty());
  }
}

TEST_F(HostTest, MatroskaDemuxSetPositionsFlags) {
  DemuxGraph g(clip("h264_vorbis.mkv"));
  IMediaSeeking* video = g.seeking(0);
  IMediaSeeking* audio = g.seeking(1);
  LONGLONG current = 5000000, stop = 10000000, c, s;
  EXPECT_EQ(video->SetPositions(nullptr, 0, nullptr, 0), S_FALSE);  // no bits: and the video pin seeks now
  EXPECT_EQ(audio->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);  // no effect
  audio->GetPositions(&c, &s);
  EXPECT_EQ(c, 0);
  struct Case {
    DWORD currentFlags, stopFlags;
    LONGLONG wantCurrent, wantStop;
  } cases[] = {
      {AM_SEEKING_AbsolutePositioning, AM_SEEKING_AbsolutePositioning, 5000000, 10000000},
      {AM_SEEKING_RelativePositioning, AM_SEEKING_RelativePositioning, 10000000, 20000000},
      {AM_SEEKING_AbsolutePositioning, AM_SEEKING_IncrementalPositioning, 5000000, 15000000},
      {AM_SEEKING_NoPositioning, AM_SEEKING_AbsolutePositioning, 5000000, 10000000},
  };
  for (const Case& k : cases) {
    LONGLONG cur = current, st = stop;
    EXPECT_EQ(video->SetPositions(&cur, k.currentFlags, &st, k.stopFlags), S_OK);
    video->GetPositions(&c, &s);
    EXPECT_EQ(c, k.wantCurrent);
    EXPECT_EQ(s, k.wantStop);
  }
  DWORD caps = 0;
  video->GetCapabilities(&caps);
  EXPECT_EQ(caps, 0x3Fu);
  caps = 0x40;
  EXPECT_EQ(video->CheckCapabilities(&caps), S_FALSE);
  EXPECT_EQ(video->GetCurrentPosition(&c), E_NOTIMPL);
  EXPECT_EQ(video->IsFormatSupported(&TIME_FORMAT_FRAME), S_FALSE);
  EXPECT_EQ(video->IsFormatSupported(nullptr), S_FALSE);
  EXPECT_EQ(video->ConvertTimeFormat(&c, &TIME_FORMAT_FRAME, 5, nullptr), E_INVALIDARG);
  EXPECT_EQ(video->SetRate(-1.0), E_INVALIDARG);
  EXPECT_EQ(audio->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), E_NOTIMPL);
  EXPECT_EQ(video->SetTimeFormat(&TIME_FORMAT_NONE), S_OK);
  EXPECT_EQ(audio->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);  // the role moved
  video->Release();
  audio->Release();

  IAMExtendedSeeking* ex = nullptr;
  ASSERT_EQ(g.demux->QueryInterface(IID_IAMExtendedSeeking, reinterpret_cast<void**>(&ex)), S_OK);
  LONG capabilities = 0;
  EXPECT_EQ(ex->get_ExSeekCapabilities(&capabilities), S_OK);
  EXPECT_EQ(capabilities, 1);
  UINT count = 0;
  EXPECT_EQ(ex->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ITypeInfo* info = nullptr;
  EXPECT_TRUE(FAILED(ex->GetTypeInfo(0, 0, &info)));
  WCHAR name[] = L"get_ExSeekCapabilities";
  LPOLESTR names[] = {name};
  DISPID id;
  EXPECT_TRUE(FAILED(ex->GetIDsOfNames(GUID_NULL, names, 1, 0, &id)));
  EXPECT_EQ(ex->put_PlaybackSpeed(2.0), S_OK);
  double speed = 0;
  ex->get_PlaybackSpeed(&speed);
  EXPECT_EQ(speed, 2.0);
  ex->Release();
}

TEST_F(HostTest, MatroskaDemuxStopsWhileEveryBufferIsHeld) {
  DemuxGraph g(clip("h264_vorbis.mkv"), false);
  dstest::HoldingSinks hold(g.graph, g.pins);
  ASSERT_EQ(g.control->Pause(), S_OK);
  // The thread stops when one pin's buffers are all downstream (15 video
  // or 20 audio) and waits in GetDeliveryBuffer.
  EXPECT_TRUE(hold.waitUntil([&] { return hold.held(0) == 15 || hold.held(1) == 20; }));
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(g.control->Stop(), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
}

// Two audio tracks, each with a decoder of its own: one audio stream plays
// (the first track's, into the one audio renderer and the --wav file); the
// other track's pin is left to a capture sink.
TEST_F(HostTest, GraphrunPlaysTheFirstOfTwoAudioTracks) {
  std::string dir = env.dir() + "/filters";
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  for (const char* name : {"libpellarion.so", "libglandor.so", "libvelitra.so", "libmirovel.so"})
    ASSERT_EQ(symlink((std::string(KIT_BIN) + "/filters/" + name).c_str(), (dir + "/" + name).c_str()), 0);
  kit_test::ProgramRun run = kit_test::run_program(env.dir(), std::string(KIT_BIN) + "/tools/graphrun/graphrun",
                                                   {"--fast", "--wav=out.wav", clip("twoaudio.mka")},
                                                   {"KIT_FILTER_PATH=" + dir, "KIT_REGISTRY=" + env.registry()}, 60);
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_EQ(run.count("filter \"Audio Renderer\""), 1) << run.output;
  EXPECT_TRUE(run.has("pin \"Audio 0\" out -> \"Brisolt MP3 Decoder Filter\"")) << run.output;
  EXPECT_TRUE(run.has("pin \"Audio 1\" out -> \"Capture")) << run.output;
  // The file holds the first track: mono, 48 kHz, about a second.
  std::vector<uint8_t> wav = kit_test::read_bytes(env.path("out.wav"));
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav[22] | wav[23] << 8, 1);
  EXPECT_EQ(wav[24] | wav[25] << 8 | wav[26] << 16, 48000);
  EXPECT_NEAR(static_cast<double>(wav.size() - 44) / (48000 * 2), 1.0, 0.1);
}

TEST_F(HostTest, MatroskaDemuxRegistrationMakesTheSourceOfferMatroska) {
  kit::dshow::install();
  ASSERT_EQ(kit::com::register_library(library().c_str()), S_OK);
  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph)),
            S_OK);
  std::string path = clip("h264_vorbis.mkv");
  std::wstring wide(path.begin(), path.end());
  IBaseFilter* source = nullptr;
  ASSERT_EQ(graph->AddSourceFilter(wide.c_str(), L"source", &source), S_OK);
  IPin* out = nullptr;
  source->FindPin(L"Output", &out);
  IEnumMediaTypes* e = nullptr;
  out->EnumMediaTypes(&e);
  AM_MEDIA_TYPE* mt = nullptr;
  ULONG got = 0;
  ASSERT_EQ(e->Next(1, &mt, &got), S_OK);
  EXPECT_EQ(mt->majortype, MEDIATYPE_Stream);
  EXPECT_EQ(mt->subtype, MEDIASUBTYPE_MatroskaStream);
  DeleteMediaType(mt);
  e->Release();
  out->Release();
  source->Release();
  graph->Release();
}

TEST_F(HostTest, GraphrunPlaysAMatroskaClipIntoCaptureSinks) {
  // Only pellarion on the filter path.
  std::string dir = env.dir() + "/filters";
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  ASSERT_EQ(symlink(library().c_str(), (dir + "/libpellarion.so").c_str()), 0);
  kit_test::ProgramRun run = kit_test::run_program(env.dir(), std::string(KIT_BIN) + "/tools/graphrun/graphrun",
                                                   {"--fast", "--capture", clip("h264_vorbis.mkv")},
                                                   {"KIT_FILTER_PATH=" + dir, "KIT_REGISTRY=" + env.registry()}, 60);
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(run.has("pin \"Video 0\" out -> \"Capture Sink\""));
  EXPECT_TRUE(run.has("pin \"Audio 1\" out -> \"Capture Sink 0001\""));
  EXPECT_TRUE(run.has("event EC_COMPLETE"));
  std::vector<Packet> list = packets(clip("h264_vorbis.mkv"));
  // Every video packet's line, in order, with its time from the first block.
  size_t at = 0;
  for (const Packet& k : list) {
    if (k.stream != 0) continue;
    char line[160];
    snprintf(line, sizeof line, "capture \"Capture Sink\": sample %zu len %ld time %lld-%lld CRC32:%08x", at, k.size,
             k.pts * 10000, k.pts * 10000 + 1, k.crc);
    EXPECT_TRUE(run.has(line)) << line;
    at++;
  }
  EXPECT_EQ(at, 50u);

  // A seek through the graph reaches pellarion through the capture sinks.
  run = kit_test::run_program(env.dir(), std::string(KIT_BIN) + "/tools/graphrun/graphrun",
                              {"--fast", "--capture", "--seek=1", clip("h264_vorbis.mkv")},
                              {"KIT_FILTER_PATH=" + dir, "KIT_REGISTRY=" + env.registry()}, 60);
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(run.has("SetPositions(1.0000 s): 0x00000000"));
  EXPECT_EQ(run.count("discontinuity"), 2);  // one per pin
}

}  // namespace
