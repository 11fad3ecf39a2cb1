// The end of a run, in one place: what the graph answers for the position
// and the duration once its streams ended. The renderers' own account of
// what they rendered decides; the clock, read as the last one completed,
// only where a renderer cannot say (a clock that runs on by the wall clock,
// or a renderer whose wait woke late, would carry the end past what
// played). The graph keeps one under its event lock; nothing here calls
// out, and no answer changes what is kept.
#pragma once

#include <set>

#include "dshow/strmif.h"

namespace kit::dshow {

// A renderer wakes from its wait for the end a moment late (more on a
// loaded machine): where only the clock tells the end, a source's duration
// that lies less than this before it is where the stream ended.
constexpr REFERENCE_TIME kLateWake = 50 * MILLISECONDS;

class RunEnd {
 public:
  // Where the graph is when asked, for a run that has not ended.
  struct Live {
    LONGLONG base = 0;          // position at stream time 0
    double rate = 1.0;          // the run's rate
    REFERENCE_TIME stream = 0;  // stream time now (the clock, or where it paused)
    LONGLONG sources = 0;       // the longest duration the sources give (0: none)
    bool sourcesKnown = false;
    bool stopped = false;  // the graph is stopped
  };

  // A new run, or one sought afresh: nothing completed. `base` and `rate`
  // map its stream time onto positions. The end of the run before, when it
  // stood for the length (EndIsLength), goes on standing for it.
  void Restart(int renderers, LONGLONG base, double rate, LONGLONG lastEnd);
  // Stream time 0 on the clock, set as the run starts or resumes.
  void Started(REFERENCE_TIME clockStart) { m_clockStart = clockStart; }
  // A stop position was set: runs end before the end of the file.
  void SetStopSet() { m_stopSet = true; }

  // A renderer completed. `rendered`: the end of what it says it rendered
  // in stream time (-1: nothing with a time); `says`: whether it can say.
  // True once every renderer has.
  bool RendererCompleted(const void* renderer, REFERENCE_TIME rendered, bool says);
  // Every renderer completed: the clock then (-1: none to read).
  void AllCompleted(REFERENCE_TIME clockNow);
  // The event that ended the run (EC_COMPLETE, EC_ERRORABORT, ...): the
  // first one counts.
  void Finished(LONG code);
  bool finished() const { return m_finished; }
  int renderers() const { return m_renderers; }
  LONG code() const { return m_code; }

  // The position: while the run goes on, where the clock is; once every
  // renderer completed, the end of what played.
  LONGLONG Position(const Live& live) const;
  // The duration: what played, where a run that ended says the length;
  // else the sources' figure, or further where the run plays past it.
  // S_OK, or the sources' failure when neither tells.
  HRESULT Duration(const Live& live, LONGLONG* duration) const;
  // What the duration stands on after this run (for Restart): its end when
  // it says the length, else what stood before.
  LONGLONG LengthAfter(const Live& live) const;

 private:
  bool Ended() const { return m_finished && m_code == EC_COMPLETE; }
  // The end of what played, once Ended(); sets *byRenderers when the
  // renderers' own account gave it.
  LONGLONG EndPosition(const Live& live, bool* byRenderers) const;
  // Whether the run's end is the length: it ended forward, from within the
  // sources, with no stop set, having played something.
  bool EndIsLength(const Live& live, LONGLONG end, bool byRenderers) const;
  LONGLONG Map(REFERENCE_TIME stream, LONGLONG base, double rate) const;

  int m_renderers = 0;
  std::set<const void*> m_completed;
  REFERENCE_TIME m_rendered = -1;  // the latest end the completed renderers said
  bool m_unsaid = false;           // a completed renderer could not say
  REFERENCE_TIME m_clockStart = 0;
  REFERENCE_TIME m_endClock = -1;  // stream time when every renderer had completed
  LONGLONG m_base = 0;             // the run's own mapping, for its end
  double m_rate = 1.0;
  bool m_finished = false;
  LONG m_code = 0;
  LONGLONG m_lastEnd = -1;  // an earlier run's end that stands for the length
  bool m_stopSet = false;
};

}  // namespace kit::dshow
