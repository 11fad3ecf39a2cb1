// The end of a run as the graph keeps it: from what the renderers say they
// rendered where they can say it, from the clock (bounded by the sources'
// duration) where one cannot; the position and the duration give one
// answer at the end, and asking changes nothing.
#include <gtest/gtest.h>

#include <type_traits>

#include "dshow/graph/runend.h"

namespace {

using kit::dshow::kLateWake;
using kit::dshow::RunEnd;

constexpr REFERENCE_TIME ms(double m) { return static_cast<REFERENCE_TIME>(m * 10000); }

// Answers are const: asking is never what moves the end.
static_assert(std::is_same_v<decltype(&RunEnd::Position), LONGLONG (RunEnd::*)(const RunEnd::Live&) const>);
static_assert(std::is_same_v<decltype(&RunEnd::Duration), HRESULT (RunEnd::*)(const RunEnd::Live&, LONGLONG*) const>);

struct Renderer {
  bool says;                // answers IRenderedEnd
  REFERENCE_TIME rendered;  // what it says (-1: nothing with a time)
};

struct Case {
  const char* what;
  double rate;
  LONGLONG base;
  std::vector<Renderer> renderers;
  REFERENCE_TIME clock;  // stream time when the last completed (-1: none)
  LONGLONG sources;      // the sources' duration (0: none)
  bool stopSet;
  LONGLONG position;  // the answers at the end
  LONGLONG duration;
};

TEST(RunEnd, EachEndGivesWhatPlayed) {
  const REFERENCE_TIME kClockStart = ms(5000);  // the clock's time at stream time 0
  const Case cases[] = {
      // A still picture: its own stamp's end, not the second its decoding took.
      {"one JPEG, fast", 1, 0, {{true, ms(40)}}, ms(1010), 0, false, ms(40), ms(40)},
      // Sound and pictures: the later of the two, not the clock that ran on.
      {"program stream, paced",
       1,
       0,
       {{true, ms(8020)}, {true, ms(8040)}},
       ms(8690),
       ms(8040),
       false,
       ms(8040),
       ms(8040)},
      // At rate 2 what the renderers say maps through the rate.
      {"ADTS at rate 2", 2, 0, {{true, ms(2010)}}, ms(2115), ms(4020), false, ms(4020), ms(4020)},
      {"sought to 1 s at rate 2", 2, ms(1000), {{true, ms(1000)}}, ms(1100), ms(3000), false, ms(3000), ms(3000)},
      // A renderer that cannot say: the clock, pulled back to the sources'
      // duration when it lies within a late wake before it...
      {"clock just late", 1, 0, {{false, -1}}, ms(2030), ms(2000), false, ms(2000), ms(2000)},
      // ...and not when further (a source that undercounts).
      {"clock well past",
       1,
       0,
       {{false, -1}},
       ms(2000) + kLateWake + ms(10),
       ms(2000),
       false,
       ms(2000) + kLateWake + ms(10),
       ms(2000) + kLateWake + ms(10)},
      // The one that cannot say bounds the others' account from below.
      {"one says, one cannot", 1, 0, {{true, ms(1000)}, {false, -1}}, ms(1500), ms(3000), false, ms(1500), ms(1500)},
      // Nothing rendered with a time (sound at a rate other than 1): the
      // clock, and at that rate the sources' duration bounds it; it does
      // not say the length.
      {"nothing rendered at rate 2", 2, 0, {{true, -1}}, ms(1400), ms(2000), false, ms(2000), ms(2000)},
      {"nothing rendered, sources unknown, rate 2", 2, 0, {{true, -1}}, ms(1400), 0, false, ms(2800), 0},
      // A stop set before the end: where it stopped is no length.
      {"stop set", 1, 0, {{true, ms(500)}}, ms(520), ms(2000), false, ms(500), ms(500)},
      {"stop set", 1, 0, {{true, ms(500)}}, ms(520), ms(2000), true, ms(500), ms(2000)},
      // Sought to the sources' end: nothing played; no length from it.
      {"sought past the end", 1, ms(2000), {{true, -1}}, ms(30), ms(2000), false, ms(2000), ms(2000)},
      // Backwards: the start; no length from it.
      {"backwards", -1, ms(1000), {{true, ms(1000)}}, ms(1000), ms(2000), false, 0, ms(2000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunEnd end;
    end.Restart(static_cast<int>(c.renderers.size()), c.base, c.rate, -1);
    if (c.stopSet) end.SetStopSet();
    end.Started(kClockStart);
    for (size_t i = 0; i < c.renderers.size(); i++) {
      const bool all = end.RendererCompleted(&c.renderers[i], c.renderers[i].rendered, c.renderers[i].says);
      EXPECT_EQ(all, i + 1 == c.renderers.size());
    }
    end.AllCompleted(c.clock >= 0 ? kClockStart + c.clock : -1);
    end.Finished(EC_COMPLETE);
    // The clock runs on after the end: the answers do not.
    RunEnd::Live live{c.base, c.rate, c.clock + ms(3000), c.sources, c.sources > 0, false};
    EXPECT_EQ(end.Position(live), c.position);
    LONGLONG duration = -1;
    end.Duration(live, &duration);
    EXPECT_EQ(duration, c.duration);
    // Stopped afterwards, the same; and asked again, the same.
    live.stopped = true;
    live.stream = 0;
    EXPECT_EQ(end.Position(live), c.position);
    end.Duration(live, &duration);
    EXPECT_EQ(duration, c.duration);
  }
}

TEST(RunEnd, WhileRunningThePositionIsTheClocksAndTheLengthCarriesOver) {
  RunEnd end;
  end.Restart(2, 0, 1, -1);
  end.Started(0);
  RunEnd::Live live{0, 1, ms(700), ms(2000), true, false};
  EXPECT_EQ(end.Position(live), ms(700));
  LONGLONG duration = 0;
  EXPECT_EQ(end.Duration(live, &duration), S_OK);
  EXPECT_EQ(duration, ms(2000));
  // Playing on past the sources' figure, the duration follows.
  live.stream = ms(2300);
  EXPECT_EQ(end.Duration(live, &duration), S_OK);
  EXPECT_EQ(duration, ms(2300));
  // One renderer completed: the run goes on.
  EXPECT_FALSE(end.RendererCompleted(&live, ms(2250), true));
  EXPECT_EQ(end.Position(live), ms(2300));
  // An error ends the run, not with what played: the clock stays the answer.
  end.Finished(EC_ERRORABORT);
  end.Finished(EC_COMPLETE);  // the first end counts
  EXPECT_EQ(end.code(), EC_ERRORABORT);
  EXPECT_EQ(end.Position(live), ms(2300));

  // A run that ended whole says the length, and a new run (a seek back)
  // keeps it until it ends itself.
  end.Restart(1, 0, 1, -1);
  EXPECT_TRUE(end.RendererCompleted(&end, ms(2250), true));
  end.AllCompleted(ms(2400));
  end.Finished(EC_COMPLETE);
  live.stream = ms(5000);
  EXPECT_EQ(end.Position(live), ms(2250));
  const LONGLONG length = end.LengthAfter(live);
  EXPECT_EQ(length, ms(2250));
  end.Restart(1, ms(500), 1, length);
  live = RunEnd::Live{ms(500), 1, ms(100), ms(2000), true, false};
  EXPECT_EQ(end.Position(live), ms(600));
  EXPECT_EQ(end.Duration(live, &duration), S_OK);
  EXPECT_EQ(duration, ms(2250));
  // With no seeking filter and nothing played, no duration.
  RunEnd none;
  none.Restart(1, 0, 1, -1);
  EXPECT_EQ(none.Duration(RunEnd::Live{}, &duration), E_NOTIMPL);
}

}  // namespace
