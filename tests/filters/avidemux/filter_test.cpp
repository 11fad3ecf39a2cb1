// The AVI demultiplexer filter in a graph: file source, tressin and one
// capture sink per output pin (the platform seeds "SubMediaTypes"). What
// reaches the sinks is compared with ffprobe's packet lists of the
// committed clips (size, CRC-32, key flag, order).
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "filters/avidemux/filter.h"
#include "filters/mediatypes.h"
#include "tests/filters/avidemux/packets.h"
#include "host/host.h"
#include "program.h"
#include "testhost.h"
#include "tests/dshow/demuxgraph.h"
#include "tests/dshow/holdingsink.h"
#include "tests/dshow/support.h"

namespace {

using kit_test::HostTest;
using Record = dstest::Record;

std::string clip(const std::string& name) { return std::string(KIT_DATA) + "/avidemux/" + name; }
std::string library() { return std::string(KIT_BIN) + "/filters/libtressin.so"; }

using avitest::Packet;
using avitest::packets;

// Passing false for attachSinks leaves the output pins free, so that a test can connect sinks of
// its own, as the one with HoldingSinks does.
struct DemuxGraph : dstest::DemuxGraph {
  explicit DemuxGraph(const std::string& file, bool attachSinks = true)
      : dstest::DemuxGraph(library(), CLSID_AviDemux, file, attachSinks) {}
};

// A copy of a clip in the test's folder with `edit` applied.
std::string editedCopy(const kit_test::TempEnv& env, const std::string& name, const std::string& as,
                       const std::function<void(std::vector<BYTE>&)>& edit) {
  // The clip is read whole and edited in memory, so the committed file stays as it is. The edit
  // may also shorten the vector, and what is left is written under the new name.
  std::vector<BYTE> d = dstest::read_file(clip(name));
  edit(d);
  std::string path = env.path(as);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(d.data()), static_cast<long>(d.size()));
  return path;
}

// Offset of the first `tag` in `d`.
size_t find(const std::vector<BYTE>& d, const char* tag, size_t from = 0) {
  // The scan goes byte by byte with no regard to chunk bounds, so a tag inside a payload matches
  // too. Callers that need a later occurrence pass `from`. The test i + 4 <= size keeps memcmp
  // inside the buffer.
  for (size_t i = from; i + 4 <= d.size(); i++)
    if (memcmp(d.data() + i, tag, 4) == 0) return i;
  // The size of `d` stands for "not found", so a caller that isn't sure of the tag must compare
  // with it before using the offset.
  return d.size();
}

// Overwrites four bytes in the host's byte order, which matches the little-endian fields of an AVI
// on a little-endian host. The caller must see to it that at + 4 lies within `d`.
void put32(std::vector<BYTE>& d, size_t at, uint32_t v) { memcpy(d.data() + at, &v, 4); }

// Checks that `got` (the samples of a video pin) are the stream's packets,
// one per sample, at the times of their frames (40 ms each); a frame over
// several samples carries its time on its first.
void expectVideoFrames(const std::vector<Record>& got, const std::vector<Packet>& want, bool indexed) {
  std::vector<std::vector<BYTE>> frames;
  std::vector<const Record*> heads;
  for (const Record& r : got) {
    // A valid time opens a new frame and a sample without one continues the last. The test for an
    // empty list lets the first sample open a frame even without a time, so that back() has
    // something to return.
    if (r.timeValid || frames.empty()) {
      frames.emplace_back();
      heads.push_back(&r);
    }
    frames.back().insert(frames.back().end(), r.data.begin(), r.data.end());
  }
  // The counts must agree before the loop, which uses one index for both vectors. A failed ASSERT
  // leaves only this helper, and the calling test goes on.
  ASSERT_EQ(frames.size(), want.size());
  for (size_t i = 0; i < frames.size(); i++) {
    ASSERT_EQ(static_cast<long>(frames[i].size()), want[i].size) << "frame " << i;
    EXPECT_EQ(dstest::crc32(frames[i].data(), frames[i].size()), want[i].crc) << "frame " << i;
    // Without an index no sample is expected to be marked as a sync point, not even where ffprobe
    // reports a key frame.
    EXPECT_EQ(heads[i]->sync, indexed && want[i].key) << "frame " << i;
    // Times are in units of 100 ns, so 40 ms are 400000. Frame 52, for example, runs from 20800000
    // to 21200000.
    EXPECT_EQ(heads[i]->start, want[i].pts * 400000) << "frame " << i;
    EXPECT_EQ(heads[i]->stop, (want[i].pts + 1) * 400000) << "frame " << i;
  }
}

// Checks that the audio samples hold the stream's chunks whole, packed in
// order into buffers of `buffer` bytes as far as they fit.
void expectAudioChunks(const std::vector<Record>& got, const std::vector<Packet>& want, LONG buffer) {
  // Counts the chunks matched so far over all samples, so a chunk that is lost, repeated or out of
  // order shifts the comparison and fails a CRC or the final count.
  size_t next = 0;
  for (size_t s = 0; s < got.size(); s++) {
    const Record& r = got[s];
    size_t at = 0;
    while (at < r.data.size()) {
      ASSERT_LT(next, want.size()) << "sample " << s;
      // This must come before the CRC, which reads the chunk's full size from the sample and would
      // otherwise run past its end.
      ASSERT_LE(at + static_cast<size_t>(want[next].size), r.data.size()) << "a chunk split at sample " << s;
      EXPECT_EQ(dstest::crc32(r.data.data() + at, static_cast<size_t>(want[next].size)), want[next].crc);
      at += static_cast<size_t>(want[next].size);
      next++;
    }
    EXPECT_LE(r.length, buffer);
    if (next < want.size()) {
      // The next chunk must not have fitted. With a buffer of 1000 bytes and 900 used, a next
      // chunk of 200 gives 1100 and passes, while one of 100 gives 1000 and fails, as it should
      // have been packed into this sample. The last sample is exempt because no chunk follows it.
      EXPECT_GT(r.length + want[next].size, buffer) << "sample " << s << " not filled";
    }
  }
  EXPECT_EQ(next, want.size());
}

TEST_F(HostTest, AviDemuxDeliversFfprobesChunks) {
  // audioStream is the stream's number in the file, used to pick ffprobe's packets, and not the
  // pin's index. `indexed` tells whether key flags are expected on the video samples.
  struct Case {
    const char* file;
    std::vector<std::wstring> pins;
    bool indexed;
    int audioStream;
  } cases[] = {
      {"mpeg4_mp3.avi", {L"Video 0", L"Audio 1"}, true, 1}, {"opendml.avi", {L"Video 0", L"Audio 1"}, true, 1},
      {"opendml1.avi", {L"Video 0", L"Audio 1"}, true, 1},  {"noindex.avi", {L"Video 0", L"Audio 1"}, false, 1},
      {"short15.avi", {L"Video 0", L"Audio 1"}, false, 1},  {"mpeg4_pcm.avi", {L"Video 0", L"Audio 1"}, true, 1},
      {"two_audio.avi", {L"Video 0", L"Audio 1"}, true, 1}, {"adpcm.avi", {L"Audio 0"}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    DemuxGraph g(clip(c.file));
    ASSERT_EQ(g.connected, S_OK);
    ASSERT_EQ(g.pinNames, c.pins);
    ASSERT_TRUE(g.runToEnd());
    // The audio pin is the last one: index 1 beside a video pin, index 0 in adpcm.avi, which has
    // no video.
    size_t audioPin = c.pins.size() - 1;
    if (c.pins.size() == 2) expectVideoFrames(g.samples(0), packets(clip(c.file), 0), c.indexed);
    ALLOCATOR_PROPERTIES props = g.allocator(audioPin);
    EXPECT_EQ(props.cBuffers, 6);
    // The buffer size is the one the pin's allocator really has, so the packing is checked against
    // the negotiated value and not a constant.
    expectAudioChunks(g.samples(audioPin), packets(clip(c.file), c.audioStream), props.cbBuffer);
    std::vector<Record> audio = g.samples(audioPin);
    ASSERT_FALSE(audio.empty());
    EXPECT_EQ(audio[0].start, 0);
  }
}

TEST_F(HostTest, AviDemuxMediaTypes) {
  DemuxGraph g(clip("mpeg4_mp3.avi"));
  ASSERT_EQ(g.connected, S_OK);
  CMediaType video = g.type(0);
  EXPECT_EQ(video.subtype, MEDIASUBTYPE_MPEG4_Video);  // FMP4, as seeded
  ASSERT_EQ(video.formattype, FORMAT_VideoInfoExt);
  uint32_t total, bitRate;
  // Offset 88 is just behind the VIDEOINFOHEADER, 48 bytes up to bmiHeader and 40 for the bitmap
  // header. The extended format keeps its total size there.
  memcpy(&total, video.pbFormat + 88, 4);
  // dwBitRate follows the two 16-byte rectangles, hence offset 32.
  memcpy(&bitRate, video.pbFormat + 32, 4);
  EXPECT_EQ(total, video.cbFormat);  // 96: ffmpeg keeps the VOL header in the stream
  const auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(video.pbFormat);
  EXPECT_EQ(v->bmiHeader.biSize, 40u);
  EXPECT_EQ(v->bmiHeader.biWidth, 128);
  EXPECT_EQ(v->bmiHeader.biHeight, 96);
  EXPECT_EQ(v->bmiHeader.biCompression, kit_fourcc("FMP4"));
  LONGLONG duration = 0;
  IMediaSeeking* s = g.seeking(0);
  s->GetDuration(&duration);
  s->Release();
  // 76 frames of 400000 units make 30400000, or 3.04 s.
  EXPECT_EQ(duration, 30400000);  // 76 frames, the empty one included
  size_t length = dstest::read_file(clip("mpeg4_mp3.avi")).size();
  // The division by the 3040 ms comes first and drops the remainder, and the expected value
  // depends on that order. A length of 304999 bytes would give 100 bytes per ms and so 800000
  // bit/s, where multiplying first would give 802628.
  EXPECT_EQ(bitRate, static_cast<uint32_t>(length / 3040 * 8000));
  CMediaType audio = g.type(1);
  EXPECT_EQ(audio.subtype, kit_fourcc_subtype(0x55));
  ASSERT_EQ(audio.formattype, FORMAT_WaveFormatEx);
  const auto* w = reinterpret_cast<const WAVEFORMATEX*>(audio.pbFormat);
  EXPECT_EQ(w->wFormatTag, 0x55);
  EXPECT_EQ(w->nSamplesPerSec, 32000u);
  EXPECT_EQ(w->nChannels, 1);
  EXPECT_EQ(g.allocator(0).cBuffers, 6);

  DemuxGraph pcm(clip("mpeg4_pcm.avi"));
  CMediaType p = pcm.type(1);
  EXPECT_EQ(p.subtype, MEDIASUBTYPE_PCM);
  EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(p.pbFormat)->cbSize, 0);
  DemuxGraph ima(clip("adpcm.avi"));
  EXPECT_EQ(ima.type(0).subtype, kit_fourcc_subtype(0x11));
}

// Pauses, waits for the first pass and seeks pin 0 to `t`; the flags' actual
// start comes back in `t`.
HRESULT seekTo(DemuxGraph& g, LONGLONG* t, DWORD flags = AM_SEEKING_AbsolutePositioning) {
  // The pause starts a pass from the beginning of the file, and waiting for its end keeps its
  // samples from mixing with those after the seek. Tests then read the later ones with samples(0,
  // true).
  EXPECT_EQ(g.control->Pause(), S_OK);
  EXPECT_TRUE(g.endFirstPass());
  IMediaSeeking* s = g.seeking(0);
  // Only the start is set and the stop position is left alone. `t` is both input and output: with
  // AM_SEEKING_ReturnTime the filter writes back the start it took.
  HRESULT hr = s->SetPositions(t, flags, nullptr, AM_SEEKING_NoPositioning);
  s->Release();
  return hr;
}

// The video key frame at or before frame n (ffprobe's flags), and its packet.
Packet keyAtOrBefore(const std::string& file, int n) {
  Packet key{};
  // The loop doesn't stop at the first match, so the last key frame that qualifies wins. If there
  // is none, the zeroed packet comes back.
  for (const Packet& p : packets(file, 0))
    if (p.pts <= n && p.key) key = p;
  return key;
}

TEST_F(HostTest, AviDemuxSeeksToThePrecedingKeyFrame) {
  for (const char* file : {"mpeg4_mp3.avi", "opendml.avi"}) {
    SCOPED_TRACE(file);
    const Packet key = keyAtOrBefore(clip(file), 52);
    // Makes sure the clip fits the test: were frame 52 itself a key frame, going back to an
    // earlier one would not be exercised.
    ASSERT_LT(key.pts, 52);
    DemuxGraph g(clip(file));
    LONGLONG t = 52 * 400000;  // frame 52
    ASSERT_EQ(seekTo(g, &t, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime), S_OK);
    EXPECT_EQ(t, 52 * 400000);  // key-frame seeking is off: the start stays
    ASSERT_TRUE(g.runToEnd());
    std::vector<Record> v = g.samples(0, true);
    ASSERT_FALSE(v.empty());
    EXPECT_TRUE(v[0].discontinuity);
    EXPECT_TRUE(v[0].sync);
    // The start is relative to the requested position and therefore negative for the lead-in. A
    // key frame at 48 would give (48 - 52) * 400000 = -1600000, 160 ms early.
    EXPECT_EQ(v[0].start, (key.pts - 52) * 400000);  // from the key frame, before the start
    EXPECT_EQ(v[0].crc, key.crc);
  }
}

TEST_F(HostTest, AviDemuxKeyFrameSeekingReturnsTheKeyFrameTime) {
  struct Value {
    DWORD type;
    DWORD data;
    bool on;
  } values[] = {{REG_DWORD, 1, true}, {REG_DWORD, 0, false}, {REG_SZ, 1, false}};
  // The REG_SZ case carries the same data as the one that switches the option on, so it shows that
  // the value's type counts too.
  for (const Value& value : values) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\DirectX\\DirectShow\\AVIDemux", 0, nullptr, 0,
                              0, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The value is written before the graph is built further down, so the filter finds it whenever
    // it looks. All three cases store the same four bytes.
    RegSetValueExW(key, L"KeyFrameSeeking", 0, value.type, reinterpret_cast<const BYTE*>(&value.data), 4);
    RegCloseKey(key);
    const long long frame = keyAtOrBefore(clip("mpeg4_mp3.avi"), 52).pts;
    DemuxGraph g(clip("mpeg4_mp3.avi"));
    LONGLONG t = 52 * 400000;
    ASSERT_EQ(seekTo(g, &t, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime), S_OK);
    // The audio chunk holding 2.08 s starts after the key frame.
    EXPECT_EQ(t, value.on ? frame * 400000 : 52 * 400000LL);
    ASSERT_TRUE(g.runToEnd());
    std::vector<Record> v = g.samples(0, true);
    ASSERT_FALSE(v.empty());
    // With the option on, the key frame is itself the start and gets time 0. With it off, the
    // start stays at frame 52 and the key frame lies before it.
    EXPECT_EQ(v[0].start, value.on ? 0 : (frame - 52) * 400000);
  }
}

TEST_F(HostTest, AviDemuxPlaysKeyFramesBackwards) {
  DemuxGraph g(clip("opendml.avi"));
  ASSERT_EQ(g.control->Pause(), S_OK);
  ASSERT_TRUE(g.endFirstPass());
  IAMExtendedSeeking* ex = nullptr;
  ASSERT_EQ(g.demux->QueryInterface(IID_IAMExtendedSeeking, reinterpret_cast<void**>(&ex)), S_OK);
  EXPECT_EQ(ex->put_PlaybackSpeed(0), E_INVALIDARG);
  ASSERT_EQ(ex->put_PlaybackSpeed(-1.0), S_OK);
  ex->Release();
  IMediaSeeking* s = g.seeking(0);
  // 3 s corresponds to frame 75, so playing backwards from here is expected to pass all the key
  // frames of the clip.
  LONGLONG t = 30000000;
  ASSERT_EQ(s->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  s->Release();
  ASSERT_TRUE(g.runToEnd());
  EXPECT_TRUE(g.samples(1, true).empty());  // audio plays only at rate 1
  std::vector<Packet> keys;
  for (const Packet& p : packets(clip("opendml.avi"), 0))
    if (p.key) keys.insert(keys.begin(), p);
  std::vector<Record> v = g.samples(0, true);
  ASSERT_EQ(v.size(), keys.size());
  for (size_t i = 0; i < v.size(); i++) {
    EXPECT_EQ(v[i].crc, keys[i].crc) << i;
    // Each key frame is delivered without its neighbours in the stream, so each one must be
    // flagged as a discontinuity.
    EXPECT_TRUE(v[i].sync && v[i].discontinuity) << i;
    if (i) {
      // The pictures run backwards but their sample times must still rise, since the graph's clock
      // only goes forward.
      EXPECT_GT(v[i].start, v[i - 1].start) << i;
    }
  }
}

TEST_F(HostTest, AviDemuxUnindexedFilesPlayOnlyFromTheStart) {
  DemuxGraph g(clip("short15.avi"));
  ASSERT_EQ(g.connected, S_OK);
  IMediaSeeking* s = g.seeking(0);
  DWORD caps = 0;
  s->GetCapabilities(&caps);
  // 0x38 is CanGetCurrentPos, CanGetStopPos and CanGetDuration: the pin reports positions but
  // offers no seeking.
  EXPECT_EQ(caps, 0x38u);
  s->Release();
  IAMExtendedSeeking* ex = nullptr;
  g.demux->QueryInterface(IID_IAMExtendedSeeking, reinterpret_cast<void**>(&ex));
  // Set to 1 so that the 0 expected below can only come from the call.
  LONG exCaps = 1;
  ex->get_ExSeekCapabilities(&exCaps);
  EXPECT_EQ(exCaps, 0);
  ex->Release();
  LONGLONG t = 20000000;
  EXPECT_EQ(seekTo(g, &t), VFW_E_INVALID_FILE_FORMAT);
  // Going back to 0 needs no index, so it's accepted after the seek to 2 s was refused, and the
  // whole stream must then arrive again.
  t = 0;
  s = g.seeking(0);
  EXPECT_EQ(s->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  s->Release();
  ASSERT_TRUE(g.runToEnd());
  expectVideoFrames(g.samples(0, true), packets(clip("short15.avi"), 0), false);

  DemuxGraph indexed(clip("short05.avi"));
  s = indexed.seeking(0);
  s->GetCapabilities(&caps);
  // With an index the seeking bits 0x07 (absolute, forwards, backwards) and 0x40 (play backwards)
  // join the 0x38 above.
  EXPECT_EQ(caps, 0x7Fu);
  s->Release();
}

// The time formats: media time only, any other refused as no time format
// (the Matroska filter answers S_FALSE and E_INVALIDARG); unseekable, the
// AVI pins still answer them.
TEST_F(HostTest, AviDemuxTimeFormatAnswers) {
  for (const char* name : {"short05.avi", "short15.avi"}) {
    SCOPED_TRACE(name);
    DemuxGraph g(clip(name));
    ASSERT_EQ(g.connected, S_OK);
    IMediaSeeking* s = g.seeking(0);
    EXPECT_EQ(s->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(s->IsFormatSupported(&TIME_FORMAT_FRAME), VFW_E_NO_TIME_FORMAT);
    EXPECT_EQ(s->IsFormatSupported(nullptr), VFW_E_NO_TIME_FORMAT);
    LONGLONG out = 0;
    EXPECT_EQ(s->ConvertTimeFormat(&out, &TIME_FORMAT_FRAME, 5, nullptr), E_NOTIMPL);
    // A null target format stands for the current one, media time, so the value passes through
    // unchanged.
    EXPECT_EQ(s->ConvertTimeFormat(&out, nullptr, 5, &TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(out, 5);
    EXPECT_EQ(s->ConvertTimeFormat(nullptr, nullptr, 5, nullptr), E_POINTER);
    EXPECT_EQ(s->SetTimeFormat(&TIME_FORMAT_FRAME), E_NOTIMPL);
    EXPECT_EQ(s->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(s->IsUsingTimeFormat(nullptr), S_FALSE);
    EXPECT_EQ(s->SetRate(0), E_INVALIDARG);
    s->Release();
  }
}

TEST_F(HostTest, AviDemuxStartBeyondTheEndStillEnds) {
  DemuxGraph g(clip("mpeg4_mp3.avi"));
  // 1000 s, far behind the end of a clip of 3.04 s. The seek is still accepted, and playback ends
  // without any video sample.
  LONGLONG t = 1000 * 10000000LL;
  ASSERT_EQ(seekTo(g, &t), S_OK);
  ASSERT_TRUE(g.runToEnd());  // each pin's end of stream
  EXPECT_TRUE(g.samples(0, true).empty());
}

TEST_F(HostTest, AviDemuxTrackSelection) {
  DemuxGraph g(clip("two_audio.avi"));
  ASSERT_EQ(g.connected, S_OK);
  ITrackSelect* t = nullptr;
  ASSERT_EQ(g.demux->QueryInterface(IID_ITrackSelect, reinterpret_cast<void**>(&t)), S_OK);
  int n = -1, a = 0, b = 0, c = 0;
  EXPECT_EQ(t->GetAudioStreamCountInProgram(&n), S_OK);
  EXPECT_EQ(n, 2);
  // The active stream is counted among the audio streams only, so 0 here is the file's stream 1.
  EXPECT_EQ(t->GetActiveAudioStreamInProgram(&n), S_OK);
  EXPECT_EQ(n, 0);
  WCHAR text[32];
  EXPECT_EQ(t->GetAudioStreamDescription(1, text, sizeof text), S_OK);
  EXPECT_STREQ(text, L"Audio track 1");
  // Track 7 does not exist, yet the call succeeds: the number isn't checked against the count of
  // 2. Eight bytes hold three characters and the terminator.
  EXPECT_EQ(t->GetAudioStreamDescription(7, text, 4 * sizeof(WCHAR)), S_OK);  // bytes, the terminator within
  EXPECT_STREQ(text, L"Aud");
  EXPECT_EQ(t->GetProgramCount(&n), S_OK);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(t->GetCurrentProgram(&n), S_OK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(t->SelectProgram(0), S_OK);
  EXPECT_EQ(t->SelectProgram(1), E_INVALIDARG);
  EXPECT_EQ(t->GetProgramInfo(0, &a, &b), S_OK);
  EXPECT_EQ(a + b, 0);
  EXPECT_EQ(t->GetProgramInfo(1, &a, &b), E_INVALIDARG);
  EXPECT_EQ(t->SelectSubtitle(0), E_NOTIMPL);
  EXPECT_EQ(t->GetSubtitleCount(&n), E_NOTIMPL);
  EXPECT_EQ(t->ReservedMethod4(), E_NOTIMPL);
  EXPECT_EQ(t->HideSubtitles(), E_NOTIMPL);
  EXPECT_EQ(t->GetProgramVideoInfo(0, &n, &a, &b), S_OK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(a, 128);
  EXPECT_EQ(b, 96);
  EXPECT_EQ(t->GetProgramAudioInfo(0, &n, &a, &b, &c), S_OK);
  // The values are the stream's number in the file, format tag, sample rate and channels. After
  // the switch below they become stream 2, PCM (tag 1), 8000 Hz and mono.
  EXPECT_EQ(std::vector<int>({n, a, b, c}), std::vector<int>({1, 0x55, 32000, 1}));
  EXPECT_EQ(t->SetActiveAudioStreamInProgram(2), E_INVALIDARG);
  ASSERT_EQ(t->SetActiveAudioStreamInProgram(1), S_OK);
  EXPECT_EQ(t->GetActiveAudioStreamInProgram(&n), S_OK);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(t->GetProgramAudioInfo(0, &n, &a, &b, &c), S_OK);
  EXPECT_EQ(std::vector<int>({n, a, b, c}), std::vector<int>({2, 1, 8000, 1}));
  t->Release();

  // The audio branch reconnected, as the player does, plays the PCM stream.
  IPin* audio = g.pins[1];
  IPin* sink = g.sinks[1]->Pin();
  // IPin::Disconnect breaks only its own side, so both pins need the call before they can be
  // connected again.
  audio->Disconnect();
  sink->Disconnect();
  // With no media type given the pins negotiate afresh, which is how the newly selected stream's
  // format reaches the sink.
  ASSERT_EQ(g.graph->ConnectDirect(audio, sink, nullptr), S_OK);
  EXPECT_EQ(g.type(1).subtype, MEDIASUBTYPE_PCM);
  // Drops what the sink recorded so far, so that only the PCM stream is compared with the packets
  // of stream 2.
  g.sinks[1]->clear();
  ASSERT_TRUE(g.runToEnd());
  expectAudioChunks(g.samples(1), packets(clip("two_audio.avi"), 2), g.allocator(1).cbBuffer);
}

TEST_F(HostTest, AviDemuxUnmappedFourccGetsNoPin) {
  std::string path = editedCopy(env, "mpeg4_mp3.avi", "zzzz.avi", [](std::vector<BYTE>& d) {
    size_t strf = find(d, "strf");
    // biCompression lies 16 bytes into the bitmap header, after the 8 bytes of chunk id and size.
    // The first strf in the file is the video stream's.
    memcpy(d.data() + strf + 8 + 16, "ZZZZ", 4);
  });
  DemuxGraph g(path);
  ASSERT_EQ(g.connected, S_OK);
  // The audio pin keeps the number of its stream in the file, although no video pin comes before
  // it.
  EXPECT_EQ(g.pinNames, std::vector<std::wstring>({L"Audio 1"}));
  EXPECT_TRUE(debug.contains("AVIDEMUX: FAILED TO FIND MATCHING FOURCC"));
  ITrackSelect* t = nullptr;
  g.demux->QueryInterface(IID_ITrackSelect, reinterpret_cast<void**>(&t));
  int n, w, h;
  EXPECT_EQ(t->GetProgramVideoInfo(0, &n, &w, &h), E_INVALIDARG);
  t->Release();
}

TEST_F(HostTest, AviDemuxChunksLargerThanTheBufferGoWhole) {
  // OpenDML files do not raise dwSuggestedBufferSize: 1000 bytes here.
  std::string path = editedCopy(env, "opendml.avi", "small.avi",
                                [](std::vector<BYTE>& d) { put32(d, find(d, "strh") + 8 + 36, 1000); });
  // The edit above hits dwSuggestedBufferSize, 36 bytes into the first strh's data, which is the
  // video stream's.
  DemuxGraph g(path);
  ASSERT_TRUE(g.runToEnd());
  EXPECT_EQ(g.allocator(0).cbBuffer, 1000);
  std::vector<Record> v = g.samples(0);
  // More samples than packets proves that some frames were split. The call below joins the pieces
  // again and compares whole frames.
  EXPECT_GT(v.size(), packets(clip("opendml.avi"), 0).size());
  expectVideoFrames(v, packets(clip("opendml.avi"), 0), true);
}

// A sink that wants no more (S_FALSE) or fails still gets the end of its
// stream, or the graph would never complete; the sample it refused is its
// last.
TEST_F(HostTest, AviDemuxRefusedDeliveryStillEndsTheStream) {
  for (const char* name : {"mpeg4_mp3.avi", "mpeg4_pcm.avi"}) {
    for (HRESULT answer : {S_FALSE, E_FAIL}) {
      SCOPED_TRACE(::testing::Message() << name << " " << answer);
      DemuxGraph g(clip(name));
      for (auto* sink : g.sinks) sink->refuse_after(2, answer);
      ASSERT_TRUE(g.runToEnd());
      // Exactly two on each pin: none may follow the refusal, though the end of stream still has
      // to arrive for runToEnd to succeed.
      for (size_t i = 0; i < g.sinks.size(); i++) EXPECT_EQ(g.samples(i).size(), 2u) << "pin " << i;
      g.control->Stop();
    }
  }
}

TEST_F(HostTest, AviDemuxStopAndSeekLetGoOfThreadsWaitingForBuffers) {
  DemuxGraph g(clip("mpeg4_pcm.avi"), false);
  dstest::HoldingSinks hold(g.graph, g.pins);
  ASSERT_EQ(g.control->Pause(), S_OK);
  // Both threads then wait in GetDeliveryBuffer, each pin's 6 buffers held.
  ASSERT_TRUE(hold.waitUntil([&] { return hold.held(0) == 6 && hold.held(1) == 6; }));
  IMediaSeeking* s = g.seeking(0);
  LONGLONG t = 10000000;
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(s->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  // The sinks still hold all the buffers here, so the seek can't rely on one coming free: it has
  // to wake the waiting threads itself. That is why releaseAll comes only afterwards.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  s->Release();
  hold.releaseAll();
  // The new threads deliver again, and the video thread waits again (the
  // audio of the last 2 s takes fewer than six buffers).
  ASSERT_TRUE(hold.waitUntil([&] { return hold.held(0) == 6; }));
  before = std::chrono::steady_clock::now();
  EXPECT_EQ(g.control->Stop(), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
}

TEST_F(HostTest, AviDemuxDamagedCopiesEndOrAreRefused) {
  // A fixed seed gives the same garbage on each run, so a failure can be repeated.
  std::mt19937 rng(33);
  for (const char* name : {"mpeg4_mp3.avi", "opendml.avi", "noindex.avi"}) {
    std::vector<BYTE> d = dstest::read_file(clip(name));
    // find returns the list's type, and 8 bytes before it the LIST header begins, so movi + 4 is
    // the size and movi + 12 the first byte of the contents. The search for 00dc starts there
    // because an OpenDML index in the headers holds the same id.
    size_t movi = find(d, "movi") - 8, chunk = find(d, "00dc", movi), ix = find(d, "ix00"), indx = find(d, "indx");
    size_t idx1 = find(d, "idx1");
    std::vector<std::pair<std::string, std::function<void(std::vector<BYTE>&)>>> edits = {
        {"cut in a chunk", [&](auto& b) { b.resize(chunk + 100); }},
        {"cut at a third", [&](auto& b) { b.resize(b.size() / 3); }},
        {"cut at two thirds", [&](auto& b) { b.resize(b.size() * 2 / 3); }},
        {"cut in the headers", [&](auto& b) { b.resize(movi - 30); }},
        {"garbage after the headers",
         [&](auto& b) {
           for (size_t i = movi + 12; i < b.size(); i++) b[i] = static_cast<BYTE>(rng());
         }},
    };
    for (uint32_t size : {0u, 0xFFFFFFFFu}) {
      std::string s = size ? " 0xFFFFFFFF" : " 0";
      // These lambdas capture by copy because `s` and `size` are gone when the edits run. The ones
      // above may take references, as their variables outlive the list.
      edits.push_back({"movi size" + s, [=](auto& b) { put32(b, movi + 4, size); }});
      edits.push_back({"chunk size" + s, [=](auto& b) { put32(b, chunk + 4, size); }});
      edits.push_back({"RIFF size" + s, [=](auto& b) { put32(b, 4, size); }});
      // Not every clip has each index, and for a missing one the offset is the file's size, where
      // put32 would write past the end.
      if (idx1 < d.size()) edits.push_back({"idx1 size" + s, [=](auto& b) { put32(b, idx1 + 4, size); }});
      // In ix00 the entry count is at 12 and the first entry, an offset and a size, at 32, so its
      // size is at 36. In indx the first entry starts with a 64-bit offset at 32, so its size is
      // at 40.
      if (ix < d.size()) edits.push_back({"ix00 entries" + s, [=](auto& b) { put32(b, ix + 12, size); }});
      if (ix < d.size()) edits.push_back({"ix00 entry size" + s, [=](auto& b) { put32(b, ix + 36, size); }});
      if (indx < d.size()) edits.push_back({"indx entry size" + s, [=](auto& b) { put32(b, indx + 40, size); }});
      if (indx < d.size()) edits.push_back({"indx entries" + s, [=](auto& b) { put32(b, indx + 12, size); }});
    }
    for (auto& [what, edit] : edits) {
      SCOPED_TRACE(std::string(name) + ": " + what);
      std::string path = editedCopy(env, name, "damaged.avi", edit);
      DemuxGraph g(path);
      // Refusing a damaged file is a valid outcome. Once it connects, though, playback has to
      // reach the end of the stream.
      if (g.connected != S_OK) continue;  // refused
      EXPECT_TRUE(g.runToEnd());
    }
  }
}

TEST_F(HostTest, AviDemuxThroughGraphrun) {
  std::string dir = env.path("filters");
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  // The folder holds nothing but this link, and KIT_FILTER_PATH points graphrun to it.
  ASSERT_EQ(symlink(library().c_str(), (dir + "/libtressin.so").c_str()), 0);
  kit_test::ProgramRun run = kit_test::run_program(env.dir(), std::string(KIT_BIN) + "/tools/graphrun/graphrun",
                                                   {"--fast", "--capture", clip("opendml.avi")},
                                                   {"KIT_FILTER_PATH=" + dir, "KIT_REGISTRY=" + env.registry()}, 60);
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(run.has("\"Tavrenn AVI Demultiplexor\"")) << run.output;
  EXPECT_TRUE(run.has("pin \"Video 0\" out -> \"Capture Sink\""));
  EXPECT_TRUE(run.has("pin \"Audio 1\" out -> \"Capture Sink 0001\""));
  EXPECT_TRUE(run.has("event EC_COMPLETE"));
  size_t at = 0;
  for (const Packet& k : packets(clip("opendml.avi"), 0)) {
    char line[160];
    snprintf(line, sizeof line, "capture \"Capture Sink\": sample %zu len %ld time %lld-%lld%s CRC32:%08x", at, k.size,
             k.pts * 400000, (k.pts + 1) * 400000, k.key ? " sync" : "", k.crc);
    // Each line pins down number, size, times, key flag and CRC of one sample. Packet 1, for
    // example, must show time 400000-800000.
    EXPECT_TRUE(run.has(line)) << line;
    at++;
  }
  // A seek through the graph reaches tressin through the capture sinks.
  run = kit_test::run_program(env.dir(), std::string(KIT_BIN) + "/tools/graphrun/graphrun",
                              {"--fast", "--capture", "--seek=1", clip("opendml.avi")},
                              {"KIT_FILTER_PATH=" + dir, "KIT_REGISTRY=" + env.registry()}, 60);
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(run.has("SetPositions(1.0000 s): 0x00000000")) << run.output;
}

}  // namespace
