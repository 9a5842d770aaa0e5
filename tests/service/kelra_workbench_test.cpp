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

#include "ProcessTestUtil.h"

namespace {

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
    service_ = startKelraServe(KELRA, endpoint_, log);
    ASSERT_GT(service_, 0) << readFile(log);
  }
  void stopService() { stopProcess(service_); }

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
  // The pane's text, without the blanks a line editor leaves at line ends.
  std::string screen(const std::string& name) {
    std::istringstream text(shell(tmux_ + " capture-pane -p -J -t " + name));
    std::string out;
    for (std::string line; std::getline(text, line);) {
      line.erase(line.find_last_not_of(' ') + 1);
      out += line + "\n";
    }
    return out;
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

// The shell in a real terminal: ops typed with completion of ops, members,
// session, terminal and ticket names; line editing and history; an error
// that leaves the shell running; a held route a second process sees; Ctrl-D
// giving everything back.
TEST_F(KelraWorkbench, ShellTypedIntoATerminal) {
  if (!hasTmux()) GTEST_SKIP() << "tmux is not installed (make test-service installs it)";
  if (!KELRA_LINE_EDITING) GTEST_SKIP() << "kelra was built without libedit";
  const std::string state = dir_ + "/state";
  startPane("shell", "XDG_STATE_HOME=" + state + " " + KELRA + " --server " + endpoint_ +
                         " shell --session PXIChassis1");
  std::string seen;
  ASSERT_TRUE(shows("shell", "kelra PXIChassis1>", seen)) << seen;
  // Completion: a unique op, then a member, then terminals (several: listed).
  keys("shell", "calc Tab");
  ASSERT_TRUE(shows("shell", "> calculateRoute", seen)) << seen;
  keys("shell", "see Tab");
  ASSERT_TRUE(shows("shell", "> calculateRoute seeds=", seen)) << seen;
  keys("shell", "PXIChassis1TriggerBus1/PXI_Tr Tab");
  ASSERT_TRUE(shows("shell", "seeds=PXIChassis1TriggerBus1/PXI_Trig", seen)) << seen;
  keys("shell", "Tab");
  ASSERT_TRUE(shows("shell", "PXIChassis1TriggerBus1/PXI_Trig7", seen)) << seen;
  // The list fits the terminal (100 columns), in columns.
  std::istringstream lines(seen);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 100u) << line;
  keys("shell", "5 Space dest Tab");
  ASSERT_TRUE(shows("shell", "PXI_Trig5 destinations=", seen)) << seen;
  keys("shell", "PXIChassis1TriggerBus3/PXI_Trig5 Space tickets=a Enter");
  ASSERT_TRUE(shows("shell", "PXIChassis1TriggerBus3/PXI_Trig5  ", seen)) << seen;
  // A ticket name, and the reservation a second process sees.
  keys("shell", "reserve Space tic Tab Tab Enter");
  ASSERT_TRUE(shows("shell", "> reserve ticket=a\nok", seen)) << seen;
  EXPECT_NE(watchOnce().find("#1 reserved 1:5 -> 3:5"), std::string::npos) << watchOnce();
  // Session names on offer.
  keys("shell", "createSession Space session=d Space name=DR Tab");
  ASSERT_TRUE(shows("shell", "name=DRUX1", seen)) << seen;
  keys("shell", "Enter");
  ASSERT_TRUE(shows("shell", "kelra d>", seen)) << seen;
  // Once it is gone, the session before is the current one again.
  keys("shell", "destroySession Space session=d Enter");
  ASSERT_TRUE(shows("shell", "session=d\nok\nkelra PXIChassis1>", seen)) << seen;
  // An error: said, and the shell goes on.
  keys("shell", "reserv Space ticket=a Enter");
  ASSERT_TRUE(shows("shell", "unknown op \"reserv\"", seen)) << seen;
  EXPECT_NE(seen.find("did you mean reserve"), std::string::npos) << seen;
  // Editing: to the start of the line, a character deleted.
  keys("shell", "xpath Space ticket=a C-a C-d Enter");
  ASSERT_TRUE(shows("shell", "> path ticket=a\nPXIChassis1TriggerBus1/PXI_Trig5\n", seen)) << seen;
  // History: the line before again.
  keys("shell", "Up");
  ASSERT_TRUE(shows("shell", "PXI_Trig5\nkelra PXIChassis1> path ticket=a", seen)) << seen;
  keys("shell", "C-u .json Space on Enter path Space ticket=a Enter");
  ASSERT_TRUE(shows("shell", "{\"line\":", seen)) << seen;
  keys("shell", ".save Space " + dir_ + "/saved.jsonl Enter");
  ASSERT_TRUE(shows("shell", "saved 7 lines to ", seen)) << seen;
  keys("shell", ".json Space off Enter");
  // Ctrl-C abandons a line; Ctrl-D gives everything back.
#if !defined(__SANITIZE_THREAD__)
  // (ThreadSanitizer runs a signal's handler late, after the line reader
  // has returned: a sanitized shell cannot tell Ctrl-C from the end.)
  keys("shell", "destroy");
  ASSERT_TRUE(shows("shell", "> destroy", seen)) << seen;
  keys("shell", "C-c");
  // A new prompt first: a Ctrl-D on a line not yet abandoned deletes a
  // character instead of leaving.
  ASSERT_TRUE(shows("shell", "> destroy\nkelra PXIChassis1>", seen)) << seen;
#endif
  keys("shell", "C-d");
  ASSERT_TRUE(shows("shell", "gave back 1 route and 1 session", seen)) << seen;
  EXPECT_EQ(paneExit("shell"), 0) << screen("shell");
  EXPECT_NE(watchOnce().find("0 routes"), std::string::npos);
  const std::string history = readFile(state + "/kelra/history");
  EXPECT_NE(history.find("reserve"), std::string::npos) << history;

  // The saved lines replay with kelra run (a fresh session, the same route).
  int status = 0;
  const std::string replay = kelra("run " + dir_ + "/saved.jsonl", &status);
  EXPECT_EQ(status, 0) << replay;
  EXPECT_NE(replay.find(R"("op":"reserve","code":0)"), std::string::npos) << replay;
  EXPECT_EQ(replay.find("reserv\""), std::string::npos) << replay;  // the failing line is not kept
}

// Fed from a pipe that stays open, the shell holds what it made until
// SIGTERM, then gives it back.
TEST_F(KelraWorkbench, ShellGivesBackOnSigterm) {
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  const std::string out = dir_ + "/shell.out";
  hold_ = ::fork();
  if (hold_ == 0) {
    ::dup2(in[0], 0);
    ::close(in[1]);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::execl(KELRA, KELRA, "--server", endpoint_.c_str(), "shell", "--session", "PXIChassis1",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  const std::string lines = std::string("calculateRoute seeds=") + kFrom + " destinations=" + kTo +
                            " tickets=a\nreserve ticket=a\nprogram ticket=a\n";
  ASSERT_EQ(::write(in[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  ASSERT_TRUE(eventually([&] { return watchOnce().find("#1 programmed") != std::string::npos; }))
      << readFile(out);
  ::kill(hold_, SIGTERM);
  EXPECT_EQ(waitExit(hold_), 0) << readFile(out);
  hold_ = 0;
  ::close(in[1]);
  EXPECT_NE(readFile(out).find("gave back 1 route and 1 session\n"), std::string::npos)
      << readFile(out);
  EXPECT_NE(watchOnce().find("0 routes"), std::string::npos);
}

}  // namespace
