// The MPEG stream demultiplexer on good streams: the probe, the track it
// declares, and the bytes it hands to the codec.
#include <gtest/gtest.h>

#include "builders.h"
#include "demux/mpeg.h"
#include "runner.h"
#include "testhost.h"

namespace {

class MpegDemuxStreams : public kit_test::HostTest {};

TEST(MpegDemuxProbe, KindsAndLimits) {
  auto ts = [](size_t first, size_t length) {
    bytes_t b(length, 0x00);
    for (size_t i = first; i < length; i += 188) b[i] = 0x47;
    return b;
  };
  auto ps = [](uint8_t code, uint8_t fifth) { return bytes_t{0, 0, 1, code, fifth, 0, 0, 0}; };
  struct {
    const char* what;
    bytes_t data;
    int score;
    uint32_t kind;
  } cases[] = {
      {"sync bytes from 0", ts(0, 4000), 100, MPEG_KIND_TRANSPORT},
      {"first sync byte at 1691", ts(1691, 4000), 100, MPEG_KIND_TRANSPORT},
      {"first sync byte at 1692", ts(1692, 4000), 0, MPEG_KIND_NONE},
      {"565 bytes", ts(0, 565), 100, MPEG_KIND_TRANSPORT},
      {"564 bytes", ts(0, 564), 0, MPEG_KIND_NONE},
      {"MPEG-2 pack", ps(0xBA, 0x44), 100, MPEG_KIND_PROGRAM},
      {"MPEG-1 pack", ps(0xBA, 0x21), 100, MPEG_KIND_SYSTEM},
      {"neither pack", ps(0xBA, 0x80), 0, MPEG_KIND_NONE},
      {"below the pack code", ps(0xB3, 0x44), 0, MPEG_KIND_NONE},
      {"four bytes", {0, 0, 1, 0xBA}, 0, MPEG_KIND_NONE},
      {"empty", {}, 0, MPEG_KIND_NONE},
  };
  for (auto& c : cases) {
    mpegStreamKind = 7;
    EXPECT_EQ(mpeg_probe(c.data.data(), (uint32_t)c.data.size()), c.score) << c.what;
    EXPECT_EQ(mpegStreamKind, c.kind) << c.what;
  }
  EXPECT_EQ(mpeg_probe(nullptr, 100), 0);
  mpegStreamKind = MPEG_KIND_NONE;
}

// Each committed stream is found by the framework's probe, declares one
// streaming track fed through the demultiplexer, and hands on exactly the
// video elementary stream (audio and padding packets deliver nothing).
TEST_F(MpegDemuxStreams, PayloadEqualsTheElementaryStream) {
  struct {
    const char* file;
    const char* es;
    uint32_t kind;
    uint32_t fourcc;
    int sequenceHeaders;
  } cases[] = {
      {"mpeg1.mpg", "mpeg1.m1v", MPEG_KIND_SYSTEM, FOURCC('m', 'p', '1', 'v'), 3},
      {"mpeg2.vob", "mpeg2-vob.m2v", MPEG_KIND_PROGRAM, FOURCC('m', 'p', '2', 'v'), 3},
      {"mpeg2.ts", "mpeg2-ts.m2v", MPEG_KIND_TRANSPORT, FOURCC('m', 'p', '2', 'v'), 3},
      // Only the first PES packet has a sequence header; every picture still goes on.
      {"onehdr.ts", "onehdr.m2v", MPEG_KIND_TRANSPORT, FOURCC('m', 'p', '2', 'v'), 1},
  };
  for (auto& c : cases) {
    mpeg_run_t r = run_mpeg_file(mpeg_data(c.file));
    EXPECT_EQ(r.chosen, &demux_mpeg) << c.file;
    EXPECT_EQ(r.kind, c.kind) << c.file;
    EXPECT_EQ(r.format.fourcc, c.fourcc) << c.file;
    EXPECT_EQ(r.format.flags, (uint32_t)(TRACK_FORMAT_STREAMING | TRACK_FORMAT_VIA_DEMUX)) << c.file;
    EXPECT_EQ(r.format.width, 0u);
    EXPECT_TRUE(r.errors.empty()) << c.file << " raised " << r.errors.size();
    bytes_t es = read_bytes(mpeg_data(c.es));
    ASSERT_FALSE(es.empty()) << c.es;
    EXPECT_TRUE(r.payload == es) << c.file << ": " << r.payload.size() << " bytes handed on, " << es.size()
                                 << " in the elementary stream";
    EXPECT_EQ(count_start_codes(r.payload, 0x00), 25) << c.file << ": pictures";
    EXPECT_EQ(count_start_codes(r.payload, 0xB3), c.sequenceHeaders) << c.file;
    EXPECT_GT(r.nodes, 1u);
  }
}

// A program stream whose video payload starts around a 256 KB block
// boundary: bytes the reader had already cached from the block before still
// go on, in order.
TEST_F(MpegDemuxStreams, PayloadAcrossABlockBoundary) {
  const size_t block = 262144;
  for (int d = -6; d <= 6; d++) {
    bytes_t s = packHeader(true);
    // Padding packets up to the video packet, whose 14 header bytes end at
    // block + d.
    size_t videoAt = block + d - 14;
    while (s.size() < videoAt) {
      size_t gap = videoAt - s.size();
      size_t n = gap > 60006 ? 60000 : gap - 6;
      if (gap > 60006 && gap - 60006 < 6) n = 50000;  // leave room for a last packet header
      append(s, plainPacket(0xBE, n));
    }
    ASSERT_EQ(s.size(), videoAt);
    bytes_t video = pattern(3000, d + 100);
    append(s, pes2(0xE0, video));
    append(s, pes2(0xC0, pattern(500, 7)));
    append(s, pes2(0xE0, pattern(40, 9)));
    append(s, endCode);
    bytes_t expected = video;
    append(expected, pattern(40, 9));
    mpeg_run_t r = run_mpeg_bytes(s);
    EXPECT_TRUE(r.errors.empty()) << d;
    EXPECT_TRUE(r.payload == expected) << "payload starting " << d << " bytes from the boundary: " << r.payload.size()
                                       << " bytes";
  }
}

// The same in a transport stream: the adaptation field of the packet that
// holds the boundary moves the payload start across it.
TEST_F(MpegDemuxStreams, TransportPayloadAcrossABlockBoundary) {
  const size_t block = 262144;
  for (int af = 58; af <= 76; af++) {
    bytes_t s = sectionPackets(0, patSection(0x100));
    append(s, sectionPackets(0x100, pmtSection(0x200)));
    size_t first = s.size() / 188;
    std::vector<int> adaptation(block / 188 + 5 - first, -1);
    adaptation[block / 188 - first] = af;
    bytes_t video = pattern(270000, af);
    append(s, videoPackets(0x200, video, adaptation));
    mpeg_run_t r = run_mpeg_bytes(s);
    EXPECT_TRUE(r.errors.empty()) << af;
    EXPECT_TRUE(r.payload == video) << "adaptation field of " << af << " bytes at the boundary: " << r.payload.size()
                                    << " bytes";
  }
}

// MPEG-1 packet headers in all their forms, and MPEG-2 headers with
// stuffing: only the payloads reach the codec.
TEST_F(MpegDemuxStreams, PacketHeaderForms) {
  bytes_t mpeg1 = packHeader(false), expected1;
  int n = 0;
  for (int stuffing : {0, 1, 16})
    for (bool std : {false, true})
      for (const char* stamps : {"pts", "ptsdts", "none"}) {
        bytes_t p = pattern(100 + n, n);
        append(mpeg1, pes1(0xE0, p, stuffing, std, stamps));
        append(mpeg1, pes1(0xC0, pattern(50, n), stuffing, std, stamps));  // audio: skipped
        append(expected1, p);
        n++;
      }
  append(mpeg1, plainPacket(0xBE, 30));
  append(mpeg1, endCode);
  mpeg_run_t r1 = run_mpeg_bytes(mpeg1);
  EXPECT_EQ(r1.kind, (uint32_t)MPEG_KIND_SYSTEM);
  EXPECT_TRUE(r1.errors.empty());
  EXPECT_TRUE(r1.payload == expected1) << r1.payload.size() << " of " << expected1.size();

  bytes_t mpeg2 = packHeader(true), expected2;
  for (uint8_t extra : {0, 1, 32, 200}) {
    bytes_t p = pattern(64 + extra, extra);
    append(mpeg2, pes2((uint8_t)(0xE0 + extra % 16), p, extra));  // any video stream id
    append(mpeg2, plainPacket(0xBF, 10));
    append(mpeg2, packHeader(true));  // several packs in a row
    append(expected2, p);
  }
  mpeg_run_t r2 = run_mpeg_bytes(mpeg2);
  EXPECT_EQ(r2.kind, (uint32_t)MPEG_KIND_PROGRAM);
  EXPECT_TRUE(r2.errors.empty());
  EXPECT_TRUE(r2.payload == expected2) << r2.payload.size() << " of " << expected2.size();
}

// Bytes between packs are passed over until the next pack start code.
TEST_F(MpegDemuxStreams, ProgramStreamResynchronises) {
  bytes_t s = packHeader(true), expected;
  append(s, pes2(0xE0, pattern(80, 1)));
  append(expected, pattern(80, 1));
  append(s, endCode);
  append(s, pattern(333, 2));  // after an end code: not a pack
  append(s, packHeader(true));
  append(s, pes2(0xE0, pattern(90, 3)));
  append(expected, pattern(90, 3));
  mpeg_run_t r = run_mpeg_bytes(s);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_TRUE(r.payload == expected) << r.payload.size();
}

// Transport stream layouts: a PES header split over two packets, a bounded
// PES length, a PMT spanning two packets, an adaptation-only packet on the
// video PID and packets of other PIDs in between.
TEST_F(MpegDemuxStreams, TransportLayouts) {
  bytes_t video = pattern(1000, 5);
  // The first packet leaves 5 bytes for the PES header: the rest of its 14
  // bytes come in the next packet.
  bytes_t split = sectionPackets(0, patSection(0x31));
  append(split, sectionPackets(0x31, pmtSection(0x44)));
  append(split, videoPackets(0x44, video, {178, -1, 100}));
  mpeg_run_t r = run_mpeg_bytes(split);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_TRUE(r.payload == video) << "split header: " << r.payload.size();

  bytes_t bounded = sectionPackets(0, patSection(0x31));
  append(bounded, sectionPackets(0x31, pmtSection(0x45, 300)));  // the PMT spans two packets
  append(bounded, videoPackets(0x45, video, {}, true));
  append(bounded, tsPacket(0x45, false, {}, 183, false));     // adaptation field only
  append(bounded, tsPacket(0x1FFF, false, pattern(184, 1)));  // null packet
  append(bounded, videoPackets(0x45, pattern(10, 6), {}, true));
  r = run_mpeg_bytes(bounded);
  bytes_t expected = video;
  append(expected, pattern(10, 6));
  EXPECT_TRUE(r.errors.empty());
  EXPECT_TRUE(r.payload == expected) << "bounded: " << r.payload.size();

  // A stream type other than MPEG-2 video is not taken as video.
  mpegVideoPid = MPEG_PID_NONE;
  bytes_t other = sectionPackets(0, patSection(0x31));
  append(other, sectionPackets(0x31, pmtSection(0x46, 0, 0x1B)));
  append(other, videoPackets(0x46, video));
  r = run_mpeg_bytes(other);
  EXPECT_TRUE(r.payload.empty());
  EXPECT_EQ(mpegVideoPid, MPEG_PID_NONE);
}

// The program map and video PIDs outlive a file: a second transport stream
// whose tables are lost plays on the first one's PIDs.
TEST_F(MpegDemuxStreams, ProgramStateKeptFromFileToFile) {
  bytes_t ts = read_bytes(mpeg_data("mpeg2.ts"));
  bytes_t es = read_bytes(mpeg_data("mpeg2-ts.m2v"));
  mpeg_run_t first = run_mpeg_bytes(ts);
  ASSERT_TRUE(first.payload == es);
  uint16_t pmt = mpegProgramMapPid, video = mpegVideoPid;
  EXPECT_NE(pmt, MPEG_PID_NONE);
  EXPECT_NE(video, MPEG_PID_NONE);
  // Every PAT and PMT packet becomes a null packet.
  for (size_t i = 0; i + 188 <= ts.size(); i += 188) {
    uint16_t pid = (uint16_t)((ts[i + 1] & 0x1F) << 8 | ts[i + 2]);
    if (pid == 0 || pid == pmt) ts[i + 1] = (uint8_t)((ts[i + 1] & 0xE0) | 0x1F), ts[i + 2] = 0xFF;
  }
  mpeg_run_t second = run_mpeg_bytes(ts);
  EXPECT_TRUE(second.payload == es);
  EXPECT_EQ(mpegVideoPid, video);
  mpegProgramMapPid = mpegVideoPid = MPEG_PID_NONE;
  mpeg_run_t fresh = run_mpeg_bytes(ts);
  EXPECT_TRUE(fresh.payload.empty());
}

}  // namespace
