// The stream parsers of the MPEG-2 demultiplexer filter: one per file,
// program stream (also MPEG-1 system stream) or transport stream. The
// filter feeds contiguous file data; the parser finds the streams while
// probing, then hands the PES packets of the followed video and audio
// stream to their sinks.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "filters/mpeg2demux/stream.h"
#include "formats/esend.h"
#include "formats/joins.h"
#include "formats/mpegts.h"

namespace mpeg2demux {

constexpr uint64_t kNoTime = ~0ull;

class CMpeg2StreamParser {
 public:
  virtual ~CMpeg2StreamParser() = default;
  void AddRef() { m_refs.fetch_add(1); }
  void Release() {
    if (m_refs.fetch_sub(1) == 1) delete this;
  }

  virtual HRESULT Feed(const uint8_t* data, size_t length, size_t* consumed) = 0;
  virtual bool Probe(bool* hasVideo, bool* hasAudio) = 0;
  virtual void Attach(IMpeg2StreamSink* video, IMpeg2StreamSink* audio) = 0;
  virtual uint64_t GetFirstTime() = 0;
  // The last-time scan, over the file's tail in order: the end so far of
  // the followed streams (false while none has a stamp); `last` when the
  // data ends the file.
  virtual bool ScanLastTime(const uint8_t* data, size_t length, size_t* consumed, uint64_t* time, bool last) = 0;
  virtual bool UsesFileCache(int key) = 0;
  virtual CReadAheadCache* GetPayloadCache(int key) = 0;
  // The end of the file was reached with `data` left over: what can still
  // be taken is taken (a last packet no sync byte follows, the PES packets
  // still being collected), and probing decides without waiting for more.
  virtual HRESULT EndOfData(const uint8_t* data, size_t length);
  // Reading goes on elsewhere in the file (a seek): PES packets begun
  // before it are dropped, and what joins lie before it is unknown.
  virtual void Discontinuity() { ResetJoins(); }

  // Track selection: one program and one audio stream unless a parser
  // knows better.
  virtual HRESULT SetActiveAudioStreamInProgram(int n) { return n == 0 ? S_OK : E_NOTIMPL; }
  virtual HRESULT GetActiveAudioStreamInProgram(int* n);
  virtual HRESULT GetAudioStreamCountInProgram(int* n);
  virtual HRESULT GetAudioStreamDescription(int, WCHAR*, int) { return E_NOTIMPL; }
  virtual HRESULT GetProgramCount(int* n);
  virtual HRESULT SelectProgram(int n) { return n == 0 ? S_OK : E_NOTIMPL; }
  virtual HRESULT GetCurrentProgram(int* n);
  virtual HRESULT GetProgramInfo(int, int*, int*) { return E_NOTIMPL; }
  virtual HRESULT GetProgramAudioInfo(int, int*, int*, int*, int*) { return E_NOTIMPL; }
  virtual HRESULT GetProgramVideoInfo(int, int*, int*, int*) { return E_NOTIMPL; }

 protected:
  // Recordings joined in one file: the clock references (PCR, SCR) and the
  // followed streams' PTS (0 video, 1 audio) go on one time base from the
  // first recording's, counted on past the 33-bit wrap.
  void Clock(uint64_t reference, bool announced) { m_joins.Clock(static_cast<int64_t>(reference), announced); }
  uint64_t Joined(uint64_t pts, int stream) {
    int64_t t = m_joins.Map(static_cast<int64_t>(pts), stream);
    const uint64_t first = GetFirstTime();
    t = formats::pes_unwrap_timestamp(t, m_joinedLast[stream & 1], first == kNoTime ? 0 : static_cast<int64_t>(first));
    m_joinedLast[stream & 1] = t;
    return static_cast<uint64_t>(t);
  }
  void ResetJoins() {
    m_joins.Reset();
    m_joinedLast[0] = m_joinedLast[1] = -1;
  }

  // The last-time scan: where the followed streams' last access units end,
  // from the PES packets of the file's tail in file order. Begun with the
  // streams on the scan's first call.
  void EndsBegin(const CElementaryStream& video, const CElementaryStream& audio);
  // One PES packet of a followed stream (its PTS counted on from the first
  // stamp), or a piece of one (`start` false).
  void EndsAdd(bool video, const uint8_t* payload, size_t n, bool start, bool hasPts, uint64_t pts);
  // The later end; false when neither stream had a stamp.
  bool EndsLast(uint64_t* time) const;
  bool m_endsBegun = false;

 private:
  std::atomic<long> m_refs{1};
  formats::EsEnd m_videoEnd{formats::EsEndKind::kOther}, m_audioEnd{formats::EsEndKind::kOther};
  formats::TimeBaseJoins m_joins;
  int64_t m_joinedLast[2] = {-1, -1};
};

bool IsProgramStream(const uint8_t* data, size_t length);
bool IsTransportStream(const uint8_t* data, size_t length);

class CProgramStreamParser : public CMpeg2StreamParser {
 public:
  HRESULT Feed(const uint8_t* data, size_t length, size_t* consumed) override;
  bool Probe(bool* hasVideo, bool* hasAudio) override;
  void Attach(IMpeg2StreamSink* video, IMpeg2StreamSink* audio) override;
  uint64_t GetFirstTime() override;
  bool ScanLastTime(const uint8_t* data, size_t length, size_t* consumed, uint64_t* time, bool last) override;
  bool UsesFileCache(int) override { return true; }
  CReadAheadCache* GetPayloadCache(int) override { return nullptr; }
  HRESULT EndOfData(const uint8_t* data, size_t length) override;

  const CElementaryStream& Video() const { return m_video; }
  const CElementaryStream& Audio() const { return m_audio; }

 private:
  // Walks the data: hands the packets on, or to the last-time scan.
  HRESULT Walk(const uint8_t* data, size_t length, size_t* consumed, bool scanning);
  void LookUpStreamType(CElementaryStream* s);
  HRESULT OnPacket(const PesPacket& p);

  CElementaryStream m_video, m_audio;
  bool m_attached = false;
  bool m_ended = false;
  uint64_t m_bytesOffered = 0;
  std::vector<uint8_t> m_map;  // the last valid program stream map
  size_t m_mapEntries = 0, m_mapEntriesLength = 0;
  uint64_t m_firstVideo = kNoTime, m_firstAudio = kNoTime;
};

struct TsPacket {
  const uint8_t* start = nullptr;
  int pid = 0;
  bool unitStart = false;
  bool hasAdaptation = false;
  bool hasPayload = false;
  int adaptationLength = 0;
  int payloadOffset = 4;
  int payloadLength = 0;
  const uint8_t* Payload() const { return start + payloadOffset; }
};

// The first section of each start packet of one PID (the PAT's or a PMT's),
// gathered over the packets that follow it; no CRC check.
struct TsSectionReader {
  std::vector<uint8_t> buffer = std::vector<uint8_t>(3 + formats::kPsiMaxSectionLength);
  formats::PsiGatherer gather = formats::psi_gatherer(nullptr);
  // True when `t` completes a section: *section and *length then give it,
  // from table_id through its last byte.
  bool Add(const TsPacket& t, const uint8_t** section, uint32_t* length);
};

struct TsProgram {
  int pmtPid = 0;
  TsSectionReader pmt;
  int pcrPid = 0;
  uint64_t firstPcr = kNoTime;
  CElementaryStream video;
  int currentAudio = -1;
  int number = 0;
  std::vector<CElementaryStream> audio;
  // Each audio stream's track number: its place among the table's audio
  // entries (formats::ts_is_audio_type), those not played counted too.
  std::vector<size_t> audioTrack;
  // The PID of each track number, played or not: what ITrackSelect
  // numbers, as the transport-stream filter does.
  std::vector<int> trackPids;
  bool Owns(int pid) const;
  // Track numbers; a program without a table (the default one) numbers its
  // audio streams in the order they were met.
  size_t TrackCount() const { return pmtPid ? trackPids.size() : audio.size(); }
  int TrackPid(size_t n) const { return pmtPid ? trackPids[n] : audio[n].streamKey; }
  // The audio stream of track `n`; -1 when it is none this parser plays.
  int StreamOfTrack(int n) const;
  size_t TrackOfStream(size_t i) const { return pmtPid ? audioTrack[i] : i; }
};

class CTransportStreamParser : public CMpeg2StreamParser {
 public:
  HRESULT Feed(const uint8_t* data, size_t length, size_t* consumed) override;
  bool Probe(bool* hasVideo, bool* hasAudio) override;
  void Attach(IMpeg2StreamSink* video, IMpeg2StreamSink* audio) override;
  uint64_t GetFirstTime() override { return m_firstTime; }
  bool ScanLastTime(const uint8_t* data, size_t length, size_t* consumed, uint64_t* time, bool last) override;
  bool UsesFileCache(int) override { return false; }
  CReadAheadCache* GetPayloadCache(int key) override;
  HRESULT EndOfData(const uint8_t* data, size_t length) override;
  void Discontinuity() override;

  HRESULT SetActiveAudioStreamInProgram(int n) override;
  HRESULT GetActiveAudioStreamInProgram(int* n) override;
  HRESULT GetAudioStreamCountInProgram(int* n) override;
  HRESULT GetAudioStreamDescription(int n, WCHAR* text, int size) override;
  HRESULT GetProgramCount(int* n) override;
  HRESULT SelectProgram(int n) override;
  HRESULT GetCurrentProgram(int* n) override;
  HRESULT GetProgramInfo(int n, int* number, int* pid) override;
  HRESULT GetProgramAudioInfo(int n, int* pid, int* tag, int* rate, int* channels) override;
  HRESULT GetProgramVideoInfo(int n, int* pid, int* width, int* height) override;

  // One packet from `*at` on: false when none complete is left (then *at
  // is where the search stopped); *next is where the following one starts.
  // `last`: the data ends the file, so a packet needs no sync byte after it.
  bool FindTsPacket(const uint8_t* data, size_t length, size_t* at, TsPacket* packet, bool last = false);
  int PacketSize() const { return m_packetSize; }
  size_t ProgramCount() const { return m_programs.size(); }

 private:
  TsProgram* ProgramAt(int index);
  // The current program by the choice rules; NULL when none yet.
  TsProgram* CurrentProgram();
  bool Ready(TsProgram* p, bool* hasVideo, bool* hasAudio);
  void Configure(TsProgram* p);
  HRESULT OnPacket(const TsPacket& t);
  HRESULT ProbePacket(const TsPacket& t);
  HRESULT ProgramPacket(TsProgram* p, const TsPacket& t);
  void ReadPat(const TsPacket& t);
  void ReadPmt(TsProgram* p, const TsPacket& t);
  void FollowPmt(const TsPacket& t);
  TsSectionReader m_pat;
  HRESULT Reassemble(CElementaryStream* s, const TsPacket& t);
  HRESULT DeliverCollected(CElementaryStream* s);
  CElementaryStream* StreamOf(TsProgram* p, int pid);

  int m_packetSize = 188;
  CElementaryStream m_video, m_audio;
  int m_pcrPid = 0;
  // The playing program's PMT while streaming: a new version may move the
  // audio to another PID.
  int m_pmtPid = 0, m_programNumber = 0;
  TsSectionReader m_watchPmt;
  int m_watchVersion = -1;
  bool m_audioPaused = false;  // the table lists no audio of its kind
  uint64_t m_firstTime = kNoTime;
  std::vector<TsProgram> m_programs;
  TsProgram m_default;
  int m_current = -1;
  bool m_userSelected = false;
  bool m_attached = false;
  bool m_ended = false;
  IMpeg2StreamSink* m_videoSink = nullptr;
  IMpeg2StreamSink* m_audioSink = nullptr;
  uint64_t m_bytesOffered = 0;
};

uint64_t ReadPcr(const TsPacket& t, bool* found, bool* announced = nullptr);

}  // namespace mpeg2demux
