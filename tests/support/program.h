// Runs a program of the build (a player) in a test's folder as a user runs
// it, for the end-to-end tests: its arguments, its standard output and error
// as one text, its exit status, a time limit; standard input is /dev/null.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files.h"

namespace kit_test {

struct ProgramRun {
  int code;            // exit status; 128 + signal when killed, as a shell sees it
  std::string output;  // standard output and error, in the order written
  bool has(const std::string& text) const { return output.find(text) != std::string::npos; }
  int count(const std::string& text) const {  // occurrences of text in the output
    int n = 0;
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) n++;
    return n;
  }
};

// Runs program in dir with args; vars are extra "NAME=value" environment
// words. The output passes through dir/output.txt. A run still going after `seconds`
// is killed and fails the test.
ProgramRun run_program(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& vars = {}, int seconds = 120);

// For runs of the stand-alone player (and the programs that take its
// options): removes the dump files (dump_*) an earlier run left in dir, and
// reads back the lines of a per-picture CRC list ("Frame N: Y U V"), in the
// order shown (empty when the run wrote none).
void remove_dumps(const std::string& dir);
std::vector<std::string> crc_lines(const std::string& dir, const std::string& name = "dump_176x144.crc");
// A run that ended by itself (no signal, no time-out) without a sanitizer
// report: what an end-to-end test of a damaged stream asks first.
void expect_clean_end(const ProgramRun& run);
// sondrel's whole play of a clean stream: exit 0, the codec's banner, no
// slice error, every one of `pictures` pictures decoded and shown, no
// assertion.
void expect_whole_play(const ProgramRun& run, const std::string& banner, int pictures);

// The words of an option string, split at spaces.
std::vector<std::string> words(const std::string& text);

// The number that follows `key` in a program's output ("duration at end "),
// or -1 when the key is not there.
double number_after(const std::string& text, const std::string& key);

}  // namespace kit_test
