// CPTDemux: the pass-through engine. The prescan says what single
// elementary stream the file holds; the engine offers one output pin,
// "Audio" or "Video", and copies the file's bytes into its samples, one
// sample per Process, reading the source itself. VC-1 goes one frame and
// MPEG-4 Part 2 one VOP per sample; seeking maps a time to a byte offset
// in proportion to the play time.
#pragma once

#include "filters/demuxbase/demux.h"
#include "filters/passthrudemux/reader.h"

// The filter's side of the engine: pins, and the MP3 decoder's bit rate.
struct IPassThruHost : IDemuxHost {
  // The decoder's average bit rate in bit/s; E_FAIL when no decoder is known.
  virtual HRESULT GetMp3Bitrate(LONG* bitRate) = 0;

 protected:
  ~IPassThruHost() = default;
};

enum { PT_PROCESS_MORE = 0, PT_PROCESS_END = 2 };

class CPTDemux {
 public:
  explicit CPTDemux(IPassThruHost* host) : m_pHost(host) {}
  ~CPTDemux();
  CPTDemux(const CPTDemux&) = delete;
  CPTDemux& operator=(const CPTDemux&) = delete;

  HRESULT Init(IAsyncReader* reader);
  // S_FALSE when a default was used.
  HRESULT GetOutputBufferInfo(const AM_MEDIA_TYPE* type, LONG* sampleSize, LONG* sampleCount);
  // PT_PROCESS_MORE, PT_PROCESS_END (end of file), or an error.
  HRESULT Process(IAsyncReader* reader);
  HRESULT GetCurrentPosition(LONGLONG* position, const GUID* format);
  HRESULT GetDuration(LONGLONG* duration, const GUID* format);
  BOOL IsStreamSeekable();
  HRESULT SetPositions(LONGLONG start, LONGLONG stop);
  HRESULT SetRate(double rate);
  int GetAudioPinCount() const { return m_audioPins; }
  int GetVideoPinCount() const { return m_videoPins; }
  HRESULT StreamCount(DWORD* count);
  HRESULT StreamEnable(LONG index, DWORD flags);
  HRESULT StreamInfo(LONG index, AM_MEDIA_TYPE** type, DWORD* flags, LCID* lcid, DWORD* group, WCHAR** name,
                     IUnknown** object, IUnknown** unk);

  // The stream's record (NULL before a successful Init).
  const PTStreamDesc* Record() const { return m_pRecord; }
  LONGLONG Position() const { return m_position; }

 private:
  HRESULT InitAudioStream();
  HRESULT InitVideoStream();
  HRESULT AddOutputStream(LPCWSTR name, const AM_MEDIA_TYPE* type);
  IDemuxOutputStream* Stream() const { return m_streams.Head() ? m_streams.Head()->m_pStream : nullptr; }

  IPassThruHost* m_pHost;
  CDemuxStreamList m_streams;
  CPTReader* m_pReader = nullptr;
  PTStreamDesc* m_pRecord = nullptr;
  LONGLONG m_duration = -1;  // 100 ns
  BOOL m_startSent = FALSE;
  LONGLONG m_position = 0;
  LONGLONG m_seekStart = 0;
  int m_audioPins = 0, m_videoPins = 0;
  int m_rate = 1;
};
