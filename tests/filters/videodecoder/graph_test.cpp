// The video decoder filter end to end: a test source, the filter loaded from
// libmarvask.so, and the MPE1 renderer writing the stand-alone player's CRC
// list, which must equal sondrel's list of the same file.
#include <algorithm>
#include <atomic>
#include <memory>
#include <fstream>
#include <sstream>

#include "filters/ivdecoder.h"
#include "filters/mediatypes.h"
#include "common/vsample.h"
#include "host/host.h"
#include "dshow/mpe1.h"
#include "platform/devmgr/devmgr.h"
#include "testhost.h"
#include "tests/filters/videodecoder/graph.h"
#include "tests/dshow/support.h"

namespace {

using namespace marvask_test;

class MarvaskGraph : public kit_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    auto& s = kit::dshow::settings();
    s = kit::dshow::settings_t{};
    s.fast = true;
    s.crc = true;
    folder = std::make_unique<InFolder>(env.dir());
  }
  void TearDown() override {
    kit::devmgr::unload_all();  // the engine drivers the decoder opened
    folder.reset();
    HostTest::TearDown();
  }
  std::unique_ptr<InFolder> folder;

  // Plays the clip to the end (the event `end`: EC_ERRORABORT for a stream
  // that plays nothing); the CRC list the renderer wrote.
  std::string Play(const Clip& clip, std::vector<LONG>* events = nullptr, LONG end = EC_COMPLETE) {
    remove("dump_176x144.crc");
    Graph g(clip);
    EXPECT_EQ(g.decoderResult, S_OK);
    if (!g.decoder) return "";
    EXPECT_EQ(g.Connect(), S_OK);
    EXPECT_EQ(g.control->Run(), S_OK);
    EXPECT_EQ(g.Feed(clip), S_OK);
    auto seen = g.WaitEvents(20000, end);
    EXPECT_FALSE(seen.empty());
    if (!seen.empty()) {
      EXPECT_EQ(seen.back(), end);
    }
    if (events) *events = seen;
    g.control->Stop();
    return read_text("dump_176x144.crc");
  }
};

struct Case {
  const char* name;
  Clip (*make)();
  const char* reference;
};

const Case kCases[] = {
    {"clip.m2v", [] { return marvask_test::raw_clip(data("mpegvideo/clip.m2v"), MEDIASUBTYPE_MPEG2_VIDEO); },
     "mpegvideo/clip.m2v.dump_176x144.crc"},
    {"clip.m1v", [] { return marvask_test::raw_clip(data("mpegvideo/clip.m1v"), MEDIASUBTYPE_MPEG1Payload); },
     "mpegvideo/clip.m1v.dump_176x144.crc"},
    {"clip_xvid.avi", [] { return marvask_test::demux_clip(data("mpeg4/clip_xvid.avi")); },
     "mpeg4/clip_xvid.avi.dump_176x144.crc"},
    {"msmpeg4v3.avi", [] { return marvask_test::demux_clip(data("msmpeg4/msmpeg4v3.avi")); },
     "msmpeg4/msmpeg4v3.avi.dump_176x144.crc"},
    {"main.mp4", [] { return marvask_test::demux_clip(data("h264/main.mp4")); }, "h264/main.mp4.crc"},
    {"ap.asf", [] { return marvask_test::demux_clip(data("vc1/ap.asf")); }, "vc1/ap.asf.crc"},
    {"mp.rcv", [] { return marvask_test::rcv_clip(data("vc1/mp.rcv")); }, "vc1/mp.rcv.crc"},
};

TEST_F(MarvaskGraph, CrcListsEqualThePlayers) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Clip clip = c.make();
    ASSERT_FALSE(clip.samples.empty());
    std::string crc = Play(clip);
    EXPECT_EQ(crc, read_text(data(c.reference)));
  }
}

// A FORMAT_VideoInfo type with `extra` bytes of codec data.
CMediaType typed(const char* four, LONG w, LONG h, size_t extra = 0) {
  return marvask_test::video_type(marvask_test::fourcc_guid(four), w, h, std::vector<BYTE>(extra, 0));
}

// FORMAT_MPEG2Video: a 132-byte MPEG2VIDEOINFO whose cbSequenceHeader says
// `count` and whose block holds `present` bytes of sequence header.
CMediaType mpeg2_video(uint32_t count, size_t present) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  mt.SetFormatType(&FORMAT_MPEG2Video);
  std::vector<BYTE> block(132 + present, 0);
  LONG w = 176, h = 144;
  memcpy(&block[72 + 4], &w, 4);
  memcpy(&block[72 + 8], &h, 4);
  memcpy(&block[116], &count, 4);
  mt.SetFormat(block.data(), static_cast<ULONG>(block.size()));
  return mt;
}

TEST_F(MarvaskGraph, InputTypesAndTheOfferedType) {
  Clip clip;
  clip.type = typed("avc1", 352, -288);
  Graph g(clip);
  ASSERT_EQ(g.decoderResult, S_OK);
  IPin* in = pin_of(g.decoder, L"In");
  struct Row {
    const char* what;
    CMediaType type;
    HRESULT expected;
  };
  CMediaType audio(&MEDIATYPE_Audio);
  CMediaType shortBlock = typed("H264", 176, 144);
  const std::vector<BYTE> head(shortBlock.pbFormat, shortBlock.pbFormat + 60);
  shortBlock.SetFormat(head.data(), 60);  // ends inside the bitmap header
  // MPEG-4 refuses a video object layer of a non-rectangular shape: codec
  // data holding one in the last 12 bytes of a 100-byte block is refused,
  // the same type with an 88-byte block (no codec data) is not.
  const std::vector<BYTE> binaryShape = {0x00, 0x00, 0x01, 0x20, 0x00, 0x84, 0x80, 0, 0, 0, 0, 0};
  CMediaType withData = video_type(fourcc_guid("XVID"), 176, 144, binaryShape);
  ASSERT_EQ(withData.cbFormat, 100u);
  const Row rows[] = {
      {"codec data from byte 88", withData, S_FALSE},
      {"88 bytes: no codec data", typed("XVID", 176, 144), S_OK},
      {"avc1 as H.264", typed("avc1", 176, 144), S_OK},
      {"H264", typed("H264", 176, 144), S_OK},
      {"mp43 in lower case", typed("mp43", 176, 144), S_FALSE},
      {"MP43", typed("MP43", 176, 144), S_OK},
      {"MJPG on the engine through libjpeg", typed("MJPG", 176, 144), S_OK},
      {"not video", audio, S_FALSE},
      {"block shorter than its header", shortBlock, S_FALSE},
      {"wider than the codec core takes", typed("H264", 1296, 144), S_FALSE},
      {"MPEG2Video without sequence header", mpeg2_video(0, 0), S_OK},
      {"cbSequenceHeader past the block", mpeg2_video(64, 8), S_FALSE},
      {"MPEG-1 system stream video", marvask_test::video_type(MEDIASUBTYPE_MPEG1Video, 176, 144), S_OK},
      {"MPEG-4 of a program stream", marvask_test::video_type(MEDIASUBTYPE_MP4T_Video, 176, 144), S_OK},
  };
  for (const Row& r : rows) EXPECT_EQ(in->QueryAccept(&r.type), r.expected) << r.what;

  // Connected with a top-down 352 x 288 picture: one output type, 12 bits
  // per pixel over |height| rows.
  ASSERT_EQ(g.graph->ConnectDirect(g.source->Pin(), in, nullptr), S_OK);
  IPin* out = pin_of(g.decoder, L"Out");
  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(out->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* mt[2] = {};
  ULONG got = 0;
  EXPECT_EQ(types->Next(2, mt, &got), S_FALSE);
  ASSERT_EQ(got, 1u);
  EXPECT_TRUE(IsEqualGUID(mt[0]->subtype, MEDIASUBTYPE_MPE1));
  ASSERT_EQ(mt[0]->cbFormat, sizeof(VIDEOINFOHEADER));
  VIDEOINFOHEADER vih;
  memcpy(&vih, mt[0]->pbFormat, sizeof vih);
  EXPECT_EQ(vih.bmiHeader.biSizeImage, 152064u);
  EXPECT_EQ(vih.bmiHeader.biHeight, -288);
  DeleteMediaType(mt[0]);
  types->Release();
  out->Release();
  in->Release();
}

TEST_F(MarvaskGraph, OneFilterPerProcessAndIVDecoderCounted) {
  Clip clip;
  clip.type = typed("H264", 176, 144);
  Graph g(clip);
  ASSERT_EQ(g.decoderResult, S_OK);
  IBaseFilter* second = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_VDecoderFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&second)),
            E_FAIL);
  EXPECT_EQ(second, nullptr);

  g.decoder->AddRef();
  const ULONG before = g.decoder->Release();
  IVDecoder* control = nullptr;
  ASSERT_EQ(g.decoder->QueryInterface(IID_IVDecoder, reinterpret_cast<void**>(&control)), S_OK);
  BOOL on = FALSE;
  EXPECT_EQ(control->GetVideoOutput(&on), S_OK);
  EXPECT_TRUE(on);
  EXPECT_EQ(control->SetVideoOutput(FALSE), S_OK);
  EXPECT_EQ(control->GetVideoOutput(&on), S_OK);
  EXPECT_FALSE(on);
  // The interface came with a reference of its own, which its release
  // gives back.
  EXPECT_EQ(control->Release(), before);
}

// Picture coding types of an MPEG video stream, in decode order.
std::vector<int> mpeg_picture_types(const std::vector<BYTE>& es) {
  std::vector<int> types;
  for (size_t i = 0; i + 5 < es.size(); i++)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0) types.push_back((es[i + 5] >> 3) & 7);
  return types;
}

std::vector<dstest::Record> samples_of(dstest::CaptureSink* sink) {
  std::vector<dstest::Record> out;
  for (auto& r : sink->records())
    if (r.kind == dstest::Record::SAMPLE) out.push_back(r);
  return out;
}

const VideoSample_t* picture(const dstest::Record& r) {
  return r.data.size() >= sizeof(VideoSample_t) ? reinterpret_cast<const VideoSample_t*>(r.data.data()) : nullptr;
}

TEST_F(MarvaskGraph, MainMp4TimesStepByAFrameInDisplayOrder) {
  Clip clip = marvask_test::demux_clip(data("h264/main.mp4"));
  ASSERT_EQ(clip.samples.size(), 25u);
  auto* sink = make_filter<dstest::CaptureSink>();
  {
    Graph g(clip, sink);
    ASSERT_EQ(g.Connect(), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_EQ(g.Feed(clip), S_OK);
    ASSERT_TRUE(sink->wait_end(20000));
    auto pictures = samples_of(sink);
    ASSERT_EQ(pictures.size(), 25u);
    for (size_t k = 0; k < pictures.size(); k++) {
      EXPECT_TRUE(pictures[k].timeValid) << k;
      EXPECT_EQ(pictures[k].start, static_cast<REFERENCE_TIME>(k) * 400000) << k;
      EXPECT_EQ(pictures[k].stop - pictures[k].start, 400000) << k;
      ASSERT_EQ(pictures[k].length, static_cast<LONG>(sizeof(VideoSample_t)));
    }
  }
  sink->Release();
}

TEST_F(MarvaskGraph, QualityMessagesSwitchBPictureDropping) {
  Clip clip = marvask_test::raw_clip(data("mpegvideo/clip.m2v"), MEDIASUBTYPE_MPEG2_VIDEO);
  std::vector<BYTE> es = dstest::read_file(data("mpegvideo/clip.m2v"));
  auto types = mpeg_picture_types(es);
  const size_t notB = std::count_if(types.begin(), types.end(), [](int t) { return t != 3; });
  ASSERT_LT(notB, types.size());  // the clip has B pictures
  remove("dump_176x144.crc");
  {
    Graph g(clip);
    ASSERT_EQ(g.Connect(), S_OK);
    IPin* out = pin_of(g.decoder, L"Out");
    IQualityControl* qc = nullptr;
    ASSERT_EQ(out->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&qc)), S_OK);
    const REFERENCE_TIME frame = 400000;  // the type's AvgTimePerFrame
    auto notify = [&](REFERENCE_TIME late) { return qc->Notify(g.renderer, Quality{Famine, 1000, late, 0}); };
    EXPECT_EQ(notify(3 * frame), S_OK);
    EXPECT_FALSE(debug.contains("drop on"));
    EXPECT_EQ(notify(4 * frame), S_OK);
    EXPECT_TRUE(debug.contains("drop on: late 160 ms"));
    EXPECT_EQ(notify(frame / 4), S_OK);  // exactly a quarter: stays on
    EXPECT_FALSE(debug.contains("drop off"));
    EXPECT_EQ(notify(frame / 4 - 1), S_OK);
    EXPECT_TRUE(debug.contains("drop off: late 9 ms"));
    EXPECT_EQ(notify(4 * frame), S_OK);  // on for the run
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_EQ(g.Feed(clip), S_OK);
    auto seen = g.WaitEvents();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), EC_COMPLETE);
    qc->Release();
    out->Release();
  }
  std::string crc = read_text("dump_176x144.crc");
  EXPECT_EQ(static_cast<size_t>(std::count(crc.begin(), crc.end(), '\n')), notB);
}

TEST_F(MarvaskGraph, VideoOffSendsTimingOnlyPicturesAndOnAgainFlushes) {
  Clip clip = marvask_test::demux_clip(data("mpeg4/clip_xvid.avi"));
  ASSERT_EQ(clip.samples.size(), 25u);
  auto* sink = make_filter<dstest::CaptureSink>();
  {
    Graph g(clip, sink);
    ASSERT_EQ(g.Connect(), S_OK);
    IVDecoder* control = nullptr;
    ASSERT_EQ(g.decoder->QueryInterface(IID_IVDecoder, reinterpret_cast<void**>(&control)), S_OK);
    // Off before any picture exists: nothing can be sent, nothing waits.
    EXPECT_EQ(control->SetVideoOutput(FALSE), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    REFERENCE_TIME t = 0;
    auto push = [&](size_t n) { return g.source->Push(clip.samples[n], t, t + clip.step, n == 0); };
    EXPECT_EQ(push(0), S_OK);
    EXPECT_TRUE(samples_of(sink).empty());
    EXPECT_EQ(control->SetVideoOutput(TRUE), S_OK);
    size_t n = 0;  // from the key frame again
    for (t += clip.step; n < 10; n++, t += clip.step) ASSERT_EQ(push(n), S_OK);
    // Wait until the decoded pictures stop coming.
    size_t count = 0;
    for (int i = 0; i < 100; i++) {
      Sleep(50);
      size_t now = samples_of(sink).size();
      if (now > 0 && now == count) break;
      count = now;
    }
    ASSERT_GT(count, 0u);
    EXPECT_EQ(control->SetVideoOutput(FALSE), S_OK);
    for (; n < 15; n++, t += clip.step) ASSERT_EQ(push(n), S_OK);
    auto records = sink->records();
    int timing = 0;
    for (size_t i = 0; i < records.size(); i++) {
      const VideoSample_t* p = picture(records[i]);
      if (records[i].kind == dstest::Record::SAMPLE && p && (p->flags & VS_TIMING_ONLY)) timing++;
    }
    EXPECT_EQ(timing, 5);  // one per sample while off
    const size_t before = records.size();
    EXPECT_EQ(control->SetVideoOutput(TRUE), S_OK);
    for (; n < clip.samples.size(); n++, t += clip.step) ASSERT_EQ(push(n), S_OK);
    ASSERT_EQ(g.source->Pin()->DeliverEndOfStream(), S_OK);
    ASSERT_TRUE(sink->wait_end(20000));
    records = sink->records();
    ASSERT_GT(records.size(), before + 2);
    EXPECT_EQ(records[before].kind, dstest::Record::BEGIN_FLUSH);
    EXPECT_EQ(records[before + 1].kind, dstest::Record::END_FLUSH);
    control->Release();
  }
  sink->Release();
}

TEST_F(MarvaskGraph, EndOfStreamFollowsEveryQueuedPictureAndEmptySamplesGoBackAtOnce) {
  Clip clip = marvask_test::raw_clip(data("mpegvideo/clip.m2v"), MEDIASUBTYPE_MPEG2_VIDEO);
  auto* sink = make_filter<dstest::CaptureSink>();
  {
    Graph g(clip, sink);
    ASSERT_EQ(g.Connect(), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    // An empty sample before the stream: released at once, nothing decoded.
    EXPECT_EQ(g.PushUntimed({}), S_OK);
    ASSERT_EQ(g.Feed(clip), S_OK);  // returns once end of stream went downstream
    auto records = sink->records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().kind, dstest::Record::END_OF_STREAM);
    EXPECT_EQ(samples_of(sink).size(), 25u);
  }
  sink->Release();
}

TEST_F(MarvaskGraph, StopMidStreamWithSamplesHeldDownstreamReturns) {
  Clip clip = marvask_test::raw_clip(data("mpegvideo/clip.m2v"), MEDIASUBTYPE_MPEG2_VIDEO, 512);
  kit::dshow::settings().holdSamples = 4;
  for (int round = 0; round < 2; round++) {
    Graph g(clip);
    ASSERT_EQ(g.Connect(), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    for (size_t n = 0; n < clip.samples.size() / 2; n++) ASSERT_EQ(g.PushUntimed(clip.samples[n]), S_OK);
    EXPECT_EQ(g.control->Stop(), S_OK);
    // Streaming again after the stop decodes from the start.
    if (round == 1) {
      ASSERT_EQ(g.control->Run(), S_OK);
      ASSERT_EQ(g.Feed(clip), S_OK);
      auto seen = g.WaitEvents();
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.back(), EC_COMPLETE);
    }
  }
  // The list holds what the stopped half showed, then the whole clip.
  auto crc = crc_values(read_text("dump_176x144.crc"));
  auto whole = crc_values(read_text(data("mpegvideo/clip.m2v.dump_176x144.crc")));
  ASSERT_GT(crc.size(), whole.size());
  EXPECT_EQ(std::vector<std::string>(crc.end() - static_cast<long>(whole.size()), crc.end()), whole);
}

// A renderer whose thread wakes late from the wait that the graph's stop
// ended: the picture it held comes back refused once the decoder's own stop
// is under way. After the first run it takes every picture.
class LateWakingSink : public CBaseFilter {
 public:
  LateWakingSink() : CBaseFilter(L"Late-waking sink", nullptr, &m_lock, GUID_NULL), m_pin(this, &m_lock) {
    m_entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~LateWakingSink() override {
    CloseHandle(m_entered);
    CloseHandle(m_stopped);
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  HRESULT Stop() override {
    HRESULT hr = CBaseFilter::Stop();
    SetEvent(m_stopped);
    return hr;
  }
  bool WaitEntered() { return WaitForSingleObject(m_entered, 10000) == WAIT_OBJECT_0; }
  int Taken() const { return m_taken; }

 private:
  class Pin : public CBaseInputPin {
   public:
    Pin(LateWakingSink* sink, CCritSec* lock) : CBaseInputPin(L"Late-waking pin", sink, lock, nullptr, L"In") {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT Receive(IMediaSample* sample) override {
      HRESULT hr = CBaseInputPin::Receive(sample);
      if (hr != S_OK) return hr;
      auto* sink = static_cast<LateWakingSink*>(m_pFilter);
      if (!sink->m_stalled.exchange(true)) {
        SetEvent(sink->m_entered);
        WaitForSingleObject(sink->m_stopped, 10000);
        Sleep(300);
        return S_FALSE;
      }
      sink->m_taken++;
      return S_OK;
    }
    HRESULT EndOfStream() override {
      HRESULT hr = CheckStreaming();
      if (hr == S_OK) m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, 0);
      return hr;
    }
  };
  CCritSec m_lock;
  Pin m_pin;
  HANDLE m_entered, m_stopped;
  std::atomic<bool> m_stalled{false};
  std::atomic<int> m_taken{0};
};

TEST_F(MarvaskGraph, RefusalOfAPictureInDeliveryAtStopDoesNotRefuseTheNextRun) {
  Clip clip = marvask_test::raw_clip(data("mpegvideo/clip.m2v"), MEDIASUBTYPE_MPEG2_VIDEO, 2048);
  ASSERT_GT(clip.samples.size(), 4u);
  auto* sink = make_filter<LateWakingSink>();
  {
    Graph g(clip, sink);
    ASSERT_EQ(g.Connect(), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    // A few samples, so that upstream never waits for a node: the codec
    // thread alone is held, in the renderer.
    for (size_t n = 0; n < 4; n++) ASSERT_EQ(g.PushUntimed(clip.samples[n]), S_OK);
    ASSERT_TRUE(sink->WaitEntered());
    EXPECT_EQ(g.control->Stop(), S_OK);
    // Played again from the start: every sample taken, every picture shown.
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_EQ(g.Feed(clip), S_OK);
    auto seen = g.WaitEvents();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), EC_COMPLETE);
    EXPECT_EQ(sink->Taken(), 25);
  }
  sink->Release();
}

TEST_F(MarvaskGraph, FlushWhileReceiveWaitsForANodeReturns) {
  // Hundreds of small pieces: the upstream thread runs into the full node
  // pool while the renderer holds pictures; a flush from another thread
  // frees it.
  Clip clip = marvask_test::raw_clip(data("mpegvideo/clip.m2v"), MEDIASUBTYPE_MPEG2_VIDEO, 64);
  ASSERT_GT(clip.samples.size(), 200u);
  kit::dshow::settings().holdSamples = 4;
  Graph g(clip);
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  std::pair<Graph*, const Clip*> work(&g, &clip);  // outlives the thread: joined below
  HANDLE feeder = CreateThread(
      nullptr, 0,
      [](LPVOID arg) -> DWORD {
        auto* pair = static_cast<std::pair<Graph*, const Clip*>*>(arg);
        for (const auto& s : pair->second->samples)
          if (pair->first->PushUntimed(s) != S_OK) break;
        return 0;
      },
      &work, 0, nullptr);
  Sleep(200);
  IPin* in = pin_of(g.decoder, L"In");
  EXPECT_EQ(in->BeginFlush(), S_OK);
  EXPECT_EQ(WaitForSingleObject(feeder, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(in->EndFlush(), S_OK);
  in->Release();
  CloseHandle(feeder);
  EXPECT_EQ(g.control->Stop(), S_OK);
}

TEST_F(MarvaskGraph, UnsupportedStreamsPostOneDecoderErrorPerProcess) {
  // High profile: every picture is refused with UnsupportedMedia.
  Clip clip = marvask_test::raw_clip(data("h264/high.264"), marvask_test::fourcc_guid("H264"));
  int posted = 0;
  for (int playback = 0; playback < 2; playback++) {
    std::vector<LONG> events;
    Play(clip, &events, EC_ERRORABORT);  // the one stream played nothing
    posted += static_cast<int>(std::count(events.begin(), events.end(), EC_VDECODER_ERROR));
  }
  EXPECT_EQ(posted, 1);
}

TEST_F(MarvaskGraph, ReconnectedToAnotherRendererPlaysAgain) {
  Clip clip = raw_clip(data("mpegvideo/clip.m2v"), MEDIASUBTYPE_MPEG2_VIDEO);
  const std::string reference = read_text(data("mpegvideo/clip.m2v.dump_176x144.crc"));
  Graph g(clip);
  ASSERT_EQ(g.Connect(), S_OK);
  auto play = [&] {
    EXPECT_EQ(g.control->Run(), S_OK);
    EXPECT_EQ(g.Feed(clip), S_OK);
    auto seen = g.WaitEvents();
    EXPECT_FALSE(seen.empty());
    EXPECT_EQ(g.control->Stop(), S_OK);
  };
  play();
  EXPECT_EQ(read_text("dump_176x144.crc"), reference);

  // A new input connection restarts the codec; a new output connection
  // gives the pictures' samples to the new allocator and renderer.
  IPin* in = pin_of(g.decoder, L"In");
  IPin* out = pin_of(g.decoder, L"Out");
  IPin* oldRender = pin_of(g.renderer, L"Input");
  for (IPin* p : {static_cast<IPin*>(g.source->Pin()), in, out, oldRender}) EXPECT_EQ(g.graph->Disconnect(p), S_OK);
  IBaseFilter* renderer = nullptr;
  ASSERT_EQ(CoCreateInstance(kit::dshow::CLSID_MPE1Renderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&renderer)),
            S_OK);
  g.graph->AddFilter(renderer, L"second renderer");
  IPin* render = pin_of(renderer, L"Input");
  ASSERT_EQ(g.graph->ConnectDirect(g.source->Pin(), in, nullptr), S_OK);
  ASSERT_EQ(g.graph->ConnectDirect(out, render, nullptr), S_OK);
  play();
  EXPECT_EQ(read_text("dump_176x144.crc"), reference);
  for (IPin* p : {in, out, oldRender, render}) p->Release();
  renderer->Release();
}

TEST_F(MarvaskGraph, VideoDecoderChecksNameTheVc1DecoderSource) {
  // A data unit with a forbidden start-code suffix after the stream's first
  // samples: the VC-1 parser's check line names vc1/decoder in this build.
  Clip clip = demux_clip(data("vc1/ap.asf"));
  ASSERT_GT(clip.samples.size(), 2u);
  clip.samples.resize(2);
  clip.samples.push_back({0x00, 0x00, 0x01, 0xFF, 0x12, 0x34, 0x56, 0x78});
  Play(clip);
  EXPECT_TRUE(debug.contains("in vc1_annexe_bdu() vc1/decoder.cpp:"));
  EXPECT_FALSE(debug.contains("vcodec/vc1/"));
}

}  // namespace
