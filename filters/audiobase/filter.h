// CBaseAudioDecoderFilter: the filter every audio decoder of the kit is
// built on. Two pins ("Input", "Output"), the codec run on the upstream
// streaming thread inside Receive, and eleven hooks the concrete filter
// fills in over its codec library. Lock order: filter lock, then receive
// lock. The streaming calls (Receive, EndOfStream) take only the receive
// lock: they wait downstream, and the state changes need the filter lock.
#pragma once

#include <atomic>
#include <string>

#include "dshow/streams.h"

class CAudioDecoderInputPin;
class CAudioDecoderOutputPin;

class CBaseAudioDecoderFilter : public CBaseFilter {
 public:
  CBaseAudioDecoderFilter(LPCWSTR name, REFCLSID clsid, HRESULT* phr, BOOL useOutputQueue, int outputQueueLength);
  ~CBaseAudioDecoderFilter() override;

  int GetPinCount() override { return 2; }
  // Creates both pins on the first call; 0 input, 1 output, else none.
  CBasePin* GetPin(int n) override;

  // Run and Pause are the base filter's: both pins, under m_csFilter.
  // Resets the codec (OnFlushStart, then OnFlushEnd under the receive lock)
  // and deactivates both pins; always S_OK.
  HRESULT Stop() override;

  // From the input pin: a sample (VFW_E_STATE_CHANGED while stopped), the
  // end of the stream, and the two halves of a flush.
  HRESULT Receive(IMediaSample* sample);
  HRESULT PlaybackCompletion();
  HRESULT FlushStart();
  HRESULT FlushEnd();

  // The hooks, in slot order.
  virtual HRESULT Process(IMediaSample* sample) = 0;
  virtual HRESULT OnFlushStart() = 0;
  virtual HRESULT OnFlushEnd() = 0;
  virtual HRESULT OnEndOfStream() = 0;
  virtual HRESULT InputCheckMediaType(const CMediaType* mt) = 0;
  virtual HRESULT InputSetMediaType(CMediaType* mt) = 0;
  virtual HRESULT OutputCheckMediaType(const CMediaType* mt) = 0;
  virtual HRESULT OutputGetMediaType(int position, CMediaType* mt) = 0;
  virtual HRESULT OutputSetMediaType(const CMediaType* mt) = 0;
  virtual HRESULT GetInputAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0;
  virtual HRESULT DecideOutputBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) = 0;
  // A sample brought a new media type in (under the receive lock): S_OK
  // to go on, E_FAIL when the library cannot take it. Ignored by default.
  virtual HRESULT InputFormatChanged(const AM_MEDIA_TYPE*) { return S_OK; }

  CAudioDecoderInputPin* InputPin() const { return m_pInput; }
  CAudioDecoderOutputPin* OutputPin() const { return m_pOutput; }
  CCritSec* FilterLock() { return &m_csFilter; }

 protected:
  CAudioDecoderInputPin* m_pInput = nullptr;
  CAudioDecoderOutputPin* m_pOutput = nullptr;
  int m_bUseOutputQueue;
  int m_iOutputQueueLength;
  CCritSec m_csFilter;
  CCritSec m_csReceive;
  // Buffer requirements, set by the concrete filter's constructor.
  int m_iInputBufferSize = 0;
  int m_iInputBufferCount = 0;
  int m_iOutputBufferSize = 0;
  int m_iOutputBufferCount = 0;
  // Cleared by a filter that takes decoded PCM (the post-processing stage):
  // the decoder before it reports a stream that decoded to nothing.
  bool m_bReportsNothingDecoded = true;
  // Set when the input type is taken (InputSetMediaType): the sentence that
  // a format the codec does not decode is refused with. The connection
  // stands; the first sample says it (the filter's event carries it) and
  // nothing of the stream is decoded.
  std::wstring m_formatRefusal;

 public:
  // What the stream of a run (from Stopped to the next Stop) brought in and
  // put out (outcome.cpp). A stream whose input decoded to nothing but
  // silence is reported once with EC_STREAM_ERROR_STILLPLAYING: the other
  // streams play on, and a run in which no stream played is not taken for
  // a success (the graph ends it with EC_ERRORABORT).
  void ResetStreamOutcome();
  void NoteInput(IMediaSample* sample);
  // An output counts when it holds sound, or when the codec decoded it
  // (NoteDecoded), silenced or not.
  void NoteOutput(IMediaSample* sample);
  void NoteDecoded() { m_lOutputSamples++; }
  // The stream was aborted and the error reported already.
  void NoteStreamAborted();
  // The codec refused the stream and said why: EC_STREAM_ERROR_STILLPLAYING
  // (E_FAIL, this filter) carries its sentence, once; the other streams
  // play on, and nothing decoded is not reported again at the end.
  void ReportStreamRefused();
  void NoteFlush() { m_bFlushed = true; }
  // Stop, or the filters downstream stopped first: the stream is cut
  // short, and the codec, reset by the Stop, starts the next run as after
  // a flush.
  void NoteStopping();
  // At end of stream: EC_STREAM_ERROR_STILLPLAYING (E_FAIL) when input came
  // and no output with sound went out, unless an error was reported already.
  void ReportNothingDecoded();

 private:
  std::atomic<long> m_lInputSamples{0};
  std::atomic<long> m_lOutputSamples{0};
  std::atomic<long> m_lOutputBuffers{0};  // any output, silence too
  std::atomic<bool> m_bErrorReported{false};
  std::atomic<bool> m_bFlushed{false};    // a seek or flush came in this run
  std::atomic<bool> m_bStopping{false};   // the stream was cut short by a Stop in this run
  std::atomic<bool> m_bRestarted{false};  // the codec was reset by a Stop
};
