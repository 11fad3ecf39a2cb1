// The shared header parsers: valid headers of each kind, each reserved
// field, truncation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "formats/ac3.h"
#include "formats/adts.h"
#include "formats/flac.h"
#include "formats/mpegaudio.h"

namespace {

// One row of the MPEG audio table. The word holds the four header bytes with the first byte
// highest. MPEG-2.5 is written as version 25 so that the field stays an integer, and a frame size
// of 0 goes with the free format, whose bit rate code gives no size. Rows with ok false carry
// zeros that are not compared.
struct MpegCase {
  const char* what;
  uint32_t word;
  unsigned flags;
  bool ok;
  int version, layer, kbps, rate, channels, frame_bytes;
};

// Frame sizes are rounded down before the padding slot is added: 144000*128/44100 is 417.96, so
// 417, or 418 with padding. The last row gives 72000*80/11025 = 522.4, so 522. The word 0xFFEB9044
// stands in two rows, refused with flags 0 and accepted with the lenient flag, so the flag alone
// decides.
TEST(MpegAudioHeader, Table) {
  const MpegCase cases[] = {
      // MPEG-1 layer III 128 kbit/s 44.1 kHz joint stereo: 417 bytes, 418 padded.
      {"mp3 128k", 0xFFFB9044, 0, true, 1, 3, 128, 44100, 2, 417},
      {"mp3 128k padded", 0xFFFB9244, 0, true, 1, 3, 128, 44100, 2, 418},
      {"mp3 mono", 0xFFFB90C4, 0, true, 1, 3, 128, 44100, 1, 417},
      // MPEG-1 layer II 192 kbit/s 48 kHz: 576 bytes.
      {"mp2 48k", 0xFFFDA400, 0, true, 1, 2, 192, 48000, 2, 576},
      // MPEG-1 layer I 384 kbit/s 32 kHz: (12000*384/32000)*4 = 576.
      {"layer I", 0xFFFFC800, 0, true, 1, 1, 384, 32000, 2, 576},
      // MPEG-2 layer III 64 kbit/s 22.05 kHz: half the slots, 208 bytes.
      {"mpeg-2 l3", 0xFFF38000, 0, true, 2, 3, 64, 22050, 2, 208},
      // MPEG-2 layer II 64 kbit/s 24 kHz: 144000*64/24000 = 384.
      {"mpeg-2 l2", 0xFFF58400, 0, true, 2, 2, 64, 24000, 2, 384},
      // MPEG-2.5 layer III 32 kbit/s 8 kHz: 144000*32/16000 = 288.
      {"mpeg-2.5", 0xFFE34800, 0, true, 25, 3, 32, 8000, 2, 288},
      {"free format", 0xFFFB0000, 0, true, 1, 3, 0, 44100, 2, 0},
      {"no sync", 0xFFDB9044, 0, false, 0, 0, 0, 0, 0, 0},
      {"reserved layer", 0xFFF99044, 0, false, 0, 0, 0, 0, 0, 0},
      {"bad bit rate", 0xFFFBF044, 0, false, 0, 0, 0, 0, 0, 0},
      {"reserved rate", 0xFFFB9C44, 0, false, 0, 0, 0, 0, 0, 0},
      {"reserved version", 0xFFEB9044, 0, false, 0, 0, 0, 0, 0, 0},
      // A lenient decoder reads the reserved version as MPEG-2.5.
      {"reserved version as 2.5", 0xFFEB9044, formats::kMpegAudioReservedVersionAs25, true, 25, 3, 80, 11025, 2, 522},
  };
  for (const MpegCase& c : cases) {
    SCOPED_TRACE(c.what);
    formats::MpegAudioHeader h{};
    // A mismatch here ends the whole test, since the fields below mean nothing without the
    // expected result. The header is zeroed for each row, so no value can carry over from the row
    // before.
    ASSERT_EQ(formats::mpeg_audio_parse(c.word, &h, c.flags), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(h.version, c.version);
    // The low sampling frequency flag is derived from the version rather than listed: 0 for
    // MPEG-1, 1 for both 2 and 25.
    EXPECT_EQ(h.lsf, c.version == 1 ? 0 : 1);
    EXPECT_EQ(h.layer, c.layer);
    EXPECT_EQ(h.kbps, c.kbps);
    EXPECT_EQ(h.sample_rate, c.rate);
    EXPECT_EQ(h.channels, c.channels);
    EXPECT_EQ(h.frame_bytes, c.frame_bytes);
  }
}

// Calls the lookup helpers directly with arguments at and past the ends of their tables. The
// arguments of the bit rate lookup are the lsf flag, the layer and the 4-bit code. Code 15, an lsf
// of 2 and layer 0 must all give 0 instead of an index outside the table.
TEST(MpegAudioHeader, WordAndBitRateBounds) {
  const uint8_t bytes[4] = {0xFF, 0xFB, 0x90, 0x44};
  EXPECT_EQ(formats::mpeg_audio_word(bytes), 0xFFFB9044u);
  EXPECT_EQ(formats::mpeg_audio_kbps(0, 1, 14), 448);
  EXPECT_EQ(formats::mpeg_audio_kbps(1, 2, 1), 8);
  EXPECT_EQ(formats::mpeg_audio_kbps(0, 3, 15), 0);
  EXPECT_EQ(formats::mpeg_audio_kbps(2, 3, 1), 0);
  EXPECT_EQ(formats::mpeg_audio_kbps(0, 0, 1), 0);
  // The size formula divides by the sample rate, so a rate of 0 has to yield 0 bytes and not a
  // division by zero.
  EXPECT_EQ(formats::mpeg_audio_frame_bytes(3, 0, 128, 0, 0), 0);
}

// A straight header: sync, CRC, then fscod/frmsizecod, bsid/bsmod, acmod...
std::vector<uint8_t> ac3(uint8_t code, uint8_t mode) { return {0x0B, 0x77, 0, 0, code, 0x40, mode, 0}; }

// Exchanges the two bytes of each 16-bit word, so a header starting 0B 77 starts 77 0B. The
// argument is a copy, which leaves the caller's bytes as they were. Writing the bound as i + 1
// keeps an odd last byte in place and avoids an unsigned wrap on an empty vector.
std::vector<uint8_t> swapped(std::vector<uint8_t> b) {
  for (size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
  return b;
}

// The position of the LFE bit depends on acmod, because optional mix fields come before it: mask
// 0x10 for 1/0, 0x04 for 2/0 and 0x01 for 3/2. The channel count leaves the LFE out, so 3/2 with
// LFE is 5 and 1. At 44.1 kHz the odd size code adds one 16-bit word: 835 + 1 words are 1672
// bytes.
TEST(Ac3Header, Table) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool ok;
    int rate, kbps, channels, lfeon, frame_bytes;
  };
  // acmod 7 (3/2) with the LFE bit behind cmixlev and surmixlev: 0xE0 | 1 << 0.
  const Case cases[] = {
      {"48 kHz 384k 2/0", ac3(0x1C, 0x40), true, 48000, 384, 2, 0, 1536},
      {"44.1 kHz odd code", ac3(0x40 | 0x1D, 0x40), true, 44100, 384, 2, 0, 1672},
      {"32 kHz 448k 3/2 + LFE", ac3(0x80 | 0x1E, 0xE1), true, 32000, 448, 5, 1, 2688},
      {"1/0 + LFE", ac3(0x08, 0x20 | 0x10), true, 48000, 64, 1, 1, 256},
      {"2/0 dsurmod then LFE", ac3(0x08, 0x40 | 0x04), true, 48000, 64, 2, 1, 256},
      {"swapped", swapped(ac3(0x1C, 0x40)), true, 48000, 384, 2, 0, 1536},
      {"reserved fscod", ac3(0xC0 | 0x1C, 0x40), true, 0, 384, 2, 0, 0},
      {"reserved frmsizecod", ac3(38, 0x40), true, 48000, 0, 2, 0, 0},
      {"no sync", {0x0B, 0x78, 0, 0, 0x1C, 0x40, 0x40, 0}, false, 0, 0, 0, 0, 0},
      {"truncated", {0x0B, 0x77, 0, 0, 0x1C, 0x40, 0x40}, false, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    formats::Ac3Header h{};
    // A reserved rate or size code does not make the parse fail. It succeeds with the unknown
    // value and the frame size at 0, so a caller has to check for 0 before stepping by the frame
    // size. Missing sync or fewer than eight bytes does fail.
    ASSERT_EQ(formats::ac3_parse(c.bytes.data(), c.bytes.size(), &h), c.ok);
    if (!c.ok) continue;
    // Byte order is judged from the row's own first byte, so the table needs no column for it.
    EXPECT_EQ(h.byte_swapped, c.bytes[0] == 0x77);
    EXPECT_EQ(h.sample_rate, c.rate);
    EXPECT_EQ(h.kbps, c.kbps);
    EXPECT_EQ(h.channels, c.channels);
    EXPECT_EQ(h.lfeon, c.lfeon);
    EXPECT_EQ(h.frame_bytes, c.frame_bytes);
  }
  EXPECT_FALSE(formats::ac3_parse(nullptr, 8, nullptr));
}

TEST(AdtsHeader, Table) {
  // The columns ok and sync are separate because the two functions differ. A nonzero layer fails
  // the sync test but still parses, while six good bytes pass the sync test but are too few to
  // parse.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool ok, sync;
    int id, profile, index, config, length, crc;
  };
  // FF F1: MPEG-4, layer 0, no CRC; 50 80: LC, 44.1 kHz, 2 channels;
  // frame length 0x173 = 371.
  const Case cases[] = {
      {"LC stereo 44.1k", {0xFF, 0xF1, 0x50, 0x80, 0x2E, 0x7F, 0xFC}, true, true, 0, 1, 4, 2, 371, 0},
      {"MPEG-2 with CRC", {0xFF, 0xF8, 0x4C, 0x40, 0x01, 0x1F, 0xFC}, true, true, 1, 1, 3, 1, 8, 1},
      {"layer not 0", {0xFF, 0xF3, 0x50, 0x80, 0x2E, 0x7F, 0xFC}, true, false, 0, 1, 4, 2, 371, 0},
      {"no sync", {0xFF, 0xE1, 0x50, 0x80, 0x2E, 0x7F, 0xFC}, false, false, 0, 0, 0, 0, 0, 0},
      {"truncated", {0xFF, 0xF1, 0x50, 0x80, 0x2E, 0x7F}, false, true, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The sync test gets no length, so a row must hold at least the bytes it looks at, even the
    // truncated one.
    EXPECT_EQ(formats::adts_sync(c.bytes.data()), c.sync);
    formats::AdtsHeader h{};
    // The frame length is reported as coded and not compared with the bytes at hand: 0x80, 0x2E,
    // 0x7F give 0x2E << 3 | 0x7F >> 5 = 368 + 3 = 371, accepted from a seven-byte buffer.
    ASSERT_EQ(formats::adts_parse(c.bytes.data(), c.bytes.size(), &h), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(h.id, c.id);
    EXPECT_EQ(h.profile, c.profile);
    EXPECT_EQ(h.sampling_index, c.index);
    EXPECT_EQ(h.channel_config, c.config);
    EXPECT_EQ(h.frame_length, c.length);
    // The header bit says that protection is absent, the opposite of the table's crc column, hence
    // the negation.
    EXPECT_EQ(h.protection_absent, !c.crc);
  }
  EXPECT_EQ(formats::adts_sample_rate(4), 44100);
  EXPECT_EQ(formats::adts_sample_rate(12), 7350);
  EXPECT_EQ(formats::adts_sample_rate(13), 0);
}

// Program config elements written field by field: the layouts encoders
// write, every optional field present, every count at its largest, and
// elements cut short. The reader ends after the comment field.
TEST(AacProgramConfig, Table) {
  // A bit writer, highest bit first, that opens a zeroed byte whenever the count reaches a
  // multiple of 8. The calls put(3, 4), put(1, 2), put(3, 4) write 0011 01 0011, leaving bytes
  // 0x34 0xC0 and 10 bits used. A width of 0 writes nothing, which is how absent optional fields
  // are left out.
  struct Bits {
    std::vector<uint8_t> bytes;
    int used = 0;
    Bits& put(uint32_t v, int n) {
      for (int i = n - 1; i >= 0; i--, used++) {
        if (used % 8 == 0) bytes.push_back(0);
        bytes.back() |= static_cast<uint8_t>((v >> i & 1) << (7 - used % 8));
      }
      return *this;
    }
  };
  // Counts must fit their coded widths: singles plus pairs at most 15 per group, lfe 3, assoc 7,
  // cc 15 and comment 255. A pair adds two channels, a single or an LFE one, and assoc and cc
  // none, so the largest row has 3*30 + 3 = 93.
  struct Layout {
    int front_pairs, front_singles, side_pairs, back_pairs, back_singles, lfe, assoc, cc;
    bool mixdowns;
    int comment;
  };
  auto write = [](const Layout& l) {
    Bits b;
    b.put(3, 4).put(1, 2).put(3, 4);  // tag 3, LC, 48 kHz
    b.put(l.front_singles + l.front_pairs, 4).put(l.side_pairs, 4).put(l.back_singles + l.back_pairs, 4);
    b.put(l.lfe, 2).put(l.assoc, 3).put(l.cc, 4);
    for (int i = 0; i < 2; i++) b.put(l.mixdowns, 1).put(l.mixdowns ? 9 : 0, l.mixdowns ? 4 : 0);
    b.put(l.mixdowns, 1).put(l.mixdowns ? 5 : 0, l.mixdowns ? 3 : 0);  // matrix_mixdown_idx 2, pseudo surround
    // Tags restart at 0 in each loop. Front singles go before front pairs but back pairs before
    // back singles, and the checks on the first and last elements below rely on that order.
    for (int i = 0; i < l.front_singles; i++) b.put(0, 1).put(i, 4);
    for (int i = 0; i < l.front_pairs; i++) b.put(1, 1).put(i, 4);
    for (int i = 0; i < l.side_pairs; i++) b.put(1, 1).put(i, 4);
    for (int i = 0; i < l.back_pairs; i++) b.put(1, 1).put(i, 4);
    for (int i = 0; i < l.back_singles; i++) b.put(0, 1).put(i, 4);
    for (int i = 0; i < l.lfe; i++) b.put(i, 4);
    for (int i = 0; i < l.assoc; i++) b.put(i, 4);
    for (int i = 0; i < l.cc; i++) b.put(1, 1).put(i, 4);
    // Pads to a byte boundary before the comment length; the outer % 8 keeps an aligned position
    // from gaining a whole byte. The 5.1 row has used 53 bits here, so 3 zero bits follow and the
    // length byte is the eighth byte.
    b.put(0, (8 - b.used % 8) % 8).put(l.comment, 8);
    for (int i = 0; i < l.comment; i++) b.put('c', 8);
    return b.bytes;
  };
  const struct {
    const char* what;
    Layout layout;
    int channels;
  } cases[] = {
      {"5.1 (C, L R, Ls Rs, LFE)", {1, 1, 0, 1, 0, 1, 0, 0, false, 0}, 6},
      {"4.0 (C, L R, Cs)", {1, 1, 0, 0, 1, 0, 0, 0, false, 0}, 4},
      {"every field, a comment", {1, 0, 1, 1, 0, 1, 2, 1, true, 3}, 7},
      {"every count at its largest", {15, 0, 15, 15, 0, 3, 7, 15, true, 255}, 93},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = write(c.layout);
    formats::BitReader r = formats::BitReader::over(bytes.data(), bytes.size());
    formats::AacProgramConfig p;
    ASSERT_TRUE(formats::aac_pce_read(r, &p));
    // The writer stops on a byte boundary right after the comment, so any bit left over or
    // overread means a field was read at the wrong width.
    EXPECT_EQ(r.left(), 0);
    EXPECT_EQ(p.element_instance_tag, 3);
    EXPECT_EQ(p.object_type, 1);
    EXPECT_EQ(p.sampling_index, 3);
    EXPECT_EQ(p.channels, c.channels);
    EXPECT_EQ(p.front_count, c.layout.front_singles + c.layout.front_pairs);
    EXPECT_EQ(p.side_count, c.layout.side_pairs);
    EXPECT_EQ(p.back_count, c.layout.back_singles + c.layout.back_pairs);
    EXPECT_EQ(p.lfe_count, c.layout.lfe);
    EXPECT_EQ(p.cc_count, c.layout.cc);
    EXPECT_EQ(p.comment_bytes, c.layout.comment);
    EXPECT_EQ(p.mono_mixdown, c.layout.mixdowns ? 9 : -1);
    // The 3-bit value 5 is 101: the upper two bits are index 2 and the last is the surround flag.
    // An absent mixdown reads as -1, since 0 is a possible value.
    EXPECT_EQ(p.matrix_mixdown, c.layout.mixdowns ? 2 : -1);
    EXPECT_EQ(p.front[0].is_cpe, c.layout.front_singles == 0);
    EXPECT_EQ(p.back[0].is_cpe, c.layout.back_pairs > 0);
    // The back elements of a row are all pairs or all singles, so the larger count is the one in
    // use and its last tag is one less. Each row needs at least one front and one back element, or
    // this index would be -1.
    EXPECT_EQ(p.back[p.back_count - 1].tag, std::max(c.layout.back_pairs, c.layout.back_singles) - 1);
    // Cut anywhere, the element is refused.
    for (size_t n : {bytes.size() - 1, bytes.size() / 2, size_t{1}}) {
      formats::BitReader cut = formats::BitReader::over(bytes.data(), n);
      EXPECT_FALSE(formats::aac_pce_read(cut, &p)) << n << " bytes";
    }
  }
}

// A FLAC frame header from its fields: sync, codes, the coded number (its
// bytes given), the block size and rate at the end, the CRC-8 made good.
std::vector<uint8_t> flac_header(bool variable, int sizeCode, int rateCode, int channelCode, int bitsCode,
                                 std::vector<uint8_t> number, std::vector<uint8_t> tail = {}) {
  // For the first row below, the codes 12, 9, 1 and 4 give FF F8 C9 18. The variable flag fills
  // the lowest bit of the second byte, and the lowest bit of the fourth stays 0 because it is
  // reserved.
  std::vector<uint8_t> h = {0xFF, static_cast<uint8_t>(0xF8 | variable), static_cast<uint8_t>(sizeCode << 4 | rateCode),
                            static_cast<uint8_t>(channelCode << 4 | bitsCode << 1)};
  h.insert(h.end(), number.begin(), number.end());
  h.insert(h.end(), tail.begin(), tail.end());
  // Has to come last, as the CRC-8 covers all the bytes before it, including the number and the
  // tail.
  h.push_back(formats::flac_crc8(h.data(), h.size()));
  return h;
}

TEST(FlacFrameHeader, EveryFieldsRange) {
  // The defaults let a refused row end after ok. Sizes in the tail are stored less one, so 0xFF
  // means 256 and 0x03E7 means 1000, and the size comes before the rate. In the coded numbers a
  // continuation byte carries 6 bits: the lead 0xFE carries none, so six of them make the 36-bit
  // maximum.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    bool ok;
    uint32_t blockSize = 0, rate = 0;
    int channels = 0, bits = 0;
    uint64_t number = 0;
  } cases[] = {
      {"4096 at 44.1 kHz stereo", flac_header(false, 12, 9, 1, 4, {0x03}), true, 4096, 44100, 2, 16, 3},
      {"192", flac_header(false, 1, 4, 0, 1, {0}), true, 192, 8000, 1, 8, 0},
      {"4608", flac_header(false, 5, 10, 10, 6, {0}), true, 4608, 48000, 2, 24, 0},
      {"32768", flac_header(false, 15, 3, 7, 7, {0}), true, 32768, 192000, 8, 32, 0},
      {"size in 8 bits", flac_header(false, 6, 1, 8, 2, {0}, {0xFF}), true, 256, 88200, 2, 12, 0},
      {"size in 16 bits", flac_header(false, 7, 2, 9, 5, {0}, {0xFF, 0xFF}), true, 65536, 176400, 2, 20, 0},
      {"rate in kHz", flac_header(false, 8, 12, 0, 4, {0}, {0xFF}), true, 256, 255000, 1, 16, 0},
      {"rate in Hz", flac_header(false, 7, 13, 0, 4, {0}, {0x03, 0xE7, 0x2B, 0x11}), true, 1000, 11025, 1, 16, 0},
      {"rate in tens of Hz", flac_header(false, 8, 14, 0, 4, {0}, {0xFF, 0xFF}), true, 256, 655350, 1, 16, 0},
      {"rate and bits of the stream header", flac_header(false, 8, 0, 0, 0, {0}), true, 256, 0, 1, 0, 0},
      // The coded number: 2048 in three bytes, the largest frame number in
      // six, the largest sample number in seven.
      {"3-byte number", flac_header(false, 12, 9, 1, 4, {0xE0, 0xA0, 0x80}), true, 4096, 44100, 2, 16, 2048},
      {"6-byte number", flac_header(false, 12, 9, 1, 4, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}), true, 4096, 44100, 2, 16,
       0x7FFFFFFF},
      {"7-byte sample number", flac_header(true, 12, 9, 1, 4, {0xFE, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}), true, 4096,
       44100, 2, 16, 0xFFFFFFFFFull},
      {"7-byte frame number", flac_header(false, 12, 9, 1, 4, {0xFE, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}), false},
      {"continuation byte first", flac_header(false, 12, 9, 1, 4, {0x80}), false},
      {"bad continuation", flac_header(false, 12, 9, 1, 4, {0xC2, 0x41}), false},
      {"number lead 0xFF", flac_header(true, 12, 9, 1, 4, {0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}), false},
      {"block size code 0", flac_header(false, 0, 9, 1, 4, {0}), false},
      {"rate code 15", flac_header(false, 12, 15, 1, 4, {0}), false},
      {"rate 0 kHz", flac_header(false, 12, 12, 1, 4, {0}, {0}), false},
      {"channels code 11", flac_header(false, 12, 9, 11, 4, {0}), false},
      {"channels code 15", flac_header(false, 12, 9, 15, 4, {0}), false},
      {"bits code 3", flac_header(false, 12, 9, 1, 3, {0}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    formats::FlacFrameHeader h{};
    ASSERT_EQ(formats::flac_frame_header(c.bytes.data(), c.bytes.size(), &h), c.ok);
    if (!c.ok) continue;
    // The length takes in the CRC-8 byte, so it is the offset at which the rest of the frame
    // starts.
    EXPECT_EQ(h.length, c.bytes.size());
    EXPECT_EQ(h.blockSize, c.blockSize);
    EXPECT_EQ(h.rate, c.rate);
    EXPECT_EQ(h.channels, c.channels);
    EXPECT_EQ(h.bits, c.bits);
    EXPECT_EQ(h.number, c.number);
    // A wrong CRC-8, the reserved bits, a cut header: none.
    std::vector<uint8_t> bad = c.bytes;
    bad.back() ^= 1;
    EXPECT_FALSE(formats::flac_frame_header(bad.data(), bad.size(), &h));
    for (int bit : {1, 3}) {
      bad = c.bytes;
      bad[bit] ^= bit == 1 ? 0x02 : 0x01;
      // The CRC is made good again after the change, so the refusal can only come from the
      // reserved bit and not from the checksum.
      bad.back() = formats::flac_crc8(bad.data(), bad.size() - 1);
      EXPECT_FALSE(formats::flac_frame_header(bad.data(), bad.size(), &h)) << "reserved bit in byte " << bit;
    }
    EXPECT_FALSE(formats::flac_frame_header(c.bytes.data(), c.bytes.size() - 1, &h));
  }
  // The CRC-16 over a frame and its own two bytes is 0.
  const uint8_t frame[] = {0xFF, 0xF8, 0xC9, 0x18, 0x00, 0xC2, 0x12, 0x34};
  const uint16_t crc = formats::flac_crc16(0, frame, sizeof frame);
  // The CRC goes in high byte first, the order that brings the remainder to 0. Passing the earlier
  // result as the first argument below continues the same run, so a frame can be checked in
  // pieces.
  const uint8_t end[] = {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
  EXPECT_EQ(formats::flac_crc16(crc, end, 2), 0);
}

}  // namespace
