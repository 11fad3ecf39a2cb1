// CTSDemux: the transport-stream engine behind brunelle. The probe finds
// the programs (PAT, PMTs), the formats of their audio and video streams and
// the first and last timestamps, picks the first playable program and makes
// the "Audio" and "Video" pins; Process turns the current program's packets
// into timed samples; the selection operations switch programs and audio
// tracks.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "filters/demuxbase/demux.h"
#include "filters/demuxbase/esparse.h"
#include "formats/joins.h"
#include "formats/mpegts.h"
#include "formats/pes.h"
#include "filters/tsdemux/packet.h"
#include "filters/tsdemux/psi.h"

enum { TS_MAX_PROGRAMS = 15, TS_MAX_AUDIO = 15 };

struct TsStreamDescription {
  const GUID* majortype = nullptr;
  const GUID* subtype = nullptr;
  LONG sampleSize = 0;
  LONG sampleCount = 0;
  const GUID* formattype = nullptr;
  std::vector<BYTE> format;
  bool IsSet() const { return majortype != nullptr; }
  // MPEG-1 or MPEG-2 video: an MPEG-2 video format block.
  bool IsMpegVideo() const { return subtype == &MEDIASUBTYPE_MPEG2_VIDEO || subtype == &MEDIASUBTYPE_MPEG1Video; }
};

struct TsProgramSlot {
  uint32_t pmtPid = formats::kTsNullPid;
  uint32_t programNumber = 0;
  CPmtTable pmt;
  uint32_t audioPids[TS_MAX_AUDIO];
  uint32_t activeAudio = 0;
  TsStreamDescription audio[TS_MAX_AUDIO];
  BYTE audioStreamIds[TS_MAX_AUDIO] = {};  // 0: the format was not found
  BYTE activeAudioStreamId = 0;
  uint32_t videoPid = formats::kTsNullPid;
  TsStreamDescription video;
  BYTE videoStreamId = 0;
  MpegVideoSeqInfo seqInfo{};
  int64_t firstPts = -1;  // 90 kHz; -1 while unknown
  int64_t lastPts = -1;
  TsProgramSlot() {
    for (uint32_t& p : audioPids) p = formats::kTsNullPid;
  }
};

inline bool IsAudioStreamId(uint32_t id) { return (id >= 0xC0 && id <= 0xDF) || id == 0xBD; }

// The PMT stream type of the description's audio format (0: none).
uint32_t AudioStreamType(const TsStreamDescription& d);

// 90 kHz to 100 ns, the division first (whole milliseconds).
inline LONGLONG PtsToTime(int64_t pts) { return pts / 90 * 10000; }

class CTSDemux : public CBaseDemux {
 public:
  explicit CTSDemux(IDemuxHost* host);
  ~CTSDemux() override;

  // Set-up, timing and seeking.
  HRESULT Init(IDemuxReader* reader) override;
  HRESULT GetOutputBufferInfo(AM_MEDIA_TYPE type, LONG* sampleSize, LONG* sampleCount) override;
  HRESULT GetCurrentPosition(LONGLONG* position, const GUID* format) override;
  HRESULT GetDuration(LONGLONG* duration, const GUID* format) override;
  BOOL IsStreamSeekable() override { return m_duration > 0; }
  HRESULT GetSeekInfo(IDemuxReader* reader, LONGLONG start, LONGLONG stop, LONGLONG* startByte,
                      LONGLONG* stopByte) override;
  void SetPositions(LONGLONG start, LONGLONG stop) override;
  HRESULT TestSeekPoint(IDemuxReader* reader, LONGLONG bytePosition, LONGLONG target, HRESULT* error) override;
  // A rate whose integer part is 0 plays as rate 1: times divide by it.
  HRESULT SetRate(double rate) override;
  int GetAudioPinCount() override { return m_audioPins; }
  int GetVideoPinCount() override { return m_videoPins; }

  // Streaming.
  void BeginFlush() override { m_flushing = 1; }
  void EndFlush() override { m_flushing = 0; }
  HRESULT ResetTiming() override;
  void ReleasePendingSamples() override;
  void EndOfStream() override;
  HRESULT Process(const BYTE* data, LONG length, LONG* consumed, BOOL discontinuity) override;

  // ITrackSelect.
  // bufferBytes counts characters, the terminator included.
  HRESULT GetAudioStreamDescription(int index, WCHAR* buffer, int bufferBytes) override;
  HRESULT GetAudioStreamCountInProgram(int* count) override;
  HRESULT GetActiveAudioStreamInProgram(int* index) override;
  HRESULT SetActiveAudioStreamInProgram(int index) override;
  HRESULT GetProgramCount(int* count) override;
  HRESULT SelectProgramByIndex(int index) override;
  HRESULT GetCurrentProgram(int* index) override;
  HRESULT GetProgramInfo(int index, int* number, int* pmtPid) override;
  HRESULT GetProgramAudioInfo(int index, int* pid, int* tag, int* rate, int* channels) override;
  HRESULT GetProgramVideoInfo(int index, int* pid, int* width, int* height) override;

  // For the tests: the program table and the engine's view of time.
  int ProgramCount() const { return m_programCount; }
  int CurrentProgram() const { return m_currentProgram; }
  const TsProgramSlot& Slot(int n) const { return m_slots[n]; }
  LONGLONG StartOffset() const { return m_startOffset; }
  LONGLONG FileLength() const { return m_fileLength; }
  void SetTimingForTest(LONGLONG fileLength, LONGLONG duration) {
    m_fileLength = fileLength;
    m_duration = duration;
  }

 private:
  // Probe.
  void ProbePacket(const TsPacketHeader& packet);
  void OnPatParsed();
  void OnPmtParsed(TsProgramSlot& slot);
  void MakeCurrent(int index);
  void ProbeAudio(const TsPacketHeader& packet);
  void ProbeVideo(const TsPacketHeader& packet);
  bool AllPmtsParsed() const;
  void UpdateProgress();
  void LowerFirstPts(TsProgramSlot& slot, int64_t pts);
  HRESULT InitAudioStream();
  HRESULT InitVideoStream(const MpegVideoSeqInfo* seqInfo);
  HRESULT SetupAudioType(CMediaType* mt, const TsStreamDescription& description);
  void ParseTransportStartTime(IDemuxReader* reader, LONGLONG fileLength);
  void ParseTransportEndTime(IDemuxReader* reader, LONGLONG fileLength);
  // The PTS of a PES start of a program's active audio or its video
  // stream in this packet; false when it has none.
  bool ProgramPesStartPts(const TsProgramSlot& slot, const TsPacketHeader& packet, int64_t* pts);
  LONGLONG SeekOffset(LONGLONG t) const;

  // Streaming.
  void WatchPmt();
  void FollowAudio(const CPmtTable& pmt);
  HRESULT AudioPacket();
  void HoldAudio(const BYTE* data, LONG length, bool hasPts);
  HRESULT SendHeldAudio(IDemuxOutputStream* pin);
  HRESULT SendAudio(IDemuxOutputStream* pin, const BYTE* data, LONG length, bool hasPts, LONGLONG time);
  HRESULT VideoPacket(LONG length, LONG* consumed, bool* done);
  IDemuxOutputStream* FirstStream(int kind) const {
    CDemuxStreamEntry* e = m_streams[kind].Head();
    return e ? e->m_pStream : nullptr;
  }
  LONGLONG Scaled(LONGLONG t) const { return AtRate(t); }

  // Selection.
  HRESULT ActivateAudio(uint32_t index);
  bool ProgramIndexValid(int index) const {
    return m_programCount > 0 && static_cast<unsigned>(index) < static_cast<unsigned>(m_programCount);
  }

  int m_audioPins = 0;
  int m_videoPins = 0;
  TsStreamDescription m_audioDesc;  // the current program's active audio stream
  TsStreamDescription m_videoDesc;
  int64_t m_lastAudioPts = -1;
  int64_t m_lastVideoPts = -1;
  LONGLONG m_fileLength = 0;
  LONGLONG m_duration = -1;
  LONGLONG m_startOffset = 0;
  LONGLONG m_seekStart = 0;
  LONGLONG m_seekStop = 0;
  LONGLONG m_audioTime = 0;
  LONGLONG m_videoTime = 0;
  std::atomic<LONG> m_flushing{0};  // set from the flushing thread
  CPatTable m_pat;
  CPmtTable* m_pPmt = nullptr;  // the current program's, in its slot
  uint32_t m_pmtPid = formats::kTsNullPid;
  uint32_t m_videoPid = formats::kTsNullPid;
  uint32_t m_audioPid = formats::kTsNullPid;
  std::atomic<LONG> m_switchPending{0};  // set by the selecting thread
  TsProgramSlot m_slots[TS_MAX_PROGRAMS];
  int m_currentProgram = 0;
  int m_programCount = 0;
  LONG m_audioPreroll = 0;
  LONG m_videoPreroll = 0;
  std::timed_mutex m_switchMutex;
  IMediaSample* m_pAudioSample = nullptr;
  IMediaSample* m_pVideoSample = nullptr;
  BYTE m_audioStreamId = 0;
  BYTE m_videoStreamId = 0;
  LONG m_audioDiscontinuity = 1;
  LONG m_videoDiscontinuity = 1;
  bool m_aacPresent = false;
  bool m_mpeg4Present = false;
  bool m_h264Present = false;
  PesHeaderState m_audioPes;
  PesHeaderState m_videoPes;
  TsPacketHeader m_packet;
  int32_t m_lastVideoCC = -1;
  int32_t m_lastAudioCC = -1;
  LONGLONG m_lastSeekError = 0;  // of the last TestSeekPoint that found a PTS

  // Probe state.
  bool m_audioProgress = false;
  bool m_videoProgress = false;
  // Each audio stream's PES data from its first PES start, for the AAC
  // probe (ADTS headers are looked for across several packets).
  struct AudioCollect {
    PesHeaderState pes;
    std::vector<BYTE> data;
    bool started = false;
  };
  std::vector<AudioCollect> m_collect;              // TS_MAX_PROGRAMS x TS_MAX_AUDIO while probing
  PesHeaderState m_probeVideoPes[TS_MAX_PROGRAMS];  // each program's video, while probing

  // Streaming state: the cut flag of trick play (one Process call) and the
  // key-frame gate's collected PES data.
  bool m_cut = false;
  // While the audio prerolls after a seek: the last PES stamped before the
  // start (its data and time), sent when the next PES is stamped after it.
  static constexpr size_t kAudioHoldLimit = 1 << 20;
  std::vector<BYTE> m_audioHeld;
  LONGLONG m_audioHeldTime = 0;
  // The audio's stamps: one that leaps 5 s from the last is not believed
  // unless the next goes on from it.
  formats::PesLeapGuard m_audioLeaps{5 * 90000};
  std::vector<BYTE> m_gate;
  bool m_gateHasPts = false;  // the gate's PES start had a new PTS
  // Recordings joined in one file: their PTS continue one time base.
  formats::TimeBaseJoins m_joins;
  // The current program's PMT as it comes while streaming: a new version
  // may move the audio to another PID (a broadcast's programme boundary).
  CPmtTable m_watchPmt;
  uint32_t m_watchPid = formats::kTsNullPid;
  bool m_learnAudioId = false;  // the followed PID's stream id is taken from its first PES
};
