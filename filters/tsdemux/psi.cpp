#include "filters/tsdemux/psi.h"

#include <cstring>

bool CheckPsiCrc32(const uint8_t* first, const uint8_t* end) {
  if (!first || end <= first) return false;
  // Bit by bit: the tables are small and rare.
  uint32_t crc = 0xFFFFFFFFu;
  for (const uint8_t* p = first; p < end; p++) {
    for (int bit = 7; bit >= 0; bit--) {
      uint32_t in = (*p >> bit) & 1u;
      uint32_t top = crc >> 31;
      crc <<= 1;
      if (top ^ in) crc ^= 0x04C11DB7u;
    }
  }
  return crc == 0;
}

void CPsiTable::AddPacket(const TsPacketHeader* packet) {
  if (!packet->payload || packet->payload_length <= 0) return;
  const uint8_t* payload = packet->payload;
  uint32_t length = static_cast<uint32_t>(packet->payload_length);
  if (packet->payload_unit_start_indicator) {
    m_collected = 0;
    m_collecting = false;
    uint32_t pointer = payload[0];
    // The section header (through current_next_indicator) must be in the
    // start packet.
    if (1 + pointer + 6 > length) return;
    const uint8_t* h = payload + 1 + pointer;
    m_pointerField = pointer;
    m_tableId = h[0];
    m_sectionSyntaxIndicator = h[1] >> 7;
    m_sectionLength = static_cast<uint32_t>(h[1] & 0x0F) << 8 | h[2];
    m_versionNumber = h[5] >> 1 & 0x1F;
    m_currentNextIndicator = h[5] & 1;
    m_headerLength = pointer + 4;
    m_collecting = true;
  } else if (!m_collecting) {
    return;  // no section begun
  }
  int32_t cc = static_cast<int32_t>(packet->continuity_counter);
  if (m_collected != 0 && cc != ((m_lastContinuityCounter + 1) & 15)) {
    m_collected = 0;  // the partial section is lost
    m_collecting = false;
    return;
  }
  m_lastContinuityCounter = cc;
  uint32_t total = m_headerLength + m_sectionLength;  // at most 259 + 4095
  uint32_t n = total - m_collected;
  if (n > length) n = length;
  std::memcpy(m_section + m_collected, payload, n);
  m_collected += n;
  if (m_collected < total) return;

  const uint8_t* section = m_section + 1 + m_pointerField;
  uint32_t sectionBytes = 3 + m_sectionLength;
  if (!CheckPsiCrc32(section, section + sectionBytes)) return;
  if (m_parsed && !(m_currentNextIndicator == 1 && m_versionNumber != m_parsedVersion)) return;
  if (!Check(section, sectionBytes)) return;
  m_newTable = true;
  Clear();
  m_parsedSection.assign(section, section + sectionBytes);
  Parse(m_parsedSection.data(), sectionBytes);
  m_crc = static_cast<uint32_t>(section[sectionBytes - 4]) << 24 |
          static_cast<uint32_t>(section[sectionBytes - 3]) << 16 |
          static_cast<uint32_t>(section[sectionBytes - 2]) << 8 | section[sectionBytes - 1];
  m_parsed = true;
  m_parsedVersion = m_versionNumber;
}

// ---- PAT

bool CPatTable::Check(const uint8_t*, uint32_t length) const { return length >= 12; }  // section_length >= 9

void CPatTable::Parse(const uint8_t* s, uint32_t length) {
  transport_stream_id = static_cast<uint32_t>(s[3]) << 8 | s[4];
  section_number = s[6];
  last_section_number = s[7];
  uint32_t count = (length - 12) / 4;
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t* e = s + 8 + 4 * i;
    m_entries.Append({static_cast<uint32_t>(e[0]) << 8 | e[1], static_cast<uint32_t>(e[2] & 0x1F) << 8 | e[3]});
  }
}

uint32_t CPatTable::PmtPid(uint32_t n) const { return n < EntryCount() ? m_entries[n].program_map_PID : TS_NULL_PID; }

uint32_t CPatTable::ProgramNumber(uint32_t n) const {
  return n < EntryCount() ? m_entries[n].program_number : TS_NULL_PID;
}

// ---- PMT

bool IsVideoStreamType(uint32_t t) { return t == 0x01 || t == 0x02 || t == 0x10 || t == 0x1B || t == 0x80; }

bool IsAudioStreamType(uint32_t t) {
  return t == 0x03 || t == 0x04 || t == 0x06 || t == 0x09 || t == 0x0F || t == 0x11 || t == 0x81;
}

bool CPmtTable::Check(const uint8_t* s, uint32_t length) const {
  if (length < 16) return false;  // section_length >= 13
  uint32_t loopEnd = length - 4;  // the CRC follows the stream loop
  uint32_t at = 12 + (static_cast<uint32_t>(s[10] & 0x0F) << 8 | s[11]);
  if (at > loopEnd) return false;
  while (at < loopEnd) {
    if (at + 5 > loopEnd) return false;
    uint32_t esInfo = static_cast<uint32_t>(s[at + 3] & 0x0F) << 8 | s[at + 4];
    if (at + 5 + esInfo > loopEnd) return false;
    at += 5 + esInfo;
  }
  return true;
}

void CPmtTable::Parse(const uint8_t* s, uint32_t length) {
  program_number = static_cast<uint32_t>(s[3]) << 8 | s[4];
  section_number = s[6];
  last_section_number = s[7];
  PCR_PID = static_cast<uint32_t>(s[8] & 0x1F) << 8 | s[9];
  program_info_length = static_cast<uint32_t>(s[10] & 0x0F) << 8 | s[11];
  program_descriptors = program_info_length ? s + 12 : nullptr;
  uint32_t at = 12 + program_info_length;
  while (at < length - 4) {
    PmtStreamEntry e;
    e.stream_type = s[at];
    e.elementary_PID = static_cast<uint32_t>(s[at + 1] & 0x1F) << 8 | s[at + 2];
    e.ES_info_length = static_cast<uint32_t>(s[at + 3] & 0x0F) << 8 | s[at + 4];
    e.descriptors = s + at + 5;
    m_entries.Append(e);
    at += 5 + e.ES_info_length;
  }
}

uint32_t CPmtTable::FirstVideoPid() const {
  if (!m_parsed) return TS_NULL_PID;
  for (const PmtStreamEntry& e : m_entries)
    if (IsVideoStreamType(e.stream_type)) return e.elementary_PID;
  return TS_NULL_PID;
}

uint32_t CPmtTable::AudioCount() const {
  if (!m_parsed) return 0;
  uint32_t n = 0;
  for (const PmtStreamEntry& e : m_entries) n += IsAudioStreamType(e.stream_type);
  return n;
}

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
  return e ? e->elementary_PID : TS_NULL_PID;
}

uint32_t CPmtTable::AudioIndexOfPid(uint32_t pid) const {
  if (!m_parsed) return 0;
  uint32_t n = 0;
  for (const PmtStreamEntry& e : m_entries) {
    if (e.elementary_PID == pid) return n;
    n += IsAudioStreamType(e.stream_type);
  }
  return n;
}

uint32_t CPmtTable::StreamType(uint32_t n) const { return n < StreamCount() ? m_entries[n].stream_type : 0; }

uint32_t CPmtTable::StreamPid(uint32_t n) const {
  return n < StreamCount() ? m_entries[n].elementary_PID : TS_NULL_PID;
}
