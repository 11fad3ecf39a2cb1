// The shared transport-stream primitives: the packet header and its
// adaptation field, the CRC-32, section gathering across packets, and the
// PAT and PMT entries.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/mpegts.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The offsets and lengths expected are those of a whole 188-byte packet, although head holds five
// bytes at most: the header parser works them out from the header and the field's length byte.
struct PacketCase {
  const char* what;
  Bytes head;  // the first bytes of the packet
  // Copied to the policy: whether a packet that announces a payload may have its adaptation field
  // fill all 183 bytes.
  bool empty_payload;
  formats::TsStatus status;
  uint32_t pid, payload_offset, payload_length;
};

TEST(TsPacketHeader, TableOfHeaders) {
  // The payload starts at 4 + 1 + field length: a field of 7 gives offset 12 and 188 - 12 = 176
  // bytes. With 182 one byte is left, with 183 none. Offset 188 with length 0 is also what packets
  // without a usable payload report.
  const PacketCase cases[] = {
      {"payload only", {0x47, 0x41, 0x00, 0x17}, false, formats::kTsOk, 0x100, 4, 184},
      {"field and payload", {0x47, 0x01, 0x00, 0x30, 7}, false, formats::kTsOk, 0x100, 12, 176},
      {"field of 182 leaves one payload byte", {0x47, 0x00, 0x11, 0x30, 182}, false, formats::kTsOk, 0x11, 187, 1},
      {"field of 183 beside a payload", {0x47, 0x00, 0x11, 0x30, 183}, false, formats::kTsBadAdaptation, 0x11, 188, 0},
      {"... as an empty payload", {0x47, 0x00, 0x11, 0x30, 183}, true, formats::kTsOk, 0x11, 188, 0},
      {"field only, 183", {0x47, 0x00, 0x11, 0x20, 183}, false, formats::kTsOk, 0x11, 188, 0},
      {"field only, 184", {0x47, 0x00, 0x11, 0x20, 184}, true, formats::kTsBadAdaptation, 0x11, 188, 0},
      {"reserved control 00", {0x47, 0x1F, 0xFF, 0x00}, false, formats::kTsReservedControl, 0x1FFF, 188, 0},
      {"no sync byte", {0x46, 0x41, 0x00, 0x10}, false, formats::kTsNoSync, 0, 0, 0},
      {"three bytes", {0x47, 0x41, 0x00}, false, formats::kTsTruncated, 0, 0, 0},
      {"field flagged, its length missing", {0x47, 0x41, 0x00, 0x30}, false, formats::kTsTruncated, 0x100, 188, 0},
  };
  for (const PacketCase& c : cases) {
    SCOPED_TRACE(c.what);
    formats::TsPacket t;
    formats::TsPacketPolicy policy;
    policy.empty_payload = c.empty_payload;
    ASSERT_EQ(formats::ts_packet_header(c.head.data(), c.head.size(), policy, &t), c.status);
    // These are compared for failed packets too. The PID is known once the four header bytes are
    // there, even if the field's length is missing; without them or without the sync byte all
    // three stay 0.
    EXPECT_EQ(t.PID, c.pid);
    EXPECT_EQ(t.payload_offset, c.payload_offset);
    EXPECT_EQ(t.payload_length, c.payload_length);
  }
}

TEST(TsPacketHeader, FieldsAreReadWhateverTheErrorFlag) {
  // 0xE1 sets all three flag bits and leaves 0x01 as the top of the PID, with 0x23 giving 0x123.
  // 0xDA is 11 01 1010 in bits: scrambling 3, control 1, counter 10.
  const uint8_t head[] = {0x47, 0xE1, 0x23, 0xDA};
  formats::TsPacket t;
  ASSERT_EQ(formats::ts_packet_header(head, 4, formats::TsPacketPolicy{}, &t), formats::kTsOk);
  EXPECT_TRUE(t.transport_error_indicator);
  EXPECT_TRUE(t.payload_unit_start_indicator);
  EXPECT_TRUE(t.transport_priority);
  EXPECT_EQ(t.PID, 0x123u);
  EXPECT_EQ(t.transport_scrambling_control, 3u);
  EXPECT_EQ(t.adaptation_field_control, 1u);
  EXPECT_EQ(t.continuity_counter, 10u);
}

TEST(TsAdaptationField, Clocks) {
  // PCR base 0x1'2345'6789 (bit 32 set), extension 0x155; OPCR base 1, extension 2.
  const uint8_t pcr[6] = {0x91, 0xA2, 0xB3, 0xC4, 0xFF, 0x55};
  // 0xFE differs from the PCR's fifth byte in its last bit only, so the extension's ninth bit is 0
  // and its value is 2.
  const uint8_t opcr[6] = {0x00, 0x00, 0x00, 0x00, 0xFE, 0x02};
  struct Case {
    const char* what;
    // Starts at the flags byte; the field's length byte is not part of it. Flag 0x10 announces a
    // PCR and 0x08 an OPCR, six bytes each and in that order.
    Bytes field;
    formats::TsStatus status;
    bool has_pcr, has_opcr;
  } cases[] = {
      {"empty", {}, formats::kTsOk, false, false},
      {"flags only", {0x80}, formats::kTsOk, false, false},
      {"PCR", {0x50, pcr[0], pcr[1], pcr[2], pcr[3], pcr[4], pcr[5]}, formats::kTsOk, true, false},
      {"PCR cut", {0x10, pcr[0], pcr[1], pcr[2], pcr[3], pcr[4]}, formats::kTsTruncated, false, false},
      {"PCR and OPCR",
       {0x18, pcr[0], pcr[1], pcr[2], pcr[3], pcr[4], pcr[5], opcr[0], opcr[1], opcr[2], opcr[3], opcr[4], opcr[5]},
       formats::kTsOk,
       true,
       true},
      {"OPCR cut after a whole PCR",
       {0x18, pcr[0], pcr[1], pcr[2], pcr[3], pcr[4], pcr[5], opcr[0]},
       formats::kTsTruncated,
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    formats::TsAdaptationField f;
    ASSERT_EQ(formats::ts_adaptation_field(c.field.data(), c.field.size(), &f), c.status);
    // A truncated field keeps what was read whole before the cut: with one OPCR byte after a
    // complete PCR, has_pcr is set and has_opcr is not.
    EXPECT_EQ(f.has_pcr, c.has_pcr);
    EXPECT_EQ(f.has_opcr, c.has_opcr);
    if (f.has_pcr) {
      EXPECT_EQ(f.pcr_base, 0x123456789ull);
      EXPECT_EQ(f.pcr_extension, 0x155u);
    }
    if (f.has_opcr) {
      EXPECT_EQ(f.opcr_base, 1u);
      EXPECT_EQ(f.opcr_extension, 2u);
    }
    // The empty field has no flags byte to compare with.
    if (!c.field.empty()) {
      EXPECT_EQ(f.random_access_indicator, (c.field[0] & 0x40) != 0);
      EXPECT_EQ(f.discontinuity_indicator, (c.field[0] & 0x80) != 0);
    }
  }
}

// A whole section: the bytes from table_id to before CRC_32, the CRC added.
Bytes section(Bytes body) {
  // The CRC goes in most significant byte first, as the standard stores it, so that the CRC over
  // the finished section comes out as 0.
  const uint32_t crc = formats::psi_crc32(body.data(), body.size());
  for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<uint8_t>(crc >> shift));
  return body;
}

// A PAT of n programs (numbers 1.., PMT PIDs 0x100..), version v.
Bytes pat(int n, int v = 0) {
  // section_length counts what follows its own field: 5 more header bytes, 4 for each program and
  // 4 for the CRC_32. One program gives 13, and the whole section is 3 bytes longer, 16.
  const int length = 9 + 4 * n;
  Bytes b = {0x00,
             static_cast<uint8_t>(0xB0 | length >> 8),
             static_cast<uint8_t>(length),
             0x00,
             0x01,
             static_cast<uint8_t>(0xC1 | v << 1),
             0x00,
             0x00};
  // The program number and the PID's low part are written as single bytes, so n has to stay at 255
  // or below for the numbering to hold. 0xE1 is three reserved bits and the PID's high part,
  // 0x100.
  for (int i = 0; i < n; i++) {
    b.push_back(0);
    b.push_back(static_cast<uint8_t>(i + 1));
    b.push_back(0xE1);
    b.push_back(static_cast<uint8_t>(i));
  }
  return section(b);
}

TEST(PsiCrc32, KnownSection) {
  // A PAT as a common muxer writes it, its CRC_32 last.
  const Bytes written = {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00,
                         0x00, 0x01, 0xF0, 0x00, 0x2A, 0xB1, 0x04, 0xB2};
  // The first 12 bytes are the section without its CRC_32, so the result must equal the last four.
  EXPECT_EQ(formats::psi_crc32(written.data(), 12), 0x2AB104B2u);
  EXPECT_EQ(formats::psi_crc32(written.data(), written.size()), 0u);
  Bytes flipped = written;
  // Turns program number 1 into 0 and leaves the stored CRC as it was.
  flipped[9] ^= 0x01;
  EXPECT_NE(formats::psi_crc32(flipped.data(), flipped.size()), 0u);
  EXPECT_NE(formats::psi_crc32(written.data(), 0), 0u);  // nothing is no section
}

// Runs the gatherer over packets given as (unit start, continuity counter,
// payload); records what came out.
struct GatherRun {
  // Room for the largest section a 12-bit section_length can announce: 3 bytes up to and including
  // that field, then 4095.
  uint8_t buffer[3 + 0x0FFF];
  // Keeps its state between calls of feed, which is how a section goes on across packets. Each run
  // therefore needs a GatherRun of its own.
  formats::PsiGatherer g = formats::psi_gatherer(buffer);
  std::vector<Bytes> sections;
  std::vector<formats::PsiStatus> faults;
  uint32_t left = 0;  // unread bytes of the last packet

  // Passes one payload to the gatherer, which reports through the sink during the call. A single
  // packet may add several sections and faults.
  void feed(const formats::PsiGatherPolicy& policy, bool start, uint32_t cc, const Bytes& payload) {
    struct Sink {
      GatherRun* run;
      // Copies the bytes, so the record does not depend on how long p stays valid.
      void section(const uint8_t* p, uint32_t n) { run->sections.emplace_back(p, p + n); }
      void fault(formats::PsiStatus s, const formats::PsiGatherer&) { run->faults.push_back(s); }
    } sink{this};
    formats::ByteSource in{payload.data(), payload.size()};
    // The gatherer returns how many payload bytes it did not read.
    left = formats::psi_gather(&g, policy, in, static_cast<uint32_t>(payload.size()), start, cc, sink);
  }
};

// In the calls below {0} is a vector of one zero byte, the pointer_field, and not an empty vector
// or a size.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// 0xFF where a table_id would stand means that no further section follows in the packet.
Bytes stuffing(size_t n) { return Bytes(n, 0xFF); }

TEST(PsiGather, TableOfPacketRuns) {
  // The 60 programs give a section_length of 249, so the section does not fit the 184 bytes of
  // payload one packet has at most.
  const Bytes one = pat(1), two = pat(2), big = pat(60);  // big: 252 bytes, two packets
  Bytes badCrc = one;
  // Changes the program number after the CRC was computed, so only a check of the CRC can notice.
  badCrc[9] ^= 1;
  // 183 is the full payload of 184 less the pointer_field. The tail is the remaining 69 bytes.
  const Bytes bigHead(big.begin(), big.begin() + 183), bigTail(big.begin() + 183, big.end());
  formats::PsiGatherPolicy plain;  // every section, no checks but the lengths
  // 9 is the section_length of a PAT with no programs. The upper limit is left at the policy's
  // default, which has to lie below 0x3FF = 1023 for the case above the most.
  plain.min_length = 9;
  formats::PsiGatherPolicy strict = plain;  // one section a start packet, CRC and continuity
  // Admits each value the 12-bit field can hold.
  strict.max_length = 0x0FFF;
  strict.check_crc = true;
  strict.continuity = true;
  strict.first_only = true;
  // A payload with start set begins with the pointer_field, the count of bytes to skip before the
  // first new section. Without start the bytes simply continue the open section.
  struct Packet {
    bool start;
    uint32_t cc;
    Bytes payload;
  };
  // Sections and faults are compared in the order they came out. A pointer_field of 69 lets the
  // second packet finish the long section before the next one starts. With 0 there, the open
  // section is dropped with kPsiCut and the new one is still delivered.
  struct Case {
    const char* what;
    formats::PsiGatherPolicy policy;
    std::vector<Packet> packets;
    std::vector<Bytes> sections;
    std::vector<formats::PsiStatus> faults;
  } cases[] = {
      {"one section", strict, {{true, 0, cat({{0}, one, stuffing(10)})}}, {one}, {}},
      {"pointer_field skips the tail of a lost section", strict, {{true, 0, cat({{3, 1, 2, 3}, one})}}, {one}, {}},
      {"across two packets", strict, {{true, 0, cat({{0}, bigHead})}, {false, 1, bigTail}}, {big}, {}},
      {"continuity counter skipped",
       strict,
       {{true, 0, cat({{0}, bigHead})}, {false, 2, bigTail}},
       {},
       {formats::kPsiDiscontinuity}},
      {"no start: nothing", strict, {{false, 0, cat({one})}}, {}, {}},
      {"CRC error", strict, {{true, 0, cat({{0}, badCrc})}}, {}, {formats::kPsiBadCrc}},
      {"CRC not checked", plain, {{true, 0, cat({{0}, badCrc})}}, {badCrc}, {}},
      {"pointer_field past the packet", strict, {{true, 0, {20, 1, 2}}}, {}, {formats::kPsiBadPointer}},
      {"header not in the start packet", strict, {{true, 0, {0, 0x00, 0xB0, 0x0D}}}, {}, {formats::kPsiTruncated}},
      {"section_length below the least",
       plain,
       {{true, 0, {0, 0x00, 0xB0, 0x05, 1, 2, 3, 4, 5}}},
       {},
       {formats::kPsiBadLength}},
      {"section_length above the most",
       plain,
       {{true, 0, {0, 0x00, 0xB3, 0xFF, 1, 2, 3}}},
       {},
       {formats::kPsiBadLength}},
      {"several sections, stuffing after", plain, {{true, 0, cat({{0}, one, two, stuffing(4)})}}, {one, two}, {}},
      {"the first only", strict, {{true, 0, cat({{0}, one, two})}}, {one}, {}},
      {"the bytes before pointer_field end a section",
       plain,
       {{true, 0, cat({{0}, bigHead})}, {true, 1, cat({{static_cast<uint8_t>(bigTail.size())}, bigTail, one})}},
       {big, one},
       {}},
      {"a section cut by the next start",
       plain,
       {{true, 0, cat({{0}, bigHead})}, {true, 1, cat({{0}, one})}},
       {one},
       {formats::kPsiCut}},
      {"the header across packets",
       plain,
       {{true, 0, cat({stuffing(0), {0}, Bytes(one.begin(), one.begin() + 2)})},
        {false, 1, Bytes(one.begin() + 2, one.end())}},
       {one},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case, so that no open section or continuity counter carries over.
    GatherRun run;
    for (const Packet& p : c.packets) run.feed(c.policy, p.start, p.cc, p.payload);
    EXPECT_EQ(run.sections, c.sections);
    EXPECT_EQ(run.faults, c.faults);
  }
}

TEST(PsiGather, LeavesTheStuffingUnread) {
  GatherRun run;
  run.feed(formats::PsiGatherPolicy{}, true, 0, cat({{0}, pat(1), stuffing(7)}));
  EXPECT_EQ(run.sections.size(), 1u);
  // Reading stops at the stuffing, so all seven bytes are still unread.
  EXPECT_EQ(run.left, 7u);
}

TEST(PatEntries, Table) {
  const Bytes three = pat(3);
  Bytes shortLength = pat(0);
  // One below the 9 that the fixed fields and the CRC_32 need. The CRC is not recomputed, and the
  // length is what the expected status reports.
  shortLength[2] = 8;
  struct Case {
    const char* what;
    Bytes section;
    // How many bytes the parser is told of, apart from the vector's own size, so a case can cut a
    // section. 8 + 4 * 2 + 3 = 19 leaves the third entry one byte short.
    size_t size;
    formats::PsiStatus status;
    size_t entries;
  } cases[] = {
      {"three programs", three, three.size(), formats::kPsiOk, 3},
      {"none", pat(0), 12, formats::kPsiOk, 0},
      {"cut after two entries", three, 8 + 4 * 2 + 3, formats::kPsiTruncated, 2},
      {"header cut", three, 7, formats::kPsiTruncated, 0},
      {"section_length 8", shortLength, shortLength.size(), formats::kPsiBadLength, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<formats::TsPatEntry> got;
    // Entries reach the callback while the section is being read, so those before a cut are
    // delivered although the result is an error.
    ASSERT_EQ(
        formats::psi_pat_entries(c.section.data(), c.size, [&](const formats::TsPatEntry& e) { got.push_back(e); }),
        c.status);
    ASSERT_EQ(got.size(), c.entries);
    for (size_t i = 0; i < got.size(); i++) {
      // Matches the numbering in pat: programs count from 1, PIDs from 0x100.
      EXPECT_EQ(got[i].program_number, i + 1);
      EXPECT_EQ(got[i].program_map_PID, 0x100 + i);
    }
  }
}

// A PMT: PCR_PID 0x101, program descriptors of `info` bytes, the entries
// given as (type, PID, descriptor bytes); section_length from the body
// unless `length` is set.
Bytes pmt(int info, std::vector<std::vector<int>> entries, int length = -1, Bytes extra = {}) {
  // Bytes 1 and 2 are placeholders for section_length, which is known only after the entries have
  // been added.
  Bytes b = {0x02,
             0xB0,
             0,
             0x00,
             0x01,
             0xC1,
             0x00,
             0x00,
             0xE1,
             0x01,
             static_cast<uint8_t>(0xF0 | info >> 8),
             static_cast<uint8_t>(info)};
  b.insert(b.end(), static_cast<size_t>(info), 0x0A);
  for (const std::vector<int>& e : entries) {
    b.push_back(static_cast<uint8_t>(e[0]));
    b.push_back(static_cast<uint8_t>(0xE0 | e[1] >> 8));
    b.push_back(static_cast<uint8_t>(e[1]));
    b.push_back(static_cast<uint8_t>(0xF0 | e[2] >> 8));
    b.push_back(static_cast<uint8_t>(e[2]));
    // A descriptor length of 8 or more is written in the entry but gets no bytes after it. That is
    // how a case makes an entry claim more than the section holds.
    b.insert(b.end(), static_cast<size_t>(e[2] < 8 ? e[2] : 0), 0x05);
  }
  b.insert(b.end(), extra.begin(), extra.end());
  // The 4 bytes of CRC_32 are still to come and the first 3 do not count. An empty PMT has 12
  // bytes here, which gives 13.
  const int l = length >= 0 ? length : static_cast<int>(b.size()) + 4 - 3;
  b[1] = static_cast<uint8_t>(0xB0 | l >> 8);
  b[2] = static_cast<uint8_t>(l);
  // The CRC covers section_length, so it is added after the length has been filled in.
  return section(b);
}

TEST(PmtEntries, Table) {
  // Laid out as 12 header bytes, 2 of program descriptors, an entry of 5 + 3, an entry of 5 and
  // the CRC_32. The cut cases and the pointer checks below count on these offsets.
  const Bytes two = pmt(2, {{0x02, 0x100, 3}, {0x0F, 0x102, 0}});
  const Bytes longInfo = pmt(0, {{0x02, 0x100, 0}}, -1), wideInfo = [] {
    Bytes b = pmt(0, {{0x02, 0x100, 0}});
    // Byte 11 is the low part of program_info_length. Only 5 bytes of entry stand between it and
    // the CRC_32.
    b[11] = 20;  // program_info_length past the section
    return b;
  }();
  const Bytes esPast = pmt(0, {{0x02, 0x100, 0}, {0x03, 0x102, 40}});  // the second entry's descriptors run past
  // Three bytes are fewer than the five that an entry's fixed part takes.
  const Bytes trailing = pmt(0, {{0x02, 0x100, 0}}, -1, {1, 2, 3});
  struct Case {
    const char* what;
    Bytes section;
    size_t size;
    // Copied to the policy: when set, an entry whose descriptors run past the section still goes
    // to the callback. The status is kPsiBadEsInfo either way.
    bool cut_descriptors;
    formats::PsiStatus status;
    // The PIDs delivered before the parser stopped, for cases that end in an error as well.
    std::vector<uint32_t> pids;
  } cases[] = {
      {"two streams", two, two.size(), false, formats::kPsiOk, {0x100, 0x102}},
      {"no stream", pmt(0, {}), pmt(0, {}).size(), false, formats::kPsiOk, {}},
      {"header cut", two, 11, false, formats::kPsiTruncated, {}},
      {"cut inside the second entry", two, 12 + 2 + 5 + 3 + 2, false, formats::kPsiTruncated, {0x100}},
      {"program_info_length past the section", wideInfo, wideInfo.size(), false, formats::kPsiBadProgramInfo, {}},
      {"ES_info_length past the section", esPast, esPast.size(), false, formats::kPsiBadEsInfo, {0x100}},
      {"... given anyway when cut descriptors count",
       esPast,
       esPast.size(),
       true,
       formats::kPsiBadEsInfo,
       {0x100, 0x102}},
      {"bytes that hold no entry", trailing, trailing.size(), false, formats::kPsiTrailingBytes, {0x100}},
      {"section_length 12", pmt(0, {}, 12), 16, false, formats::kPsiBadLength, {}},
      {"one entry", longInfo, longInfo.size(), false, formats::kPsiOk, {0x100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> pids;
    formats::TsPmt header;
    formats::PmtPolicy policy;
    policy.cut_descriptors = c.cut_descriptors;
    ASSERT_EQ(formats::psi_pmt(c.section.data(), c.size, policy, &header,
                               [&](const formats::TsPmtEntry& e) { pids.push_back(e.elementary_PID); }),
              c.status);
    EXPECT_EQ(pids, c.pids);
    // With all 12 fixed bytes present the header is filled in even if the length or the entries
    // turn out bad. The case of 11 bytes has no header to compare.
    if (c.size >= 12) {
      EXPECT_EQ(header.PCR_PID, 0x101u);
    }
  }
  formats::TsPmt header;
  std::vector<formats::TsPmtEntry> got;
  formats::psi_pmt(two.data(), two.size(), formats::PmtPolicy{}, &header,
                   [&](const formats::TsPmtEntry& e) { got.push_back(e); });
  EXPECT_EQ(header.program_info_length, 2u);
  // The descriptor pointers lead into the section that was passed in and are not copies, so they
  // hold only as long as its bytes do.
  EXPECT_EQ(header.program_descriptors, two.data() + 12);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].stream_type, 0x02u);
  EXPECT_EQ(got[0].ES_info_length, 3u);
  // Behind the 12 header bytes, the 2 program descriptor bytes and the entry's own 5.
  EXPECT_EQ(got[0].descriptors, two.data() + 12 + 2 + 5);
  EXPECT_EQ(got[1].stream_type, 0x0Fu);
  // After an entry with a bad length the header tells which length it was and how many bytes were
  // left for it: 40 claimed, 0 there.
  formats::psi_pmt(esPast.data(), esPast.size(), formats::PmtPolicy{}, &header, [](const formats::TsPmtEntry&) {});
  EXPECT_EQ(header.ES_info_length, 40u);
  EXPECT_EQ(header.left, 0u);
}

// A descriptor of a tag in a loop: found after others, not found in a
// descriptor that runs past the loop or in bytes cut off it.
TEST(TsDescriptors, FoundOnlyWhole) {
  // Each descriptor is a tag, a length and that many bytes. The three start at 0, 6 and 9 and the
  // loop ends at 14, so length 9 just completes tag 0x6A while 13 lacks the last byte of 0x52.
  const Bytes loop = {0x0A, 4, 'g', 'e', 'r', 0, 0x6A, 1, 0x00, 0x52, 3, 1, 2, 3};
  const struct {
    size_t length;
    uint8_t tag;
    bool found;
  } cases[] = {
      {loop.size(), 0x6A, true}, {loop.size(), 0x0A, true}, {loop.size(), 0x52, true}, {loop.size(), 0x59, false},
      {8, 0x6A, false},  // cut inside the AC-3 descriptor
      {9, 0x6A, true},           {13, 0x52, false},         {0, 0x0A, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formats::ts_has_descriptor(loop.data(), c.length, c.tag), c.found) << c.length << " " << int{c.tag};
  // The 0x6A lies inside the bytes the first descriptor claims, so it must not be taken for a tag.
  const Bytes past = {0x0A, 9, 'g', 'e', 'r', 0x6A, 0};  // the first one claims more than there is
  EXPECT_FALSE(formats::ts_has_descriptor(past.data(), past.size(), 0x6A));
  // A null loop must give false even when the length is not 0.
  EXPECT_FALSE(formats::ts_has_descriptor(nullptr, 4, 0x6A));
}

TEST(PsiSectionHeader, Fields) {
  // Two programs make section_length 9 + 4 * 2 = 17. Version 5 is stored above the current_next
  // bit, so the byte is 0xC1 | 5 << 1 = 0xCB.
  const Bytes s = pat(2, 5);
  formats::PsiSectionHeader h;
  ASSERT_EQ(formats::psi_section_header(s.data(), s.size(), &h), formats::kPsiOk);
  EXPECT_EQ(h.table_id, 0u);
  EXPECT_EQ(h.section_syntax_indicator, 1u);
  EXPECT_EQ(h.section_length, 17u);
  EXPECT_EQ(h.table_id_extension, 1u);
  EXPECT_EQ(h.version_number, 5u);
  EXPECT_EQ(h.current_next_indicator, 1u);
  // Five bytes include section_length but not the whole 8-byte header; h must still show 17 after
  // the failure.
  EXPECT_EQ(formats::psi_section_header(s.data(), 5, &h), formats::kPsiTruncated);
  EXPECT_EQ(h.section_length, 17u);
}

// The audio across a new PMT version: kept, moved (the same track number
// where it is of the kind, else the first of the kind) or paused, and
// brought back from a pause.
TEST(TsFollowAudio, Table) {
  using formats::TsAudioStep;
  struct Case {
    const char* what;
    std::vector<formats::TsAudioEntry> audio;
    // The PID being played, or kTsNullPid during a pause, and the stream type it was playing with.
    uint32_t playing, type;
    // Index into audio, counted from 0. It may lie past the end of the new list.
    size_t track;
    TsAudioStep step;
    uint32_t pid;
  };
  // Serves both as the playing PID of a paused stream and as the PID expected from a pause.
  const uint32_t none = formats::kTsNullPid;
  // Types 3 and 4 count as one kind, as do 0x81 and 0x06. Playing 0x101 of type 3 at track 0, with
  // 0x0F, 4 and 3 listed, track 0 is of another kind, so the first match, type 4 at 0x202, is
  // taken. A listed PID is kept only if its kind still fits; otherwise the search goes on, and
  // without a match playback pauses.
  const Case cases[] = {
      {"listed", {{3, 0x101}, {3, 0x102}}, 0x102, 3, 1, TsAudioStep::kKeep, 0x102},
      {"MPEG-2 audio goes on MPEG-1's", {{4, 0x101}}, 0x101, 3, 0, TsAudioStep::kKeep, 0x101},
      {"moved, the same track", {{3, 0x201}, {3, 0x202}}, 0x102, 3, 1, TsAudioStep::kMove, 0x202},
      {"the same track is of another kind", {{3, 0x201}, {0x81, 0x202}}, 0x102, 3, 1, TsAudioStep::kMove, 0x201},
      {"the first of the kind", {{0x0F, 0x201}, {4, 0x202}, {3, 0x203}}, 0x101, 3, 0, TsAudioStep::kMove, 0x202},
      {"DVB AC-3 goes on ATSC's", {{0x06, 0x201}}, 0x101, 0x81, 0, TsAudioStep::kMove, 0x201},
      {"the playing PID now of another kind", {{0x81, 0x101}}, 0x101, 3, 0, TsAudioStep::kPause, none},
      {"none of the kind", {{0x81, 0x103}}, 0x102, 3, 0, TsAudioStep::kPause, none},
      {"no audio", {}, 0x101, 3, 0, TsAudioStep::kPause, none},
      {"paused, still none", {{0x0F, 0x103}}, none, 3, 0, TsAudioStep::kPause, none},
      {"paused, brought back", {{3, 0x101}}, none, 3, 0, TsAudioStep::kMove, 0x101},
      {"a track number past the list", {{3, 0x201}}, 0x101, 3, 5, TsAudioStep::kMove, 0x201},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // For the case without audio the size is 0 and data() may be null, so the list must not be
    // read then.
    const formats::TsAudioFollow f =
        formats::ts_follow_audio(c.audio.data(), c.audio.size(), c.playing, c.type, c.track);
    EXPECT_EQ(f.step, c.step);
    EXPECT_EQ(f.pid, c.pid);
  }
}

}  // namespace
