// The engines' shared routines: ReadBlock, AddOutputStream, the reader
// over IAsyncReader, FindMpegVideoKeyFrame and the debug report.
#include <gtest/gtest.h>

#include <cstring>

#include "filters/debugreport.h"
#include "filters/demuxbase/demux.h"
#include "host/builtin/asyncreader.h"
#include "testhost.h"
#include "tests/dshow/support.h"

// The debug report test at the end expects the prefix "PSDEMUX: ", which goes with this value;
// another value here needs another expected text there.
const FilterDebugFile g_FilterDebugFile = FILTER_DEBUG_PSDEMUX;

namespace {

// Only the tests that create a filter or look at the captured debug lines use this fixture; the
// others call the engine routines directly on fakes.
class DemuxEngineHost : public kit_test::HostTest {};

// A source of `total` bytes of which `available` have arrived; reads may
// be made to fail.
struct FakeReader : IDemuxReader {
  // total and available are set apart so that a case can describe a source still arriving: with
  // 1000 of 1000000 bytes there, IsFullyAvailable answers FALSE while GetLength still gives
  // 1000000.
  LONGLONG total = 0, available = 0, position = 0;
  int reads = 0;
  HRESULT failRead = S_OK;
  HRESULT GetLength(LONGLONG* t) override {
    *t = total;
    return S_OK;
  }
  HRESULT GetPosition(LONGLONG* p) override {
    *p = position;
    return S_OK;
  }
  HRESULT SetPosition(LONGLONG p) override {
    position = p;
    return S_OK;
  }
  // All or nothing: a request reaching past the available bytes gets S_FALSE, copies nothing and
  // leaves the position alone. Each byte is the low 8 bits of its own position (position 900 gives
  // 900 - 768 = 132), so a block shows where it was read from.
  HRESULT Read(BYTE* buffer, LONG length) override {
    // Counted before the failure checks, so refused reads show up in the count too.
    reads++;
    if (failRead != S_OK) return failRead;
    if (position + length > available) return S_FALSE;
    for (LONG i = 0; i < length; i++) buffer[i] = static_cast<BYTE>(position + i);
    position += length;
    return S_OK;
  }
  BOOL IsFullyAvailable() override { return available == total; }
  HRESULT GetAvailable(LONGLONG* a) override {
    *a = available;
    return S_OK;
  }
};

// Gives the base class's virtuals fixed answers so that it can be instantiated; the tests exercise
// the routines inherited from CBaseDemux, not these.
struct Engine : CBaseDemux {
  using CBaseDemux::CBaseDemux;
  HRESULT Init(IDemuxReader*) override { return S_OK; }
  HRESULT GetOutputBufferInfo(AM_MEDIA_TYPE, LONG*, LONG*) override { return S_OK; }
  void BeginFlush() override {}
  void EndFlush() override {}
  HRESULT ResetTiming() override { return S_OK; }
  void ReleasePendingSamples() override {}
  void EndOfStream() override {}
  HRESULT Process(const BYTE*, LONG, LONG*, BOOL) override { return S_OK; }
  HRESULT GetCurrentPosition(LONGLONG*, const GUID*) override { return E_NOTIMPL; }
  HRESULT GetDuration(LONGLONG*, const GUID*) override { return E_NOTIMPL; }
  BOOL IsStreamSeekable() override { return FALSE; }
  HRESULT GetSeekInfo(IDemuxReader*, LONGLONG, LONGLONG, LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  void SetPositions(LONGLONG, LONGLONG) override {}
  HRESULT TestSeekPoint(IDemuxReader*, LONGLONG, LONGLONG, HRESULT*) override { return E_NOTIMPL; }
  int GetAudioPinCount() override { return 0; }
  int GetVideoPinCount() override { return 0; }
  HRESULT StreamCount(DWORD*) override { return E_NOTIMPL; }
  HRESULT StreamEnable(LONG, DWORD) override { return E_NOTIMPL; }
  HRESULT StreamInfo(LONG, AM_MEDIA_TYPE**, DWORD*, LCID*, DWORD*, WCHAR**, IUnknown**, IUnknown**) override {
    return E_NOTIMPL;
  }
};

// Each case sets a source state and the byte count ReadBlock must answer. A request is cut both by
// the end of the source (1000 - 900 = 100 of 4096) and by what has arrived (300000 of 500000).
TEST(DemuxReadBlock, SizesAndFailures) {
  struct Case {
    const char* what;
    LONGLONG total, available, position;
    ULONG size;
    HRESULT failRead;
    ULONG got;  // bytes answered
  } cases[] = {
      {"beyond the end: the bytes up to it", 1000, 1000, 900, 4096, S_OK, 100},
      {"inside a fully available source", 100000, 100000, 10, 4096, S_OK, 4096},
      {"only 1000 available: a 128 KB block, what is there read", 1000000, 1000, 0, 32768, S_OK, 1000},
      {"more available than 128 KB: all of it", 1000000, 300000, 0, 500000, S_OK, 300000},
      {"nothing available: stops, nothing read", 1000000, 0, 0, 4096, S_OK, 0},
      {"a read failing early frees the block", 100000, 100000, 0, 4096, E_FAIL, 0},
      {"at the very end", 1000, 1000, 1000, 4096, S_OK, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeReader r;
    r.total = c.total;
    r.available = c.available;
    r.position = c.position;
    r.failRead = c.failRead;
    Engine e(nullptr);
    BYTE* block = nullptr;
    // The block is allocated by ReadBlock and owned by the caller, who frees it with delete[].
    ULONG got = e.ReadBlock(&block, c.size, &r);
    EXPECT_EQ(got, c.got);
    EXPECT_LT(r.reads, 3);  // never spins on an empty read
    if (got > 0) {
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(block[0], static_cast<BYTE>(c.position));
      // The last byte is checked as well as the first, so a block filled only in part or from a
      // wrong place fails: in the first case it is position 999, value 999 - 768 = 231.
      EXPECT_EQ(block[got - 1], static_cast<BYTE>(c.position + got - 1));
    }
    // After a failed read the pointer must be null, since a freed block left in it would be
    // deleted a second time below.
    if (c.failRead != S_OK) {
      EXPECT_EQ(block, nullptr);
    }
    // Deleting a null pointer does nothing, so the cases that got no block need no branch.
    delete[] block;
  }
  Engine e(nullptr);
  // A null block pointer and a null reader are answered with 0 bytes.
  EXPECT_EQ(e.ReadBlock(nullptr, 10, nullptr), 0u);
}

// An output pin that only counts the media types added to it, which shows whether AddOutputStream
// passed the type on.
struct Stream final : IDemuxOutputStream {
  int types = 0;
  BOOL IsConnected() override { return TRUE; }
  HRESULT GetBuffer(IMediaSample**) override { return E_NOTIMPL; }
  HRESULT PutSample(IMediaSample*) override { return E_NOTIMPL; }
  HRESULT AddMediaType(const AM_MEDIA_TYPE*) override {
    types++;
    return S_OK;
  }
  HRESULT RemoveMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT CanChangeMediaType() override { return S_OK; }
  HRESULT GetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  void SetDiscontinuity() override {}
  HRESULT EndOfStream() override { return S_OK; }
};

struct Host : IDemuxHost {
  HRESULT fail = S_OK;
  // Sized once and never grown, so the addresses handed out stay valid and can be compared with
  // m_pStream. One host can make at most four pins.
  std::vector<Stream> streams = std::vector<Stream>(4);
  size_t made = 0;
  HRESULT CreateOutputPin(LPCWSTR, IDemuxOutputStream** s) override {
    // Fails before a stream is taken, leaving both the output pointer and the count of made pins
    // as they were.
    if (FAILED(fail)) return fail;
    *s = &streams[made++];
    return S_OK;
  }
};

TEST(DemuxAddOutputStream, NewestFirstAndAFailedPinLeavesNoEntry) {
  Host host;
  Engine e(&host);
  CMediaType mt(&MEDIATYPE_Audio);
  EXPECT_EQ(e.AddOutputStream(DEMUX_STREAM_AUDIO, L"Audio", &mt), S_OK);
  EXPECT_EQ(e.AddOutputStream(DEMUX_STREAM_AUDIO, L"Audio 2", &mt), S_OK);
  ASSERT_EQ(e.m_streams[DEMUX_STREAM_AUDIO].Count(), 2);
  // streams[1] was made by the second call, so the later entry sits at the head of the list.
  EXPECT_EQ(e.m_streams[DEMUX_STREAM_AUDIO].Head()->m_pStream, &host.streams[1]);
  EXPECT_EQ(e.m_streams[DEMUX_STREAM_AUDIO].Head()->m_kind, DEMUX_STREAM_AUDIO);
  EXPECT_EQ(host.streams[0].types, 1);
  EXPECT_FALSE(e.IsVideoConnected());  // no video entry

  // From here every pin creation fails; the video list, empty so far, must stay empty.
  host.fail = E_OUTOFMEMORY;
  EXPECT_EQ(e.AddOutputStream(DEMUX_STREAM_VIDEO, L"Video", &mt), E_OUTOFMEMORY);
  EXPECT_EQ(e.m_streams[DEMUX_STREAM_VIDEO].Head(), nullptr);
  // The host is still set to fail with E_OUTOFMEMORY, so E_INVALIDARG shows that an unknown stream
  // kind is refused on its own account.
  EXPECT_EQ(e.AddOutputStream(7, L"Other", &mt), E_INVALIDARG);
  // Stock rate: truncated to an integer.
  e.SetRate(-1.7);
  // Truncation goes toward zero; rounding down would give -2.
  EXPECT_EQ(e.m_rate, -1);
}

TEST_F(DemuxEngineHost, ReaderOverTheFileSource) {
  std::vector<BYTE> data(1000);
  // Steps of 3, kept to 8 bits, make neighbouring bytes differ, so a read from a wrong offset is
  // noticed.
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<BYTE>(i * 3);
  HRESULT hr = S_OK;
  auto* source = dstest::make_filter<kit::dshow::AsyncReaderFilter>(
      nullptr, &hr, std::make_unique<kit::dshow::MemoryStream>(data), GUID_NULL);
  IPin* out = nullptr;
  source->FindPin(L"Output", &out);
  IAsyncReader* async = nullptr;
  ASSERT_EQ(out->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&async)), S_OK);
  {
    // The inner scope ends the reader's life before the interface it reads through is released
    // below.
    CDemuxReader reader(async);
    BYTE buf[64];
    LONGLONG value = 0;
    EXPECT_EQ(reader.GetLength(&value), S_OK);
    EXPECT_EQ(value, 1000);
    EXPECT_TRUE(reader.IsFullyAvailable());
    EXPECT_EQ(reader.Read(buf, 10), S_OK);
    // Byte 9 of the source is 9 * 3 = 27.
    EXPECT_EQ(buf[9], static_cast<BYTE>(27));
    reader.GetPosition(&value);
    EXPECT_EQ(value, 10);
    reader.SetPosition(990);
    // 990 + 20 is 1010, ten bytes past the end.
    EXPECT_EQ(reader.Read(buf, 20), S_FALSE);  // short: the position stays
    reader.GetPosition(&value);
    EXPECT_EQ(value, 990);
  }
  async->Release();
  out->Release();
  source->Release();
}

TEST(DemuxKeyFrame, Cases) {
  // picture_coding_type sits in bits 5 to 3 of the second byte after 00 00 01 00.
  const std::vector<BYTE> seq = {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x13};
  const std::vector<BYTE> iPic = {0, 0, 1, 0x00, 0x00, 0x08, 0xFF, 0xF8};
  const std::vector<BYTE> pPic = {0, 0, 1, 0x00, 0x00, 0x10, 0xFF, 0xF8};
  const std::vector<BYTE> end = {0, 0, 1, 0xB7};
  // Two bytes go in front, so the first sequence header lies at offset 2 and an answer of 0 can't
  // pass by chance.
  auto cat = [](std::initializer_list<std::vector<BYTE>> parts) {
    std::vector<BYTE> all = {0x12, 0x34};
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Case {
    const char* what;
    std::vector<BYTE> data;
    BOOL found;
    // Where the last sequence header before the deciding point starts, given even when no key
    // frame is found; -1 when there was none. With two headers it is 2 + 8 + 8 = 18: the lead
    // bytes, the first header and the P picture.
    LONG offset;
  } cases[] = {
      {"sequence, P, I", cat({seq, pPic, iPic}), TRUE, 2},
      {"I without a sequence header", cat({iPic, pPic}), FALSE, -1},
      {"end code before the I picture", cat({seq, pPic, end, iPic}), FALSE, 2},
      {"two sequence headers: the last one", cat({seq, pPic, seq, iPic}), TRUE, 18},
      {"picture code at the very end", cat({seq, {0, 0, 1, 0, 0}}), FALSE, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Exactly the bytes, so reading past them shows under the sanitizers.
    std::vector<BYTE> exact(c.data);
    LONG offset = -1;
    EXPECT_EQ(FindMpegVideoKeyFrame(exact.data(), static_cast<ULONG>(exact.size()), &offset), c.found);
    EXPECT_EQ(offset, c.offset);
  }
  // Empty input answers FALSE, and the null offset pointer must not be written through.
  EXPECT_FALSE(FindMpegVideoKeyFrame(nullptr, 0, nullptr));
}

TEST_F(DemuxEngineHost, DebugReportPrefixAndBounds) {
  FilterDebugReport(L"Seek() Failed to GetSeekInfo (%08X)", 0x80004005);
  EXPECT_TRUE(debug.contains("PSDEMUX: Seek() Failed to GetSeekInfo (80004005)"));
  std::wstring longText(600, L'x');
  FilterDebugReport(L"%s", longText.c_str());
  // The 600 characters don't fit, so this checks that no line outgrows the limit, prefix included.
  for (const auto& line : debug.lines()) EXPECT_LE(line.size(), 255u);
  // The prefix and the start of the long text must appear together exactly once.
  EXPECT_EQ(debug.count("PSDEMUX: xxxx"), 1);
}

}  // namespace
