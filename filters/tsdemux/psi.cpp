/*
 * Gathers PSI sections from packets already chosen by PID and turns them into program association
 * and program map tables. AddPacket feeds payload bytes to the gatherer, which hands each whole
 * section to OnSection; that applies the version rule, asks the table's own Check, and only then
 * clears and refills the table through Parse. The queries at the end read the entries of the last
 * accepted section and answer with a null PID, zero or null pointer while there is none.
 */
#include "filters/tsdemux/psi.h"

#include "formats/mpegts.h"

// The range must include the section's own four CRC bytes, for only then does the remainder come
// to 0. A null or empty range fails.
bool CheckPsiCrc32(const uint8_t* first, const uint8_t* end) {
  return first && end > first && formats::psi_crc32(first, static_cast<size_t>(end - first)) == 0;
}

namespace {

// One section per start packet, its header there; CRC and continuity
// checked; every 12-bit section_length taken (the tables check their own).
constexpr formats::PsiGatherPolicy kGatherPolicy = {
    .min_length = 0, .max_length = 0x0FFF, .check_crc = true, .continuity = true, .first_only = true};

}  // namespace

void CPsiTable::AddPacket(const TsPacketHeader* packet) {
  if (!packet->payload || packet->payload_length <= 0) return;
  // As a local class of a member function, Sink may call the protected OnSection.
  struct Sink {
    CPsiTable* table;
    void section(const uint8_t* s, uint32_t length) { table->OnSection(s, length); }
    void fault(formats::PsiStatus, const formats::PsiGatherer&) {}  // the table stays as it was
  } sink{this};
  formats::ByteSource in{packet->payload, static_cast<size_t>(packet->payload_length)};
  // m_gather keeps the partial section between calls, so a section may run over several packets.
  formats::psi_gather(&m_gather, kGatherPolicy, in, static_cast<uint32_t>(packet->payload_length),
                      packet->ts.payload_unit_start_indicator, packet->ts.continuity_counter, sink);
}

void CPsiTable::OnSection(const uint8_t* section, uint32_t length) {
  // A reference to m_header, so the copies below see what psi_section_header writes on the next
  // line.
  const formats::PsiSectionHeader& h = m_header;
  formats::psi_section_header(section, length, &m_header);
  m_tableId = h.table_id;
  m_sectionSyntaxIndicator = h.section_syntax_indicator;
  m_sectionLength = h.section_length;
  m_versionNumber = h.version_number;
  m_currentNextIndicator = h.current_next_indicator;
  // With version 5 parsed, a repetition of 5 stops here, and so does a 6 not yet current; a
  // current 6 goes on. The first section is taken whatever its current_next_indicator says.
  if (m_parsed && !(m_currentNextIndicator == 1 && m_versionNumber != m_parsedVersion)) return;
  // Tested before Clear, so that a refused section leaves the old entries in place.
  if (!Check(section, length)) return;
  m_newTable = true;
  Clear();
  // Parse must run on this copy, not on `section`: PMT entries keep pointers into it. The old
  // entries are cleared first because assign may invalidate theirs.
  m_parsedSection.assign(section, section + length);
  Parse(m_parsedSection.data(), length);
  m_crc = static_cast<uint32_t>(section[length - 4]) << 24 | static_cast<uint32_t>(section[length - 3]) << 16 |
          static_cast<uint32_t>(section[length - 2]) << 8 | section[length - 1];
  m_parsed = true;
  m_parsedVersion = m_versionNumber;
}

// ---- PAT

bool CPatTable::Check(const uint8_t*, uint32_t length) const { return length >= 12; }  // section_length >= 9

void CPatTable::Parse(const uint8_t* s, uint32_t length) {
  transport_stream_id = m_header.table_id_extension;
  section_number = m_header.section_number;
  last_section_number = m_header.last_section_number;
  formats::psi_pat_entries(s, length, [this](const formats::TsPatEntry& e) {
    m_entries.Append({e.program_number, e.program_map_PID});
  });
}

uint32_t CPatTable::PmtPid(uint32_t n) const {
  return n < EntryCount() ? m_entries[n].program_map_PID : formats::kTsNullPid;
}

uint32_t CPatTable::ProgramNumber(uint32_t n) const {
  return n < EntryCount() ? m_entries[n].program_number : formats::kTsNullPid;
}

// ---- PMT

bool IsVideoStreamType(uint32_t t) { return t == 0x01 || t == 0x02 || t == 0x10 || t == 0x1B || t == 0x80; }

// 0x80 is a video type here and an audio track too (formats): as audio it
// is counted but never played, its packets not being audio PES packets.
bool IsAudioStreamType(uint32_t t) { return formats::ts_is_audio_type(t); }

// A dry run of the walk Parse makes, with a callback that stores nothing, so errors show before
// the old table is cleared.
bool CPmtTable::Check(const uint8_t* s, uint32_t length) const {
  if (m_onlyProgram && m_header.table_id_extension != m_onlyProgram) return false;
  formats::TsPmt pmt;
  return formats::psi_pmt(s, length, formats::PmtPolicy{}, &pmt, [](const formats::TsPmtEntry&) {}) == formats::kPsiOk;
}

void CPmtTable::Parse(const uint8_t* s, uint32_t length) {
  section_number = m_header.section_number;
  last_section_number = m_header.last_section_number;
  formats::TsPmt pmt;
  // The same walk and policy as in Check, which has already passed this section; hence the status
  // is not tested again.
  formats::psi_pmt(s, length, formats::PmtPolicy{}, &pmt, [this](const formats::TsPmtEntry& e) {
    m_entries.Append({e.stream_type, e.elementary_PID, e.ES_info_length, e.descriptors});
  });
  program_number = pmt.program_number;
  PCR_PID = pmt.PCR_PID;
  program_info_length = pmt.program_info_length;
  program_descriptors = pmt.program_descriptors;
}

uint32_t CPmtTable::FirstVideoPid() const {
  if (!m_parsed) return formats::kTsNullPid;
  for (const PmtStreamEntry& e : m_entries)
    if (IsVideoStreamType(e.stream_type)) return e.elementary_PID;
  return formats::kTsNullPid;
}

uint32_t CPmtTable::AudioCount() const {
  if (!m_parsed) return 0;
  uint32_t n = 0;
  for (const PmtStreamEntry& e : m_entries) n += IsAudioStreamType(e.stream_type);
  return n;
}

// `n` counts audio entries only: in a table of video, audio A, audio B, n = 1 skips the video,
// drops to 0 at A and returns B. The pointer goes into m_entries and lasts until the next Parse or
// Reset.
const PmtStreamEntry* CPmtTable::AudioEntry(uint32_t n) const {
  if (!m_parsed) return nullptr;
  for (const PmtStreamEntry& e : m_entries) {
    if (!IsAudioStreamType(e.stream_type)) continue;
    if (n == 0) return &e;
    n--;
  }
  return nullptr;
}

uint32_t CPmtTable::AudioPid(uint32_t n) const {
  const PmtStreamEntry* e = AudioEntry(n);
  return e ? e->elementary_PID : formats::kTsNullPid;
}

// The inverse of AudioPid for an audio PID: the number of audio entries before it. A PID the table
// does not list gives the full audio count, which is no valid index.
uint32_t CPmtTable::AudioIndexOfPid(uint32_t pid) const {
  if (!m_parsed) return 0;
  uint32_t n = 0;
  for (const PmtStreamEntry& e : m_entries) {
    if (e.elementary_PID == pid) return n;
    n += IsAudioStreamType(e.stream_type);
  }
  return n;
}

// Here `n` counts entries of every type, unlike the index of AudioEntry.
uint32_t CPmtTable::StreamType(uint32_t n) const { return n < StreamCount() ? m_entries[n].stream_type : 0; }

uint32_t CPmtTable::StreamPid(uint32_t n) const {
  return n < StreamCount() ? m_entries[n].elementary_PID : formats::kTsNullPid;
}
