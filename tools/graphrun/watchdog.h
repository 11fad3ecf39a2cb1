// graphrun's time limit: a thread of its own that ends the process with
// exit code 4 and a line saying where the run was, whatever the other
// threads are doing (a deadlock, a read that never returns, a FIFO that
// blocks in open).
#pragma once

#include <string>

namespace graphrun {

// (Re)starts the limit: `seconds` from now for `what` (a file's name).
void watchdog_arm(double seconds, const std::string& what);
// Where the run is now (a string that lives for the whole program).
void watchdog_stage(const char* stage);
// The last position read while playing, in 100 ns units (for the line).
void watchdog_position(long long position);
void watchdog_disarm();

}  // namespace graphrun
