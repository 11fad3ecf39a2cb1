// PSI sections: the assembler of one table's section on one PID with its
// CRC-32 check, the program association table and the program map table
// with the queries the engine asks of them. Only one section of a table is
// kept: the first complete one whose CRC passes (a later one replaces it
// when its version changes and it is current).
#pragma once

#include <cstdint>
#include <vector>

#include "filters/tsdemux/packet.h"
#include "formats/mpegts.h"

// The MPEG-2 CRC-32 (polynomial 0x04C11DB7, initial 0xFFFFFFFF, no final
// inversion) over [first, end): true when the remainder is 0.
bool CheckPsiCrc32(const uint8_t* first, const uint8_t* end);

// Entries in section order.
template <class T>
class PsiList {
 public:
  void Append(const T& entry) { m_entries.push_back(entry); }
  void Clear() { m_entries.clear(); }
  uint32_t Count() const { return static_cast<uint32_t>(m_entries.size()); }
  const T& operator[](uint32_t n) const { return m_entries[n]; }
  typename std::vector<T>::const_iterator begin() const { return m_entries.begin(); }
  typename std::vector<T>::const_iterator end() const { return m_entries.end(); }

 private:
  std::vector<T> m_entries;
};

class CPsiTable {
 public:
  enum { SECTION_BUFFER = 6144 };
  CPsiTable() = default;
  virtual ~CPsiTable() = default;
  CPsiTable(const CPsiTable&) = delete;
  CPsiTable& operator=(const CPsiTable&) = delete;

  void AddPacket(const TsPacketHeader* packet);
  bool TakeNewTableFlag() {
    bool flag = m_newTable;
    m_newTable = false;
    return flag;
  }
  bool IsParsed() const { return m_parsed; }
  uint32_t VersionNumber() const { return m_parsedVersion; }
  // Back to empty: nothing parsed, nothing collected.
  void Reset() {
    Clear();
    m_gather = formats::psi_gatherer(m_section);
    m_parsed = false;
    m_newTable = false;
    m_parsedSection.clear();
  }

 protected:
  // The section from table_id through CRC_32, `length` bytes (3 +
  // section_length). Check answers false for a damaged section (lengths
  // running past it), which then leaves the table as it was.
  virtual bool Check(const uint8_t* section, uint32_t length) const = 0;
  virtual void Parse(const uint8_t* section, uint32_t length) = 0;
  virtual void Clear() = 0;

  // A whole section whose CRC passed: (re)parses the table by the version rule.
  void OnSection(const uint8_t* section, uint32_t length);

  // The header of the last whole section, and the fields kept from it.
  formats::PsiSectionHeader m_header{};
  uint32_t m_tableId = 0, m_sectionSyntaxIndicator = 0, m_sectionLength = 0, m_versionNumber = 0,
           m_currentNextIndicator = 0;
  uint8_t m_section[SECTION_BUFFER];  // the section being gathered, from table_id on
  formats::PsiGatherer m_gather = formats::psi_gatherer(m_section);
  bool m_parsed = false;
  uint32_t m_parsedVersion = 0;
  bool m_newTable = false;
  uint32_t m_crc = 0;
  // The parsed section: the descriptor pointers of a table point here, so
  // sections arriving later cannot change them.
  std::vector<uint8_t> m_parsedSection;
};

struct PatEntry {
  uint32_t program_number;
  uint32_t program_map_PID;
};

class CPatTable : public CPsiTable {
 public:
  ~CPatTable() override { Clear(); }
  // The n-th entry's values; 0x1FFF when there is none.
  uint32_t PmtPid(uint32_t n) const;
  uint32_t ProgramNumber(uint32_t n) const;
  uint32_t EntryCount() const { return m_parsed ? m_entries.Count() : 0; }

  uint32_t transport_stream_id = 0, section_number = 0, last_section_number = 0;

 protected:
  bool Check(const uint8_t* section, uint32_t length) const override;
  void Parse(const uint8_t* section, uint32_t length) override;
  void Clear() override { m_entries.Clear(); }

 private:
  PsiList<PatEntry> m_entries;
};

struct PmtStreamEntry {
  uint32_t stream_type;
  uint32_t elementary_PID;
  uint32_t ES_info_length;
  const uint8_t* descriptors;  // inside the table's parsed section
};

// Stream-type classes.
bool IsVideoStreamType(uint32_t type);
bool IsAudioStreamType(uint32_t type);

class CPmtTable : public CPsiTable {
 public:
  ~CPmtTable() override { Clear(); }
  uint32_t FirstVideoPid() const;
  uint32_t AudioCount() const;
  // The n-th audio-class entry; nullptr when there is none.
  const PmtStreamEntry* AudioEntry(uint32_t n) const;
  uint32_t AudioPid(uint32_t n) const;
  uint32_t AudioIndexOfPid(uint32_t pid) const;
  uint32_t StreamType(uint32_t n) const;
  uint32_t StreamPid(uint32_t n) const;
  uint32_t StreamCount() const { return m_parsed ? m_entries.Count() : 0; }
  // Takes only the sections of this program (PMTs of several programs may
  // share a PID); 0: any.
  void OnlyProgram(uint32_t number) { m_onlyProgram = number; }

  uint32_t program_number = 0, section_number = 0, last_section_number = 0, PCR_PID = 0, program_info_length = 0;
  const uint8_t* program_descriptors = nullptr;

 protected:
  bool Check(const uint8_t* section, uint32_t length) const override;
  void Parse(const uint8_t* section, uint32_t length) override;
  uint32_t m_onlyProgram = 0;
  void Clear() override {
    m_entries.Clear();
    program_descriptors = nullptr;
  }

 private:
  PsiList<PmtStreamEntry> m_entries;
};
