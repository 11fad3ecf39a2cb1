// The SPX_ library as the filter drives it: every clip equals speexdec
// --force-wb past the look-ahead, at 16 kHz whatever the coded mode; the
// packet and buffer accounting; the format block's store; an input too
// large for the staging; a flush that leaves the stream without a header.
#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include "tests/acodec/speex/speex_support.h"
#include "tests/support/program.h"
#include "tests/support/testhost.h"

namespace {

using namespace speex_test;

class Spx : public kit_test::HostTest {
 protected:
  // The wideband mono clip, with the decoder opened for it.
  bytes_t open_wideband() {
    const WAVEFORMATEX wfx = speex_format(1, 16000);
    speex::SPX_DecoderInit(&dec, 0);
    speex::SPX_SetInput(dec, reinterpret_cast<const BYTE*>(&wfx), sizeof wfx, &wfx);
    return kit_test::read_bytes(data("wb.spx"));
  }
};

TEST_F(Spx, ClipsEqualSpeexdecAtSixteenKilohertz) {
  for (const Clip& c : clips()) {
    SCOPED_TRACE(c.name);
    const bytes_t pcm = decode(kit_test::read_bytes(data(c.name)), 2048);
    EXPECT_EQ(speex::SPX_DecodedRate(dec), 16000);
    WAVEFORMATEX announced{};
    ASSERT_EQ(speex::kSpxEntrySet.GetOutput(dec, &announced, sizeof announced), 0);
    EXPECT_EQ(announced.nChannels, c.channels);
    EXPECT_EQ(announced.nSamplesPerSec, 16000u);
    const Reference ref = reference(c.name);
    ASSERT_FALSE(ref.crcs.empty());
    // Every reference block is ours, look-ahead aligned.
    EXPECT_EQ(differing_blocks(pcm, c.lookahead, ref, 0), std::vector<size_t>{});
    EXPECT_GE(pcm.size(), c.lookahead + ref.length);
    EXPECT_LT(pcm.size(), c.lookahead + ref.length + 4 * 640 * c.channels);
  }
}

// A stereo packet of two 320-sample frames is 2560 bytes; a 65536-byte
// buffer takes 25 of them (64000 bytes) when enough input is staged.
TEST_F(Spx, StereoPacketsOfTwoFramesAre2560Bytes) {
  std::vector<size_t> lengths;
  const bytes_t pcm = decode(kit_test::read_bytes(data("nframes2.spx")), 8192, &lengths);
  EXPECT_EQ(pcm.size() % 2560, 0u);
  ASSERT_FALSE(lengths.empty());
  EXPECT_EQ(lengths[0], 64000u);
  for (size_t n : lengths) EXPECT_EQ(n % 2560, 0u);
}

// Inputs of any size up to the staging decode alike.
TEST_F(Spx, PieceSizeDoesNotMatter) {
  const bytes_t file = kit_test::read_bytes(data("stereo.spx"));
  const bytes_t whole = decode(file, 2048);
  for (size_t piece : {1, 7, 200, 1000, 8192}) EXPECT_EQ(decode(file, piece), whole) << piece;
}

TEST_F(Spx, FormatBlockKeepsItsFirst128Bytes) {
  speex::SPX_DecoderInit(&dec, 0);
  WAVEFORMATEX out{};
  EXPECT_EQ(speex::SPX_GetOutput(dec, &out, sizeof out), E_FAIL);
  bytes_t block(150, 0x5A);
  const WAVEFORMATEX wfx = speex_format(2, 8000);
  memcpy(block.data(), &wfx, sizeof wfx);
  EXPECT_EQ(speex::SPX_SetInput(dec, block.data(), 150, &wfx), 0);
  ASSERT_EQ(speex::SPX_GetOutput(dec, &out, sizeof out), 0);
  EXPECT_EQ(out.nChannels, 2);
  EXPECT_EQ(out.nSamplesPerSec, 8000u);
  EXPECT_EQ(out.wBitsPerSample, 16);
  speex::SPX_DecoderClose(&dec);
}

// An input larger than the staging is never staged: it stays pending with
// its message, produce calls answer at once, and the 15th pending input
// fails the stream.
// Bytes that never make a page, in inputs larger than the staging: each
// is taken, each produce pass ends within a bound with no output (what
// makes no page is dropped as the staging takes the rest), and the end of
// the stream ends it.
TEST_F(Spx, UndecodableLargeInputsEndEachPassWithoutOutput) {
  const WAVEFORMATEX wfx = speex_format(1, 16000);
  speex::SPX_DecoderInit(&dec, 0);
  speex::SPX_SetInput(dec, reinterpret_cast<const BYTE*>(&wfx), sizeof wfx, &wfx);
  bytes_t big(9000, 0), out(65536);
  for (int i = 0; i < 20; i++) {
    CodecBufferDesc2 d{};
    d.data = big.data();
    d.length = d.size = 9000;
    ASSERT_EQ(speex::SPX_ConsumeInputBuffer(dec, &d), 0) << i;
    int calls = 0;
    for (int r = 0; r != CODEC_NEED_MORE_INPUT && calls < 1000; calls++) {
      CodecBufferDesc2 o{};
      o.data = out.data();
      o.size = 65536;
      r = speex::SPX_ProduceOutputBuffer(dec, &o);
      EXPECT_EQ(o.length, 0u);
    }
    EXPECT_LT(calls, 1000) << i;
  }
  speex::SPX_EndOfStream(dec);
  CodecBufferDesc2 o{};
  o.data = out.data();
  o.size = 65536;
  EXPECT_EQ(speex::SPX_ProduceOutputBuffer(dec, &o), CODEC_NEED_MORE_INPUT);
  speex::SPX_DecoderClose(&dec);
}

// After a flush decoding waits for a header packet: the middle of the
// stream gives "WQ break" and nothing.
TEST_F(Spx, FlushWaitsForAHeader) {
  const bytes_t file = open_wideband();
  bytes_t out(65536);
  auto feed = [&](size_t from, size_t to) {
    size_t total = 0;
    for (size_t at = from; at < to; at += 1024) {
      bytes_t sample(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(std::min(to, at + 1024)));
      CodecBufferDesc2 d{};
      d.data = sample.data();
      d.length = d.size = static_cast<uint32_t>(sample.size());
      speex::SPX_ConsumeInputBuffer(dec, &d);
      for (int n = 0; n < 100; n++) {
        CodecBufferDesc2 o{};
        o.data = out.data();
        o.size = 65536;
        const int r = speex::SPX_ProduceOutputBuffer(dec, &o);
        total += o.length;
        if (r != 0) break;
      }
    }
    return total;
  };
  // The stream's audio pages: behind the header and comment pages.
  size_t audio = 0;
  for (int page = 0; page < 2 && audio + 27 <= file.size(); page++) {
    size_t body = 0;
    for (size_t i = 0; i < file[audio + 26]; i++) body += file[audio + 27 + i];
    audio += 27 + file[audio + 26] + body;
  }
  ASSERT_LT(audio, file.size());
  EXPECT_GT(feed(0, file.size()), 0u);
  speex::SPX_BeginFlush(dec);
  speex::SPX_EndFlush(dec);
  EXPECT_EQ(feed(audio, file.size()), 0u);
  EXPECT_TRUE(debug.contains("WQ break"));
  speex::SPX_DecoderClose(&dec);
}

// A flush that begins with input staged: produce answers "more input" at
// once and decodes nothing, so the filter's output loop ends (it asked
// again forever, and a seek or rate change waited for it).
TEST_F(Spx, ProduceDuringAFlushEndsTheOutputLoop) {
  const bytes_t file = open_wideband();
  bytes_t out(65536);
  auto produce = [&](size_t* length) {
    for (int n = 0; n < 1000; n++) {
      CodecBufferDesc2 o{};
      o.data = out.data();
      o.size = 65536;
      const int r = speex::SPX_ProduceOutputBuffer(dec, &o);
      *length += o.length;
      if (r != 0) return n + 1;
    }
    return 1000;
  };
  for (size_t at = 0; at < 4096 && at < file.size(); at += 1024) {
    CodecBufferDesc2 d{};
    d.data = const_cast<BYTE*>(file.data()) + at;
    d.length = d.size = static_cast<uint32_t>(std::min<size_t>(1024, file.size() - at));
    ASSERT_EQ(speex::SPX_ConsumeInputBuffer(dec, &d), 0);
  }
  speex::SPX_BeginFlush(dec);
  size_t length = 0;
  EXPECT_EQ(produce(&length), 1);
  EXPECT_EQ(length, 0u);
  speex::SPX_EndFlush(dec);
  // After the flush the stream decodes again from its start.
  for (size_t at = 0; at < file.size(); at += 1024) {
    CodecBufferDesc2 d{};
    d.data = const_cast<BYTE*>(file.data()) + at;
    d.length = d.size = static_cast<uint32_t>(std::min<size_t>(1024, file.size() - at));
    speex::SPX_ConsumeInputBuffer(dec, &d);
    produce(&length);
  }
  EXPECT_GT(length, 0u);
  speex::SPX_DecoderClose(&dec);
}

// A header the decoder refuses writes the library's own line, then the
// sentence for the person: a mode out of range (libspeex does not read
// such a header), a newer Speex version, and a mode bit-stream newer or
// older than the wideband mode's (4).
TEST_F(Spx, RefusedHeadersWriteTheirOwnLineThenTheSentence) {
  const struct {
    size_t field;  // offset of the 32-bit field in the header packet
    int32_t value;
    const char* line;
    const char* sentence;
  } cases[] = {
      {40, 5, "Cannot read header", "the Speex header cannot be read (a packet of 80 bytes)"},
      {28, 2, "This file was encoded with Speex bit-stream version 2, which we cannot decode",
       "Speex bit-stream version 2 is not decoded: 1 is"},
      {44, 9, "The file was encoded with a newer version of Speex. You need to upgrade",
       "Speex of mode bit-stream version 9 is not decoded: 4 is"},
      {44, 3, "The file was encoded with an older version of Speex. You would need to downgrade",
       "Speex of mode bit-stream version 3 is not decoded: 4 is"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    bytes_t file = kit_test::read_bytes(data("wb.spx"));
    // The first page holds the 80-byte header packet alone.
    ASSERT_EQ(file[26], 1);
    ASSERT_EQ(file[27], 80);
    ASSERT_EQ(memcmp(&file[28], "Speex   ", 8), 0);
    memcpy(&file[28 + c.field], &c.value, 4);
    ogg_page page{file.data(), 28, file.data() + 28, 80};
    ogg_page_checksum_set(&page);
    debug.clear();
    kit_test::decode_with_library(speex::kSpxEntrySet, &dec, speex_format(1, 16000), kit_test::pieces(file, 4096),
                                  {.stopOnRefusal = true});
    speex::SPX_DecoderClose(&dec);
    const std::vector<std::string> lines = debug.lines();
    const auto line = std::find_if(lines.begin(), lines.end(),
                                   [&](const std::string& l) { return l.find(c.line) != std::string::npos; });
    const auto sentence = std::find_if(lines.begin(), lines.end(),
                                       [&](const std::string& l) { return l.find(c.sentence) != std::string::npos; });
    ASSERT_NE(line, lines.end());
    ASSERT_NE(sentence, lines.end());
    EXPECT_LT(line - lines.begin(), sentence - lines.begin());
  }
}

}  // namespace
