#include "dshow/graph/runend.h"

#include <algorithm>

namespace kit::dshow {

void RunEnd::Restart(int renderers, LONGLONG base, double rate, LONGLONG lastEnd) {
  m_renderers = renderers;
  m_completed.clear();
  m_rendered = -1;
  m_unsaid = false;
  m_endClock = -1;
  m_base = base;
  m_rate = rate;
  m_finished = false;
  m_code = 0;
  m_lastEnd = lastEnd;
}

bool RunEnd::RendererCompleted(const void* renderer, REFERENCE_TIME rendered, bool says) {
  m_completed.insert(renderer);
  if (!says) m_unsaid = true;
  else if (rendered > m_rendered) m_rendered = rendered;
  return static_cast<int>(m_completed.size()) == (m_renderers > 0 ? m_renderers : 1);
}

void RunEnd::AllCompleted(REFERENCE_TIME clockNow) { m_endClock = clockNow >= 0 ? clockNow - m_clockStart : -1; }

void RunEnd::Finished(LONG code) {
  if (m_finished) return;
  m_finished = true;
  m_code = code;
}

LONGLONG RunEnd::Map(REFERENCE_TIME stream, LONGLONG base, double rate) const {
  if (stream < 0) stream = 0;
  // Played backwards past the start, it is the start.
  return std::max<LONGLONG>(base + static_cast<LONGLONG>(static_cast<double>(stream) * rate), 0);
}

LONGLONG RunEnd::EndPosition(const Live& live, bool* byRenderers) const {
  // Every renderer said where what it rendered ends, and one rendered
  // something: that is what played, however late the clock was read (a
  // still picture ends where its own time does, not when its decoding
  // ended).
  *byRenderers = !m_unsaid && m_rendered >= 0;
  if (*byRenderers) return Map(m_rendered, m_base, m_rate);
  // Else the clock when the last renderer completed (or, with none read,
  // as it is now), and no earlier than a renderer said.
  REFERENCE_TIME stream = m_endClock >= 0 ? m_endClock : live.stream;
  stream = std::max(stream, m_rendered);
  LONGLONG position = Map(stream, m_base, m_rate);
  // Its wait woke late: a source's duration just before is where the
  // stream ended. At another rate than 1 the sound ended at once and the
  // clock ran on: the sources' duration is the end.
  if (live.sourcesKnown && live.sources > 0 && position > live.sources &&
      (position - live.sources < kLateWake || m_rate != 1))
    position = live.sources;
  return position;
}

bool RunEnd::EndIsLength(const Live& live, LONGLONG end, bool byRenderers) const {
  // (A run sought at or past the sources' end played nothing; nor did one
  // whose position never moved from where it was sought.)
  const bool fromWithin = !(live.sources > 0 && m_base >= live.sources);
  const bool moved = end > m_base || m_base == 0;
  // A clock says the length only at rate 1 (at others the sound ends at
  // once and the clock runs on); the renderers' account at any forward rate.
  const bool forward = byRenderers ? m_rate > 0 : m_rate == 1;
  return forward && !m_stopSet && fromWithin && moved;
}

LONGLONG RunEnd::Position(const Live& live) const {
  if (!Ended()) return Map(live.stream, live.base, live.rate);
  bool byRenderers = false;
  return EndPosition(live, &byRenderers);
}

LONGLONG RunEnd::LengthAfter(const Live& live) const {
  if (Ended()) {
    bool byRenderers = false;
    const LONGLONG end = EndPosition(live, &byRenderers);
    if (EndIsLength(live, end, byRenderers)) return end;
  }
  return m_lastEnd;
}

HRESULT RunEnd::Duration(const Live& live, LONGLONG* duration) const {
  // What played tells the length better than a source's figure (an
  // estimate, a header that counts one part of a joined file).
  const LONGLONG length = LengthAfter(live);
  if (length >= 0) {
    *duration = length;
    return S_OK;
  }
  *duration = live.sources;
  // A stream that plays on past the sources' figure is at least that long.
  if (!Ended() && !live.stopped) {
    const LONGLONG played = Map(live.stream, live.base, live.rate);
    const bool fromWithin = !(live.sources > 0 && live.base >= live.sources);
    const bool moved = played > live.base || live.base == 0;
    if (fromWithin && moved && played > live.sources) {
      *duration = played;
      return S_OK;
    }
  }
  return live.sourcesKnown ? S_OK : E_NOTIMPL;
}

}  // namespace kit::dshow
