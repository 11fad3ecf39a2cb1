// The lossless library's allocation tracker: every allocation it makes
// through mems_calloc is listed, so a double allocation of a live address or
// a free of an unknown one is reported. Reports only: allocating and freeing
// go on regardless.
#pragma once

#include <cstddef>

namespace lossless {

void mems_track(void* address);
void mems_untrack(void* address);
void* mems_calloc(size_t count, size_t size);
void mems_free(void* address);

}  // namespace lossless
