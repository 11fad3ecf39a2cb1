/*
 * Turns compressed AC-3 input into zeroed stereo 16-bit PCM, working out how much to emit from the
 * declared byte rate instead of parsing the bitstream. Setting the input media type fills m_in and
 * derives m_out, and format offers, buffer sizing and streaming all read that pair, so it must
 * come first. Receive then keeps a running position in m_base, m_frames and m_owed, which starting
 * to stream and ending a flush both reset. The decoder settings sit apart under their own lock and
 * do not affect the output.
 */
#include "host/builtin/ac3silence.h"

#include <cwchar>

namespace kit::dshow {

namespace {
// Output buffers of 100 ms at most.
constexpr LONG kBufferMs = 100;
}  // namespace

Ac3Silence::Ac3Silence(LPUNKNOWN outer, HRESULT* phr) : CTransformFilter(L"AC-3 Decoder", outer, CLSID_Ac3Silence) {
  (void)phr;
}

CUnknown* Ac3Silence::CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new Ac3Silence(outer, phr); }

HRESULT Ac3Silence::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IAC3DecoderSettings) return GetInterface(static_cast<IAC3DecoderSettings*>(this), ppv);
  return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT Ac3Silence::CheckInputType(const CMediaType* mt) {
  // 16 bytes reach through wBitsPerSample, so a format block without the trailing cbSize is still
  // accepted.
  if (mt->majortype != MEDIATYPE_Audio || mt->subtype != MEDIASUBTYPE_AC3_Stream ||
      mt->formattype != FORMAT_WaveFormatEx || !mt->pbFormat || mt->cbFormat < 16)
    return VFW_E_TYPE_NOT_ACCEPTED;
  // Zeroed first, so a 16-byte block leaves cbSize at 0 instead of garbage.
  WAVEFORMATEX wfx{};
  std::memcpy(&wfx, mt->pbFormat, mt->cbFormat < sizeof wfx ? mt->cbFormat : sizeof wfx);
  // AC-3 rates and bit rates only: the output's length comes from them.
  if ((wfx.nSamplesPerSec != 48000 && wfx.nSamplesPerSec != 44100 && wfx.nSamplesPerSec != 32000) ||
      wfx.nAvgBytesPerSec < 32000 / 8 || wfx.nAvgBytesPerSec > 640000 / 8 || wfx.nChannels == 0 || wfx.nChannels > 6)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

// Relies on a type that CheckInputType accepted: pbFormat is read unchecked, and Receive later
// divides by nAvgBytesPerSec, which that check keeps above zero. An output type changes nothing,
// since m_out follows from the input alone.
HRESULT Ac3Silence::SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) {
  if (dir == PINDIR_INPUT) {
    std::memset(&m_in, 0, sizeof m_in);
    std::memcpy(&m_in, mt->pbFormat, mt->cbFormat < sizeof m_in ? mt->cbFormat : sizeof m_in);
    m_out = WAVEFORMATEX{};
    m_out.wFormatTag = WAVE_FORMAT_PCM;
    m_out.nChannels = 2;
    m_out.nSamplesPerSec = m_in.nSamplesPerSec;
    m_out.wBitsPerSample = 16;
    m_out.nBlockAlign = 4;
    m_out.nAvgBytesPerSec = m_in.nSamplesPerSec * 4;
  }
  return S_OK;
}

HRESULT Ac3Silence::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  // m_out holds a usable format only once the input type is set, so nothing is offered before
  // that.
  if (!m_pInput->IsConnected()) return VFW_E_NOT_CONNECTED;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  mt->SetType(&MEDIATYPE_Audio);
  mt->SetSubtype(&MEDIASUBTYPE_PCM);
  mt->SetFormatType(&FORMAT_WaveFormatEx);
  mt->SetSampleSize(m_out.nBlockAlign);
  mt->SetFormat(reinterpret_cast<const BYTE*>(&m_out), sizeof m_out);
  return S_OK;
}

HRESULT Ac3Silence::CheckTransform(const CMediaType* in, const CMediaType* out) {
  if (FAILED(CheckInputType(in))) return VFW_E_TYPE_NOT_ACCEPTED;
  if (out->majortype != MEDIATYPE_Audio || out->subtype != MEDIASUBTYPE_PCM || out->formattype != FORMAT_WaveFormatEx ||
      !out->pbFormat || out->cbFormat < 16)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT Ac3Silence::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
  props->cBuffers = props->cBuffers > 4 ? props->cBuffers : 4;
  // At 48000 Hz this is 192000 * 100 / 1000 = 19200 bytes, or 4800 frames. A larger request
  // already in props is kept.
  const LONG bytes = static_cast<LONG>(m_out.nAvgBytesPerSec * kBufferMs / 1000);
  props->cbBuffer = props->cbBuffer > bytes ? props->cbBuffer : bytes;
  if (props->cbAlign < 1) props->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = allocator->SetProperties(props, &actual);
  if (FAILED(hr)) return hr;
  // The allocator may grant less than asked; Receive can work with any buffer that holds at least
  // one whole frame.
  return actual.cbBuffer < m_out.nBlockAlign ? E_FAIL : S_OK;
}

HRESULT Ac3Silence::StartStreaming() {
  m_base = 0;
  m_frames = 0;
  m_owed = 0;
  return S_OK;
}

HRESULT Ac3Silence::EndFlush() {
  m_base = 0;
  m_frames = 0;
  m_owed = 0;
  return CTransformFilter::EndFlush();
}

// The input's bytes stand for bytes x rate / bytes-per-second PCM frames
// (AC-3 is constant bit rate); the remainder carries to the next sample.
HRESULT Ac3Silence::Receive(IMediaSample* sample) {
  AM_SAMPLE2_PROPERTIES* props = m_pInput->SampleProps();
  // Samples of other streams are passed on untouched and do not move the output position.
  if (props->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(sample);
  if (!m_pOutput->IsConnected()) return S_OK;
  const LONG length = sample->GetActualDataLength();
  if (length < 0) return E_INVALIDARG;
  // A new stamp restarts the frame count, but m_owed stays, so the fraction of a frame is not
  // lost.
  if (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) {
    m_base = props->tStart;
    m_frames = 0;
  }
  // For 2048 bytes at 56000 bytes/s and 48000 Hz: 98304000 / 56000 gives 1755 frames, and 24000
  // stays owed. The third such sample gives 1756.
  m_owed += static_cast<LONGLONG>(length) * m_out.nSamplesPerSec;
  LONGLONG frames = m_owed / m_in.nAvgBytesPerSec;
  m_owed %= m_in.nAvgBytesPerSec;
  bool discontinuity = (props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0;
  while (frames > 0) {
    IMediaSample* out = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* data = nullptr;
    out->GetPointer(&data);
    // Rounded down to whole frames; input worth more than one buffer goes out over several passes.
    LONGLONG take = out->GetSize() / m_out.nBlockAlign;
    if (take > frames) take = frames;
    if (take <= 0 || !data) {
      out->Release();
      return E_FAIL;
    }
    const LONG bytes = static_cast<LONG>(take * m_out.nBlockAlign);
    std::memset(data, 0, static_cast<size_t>(bytes));
    out->SetActualDataLength(bytes);
    // Times from a frame count since the last stamp, so rounding never adds up.
    REFERENCE_TIME start = m_base + m_frames * UNITS / m_out.nSamplesPerSec;
    m_frames += take;
    // The next buffer's start uses the same formula on the same count, so consecutive buffers meet
    // without gap or overlap.
    REFERENCE_TIME stop = m_base + m_frames * UNITS / m_out.nSamplesPerSec;
    out->SetTime(&start, &stop);
    out->SetSyncPoint(TRUE);
    out->SetDiscontinuity(discontinuity ? TRUE : FALSE);
    // Only the first buffer made from an input sample carries the flag; the rest continue it.
    discontinuity = false;
    frames -= take;
    hr = m_pOutput->InputPin()->Receive(out);
    out->Release();
    // S_FALSE also ends the loop: downstream uses it to say that it wants no more data.
    if (hr != S_OK) return hr;
  }
  return S_OK;
}

// Both bounds are inclusive, and a rejected value leaves the field as it was.
HRESULT Ac3Silence::Set(LONG& field, LONG value, LONG low, LONG high) {
  if (value < low || value > high) return E_INVALIDARG;
  CAutoLock lock(&m_settings);
  field = value;
  return S_OK;
}

HRESULT Ac3Silence::Get(const LONG& field, LONG* out) {
  if (!out) return E_POINTER;
  CAutoLock lock(&m_settings);
  *out = field;
  return S_OK;
}

HRESULT Ac3Silence::GetDecoderInfo(AC3DecoderInfo* info, LONG* extra) {
  if (!info) return E_POINTER;
  // The formats and connection belong to the filter's state, hence its lock and not m_settings.
  CAutoLock lock(&m_csFilter);
  if (!m_pInput->IsConnected()) return VFW_E_NOT_CONNECTED;
  *info = AC3DecoderInfo{};
  info->sampleRate = m_in.nSamplesPerSec;
  info->inputChannels = m_in.nChannels;
  info->outputChannels = m_out.nChannels;
  info->bitRate = m_in.nAvgBytesPerSec * 8;
  info->frameSize = m_in.nBlockAlign;
  info->version = kVersion;
  wcsncpy(info->name, L"AC-3 silent stand-in", 127);
  if (extra) *extra = 0;
  return S_OK;
}

}  // namespace kit::dshow
