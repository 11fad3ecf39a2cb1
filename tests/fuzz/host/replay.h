// The replay test of a fuzz target (replay.cpp): registers the test
// <suite>.CorpusAndMutationsRunClean over the corpus in dir and `mutations`
// seeded mutations of it. kit_fuzz writes each target's call.
#pragma once

namespace fuzz_replay {
bool replay_register(const char* suite, const char* dir, int mutations);
}  // namespace fuzz_replay
