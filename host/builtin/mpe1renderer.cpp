/*
 * Takes decoded pictures as VideoSample_t records, waits for their time, counts them and, when
 * asked, writes their CRCs and planes to files. The pin's Receive passes accepted samples to
 * Render under m_receive; Render waits, skips a repeat after a flush, then dumps, stamps and
 * holds. The last picture is either a referenced sample (m_lastSample) or a copy (m_last), and
 * ReleaseLastSample turns the first into the second. Both are guarded by m_lastLock, as are the
 * held samples and the stamps. Where m_lock is needed too, it is taken before m_lastLock.
 */
#include "host/builtin/mpe1renderer.h"

#include "common/vsample.h"
#include "host/builtin/crc32.h"
#include "host/host.h"

namespace kit::dshow {

namespace {

// The bytes of the VideoSample_t record a decoded video sample carries, as
// the video decoder filter writes it.
constexpr LONG kVideoSampleBytes = 336;

// CRC-32 as the stand-alone player's lists have it: reflected 0xEDB88320,
// register from 0xFFFFFFFF, no final inversion; rows of `length` bytes
// `pitch` apart.
uint32_t crc_rows(const uint8_t* start, uint32_t pitch, uint32_t length, uint32_t rows) {
  // A missing plane is listed as 0, which differs from the result for no rows, 0xFFFFFFFF.
  if (!start) return 0;
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t r = 0; r < rows; r++) crc = crc32_update(crc, start + static_cast<size_t>(r) * pitch, length);
  return crc;
}

}  // namespace

MPE1InputPin::MPE1InputPin(MPE1Renderer* filter, CCritSec* lock, CCritSec* receive, HRESULT* phr)
    : CBaseRendererInputPin(L"MPE1 input", filter, lock, receive, phr, L"Input"), m_renderer(filter) {}

HRESULT MPE1InputPin::CheckMediaType(const CMediaType* mt) {
  if (mt->majortype != MEDIATYPE_Video || mt->subtype != MEDIASUBTYPE_MPE1 || mt->formattype != FORMAT_VideoInfo)
    return S_FALSE;
  // The format block must hold a whole VIDEOINFOHEADER, because Format() later reads it through a
  // cast.
  return mt->pbFormat && mt->cbFormat >= sizeof(VIDEOINFOHEADER) ? S_OK : S_FALSE;
}

HRESULT MPE1InputPin::Receive(IMediaSample* sample) {
  // Held through Render and its wait, so that EndOfStream, which takes the same lock, cannot
  // overtake a picture still waiting for its time.
  CAutoLock lock(&m_renderer->m_receive);
  HRESULT hr = CBaseInputPin::Receive(sample);
  // S_FALSE from the base class ends here too: only a plain S_OK lets the sample be rendered.
  if (hr != S_OK) return hr;
  return m_renderer->Render(sample);
}

HRESULT MPE1InputPin::EndOfStream() {
  CAutoLock lock(&m_renderer->m_receive);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  // Set before the wait, so the end of the stream stays noted even when the wait is cut short and
  // no completion is sent from here.
  m_renderer->m_eos = true;
  // The stream ends when its last picture does, not when that picture is
  // shown (held until running).
  if (!m_renderer->WaitUntil(m_renderer->LastPictureEnd())) return S_OK;
  m_renderer->NotifyComplete(false);
  return S_OK;
}

// Whichever way it is found, the result carries a reference of its own, which the caller must
// release.
IQualityControl* MPE1InputPin::Upstream() {
  if (m_pQSink) {
    m_pQSink->AddRef();
    return m_pQSink;
  }
  IQualityControl* qc = nullptr;
  if (m_Connected && SUCCEEDED(m_Connected->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&qc))))
    return qc;
  return nullptr;
}

HRESULT MPE1InputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IMPE1Keeper) return GetInterface(static_cast<IMPE1Keeper*>(this), ppv);
  return CBaseRendererInputPin::NonDelegatingQueryInterface(riid, ppv);
}

// Both calls take m_lastLock and not m_receive, so a decoder thread can get its samples back while
// Receive is waiting for the clock. The held samples are simply let go; the last one is copied
// first, since GetCurrentImage may still ask for it.
HRESULT MPE1InputPin::GiveBack() {
  m_renderer->ReleaseHeld();
  m_renderer->ReleaseLastSample();
  return S_OK;
}

void MPE1InputPin::OnBeginFlush() {
  m_renderer->ReleaseHeld();
  m_renderer->ReleaseLastSample();
}

void MPE1InputPin::OnEndFlush() {
  // Tells Render that the next timed picture may be the one already on show.
  m_renderer->m_flushedSince = true;
  m_renderer->ReleaseHeld();
  m_renderer->RestartRate();  // stream time starts again
}

MPE1Renderer::MPE1Renderer(LPUNKNOWN outer, HRESULT* phr)
    : CBaseRenderer(L"MPE1 Video Renderer", outer, CLSID_MPE1Renderer, settings().fast),
      m_pin(this, &m_lock, &m_receive, phr),
      m_seeking(L"Video renderer seeking", GetOwner(), phr, &m_pin) {}

MPE1Renderer::~MPE1Renderer() {
  ReleaseHeld();
  ReleaseLastSample();
  if (m_crc) fclose(m_crc);
  if (m_yuv) fclose(m_yuv);
}

CUnknown* MPE1Renderer::CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new MPE1Renderer(outer, phr); }

HRESULT MPE1Renderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IVrend) return GetInterface(static_cast<IVrend*>(this), ppv);
  if (riid == IID_IBasicVideo) return GetInterface(static_cast<IBasicVideo*>(this), ppv);
  if (riid == IID_IQualProp) return GetInterface(static_cast<IQualProp*>(this), ppv);
  if (riid == IID_IRenderedEnd) return GetInterface(static_cast<IRenderedEnd*>(this), ppv);
  // Answered by m_seeking, which was built with this filter's owner and its input pin, so seeking
  // goes upstream through that pin.
  if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) return m_seeking.NonDelegatingQueryInterface(riid, ppv);
  return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
}

void MPE1Renderer::OnStopped() {
  m_lastMediaStart = INT64_MIN;  // a run after a stop shows its first picture
  ReleaseHeld();
  ReleaseLastSample();
}

// Empties the queue as well as releasing, so calling it again, as a flush does at its begin and
// its end, releases nothing twice.
void MPE1Renderer::ReleaseHeld() {
  CAutoLock lock(&m_lastLock);
  for (IMediaSample* s : m_held) s->Release();
  m_held.clear();
}

// Two stream positions this close are one picture's (times are rounded
// to 100 ns units on the way, and scaled by the rate).
constexpr REFERENCE_TIME kSamePicture = 10000;

// The order matters: the record is checked before anything reads it, the wait comes before
// anything is written or counted, and the sample is queued last. A cancelled wait returns S_FALSE
// with the picture neither dumped nor counted.
HRESULT MPE1Renderer::Render(IMediaSample* sample) {
  BYTE* buffer = nullptr;
  sample->GetPointer(&buffer);
  // Later code, ReleaseLastSample included, casts the buffer to VideoSample_t without looking
  // again, so this check has to cover the whole record.
  if (!buffer || sample->GetActualDataLength() < kVideoSampleBytes) return E_INVALIDARG;
  const auto* picture = reinterpret_cast<const VideoSample_t*>(buffer);
  REFERENCE_TIME start = 0, stop = 0;
  bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
  // Paused, the picture that waits for the clock is already the one on
  // show (after a seek while paused, the picture at the new position).
  if (m_State == State_Paused) Show(sample, picture);
  if (!WaitUntil(timed ? start : -1)) return S_FALSE;
  if (timed) {
    // The picture on show when the segment starts, if it is the one last
    // rendered before the flush, is on show already.
    const REFERENCE_TIME media =
        m_pin.CurrentStartTime() + static_cast<REFERENCE_TIME>(static_cast<double>(start) * m_pin.CurrentRate());
    // Start times are compared as media positions because stream time begins again after a flush.
    // Example: segment start 50000000, rate 2, start -20000 gives media 49960000; with 49961000
    // last rendered, the distance 1000 is under 10000 and the picture is a repeat. INT64_MIN means
    // none rendered and is tested first, as subtracting it could overflow.
    const bool again = m_flushedSince && start <= 0 && m_lastMediaStart != INT64_MIN &&
                       media - m_lastMediaStart < kSamePicture && m_lastMediaStart - media < kSamePicture;
    // Cleared by the first timed picture whatever the outcome, so only that one can be taken for a
    // repeat.
    m_flushedSince = false;
    m_lastMediaStart = media;
    if (again) return S_OK;
  }
  Dump(sample, picture);
  m_pictures++;
  if (timed) {
    CAutoLock last(&m_lastLock);
    // The first stamp is taken when the count is still 0, which is how RestartRate starts a new
    // measurement without touching the stamps. Untimed pictures change neither count nor stamps.
    if (m_stamped++ == 0) m_firstStamp = start;
    m_lastStamp = start;
    // A stop time that is not after the start says nothing about the end, so it becomes -1,
    // unknown.
    m_lastEnd = stop > start ? stop : -1;
  }
  if (settings().sendLate > 0) {
    // Tell upstream the picture came late, as a slow display would.
    Quality q{Famine, 1000, settings().sendLate, timed ? start : 0};
    // The reference from Upstream is released after the message, and only a message that had a
    // receiver counts as late.
    IQualityControl* qc = m_pin.Upstream();
    if (qc) {
      qc->Notify(this, q);
      qc->Release();
      m_lates++;
    }
  }
  int hold = settings().holdSamples;
  if (hold > 0) {
    CAutoLock lock(&m_lastLock);
    sample->AddRef();
    m_held.push_back(sample);
    // With hold 2, a third sample makes the size 3 and the oldest goes back. A loop, since the
    // setting is read per picture and may have become smaller.
    while (static_cast<int>(m_held.size()) > hold) {
      m_held.front()->Release();
      m_held.pop_front();
    }
  }
  return S_OK;
}

void MPE1Renderer::Show(IMediaSample* sample, const VideoSample_t* pic) {
  // CopyLast has no limits of its own, so a sample is kept only if its size and luma plane pass
  // here. A strip is refused because it is not a whole picture.
  if ((pic->flags & VS_STRIP) || pic->width == 0 || pic->height == 0 || pic->width > 8192 || pic->height > 8192 ||
      !pic->planes.y)
    return;
  CAutoLock lock(&m_lastLock);
  // The new reference is taken before the old one is dropped: a picture shown while paused comes
  // again through Dump once the graph runs, and then both are the same sample.
  sample->AddRef();
  if (m_lastSample) m_lastSample->Release();
  m_lastSample = sample;
}

// Three ways out: a strip is collected in m_strip, a whole picture with no dump wanted is kept by
// reference, and otherwise it is copied and written at once.
void MPE1Renderer::Dump(IMediaSample* sample, const VideoSample_t* pic) {
  if (pic->flags & VS_STRIP) {
    DumpStrip(pic);
    return;
  }
  const uint32_t w = pic->width, h = pic->height;
  if (w == 0 || h == 0 || w > 8192 || h > 8192 || !pic->planes.y) return;
  const settings_t& s = settings();
  // Held to the end of the write, because the plane pointers passed to WriteDump point into
  // m_last.
  CAutoLock lock(&m_lastLock);
  if (!s.crc && !s.yuv) {
    // Nothing to write: the sample itself is kept (one reference, the
    // previous one let go); it is copied only when read or given back.
    sample->AddRef();
    if (m_lastSample) m_lastSample->Release();
    m_lastSample = sample;
    return;
  }
  // Let go without a copy: CopyLast is about to overwrite m_last with the newer picture.
  if (m_lastSample) {
    m_lastSample->Release();
    m_lastSample = nullptr;
  }
  CopyLast(pic);
  const auto& f = m_last;
  const uint32_t k = f.cw, crows = f.ch;
  const size_t chroma = static_cast<size_t>(k) * crows;
  const uint8_t *u = f.u.data(), *v = f.v.data();
  if (f.pairs) {
    m_splitU.resize(chroma);
    m_splitV.resize(chroma);
    // Splits the pairs by index: for i = 1, U is byte 2 and V is byte 3 of the interleaved plane.
    for (size_t i = 0; i < chroma; i++) {
      m_splitU[i] = f.u[2 * i];
      m_splitV[i] = f.u[2 * i + 1];
    }
    u = m_splitU.data(), v = m_splitV.data();
  }
  // The CRC line covers h / 2 chroma rows but the file gets all of them: for a height of 5, 2 rows
  // are summed and 3 written.
  WriteDump(w, h, f.y.data(), u, v, k, h / 2, crows);
}

void MPE1Renderer::CopyLast(const VideoSample_t* pic) {
  const uint32_t w = pic->width, h = pic->height;
  const vsamplePlanes_t& p = pic->planes;
  // Planar copies as the player's dump makes them: luma w x h, chroma
  // w/2 per row, (h+1)/2 rows (the odd last row too), into buffers reused
  // from picture to picture.
  const uint32_t k = w / 2, crows = (h + 1) / 2;
  const size_t chroma = static_cast<size_t>(k) * crows;
  const bool pairs =
      pic->colorSpace != CS_YUV400 && p.u && (pic->layout.yuv_format == 1 || pic->layout.yuv_format == 2);
  auto& f = m_last;
  f.w = w, f.h = h, f.cw = k, f.ch = crows, f.pairs = pairs;
  f.y.resize(static_cast<size_t>(w) * h);
  // Interleaved chroma needs both planes' bytes in u and leaves v empty; readers must look at
  // pairs before they index either.
  f.u.resize(pairs ? 2 * chroma : chroma);
  f.v.resize(pairs ? 0 : chroma);
  // Copied row by row, since the source stride may be wider than the picture while m_last is
  // packed without gaps.
  for (uint32_t r = 0; r < h; r++)
    memcpy(&f.y[static_cast<size_t>(r) * w], p.y + static_cast<size_t>(r) * p.yStride, w);
  if (pairs) {
    for (uint32_t r = 0; r < crows; r++)
      memcpy(&f.u[static_cast<size_t>(r) * 2 * k], p.u + static_cast<size_t>(r) * p.uStride, 2 * k);
  } else if (pic->colorSpace == CS_YUV400 || !p.u) {
    // 128 is zero colour difference, so a picture without chroma comes out grey.
    std::fill(f.u.begin(), f.u.end(), 128);
    std::fill(f.v.begin(), f.v.end(), 128);
  } else if (p.v) {
    for (uint32_t r = 0; r < crows; r++) {
      memcpy(&f.u[static_cast<size_t>(r) * k], p.u + static_cast<size_t>(r) * p.uStride, k);
      memcpy(&f.v[static_cast<size_t>(r) * k], p.v + static_cast<size_t>(r) * p.vStride, k);
    }
  } else {
    std::fill(f.u.begin(), f.u.end(), 0);  // a U plane without a V plane: zeros
    std::fill(f.v.begin(), f.v.end(), 0);
  }
  m_copies++;
}

// The copy must come before the Release, after which the sample's planes may be reused for another
// picture. The buffer needs no check here, as Render, Show and Dump have let only whole, valid
// pictures be kept.
void MPE1Renderer::ReleaseLastSample() {
  CAutoLock lock(&m_lastLock);
  if (!m_lastSample) return;
  BYTE* buffer = nullptr;
  m_lastSample->GetPointer(&buffer);
  CopyLast(reinterpret_cast<const VideoSample_t*>(buffer));
  m_lastSample->Release();
  m_lastSample = nullptr;
}

void MPE1Renderer::Keep(uint32_t w, uint32_t h, const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t cw,
                        uint32_t ch) {
  CAutoLock lock(&m_lastLock);
  // An older kept sample must go, or the next ReleaseLastSample would copy it over the picture
  // stored here.
  if (m_lastSample) {
    m_lastSample->Release();
    m_lastSample = nullptr;
  }
  m_last.w = w, m_last.h = h, m_last.cw = cw, m_last.ch = ch, m_last.pairs = false;
  m_last.y.assign(y, y + static_cast<size_t>(w) * h);
  m_last.u.assign(u, u + static_cast<size_t>(cw) * ch);
  m_last.v.assign(v, v + static_cast<size_t>(cw) * ch);
}

void MPE1Renderer::WriteDump(uint32_t w, uint32_t h, const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t cw,
                             uint32_t crcRows, uint32_t dumpRows) {
  const settings_t& s = settings();
  char name[64];
  // Opened with the first picture and named after its size; later pictures go to the same file
  // even if their size differs. After a failed open the pointer stays null and the next picture
  // tries again.
  if (s.crc && !m_crc) {
    snprintf(name, sizeof name, "dump_%ux%u.crc", w, h);
    m_crc = fopen(name, "w");
  }
  if (s.yuv && !m_yuv) {
    snprintf(name, sizeof name, "dump_%ux%u.yuv", w, h);
    m_yuv = fopen(name, "wb");
  }
  if (m_crc) {
    fprintf(m_crc, "Frame %6d: 0x%08X 0x%08X 0x%08X\n", static_cast<int>(m_crcFrames++), crc_rows(y, w, w, h),
            crc_rows(u, cw, cw, crcRows), crc_rows(v, cw, cw, crcRows));
    // Flushed per picture, so the list is complete up to the last one even if the process is
    // killed.
    fflush(m_crc);
  }
  if (m_yuv) {
    const size_t chroma = static_cast<size_t>(dumpRows) * cw;
    fwrite(y, 1, static_cast<size_t>(w) * h, m_yuv);
    fwrite(u, 1, chroma, m_yuv);
    fwrite(v, 1, chroma, m_yuv);
    fflush(m_yuv);
  }
}

// A strip's visible rows (layout crop top to bottom, in picture rows) are
// the first rows of its planes. The dump holds the whole picture: its width
// is the strips' visible width, its height the image height; each chroma
// plane has the picture's own sampling (4:2:0 when there is none).
void MPE1Renderer::DumpStrip(const VideoSample_t* pic) {
  const vsamplePlanes_t& p = pic->planes;
  // The crop edges are inclusive, hence the added 1: cropRight 719 means a width of 720.
  const uint32_t w = pic->layout.cropRight + 1, h = pic->height, top = pic->layout.cropTop;
  const uint32_t bottom = pic->layout.cropBottom;
  const uint32_t cs = pic->colorSpace;
  // These bounds keep the copies below inside m_strip and within the visible width of the strip's
  // luma rows.
  if (w == 0 || h == 0 || w > 8192 || h > 8192 || !p.y || w > p.visibleWidth || top > bottom || bottom >= h) return;
  // For 720 x 480 this gives chroma 360 x 240; the cases below give 360 x 480 for 4:2:2, 720 x 480
  // for 4:4:4, 180 x 480 for 4:1:1 and 720 x 240 for the vertical 4:2:2.
  uint32_t cw = w / 2, ch = (h + 1) / 2, down = 2;  // chroma size and the luma rows per chroma row
  if (cs == CS_YUV422) cw = w / 2, ch = h, down = 1;
  if (cs == CS_YUV444) cw = w, ch = h, down = 1;
  if (cs == CS_YUV411) cw = w / 4, ch = h, down = 1;
  if (cs == CS_YUV422V) cw = w, ch = (h + 1) / 2, down = 2;
  auto& f = m_strip;
  // A strip at row 0 begins a new picture, and so does a change of size or colour space. The
  // planes are refilled so that rows no strip delivers do not show the previous picture.
  if (top == 0 || f.w != w || f.h != h || f.colorSpace != cs) {
    f.w = w, f.h = h, f.colorSpace = cs;
    f.y.assign(static_cast<size_t>(w) * h, 0);
    f.u.assign(static_cast<size_t>(cw) * ch, 128);
    f.v.assign(f.u.size(), 128);
  }
  // A strip with rows 16 to 31 copies its plane rows 0 to 15 to picture rows 16 to 31.
  for (uint32_t r = 0; top + r <= bottom && r < p.visibleHeight; r++)
    memcpy(&f.y[static_cast<size_t>(top + r) * w], p.y + static_cast<size_t>(r) * p.yStride, w);
  if (cs != CS_YUV400 && p.u && p.v && cw <= p.chromaWidth) {
    // The same strip in 4:2:0 fills chroma rows 8 to 15: at r = 8 the luma row would be 32, past
    // the bottom of 31, and the loop ends.
    for (uint32_t r = 0; (top / down) + r < ch && r * down + top <= bottom && r < p.chromaHeight; r++) {
      const size_t at = static_cast<size_t>(top / down + r) * cw;
      memcpy(&f.u[at], p.u + static_cast<size_t>(r) * p.uStride, cw);
      memcpy(&f.v[at], p.v + static_cast<size_t>(r) * p.vStride, cw);
    }
  }
  // Bottom is below h, so this is true just for the strip holding the last row. The picture is
  // kept even when no dump is wanted, because GetCurrentImage reads it.
  if (bottom + 1 >= h) {
    Keep(w, h, f.y.data(), f.u.data(), f.v.data(), cw, ch);
    WriteDump(w, h, f.y.data(), f.u.data(), f.v.data(), cw, ch, ch);
  }
}

// ---- IVrend

HRESULT MPE1Renderer::Record(int slot, int value, bool ok) {
  {
    // Refused values are listed too. The lock covers only the list and is dropped before the debug
    // print.
    CAutoLock lock(&m_callLock);
    m_calls.emplace_back(slot, value);
  }
  NKDbgPrintfW(L"MPE1 renderer: IVrend slot %d (%d)%hs\n", slot, value, ok ? "" : " refused");
  return ok ? S_OK : E_INVALIDARG;
}

// Returns a copy made under the lock, so the caller can walk it while further calls are recorded.
std::vector<std::pair<int, int>> MPE1Renderer::VrendCalls() {
  CAutoLock lock(&m_callLock);
  return m_calls;
}

// As in the other setters, a value out of range leaves the old one in place but is still recorded,
// and the caller gets E_INVALIDARG.
HRESULT MPE1Renderer::SetRotate(int rotation) {
  bool ok = rotation >= 0 && rotation <= 3;
  if (ok) m_rotate = rotation;
  return Record(3, rotation, ok);
}

HRESULT MPE1Renderer::SetDeinterlace(int mode) {
  bool ok = mode >= 0;
  if (ok) m_deinterlace = mode;
  return Record(7, mode, ok);
}

HRESULT MPE1Renderer::SetGamma(int gamma) {
  bool ok = gamma >= 0 && gamma <= 33;
  if (ok) m_gamma = gamma;
  return Record(9, gamma, ok);
}

HRESULT MPE1Renderer::SetAvSyncMode(int mode) {
  bool ok = mode >= 0;
  if (ok) m_avSync = mode;
  return Record(11, mode, ok);
}

HRESULT MPE1Renderer::SetDeblock(int deblock) {
  bool ok = deblock >= 0;
  if (ok) m_deblock = deblock;
  return Record(15, deblock, ok);
}

// Each use defines one getter that checks the pointer and copies the field, without a lock.
#define KIT_GETTER(name, field)          \
  HRESULT MPE1Renderer::name(int* out) { \
    if (!out) return E_POINTER;          \
    *out = field;                        \
    return S_OK;                         \
  }
KIT_GETTER(GetRotate, m_rotate)
KIT_GETTER(GetDeinterlace, m_deinterlace)
KIT_GETTER(GetGamma, m_gamma)
KIT_GETTER(GetAvSyncMode, m_avSync)
KIT_GETTER(GetDeblock, m_deblock)
#undef KIT_GETTER

HRESULT MPE1Renderer::GetPictureCount(LONG* count) {
  if (!count) return E_POINTER;
  *count = m_pictures;
  return S_OK;
}

HRESULT MPE1Renderer::GetLateCount(LONG* count) {
  if (!count) return E_POINTER;
  *count = m_lates;
  return S_OK;
}

// ---- IBasicVideo

const VIDEOINFOHEADER* MPE1Renderer::Format() {
  const CMediaType& mt = m_pin.CurrentMediaType();
  // The pointer leads into the pin's media type, so callers hold m_lock for as long as they use
  // it.
  if (!m_pin.IsConnected() || !mt.pbFormat || mt.cbFormat < sizeof(VIDEOINFOHEADER)) return nullptr;
  return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
}

HRESULT MPE1Renderer::get_AvgTimePerFrame(REFTIME* seconds) {
  if (!seconds) return E_POINTER;
  CAutoLock lock(&m_lock);
  // The frame time is in 100 ns units: 400000 becomes 0.04 seconds.
  const VIDEOINFOHEADER* f = Format();
  if (!f) return VFW_E_NOT_CONNECTED;
  *seconds = static_cast<double>(f->AvgTimePerFrame) / UNITS;
  return S_OK;
}

HRESULT MPE1Renderer::get_BitRate(LONG* rate) {
  if (!rate) return E_POINTER;
  CAutoLock lock(&m_lock);
  const VIDEOINFOHEADER* f = Format();
  if (!f) return VFW_E_NOT_CONNECTED;
  *rate = static_cast<LONG>(f->dwBitRate);
  return S_OK;
}

HRESULT MPE1Renderer::get_BitErrorRate(LONG* rate) {
  if (!rate) return E_POINTER;
  CAutoLock lock(&m_lock);
  const VIDEOINFOHEADER* f = Format();
  if (!f) return VFW_E_NOT_CONNECTED;
  *rate = static_cast<LONG>(f->dwBitErrorRate);
  return S_OK;
}

HRESULT MPE1Renderer::GetVideoSize(LONG* width, LONG* height) {
  if (!width || !height) return E_POINTER;
  {
    // The pictures' own size once one was drawn: the format may be coarser.
    CAutoLock last(&m_lastLock);
    // The width is 0 until CopyLast or Keep has filled m_last; up to then the size comes from the
    // format.
    if (m_last.w) {
      *width = static_cast<LONG>(m_last.w);
      *height = static_cast<LONG>(m_last.h);
      return S_OK;
    }
  }
  // Taken only after m_lastLock is released above: GetRect arrives here with m_lock already held,
  // and the opposite order could deadlock.
  CAutoLock lock(&m_lock);
  const VIDEOINFOHEADER* f = Format();
  if (!f) return VFW_E_NOT_CONNECTED;
  *width = f->bmiHeader.biWidth;
  *height = f->bmiHeader.biHeight < 0 ? -f->bmiHeader.biHeight : f->bmiHeader.biHeight;
  return S_OK;
}

HRESULT MPE1Renderer::get_VideoWidth(LONG* width) {
  LONG h = 0;
  // A null width makes both arguments null, so GetVideoSize is the one place that reports
  // E_POINTER.
  return GetVideoSize(width, width ? &h : nullptr);
}

HRESULT MPE1Renderer::get_VideoHeight(LONG* height) {
  LONG w = 0;
  return GetVideoSize(height ? &w : nullptr, height);
}

HRESULT MPE1Renderer::PutRect(Rect& r, int i, LONG value) {
  // Zero is a valid left or top edge, but a width or height must be positive.
  if (value < 0 || ((i == 2 || i == 3) && value == 0)) return E_INVALIDARG;
  CAutoLock lock(&m_lock);
  r.v[i] = value;
  r.set = true;
  return S_OK;
}

HRESULT MPE1Renderer::GetRect(const Rect& r, int i, LONG* value) {
  if (!value) return E_POINTER;
  CAutoLock lock(&m_lock);
  if (r.set) {
    *value = r.v[i];
    return S_OK;
  }
  // Unset: the whole picture.
  LONG w = 0, h = 0;
  // Enters m_lock a second time on this thread, which a critical section allows.
  HRESULT hr = GetVideoSize(&w, &h);
  if (FAILED(hr)) return hr;
  *value = i == 2 ? w : i == 3 ? h : 0;
  return S_OK;
}

HRESULT MPE1Renderer::SetSourcePosition(LONG left, LONG top, LONG width, LONG height) {
  if (left < 0 || top < 0 || width <= 0 || height <= 0) return E_INVALIDARG;
  CAutoLock lock(&m_lock);
  m_source.v[0] = left, m_source.v[1] = top, m_source.v[2] = width, m_source.v[3] = height;
  m_source.set = true;
  return S_OK;
}

HRESULT MPE1Renderer::GetSourcePosition(LONG* left, LONG* top, LONG* width, LONG* height) {
  if (!left || !top || !width || !height) return E_POINTER;
  // Stops at the first failure, such as an unset rectangle with neither a picture nor a connection
  // to give a size.
  HRESULT hr = GetRect(m_source, 0, left);
  if (SUCCEEDED(hr)) hr = GetRect(m_source, 1, top);
  if (SUCCEEDED(hr)) hr = GetRect(m_source, 2, width);
  if (SUCCEEDED(hr)) hr = GetRect(m_source, 3, height);
  return hr;
}

HRESULT MPE1Renderer::SetDefaultSourcePosition() {
  CAutoLock lock(&m_lock);
  // Clears the set flag as well, so GetRect answers with the whole picture again.
  m_source = Rect{};
  return S_OK;
}

HRESULT MPE1Renderer::SetDestinationPosition(LONG left, LONG top, LONG width, LONG height) {
  if (left < 0 || top < 0 || width <= 0 || height <= 0) return E_INVALIDARG;
  CAutoLock lock(&m_lock);
  m_dest.v[0] = left, m_dest.v[1] = top, m_dest.v[2] = width, m_dest.v[3] = height;
  m_dest.set = true;
  return S_OK;
}

HRESULT MPE1Renderer::GetDestinationPosition(LONG* left, LONG* top, LONG* width, LONG* height) {
  if (!left || !top || !width || !height) return E_POINTER;
  HRESULT hr = GetRect(m_dest, 0, left);
  if (SUCCEEDED(hr)) hr = GetRect(m_dest, 1, top);
  if (SUCCEEDED(hr)) hr = GetRect(m_dest, 2, width);
  if (SUCCEEDED(hr)) hr = GetRect(m_dest, 3, height);
  return hr;
}

HRESULT MPE1Renderer::SetDefaultDestinationPosition() {
  CAutoLock lock(&m_lock);
  m_dest = Rect{};
  return S_OK;
}

// BT.601 limited range to 0x00RRGGBB, rows bottom-up as a DIB has them.
HRESULT MPE1Renderer::GetCurrentImage(LONG* size, LONG* image) {
  if (!size) return E_POINTER;
  // Brings a sample kept only by reference into m_last, so the image is of the latest picture;
  // this also returns the sample upstream.
  ReleaseLastSample();
  CAutoLock lock(&m_lastLock);
  if (!m_last.w || !m_last.h) return E_UNEXPECTED;  // nothing drawn yet
  const uint32_t w = m_last.w, h = m_last.h;
  // Reckoned in 64 bits: 720 x 480 needs 40 + 1382400 = 1382440 bytes. A null image only asks for
  // this size; otherwise *size must say how much room the caller has.
  const LONGLONG need = static_cast<LONGLONG>(sizeof(BITMAPINFOHEADER)) + 4LL * w * h;
  if (!image) {
    *size = static_cast<LONG>(need);
    return S_OK;
  }
  if (*size < need) return E_OUTOFMEMORY;
  BITMAPINFOHEADER bih{};
  bih.biSize = sizeof bih;
  bih.biWidth = static_cast<LONG>(w);
  bih.biHeight = static_cast<LONG>(h);
  bih.biPlanes = 1;
  bih.biBitCount = 32;
  bih.biSizeImage = 4 * w * h;
  auto* out = reinterpret_cast<BYTE*>(image);
  std::memcpy(out, &bih, sizeof bih);
  uint32_t* px = reinterpret_cast<uint32_t*>(out + sizeof bih);
  auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
  for (uint32_t r = 0; r < h; r++) {
    // Picture row 0 lands in the last row of the buffer, matching the positive biHeight.
    uint32_t* row = px + static_cast<size_t>(h - 1 - r) * w;
    // Scales by the real chroma size, so any sampling works: with 5 rows and 3 chroma rows, row 4
    // reads chroma row 4 * 3 / 5 = 2.
    const uint32_t cr = r * m_last.ch / h;
    for (uint32_t x = 0; x < w; x++) {
      const uint32_t cx = x * m_last.cw / w;
      const size_t c = static_cast<size_t>(cr) * m_last.cw + cx;
      // Fixed point with 8 fraction bits; the 128 added below rounds before the shift. White, 235,
      // gives 298 * 219 + 128 = 65390, and shifted by 8 that is 255.
      const int Y = 298 * (m_last.y[static_cast<size_t>(r) * w + x] - 16);
      int U = 0, V = 0;
      if (m_last.pairs && !m_last.u.empty()) {
        U = m_last.u[2 * c] - 128, V = m_last.u[2 * c + 1] - 128;
      } else {
        // A picture 1 wide has a chroma width of 0 and empty planes; it is drawn as grey.
        U = m_last.u.empty() ? 0 : m_last.u[c] - 128, V = m_last.v.empty() ? 0 : m_last.v[c] - 128;
      }
      const int R = clamp((Y + 409 * V + 128) >> 8);
      const int G = clamp((Y - 100 * U - 208 * V + 128) >> 8);
      const int B = clamp((Y + 516 * U + 128) >> 8);
      row[x] = static_cast<uint32_t>(R) << 16 | static_cast<uint32_t>(G) << 8 | static_cast<uint32_t>(B);
    }
  }
  *size = static_cast<LONG>(need);
  return S_OK;
}

// ---- IQualProp

void MPE1Renderer::RestartRate() {
  // The stamps can stay, as they are not used until the count has passed 1 again. The end is
  // forgotten, since it belongs to the old stream time.
  CAutoLock lock(&m_lastLock);
  m_stamped = 0;
  m_lastEnd = -1;
}

REFERENCE_TIME MPE1Renderer::LastPictureEnd() {
  CAutoLock lock(&m_lastLock);
  return m_lastEnd;
}

HRESULT MPE1Renderer::GetRenderedEnd(REFERENCE_TIME* end) {
  if (!end) return E_POINTER;
  *end = LastPictureEnd();
  return *end >= 0 ? S_OK : S_FALSE;
}

namespace {
// What this renderer never has: dropped frames, jitter, sync offsets.
HRESULT zero(int* out) {
  if (!out) return E_POINTER;
  *out = 0;
  return S_OK;
}
}  // namespace

HRESULT MPE1Renderer::get_FramesDroppedInRenderer(int* frames) { return zero(frames); }
HRESULT MPE1Renderer::get_Jitter(int* ms) { return zero(ms); }
HRESULT MPE1Renderer::get_AvgSyncOffset(int* ms) { return zero(ms); }
HRESULT MPE1Renderer::get_DevSyncOffset(int* ms) { return zero(ms); }

HRESULT MPE1Renderer::get_FramesDrawn(int* frames) {
  // The total since the filter was made: RestartRate leaves it alone, so stops and flushes do not
  // reset it.
  if (!frames) return E_POINTER;
  *frames = static_cast<int>(m_pictures);
  return S_OK;
}

HRESULT MPE1Renderer::get_AvgFrameRate(int* rate) {
  if (!rate) return E_POINTER;
  CAutoLock lock(&m_lastLock);
  // The rate is in hundredths of a frame per second, and n pictures span n - 1 intervals: 26
  // pictures over 10000000 units (1 second) give 25 * 100 = 2500. A single picture, or stamps that
  // do not advance, give 0.
  const REFERENCE_TIME span = m_lastStamp - m_firstStamp;
  *rate = m_stamped > 1 && span > 0 ? static_cast<int>((m_stamped - 1) * 100LL * UNITS / span) : 0;
  return S_OK;
}

HRESULT MPE1Renderer::GetHeldCount(LONG* count) {
  if (!count) return E_POINTER;
  CAutoLock lock(&m_lastLock);
  *count = static_cast<LONG>(m_held.size());
  return S_OK;
}

}  // namespace kit::dshow
