// Playback at rates other than 1, paced as a user plays it, through graphrun
// over the build's filter libraries: one clip of every container the video
// decoder plays, the rate set before Run or while running. The time from
// Run to the end is what the clip lasts at those rates.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/testhost.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The clips (tests/data/rates, make-rates.sh): 13 pictures at 25 a second,
// the last shown at 0.48 s, when the graph completes.
constexpr double kLastPicture = 0.48;
constexpr const char* kMpeg2Demux = "--filter={81D595C4-74E4-437D-A6B1-47D5066D15AC}";

// One line of graphrun's output and when it came, in seconds since the start.
struct Line {
  double at;
  std::string text;
};

// graphrun's output, line by line as it is written; empty when it does not
// end within `seconds`.
std::vector<Line> timed_run(const std::vector<std::string>& args, int seconds) {
  std::vector<std::string> words = {"/usr/bin/stdbuf", "-oL", KIT_GRAPHRUN};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // stdbuf preloads a library: a sanitizer build must not insist on coming
  // first (the caller's other sanitizer options are kept).
  const char* asan = getenv("ASAN_OPTIONS");
  std::vector<std::string> vars = {"KIT_FILTER_PATH=" KIT_FILTERS,
                                   std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
  for (char** e = environ; *e; e++)
    if (std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0) vars.push_back(*e);
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  pid_t pid;
  const Clock::time_point start = Clock::now();
  const int started = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  if (started != 0) {
    close(out[0]);
    ADD_FAILURE() << "cannot start graphrun";
    return {};
  }
  std::vector<Line> lines;
  std::string partial;
  const Clock::time_point until = start + std::chrono::seconds(seconds);
  bool hung = false;
  for (;;) {
    pollfd p = {out[0], POLLIN, 0};
    if (Clock::now() > until) {
      hung = true;
      break;
    }
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    const double at = std::chrono::duration<double>(Clock::now() - start).count();
    partial.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1))
      lines.push_back({at, partial.substr(0, end)});
  }
  close(out[0]);
  if (hung) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (hung) ADD_FAILURE() << "graphrun did not end within " << seconds << " s";
  if (hung || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string text;
    for (const Line& l : lines) text += l.text + "\n";
    ADD_FAILURE() << "graphrun failed:\n" << text;
    return {};
  }
  return lines;
}

// The first line that holds `text` (nullptr: none).
const Line* find(const std::vector<Line>& lines, const std::string& text) {
  for (const Line& l : lines)
    if (l.text.find(text) != std::string::npos) return &l;
  return nullptr;
}

struct Case {
  const char* file;
  const char* filter;  // "" or the MPEG-2 demultiplexer, added first
  double rate;
  double setAt;  // < 0: before Run; else the position at which it is set
};

class GraphRate : public kit_test::HostTest, public ::testing::WithParamInterface<Case> {};

// How long one run took from Run to the end (*took), and how long it should
// have (*expected); false when the run failed.
bool PacedRun(const Case& c, double* took, double* expected) {
  char rate[64];
  if (c.setAt < 0) snprintf(rate, sizeof rate, "--rate=%g", c.rate);
  else snprintf(rate, sizeof rate, "--at=%g:rate=%g", c.setAt, c.rate);
  std::vector<std::string> args = {"--timeout=30", rate};
  if (*c.filter) args.push_back(c.filter);
  args.push_back(std::string(KIT_DATA) + "/rates/" + c.file);
  const std::vector<Line> lines = timed_run(args, 60);
  const Line* run = find(lines, "Run: 0x00000000");
  const Line* end = find(lines, "event EC_COMPLETE");
  EXPECT_TRUE(run && end);
  if (!run || !end) return false;
  // Set while running: at rate 1 up to where it was set (graphrun prints
  // the position), at the new rate from there.
  *expected = kLastPicture / c.rate;
  if (c.setAt >= 0) {
    const Line* set = find(lines, "): rate ");
    double position = 0;
    EXPECT_TRUE(set && sscanf(set->text.c_str() + set->text.find("(position"), "(position %lf", &position) == 1);
    if (!set) return false;
    *expected = (set->at - run->at) + (kLastPicture - position) / c.rate;
  }
  *took = end->at - run->at;
  printf("[ paced    ] %.3f s for %.3f s\n", *took, *expected);
  return true;
}

TEST_P(GraphRate, PlaysAtTheRateAsked) {
  const Case& c = GetParam();
  // Within a tenth (10 to 40 ms late on an idle machine), and late by at
  // most 60 ms more: what a loaded machine may take to schedule the
  // renderer and graphrun (45 ms seen with six sanitizer runs at once). A
  // run later than that is played once more, as a machine busy with other
  // work can hold a thread longer; one too early never is.
  double took = 0, expected = 0;
  for (int attempt = 0; attempt < 2; attempt++) {
    ASSERT_TRUE(PacedRun(c, &took, &expected));
    ASSERT_GE(took, 0.9 * expected) << "rate " << c.rate;
    if (took <= 1.1 * expected + 0.06) break;
  }
  EXPECT_LE(took, 1.1 * expected + 0.06) << "rate " << c.rate;
}

// One clip of each container, each rate in each mode somewhere.
const Case kCases[] = {
    {"h264.mkv", "", 0.25, -1},          // Matroska: times in decode order
    {"h264.mkv", "", 0.5, 0},            // the same set at the first picture
    {"mpeg4.avi", "", 0.5, -1},          // AVI
    {"mpeg4.avi", "", 2, 0.1},           //
    {"h264.ts", "", 2, -1},              // transport stream
    {"h264.vob", "", 0.25, 0.1},         // program stream
    {"h264.ts", kMpeg2Demux, 0.25, -1},  // the MPEG-2 demultiplexer
    {"h264.vob", kMpeg2Demux, 2, 0},     //
};

INSTANTIATE_TEST_SUITE_P(EveryContainer, GraphRate, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = std::string(info.param.file) + (*info.param.filter ? "_mpeg2demux" : "") +
                                              (info.param.setAt < 0 ? "_before" : "_running") + "_x" +
                                              std::to_string(static_cast<int>(info.param.rate * 100));
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
