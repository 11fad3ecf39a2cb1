#include <algorithm>

#include "filters/audiobase/filter.h"
#include "filters/audiobase/pins.h"
#include "filters/debugreport.h"

void CBaseAudioDecoderFilter::ResetStreamOutcome() {
  m_lInputSamples = 0;
  m_lOutputSamples = 0;
  m_lOutputBuffers = 0;
  m_bErrorReported = false;
  // A codec reset by Stop starts as after a seek.
  m_bFlushed = m_bRestarted.exchange(false);
  m_bStopping = false;
}

void CBaseAudioDecoderFilter::NoteStopping() {
  m_bStopping = true;
  m_bRestarted = true;
}

void CBaseAudioDecoderFilter::NoteInput(IMediaSample* sample) {
  if (sample && sample->GetActualDataLength() > 0) m_lInputSamples++;
}

void CBaseAudioDecoderFilter::NoteOutput(IMediaSample* sample) {
  m_lOutputBuffers++;
  if (m_lOutputSamples > 0) return;  // sound went out already
  // Silence alone (the padding of a last buffer, the muting of a refused
  // stream) is no sound; frames the codec decoded and its own rules muted
  // are (NoteDecoded).
  BYTE* data = nullptr;
  const long length = sample->GetActualDataLength();
  if (FAILED(sample->GetPointer(&data)) || !data || length <= 0) return;
  if (std::all_of(data, data + length, [](BYTE b) { return b == 0; })) return;
  m_lOutputSamples++;
}

void CBaseAudioDecoderFilter::NoteStreamAborted() { m_bErrorReported = true; }

void CBaseAudioDecoderFilter::ReportStreamRefused() {
  if (m_bErrorReported.exchange(true)) return;
  NotifyEvent(EC_STREAM_ERROR_STILLPLAYING, E_FAIL, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}

void CBaseAudioDecoderFilter::ReportNothingDecoded() {
  if (!m_bReportsNothingDecoded) return;
  if (!m_pOutput || !m_pOutput->IsConnected()) return;  // nothing was to be decoded
  // Decided from what was decoded, after a seek as from the start: a stream
  // shorter than a decoder's start mute played.
  if (m_lInputSamples == 0 || m_lOutputSamples > 0) return;
  // After a seek, input that ended before the codec put anything out: the
  // seek may have landed past the last whole frame (the run's end says
  // whether anything played).
  if (m_bFlushed && m_lOutputBuffers == 0) return;
  // At a rate other than 1 a demultiplexer ends the audio stream at once.
  if (m_pInput && m_pInput->CurrentRate() != 1.0) return;
  // An end that a Stop overtook: the stream was cut short.
  if (m_bStopping) return;
  if (m_bErrorReported.exchange(true)) return;
  FilterRefusal(L"the sound is not played: its %ld packets decoded to nothing (cut short or damaged)",
                static_cast<long>(m_lInputSamples));
  // The filter is named with the event, so the graph counts each stream once.
  NotifyEvent(EC_STREAM_ERROR_STILLPLAYING, E_FAIL, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}
