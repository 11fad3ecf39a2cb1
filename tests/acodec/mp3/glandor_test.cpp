// The MP3 decoder filter in an in-process graph: the input types it takes,
// one instance at a time, Receive while stopped, IMP3DecoderInfo before and
// after decoding, runs of zero bytes passed over, each block's time from
// inputs cut anywhere, and the restart after a flush.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "acodec/mp3/wrapper.h"
#include "filters/mp3info.h"
#include "tests/acodec/mp3/mp3_support.h"
#include "tests/support/audiodecoder_fixture.h"
#include "tests/support/pieces.h"

// The decoder under test.
static CodecInstance* dec = nullptr;

namespace {

using bytes_t = std::vector<BYTE>;
using dstest::Record;
using kit_test::pieces;

KIT_GUID(CLSID_MP3DecoderFilter, 0xc8f59247, 0x8faa, 0x42d9, 0x93, 0xa6, 0xef, 0x32, 0x96, 0x16, 0x44, 0xb2);
KIT_GUID(SUBTYPE_Tag50, 0x00000050, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
KIT_GUID(SUBTYPE_Tag55, 0x00000055, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);

WAVEFORMATEX mpeg_format(WORD channels = 2, DWORD rate = 44100) {
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = 0x55;
  wfx.nChannels = channels;
  wfx.nSamplesPerSec = rate;
  wfx.nBlockAlign = 1;
  return wfx;
}

CMediaType input_type(const GUID& major, const GUID& subtype) {
  return kit_test::audio_type(major, subtype, mpeg_format());
}

class Glandor : public kit_test::AudioDecoderTest {
 protected:
  Glandor() : AudioDecoderTest(CLSID_MP3DecoderFilter) {}
};

class Graph : public kit_test::DecoderGraph {
 public:
  Graph() : DecoderGraph(input_type(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO), CLSID_MP3DecoderFilter) {}
  IMP3DecoderInfo* Info() {
    IMP3DecoderInfo* info = nullptr;
    filter->QueryInterface(IID_IMP3DecoderInfo, reinterpret_cast<void**>(&info));
    return info;
  }
};

TEST_F(Glandor, InputTypes) {
  ASSERT_NO_FATAL_FAILURE(OpenInput());
  const struct {
    const GUID* major;
    const GUID* subtype;
    HRESULT expected;
  } cases[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO, S_OK},
               {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_AUDIO, S_FALSE},
               {&MEDIATYPE_Stream, &SUBTYPE_Tag50, S_OK},
               {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Payload, S_OK},
               {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1Packet, S_OK},
               {&MEDIATYPE_Video, &SUBTYPE_Tag55, S_OK},
               {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM, S_FALSE}};
  for (const auto& c : cases) EXPECT_EQ(Accepts(input_type(*c.major, *c.subtype)) ? S_OK : S_FALSE, c.expected);
}

TEST_F(Glandor, OneInstanceAtATime) { dstest::expect_one_instance_at_a_time(CLSID_MP3DecoderFilter); }

TEST_F(Glandor, ReceiveWhileStopped) {
  Graph g;
  ASSERT_EQ(g.Connect(), S_OK);
  auto* filter = static_cast<CBaseAudioDecoderFilter*>(static_cast<CBaseFilter*>(g.filter));
  auto* allocator = new CMemAllocator(L"test", nullptr, nullptr);
  allocator->NonDelegatingAddRef();
  ALLOCATOR_PROPERTIES props{.cBuffers = 1, .cbBuffer = 8192, .cbAlign = 1, .cbPrefix = 0}, actual{};
  allocator->SetProperties(&props, &actual);
  allocator->Commit();
  IMediaSample* sample = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  const auto file = mp3_test::read_file(mp3_test::data("cbr128.mp3"));
  memcpy(p, file.data(), 8192);
  sample->SetActualDataLength(8192);
  EXPECT_EQ(filter->Receive(sample), static_cast<HRESULT>(0x80040223));
  // Consumed, these bytes would have opened the decoder and found frames.
  IMP3DecoderInfo* info = g.Info();
  ASSERT_TRUE(info);
  mp3::Mp3StreamInfo record;
  int32_t size = 0;
  EXPECT_EQ(info->GetStreamInfo(&record, &size), S_OK);
  EXPECT_EQ(record.sampleRate, 0);
  info->Release();
  sample->Release();
  allocator->Decommit();
  allocator->NonDelegatingRelease();
}

TEST_F(Glandor, StreamInfoBeforeAndAfterDecoding) {
  Graph g;
  ASSERT_EQ(g.Connect(), S_OK);
  IMP3DecoderInfo* info = g.Info();
  ASSERT_TRUE(info);
  mp3::Mp3StreamInfo record;
  int32_t size = 0, bitrate = -1;
  ASSERT_EQ(info->GetStreamInfo(&record, &size), S_OK);
  EXPECT_EQ(size, 288);
  EXPECT_EQ(record.sampleRate, 0);
  EXPECT_STREQ(record.mode, "MPEG 1 layer 0");
  ASSERT_EQ(info->GetBitrate(&bitrate), S_OK);
  EXPECT_EQ(bitrate, 0);
  ASSERT_EQ(g.control->Run(), S_OK);
  ASSERT_EQ(g.Feed(pieces(mp3_test::read_file(mp3_test::data("cbr128.mp3")), 8192)), S_OK);
  ASSERT_TRUE(g.sink->wait_end(20000));
  ASSERT_EQ(info->GetStreamInfo(&record, &size), S_OK);
  EXPECT_STREQ(record.mode, "MPEG 1 layer 3");
  EXPECT_EQ(record.sampleRate, 44100);
  EXPECT_EQ(record.channels, 2);
  EXPECT_EQ(record.layer, 3);
  ASSERT_EQ(info->GetBitrate(&bitrate), S_OK);
  EXPECT_EQ(bitrate, 128000);
  // The interface answers for the filter's own IUnknown.
  IBaseFilter* back = nullptr;
  ASSERT_EQ(info->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&back)), S_OK);
  EXPECT_EQ(back, g.filter);
  back->Release();
  info->Release();
}

// GetBitrate on the VBR clip, which changes its bit rate far more than 12
// times: the mean of all its frames. Read from another thread throughout
// decoding, the record is always whole: no rate without its channels, layer
// and text; the reader never holds decoding up for good. Each piece is
// delivered only once the reader has read again since the last, so the
// reads span the decoding however the machine schedules the two threads.
TEST_F(Glandor, VariableBitRateMeanAndConsistentRecordsWhileDecoding) {
  Graph g;
  ASSERT_EQ(g.Connect(), S_OK);
  IMP3DecoderInfo* info = g.Info();
  ASSERT_TRUE(info);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  std::thread reader([&] {
    while (!done) {
      mp3::Mp3StreamInfo r{};
      int32_t size = 0;
      // Before the decoder exists there is no record to read.
      if (info->GetStreamInfo(&r, &size) != S_OK) continue;
      const bool empty = r.sampleRate == 0 && r.channels == 0 && r.layer == 0;
      const bool whole = r.sampleRate == 44100 && r.channels == 2 && r.channels2 == 2 && r.layer == 3 &&
                         std::string(r.mode, strnlen(r.mode, sizeof r.mode)) == "MPEG 1 layer 3";
      if (!empty && !whole) torn++;
      reads++;
    }
  });
  ASSERT_EQ(g.control->Run(), S_OK);
  const auto file = mp3_test::read_file(mp3_test::data("vbr.mp3"));
  const std::vector<bytes_t> all = pieces(file, 8192);
  ASSERT_GT(all.size(), 3u);
  auto read_again = [&](int since) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (reads.load() <= since && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return reads.load() > since;
  };
  bool interleaved = true;
  for (size_t n = 0; n < all.size(); n++) {
    const int before = reads.load();
    ASSERT_EQ(g.Push(all[n], -1, n == 0), S_OK);
    interleaved = read_again(before) && interleaved;
  }
  ASSERT_EQ(g.source->Pin()->DeliverEndOfStream(), S_OK);
  ASSERT_TRUE(g.sink->wait_end(20000));
  done = true;
  reader.join();
  EXPECT_TRUE(interleaved) << "the reader did not read between two pieces within a minute";
  EXPECT_EQ(torn.load(), 0);
  int32_t bitrate = 0, expected = 0;
  mp3_test::decode_file(file, 8192, nullptr, &expected);
  ASSERT_EQ(info->GetBitrate(&bitrate), S_OK);
  EXPECT_EQ(bitrate, expected);
  EXPECT_NE(bitrate, 128000);
  info->Release();
}

// Offsets of the frame headers of a CBR clip (every header alike but for
// its padding bit) from `from` on.
std::vector<size_t> frame_starts(const bytes_t& file, size_t from) {
  std::vector<size_t> out;
  for (size_t at = from; at + 4 <= file.size(); at++)
    if (file[at] == file[0] && file[at + 1] == file[1] && (file[at + 2] & 0xFD) == (file[0 + 2] & 0xFD))
      out.push_back(at);
  return out;
}

// Runs of zero bytes between frames (two files joined with padding, a
// capture with a gap), at the start of a sample, inside one and across two:
// passed over, the frames after them decode as if the zeros were not there.
TEST_F(Glandor, ZeroRunsBetweenFramesArePassedOver) {
  const auto file = mp3_test::read_file(mp3_test::data("cbr128.mp3"));
  const auto reference = mp3_test::decode_file(file);
  const std::vector<size_t> starts = frame_starts(file, 1);
  ASSERT_GT(starts.size(), 40u);
  for (size_t zeros : {501u, 700u, 5000u}) {
    SCOPED_TRACE(zeros);
    // The zeros after every fifth frame.
    bytes_t joined(file.begin(), file.begin() + static_cast<long>(starts[0]));
    for (size_t i = 0; i + 1 < starts.size(); i++) {
      joined.insert(joined.end(), file.begin() + static_cast<long>(starts[i]),
                    file.begin() + static_cast<long>(starts[i + 1]));
      if (i % 5 == 4) joined.insert(joined.end(), zeros, 0);
    }
    joined.insert(joined.end(), file.begin() + static_cast<long>(starts.back()), file.end());
    Graph g;
    ASSERT_EQ(g.Connect(), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    for (size_t at = 0; at < joined.size(); at += 8192) {
      const auto end = joined.begin() + static_cast<long>(std::min(joined.size(), at + 8192));
      ASSERT_EQ(g.Push(bytes_t(joined.begin() + static_cast<long>(at), end), at == 0 ? 0 : -1, at == 0), S_OK);
    }
    ASSERT_EQ(g.source->Pin()->DeliverEndOfStream(), S_OK);
    ASSERT_TRUE(g.sink->wait_end(20000));
    const bytes_t all = g.Bytes();
    ASSERT_EQ(all.size(), reference.size() * 2);
    EXPECT_EQ(memcmp(all.data(), reference.data(), all.size()), 0);
  }
}

// Frames whose first two bytes a demultiplexer left out (header stripping
// not undone) decode as whatever false headers turn up: no format change
// comes of them. A stream joined after them in another format (22.05 kHz)
// changes it, on the first sample in that format.
TEST_F(Glandor, StrayFramesChangeNoFormatAndAJoinDoes) {
  const auto file = mp3_test::read_file(mp3_test::data("cbr128.mp3"));
  const std::vector<size_t> starts = frame_starts(file, 1);
  ASSERT_GT(starts.size(), 45u);
  Graph g;
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  ASSERT_EQ(g.Push(bytes_t(file.begin(), file.begin() + static_cast<long>(starts[10])), 0, true), S_OK);
  for (size_t i = 10; i + 1 < starts.size(); i++)
    ASSERT_EQ(g.Push(bytes_t(file.begin() + static_cast<long>(starts[i] + 2),
                             file.begin() + static_cast<long>(starts[i + 1])),
                     -1),
              S_OK);
  for (const Record& r : g.Samples()) EXPECT_FALSE(r.typeChanged);
  const size_t before = g.Samples().size();
  const auto lsf = mp3_test::read_file(mp3_test::data("lsf22.mp3"));
  for (size_t at = 0; at < lsf.size(); at += 8192)
    ASSERT_EQ(g.Push(bytes_t(lsf.begin() + static_cast<long>(at),
                             lsf.begin() + static_cast<long>(std::min(lsf.size(), at + 8192))),
                     -1),
              S_OK);
  const auto samples = g.Samples();
  const auto changed = std::count_if(samples.begin() + static_cast<long>(before), samples.end(),
                                     [](const Record& r) { return r.typeChanged; });
  EXPECT_EQ(changed, 1);
  IPin* out = nullptr;
  g.filter->FindPin(L"Output", &out);
  ASSERT_TRUE(out);
  AM_MEDIA_TYPE now{};
  ASSERT_EQ(out->ConnectionMediaType(&now), S_OK);
  EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(now.pbFormat)->nSamplesPerSec, 22050u);
  FreeMediaType(now);
  out->Release();
}

// Inputs cut where a program or transport stream cuts them, not at frames
// (pieces of 2,025, 184, 2,048, 1,000 and 301 bytes in turn), each with the
// time of the first frame that begins in it and none where no frame
// begins: every block put out has the time of its first sample, though it
// opens with a frame carried over from the input before. Half-way the
// times jump 500 ms (a gap in the stream, at a frame's start): the blocks
// after it move by as much.
TEST_F(Glandor, EachBlockHasTheTimeOfItsFirstSample) {
  constexpr LONGLONG kGapMs = 500;
  for (const char* name : {"mp2_48000.mp2", "cbr128.mp3"}) {
    SCOPED_TRACE(name);
    const auto file = mp3_test::read_file(mp3_test::data(name));
    std::vector<size_t> starts = frame_starts(file, 1);
    starts.insert(starts.begin(), 0);
    ASSERT_GT(starts.size(), 40u);
    const int rate = (file[2] >> 2 & 3) == 1 ? 48000 : 44100;
    auto frame_ms = [&](size_t frame) { return static_cast<LONGLONG>(frame * 1152 * 1000 / rate); };
    const size_t gap = starts.size() / 2;
    // The pieces, one of them ending where the gap's frame begins.
    std::vector<size_t> cuts;
    const size_t sizes[] = {2025, 184, 2048, 1000, 301};
    for (size_t at = 0, n = 0; at < file.size(); n++) {
      size_t end = std::min(file.size(), at + sizes[n % 5]);
      if (at < starts[gap] && end > starts[gap]) end = starts[gap];
      cuts.push_back(at);
      at = end;
    }
    cuts.push_back(file.size());
    Graph g;
    ASSERT_EQ(g.Connect(), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    for (size_t i = 0; i + 1 < cuts.size(); i++) {
      const auto first = std::lower_bound(starts.begin(), starts.end(), cuts[i]);
      LONGLONG ms = -1;
      if (first != starts.end() && *first < cuts[i + 1]) {
        const size_t frame = static_cast<size_t>(first - starts.begin());
        ms = frame_ms(frame) + (frame >= gap ? kGapMs : 0);
      }
      ASSERT_EQ(
          g.Push(bytes_t(file.begin() + static_cast<long>(cuts[i]), file.begin() + static_cast<long>(cuts[i + 1])), ms,
                 i == 0),
          S_OK);
    }
    ASSERT_EQ(g.source->Pin()->DeliverEndOfStream(), S_OK);
    ASSERT_TRUE(g.sink->wait_end(20000));
    const WORD channels = g.OutputFormat().nChannels;
    ASSERT_GT(channels, 0);
    const auto samples = g.Samples();
    ASSERT_GT(samples.size(), 10u);
    size_t played = 0;  // samples of a channel before the block
    for (const Record& r : samples) {
      const size_t frame = played / 1152;
      ASSERT_EQ(played % 1152, 0u);
      SCOPED_TRACE(frame);
      EXPECT_TRUE(r.timeValid);
      // Within the milliseconds that the times' rounding takes.
      EXPECT_NEAR(static_cast<double>(r.start) / 10000, frame_ms(frame) + (frame >= gap ? kGapMs : 0), 2.0);
      played += r.data.size() / (2 * channels);
    }
    EXPECT_EQ(played, starts.size() * 1152);
  }
}

// A refused delivery leaves input in the library, which reads samples in
// place: it keeps its own copy of the rest, decoded at the end of the stream
// whatever the source writes into the sample's buffer meanwhile.
TEST_F(Glandor, InputLeftAtARefusalIsDecodedAtTheEnd) {
  Graph g;
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  const auto file = mp3_test::read_file(mp3_test::data("cbr128.mp3"));
  g.sink->refuse_after(1);
  ASSERT_EQ(g.Push(file, 0, true), S_FALSE);  // the second output is refused
  IMediaSample* buffers[4] = {};
  for (IMediaSample*& b : buffers) {
    ASSERT_EQ(g.source->Pin()->GetDeliveryBuffer(&b, nullptr, nullptr, 0), S_OK);
    BYTE* p = nullptr;
    b->GetPointer(&p);
    memset(p, 0xA5, static_cast<size_t>(b->GetSize()));
  }
  for (IMediaSample* b : buffers) b->Release();
  g.sink->refuse_after(-1);
  ASSERT_EQ(g.source->Pin()->DeliverEndOfStream(), S_OK);
  ASSERT_TRUE(g.sink->wait_end(20000));
  // The library alone: the first output (past its marker), then everything
  // after the refused one.
  const auto pcm = mp3_test::decode_file(file);
  const auto* ref = reinterpret_cast<const BYTE*>(pcm.data());
  const size_t total = pcm.size() * 2;
  const auto samples = g.Samples();
  ASSERT_GE(samples.size(), 2u);
  const size_t first = samples[0].data.size();
  const bytes_t got = g.Bytes();
  ASSERT_GT(total, 2 * first);
  ASSERT_EQ(got.size(), total - first);
  EXPECT_TRUE(std::equal(got.begin() + 96, got.begin() + static_cast<long>(first), ref + 96));
  EXPECT_TRUE(std::equal(got.begin() + static_cast<long>(first), got.end(), ref + 2 * first));
}

// The library's own entries: a format block over 128 bytes is cut to them,
// the same block twice changes nothing, the output is 16-bit PCM of its
// channels and rate; the parameter codes.
TEST_F(Glandor, LibraryFormatAndParameters) {
  ASSERT_EQ(mp3::MP3_DecoderInit(&dec, 0), 0);
  WAVEFORMATEX out{};
  EXPECT_EQ(mp3::MP3_GetOutput(dec, &out, sizeof out), E_FAIL);
  BYTE block[146] = {};
  WAVEFORMATEX wfx = mpeg_format(1, 22050);
  wfx.cbSize = 128;
  memcpy(block, &wfx, sizeof wfx);
  EXPECT_EQ(mp3::MP3_SetInput(dec, block, sizeof block, &wfx), 0);
  EXPECT_TRUE(debug.contains("MP3DEC: MP3_SetInput ERROR size 146 > 128"));
  EXPECT_EQ(mp3::MP3_SetInput(dec, block, sizeof block, &wfx), 0);
  ASSERT_EQ(mp3::MP3_GetOutput(dec, &out, sizeof out), 0);
  EXPECT_EQ(out.wFormatTag, 1);
  EXPECT_EQ(out.nChannels, 1);
  EXPECT_EQ(out.nSamplesPerSec, 22050u);
  EXPECT_EQ(out.wBitsPerSample, 16);
  EXPECT_EQ(out.nBlockAlign, 2);
  EXPECT_EQ(out.nAvgBytesPerSec, 44100u);
  mp3::Mp3StreamInfo record;
  int32_t size = 0;
  EXPECT_EQ(mp3::MP3_GetParameter(dec, mp3::MP3_PARAM_STREAM_INFO, &record, &size), 0);
  EXPECT_EQ(size, 288);
  EXPECT_STREQ(record.mode, "MPEG 1 layer 0");
  int32_t value = -1;
  EXPECT_EQ(mp3::MP3_GetParameter(dec, mp3::MP3_PARAM_BITRATE, &value, &size), 0);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(value, 0);
  value = -1;
  EXPECT_EQ(mp3::MP3_GetParameter(dec, 0x5001, &value, &size), E_FAIL);
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(debug.contains("MP3DEC: GetParam Unknown flag 00005001"));
  mp3::MP3_DecoderClose(&dec);
  EXPECT_EQ(mp3::MP3_GetParameter(dec, mp3::MP3_PARAM_BITRATE, &value, &size), E_FAIL);
}

// After a flush: the time of the first input after it, 4 silent frames and
// a fade-in.
TEST_F(Glandor, FlushRestartsWithMute) {
  Graph g;
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  const auto file = mp3_test::read_file(mp3_test::data("cbr128.mp3"));
  ASSERT_EQ(g.Push(bytes_t(file.begin(), file.begin() + 8192), 0, true), S_OK);
  ASSERT_EQ(g.Push(bytes_t(file.begin() + 8192, file.begin() + 16384), 200), S_OK);
  const size_t before = g.Samples().size();
  ASSERT_GT(before, 0u);
  g.source->Pin()->DeliverBeginFlush();
  g.source->Pin()->DeliverEndFlush();
  ASSERT_EQ(g.Push(bytes_t(file.begin() + 8192, file.begin() + 16384), 700, true), S_OK);
  const auto samples = g.Samples();
  ASSERT_GT(samples.size(), before);
  const Record& r = samples[before];
  EXPECT_TRUE(r.timeValid);
  EXPECT_EQ(r.start, 700 * 10000);
  ASSERT_GE(r.data.size(), 5u * 4608);
  // Four frames of 1152 stereo samples are silent, from the first byte on.
  EXPECT_TRUE(std::all_of(r.data.begin(), r.data.begin() + 4 * 4608, [](BYTE b) { return b == 0; }));
}

}  // namespace
