// BSA and MPE drivers that complete every request at once, registered with
// the device manager in place of the real ones: they isolate the engine
// layer's own processor work (benchmark) and let a test hold a job in the
// MPE block for a while.
#pragma once

#include <cstdint>

namespace stub_drivers {

// Registers both stubs (replacing the libraries for "BSA" and "MPE").
void install();
// Forgets the registrations, so the real drivers load again.
void uninstall();
// Milliseconds each MPE request takes from now on (0: at once).
void set_mpe_delay(uint32_t ms);
// Requests served so far.
uint32_t bsa_requests();
uint32_t mpe_requests();

}  // namespace stub_drivers
