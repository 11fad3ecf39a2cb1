/*
 * Starts a program as a child process, waits for it with a time limit and returns its exit code
 * with the text it printed; the other functions check or take apart what such a run left. Output
 * goes through a file rather than a pipe, so a child that prints a lot never blocks while the
 * parent only polls for its end.
 */
#include "program.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace kit_test {

ProgramRun run_program(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& vars, int seconds) {
  std::vector<std::string> env(vars);
  // The caller's variables come before the inherited ones, since getenv normally returns the first
  // match in the child.
  for (char** e = environ; *e; e++) env.push_back(*e);
  std::vector<char*> envp, argv{const_cast<char*>(program.c_str())};
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> argw(args);
  // argv and envp point into the strings of argw and env, so neither vector may change before the
  // spawn.
  for (auto& a : argw) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::string log = dir + "/output.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Nothing to read: a program that waits for a key goes on at once.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  // The actions run in this order: the log is opened before the folder changes, so a relative dir
  // still resolves from the parent's folder, while a relative program path is looked up from dir.
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  pid_t pid;
  ProgramRun r{-1, ""};
  int started = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (started != 0) {
    ADD_FAILURE() << "cannot start " << program;
    return r;
  }
  int status = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ADD_FAILURE() << program << " hung";
      kill(pid, SIGKILL);
      // Reaps the killed child and fills status, so a time-out yields 128 + 9 = 137.
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  r.output = text.str();
  return r;
}

void remove_dumps(const std::string& dir) {
  // With the error code, a folder that cannot be opened gives an empty loop instead of an
  // exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    if (entry.path().filename().string().rfind("dump_", 0) == 0) std::filesystem::remove(entry.path(), ec);
}

std::vector<std::string> crc_lines(const std::string& dir, const std::string& name) {
  std::vector<std::string> lines;
  std::ifstream in(dir + "/" + name);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Frame", 0) == 0) lines.push_back(line);
  return lines;
}

void expect_clean_end(const ProgramRun& run) {
  // An ordinary failure exit such as 1 passes here.
  EXPECT_LT(run.code, 128) << run.output;
  EXPECT_FALSE(run.has("Sanitizer")) << run.output;
  EXPECT_FALSE(run.has("runtime error")) << run.output;
}

void expect_whole_play(const ProgramRun& run, const std::string& banner, int pictures) {
  // The opening parenthesis keeps 30 from matching inside "130 pictures".
  const std::string shown = "(" + std::to_string(pictures) + " pictures for " + std::to_string(pictures) + " frames";
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(run.has(banner)) << run.output;
  EXPECT_TRUE(run.has("BSA no slice errors")) << run.output;
  EXPECT_TRUE(run.has("Done in ")) << run.output;
  EXPECT_TRUE(run.has(shown)) << run.output;
  EXPECT_FALSE(run.has("ASSERT")) << run.output;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

double number_after(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  // Text that is not a number after the key gives 0, not -1.
  return at == std::string::npos ? -1 : std::atof(text.c_str() + at + key.size());
}

}  // namespace kit_test
