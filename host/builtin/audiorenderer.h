// The platform's audio renderer: takes PCM (MEDIASUBTYPE_PCM only, never
// the decoders' DecodedPCM), plays it on the machine's audio device when
// there is one (its clock then follows what the device has played), writes
// it to a WAV file when asked, provides the graph's clock, which follows the
// audio rendered, and paces to it unless renderers run fast. Without a
// device the clock is the system's.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "dshow/base/renderer.h"
#include "dshow/base/seeking.h"
#include "host/builtin/audioout.h"
#include "dshow/graph/clock.h"
#include "dshow/playback.h"

namespace kit::dshow {

class AudioRenderer;

class AudioClock : public ReferenceClock {
 public:
  AudioClock(AudioRenderer* renderer, LPUNKNOWN outer);
  ~AudioClock() override;

 protected:
  REFERENCE_TIME Now() override;

 private:
  AudioRenderer* m_renderer;
};

class AudioInputPin : public CBaseRendererInputPin {
 public:
  AudioInputPin(AudioRenderer* filter, CCritSec* lock, CCritSec* receive, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT SetMediaType(const CMediaType* mt) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  HRESULT Inactive() override;

 protected:
  void OnBeginFlush() override;
  // What follows a flush is a new stream from stream time 0; what the
  // device queued is not heard.
  void OnEndFlush() override;

 private:
  AudioRenderer* m_renderer;
};

class AudioRenderer : public CBaseRenderer, public IBasicAudio, public IAMAudioRendererStats, public IRenderedEnd {
 public:
  AudioRenderer(LPUNKNOWN outer, HRESULT* phr);
  ~AudioRenderer() override;
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

  // IBasicAudio (volume in 1/100 dB, 0 loudest; balance -10000..10000)
  HRESULT put_Volume(LONG volume) override;
  HRESULT get_Volume(LONG* volume) override;
  HRESULT put_Balance(LONG balance) override;
  HRESULT get_Balance(LONG* balance) override;
  HRESULT GetTypeInfoCount(UINT* count) override { return m_dispatch.GetTypeInfoCount(count); }
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    return m_dispatch.GetTypeInfo(IID_IBasicAudio, index, lcid, info);
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return m_dispatch.GetIDsOfNames(riid, names, count, lcid, ids);
  }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

  // IAMAudioRendererStats: the break count (value) and, for the
  // drop-write duration, 0 (nothing is ever dropped).
  HRESULT GetStatParam(DWORD param, DWORD* value, DWORD* extra) override;

  // IRenderedEnd: the end of the last sound rendered since the stream
  // started (the graph's end of a run is what played, not where the clock
  // was when this renderer completed); E_NOTIMPL at a rate other than 1.
  HRESULT GetRenderedEnd(REFERENCE_TIME* end) override;

  // Stream time of the audio rendered so far (100 ns).
  REFERENCE_TIME Rendered();
  // Bytes rendered since the graph stopped.
  LONGLONG RenderedBytes();

 protected:
  // A new stream: position 0, the WAV file opened when asked.
  void OnStreamStart() override;
  void OnPauseRunning() override;
  void OnRun(REFERENCE_TIME start) override;
  // An end of stream played out while pausing completes now.
  void OnRunning() override;
  // The device played out to the sample in progress, the file finished.
  void OnStopped() override;
  REFERENCE_TIME StreamNow() override;

 private:
  friend class AudioInputPin;
  friend class AudioClock;
  HRESULT Render(IMediaSample* sample);
  HRESULT EndOfStream();
  // One line of the stream log (settings().logStream).
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void OpenWav();
  void CloseWav();
  // The device: opened at the first sample of a stream in its format, closed
  // at stop; false when there is none (the system clock then).
  bool OpenDevice();
  void CloseDevice();
  // The device failed or there is none: the system clock from stream time
  // `at` on.
  void DropDevice(REFERENCE_TIME at);
  // The wall clock's stream time is `at` from now on.
  void SetWallTime(REFERENCE_TIME at);
  // Before a format change: the device plays out what it holds, the clock
  // following it; false when stopped or flushed meanwhile.
  bool PlayOutDevice();
  REFERENCE_TIME DeviceEnd();     // stream time of the end of what the device was given
  void PauseDevice(bool paused);  // from the graph's thread
  // Writes a sample to the device from stream time `start`, a gap before it
  // filled with silence; S_FALSE when stopped or flushed meanwhile.
  HRESULT PlayOnDevice(REFERENCE_TIME start, const BYTE* data, LONG length);
  REFERENCE_TIME DeviceTime();                    // stream time the device has played up to
  void Attenuate(BYTE* data, LONG length) const;  // volume and balance

  // The device's lifetime against the clock's reads of its position:
  // taken before m_positionLock, held for no wait.
  std::mutex m_deviceLock;
  // The position fields below, read by the clock from any thread; taken
  // last, held for no call out.
  mutable std::mutex m_positionLock;
  AudioInputPin m_pin;
  AudioClock m_clock;
  // Seeking goes upstream, as a renderer passes it: the graph asks the
  // renderers, and a splitter answers on its output pins.
  CPosPassThru m_seeking;
  CBaseDispatch m_dispatch;
  WAVEFORMATEX m_format{};
  // Under m_positionLock:
  LONGLONG m_bytes = 0;           // rendered since the stream started
  REFERENCE_TIME m_position = 0;  // stream time of the end of what was rendered
  double m_segmentRate = 1.0;     // the rate of the stream's segment
  REFERENCE_TIME m_wallBase = 0;  // wall time of stream time 0 while running
  REFERENCE_TIME m_pausedAt = 0;  // stream time when paused
  REFERENCE_TIME m_clockBase = 0;
  // Starts a new stream at stream time 0 (stop, flush).
  void ResetPosition(REFERENCE_TIME wallBase);
  std::atomic<DWORD> m_breaks{0};  // samples that began after a gap in the audio (read by any thread)
  LONG m_volume = 0;
  LONG m_balance = 0;
  FILE* m_wav = nullptr;
  LONGLONG m_wavBytes = 0;
  std::string m_wavPath;
  bool m_logStream;
  // Sound output (settings().audio).
  const audio_output_t* m_output = nullptr;        // changed under m_deviceLock
  std::atomic<audio_device_t*> m_device{nullptr};  // set and closed under m_deviceLock
  // Set under both locks (the streaming thread reads them without):
  WAVEFORMATEX m_deviceFormat{};
  REFERENCE_TIME m_deviceBase = 0;    // stream time of the device's position 0
  LONGLONG m_deviceBytes = 0;         // written since the device's position 0
  REFERENCE_TIME m_deviceBuffer = 0;  // the device's buffer: how far its clock may lead the wall clock
  // Under m_positionLock: where the clock went on by the wall clock once
  // the device had played all there was to play (-1: it has not).
  // How long the clock waits for audio that does not come (a late decoder)
  // before it goes on without it.
  static constexpr REFERENCE_TIME kDrySpell = 500 * MILLISECONDS;
  REFERENCE_TIME m_dryAt = -1;      // wall stream time then
  REFERENCE_TIME m_dryFrom = 0;     // the clock then
  REFERENCE_TIME m_starvedAt = -1;  // wall stream time the device ran dry with more to come (-1: it has not)
  bool m_deviceFailed = false;      // said once: no device, the system clock
  // The end of the stream was played out (EC_COMPLETE sent, or held back by
  // a Pause in between): a Run completes at once. Read by Run.
  std::atomic<bool> m_endPlayed{false};
  std::vector<BYTE> m_scaled;  // a sample at the volume set
  // The device takes whole frames: the bytes of a frame that a sample ends
  // inside wait here for the next sample (streaming thread; cleared with a
  // new device and at a flush).
  std::vector<BYTE> m_partial;
  std::vector<BYTE> m_joined;  // those bytes and the sample after them
};

}  // namespace kit::dshow
