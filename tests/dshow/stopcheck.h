// Stops a demultiplexer's graph while its reading thread is busy: once with
// every buffer of a pin held downstream (the thread waits for a buffer when
// the stop comes), then at varied moments of playback into capture sinks.
// The graph stops the sinks first, so the thread meets decommitted
// allocators and stopped pins; the demultiplexer must take that quietly.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "tests/dshow/demuxgraph.h"
#include "tests/dshow/holdingsink.h"

namespace dstest {

inline void expect_stops_raise_no_error(const std::string& library, REFCLSID clsid, const std::string& file) {
  auto errors = [](const std::vector<LONG>& events) { return std::count(events.begin(), events.end(), EC_ERRORABORT); };
  {
    DemuxGraph g(library, clsid, file, false);
    ASSERT_EQ(g.connected, S_OK);
    HoldingSinks hold(g.graph, g.pins);
    for (int round = 0; round < 5; round++) {
      ASSERT_EQ(g.control->Pause(), S_OK);
      EXPECT_TRUE(hold.waitUntil([&] { return hold.full(0) || hold.full(1); }));
      EXPECT_EQ(g.control->Stop(), S_OK);
      for (auto* sink : hold.sinks) sink->m_pin.release();
    }
    EXPECT_EQ(errors(g.events()), 0);
  }
  DemuxGraph g(library, clsid, file);
  ASSERT_EQ(g.connected, S_OK);
  for (int round = 0; round < 100; round++) {
    ASSERT_EQ(g.control->Run(), S_OK);
    std::this_thread::sleep_for(std::chrono::microseconds(round % 10 * 200));
    EXPECT_EQ(g.control->Stop(), S_OK);
  }
  EXPECT_EQ(errors(g.events()), 0);
}

}  // namespace dstest
