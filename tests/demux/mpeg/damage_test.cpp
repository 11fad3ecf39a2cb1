// Cut and damaged copies of the committed streams: each ends with an error
// kind of the stream (never a crash, a hang or a read outside the data), and
// what was handed on before the damage is the elementary stream's start.
#include <gtest/gtest.h>

#include <random>

#include "builders.h"
#include "common/log.h"
#include "demux/mpeg.h"
#include "runner.h"
#include "testhost.h"

namespace {

// Keeps the assertion lines of the damaged streams out of the test output.
class MpegDemuxDamage : public kit_test::HostTest {};

struct stream_t {
  const char* file;
  const char* es;
};
const stream_t programStreams[] = {{"mpeg1.mpg", "mpeg1.m1v"}, {"mpeg2.vob", "mpeg2-vob.m2v"}};
const stream_t transportStream = {"mpeg2.ts", "mpeg2-ts.m2v"};

bool streamKinds(const std::vector<int>& errors) {
  for (int e : errors)
    if (e != OutOfBounds && e != BadStartCode) return false;
  return true;
}

bool isPrefix(const bytes_t& part, const bytes_t& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// Offsets of the video PES headers (00 00 01 E0: no video elementary stream
// holds that start code).
std::vector<size_t> videoPes(const bytes_t& b) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 9 < b.size(); i++)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xE0) at.push_back(i);
  return at;
}

void put16(bytes_t& b, size_t at, uint32_t v) {
  b[at] = (uint8_t)(v >> 8);
  b[at + 1] = (uint8_t)v;
}

// The first packet of a PID.
size_t firstPacket(const bytes_t& ts, uint16_t pid) {
  for (size_t i = 0; i + 188 <= ts.size(); i += 188)
    if (((ts[i + 1] & 0x1F) << 8 | ts[i + 2]) == pid) return i;
  return SIZE_MAX;
}

TEST_F(MpegDemuxDamage, CutInTheMiddle) {
  std::vector<stream_t> all(std::begin(programStreams), std::end(programStreams));
  all.push_back(transportStream);
  for (const stream_t& s : all) {
    bytes_t whole = read_bytes(mpeg_data(s.file)), es = read_bytes(mpeg_data(s.es));
    ASSERT_FALSE(whole.empty());
    for (int tenth = 1; tenth <= 9; tenth++) {
      size_t cut = whole.size() * tenth / 10 + 1;  // never at a packet or pack boundary
      if (cut % 188 == 0 || cut % 2048 == 0) cut += 7;
      mpeg_run_t r = run_mpeg_bytes(bytes_t(whole.begin(), whole.begin() + cut));
      EXPECT_FALSE(r.errors.empty()) << s.file << " cut at " << cut;
      EXPECT_TRUE(streamKinds(r.errors)) << s.file << " cut at " << cut;
      EXPECT_TRUE(isPrefix(r.payload, es)) << s.file << " cut at " << cut;
      EXPECT_GT(r.payload.size(), (es.size() * (tenth - 1)) / 10) << s.file << " cut at " << cut;
    }
  }
}

// PES_packet_length and PES_header_data_length of a program stream's video
// packets: 0, the largest value, past the end of the file.
TEST_F(MpegDemuxDamage, ProgramStreamLengths) {
  for (const stream_t& s : programStreams) {
    bytes_t whole = read_bytes(mpeg_data(s.file)), es = read_bytes(mpeg_data(s.es));
    std::vector<size_t> pes = videoPes(whole);
    ASSERT_GT(pes.size(), 2u) << s.file;
    size_t first = pes.front(), last = pes.back();
    struct {
      const char* what;
      size_t at;
      uint32_t value;
    } cases[] = {
        {"first PES_packet_length 0", first + 4, 0},
        {"first PES_packet_length 65535", first + 4, 0xFFFF},
        {"middle PES_packet_length 2", pes[pes.size() / 2] + 4, 2},
        {"last PES_packet_length past the end", last + 4, (uint32_t)(whole.size() - last)},
    };
    for (auto& c : cases) {
      bytes_t b = whole;
      put16(b, c.at, c.value);
      mpeg_run_t r = run_mpeg_bytes(b);
      EXPECT_FALSE(r.errors.empty()) << s.file << ": " << c.what;
      EXPECT_TRUE(streamKinds(r.errors)) << s.file << ": " << c.what;
    }
  }
  // An MPEG-2 header whose data length runs past its packet.
  bytes_t vob = read_bytes(mpeg_data("mpeg2.vob"));
  size_t at = videoPes(vob).front();
  put16(vob, at + 4, 200);
  vob[at + 8] = 0xFF;
  mpeg_run_t r = run_mpeg_bytes(vob);
  EXPECT_EQ(r.errors.empty() ? -1 : r.errors.front(), OutOfBounds);
}

// The same fields in a transport stream, where video PES packets may leave
// their length 0 (unbounded): a length the packets do not fill, or one past
// the end of the file, is an error; 0 is not.
TEST_F(MpegDemuxDamage, TransportStreamPesLengths) {
  bytes_t whole = read_bytes(mpeg_data(transportStream.file)), es = read_bytes(mpeg_data(transportStream.es));
  std::vector<size_t> pes = videoPes(whole);
  ASSERT_GT(pes.size(), 2u);
  ASSERT_EQ(whole[pes[1] + 4] | whole[pes[1] + 5], 0) << "ffmpeg writes unbounded video PES packets";
  struct {
    const char* what;
    size_t at;
    uint32_t value;
    bool error;
  } cases[] = {
      {"PES_packet_length 65535", pes[1] + 4, 0xFFFF, true},
      {"PES_packet_length 3", pes[1] + 4, 3, true},
      {"last PES_packet_length past the end", pes.back() + 4, (uint32_t)(whole.size() - pes.back()), true},
      {"PES_header_data_length past PES_packet_length", pes[1] + 4, 200, true},
      {"PES_packet_length 0", pes[1] + 4, 0, false},
  };
  for (auto& c : cases) {
    bytes_t b = whole;
    put16(b, c.at, c.value);
    if (c.value == 200) b[pes[1] + 8] = 0xFF;
    mpeg_run_t r = run_mpeg_bytes(b);
    EXPECT_EQ(!r.errors.empty(), c.error) << c.what;
    EXPECT_TRUE(streamKinds(r.errors)) << c.what;
    if (!c.error) {
      EXPECT_TRUE(r.payload == es) << c.what;
    }
  }
}

// Section, pointer, descriptor and adaptation field lengths of a transport
// stream: 0, the largest value, past the end of the packet.
TEST_F(MpegDemuxDamage, TransportStreamTableLengths) {
  bytes_t whole = read_bytes(mpeg_data(transportStream.file));
  size_t pat = firstPacket(whole, 0);
  ASSERT_NE(pat, SIZE_MAX);
  uint16_t pmtPid = (uint16_t)((whole[pat + 15] & 0x1F) << 8 | whole[pat + 16]);
  size_t pmt = firstPacket(whole, pmtPid);
  ASSERT_NE(pmt, SIZE_MAX);
  size_t video = videoPes(whole)[1] - 4;  // a packet that starts a PES without an adaptation field
  ASSERT_EQ(whole[video], 0x47);
  ASSERT_EQ(whole[video + 3] & 0x30, 0x10);
  // section_length is the low 12 bits at section + 1 (the section starts
  // after the pointer_field at packet + 4).
  struct {
    const char* what;
    size_t at;
    uint32_t value;
    uint32_t mask;  // bits of the 16 at `at` that the field covers
  } cases[] = {
      {"PAT section_length 0", pat + 6, 0, 0x0FFF},
      {"PAT section_length 4095", pat + 6, 0x0FFF, 0x0FFF},
      {"PAT section_length past the packet", pat + 6, 400, 0x0FFF},
      {"PMT section_length 0", pmt + 6, 0, 0x0FFF},
      {"PMT section_length 4095", pmt + 6, 0x0FFF, 0x0FFF},
      {"PMT section_length past the packet", pmt + 6, 600, 0x0FFF},
      {"PMT program_info_length 4095", pmt + 15, 0x0FFF, 0x0FFF},
      {"PMT ES_info_length 4095", pmt + 20, 0x0FFF, 0x0FFF},
      {"PAT pointer_field 255", pat + 4, 0xFF00, 0xFF00},
      {"adaptation_field_length 255", video + 3, 0x30FF, 0x30FF},
  };
  for (auto& c : cases) {
    bytes_t b = whole;
    uint32_t old = (uint32_t)b[c.at] << 8 | b[c.at + 1];
    put16(b, c.at, (old & ~c.mask) | (c.value & c.mask));
    mpegProgramMapPid = mpegVideoPid = MPEG_PID_NONE;
    mpeg_run_t r = run_mpeg_bytes(b);
    EXPECT_FALSE(r.errors.empty()) << c.what;
    EXPECT_TRUE(streamKinds(r.errors)) << c.what;
  }
}

// Bytes changed at random: whatever the parse makes of them, it ends, raises
// only the stream's error kinds and hands on no more than the file holds.
TEST_F(MpegDemuxDamage, RandomBytes) {
  std::vector<stream_t> all(std::begin(programStreams), std::end(programStreams));
  all.push_back(transportStream);
  std::mt19937 random(1234);
  for (const stream_t& s : all) {
    bytes_t whole = read_bytes(mpeg_data(s.file));
    for (int round = 0; round < 40; round++) {
      bytes_t b = whole;
      int changes = 1 + (int)(random() % 24);
      for (int i = 0; i < changes; i++) {
        size_t at = random() % b.size();
        // Mostly the bytes that matter: headers near start codes and sync bytes.
        if (random() % 2) {
          std::vector<size_t> near;
          for (size_t k = at; k < std::min(b.size(), at + 4096) && near.empty(); k++)
            if (b[k] == 0x47 || (k + 2 < b.size() && b[k] == 0 && b[k + 1] == 0 && b[k + 2] == 1)) near.push_back(k);
          if (!near.empty()) at = std::min(b.size() - 1, near[0] + random() % 12);
        }
        b[at] = (uint8_t)random();
      }
      if (round % 4 == 3) b.resize(random() % b.size());
      mpeg_run_t r = run_mpeg_bytes(b);
      EXPECT_TRUE(streamKinds(r.errors)) << s.file << " round " << round;
      EXPECT_LE(r.payload.size(), b.size()) << s.file << " round " << round;
    }
  }
}

}  // namespace
