#include "host/builtin/audiorenderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/muldiv.h"
#include "host/host.h"

namespace kit::dshow {

// ---- Clock: the renderer's stream position, on the graph's time line.

AudioClock::AudioClock(AudioRenderer* renderer, LPUNKNOWN outer)
    : ReferenceClock(L"Audio renderer clock", outer), m_renderer(renderer) {}

AudioClock::~AudioClock() { Shutdown(); }

REFERENCE_TIME AudioClock::Now() {
  REFERENCE_TIME base;
  {
    std::lock_guard<std::mutex> lock(m_renderer->m_positionLock);
    base = m_renderer->m_clockBase;
  }
  return base + m_renderer->Rendered();
}

// ---- Input pin

AudioInputPin::AudioInputPin(AudioRenderer* filter, CCritSec* lock, CCritSec* receive, HRESULT* phr)
    : CBaseRendererInputPin(L"Audio input pin", filter, lock, receive, phr, L"Audio Input pin (rendered)"),
      m_renderer(filter) {}

HRESULT AudioInputPin::CheckMediaType(const CMediaType* mt) {
  if (!IsEqualGUID(mt->majortype, MEDIATYPE_Audio) || !IsEqualGUID(mt->subtype, MEDIASUBTYPE_PCM) ||
      !IsEqualGUID(mt->formattype, FORMAT_WaveFormatEx))
    return S_FALSE;
  if (!mt->pbFormat || mt->cbFormat < 16) return S_FALSE;
  WAVEFORMATEX wfx{};
  std::memcpy(&wfx, mt->pbFormat, mt->cbFormat < sizeof wfx ? mt->cbFormat : sizeof wfx);
  bool bitsOk =
      wfx.wBitsPerSample == 8 || wfx.wBitsPerSample == 16 || wfx.wBitsPerSample == 24 || wfx.wBitsPerSample == 32;
  if ((wfx.wFormatTag != WAVE_FORMAT_PCM && wfx.wFormatTag != 0xFFFE) || wfx.nChannels == 0 || wfx.nChannels > 8 ||
      !bitsOk || wfx.nSamplesPerSec == 0 || wfx.nSamplesPerSec > 768000 ||
      wfx.nBlockAlign != wfx.nChannels * wfx.wBitsPerSample / 8 ||
      wfx.nAvgBytesPerSec != wfx.nSamplesPerSec * wfx.nBlockAlign)
    return S_FALSE;
  return S_OK;
}

HRESULT AudioInputPin::GetMediaType(int position, CMediaType*) {
  return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

HRESULT AudioInputPin::SetMediaType(const CMediaType* mt) {
  HRESULT hr = CBaseInputPin::SetMediaType(mt);
  if (SUCCEEDED(hr)) {
    std::memset(&m_renderer->m_format, 0, sizeof m_renderer->m_format);
    std::memcpy(&m_renderer->m_format, mt->pbFormat, mt->cbFormat < 18 ? mt->cbFormat : 18);
  }
  return hr;
}

HRESULT AudioInputPin::Receive(IMediaSample* sample) {
  CAutoLock lock(&m_renderer->m_receive);
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  if ((m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && m_SampleProps.pMediaType) {
    // A format change in the stream: from here on samples are in it.
    CMediaType mt(*m_SampleProps.pMediaType);
    SetMediaType(&mt);
    m_renderer->Log(
        "format %lu Hz %u ch after %lld bytes", static_cast<unsigned long>(m_renderer->m_format.nSamplesPerSec),
        static_cast<unsigned>(m_renderer->m_format.nChannels), static_cast<long long>(m_renderer->RenderedBytes()));
  }
  if (m_SampleProps.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY)
    m_renderer->Log("discontinuity at %lld", static_cast<long long>(m_SampleProps.tStart));
  return m_renderer->Render(sample);
}

HRESULT AudioInputPin::EndOfStream() {
  CAutoLock lock(&m_renderer->m_receive);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_renderer->EndOfStream();
}

void AudioInputPin::OnBeginFlush() { m_renderer->Log("begin flush"); }

void AudioInputPin::OnEndFlush() {
  m_renderer->Log("end flush");
  m_renderer->m_endPlayed = false;
  m_renderer->m_partial.clear();
  if (m_renderer->m_device) m_renderer->m_output->flush(m_renderer->m_device);
  m_renderer->ResetPosition(monotonic_now());
}

HRESULT AudioInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  m_renderer->Log("new segment %lld-%lld rate %g", static_cast<long long>(start), static_cast<long long>(stop), rate);
  {
    std::lock_guard<std::mutex> lock(m_renderer->m_positionLock);
    m_renderer->m_segmentRate = rate;
  }
  return CBaseInputPin::NewSegment(start, stop, rate);
}

HRESULT AudioInputPin::Inactive() { return CBaseInputPin::Inactive(); }

// ---- Filter

AudioRenderer::AudioRenderer(LPUNKNOWN outer, HRESULT* phr)
    : CBaseRenderer(L"Audio Renderer", outer, CLSID_AudioRender, settings().fast),
      m_pin(this, &m_lock, &m_receive, phr),
      m_clock(this, GetOwner()),
      m_seeking(L"Audio renderer seeking", GetOwner(), phr, &m_pin),
      m_logStream(settings().logStream) {
  m_wavPath = settings().wavPath;
  if (settings().audioDevice && !m_fast) m_output = &alsa_output;
  // Here, while the graph is built, not in the first write, where the
  // clock already runs.
  if (m_output && m_output->load) m_output->load();
}

AudioRenderer::~AudioRenderer() {
  CloseDevice();
  CloseWav();
}

CUnknown* AudioRenderer::CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new AudioRenderer(outer, phr); }

HRESULT AudioRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IReferenceClock)) return m_clock.NonDelegatingQueryInterface(riid, ppv);
  if (IsEqualIID(riid, IID_IBasicAudio)) return GetInterface(static_cast<IBasicAudio*>(this), ppv);
  if (IsEqualIID(riid, IID_IAMAudioRendererStats)) return GetInterface(static_cast<IAMAudioRendererStats*>(this), ppv);
  if (IsEqualIID(riid, IID_IRenderedEnd)) return GetInterface(static_cast<IRenderedEnd*>(this), ppv);
  if (IsEqualIID(riid, IID_IMediaSeeking) || IsEqualIID(riid, IID_IMediaPosition))
    return m_seeking.NonDelegatingQueryInterface(riid, ppv);
  return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
}

void AudioRenderer::ResetPosition(REFERENCE_TIME wallBase) {
  std::lock_guard<std::mutex> lock(m_positionLock);
  m_deviceBase = 0;
  m_deviceBytes = 0;
  m_bytes = 0;
  m_position = 0;
  m_pausedAt = 0;
  m_wallBase = wallBase;
  m_dryAt = m_starvedAt = -1;
}

REFERENCE_TIME AudioRenderer::StreamNow() {
  if (m_device) return DeviceTime();
  std::lock_guard<std::mutex> lock(m_positionLock);
  if (m_State == State_Running) return monotonic_now() - m_wallBase;
  return m_pausedAt;
}

REFERENCE_TIME AudioRenderer::DeviceTime() {
  LONGLONG frames = 0;
  {
    std::lock_guard<std::mutex> device(m_deviceLock);
    if (m_device) frames = m_output->position(m_device);
  }
  std::lock_guard<std::mutex> lock(m_positionLock);
  const LONGLONG rate = m_deviceFormat.nSamplesPerSec;
  const REFERENCE_TIME played = rate ? m_deviceBase + frames * UNITS / rate : m_deviceBase;
  const REFERENCE_TIME written = m_deviceFormat.nAvgBytesPerSec
                                     ? m_deviceBase + m_deviceBytes * UNITS / m_deviceFormat.nAvgBytesPerSec
                                     : m_deviceBase;
  const REFERENCE_TIME wall = m_State == State_Running ? monotonic_now() - m_wallBase : m_pausedAt;
  // A device whose position does not follow real time (one that takes the
  // audio as fast as it comes, as a file does) would run the clock ahead:
  // it leads the wall clock by at most its buffer.
  const REFERENCE_TIME heard = std::min(played, wall + m_deviceBuffer);
  // Played out, and no more to come (the stream ended, or has brought
  // nothing since it started: at a rate other than 1 the audio ends at
  // once): the device's position stands still, so the clock goes on in
  // real time from where it stood, and the other streams play on.
  // Played out with more to come, for longer than a late decoder is waited
  // for (the stream has a gap): the same, so that the pictures play on.
  if (heard < written || m_eos || m_deviceBytes == 0) m_starvedAt = -1;
  else if (m_starvedAt < 0) m_starvedAt = wall;
  const bool gap = m_starvedAt >= 0 && wall - m_starvedAt > kDrySpell;
  if ((m_eos || m_deviceBytes == 0 || gap) && played >= written) {
    if (m_dryAt < 0) {
      m_dryAt = wall;
      m_dryFrom = heard;
    }
    return m_dryFrom + wall - m_dryAt;
  }
  m_dryAt = -1;
  return heard;
}

REFERENCE_TIME AudioRenderer::Rendered() {
  // With a device: what it has played. Paced: what has been rendered and
  // has also been played out by now; after the end of the stream, and
  // before its first sample (a stream that decodes to nothing delivers
  // none), the clock goes on with the wall clock, so the other streams
  // still play.
  if (m_device) return DeviceTime();
  REFERENCE_TIME position;
  LONGLONG bytes;
  {
    std::lock_guard<std::mutex> lock(m_positionLock);
    position = m_position;
    bytes = m_bytes;
  }
  if (!m_fast && m_State == State_Running) {
    REFERENCE_TIME wall = StreamNow();
    if (wall < position || m_eos || bytes == 0) position = wall;
    // Dry for longer than a late decoder is waited for (the stream has a
    // gap: a broadcast whose table leaves the sound out for a while): the
    // clock goes on, that much behind the wall clock, so that the pictures
    // play on and the stream is read on to where its sound comes back.
    else if (wall - position > kDrySpell) position = wall - kDrySpell;
  }
  return position;
}

HRESULT AudioRenderer::GetRenderedEnd(REFERENCE_TIME* end) {
  if (!end) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_positionLock);
  *end = -1;
  // At another rate its bytes, which play at their own pace, do not tell
  // the stream time they end at: it cannot say.
  if (m_segmentRate != 1.0) return E_NOTIMPL;
  if (m_bytes > 0) *end = m_position;
  return *end >= 0 ? S_OK : S_FALSE;
}

LONGLONG AudioRenderer::RenderedBytes() {
  std::lock_guard<std::mutex> lock(m_positionLock);
  return m_bytes;
}

void AudioRenderer::OnStreamStart() {
  m_endPlayed = false;
  {
    std::lock_guard<std::mutex> position(m_positionLock);
    m_bytes = 0;
    m_position = 0;
    m_pausedAt = 0;
    m_dryAt = m_starvedAt = -1;
  }
  if (!m_wavPath.empty()) OpenWav();
}

void AudioRenderer::OnPauseRunning() {
  {
    std::lock_guard<std::mutex> position(m_positionLock);
    m_pausedAt = monotonic_now() - m_wallBase;
  }
  PauseDevice(true);
}

void AudioRenderer::OnRun(REFERENCE_TIME start) {
  {
    std::lock_guard<std::mutex> position(m_positionLock);
    m_clockBase = start;
    m_wallBase = monotonic_now() - m_pausedAt;
  }
  PauseDevice(false);
}

// The graph's thread: the streaming thread may close the device meanwhile
// (a format change), so it is used under the lock that closing takes.
void AudioRenderer::PauseDevice(bool paused) {
  std::lock_guard<std::mutex> lock(m_deviceLock);
  if (m_device) m_output->pause(m_device, paused);
}

void AudioRenderer::OnRunning() {
  m_clock.TimeChanged();
  // Only an end that has been played out: one still playing (paused while
  // its wait went on) completes when that wait ends.
  if (m_endPlayed) NotifyComplete(false);
}

void AudioRenderer::OnStopped() {
  if (m_device) m_output->flush(m_device);
  CloseDevice();
  CloseWav();
}

HRESULT AudioRenderer::Render(IMediaSample* sample) {
  LONG length = sample->GetActualDataLength();
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  if (length < 0 || length > sample->GetSize()) return E_INVALIDARG;
  REFERENCE_TIME position, stop = 0;
  LONGLONG bytes;
  {
    std::lock_guard<std::mutex> lock(m_positionLock);
    position = m_position;
    bytes = m_bytes;
  }
  REFERENCE_TIME start = position;
  if (SUCCEEDED(sample->GetTime(&start, &stop))) {
    if (start < 0) {
      // The sound before the stream's start (the rest of a block that holds
      // a seek point, a frame just before it) is not played: played, it
      // would put everything after it that much late.
      const LONGLONG align = m_format.nBlockAlign ? m_format.nBlockAlign : 1;
      LONGLONG skip = kit_muldiv(-start, m_format.nAvgBytesPerSec, UNITS);
      skip -= skip % align;
      if (skip > length) skip = length;
      data += skip;
      length -= static_cast<LONG>(skip);
      start = 0;
    }
  } else {
    start = position;
  }
  // Audio plays one sample after the other, as a device does: one stamped
  // before the end of the last starts there, so the stream ends once the
  // clock has passed all of it.
  if (bytes > 0 && start < position) start = position;
  // Audio that resumes more than 20 ms after the last ended ran dry.
  if (bytes > 0 && start > position + 20 * MILLISECONDS) m_breaks++;
  if (m_device && std::memcmp(&m_deviceFormat, &m_format, sizeof m_format) != 0 && !PlayOutDevice())
    return S_FALSE;  // stopped or flushed meanwhile
  if (OpenDevice()) {
    // The device paces: its buffer is kept full, so nothing waits for the clock.
    HRESULT hr = PlayOnDevice(start, data, length);
    if (hr != S_OK) return hr;
  } else if (!WaitUntil(start)) {
    return S_FALSE;  // stopped or flushed meanwhile
  }
  if (m_wav && length > 0) {
    if (fwrite(data, 1, static_cast<size_t>(length), m_wav) == static_cast<size_t>(length)) m_wavBytes += length;
  }
  REFERENCE_TIME duration =
      m_format.nAvgBytesPerSec ? static_cast<REFERENCE_TIME>(length) * UNITS / m_format.nAvgBytesPerSec : 0;
  {
    std::lock_guard<std::mutex> lock(m_positionLock);
    m_bytes += length;
    m_position = start + duration;
  }
  m_clock.TimeChanged();
  return S_OK;
}

void AudioRenderer::Log(const char* format, ...) {
  if (!m_logStream) return;
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  printf("audio renderer: %s\n", text);
}

HRESULT AudioRenderer::EndOfStream() {
  m_eos = true;
  // Everything handed over plays out before the end is reported (a device
  // holding less than its buffer starts now).
  REFERENCE_TIME end;
  {
    std::lock_guard<std::mutex> lock(m_positionLock);
    end = m_position;
  }
  if (m_device) {
    m_output->play_out(m_device);
    end = DeviceEnd();
  }
  if (!WaitUntil(end)) return S_OK;
  m_endPlayed = true;
  NotifyComplete(true);
  return S_OK;
}

bool AudioRenderer::OpenDevice() {
  if (!m_output) return false;
  if (m_device && std::memcmp(&m_deviceFormat, &m_format, sizeof m_format) == 0) return true;
  // A new stream, or its format changed: the device follows, from where the
  // old one, played out, ended. Until the new one plays, the clock goes on
  // from there by the wall clock.
  REFERENCE_TIME at = 0;
  if (m_device) {
    at = DeviceEnd();
    SetWallTime(at);
  }
  CloseDevice();
  std::string why;
  audio_device_t* device = m_output->open(m_format, &why);
  if (!device) {
    if (!m_deviceFailed)
      NKDbgPrintfW(L"Audio renderer: no sound device (%hs): playing on the system clock\n", why.c_str());
    m_deviceFailed = true;
    DropDevice(at);  // not asked again for this renderer
    return false;
  }
  if (m_State != State_Running) m_output->pause(device, true);
  const REFERENCE_TIME buffer =
      m_format.nSamplesPerSec && m_output->buffer ? m_output->buffer(device) * UNITS / m_format.nSamplesPerSec : 0;
  // The clock reads these with the device: all set before it is.
  std::lock_guard<std::mutex> lock(m_deviceLock);
  std::lock_guard<std::mutex> position(m_positionLock);
  m_deviceFormat = m_format;
  m_deviceBase = at;
  m_deviceBytes = 0;
  m_deviceBuffer = buffer;
  m_dryAt = m_starvedAt = -1;
  m_device = device;
  m_partial.clear();
  return true;
}

bool AudioRenderer::PlayOutDevice() {
  m_output->play_out(m_device);
  return WaitUntil(DeviceEnd());
}

REFERENCE_TIME AudioRenderer::DeviceEnd() {
  std::lock_guard<std::mutex> lock(m_positionLock);
  const LONGLONG frames = m_deviceFormat.nBlockAlign ? m_deviceBytes / m_deviceFormat.nBlockAlign : 0;
  return m_deviceBase + (m_deviceFormat.nSamplesPerSec ? frames * UNITS / m_deviceFormat.nSamplesPerSec : 0);
}

void AudioRenderer::DropDevice(REFERENCE_TIME at) {
  CloseDevice();
  {
    std::lock_guard<std::mutex> lock(m_deviceLock);
    m_output = nullptr;
  }
  SetWallTime(at);
}

void AudioRenderer::SetWallTime(REFERENCE_TIME at) {
  std::lock_guard<std::mutex> position(m_positionLock);
  m_wallBase = monotonic_now() - at;
  m_pausedAt = at;
}

void AudioRenderer::CloseDevice() {
  audio_device_t* device;
  {
    std::lock_guard<std::mutex> lock(m_deviceLock);
    device = m_device.exchange(nullptr);
  }
  if (device) m_output->close(device);
}

HRESULT AudioRenderer::PlayOnDevice(REFERENCE_TIME start, const BYTE* data, LONG length) {
  const LONG block = m_deviceFormat.nBlockAlign ? m_deviceFormat.nBlockAlign : 1;
  const LONGLONG rate = m_deviceFormat.nAvgBytesPerSec;
  // Whole frames only: a device cannot take part of one. The decoders put
  // out whole frames (their filters check it); a sample that ends inside
  // one is said here, and its part frame goes before the next sample.
  if (!m_partial.empty() || length % block) {
    if (length % block)
      NKDbgPrintfW(L"Audio renderer: a sample of %ld bytes ends inside a frame of %ld: %ld bytes carried to the next\n",
                   static_cast<long>(length), static_cast<long>(block),
                   static_cast<long>((m_partial.size() + static_cast<size_t>(length)) % static_cast<size_t>(block)));
    m_joined.assign(m_partial.begin(), m_partial.end());
    m_joined.insert(m_joined.end(), data, data + length);
    const auto keep = static_cast<std::ptrdiff_t>(m_joined.size() % static_cast<size_t>(block));
    m_partial.assign(m_joined.end() - keep, m_joined.end());
    m_joined.erase(m_joined.end() - keep, m_joined.end());  // no resize: nothing is filled
    data = m_joined.data();
    length = static_cast<LONG>(m_joined.size());
  }
  // A gap between the audio written and this sample is played as silence
  // (up to 5 s; a longer jump moves the device's time line instead), so the
  // device's clock keeps to the stream's time stamps.
  REFERENCE_TIME end = m_deviceBase + (rate ? m_deviceBytes * UNITS / rate : 0);
  {
    // After a gap the clock went on without the device: the device's time
    // line goes on from that clock, not from where the device ran dry.
    std::lock_guard<std::mutex> lock(m_positionLock);
    if (m_starvedAt >= 0 && m_dryAt >= 0) {
      const REFERENCE_TIME wall = m_State == State_Running ? monotonic_now() - m_wallBase : m_pausedAt;
      const REFERENCE_TIME clock = m_dryFrom + wall - m_dryAt;
      if (clock > end) {
        m_deviceBase += clock - end;
        end = clock;
      }
    }
  }
  LONGLONG silence = 0;
  if (start > end + 20 * MILLISECONDS && rate) {
    if (start - end <= 5 * UNITS) {
      silence = (start - end) * rate / UNITS / block * block;
    } else {
      std::lock_guard<std::mutex> lock(m_positionLock);
      m_deviceBase += start - end;
    }
  }
  static const BYTE zeros[4096] = {};
  static const auto zero8 = [] {  // 8-bit PCM is unsigned: its silence is 0x80
    std::array<BYTE, 4096> a;
    a.fill(0x80);
    return a;
  }();
  const BYTE* quiet = m_deviceFormat.wBitsPerSample == 8 ? zero8.data() : zeros;
  auto write = [&](const BYTE* p, LONGLONG left, bool isSilence) -> HRESULT {
    while (left > 0) {
      // Held while paused; a stop or flush ends the write.
      if (!m_gate.WaitRunning()) return S_FALSE;
      long chunk = static_cast<long>(isSilence ? std::min<LONGLONG>(left, sizeof zeros / block * block) : left);
      long n = m_output->write(m_device, p, chunk, 50);
      if (n < 0) {
        NKDbgPrintfW(L"Audio renderer: the sound device failed: playing on the system clock\n");
        DropDevice(DeviceTime());
        return S_OK;  // the rest goes by the system clock
      }
      {
        std::lock_guard<std::mutex> lock(m_positionLock);
        m_deviceBytes += n;
      }
      left -= n;
      if (!isSilence) p += n;
    }
    return S_OK;
  };
  HRESULT hr = write(quiet, silence, true);
  if (hr != S_OK || !m_device) return hr;
  if (m_volume == 0 && m_balance == 0) return write(data, length, false);
  // IBasicAudio: what is heard follows the volume and balance (the WAV file
  // keeps the stream as it came).
  m_scaled.assign(data, data + length);
  Attenuate(m_scaled.data(), length);
  return write(m_scaled.data(), length, false);
}

void AudioRenderer::Attenuate(BYTE* data, LONG length) const {
  auto gain = [](LONG hundredthsDb) { return hundredthsDb <= -10000 ? 0.0 : std::pow(10.0, hundredthsDb / 2000.0); };
  const int channels = m_deviceFormat.nChannels ? m_deviceFormat.nChannels : 1;
  double g[2] = {gain(m_volume + std::min<LONG>(0, -m_balance)), gain(m_volume + std::min<LONG>(0, m_balance))};
  if (channels != 2) g[1] = g[0] = gain(m_volume);
  switch (m_deviceFormat.wBitsPerSample) {
    case 16: {
      for (LONG i = 0; i + 1 < length; i += 2) {
        int c = static_cast<int>((i / 2) % channels) & 1;
        auto v = static_cast<int16_t>(data[i] | (data[i + 1] << 8));
        auto out = static_cast<int16_t>(std::lround(v * g[c]));
        data[i] = static_cast<BYTE>(out);
        data[i + 1] = static_cast<BYTE>(static_cast<uint16_t>(out) >> 8);
      }
      break;
    }
    case 8:
      for (LONG i = 0; i < length; i++)
        data[i] = static_cast<BYTE>(128 + std::lround((data[i] - 128) * g[(i % channels) & 1]));
      break;
    default:  // wider samples: only silenced
      if (g[0] == 0 && g[1] == 0) std::memset(data, 0, static_cast<size_t>(length));
      break;
  }
}

void AudioRenderer::OpenWav() {
  CloseWav();
  m_wav = fopen(m_wavPath.c_str(), "wb");
  if (!m_wav) {
    NKDbgPrintfW(L"Audio renderer: cannot write %hs\n", m_wavPath.c_str());
    return;
  }
  // A large buffer: a write call every 1.5 s of CD audio, not one a sample.
  setvbuf(m_wav, nullptr, _IOFBF, 256 * 1024);
  m_wavBytes = 0;
  BYTE header[44] = {};
  fwrite(header, 1, sizeof header, m_wav);  // written properly at the end
}

void AudioRenderer::CloseWav() {
  if (!m_wav) return;
  auto put32 = [](BYTE* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<BYTE>(v >> (8 * i));
  };
  auto put16 = [](BYTE* p, uint16_t v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
  };
  BYTE h[44];
  uint32_t data = m_wavBytes > 0xFFFFFFF0LL ? 0xFFFFFFF0u : static_cast<uint32_t>(m_wavBytes);
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, 36 + data);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, WAVE_FORMAT_PCM);
  put16(h + 22, m_format.nChannels);
  put32(h + 24, m_format.nSamplesPerSec);
  put32(h + 28, m_format.nAvgBytesPerSec);
  put16(h + 32, m_format.nBlockAlign);
  put16(h + 34, m_format.wBitsPerSample);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, data);
  fseek(m_wav, 0, SEEK_SET);
  fwrite(h, 1, sizeof h, m_wav);
  fclose(m_wav);
  m_wav = nullptr;
}

HRESULT AudioRenderer::put_Volume(LONG volume) {
  if (volume < -10000 || volume > 0) return E_INVALIDARG;
  m_volume = volume;
  return S_OK;
}

HRESULT AudioRenderer::get_Volume(LONG* volume) {
  if (!volume) return E_POINTER;
  *volume = m_volume;
  return S_OK;
}

HRESULT AudioRenderer::GetStatParam(DWORD param, DWORD* value, DWORD* extra) {
  if (!value) return E_POINTER;
  if (extra) *extra = 0;
  switch (param) {
    case AM_AUDREND_STAT_PARAM_BREAK_COUNT: *value = m_breaks; return S_OK;
    case AM_AUDREND_STAT_PARAM_SLAVE_DROPWRITE_DUR: *value = 0; return S_OK;
    default: return E_INVALIDARG;
  }
}

HRESULT AudioRenderer::put_Balance(LONG balance) {
  if (balance < -10000 || balance > 10000) return E_INVALIDARG;
  m_balance = balance;
  return S_OK;
}

HRESULT AudioRenderer::get_Balance(LONG* balance) {
  if (!balance) return E_POINTER;
  *balance = m_balance;
  return S_OK;
}

}  // namespace kit::dshow
