// Transport packets, PES states, PSI sections and the description texts,
// on packets built by the test.
#include <gtest/gtest.h>

#include <string>

#include "filters/tsdemux/descriptors.h"
#include "filters/tsdemux/packet.h"
#include "filters/tsdemux/psi.h"
#include "tests/filters/tsdemux/tswrite.h"

namespace {

using namespace tstest;

// The packet is read from wherever the cursor stands, so the caller must aim the cursor at the
// same buffer it passes. That buffer has to outlive the returned header, whose payload points into
// it.
TsPacketHeader parse(const Bytes&, TsCursor* c) {
  TsPacketHeader h;
  ParseTsPacket(c, &h);
  return h;
}

TEST(TsPacket, SyncSearchNeedsAWholePacket) {
  // Neither the 0x12 filler nor the 0xAB payload contains 0x47, so the only sync byte stands at
  // offset 100.
  Bytes b(100, 0x12);
  append(b, packet(0x100, true, 3, Bytes(184, 0xAB)));
  // 187 bytes from a sync byte: nothing, the cursor stays on it.
  Bytes cut(b.begin(), b.begin() + 100 + 187);
  TsCursor c = TsCursorOver(cut.data(), static_cast<long>(cut.size()));
  TsPacketHeader h = parse(cut, &c);
  EXPECT_EQ(h.ts.PID, formats::kTsNullPid);
  EXPECT_FALSE(h.valid);
  EXPECT_EQ(c.current - c.start, 100);
  // Whole: garbage consumed, the packet delivered.
  c = TsCursorOver(b.data(), static_cast<long>(b.size()));
  h = parse(b, &c);
  EXPECT_TRUE(h.valid);
  EXPECT_EQ(h.ts.PID, 0x100u);
  EXPECT_EQ(h.ts.continuity_counter, 3u);
  EXPECT_EQ(h.payload_length, 184);
  // 100 bytes of garbage and the 4-byte header come before the payload.
  EXPECT_EQ(h.payload, b.data() + 104);
  EXPECT_EQ(c.current, c.end);
}

TEST(TsPacket, SkippedAndDamagedPacketsResumeBehindTheirHeader) {
  struct Case {
    const char* what;
    Bytes first;
  };
  Bytes tei = packet(0x100, false, 0, Bytes(184, 1));
  // Sets transport_error_indicator, the top bit of the second header byte.
  tei[1] |= 0x80;
  Bytes afc0 = packet(0x100, false, 0, Bytes(184, 1));
  // Clears adaptation_field_control, which leaves the packet with neither a field nor a payload.
  afc0[3] &= 0x0F;
  // The length byte plus a field of 183 fill all 184 bytes behind the header. With control 3 at
  // least one payload byte must remain, so 182 is the most such a field may claim.
  Bytes longField = packet(0x100, false, 0, Bytes(10, 1), 3, 183);  // 183 with a payload
  // 4 + 1 + 184 is 189, one byte more than a packet holds. The builder writes the 184 into the
  // length byte but still makes 188 bytes.
  Bytes tooLong = packet(0x100, false, 0, {}, 2, 184);              // 184 without
  Bytes null = packet(0x1FFF, false, 0, Bytes(184, 0));
  const Case cases[] = {{"transport error", tei},
                        {"control 0", afc0},
                        {"field 183 with payload", longField},
                        {"field 184", tooLong},
                        {"null packet", null}};
  // One call has to pass over the first packet and return the second. PID 0x200 and counter 5
  // occur just in the good packet, and the bad ones hold no further 0x47 that the search could
  // stop at.
  for (const Case& k : cases) {
    Bytes b = k.first;
    append(b, packet(0x200, true, 5, Bytes(184, 2)));
    TsCursor c = TsCursorOver(b.data(), static_cast<long>(b.size()));
    TsPacketHeader h = parse(b, &c);
    EXPECT_EQ(h.ts.PID, 0x200u) << k.what;
    EXPECT_EQ(h.ts.continuity_counter, 5u) << k.what;
  }
}

TEST(TsPacket, AdaptationFieldPayloadAndPcr) {
  // Control 2 with a field of 183 is a valid packet without data: the payload pointer is null, yet
  // the header still counts as valid.
  Bytes onlyField = packet(0x100, false, 0, {}, 2);
  TsCursor c = TsCursorOver(onlyField.data(), 188);
  TsPacketHeader h = parse(onlyField, &c);
  EXPECT_TRUE(h.valid);
  EXPECT_EQ(h.payload, nullptr);
  // A field of length 0 is the length byte alone, with no flags byte, so 188 - 4 - 1 = 183 payload
  // bytes remain.
  Bytes zero = packet(0x100, false, 0, Bytes(183, 7), 3, 0);
  c = TsCursorOver(zero.data(), 188);
  h = parse(zero, &c);
  EXPECT_EQ(h.payload_length, 183);
  // PCR 0x1_2345_6789 base, extension 0x1AB; discontinuity flag.
  Bytes pcr = packet(0x100, false, 0, Bytes(176, 7), 3, 7, 0x90);
  // The 33-bit base spans the first four bytes and the top bit of the fifth: 0x123456789 >> 1 is
  // 0x91A2B3C4, and the remaining 1 becomes 0x80. The 9-bit extension puts its high bit in the
  // lowest bit of the fifth byte, giving 0x81, and the rest in 0xAB.
  const uint8_t field[6] = {0x91, 0xA2, 0xB3, 0xC4, 0x81, 0xAB};
  // The PCR starts at offset 6, behind the header, the length byte and the flags. Flags 0x90 are
  // discontinuity (0x80) plus PCR (0x10), and length 7 is one flags byte plus six of PCR.
  for (int i = 0; i < 6; i++) pcr[6 + i] = field[i];
  c = TsCursorOver(pcr.data(), 188);
  h = parse(pcr, &c);
  EXPECT_TRUE(h.adaptation.discontinuity_indicator);
  EXPECT_TRUE(h.adaptation.has_pcr);
  EXPECT_EQ(h.adaptation.pcr_base, 0x123456789u);
  EXPECT_EQ(h.adaptation.pcr_extension, 0x1ABu);
  EXPECT_EQ(h.payload_length, 176);
}

// Carries one PES state across the packets of a single PID, so the order of the feed calls and
// their counters is part of each test.
struct PesRun {
  PesHeaderState state;
  PesRun() { PesReset(&state); }
  // Returns the length of the PES data found in the packet, or -1 when the state has no payload
  // pointer. A result of 0 is therefore different: a PES is still there but the packet adds
  // nothing to it. Just the length is handed back, since the packets are mostly temporaries that
  // end with the call.
  int feed(const Bytes& pkt) {
    TsCursor c = TsCursorOver(pkt.data(), 188);
    TsPacketHeader h;
    ParseTsPacket(&c, &h);
    ParsePesHeader(&h, &state);
    return state.payload ? state.payload_length : -1;
  }
};

TEST(TsPes, HeaderTimestampsAndContinuity) {
  PesRun r;
  EXPECT_EQ(r.feed(packet(0x100, false, 0, Bytes(184, 1))), -1);  // idle before a start
  // The PTS is the largest 33-bit value, so a lost high bit would show. Header 9, timestamp 5 and
  // data 170 make exactly 184 bytes, which needs no stuffing.
  Bytes start = pes(0xE0, 0x1FFFFFFFFLL, Bytes(170, 9));
  EXPECT_EQ(r.feed(packet(0x100, true, 4, start)), 184 - 14);
  EXPECT_TRUE(PesHasPts(&r.state));
  EXPECT_EQ(PesPts(&r.state), 0x1FFFFFFFFLL);
  EXPECT_EQ(r.feed(packet(0x100, false, 5, Bytes(184, 1))), 184);
  EXPECT_EQ(r.feed(packet(0x100, false, 5, Bytes(184, 1))), -1);  // duplicate: nothing, PES kept
  // Counter 6 follows 5, so the duplicate before it must not have moved the expected counter.
  EXPECT_EQ(r.feed(packet(0x100, false, 6, Bytes(184, 1))), 184);
  EXPECT_EQ(r.feed(packet(0x100, false, 8, Bytes(184, 1))), -1);  // a jump drops the PES
  // Counter 9 does follow 8, but continuity alone does not revive a dropped PES; it takes the
  // start in the next packet.
  EXPECT_EQ(r.feed(packet(0x100, false, 9, Bytes(184, 1))), -1);
  EXPECT_EQ(r.feed(packet(0x100, true, 10, start)), 170);
}

TEST(TsPes, LengthsLimitAndDamage) {
  // PES_packet_length 3 + 5 + 20: 20 data bytes over two packets.
  PesRun r;
  Bytes start = pes(0xC0, 900, Bytes(10, 1), 28);
  EXPECT_EQ(r.feed(packet(0x101, true, 0, start)), 10);
  // The first packet used 10 of the 20 bytes, so just 10 of these 184 belong to the PES.
  EXPECT_EQ(r.feed(packet(0x101, false, 1, Bytes(184, 2))), 10);
  EXPECT_EQ(r.feed(packet(0x101, false, 2, Bytes(184, 2))), 0);
  // Padding gives nothing.
  PesRun pad;
  EXPECT_EQ(pad.feed(packet(0x101, true, 0, Bytes{0, 0, 1, 0xBE, 0, 0})), -1);
  // A PTS flag with too short a header: damaged, idle until the next start.
  Bytes shortPts = pes(0xE0, 1000, Bytes(20, 0));
  // Byte 8 is the header data length. A PTS takes 5 bytes, so 2 contradicts the flag set in byte
  // 7.
  shortPts[8] = 2;
  shortPts.resize(184, 0);
  PesRun d;
  EXPECT_EQ(d.feed(packet(0x100, true, 0, shortPts)), -1);
  EXPECT_EQ(d.feed(packet(0x100, false, 1, Bytes(184, 0))), -1);
  // A header longer than its packet (209 bytes) goes on in the PID's next
  // packet, whose bytes after it are data; a packet lost in between drops it.
  Bytes longHeader = pes(0xE0, -1, {});
  // 9 fixed bytes plus 200 make the 209-byte header. The first packet holds 184 of them, the
  // second starts with the other 25, and 159 bytes of data follow.
  longHeader[8] = 200;
  longHeader.resize(184, 0xFF);
  PesRun split;
  EXPECT_EQ(split.feed(packet(0x100, true, 0, longHeader)), -1);
  EXPECT_EQ(split.feed(packet(0x100, false, 1, Bytes(184, 0xFF))), 184 - (209 - 184));
  EXPECT_EQ(split.feed(packet(0x100, false, 2, Bytes(184, 0xFF))), 184);
  PesRun lost;
  EXPECT_EQ(lost.feed(packet(0x100, true, 0, longHeader)), -1);
  EXPECT_EQ(lost.feed(packet(0x100, false, 2, Bytes(184, 0xFF))), -1);
  EXPECT_EQ(lost.feed(packet(0x100, false, 3, Bytes(184, 0xFF))), -1);
}

class TestPat : public CPatTable {};
class TestPmt : public CPmtTable {};

// Parses one packet and hands it to the table, which gathers sections across calls. Consecutive
// packets therefore need consecutive counters.
void feed(CPsiTable& t, const Bytes& pkt) {
  TsCursor c = TsCursorOver(pkt.data(), 188);
  TsPacketHeader h;
  ParseTsPacket(&c, &h);
  t.AddPacket(&h);
}

TEST(TsPsi, CrcOfSections) {
  Bytes s = pat({{1, 0x1000}});
  EXPECT_TRUE(CheckPsiCrc32(s.data(), s.data() + s.size()));
  // Flips a single bit of the section and leaves its stored CRC alone, so the check must now fail.
  s[5] ^= 1;
  EXPECT_FALSE(CheckPsiCrc32(s.data(), s.data() + s.size()));
  EXPECT_FALSE(CheckPsiCrc32(s.data(), s.data()));
}

TEST(TsPsi, PatEntriesVersionsAndSplitSections) {
  TestPat p;
  EXPECT_EQ(p.PmtPid(0), formats::kTsNullPid);
  // Five fixed bytes, three entries of four and the four CRC bytes give the length of 21.
  Bytes s = pat({{0, 0x10}, {1, 0x1000}, {2, 0x1001}});
  ASSERT_EQ(s[2], 21);  // section_length
  feed(p, packet(0, true, 0, psi_payload(s)));
  ASSERT_TRUE(p.IsParsed());
  EXPECT_TRUE(p.TakeNewTableFlag());
  // Taking the flag also clears it: each newly parsed table reports true once.
  EXPECT_FALSE(p.TakeNewTableFlag());
  EXPECT_EQ(p.EntryCount(), 3u);
  EXPECT_EQ(p.ProgramNumber(0), 0u);  // the network PID stays in the table
  EXPECT_EQ(p.PmtPid(2), 0x1001u);
  EXPECT_EQ(p.PmtPid(3), formats::kTsNullPid);
  // The same version again is not parsed; a new current one is; a new
  // one that is not current yet is not.
  feed(p, packet(0, true, 1, psi_payload(s)));
  EXPECT_FALSE(p.TakeNewTableFlag());
  Bytes next = pat({{5, 0x1005}}, 1);
  next[5] &= 0xFE;  // current_next_indicator 0
  // The edit above broke the CRC. It is computed again over everything but the last four bytes and
  // stored high byte first, so that the refusal comes from the cleared indicator and not from the
  // checksum.
  uint32_t crc = crc32_mpeg(next.data(), next.size() - 4);
  for (int i = 0; i < 4; i++) next[next.size() - 4 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  feed(p, packet(0, true, 2, psi_payload(next)));
  EXPECT_FALSE(p.TakeNewTableFlag());
  // The same version number, now current, has to be accepted, so the refused section must not have
  // been remembered as seen.
  feed(p, packet(0, true, 3, psi_payload(pat({{5, 0x1005}}, 1))));
  EXPECT_TRUE(p.TakeNewTableFlag());
  EXPECT_EQ(p.PmtPid(0), 0x1005u);

  // A section over two packets: rebuilt only when the counters follow.
  std::vector<std::pair<uint16_t, uint16_t>> many;
  // 60 entries make a section of 3 + 5 + 240 + 4 = 252 bytes. With the pointer_field that is 253,
  // split into 184 and 69.
  for (uint16_t i = 1; i <= 60; i++) many.push_back({i, static_cast<uint16_t>(0x1000 + i)});
  Bytes big = psi_payload(pat(many));
  Bytes a(big.begin(), big.begin() + 184), b(big.begin() + 184, big.end());
  TestPat split, lost;
  feed(split, packet(0, true, 7, a));
  feed(split, packet(0, false, 8, b));
  EXPECT_EQ(split.EntryCount(), 60u);
  feed(lost, packet(0, true, 7, a));
  feed(lost, packet(0, false, 9, b));
  EXPECT_FALSE(lost.IsParsed());
  feed(lost, packet(0, false, 10, b));  // no start since: nothing
  EXPECT_FALSE(lost.IsParsed());
}

TEST(TsPsi, PmtQueriesAndDamagedSections) {
  TestPmt m;
  EXPECT_EQ(m.FirstVideoPid(), formats::kTsNullPid);
  EXPECT_EQ(m.AudioCount(), 0u);
  Bytes lang = {0x0A, 4, 'e', 'n', 'g', 0};
  // Audio and video are mixed on purpose: audio indexes count audio streams alone, so PID 0x45 is
  // audio 1 although it is stream 2.
  feed(
      m,
      packet(0x1000, true, 0,
             psi_payload(pmt(1, 0x100, {{0x03, 0x44, lang}, {0x02, 0x100, {}}, {0x81, 0x45, {}}, {0x1B, 0x101, {}}}))));
  ASSERT_TRUE(m.IsParsed());
  EXPECT_EQ(m.FirstVideoPid(), 0x100u);
  EXPECT_EQ(m.AudioCount(), 2u);
  EXPECT_EQ(m.AudioPid(1), 0x45u);
  EXPECT_EQ(m.AudioPid(2), formats::kTsNullPid);
  ASSERT_NE(m.AudioEntry(0), nullptr);
  EXPECT_EQ(m.AudioEntry(0)->ES_info_length, 6u);
  EXPECT_EQ(m.AudioEntry(0)->descriptors[0], 0x0A);
  EXPECT_EQ(m.AudioIndexOfPid(0x45), 1u);
  // An unknown PID gives the audio count, one past the last valid index.
  EXPECT_EQ(m.AudioIndexOfPid(0x999), 2u);
  EXPECT_EQ(m.StreamCount(), 4u);
  EXPECT_EQ(m.StreamType(3), 0x1Bu);

  // program_info_length or ES_info_length past the section: refused.
  Bytes badInfo = pmt(1, 0x100, {{0x03, 0x44, {}}});
  // Byte 10 holds the upper four bits of program_info_length, so the length becomes 0xF00, or 3840
  // bytes. Byte 15 below does the same for the first stream's ES_info_length.
  badInfo[10] = 0xF0 | 0x0F;
  Bytes badEs = pmt(1, 0x100, {{0x03, 0x44, {}}});
  badEs[15] = 0xF0 | 0x0F;
  Bytes shortSection = section(0x02, {0, 1, 0xC1, 0, 0});  // section_length 9 < 13
  for (Bytes s : {badInfo, badEs, shortSection}) {
    // Each section gets a correct CRC after its edit, so what refuses it is the length check.
    uint32_t crc = crc32_mpeg(s.data(), s.size() - 4);
    for (int i = 0; i < 4; i++) s[s.size() - 4 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    TestPmt d;
    feed(d, packet(0x1000, true, 0, psi_payload(s)));
    EXPECT_FALSE(d.IsParsed());
  }
  // A pointer_field past the payload.
  TestPmt p;
  Bytes pointer = psi_payload(pmt(1, 0x100, {}));
  // The payload is just 17 bytes, the pointer_field and a 16-byte section, so a pointer of 200
  // leads far behind it.
  pointer[0] = 200;
  feed(p, packet(0x1000, true, 0, pointer));
  EXPECT_FALSE(p.IsParsed());
}

// PMTs of two programs on one PID: a table that takes one program's
// sections only sees that program's versions, whatever the other sends.
TEST(TsPsi, PmtOfOneProgramWhereProgramsShareThePid) {
  TestPmt m;
  // Has to come before the first packet, as program 2 is the first to send.
  m.OnlyProgram(1);
  uint32_t cc = 0;
  // The shared counter runs on without gaps, so a section ignored here is ignored for its program
  // number.
  feed(m, packet(0x1000, true, cc++, psi_payload(pmt(2, 0x200, {{0x03, 0x244, {}}}, 5))));
  EXPECT_FALSE(m.IsParsed());
  feed(m, packet(0x1000, true, cc++, psi_payload(pmt(1, 0x100, {{0x03, 0x44, {}}}))));
  ASSERT_TRUE(m.IsParsed());
  EXPECT_TRUE(m.TakeNewTableFlag());
  feed(m, packet(0x1000, true, cc++, psi_payload(pmt(2, 0x200, {{0x03, 0x245, {}}}, 6))));
  EXPECT_FALSE(m.TakeNewTableFlag());
  EXPECT_EQ(m.AudioPid(0), 0x44u);
  // Its own new version moves the audio.
  feed(m, packet(0x1000, true, cc++, psi_payload(pmt(1, 0x100, {{0x03, 0x45, {}}}, 1))));
  EXPECT_TRUE(m.TakeNewTableFlag());
  EXPECT_EQ(m.VersionNumber(), 1u);
  EXPECT_EQ(m.AudioPid(0), 0x45u);
}

// Keeps the low byte of each character up to the terminating zero, which is enough for the ASCII
// texts compared here.
std::string narrow(const WCHAR* w) {
  std::string s;
  while (*w) s += static_cast<char>(*w++);
  return s;
}

TEST(TsDescriptors, LanguageLookups) {
  struct Case {
    const char* code;
    int mode;
    const char* name;
  };
  // Both three-letter codes of a language lead to one name (ger and deu, alb and sqi), and case
  // does not matter. Where no name is given, the first two letters of the code come back, as XY
  // for XYZ.
  const Case cases[] = {
      {"ger", 4, "German"},
      {"deu", 4, "German"},
      {"GER", 4, "German"},
      {"qaa", 4, "Original audio"},
      {"osd", 4, "On Screen Display"},
      {"eng", 8, "English"},
      {"spa", 8, "sp"},
      {"XYZ", 4, "XY"},
      {"fra", 3, "French"},
      {"jpn", 3, "jp"},
      {"alb", 4, "Albanian"},
      {"sqi", 4, "Albanian"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(narrow(LookupIso639Language(reinterpret_cast<const uint8_t*>(k.code), k.mode)), k.name) << k.code;
  // The system's own records: where they stand and how they close the table.
  ASSERT_GE(Iso639LanguageCount, 168);
  EXPECT_STREQ(Iso639LanguageTable[Iso639LanguageCount - 1].name, "DolbyDigital AC3");
  EXPECT_STREQ(Iso639LanguageTable[Iso639LanguageCount - 1].iso639_2B, "dd ");
  EXPECT_STREQ(Iso639LanguageTable[Iso639LanguageCount - 2].name, "2 channel");
  // Starts at 1 because a match looks at the entry before it.
  for (int i = 1; i < Iso639LanguageCount - 2; i++) {
    if (std::string(Iso639LanguageTable[i].name) == "On Screen Display") {
      EXPECT_STREQ(Iso639LanguageTable[i - 1].name, "Oromo");
    }
    if (std::string(Iso639LanguageTable[i].name) == "Original audio") {
      EXPECT_STREQ(Iso639LanguageTable[i - 1].name, "Quechua");
    }
  }
}

TEST(TsDescriptors, TextsFromDescriptorLoops) {
  struct Case {
    const char* what;
    Bytes d;
    const char *language, *audioType, *ac3;
  };
  // Each descriptor is a tag, a length and that many bytes. In the last case the length claims 9
  // bytes where one is left, so parsing stops and no text is set.
  const Case cases[] = {
      {"one language, hearing impaired", {0x0A, 4, 'g', 'e', 'r', 2}, "German", "hearing impaired", ""},
      {"two languages: ISO 639-1, the last type",
       {0x0A, 8, 'e', 'n', 'g', 0, 's', 'p', 'a', 3},
       "English",
       "visual impaired commentary",
       ""},
      {"AC-3 after a language keeps it",
       {0x0A, 4, 'f', 'r', 'e', 0x7F, 0x6A, 1, 0},
       "French",
       "user private",
       "DVB AC-3"},
      {"teletext", {0x56, 5, 'f', 'r', 'a', 0, 0}, "French", "", ""},
      {"a descriptor past the loop ends it", {0x6A, 9, 0}, "", "", ""},
  };
  for (const Case& k : cases) {
    // Zeroed first, so a text the parser does not set reads as an empty string.
    DescriptorTexts t{};
    ParseStreamDescriptors(k.d.data(), static_cast<uint32_t>(k.d.size()), &t);
    EXPECT_EQ(narrow(t.language), k.language) << k.what;
    EXPECT_EQ(narrow(t.audioType), k.audioType) << k.what;
    EXPECT_EQ(narrow(t.ac3), k.ac3) << k.what;
  }
  WCHAR name[DESCRIPTOR_TEXT];
  const std::pair<uint32_t, const char*> names[] = {
      {0x03, "MPEG-1 Audio"}, {0x0F, "MPGE-2 AAC Audio"}, {0x81, "ATSC AC3 Audio"}, {0x42, "UNKNOWN Audio"}};
  for (auto& n : names) {
    AudioStreamTypeName(n.first, name);
    EXPECT_EQ(narrow(name), n.second);
  }
}

}  // namespace
