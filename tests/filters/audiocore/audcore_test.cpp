// The AUDCORE_ entries as the filter drives them: formats, the parameter
// table, statistics with CRC-16/XMODEM, output blocks and their times,
// format changes in the stream, flushes, inputs that are not whole frames, parameter changes from a
// second thread while the streaming thread equalises (AudioCoreLock), and
// two records at once (AudioCoreRecords); both also run under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "filters/audiocore/eq.h"
#include "tests/filters/audiocore/audcore_support.h"
#include "tests/support/testhost.h"

namespace {

using namespace audiocore;
using namespace audiocore_test;

class AudioCoreLibrary : public ::testing::Test {
 protected:
  kit_test::DebugCapture debug;
};

TEST_F(AudioCoreLibrary, TakesStereoOnly) {
  AUDCORE_Init(&core());
  WAVEFORMATEX out{};
  EXPECT_EQ(AUDCORE_GetOutput(core(), AUDCORE_FORMAT_WAVEFORMATEX, &out, sizeof out), E_FAIL);
  EXPECT_TRUE(debug.contains("AUDCORE_PP: AUDCORE_GetOutput input not initialized"));
  for (WORD channels : {1, 6}) {
    const WAVEFORMATEX wfx = stereo_format(44100, channels);
    EXPECT_EQ(AUDCORE_SetInput(core(), AUDCORE_FORMAT_WAVEFORMATEX, &wfx, sizeof wfx), E_FAIL) << channels;
  }
  WAVEFORMATEX wfx = stereo_format(48000);
  wfx.wBitsPerSample = 8;  // would be taken as 16-bit samples
  EXPECT_EQ(AUDCORE_SetInput(core(), AUDCORE_FORMAT_WAVEFORMATEX, &wfx, sizeof wfx), E_FAIL);
  wfx.wBitsPerSample = 24;
  EXPECT_EQ(AUDCORE_SetInput(core(), 1, &wfx, sizeof wfx), E_FAIL);
  EXPECT_TRUE(debug.contains("AUDCORE_PP: AUDCORE_SetInput invalid format"));
  ASSERT_EQ(AUDCORE_SetInput(core(), AUDCORE_FORMAT_WAVEFORMATEX, &wfx, sizeof wfx), 0);
  // Too short a block keeps the stored format.
  const WAVEFORMATEX mono = stereo_format(8000, 1);
  EXPECT_EQ(AUDCORE_SetInput(core(), AUDCORE_FORMAT_WAVEFORMATEX, &mono, 16), 0);
  EXPECT_TRUE(debug.contains("NEW format but not enough for WAVEFORMATEX"));
  ASSERT_EQ(AUDCORE_GetOutput(core(), AUDCORE_FORMAT_WAVEFORMATEX, &out, sizeof out), 0);
  EXPECT_EQ(out.wFormatTag, 1);
  EXPECT_EQ(out.nChannels, 2);
  EXPECT_EQ(out.nSamplesPerSec, 48000u);
  EXPECT_EQ(out.wBitsPerSample, 16);  // 24 reported as 16
  EXPECT_TRUE(debug.contains("AUDCORE_GetOutput WARNING output BitsPerSample 24 clamped to 16"));
  EXPECT_EQ(out.nBlockAlign, 4);
  EXPECT_EQ(out.nAvgBytesPerSec, 192000u);
  EXPECT_EQ(out.cbSize, 0);
}

TEST_F(AudioCoreLibrary, ParameterTable) {
  open(44100);
  // A band count other than 3 or 5 is stored; a gain is stored but not
  // applied, which is reported as a failure.
  EXPECT_EQ(AUDCORE_SetParameter(core(), AUDCORE_PARAM_EQ_BANDS, 4, 4), 0);
  EXPECT_EQ(get(AUDCORE_PARAM_EQ_BANDS), 4);
  EXPECT_EQ(AUDCORE_SetParameter(core(), AUDCORE_PARAM_EQ_GAIN + 0, 6, 4), E_FAIL);
  EXPECT_TRUE(debug.contains("AUDCORE_PP AUDCORE_SetParameter: ERROR number of eq band 4 must be 3 or 5"));
  EXPECT_EQ(get(AUDCORE_PARAM_EQ_GAIN + 0), 6);
  EXPECT_EQ(AUDCORE_SetParameter(core(), AUDCORE_PARAM_EQ_FREQUENCY + 0, 3, 4), 0);  // no layout: nothing changes
  EXPECT_EQ(get(AUDCORE_PARAM_EQ_FREQUENCY + 0), 0);

  ASSERT_TRUE(set(AUDCORE_PARAM_EQ_BANDS, 3));
  EXPECT_EQ(AUDCORE_SetParameter(core(), AUDCORE_PARAM_EQ_GAIN + 3, 2, 4), E_FAIL);
  EXPECT_TRUE(debug.contains("AUDCORE_PP AUDCORE_SetParameter: ERROR band 3 not possible"));
  EXPECT_EQ(AUDCORE_SetParameter(core(), AUDCORE_PARAM_EQ_WIDTH + 4, 20, 4), E_FAIL);
  EXPECT_TRUE(set(AUDCORE_PARAM_EQ_GAIN + 1, 20));
  EXPECT_TRUE(debug.contains("AUDCORE_PP AUDCORE_SetParameter: ERROR eq db 20 out of range"));
  EXPECT_EQ(get(AUDCORE_PARAM_EQ_GAIN + 1), 0);
  EXPECT_EQ(get(AUDCORE_PARAM_EQ_FREQUENCY + 1), 5);  // 3-band default: 2000 Hz

  ASSERT_TRUE(set(AUDCORE_PARAM_EQ_BANDS, 5));
  EXPECT_EQ(get(AUDCORE_PARAM_EQ_FREQUENCY + 1), 3);  // 5-band default: 500 Hz
  EXPECT_TRUE(set(AUDCORE_PARAM_EQ_FREQUENCY + 1, 6));
  EXPECT_TRUE(set(AUDCORE_PARAM_EQ_WIDTH + 1, 70));
  EXPECT_TRUE(set(AUDCORE_PARAM_EQ_WIDTH + 2, 0));    // outside 1..100: unchanged
  EXPECT_TRUE(set(AUDCORE_PARAM_EQ_WIDTH + 3, 100));  // stored, reported as 50
  EXPECT_EQ(get(AUDCORE_PARAM_EQ_FREQUENCY + 1), 6);
  EXPECT_EQ(get(AUDCORE_PARAM_EQ_WIDTH + 1), 70);
  EXPECT_EQ(get(AUDCORE_PARAM_EQ_WIDTH + 2), 50);
  EXPECT_EQ(get(AUDCORE_PARAM_EQ_WIDTH + 3), 50);
  ASSERT_TRUE(set(AUDCORE_PARAM_EQ_BANDS, 3));
  EXPECT_EQ(get(AUDCORE_PARAM_EQ_FREQUENCY + 1), 5);  // the 3-band layout kept its own
  int32_t value = -1;
  int size = 0;
  EXPECT_EQ(AUDCORE_GetParameter(core(), AUDCORE_PARAM_EQ_FREQUENCY + 4, &value, &size), E_FAIL);  // no band 4 of 3
  EXPECT_EQ(value, 0);

  EXPECT_EQ(get(AUDCORE_PARAM_SPECTRUM_COUNT), 16);
  size = 0;
  EXPECT_EQ(AUDCORE_GetParameter(core(), AUDCORE_PARAM_SPECTRUM_COUNT, &value, &size), 0);
  EXPECT_EQ(size, 0);  // known ids leave the size alone
  EXPECT_EQ(AUDCORE_GetParameter(core(), 0x1021, &value, &size), E_FAIL);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(debug.contains("AUDCORE_PP: GetParam Unknown flag 00001021"));
  EXPECT_EQ(AUDCORE_SetParameter(core(), AUDCORE_PARAM_SPECTRUM, 1, 4), E_FAIL);
  EXPECT_TRUE(debug.contains("AUDCORE_PP: SetParam Unknown flag 00001010"));
  EXPECT_EQ(AUDCORE_SetParameter(core(), AUDCORE_PARAM_EQ_BANDS, 5, 2), E_FAIL);  // size must be 4
}

TEST_F(AudioCoreLibrary, StatisticsCountTheInputBytes) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(crc16_xmodem(0, abc, 3), 0x9DD6);
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc16_xmodem(0, check, 9), 0x31C3);  // the catalogue's check value

  open(44100);
  AudioCoreStatistics stats{};
  pass(abc, 3);  // not armed yet: not counted
  AUDCORE_ResetStatistics(core());
  pass(abc, 3);
  ASSERT_EQ(AUDCORE_GetStatistics(core(), &stats), 0);
  EXPECT_EQ(stats.crc, 0x9DD6u);
  EXPECT_EQ(stats.bytes, 3u);
  EXPECT_EQ(stats.sampleRate, 44100);
  EXPECT_EQ(stats.channels, 2);
  // Disarmed by the reading until the next reset.
  pass(abc, 3);
  ASSERT_EQ(AUDCORE_GetStatistics(core(), &stats), 0);
  EXPECT_EQ(stats.bytes, 3u);

  // Two seconds at 44.1 kHz: 352800 bytes, 2000 ms.
  AUDCORE_ResetStatistics(core());
  const pcm_t two = tone(440, 44100, 2.0, 5000);
  run(two);
  ASSERT_EQ(AUDCORE_GetStatistics(core(), &stats), 0);
  EXPECT_EQ(stats.bytes, 352800u);
  EXPECT_EQ(stats.durationMs, 2000);
  EXPECT_EQ(stats.crc, crc16_xmodem(0, reinterpret_cast<const uint8_t*>(two.data()), 352800));

  // A rate below 1000 Hz: the reading fails and counting goes on.
  open(999);
  AUDCORE_ResetStatistics(core());
  pass(abc, 3);
  stats.durationMs = -7;
  EXPECT_EQ(AUDCORE_GetStatistics(core(), &stats), E_FAIL);
  EXPECT_EQ(stats.durationMs, -7);  // not written
  pass(abc, 3);
  EXPECT_EQ(AUDCORE_GetStatistics(core(), &stats), E_FAIL);
  EXPECT_EQ(stats.bytes, 6u);
  const uint8_t abcabc[] = {'a', 'b', 'c', 'a', 'b', 'c'};
  EXPECT_EQ(stats.crc, crc16_xmodem(0, abcabc, 6));
}

TEST_F(AudioCoreLibrary, BlocksCarryTheFirstTimeAndMarksOnly) {
  open(48000);
  std::vector<BYTE> input(65536);
  for (size_t i = 0; i < input.size(); i++) input[i] = static_cast<BYTE>(i * 7);
  // One block when the output buffer is as large as the input.
  Produced p = pass(input.data(), 65536, CODEC_BUF_TIME_VALID | CODEC_BUF_SYNC_POINT | CODEC_BUF_DISCONTINUITY, 1000);
  ASSERT_EQ(p.blocks.size(), 1u);
  EXPECT_EQ(p.bytes, input);
  EXPECT_EQ(p.blocks[0].time, 1000);
  EXPECT_EQ(p.blocks[0].flags,
            static_cast<uint32_t>(CODEC_BUF_TIME_VALID | CODEC_BUF_SYNC_POINT | CODEC_BUF_DISCONTINUITY));
  // Smaller buffers: several blocks, only the first with the time and marks;
  // the next ones get the last time plus the frames before them since.
  p = pass(input.data(), 65536, CODEC_BUF_TIME_VALID | CODEC_BUF_SYNC_POINT, 5000, 16384);
  ASSERT_EQ(p.blocks.size(), 4u);
  EXPECT_EQ(p.bytes, input);
  EXPECT_EQ(p.blocks[0].flags, static_cast<uint32_t>(CODEC_BUF_TIME_VALID | CODEC_BUF_SYNC_POINT));
  for (int b = 1; b < 4; b++) {
    EXPECT_EQ(p.blocks[b].flags, static_cast<uint32_t>(CODEC_BUF_TIME_VALID)) << b;
    EXPECT_EQ(p.blocks[b].time, 5000 + int64_t{4096} * b * 1000 / 48000) << b;
  }
  // An untimed input continues where the last block ended, and the one
  // after it where it ended (blocks of another length: a block is stamped
  // with its first frame's time, not its last's).
  p = pass(input.data(), 4800);  // 1200 frames
  ASSERT_EQ(p.blocks.size(), 1u);
  EXPECT_EQ(p.blocks[0].time, 5000 + 4 * 4096 * 1000 / 48000);
  p = pass(input.data(), 4800);
  EXPECT_EQ(p.blocks[0].time, 5000 + (4 * 4096 + 1200) * 1000 / 48000);
  // End of stream and flushes forget the time: untimed input then has none.
  AUDCORE_EndOfStream(core());
  p = pass(input.data(), 4800);
  EXPECT_EQ(p.blocks[0].flags, 0u);
  // While flushing inputs are dropped and nothing comes out.
  AUDCORE_BeginFlush(core());
  EXPECT_TRUE(pass(input.data(), 4800, CODEC_BUF_TIME_VALID, 100).blocks.empty());
  AUDCORE_EndFlush(core());
  EXPECT_TRUE(pass(input.data(), 4800).blocks.size() == 1);
}

// A change in the stream (MP3s joined by cat, stereo then mono): mono and
// other rates are taken, passed unequalised, and timed from where the old
// format ended; more than eight channels or 8 bits are refused and change nothing.
TEST_F(AudioCoreLibrary, ChangeInTheStreamTakesMonoAndOtherRates) {
  open(48000);
  std::vector<BYTE> input(19200);
  for (size_t i = 0; i < input.size(); i++) input[i] = static_cast<BYTE>(i * 7);
  Produced p = pass(input.data(), 19200, CODEC_BUF_TIME_VALID, 1000);  // 100 ms of stereo
  ASSERT_EQ(p.blocks.size(), 1u);
  p = pass(input.data(), 19200);  // 100 ms more
  EXPECT_EQ(p.blocks[0].time, 1100);
  for (WORD channels : {9, 0}) {
    const WAVEFORMATEX refused = stereo_format(44100, channels);
    EXPECT_EQ(AUDCORE_ChangeInput(core(), &refused, sizeof refused), E_FAIL) << channels;
  }
  WAVEFORMATEX eight = stereo_format(22050, 1);
  eight.wBitsPerSample = 8;
  EXPECT_EQ(AUDCORE_ChangeInput(core(), &eight, sizeof eight), E_FAIL);
  WAVEFORMATEX out{};
  ASSERT_EQ(AUDCORE_GetOutput(core(), AUDCORE_FORMAT_WAVEFORMATEX, &out, sizeof out), 0);
  EXPECT_EQ(out.nChannels, 2);
  EXPECT_EQ(out.nSamplesPerSec, 48000u);

  const WAVEFORMATEX mono = stereo_format(22050, 1);
  ASSERT_EQ(AUDCORE_ChangeInput(core(), &mono, sizeof mono), 0);
  ASSERT_EQ(AUDCORE_GetOutput(core(), AUDCORE_FORMAT_WAVEFORMATEX, &out, sizeof out), 0);
  EXPECT_EQ(out.nChannels, 1);
  EXPECT_EQ(out.nSamplesPerSec, 22050u);
  EXPECT_EQ(out.nBlockAlign, 2);
  // With the equaliser on, mono passes as it came, timed on from the
  // stereo part's end (1200 ms).
  ASSERT_EQ(AUDCORE_SetParameter(core(), AUDCORE_PARAM_EQ_BANDS, 5, 4), 0);
  ASSERT_EQ(AUDCORE_SetParameter(core(), AUDCORE_PARAM_EQ_GAIN + 2, 12, 4), 0);
  p = pass(input.data(), 4410);
  ASSERT_EQ(p.blocks.size(), 1u);
  EXPECT_EQ(p.bytes, std::vector<BYTE>(input.begin(), input.begin() + 4410));
  EXPECT_EQ(p.blocks[0].time, 1200);
}

// A flush ends the input held: nothing of it comes out afterwards.
TEST_F(AudioCoreLibrary, EndFlushDropsThePendingInput) {
  open(48000);
  std::vector<BYTE> input(8192, 0x11);
  CodecBufferDesc2 in{};
  in.data = input.data();
  in.length = in.size = 8192;
  ASSERT_EQ(AUDCORE_ConsumeInputBuffer(core(), &in), 0);
  std::vector<BYTE> buffer(4096);
  CodecBufferDesc2 out{};
  out.data = buffer.data();
  out.size = 4096;
  ASSERT_EQ(AUDCORE_ProduceOutputBuffer(core(), &out), 0);
  AUDCORE_BeginFlush(core());
  out = CodecBufferDesc2{};
  out.data = buffer.data();
  out.size = 4096;
  EXPECT_EQ(AUDCORE_ProduceOutputBuffer(core(), &out), CODEC_NEED_MORE_INPUT);
  EXPECT_EQ(out.length, 0u);
  AUDCORE_EndFlush(core());
  EXPECT_EQ(AUDCORE_ProduceOutputBuffer(core(), &out), CODEC_NEED_MORE_INPUT);
  EXPECT_EQ(out.length, 0u);
}

// Bytes past the last whole frame pass unfiltered and nothing is read
// beyond the input: the input lies at the very end of a heap block, so
// AddressSanitizer sees any read past it.
TEST_F(AudioCoreLibrary, PartialFramesPassUnfiltered) {
  const pcm_t tone12 = tone(1000, 48000, 0.1, 6000);
  for (uint32_t extra : {1u, 2u, 3u}) {
    SCOPED_TRACE(extra);
    open(48000);
    ASSERT_TRUE(set(AUDCORE_PARAM_EQ_BANDS, 5));
    ASSERT_TRUE(set(AUDCORE_PARAM_EQ_GAIN + 2, 12));
    const uint32_t whole = 4 * 1000;
    std::vector<BYTE> input(whole + extra);
    memcpy(input.data(), tone12.data(), input.size());
    const Produced p = pass(input.data(), static_cast<uint32_t>(input.size()));
    ASSERT_EQ(p.bytes.size(), input.size());
    EXPECT_NE(memcmp(p.bytes.data(), input.data(), whole), 0);  // filtered
    EXPECT_EQ(memcmp(p.bytes.data() + whole, input.data() + whole, extra), 0);
  }
  // An odd output buffer: the frames split across blocks are filtered
  // exactly as in one block.
  open(48000);
  ASSERT_TRUE(set(AUDCORE_PARAM_EQ_BANDS, 5));
  ASSERT_TRUE(set(AUDCORE_PARAM_EQ_GAIN + 2, 12));
  const Produced whole = pass(reinterpret_cast<const BYTE*>(tone12.data()), 4000 * 4);
  open(48000);
  ASSERT_TRUE(set(AUDCORE_PARAM_EQ_BANDS, 5));
  ASSERT_TRUE(set(AUDCORE_PARAM_EQ_GAIN + 2, 12));
  const Produced split = pass(reinterpret_cast<const BYTE*>(tone12.data()), 4000 * 4, 0, 0, 4096);
  EXPECT_EQ(whole.bytes, split.bytes);
}

// Parameter changes from a control thread meet the streaming thread's
// equaliser pass: both take the library's lock, so every section is loaded
// whole before a block runs through it (ThreadSanitizer reports any
// unguarded access). Once the control thread settles on +6 dB, the output
// is that of +6 dB from the same state.
TEST(AudioCoreLock, ParameterChangesWhileStreaming) {
  open(48000);
  ASSERT_TRUE(set(AUDCORE_PARAM_EQ_BANDS, 5));
  const pcm_t in = tone(1000, 48000, 0.1, 3000);
  std::atomic<bool> done{false};
  std::atomic<int> changes{0};
  std::thread control([&] {
    for (int i = 0; !done; i++, changes++) {
      set(AUDCORE_PARAM_EQ_GAIN + (i % 5), (i % 25) - 12);
      set(AUDCORE_PARAM_EQ_FREQUENCY + (i % 5), i % 10);
      set(AUDCORE_PARAM_EQ_BANDS, i % 2 ? 3 : 5);
      get(AUDCORE_PARAM_SPECTRUM + (i % 16));
      AudioCoreStatistics stats;
      AUDCORE_GetStatistics(core(), &stats);
    }
  });
  while (changes == 0) std::this_thread::yield();
  size_t produced = 0;
  for (int round = 0; round < 100; round++) produced += run(in, 1024).size();
  done = true;
  control.join();
  EXPECT_EQ(produced, 100 * in.size());
  EXPECT_GT(changes, 1);

  // Settled: band count 5, +6 dB on band 2 at its default centre, others 0.
  ASSERT_TRUE(set(AUDCORE_PARAM_EQ_BANDS, 5));
  const int centres[5] = {1, 3, 4, 7, 8};
  for (int b = 0; b < 5; b++) ASSERT_TRUE(set(AUDCORE_PARAM_EQ_FREQUENCY + b, centres[b]));
  for (int b = 0; b < 5; b++) ASSERT_TRUE(set(AUDCORE_PARAM_EQ_GAIN + b, b == 2 ? 6 : 0));
  const pcm_t after = run(in);
  open(48000);
  ASSERT_TRUE(set(AUDCORE_PARAM_EQ_BANDS, 5));
  ASSERT_TRUE(set(AUDCORE_PARAM_EQ_GAIN + 2, 6));
  EXPECT_EQ(after, run(in));
}

// Two filter instances at once, as when a file's Properties builds a graph
// while another file plays: the second record is made, driven and closed
// over and over on another thread, and the first plays on exactly as a
// record left alone does (its format, equaliser and statistics kept).
TEST(AudioCoreRecords, TwoInstancesShareNothing) {
  CodecInstance* playing = nullptr;
  CodecInstance* alone = nullptr;
  for (CodecInstance** r : {&playing, &alone}) {
    open(48000, r);
    ASSERT_TRUE(set(AUDCORE_PARAM_EQ_BANDS, 5, *r));
    ASSERT_TRUE(set(AUDCORE_PARAM_EQ_GAIN + 2, 12, *r));
    ASSERT_EQ(AUDCORE_ResetStatistics(*r), 0);
  }
  const pcm_t in = tone(1000, 48000, 0.1, 3000);
  std::atomic<bool> done{false};
  std::atomic<int> opened{0};
  std::thread looker([&] {
    const pcm_t other = tone(300, 44100, 0.05, 8000);
    for (; !done; opened++) {
      CodecInstance* properties = nullptr;
      open(44100, &properties);
      set(AUDCORE_PARAM_EQ_BANDS, 3, properties);
      set(AUDCORE_PARAM_EQ_GAIN, -12, properties);
      run(other, 512, properties);
      AUDCORE_BeginFlush(properties);
      AUDCORE_Close(&properties);
      EXPECT_EQ(properties, nullptr);
    }
  });
  while (opened == 0) std::this_thread::yield();
  pcm_t played, reference;
  for (int round = 0; round < 50; round++) {
    const pcm_t p = run(in, 1024, playing);
    played.insert(played.end(), p.begin(), p.end());
  }
  done = true;
  looker.join();
  EXPECT_GT(opened, 1);
  for (int round = 0; round < 50; round++) {
    const pcm_t p = run(in, 1024, alone);
    reference.insert(reference.end(), p.begin(), p.end());
  }
  ASSERT_EQ(played.size(), 50 * in.size());
  EXPECT_EQ(played, reference);
  EXPECT_EQ(get(AUDCORE_PARAM_EQ_GAIN + 2, playing), 12);
  EXPECT_EQ(get(AUDCORE_PARAM_EQ_BANDS, playing), 5);
  AudioCoreStatistics a{}, b{};
  ASSERT_EQ(AUDCORE_GetStatistics(playing, &a), 0);
  ASSERT_EQ(AUDCORE_GetStatistics(alone, &b), 0);
  EXPECT_EQ(a.bytes, 50 * in.size() * 2);
  EXPECT_EQ(a.crc, b.crc);
  EXPECT_EQ(a.sampleRate, 48000);
  // Without a record every entry refuses; closing nothing is harmless.
  CodecBufferDesc2 desc{};
  EXPECT_EQ(AUDCORE_ConsumeInputBuffer(nullptr, &desc), E_FAIL);
  EXPECT_EQ(AUDCORE_SetParameter(nullptr, AUDCORE_PARAM_EQ_BANDS, 5, 4), E_FAIL);
  CodecInstance* none = nullptr;
  EXPECT_EQ(AUDCORE_Close(&none), 0);
  AUDCORE_Close(&playing);
  AUDCORE_Close(&alone);
}

}  // namespace
