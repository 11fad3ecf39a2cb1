// CPSDemux: the program-stream engine of the caldrew filter. Init finds one
// video and one audio stream in the first 768 KB and the stream's first and
// last time stamps; Process gathers the two streams' PES payloads into
// media samples stamped from their PTS; seeking estimates a byte offset
// from the time and corrects it against the PTS found there.
#pragma once

#include <atomic>
#include <vector>

#include "filters/demuxbase/demux.h"
#include "formats/joins.h"
#include "formats/pes.h"
#include "filters/psparse/psparse.h"

class CPSDemux : public CBaseDemux {
 public:
  explicit CPSDemux(IDemuxHost* host);
  ~CPSDemux() override;

  HRESULT Init(IDemuxReader* reader) override;
  HRESULT GetOutputBufferInfo(AM_MEDIA_TYPE type, LONG* sampleSize, LONG* sampleCount) override;
  void BeginFlush() override { m_flushing = 1; }
  void EndFlush() override { m_flushing = 0; }
  void ReleasePendingSamples() override;
  void EndOfStream() override;
  HRESULT Process(const BYTE* data, LONG length, LONG* consumed, BOOL discontinuity) override;
  HRESULT GetCurrentPosition(LONGLONG* position, const GUID* format) override;
  HRESULT GetDuration(LONGLONG* duration, const GUID* format) override;
  BOOL IsStreamSeekable() override { return m_duration > 0; }
  BOOL IsVideoConnected() override;
  HRESULT GetSeekInfo(IDemuxReader* reader, LONGLONG start, LONGLONG stop, LONGLONG* startByte,
                      LONGLONG* stopByte) override;
  void SetPositions(LONGLONG start, LONGLONG stop) override;
  HRESULT TestSeekPoint(IDemuxReader* reader, LONGLONG bytePosition, LONGLONG target, HRESULT* error) override;
  int GetAudioPinCount() override { return m_audioPinCount; }
  int GetVideoPinCount() override { return m_videoPinCount; }

  // What Init found, for the tests.
  int SystemKind() const { return m_systemKind; }
  LONGLONG BaseTime() const { return m_baseTime; }
  LONGLONG EndTime() const { return m_endTime; }

 private:
  // One stream's delivery state.
  struct Output {
    PTStreamDesc desc;
    IMediaSample* pending = nullptr;
    BYTE* buffer = nullptr;  // of the pending sample
    LONGLONG time = 0;       // PTS time of the last packet with one
    int waiting = 0;
    int discontinuity = 1;
    IDemuxOutputStream* Stream(CDemuxStreamList& list) const;
  };

  void WalkPackets(const BYTE* data, ULONG length);
  // One packet met by the connection-time walk: picks its stream if new.
  void ChooseStream(const BYTE* packet, const PesHeaderInfo& info);
  void ChooseVideo(const BYTE* packet, const PesHeaderInfo& info);
  void ChooseAudio(const BYTE* packet, const PesHeaderInfo& info);
  HRESULT InitVideoStream();
  HRESULT InitAudioStream();
  void ParseMPEGEndTime(IDemuxReader* reader, LONGLONG length);
  // The first PTS in a block, counted on past the 33-bit wrap from the
  // start; -1 when none.
  LONGLONG FirstBlockPts(const BYTE* data, ULONG length);
  // TestSeekPoint with the error as a full 64-bit time.
  HRESULT ProbeSeekPoint(IDemuxReader* reader, LONGLONG offset, LONGLONG target, LONGLONG* error);
  HRESULT SendVideo(const BYTE* payload, ULONG length, BOOL hasPts, BOOL force);
  HRESULT SendAudio(const BYTE* payload, ULONG length, BOOL hasPts, BOOL force);
  void HoldAudio(const BYTE* payload, ULONG length, BOOL hasPts);
  HRESULT SendHeldAudio(IDemuxOutputStream* stream);
  // Steps 4 and 5 of sending: fills and delivers `out`'s samples.
  HRESULT Fill(Output& out, IDemuxOutputStream* stream, const BYTE* payload, ULONG length, BOOL hasPts, BOOL force,
               bool keyFramesOnly, const WCHAR* bufferMessage);
  HRESULT Deliver(Output& out, IDemuxOutputStream* stream);
  void Release(Output& out);
  LONGLONG StreamTime(LONGLONG time) const;
  // A PES packet's PTS as a time on the joined time base, counted on past
  // the 33-bit wrap; -1 without one. stream: 0 audio, 1 video.
  LONGLONG JoinedTime(const PesHeaderInfo& info, int stream);
  bool Mpeg1Parsing() const;
  LONGLONG OffsetOf(LONGLONG time) const;

  int m_readError = 0;
  int m_audioPinCount = 0, m_videoPinCount = 0;
  int m_systemKind = 0;
  Output m_audio, m_video;
  LONGLONG m_fileLength = 0;
  LONGLONG m_duration = -1;
  LONGLONG m_baseTime = -1;
  LONGLONG m_basePts = -1;  // the start's PTS (90 kHz), m_baseTime's source
  LONGLONG m_endTime = -1;
  LONGLONG m_seekStart = 0, m_seekStop = 0;
  // Recordings joined in one file (cat of .mpg or .vob parts): their PTS
  // continue one time base, told by the SCR.
  formats::TimeBaseJoins m_joins;
  LONGLONG m_joinedLast[2] = {-1, -1};  // each stream's last joined PTS, unwrapped
  std::atomic<int> m_flushing{0};       // set by BeginFlush while the reading thread parses
  BYTE m_audioStreamId = 0, m_audioSubstreamId = 0, m_videoStreamId = 0;
  unsigned m_audioPacketsWithoutVideo = 0;
  int m_psmAac = 0, m_psmMpeg4Video = 0, m_psmH264 = 0;
  int m_privateAc3 = 0, m_privateLpcm = 0;
  int m_ptsPackets = 0;  // Init's count of packets with a PTS
  // While the audio waits for a seek's start: the payloads of the last
  // packet stamped before it and of those after it without a stamp.
  static constexpr size_t kAudioHoldLimit = 1 << 20;
  std::vector<std::vector<BYTE>> m_audioHeld;
  size_t m_audioHeldBytes = 0;
  LONGLONG m_audioHeldTime = 0;
  // The audio's stamps: one that leaps 5 s from the last is not believed
  // unless the next goes on from it.
  formats::PesLeapGuard m_audioLeaps{5 * 10000000LL};
};
