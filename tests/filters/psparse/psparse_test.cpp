// The program-stream parsing routines and the prescan reader on crafted
// streams: PES and system headers, time stamps, LPCM, MPEG audio and AC-3
// runs, the two stream tests and the prescan's block reads and verdicts.
#include <gtest/gtest.h>

#include "filters/debugreport.h"
#include "filters/psparse/prescan.h"
#include "filters/psparse/psparse.h"
#include "testhost.h"
#include "tests/filters/psdemux/memreader.h"
#include "tests/filters/psdemux/psbuild.h"

const FilterDebugFile g_FilterDebugFile = FILTER_DEBUG_PSDEMUX;

namespace {

using namespace psbuild;
using kit_test::HostTest;
class PsParseHost : public HostTest {};

TEST(PsParse, TimeStampsAreThirtyThreeBitsAndNeedPrefixAndMarkers) {
  for (uint64_t pts : {0ull, 90000ull, 0x1FFFFFFFFull, 0x100000000ull, 0x0DEADBEEFull}) {
    Bytes f = pts_field(pts);
    LONGLONG got = -5;
    ASSERT_EQ(ParsePesPts(f.data(), &got), 1);
    EXPECT_EQ(static_cast<uint64_t>(got), pts);
  }
  Bytes f = pts_field(1234);
  Bytes bad = f;
  bad[2] &= 0xFE;  // marker
  LONGLONG v;
  EXPECT_EQ(ParsePesPts(bad.data(), &v), 0);
  bad = f;
  bad[4] &= 0xFE;
  EXPECT_EQ(ParsePesPts(bad.data(), &v), 0);
  bad = f;
  bad[0] = (bad[0] & 0x0F) | 0x40;  // prefix 0100
  EXPECT_EQ(ParsePesPts(bad.data(), &v), 0);
  bad = pts_field(1234, 3);  // '0011': PTS of a PTS and DTS pair
  EXPECT_EQ(ParsePesPts(bad.data(), &v), 1);
  EXPECT_EQ(v, 1234);
  EXPECT_EQ(PtsToTime(90 * 1000 + 89), 1000 * 10000LL);  // truncated to the millisecond
}

TEST_F(PsParseHost, SystemHeaderChecks) {
  Bytes good = system_header({0xE0, 0xC0, 0xBD});
  EXPECT_EQ(CheckSystemHeader(good.data(), static_cast<ULONG>(good.size())), good.size());
  EXPECT_EQ(CheckSystemHeader(good.data(), 5), 0u);
  EXPECT_EQ(CheckSystemHeader(good.data(), static_cast<ULONG>(good.size() - 1)), 0u);
  struct Case {
    const char* what;
    void (*mend)(Bytes&);
    const char* line;
  } cases[] = {
      {"length 5", [](Bytes& b) { b[5] = 5, b[4] = 0; }, "PSDEMUX: Invalid System Header length"},
      {"marker byte 6", [](Bytes& b) { b[6] &= 0x7F; }, "Invalid System Header Marker bits"},
      {"marker byte 8", [](Bytes& b) { b[8] &= 0xFE; }, "Invalid System Header Marker bits"},
      {"marker byte 10", [](Bytes& b) { b[10] &= 0xDF; }, "Invalid System Header Marker bits"},
      {"stream id", [](Bytes& b) { b[15] = 0xBA; }, "Invalid stream id in system header"},
      {"remainder",
       [](Bytes& b) {
         b.push_back(0);
         b[5]++;
       },
       "Invalid system header length"},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    c.mend(b);
    debug.clear();
    EXPECT_EQ(CheckSystemHeader(b.data(), static_cast<ULONG>(b.size())), 4u) << c.what;
    EXPECT_TRUE(debug.contains(c.line)) << c.what;
  }
}

TEST(PsParse, Mpeg1PacketHeaders) {
  PesHeaderInfo info;
  Bytes p = pes1(0xE0, counting(100), 900000);
  ASSERT_EQ(ParseMpeg1PesHeader(p.data(), static_cast<ULONG>(p.size()), &info), p.size());
  EXPECT_EQ(info.hasPts, 1);
  EXPECT_EQ(PesPtsValue(info), 900000);
  EXPECT_EQ(info.payloadOffset, 6u + 3 + 5);
  EXPECT_EQ(p[info.payloadOffset], 0);

  p = pes1(0xC0, counting(10));
  ASSERT_EQ(ParseMpeg1PesHeader(p.data(), static_cast<ULONG>(p.size()), &info), p.size());
  EXPECT_EQ(info.hasPts, 0);
  EXPECT_EQ(info.payloadOffset, 10u);
  // Whole packets only.
  EXPECT_EQ(ParseMpeg1PesHeader(p.data(), static_cast<ULONG>(p.size() - 1), &info), 0u);
  EXPECT_EQ(ParseMpeg1PesHeader(p.data(), 5, &info), 0u);

  // PTS and DTS: the payload starts behind both.
  Bytes both = pts_field(3000, 3);
  append(both, pts_field(2000, 1));
  append(both, counting(4));
  p = with_length(0xE0, both);
  ASSERT_EQ(ParseMpeg1PesHeader(p.data(), static_cast<ULONG>(p.size()), &info), p.size());
  EXPECT_EQ(PesPtsValue(info), 3000);
  EXPECT_EQ(info.payloadOffset, 16u);

  struct Bad {
    const char* what;
    Bytes packet;
  } bad[] = {
      {"length 0", with_length(0xE0, {})},
      {"0x80 where stuffing may stand", with_length(0xE0, {0xFF, 0x80, 0x0F})},
      {"0xFE", with_length(0xE0, {0xFE, 0x0F})},
      {"PTS past the packet", with_length(0xE0, {0x21, 0, 1})},
      {"bad marker", with_length(0xE0, {0x21, 0, 0, 0, 1, 0})},
      {"only stuffing", with_length(0xE0, {0xFF, 0xFF, 0xFF})},
      {"reserved code", with_length(0xE0, {0x10, 0})},
  };
  for (const Bad& b : bad)
    EXPECT_EQ(ParseMpeg1PesHeader(b.packet.data(), static_cast<ULONG>(b.packet.size()), &info), 4u) << b.what;

  // Private stream 2 has no header fields.
  p = with_length(0xBF, {0x80, 1, 2});
  ASSERT_EQ(ParseMpeg1PesHeader(p.data(), static_cast<ULONG>(p.size()), &info), p.size());
  EXPECT_EQ(info.payloadOffset, 6u);
}

TEST(PsParse, Mpeg2Packets) {
  PesHeaderInfo info;
  Bytes p = pes2(0xE0, counting(50), 0x1ABCDEF01ll);
  ASSERT_EQ(ParseMpeg2PesPacket(p.data(), static_cast<ULONG>(p.size()), &info), p.size());
  EXPECT_EQ(info.hasPts, 1);
  EXPECT_EQ(PesPtsValue(info), 0x1ABCDEF01ll);
  EXPECT_EQ(info.pts[1], 1);
  EXPECT_EQ(info.payloadOffset, 14u);
  EXPECT_EQ(ParseMpeg2PesPacket(p.data(), static_cast<ULONG>(p.size() - 1), &info), 0u);
  EXPECT_EQ(ParseMpeg2PesPacket(p.data(), 5, &info), 0u);

  // Stream ids without the header fields.
  for (uint8_t id : {0xBC, 0xBE, 0xBF, 0xF0, 0xF1, 0xF2, 0xF8, 0xFF}) {
    Bytes q = with_length(id, {0x81, 0x80, 0x05, 0xFF});
    ASSERT_EQ(ParseMpeg2PesPacket(q.data(), static_cast<ULONG>(q.size()), &info), q.size());
    EXPECT_EQ(info.payloadOffset, 6u);
    EXPECT_EQ(info.hasPts, 0);
  }

  // A PTS flag over a malformed field: a time stamp of -1.
  Bytes bad = p;
  bad[9 + 2] &= 0xFE;
  ASSERT_EQ(ParseMpeg2PesPacket(bad.data(), static_cast<ULONG>(bad.size()), &info), bad.size());
  EXPECT_EQ(info.hasPts, 1);
  EXPECT_EQ(info.pts[0], -1);
  EXPECT_EQ(info.pts[1], -1);
  // ... and a PTS flag with a header too short to hold it.
  bad = with_length(0xE0, {0x81, 0x80, 0x02, 0x21, 0x00, 0xAA, 0xBB});
  ASSERT_EQ(ParseMpeg2PesPacket(bad.data(), static_cast<ULONG>(bad.size()), &info), bad.size());
  EXPECT_EQ(info.pts[0], -1);

  // A header whose payload would start past the packet, and a packet too
  // short for a header.
  bad = with_length(0xE0, {0x81, 0x00, 0x40, 1, 2});
  EXPECT_EQ(ParseMpeg2PesPacket(bad.data(), static_cast<ULONG>(bad.size()), &info), 4u);
  bad = with_length(0xE0, {0x81, 0x00, 0x00});
  bad.resize(20, 0);
  EXPECT_EQ(ParseMpeg2PesPacket(bad.data(), static_cast<ULONG>(bad.size()), &info), 9u);
  bad = with_length(0xE0, {0x81, 0x00});
  bad.resize(20, 0);
  EXPECT_EQ(ParseMpeg2PesPacket(bad.data(), static_cast<ULONG>(bad.size()), &info), 4u);

  // ReadMpeg2PesHeader: the fields and the whole length, whatever is there.
  ASSERT_EQ(ReadMpeg2PesHeader(p.data(), 20, &info), p.size());
  EXPECT_EQ(PesPtsValue(info), 0x1ABCDEF01ll);
  EXPECT_EQ(ReadMpeg2PesHeader(p.data(), 8, &info), 0u);
  ASSERT_EQ(ReadMpeg2PesHeader(p.data(), 12, &info), p.size());
  EXPECT_EQ(info.pts[0], -1);  // the field is not all there
}

TEST(PsParse, LpcmHeaderOnlyForSubstreamA0) {
  WAVEFORMATEX wfx{};
  Bytes payload = {0xA0, 0x01, 0x00, 0x04, 0x00, 0x01, 0x80};
  ASSERT_EQ(ParseLpcmAudioHeader(payload.data(), 7, &wfx), 1);
  EXPECT_EQ(wfx.wFormatTag, 0xA5A6);
  EXPECT_EQ(wfx.nChannels, 2);
  EXPECT_EQ(wfx.nSamplesPerSec, 48000u);
  EXPECT_EQ(wfx.wBitsPerSample, 16);
  EXPECT_EQ(wfx.nAvgBytesPerSec, 0u);
  EXPECT_EQ(wfx.nBlockAlign, 0);
  struct {
    BYTE code;
    DWORD rate;
    WORD channels;
  } rates[] = {{0x10 | 5, 96000, 6}, {0x20, 44100, 1}, {0x30 | 7, 32000, 8}, {0x80 | 0x40 | 1, 48000, 2}};
  for (auto r : rates) {
    payload[5] = r.code;
    ASSERT_EQ(ParseLpcmAudioHeader(payload.data(), 7, &wfx), 1);
    EXPECT_EQ(wfx.nSamplesPerSec, r.rate);
    EXPECT_EQ(wfx.nChannels, r.channels);
  }
  for (BYTE id = 0xA1; id <= 0xA7; id++) {
    payload[0] = id;
    EXPECT_EQ(ParseLpcmAudioHeader(payload.data(), 7, &wfx), 0);
  }
  payload[0] = 0xA0;
  EXPECT_EQ(ParseLpcmAudioHeader(payload.data(), 5, &wfx), 0);
}

// `n` MPEG audio frames of the given header, padded to their length.
Bytes mpa_frames(DWORD header, int n, int length) {
  Bytes b;
  for (int i = 0; i < n; i++) {
    Bytes f(static_cast<size_t>(length), 0x55);
    f[0] = static_cast<uint8_t>(header >> 24), f[1] = static_cast<uint8_t>(header >> 16);
    f[2] = static_cast<uint8_t>(header >> 8), f[3] = static_cast<uint8_t>(header);
    append(b, f);
  }
  return b;
}

TEST(PsParse, MpegAudioFrameLengths) {
  struct Case {
    DWORD header;
    int version, layer, kbps, rate, length;
  } cases[] = {
      {0xFFFDA400, 1, 2, 192, 48000, 576},  // MPEG-1 layer II 192 kbit/s 48 kHz
      {0xFFFDC400, 1, 2, 256, 48000, 768},
      {0xFFFB9000, 1, 3, 128, 44100, 417},  // MPEG-1 layer III 128 kbit/s 44.1 kHz
      {0xFFFB9200, 1, 3, 128, 44100, 418},  // ... padded
      {0xFFFF9000, 1, 1, 288, 44100, 12000 * 288 / 44100 * 4},
      {0xFFF38000, 2, 3, 64, 22050, 72000 * 64 / 22050},
      {0xFFE38000, 25, 3, 64, 11025, 72000 * 64 / 11025},
      {0xFFF58000, 2, 2, 64, 22050, 144000 * 64 / 22050},
  };
  for (const Case& c : cases) {
    MpegAudioFrame f{};
    ASSERT_TRUE(ParseMpegAudioFrame(c.header, &f)) << std::hex << c.header;
    EXPECT_EQ(f.version, c.version);
    EXPECT_EQ(f.layer, c.layer);
    EXPECT_EQ(f.kbps, c.kbps);
    EXPECT_EQ(f.sampleRate, c.rate);
    EXPECT_EQ(f.frameLength, c.length) << std::hex << c.header;
  }
  MpegAudioFrame f{};
  for (DWORD bad : {0xFFEDC400u /* version 01 */, 0xFFF9C400u /* layer 00 */, 0xFFFDF400u /* bit rate 15 */,
                    0xFFFDCC00u /* sampling 3 */, 0x7FFDC400u /* sync */})
    EXPECT_FALSE(ParseMpegAudioFrame(bad, &f)) << std::hex << bad;
}

TEST(PsParse, MpegAudioProbe) {
  WAVEFORMATEX wfx{};
  int count = -1;
  Bytes run = mpa_frames(0xFFFDA4C0, 40, 576);  // layer II, single channel
  ASSERT_EQ(ProbeMpegAudioFrames(run.data(), static_cast<ULONG>(run.size()), &count, &wfx), 1);
  EXPECT_GT(count, 15);
  EXPECT_EQ(wfx.wFormatTag, 0x50);
  EXPECT_EQ(wfx.nChannels, 1);
  EXPECT_EQ(wfx.nSamplesPerSec, 48000u);
  EXPECT_EQ(wfx.nAvgBytesPerSec, 24000u);
  EXPECT_EQ(wfx.wBitsPerSample, 16);

  wfx = {};
  run = mpa_frames(0xFFFB9000, 30, 417);
  Bytes junk(100, 0x11);
  append(junk, run);
  ASSERT_EQ(ProbeMpegAudioFrames(junk.data(), static_cast<ULONG>(junk.size()), &count, &wfx), 1);
  EXPECT_EQ(wfx.wFormatTag, 0x55);
  EXPECT_EQ(wfx.nChannels, 2);
  EXPECT_EQ(wfx.nAvgBytesPerSec, 16000u);

  // Under 1024 bytes nothing is probed; a short run reaching the end of the
  // buffer still describes the stream.
  wfx = {};
  EXPECT_EQ(ProbeMpegAudioFrames(run.data(), 1000, &count, &wfx), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(wfx.wFormatTag, 0);
  run = mpa_frames(0xFFFDA400, 3, 576);
  ASSERT_EQ(ProbeMpegAudioFrames(run.data(), static_cast<ULONG>(run.size()), &count, &wfx), 1);
  EXPECT_GE(count, 1);
  EXPECT_LE(count, 15);
  EXPECT_EQ(wfx.nAvgBytesPerSec, 24000u);

  // Free format only: no run.
  wfx = {};
  run = mpa_frames(0xFFFD0400, 10, 300);
  EXPECT_EQ(ProbeMpegAudioFrames(run.data(), static_cast<ULONG>(run.size()), &count, &wfx), 0);
  EXPECT_EQ(count, 0);
  // Zeros: nothing.
  Bytes zeros(8192, 0);
  EXPECT_EQ(ProbeMpegAudioFrames(zeros.data(), 8192, &count, &wfx), 0);
}

// AC-3 frames: sync, CRC, then fscod/frmsizecod; `swapped` swaps every
// 16-bit word.
Bytes ac3_frames(int n, BYTE code, int bytes, bool swapped = false) {
  Bytes b;
  for (int i = 0; i < n; i++) {
    Bytes f(static_cast<size_t>(bytes), 0x33);
    f[0] = 0x0B, f[1] = 0x77, f[2] = 0, f[3] = 0, f[4] = code, f[5] = 0x40;
    if (swapped)
      for (size_t k = 0; k + 1 < f.size(); k += 2) std::swap(f[k], f[k + 1]);
    append(b, f);
  }
  return b;
}

TEST(PsParse, Ac3FrameCount) {
  int count = -1;
  struct Case {
    BYTE code;
    int bytes;
  } sizes[] = {{0x00, 128}, {0x1C, 1536}, {0x40 | 0x00, 138}, {0x40 | 0x01, 140}, {0x80 | 0x25, 3840}, {0x25, 2560}};
  for (const Case& c : sizes) {
    Bytes b = ac3_frames(5, c.code, c.bytes);
    b.resize(b.size() + 3, 0);
    EXPECT_EQ(CountAc3Frames(b.data(), static_cast<ULONG>(b.size()), &count, AC3_COUNT_STOP_PS), 0);
    EXPECT_EQ(count, 5) << int(c.code);
  }
  // At most 9; either byte order, found behind leading bytes.
  Bytes b(7, 0x12);
  append(b, ac3_frames(20, 0x1C, 1536, true));
  EXPECT_EQ(CountAc3Frames(b.data(), static_cast<ULONG>(b.size()), &count, AC3_COUNT_STOP_PS), 0);
  EXPECT_EQ(count, 9);
  // Invalid headers.
  b = ac3_frames(3, 0x1C, 1536);
  b[1536 + 4] = 0xC0;  // fscod 3
  EXPECT_EQ(CountAc3Frames(b.data(), static_cast<ULONG>(b.size()), &count, AC3_COUNT_STOP_PS), -1);
  b[1536 + 4] = 38;
  EXPECT_EQ(CountAc3Frames(b.data(), static_cast<ULONG>(b.size()), &count, AC3_COUNT_STOP_PS), -1);
  b[1536 + 4] = 0x1C;
  b[1536] = 0;  // no sync where the next frame must be
  EXPECT_EQ(CountAc3Frames(b.data(), static_cast<ULONG>(b.size()), &count, AC3_COUNT_STOP_PS), -1);
  // The 16-byte block beginning 01 10 between frames is skipped.
  b = ac3_frames(1, 0x1C, 1536);
  Bytes gap(16, 0);
  gap[0] = 0x01, gap[1] = 0x10;
  append(b, gap);
  append(b, ac3_frames(2, 0x1C, 1536));
  b.resize(b.size() + 3, 0);
  EXPECT_EQ(CountAc3Frames(b.data(), static_cast<ULONG>(b.size()), &count, AC3_COUNT_STOP_PS), 0);
  EXPECT_EQ(count, 3);
  // Where the count stops: with 20 bytes behind the last frame, the
  // program-stream form reads one more header (invalid here), the
  // pass-through form stops before it.
  b = ac3_frames(2, 0x1C, 1536);
  b.resize(b.size() + 20, 0x44);
  EXPECT_EQ(CountAc3Frames(b.data(), static_cast<ULONG>(b.size()), &count, AC3_COUNT_STOP_PS), -1);
  EXPECT_EQ(CountAc3Frames(b.data(), static_cast<ULONG>(b.size()), &count, AC3_COUNT_STOP_PT), 0);
  EXPECT_EQ(count, 2);
  // No sync word at all, and fewer than 4 bytes.
  Bytes none(100, 0x22);
  EXPECT_EQ(CountAc3Frames(none.data(), 100, &count, AC3_COUNT_STOP_PS), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(CountAc3Frames(none.data(), 3, &count, AC3_COUNT_STOP_PS), 0);
}

// n packs, each with one packet of each given stream id.
Bytes mpeg2_stream(int packs, const Bytes& ids) {
  Bytes s;
  for (int i = 0; i < packs; i++) {
    append(s, pack2());
    for (uint8_t id : ids) append(s, pes2(id, counting(200), 3600 * i));
  }
  return s;
}

Bytes mpeg1_stream(int packs, const Bytes& ids) {
  Bytes s;
  for (int i = 0; i < packs; i++) {
    append(s, pack1());
    for (uint8_t id : ids) append(s, pes1(id, counting(200), 3600 * i));
  }
  return s;
}

TEST(PsParse, StreamTests) {
  struct Case {
    const char* what;
    Bytes data;
    int mpeg2, mpeg1;
  } cases[] = {
      {"MPEG-2 video and audio", mpeg2_stream(12, {0xE0, 0xC0}), 1, 0},
      // Each walk from a later pack start counts the packets behind it again.
      {"MPEG-2, 6 video packets in 6 packs", mpeg2_stream(6, {0xE0, 0xC0}), 1, 0},
      {"MPEG-2, 4 video packets in 4 packs", mpeg2_stream(4, {0xE0, 0xC0}), 0, 0},
      {"MPEG-2 audio only", mpeg2_stream(40, {0xC0, 0xBD}), 0, 0},
      {"MPEG-1 video and audio", mpeg1_stream(2, {0xE0, 0xC0}), 0, 1},
      {"MPEG-1 video and private stream 1", mpeg1_stream(2, {0xE0, 0xBD}), 0, 1},
      {"MPEG-1 video only", mpeg1_stream(30, {0xE0}), 0, 0},
      {"four bytes", {0, 0, 1, 0xBA}, 0, 0},
      {"zeros", Bytes(5000, 0), 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsMpeg2ProgramStream(c.data.data(), static_cast<ULONG>(c.data.size())), c.mpeg2) << c.what;
    EXPECT_EQ(IsMpeg1SystemStream(c.data.data(), static_cast<ULONG>(c.data.size())), c.mpeg1) << c.what;
  }
  // One pack with a video and an audio packet is enough for MPEG-1.
  Bytes s = mpeg1_stream(1, {0xE0, 0xC0});
  EXPECT_EQ(IsMpeg1SystemStream(s.data(), static_cast<ULONG>(s.size())), 1);
}

TEST(PsParse, StreamTestsOverPackCodesOverJunkEnd) {
  // Every 16 bytes a pack start code over junk: each inner walk runs to the
  // end of the buffer; the walks are bounded in all (else this takes hours).
  Bytes s(PRESCAN_BLOCK, 0x5A);
  for (size_t i = 0; i + 16 <= s.size(); i += 16) {
    s[i] = 0, s[i + 1] = 0, s[i + 2] = 1, s[i + 3] = 0xBA, s[i + 4] = (i / 16) % 2 ? 0x44 : 0x21;
  }
  EXPECT_EQ(IsMpeg2ProgramStream(s.data(), static_cast<ULONG>(s.size())), 0);
  EXPECT_EQ(IsMpeg1SystemStream(s.data(), static_cast<ULONG>(s.size())), 0);
}

class Prescan : public HostTest {};

TEST_F(Prescan, Verdicts) {
  struct Case {
    const char* what;
    Bytes data;
    HRESULT hr;
    const GUID* subtype;
  } cases[] = {
      {"MPEG-2", mpeg2_stream(20, {0xE0, 0xC0}), S_OK, &MEDIASUBTYPE_MPEG2_PROGRAM},
      {"MPEG-1", mpeg1_stream(5, {0xE0, 0xC0}), S_OK, &MEDIASUBTYPE_MPEG1System},
      {"four bytes", {0, 0, 1, 0xBA}, VFW_E_UNKNOWN_FILE_TYPE, nullptr},
      {"elementary stream", Bytes(70000, 0x33), VFW_E_UNKNOWN_FILE_TYPE, nullptr},
  };
  for (const Case& c : cases) {
    pstest::MemReader reader(c.data);
    HRESULT hr = S_OK;
    {
      CPrescanReader prescan(&reader, &hr);
      ASSERT_EQ(hr, S_OK);
      EXPECT_EQ(reader.refs, 2);
      PTStreamDesc* desc = nullptr;
      EXPECT_EQ(prescan.Prescan(&desc), c.hr) << c.what;
      EXPECT_EQ(prescan.Position(), 0);
      if (c.subtype) {
        ASSERT_NE(desc, nullptr);
        EXPECT_EQ(*desc->majorType, MEDIATYPE_Stream);
        EXPECT_EQ(*desc->subtype, *c.subtype) << c.what;
        EXPECT_EQ(desc->sampleSize, 0);
        EXPECT_EQ(desc->format, nullptr);
        PTStreamDescDelete(desc);
      } else {
        EXPECT_EQ(desc, nullptr);
      }
    }
    EXPECT_EQ(reader.refs, 1) << c.what;
  }
  // Both tests would succeed: MPEG-2 wins.
  Bytes both = mpeg1_stream(3, {0xE0, 0xC0});
  append(both, mpeg2_stream(12, {0xE0}));
  pstest::MemReader reader(both);
  HRESULT hr = S_OK;
  CPrescanReader prescan(&reader, &hr);
  PTStreamDesc* desc = nullptr;
  ASSERT_EQ(prescan.Prescan(&desc), S_OK);
  EXPECT_EQ(*desc->subtype, MEDIASUBTYPE_MPEG2_PROGRAM);
  PTStreamDescDelete(desc);
}

TEST_F(Prescan, NothingToReadAndNoReader) {
  pstest::MemReader empty(Bytes{});
  HRESULT hr = S_OK;
  CPrescanReader prescan(&empty, &hr);
  PTStreamDesc* desc = nullptr;
  EXPECT_EQ(prescan.Prescan(&desc), E_FAIL);
  EXPECT_TRUE(debug.contains("PSDEMUX: Prescan unable to read data"));
  CPrescanReader none(nullptr, &hr);
  EXPECT_EQ(hr, VFW_E_NOT_FOUND);
  BYTE* block = nullptr;
  EXPECT_EQ(none.ReadBlock(&block, 100), 0u);
  EXPECT_EQ(none.Prescan(&desc), E_FAIL);
}

TEST_F(Prescan, BlockReads) {
  pstest::MemReader reader(counting(300000));
  HRESULT hr = S_OK;
  CPrescanReader prescan(&reader, &hr);
  BYTE* block = nullptr;
  // Less left than asked: what is left.
  prescan.SetPosition(299000);
  ASSERT_EQ(prescan.ReadBlock(&block, 5000), 1000u);
  EXPECT_EQ(block[0], static_cast<BYTE>(299000 % 256));
  EXPECT_EQ(prescan.Position(), 300000);
  delete[] block;
  EXPECT_EQ(prescan.ReadBlock(&block, 10), 0u);
  EXPECT_EQ(block, nullptr);
  // A source still arriving: 128 KB at least when more is asked for than
  // is there; the read beyond what is there fails, the block keeps what
  // was read.
  reader.available = 50000;
  reader.failFrom = 50000;
  prescan.SetPosition(0);
  ASSERT_EQ(prescan.ReadBlock(&block, 200000), 50000u);
  EXPECT_EQ(block[49999], static_cast<BYTE>(49999 % 256));
  delete[] block;
  // A read failing before what was there was read: nothing.
  reader.failFrom = 20000;
  prescan.SetPosition(0);
  EXPECT_EQ(prescan.ReadBlock(&block, 200000), 0u);
  EXPECT_EQ(block, nullptr);
  // Nothing reported available and a failing read: nothing, at once.
  reader.available = 0;
  reader.failFrom = 0;
  prescan.SetPosition(0);
  EXPECT_EQ(prescan.ReadBlock(&block, 1000), 0u);
}

TEST(PsParse, DescriptionRecords) {
  PTStreamDesc* desc = PTStreamDescCreate(18);
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->format, reinterpret_cast<BYTE*>(desc + 1));
  EXPECT_EQ(desc->formatLength, 18u);
  for (ULONG i = 0; i < 18; i++) EXPECT_EQ(desc->format[i], 0);
  PTStreamDescDelete(desc);

  PTStreamDesc kept{};
  BYTE data[4] = {1, 2, 3, 4};
  ASSERT_TRUE(PTStreamDescSetFormat(&kept, data, 4));
  EXPECT_EQ(kept.format[3], 4);
  ASSERT_TRUE(PTStreamDescSetFormat(&kept, nullptr, 136));
  EXPECT_EQ(kept.formatLength, 136u);
  EXPECT_EQ(kept.format[0], 0);
  PTStreamDescReset(&kept);
  EXPECT_EQ(kept.format, nullptr);
  EXPECT_EQ(kept.formatLength, 0u);
}

}  // namespace
