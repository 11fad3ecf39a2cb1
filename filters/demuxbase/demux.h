// The engine contract of the demultiplexer filters: the abstract engine
// CBaseDemux that the filter base drives, the three interfaces through which
// an engine reaches its filter, the engine's list of output streams and the
// routines the engines share.
#pragma once

#include "common/muldiv.h"
#include "dshow/streams.h"

// The source as an engine reads it: positioned synchronous reads.
struct IDemuxReader {
  virtual HRESULT GetLength(LONGLONG* total) = 0;
  virtual HRESULT GetPosition(LONGLONG* position) = 0;
  virtual HRESULT SetPosition(LONGLONG position) = 0;
  // Only S_OK advances the position; any other answer (S_FALSE for a short
  // read included) is returned as it is.
  virtual HRESULT Read(BYTE* buffer, LONG length) = 0;
  virtual BOOL IsFullyAvailable() = 0;
  virtual HRESULT GetAvailable(LONGLONG* available) = 0;

 protected:
  ~IDemuxReader() = default;
};

// The engine's handle on one output pin.
struct IDemuxOutputStream {
  virtual BOOL IsConnected() = 0;
  // S_FALSE and no sample while unconnected; blocks while all are in use.
  virtual HRESULT GetBuffer(IMediaSample** sample) = 0;
  // Takes over the caller's reference in every case.
  virtual HRESULT PutSample(IMediaSample* sample) = 0;
  virtual HRESULT AddMediaType(const AM_MEDIA_TYPE* type) = 0;
  // NULL removes every type; else the stored copy that is this very object.
  virtual HRESULT RemoveMediaType(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT CanChangeMediaType() = 0;
  virtual HRESULT GetMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual void SetDiscontinuity() = 0;
  virtual HRESULT EndOfStream() = 0;

 protected:
  ~IDemuxOutputStream() = default;
};

struct IDemuxHost {
  virtual HRESULT CreateOutputPin(LPCWSTR name, IDemuxOutputStream** stream) = 0;

 protected:
  ~IDemuxHost() = default;
};

// IDemuxReader over an IAsyncReader, holding one reference on it.
class CDemuxReader : public IDemuxReader {
 public:
  explicit CDemuxReader(IAsyncReader* reader);
  ~CDemuxReader();
  CDemuxReader(const CDemuxReader&) = delete;
  CDemuxReader& operator=(const CDemuxReader&) = delete;
  HRESULT GetLength(LONGLONG* total) override;
  HRESULT GetPosition(LONGLONG* position) override;
  HRESULT SetPosition(LONGLONG position) override;
  HRESULT Read(BYTE* buffer, LONG length) override;
  BOOL IsFullyAvailable() override;
  HRESULT GetAvailable(LONGLONG* available) override;

 private:
  IAsyncReader* m_pReader;
  LONGLONG m_position = 0;
};

enum { DEMUX_STREAM_VIDEO = 0, DEMUX_STREAM_AUDIO = 1 };

// One output pin the engine created.
class CDemuxStreamEntry {
 public:
  CDemuxStreamEntry(BYTE kind) : m_kind(kind) {}
  virtual ~CDemuxStreamEntry() = default;
  CDemuxStreamEntry(const CDemuxStreamEntry&) = delete;
  CDemuxStreamEntry& operator=(const CDemuxStreamEntry&) = delete;

  BYTE m_kind;
  DWORD m_spare = 0;
  IDemuxOutputStream* m_pStream = nullptr;  // the pin's; not counted
  CDemuxStreamEntry* m_pNext = nullptr;
};

// Entries of one kind, newest first; owns and deletes them.
class CDemuxStreamList {
 public:
  CDemuxStreamList() = default;
  ~CDemuxStreamList();
  CDemuxStreamList(const CDemuxStreamList&) = delete;
  CDemuxStreamList& operator=(const CDemuxStreamList&) = delete;
  CDemuxStreamEntry* Head() const { return m_pHead; }
  void Push(CDemuxStreamEntry* entry);
  // Takes the entry off the list and deletes it.
  void Remove(CDemuxStreamEntry* entry);
  int Count() const;

 private:
  CDemuxStreamEntry* m_pHead = nullptr;
};

// Where an engine left the output buffer size or count at 0, puts in the
// defaults (32768 bytes, 64 buffers) with a warning each: S_FALSE when a
// default was used, else S_OK.
HRESULT DemuxOutputBufferDefaults(LONG* sampleSize, LONG* sampleCount);

class CBaseDemux {
 public:
  explicit CBaseDemux(IDemuxHost* host) : m_pHost(host) {}
  virtual ~CBaseDemux() = default;
  CBaseDemux(const CBaseDemux&) = delete;
  CBaseDemux& operator=(const CBaseDemux&) = delete;

  virtual HRESULT Init(IDemuxReader* reader) = 0;
  virtual HRESULT GetOutputBufferInfo(AM_MEDIA_TYPE type, LONG* sampleSize, LONG* sampleCount) = 0;
  virtual void BeginFlush() = 0;
  virtual void EndFlush() = 0;
  // Forgets the time stamps the last run left (the filter calls it at each
  // start); an engine that keeps none leaves this.
  virtual HRESULT ResetTiming() { return E_NOTIMPL; }
  virtual void ReleasePendingSamples() = 0;
  virtual void EndOfStream() = 0;
  // Sees the whole window of unconsumed bytes; *consumed (0 on entry) is
  // how many bytes from its start the engine is done with.
  virtual HRESULT Process(const BYTE* data, LONG length, LONG* consumed, BOOL discontinuity) = 0;
  virtual HRESULT GetCurrentPosition(LONGLONG* position, const GUID* format) = 0;
  virtual HRESULT GetDuration(LONGLONG* duration, const GUID* format) = 0;
  virtual BOOL IsStreamSeekable() = 0;
  virtual BOOL IsVideoConnected();
  virtual HRESULT GetSeekInfo(IDemuxReader* reader, LONGLONG start, LONGLONG stop, LONGLONG* startByte,
                              LONGLONG* stopByte) = 0;
  virtual void SetPositions(LONGLONG start, LONGLONG stop) = 0;
  // Where the samples of a run from `start` begin, as GetSeekInfo found it
  // (the frame that holds it); the position counts from there.
  virtual LONGLONG ActualStart(LONGLONG start) { return start; }
  // The probe an engine's own GetSeekInfo uses at a candidate byte.
  virtual HRESULT TestSeekPoint(IDemuxReader* reader, LONGLONG bytePosition, LONGLONG target, HRESULT* error) = 0;
  virtual HRESULT SetRate(double rate);
  // Whether the engine plays what a negative rate reads: the pull pin's
  // blocks from the position back to the start, each a discontinuity. An
  // engine that parses each block forward would send a block's pictures in
  // forward order and cut those that straddle two blocks, so the filter
  // refuses negative rates unless its engine says it can.
  virtual BOOL PlaysBackwards() { return FALSE; }
  virtual int GetAudioPinCount() = 0;
  virtual int GetVideoPinCount() = 0;
  // IAMStreamSelect: one stream a pin, video pins first. A pin plays its
  // stream whenever it is connected and cannot be turned off, so each
  // stream is enabled, in a group of its own (its index). An index not
  // below the count: E_FAIL.
  virtual HRESULT StreamCount(DWORD* count);
  // Enabling a stream (ENABLE or ENABLEALL, which for a group of one are
  // the same): S_OK, it already is; disabling one (flags 0): E_NOTIMPL.
  virtual HRESULT StreamEnable(LONG index, DWORD flags);
  // The outputs the selection does not describe emptied; *type, when asked,
  // a copy of the pin's media type (E_FAIL when there is none to copy or it
  // cannot be made).
  virtual HRESULT StreamInfo(LONG index, AM_MEDIA_TYPE** type, DWORD* flags, LCID* lcid, DWORD* group, WCHAR** name,
                             IUnknown** object, IUnknown** unk);
  // The pin of stream `index` (below the count): the newest of its kind.
  virtual IDemuxOutputStream* SelectStream(LONG index);
  // Track and program selection; an engine without it leaves these.
  virtual HRESULT GetAudioStreamDescription(int /*index*/, WCHAR* /*buffer*/, int /*bufferBytes*/) { return E_NOTIMPL; }
  virtual HRESULT GetAudioStreamCountInProgram(int* /*count*/) { return E_NOTIMPL; }
  virtual HRESULT GetActiveAudioStreamInProgram(int* /*index*/) { return E_NOTIMPL; }
  virtual HRESULT SetActiveAudioStreamInProgram(int /*index*/) { return E_NOTIMPL; }
  virtual HRESULT GetProgramCount(int* /*count*/) { return E_NOTIMPL; }
  virtual HRESULT SelectProgramByIndex(int /*index*/) { return E_NOTIMPL; }
  virtual HRESULT GetCurrentProgram(int* /*index*/) { return E_NOTIMPL; }
  virtual HRESULT GetProgramInfo(int /*index*/, int* /*number*/, int* /*pmtPid*/) { return E_NOTIMPL; }
  virtual HRESULT GetProgramAudioInfo(int /*index*/, int* /*pid*/, int* /*tag*/, int* /*rate*/, int* /*channels*/) {
    return E_NOTIMPL;
  }
  virtual HRESULT GetProgramVideoInfo(int /*index*/, int* /*pid*/, int* /*width*/, int* /*height*/) {
    return E_NOTIMPL;
  }

  // A new output stream of kind DEMUX_STREAM_VIDEO or _AUDIO: an entry at
  // the head of its list, the pin made by the host, the type offered.
  HRESULT AddOutputStream(int kind, LPCWSTR name, const AM_MEDIA_TYPE* type);
  // Reads a block at the reader's position into *buffer (new[], the caller
  // deletes it); the bytes read, 0 when nothing could be read.
  ULONG ReadBlock(BYTE** buffer, ULONG size, IDemuxReader* reader);

  LONG m_error = 0;  // 1 once the filter raised a fatal streaming error
  IDemuxHost* m_pHost;
  CDemuxStreamList m_streams[2];  // DEMUX_STREAM_VIDEO, DEMUX_STREAM_AUDIO
  LONG m_rate = 1;                // the integer rate: direction and key-frame reading
  double m_speed = 1.0;           // the rate the sample times are divided by
  // A time from the segment's start as played at the rate.
  LONGLONG AtRate(LONGLONG t) const {
    return m_speed > 0 ? kit_scale_time(t, 1.0 / m_speed) : (m_rate ? t / m_rate : t);
  }
};

// MPEG-1/2 video: TRUE when a sequence header is followed by an I picture
// before any sequence end code; *offset = that sequence header's offset.
BOOL FindMpegVideoKeyFrame(const BYTE* data, ULONG length, LONG* offset);
