// The lookup behind each codec's log-zone option: a codec lists its zone
// names in zone order, zone 1 first.
#pragma once

#include <strings.h>

#include <cstddef>

// The zone number of name (matched without regard to case); 0 for no name
// or one the table does not hold.
template <size_t N>
int vcodecLogZone(const char* const (&zones)[N], const char* name) {
  if (!name) return 0;
  for (size_t i = 0; i < N; i++)
    if (strcasecmp(name, zones[i]) == 0) return (int)i + 1;
  return 0;
}
