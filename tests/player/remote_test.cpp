// A second start hands its name to the running player and ends without a
// window; with OpenMultiple 1 it runs a player of its own.
#include "playerhost.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace kestova_test {
namespace {

class PlayerRemote : public PlayerTest {
 protected:
  // Starts the program with args; its output goes to a file of the test.
  pid_t spawn(const std::vector<std::string>& args, const std::string& folder = "") {
    std::vector<std::string> words = {KESTOVA};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : words) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, output().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    setenv("KIT_GUI", "headless", 1);
    setenv("KIT_DEBUG_OUTPUT", "1", 1);  // its "KESTOVA: OpenFile" line is read
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, words[0].c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  std::string output() { return env.path("second.txt"); }
  std::string output_text() {
    std::ifstream in(output());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Serves this process's windows until the child ends; its exit status.
  int wait_for(pid_t pid, DWORD ms = 60000) {
    int status = 0;
    bool exited = false;
    pump_until(
        [&] {
          exited = waitpid(pid, &status, WNOHANG) == pid;
          return exited;
        },
        ms);
    if (!exited) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

TEST_F(PlayerRemote, SecondStartHandsOverItsName) {
  ASSERT_NE(start(), nullptr);
  const std::string clip = std::string(KIT_DATA) + "/tsdemux/two.ts";
  pid_t pid = spawn({clip});
  EXPECT_EQ(wait_for(pid), 0) << output_text();
  EXPECT_EQ(output_text().find("KESTOVA: OpenFile"), std::string::npos) << "the second start opens nothing itself";
  // The running player opens it.
  ASSERT_NE(player()->m_pszCurrentName, nullptr);
  EXPECT_EQ(std::wstring(player()->m_pszCurrentName), wide(clip));
  EXPECT_TRUE(pump_until([&] { return player()->m_playState == PS_PLAYING; }));

  // Without a name it only brings the running window to the front.
  pid = spawn({});
  EXPECT_EQ(wait_for(pid), 0) << output_text();
  EXPECT_EQ(std::wstring(player()->m_pszCurrentName), wide(clip));

  // A relative name typed in another folder is the file of that folder: the
  // running player (started elsewhere) is handed the whole name, "./" and
  // ".." made plain. (In this test: this process serves its windows from
  // the runtime folder of its first test.)
  const std::string folder = std::string(KIT_DATA) + "/tsdemux";
  ASSERT_NE(std::filesystem::current_path(), std::filesystem::path(folder));
  for (const char* typed : {"qm.ts", "../tsdemux/./qm.ts"}) {
    SCOPED_TRACE(typed);
    pid = spawn({typed}, folder);
    EXPECT_EQ(wait_for(pid), 0) << output_text();
    ASSERT_NE(player()->m_pszCurrentName, nullptr);
    EXPECT_EQ(std::wstring(player()->m_pszCurrentName), wide(folder + "/qm.ts"));
    EXPECT_TRUE(pump_until([&] { return player()->m_playState == PS_PLAYING; }));
    EXPECT_TRUE(kit::gui::message_boxes().empty());
  }
}

TEST_F(PlayerRemote, OpenMultipleRunsASecondPlayer) {
  const BYTE one = 1;
  set_startup_value(L"OpenMultiple", REG_BINARY, &one, 1);
  ASSERT_NE(start(), nullptr);
  const std::string clip = std::string(KIT_DATA) + "/tsdemux/two.ts";
  pid_t pid = spawn({clip});
  // The second player opens the clip itself and keeps running.
  const bool opened = pump_until([&] { return output_text().find("KESTOVA: OpenFile") != std::string::npos; }, 30000);
  int status = 0;
  const bool ended = waitpid(pid, &status, WNOHANG) == pid;
  if (!ended) kill(pid, SIGTERM);
  waitpid(pid, &status, 0);
  EXPECT_TRUE(opened) << output_text();
  EXPECT_FALSE(ended) << output_text();
  EXPECT_EQ(player()->m_pszCurrentName, nullptr) << "nothing was handed to the first";
}

}  // namespace
}  // namespace kestova_test
