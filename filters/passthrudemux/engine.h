// CPTDemux: the pass-through engine. The prescan says what single
// elementary stream the file holds; the engine offers one output pin,
// "Audio" or "Video", and copies the file's bytes into its samples, one
// sample per Process, reading the source itself. VC-1 goes one frame and
// MPEG-4 Part 2 one VOP per sample; seeking finds native FLAC's frame,
// Ogg FLAC's page and MPEG audio's and ADTS's frame that holds the time
// asked, and maps a time to a byte offset in proportion to the play time
// for the other kinds.
#pragma once

#include "filters/demuxbase/demux.h"
#include <memory>

#include "filters/passthrudemux/flacseek.h"
#include "filters/passthrudemux/mpaframes.h"
#include "filters/passthrudemux/reader.h"

// The filter's side of the engine: pins, and the MP3 decoder's bit rate.
struct IPassThruHost : IDemuxHost {
  // The decoder's average bit rate in bit/s; E_FAIL when no decoder is known.
  virtual HRESULT GetMp3Bitrate(LONG* bitRate) = 0;

 protected:
  ~IPassThruHost() = default;
};

enum { PT_PROCESS_MORE = 0, PT_PROCESS_END = 2 };

// A CBaseDemux that reads the source itself: Init and Process take the
// upstream IAsyncReader; the engine operations of a byte window (Init with
// an IDemuxReader, Process of a window, TestSeekPoint) are not used, and
// there is nothing queued to flush or release.
class CPTDemux : public CBaseDemux {
 public:
  explicit CPTDemux(IPassThruHost* host) : CBaseDemux(host) {}
  ~CPTDemux() override;

  HRESULT Init(IAsyncReader* reader);
  HRESULT Init(IDemuxReader*) override { return E_NOTIMPL; }
  // S_FALSE when a default was used.
  HRESULT GetOutputBufferInfo(AM_MEDIA_TYPE type, LONG* sampleSize, LONG* sampleCount) override;
  void BeginFlush() override {}
  void EndFlush() override {}
  void ReleasePendingSamples() override {}
  void EndOfStream() override {}
  // PT_PROCESS_MORE, PT_PROCESS_END (end of file), or an error.
  HRESULT Process(IAsyncReader* reader);
  HRESULT Process(const BYTE*, LONG, LONG*, BOOL) override { return E_NOTIMPL; }
  HRESULT GetCurrentPosition(LONGLONG* position, const GUID* format) override;
  HRESULT GetDuration(LONGLONG* duration, const GUID* format) override;
  BOOL IsStreamSeekable() override;
  // Reading restarts where SetPositions puts it, to the end of the file.
  HRESULT GetSeekInfo(IDemuxReader* reader, LONGLONG start, LONGLONG stop, LONGLONG* startByte,
                      LONGLONG* stopByte) override;
  void SetPositions(LONGLONG start, LONGLONG stop) override;
  LONGLONG ActualStart(LONGLONG start) override;
  HRESULT TestSeekPoint(IDemuxReader*, LONGLONG, LONGLONG, HRESULT*) override { return E_NOTIMPL; }
  int GetAudioPinCount() override { return m_audioPins; }
  int GetVideoPinCount() override { return m_videoPins; }

  // The stream's record (NULL before a successful Init).
  const PTStreamDesc* Record() const { return m_pRecord; }
  LONGLONG Position() const { return m_position; }

 private:
  HRESULT InitAudioStream();
  HRESULT InitVideoStream();
  // The byte from which a run that starts at `start` reads: native FLAC
  // from the frame that holds it, the other kinds by proportion.
  LONGLONG SeekByte(LONGLONG start);
  LONGLONG StartByte(LONGLONG start) const;
  IPassThruHost* Host() const { return static_cast<IPassThruHost*>(m_pHost); }  // the constructor's
  // The one output stream, kept in the list of kind 0.
  IDemuxOutputStream* Stream() const {
    CDemuxStreamEntry* entry = m_streams[DEMUX_STREAM_VIDEO].Head();
    return entry ? entry->m_pStream : nullptr;
  }
  IDemuxOutputStream* SelectStream(LONG) override { return Stream(); }

  CPTReader* m_pReader = nullptr;
  PTStreamDesc* m_pRecord = nullptr;
  LONGLONG m_duration = -1;  // 100 ns
  BOOL m_startSent = FALSE;
  LONGLONG m_position = 0;
  LONGLONG m_seekStart = 0;
  std::unique_ptr<CFlacSeeker> m_flac;        // native FLAC
  std::unique_ptr<COggFlacSeeker> m_oggFlac;  // Ogg FLAC
  // MPEG audio's and ADTS AAC's frames (and MPEG audio's table).
  std::unique_ptr<CAudioFrameIndex> m_frames;
  // The last FLAC seek: the time asked, the frame's byte and its time.
  LONGLONG m_flacAsked = -1, m_flacByte = 0, m_flacLanded = 0;
  // The last seek by m_frames, likewise.
  LONGLONG m_framesAsked = -1, m_framesByte = 0, m_framesLanded = 0;
  // The next sample opens with the stream's header: reading starts at a
  // frame, and the decoder starts over there.
  bool m_flacHeaderNext = false;
  int m_audioPins = 0, m_videoPins = 0;
};
