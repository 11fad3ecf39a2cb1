// The MPE1 video renderer: chosen by Render for MPE1 samples, CRC lines
// and YUV dump as the stand-alone player writes them, held samples,
// quality Late messages and the recorded IVrend calls.
#include <unistd.h>

#include "common/checksum.h"
#include "common/vsample.h"
#include "host/builtin/mpe1renderer.h"
#include "host/host.h"
#include "dshow/streams.h"
#include "testhost.h"
#include "tests/dshow/support.h"

namespace {

using dstest::make_filter;
using dstest::PushSource;
using kit_test::HostTest;

// Plays three small generated pictures through a filter graph into the renderer that Render picks
// for MPE1, then checks what it held, reported and wrote to disk. The push source offers the media
// type built here, and each Picture hands it a raw descriptor that points into the picture's own
// plane memory. A stub quality sink collects the Late messages on the way. The shared settings and
// the working directory are changed before the graph is built and put back at the end.
CMediaType mpe1_type(LONG w, LONG h) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_MPE1);
  mt.SetFormatType(&FORMAT_VideoInfo);
  VIDEOINFOHEADER vih{};
  vih.bmiHeader.biSize = 40;
  vih.bmiHeader.biWidth = w;
  vih.bmiHeader.biHeight = h;
  mt.SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof vih);
  return mt;
}

// A planar 4:2:0 picture in host memory, rows padded to a wider stride.
struct Picture {
  static constexpr uint32_t W = 16, H = 8, YS = 24, CS = 12;
  // v starts as a copy of u only to get its size, so u has to be declared before it.
  std::vector<uint8_t> y = std::vector<uint8_t>(YS * H), u = std::vector<uint8_t>(CS * H / 2), v = u;
  VideoSample_t vs{};
  explicit Picture(int seed) {
    // Each plane has its own pattern and the seed shifts it per picture, so mixed-up planes or
    // pictures change the checksums. With seed 1, y[24] is 24 * 7 + 1 = 169 and v[0] is 254;
    // larger sums wrap to a byte.
    for (size_t i = 0; i < y.size(); i++) y[i] = static_cast<uint8_t>(i * 7 + seed);
    for (size_t i = 0; i < u.size(); i++) {
      u[i] = static_cast<uint8_t>(i * 3 + seed);
      v[i] = static_cast<uint8_t>(255 - i - seed);
    }
    vs.colorSpace = CS_YUV420;
    vs.width = W;
    vs.height = H;
    vs.planes.y = y.data();
    vs.planes.u = u.data();
    vs.planes.v = v.data();
    vs.planes.yStride = YS;
    vs.planes.uStride = CS;
    vs.planes.vStride = CS;
  }
  // Copies the descriptor alone, not the pixels: the plane pointers still lead into this object's
  // vectors. The Picture must therefore outlive every sample made from it, and a copied Picture
  // would point at the original's planes.
  std::vector<BYTE> bytes() const {
    const BYTE* p = reinterpret_cast<const BYTE*>(&vs);
    return std::vector<BYTE>(p, p + sizeof vs);
  }
};

// Lives on the test's stack, so the counts are constants and Release never deletes it.
struct QualitySink : IQualityControl {
  std::vector<Quality> got;
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Notify(IBaseFilter*, Quality q) override {
    got.push_back(q);
    return S_OK;
  }
  HRESULT SetSink(IQualityControl*) override { return S_OK; }
};

TEST_F(HostTest, Mpe1RendererDumpsHoldsSendsLateAndRecordsIvrend) {
  kit::dshow::install();
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // The dump is written to the working directory, which is why the files are later found under
  // env.path.
  ASSERT_EQ(chdir(env.dir().c_str()), 0);
  auto& s = kit::dshow::settings();
  s.crc = s.yuv = true;
  s.fast = true;
  s.holdSamples = 2;
  s.sendLate = 5 * MILLISECONDS;

  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph)),
            S_OK);
  PushSource* source = make_filter<PushSource>(std::vector<CMediaType>{mpe1_type(16, 8)});
  graph->AddFilter(source, L"decoder");
  ASSERT_EQ(graph->Render(source->Pin()), S_OK);  // the registered renderer takes MPE1
  IBaseFilter* renderer = nullptr;
  ASSERT_EQ(graph->FindFilterByName(L"MPE1 Video Renderer", &renderer), S_OK);
  IVrend* vrend = nullptr;
  ASSERT_EQ(renderer->QueryInterface(IID_IVrend, reinterpret_cast<void**>(&vrend)), S_OK);
  IPin* in = nullptr;
  renderer->FindPin(L"Input", &in);
  QualitySink quality;
  IQualityControl* qc = nullptr;
  in->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&qc));
  qc->SetSink(&quality);

  IMediaControl* control = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  ASSERT_EQ(control->Run(), S_OK);
  Picture a(1), b(2), c(3);
  for (Picture* p : {&a, &b, &c}) EXPECT_EQ(source->Push(p->bytes(), 0, 400000), S_OK);
  LONG held = 0, pictures = 0;
  vrend->GetHeldCount(&held);
  vrend->GetPictureCount(&pictures);
  EXPECT_EQ(held, 2);
  EXPECT_EQ(pictures, 3);
  ASSERT_EQ(quality.got.size(), 3u);
  EXPECT_EQ(quality.got[0].Late, 5 * MILLISECONDS);

  EXPECT_EQ(vrend->SetRotate(1), S_OK);
  EXPECT_EQ(vrend->SetGamma(40), E_INVALIDARG);
  EXPECT_EQ(vrend->SetGamma(0), S_OK);
  EXPECT_EQ(vrend->SetDeblock(1), S_OK);
  auto calls = static_cast<kit::dshow::MPE1Renderer*>(vrend)->VrendCalls();
  // The refused gamma of 40 is in the list too: a call is recorded whether or not its value is
  // accepted.
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{3, 1}, {9, 40}, {9, 0}, {15, 1}}));
  control->Stop();
  vrend->GetHeldCount(&held);
  EXPECT_EQ(held, 0);

  // The player's line for each picture: planar copies, its CRC function.
  std::string lines;
  int n = 0;
  for (Picture* p : {&a, &b, &c}) {
    std::vector<uint8_t> y(16 * 8), u(8 * 4), v(8 * 4);
    // Takes 16 of every 24 bytes, so row 1 is read from y[24] and lands at y[16].
    for (int r = 0; r < 8; r++) memcpy(&y[r * 16], &p->y[r * 24], 16);
    for (int r = 0; r < 4; r++) {
      memcpy(&u[r * 8], &p->u[r * 12], 8);
      memcpy(&v[r * 8], &p->v[r * 12], 8);
    }
    char line[80];
    snprintf(line, sizeof line, "Frame %6d: 0x%08X 0x%08X 0x%08X\n", n++, checksum_crc32(y.data(), 1, 16, 16, 8),
             checksum_crc32(u.data(), 1, 8, 8, 4), checksum_crc32(v.data(), 1, 8, 8, 4));
    lines += line;
  }
  std::vector<BYTE> crc = dstest::read_file(env.path("dump_16x8.crc"));
  EXPECT_EQ(std::string(crc.begin(), crc.end()), lines);
  std::vector<BYTE> yuv = dstest::read_file(env.path("dump_16x8.yuv"));
  // Three pictures of 128 luma and twice 32 chroma bytes make 576.
  ASSERT_EQ(yuv.size(), 3u * (16 * 8 + 2 * 8 * 4));
  EXPECT_EQ(yuv[16], a.y[24]);  // second row of the first picture, stride dropped
  EXPECT_EQ(yuv[16 * 8], a.u[0]);

  // s is a reference to the shared settings, so this assignment resets them for the tests that
  // follow.
  s = kit::dshow::settings_t{};
  in->Release();
  qc->Release();
  vrend->Release();
  renderer->Release();
  control->Release();
  graph->Release();
  source->Release();
  ASSERT_EQ(chdir(old), 0);
}

}  // namespace
