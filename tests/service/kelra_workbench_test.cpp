// kelra as a workbench, with real processes: kelra serve as the service,
// `kelra hold` keeping routes while other processes look at the chassis,
// and `kelra shell` typed into a real terminal (tmux): completion, errors
// that leave the shell running, a held route seen by a second process, and
// Ctrl-D giving everything back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

template <class F>
bool eventually(F done, int milliseconds = 10000) {
  for (int i = 0; i < milliseconds / 20; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// Runs a shell command; its standard output.
std::string shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int rc = ::pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// Waits for `pid` up to 20 s; its exit status, or -1 (killed, or a signal).
int waitExit(pid_t pid) {
  for (int i = 0; i < 2000; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

const char* const kFrom = "PXIChassis1TriggerBus1/PXI_Trig5";
const char* const kTo = "PXIChassis1TriggerBus3/PXI_Trig5";

class KelraWorkbench : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/kelra-workbench.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    endpoint_ = dir_ + "/s.sock";
    tmux_ = "tmux -L " + std::string(::basename(dir_.c_str())) + " -f /dev/null";
    startService();
  }
  void TearDown() override {
    if (hold_ > 0) ::kill(hold_, SIGKILL), ::waitpid(hold_, nullptr, 0);
    shell(tmux_ + " kill-server 2>/dev/null");
    stopService();
    std::system(("rm -rf " + dir_).c_str());
  }

  void startService() {
    const std::string log = dir_ + "/service.log";
    service_ = ::fork();
    if (service_ == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 2);
      ::execl(KELRA, KELRA, "serve", "--endpoint", endpoint_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_TRUE(eventually([&] { return readFile(log).find("serving on") != std::string::npos; }))
        << readFile(log);
  }
  void stopService() {
    if (service_ > 0) ::kill(service_, SIGTERM), ::waitpid(service_, nullptr, 0);
    service_ = 0;
  }

  // kelra with the service; its standard output (errors to /dev/null).
  std::string kelra(const std::string& args, int* status = nullptr) {
    return shell("COLUMNS=200 " + std::string(KELRA) + " --server " + endpoint_ + " " + args +
                     " 2>/dev/null",
                 status);
  }
  // The chassis as a second process sees it.
  std::string watchOnce() { return kelra("watch --once --session PXIChassis1"); }

  // `kelra hold` in the background, output and errors to files.
  void startHold(const std::string& extra) {
    const std::string out = dir_ + "/hold.out", err = dir_ + "/hold.err";
    const std::string command = std::string("exec ") + KELRA + " --server " + endpoint_ +
                                " hold --session PXIChassis1 --from " + kFrom + " --to " + kTo +
                                " " + extra + " >" + out + " 2>" + err;
    hold_ = ::fork();
    if (hold_ == 0) {
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  std::string holdOut() { return readFile(dir_ + "/hold.out"); }
  std::string holdErr() { return readFile(dir_ + "/hold.err"); }

  bool hasTmux() { return shell("command -v tmux >/dev/null 2>&1 && echo yes") == "yes\n"; }
  // A tmux pane of 100x40 running `command`, its text as shown.
  void startPane(const std::string& name, const std::string& command) {
    int status = 0;
    shell(tmux_ + " new-session -d -s " + name + " -x 100 -y 40 \"" + command + "; echo exit \\$?" +
              " > " + dir_ + "/" + name + ".rc; sleep 30\"",
          &status);
    ASSERT_EQ(status, 0);
  }
  std::string screen(const std::string& name) {
    return shell(tmux_ + " capture-pane -p -J -t " + name);
  }
  bool shows(const std::string& name, const std::string& text, std::string& seen) {
    return eventually([&] {
      seen = screen(name);
      return seen.find(text) != std::string::npos;
    });
  }
  void keys(const std::string& name, const std::string& keys) {
    shell(tmux_ + " send-keys -t " + name + " " + keys);
  }
  // The pane's command's exit status, once it ended; -1 when it did not.
  int paneExit(const std::string& name) {
    const std::string rc = dir_ + "/" + name + ".rc";
    if (!eventually([&] { return !readFile(rc).empty(); })) return -1;
    return std::atoi(readFile(rc).substr(5).c_str());
  }

  std::string dir_, endpoint_, tmux_;
  pid_t service_ = 0, hold_ = 0;
};

// What hold holds, a second process sees (watch, and a route that wants
// the same line is refused); SIGTERM gives it back.
TEST_F(KelraWorkbench, HoldKeepsRoutesThatOthersSeeUntilSigterm) {
  startHold("--program");
  ASSERT_TRUE(eventually([&] { return holdOut().find("holding 1 route") != std::string::npos; }))
      << holdOut() << holdErr();
  EXPECT_NE(holdOut().find("holding 1 route on PXIChassis1, programmed, since "), std::string::npos)
      << holdOut();
  EXPECT_NE(holdOut().find("0 demotions seen; until Ctrl-C"), std::string::npos) << holdOut();
  const std::string frame = watchOnce();
  EXPECT_NE(frame.find("#1 programmed 1:5 -> 3:5"), std::string::npos) << frame;
  int status = 0;
  const std::string refused =
      shell(std::string(KELRA) + " --server " + endpoint_ +
                " route --session PXIChassis1 --from PXIChassis1TriggerBus2/PXI_Trig5 --to " + kTo +
                " --reserve 2>&1",
            &status);
  EXPECT_EQ(status, 1) << refused;
  EXPECT_NE(refused.find("reserved by other routes"), std::string::npos) << refused;

  ::kill(hold_, SIGTERM);
  EXPECT_EQ(waitExit(hold_), 0) << holdOut() << holdErr();
  hold_ = 0;
  EXPECT_NE(
      holdOut().find("gave back 1 route (ticket 1, last first) and the session PXIChassis1\n"),
      std::string::npos)
      << holdOut();
  EXPECT_EQ(holdErr(), "");
  EXPECT_NE(watchOnce().find("chassis PXIChassis1: 7 buses, 0 routes"), std::string::npos);
}

// --for: held for the time given, then given back on its own.
TEST_F(KelraWorkbench, HoldForADurationGivesBackOnItsOwn) {
  const auto start = std::chrono::steady_clock::now();
  startHold("--for 700ms");
  EXPECT_EQ(waitExit(hold_), 0) << holdOut() << holdErr();
  hold_ = 0;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
  EXPECT_NE(holdOut().find("holding 1 route on PXIChassis1, reserved"), std::string::npos)
      << holdOut();
  EXPECT_NE(holdOut().find("gave back 1 route"), std::string::npos) << holdOut();
  EXPECT_NE(watchOnce().find("0 routes"), std::string::npos);
}

// The service goes: the status line says so, and hold ends with the
// no-service status.
TEST_F(KelraWorkbench, HoldSaysWhenTheServiceIsGone) {
  startHold("");
  ASSERT_TRUE(eventually([&] { return holdOut().find("holding 1 route") != std::string::npos; }))
      << holdErr();
  stopService();
  EXPECT_EQ(waitExit(hold_), 5) << holdOut() << holdErr();
  hold_ = 0;
  EXPECT_NE(holdOut().find("; the service is gone"), std::string::npos) << holdOut();
  EXPECT_NE(holdErr().find("kelra: lost the manager service at " + endpoint_), std::string::npos)
      << holdErr();
}

// On a terminal: one status line rewritten in place, a demotion counted,
// Ctrl-C giving everything back.
TEST_F(KelraWorkbench, HoldOnATerminalCountsDemotionsAndGivesBackOnCtrlC) {
  if (!hasTmux()) GTEST_SKIP() << "tmux is not installed (make test-service installs it)";
  startPane("hold", std::string(KELRA) + " --server " + endpoint_ +
                        " hold --session PXIChassis1 --from " + kFrom + " --to " + kTo);
  std::string seen;
  ASSERT_TRUE(shows("hold", "0 demotions seen", seen)) << seen;
  int status = 0;
  {
    std::ofstream script(dir_ + "/demote.jsonl");
    script << R"({"op":"demote","bus":"PXIChassis1TriggerBus3"})"
           << "\n";
  }
  kelra("run " + dir_ + "/demote.jsonl", &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(shows("hold", "1 demotion seen", seen)) << seen;
  // Rewritten, not repeated.
  EXPECT_EQ(seen.find("0 demotions seen"), std::string::npos) << seen;
  keys("hold", "C-c");
  ASSERT_TRUE(shows("hold", "gave back 1 route", seen)) << seen;
  EXPECT_EQ(paneExit("hold"), 0) << screen("hold");
  EXPECT_NE(watchOnce().find("0 routes"), std::string::npos);
}

}  // namespace
