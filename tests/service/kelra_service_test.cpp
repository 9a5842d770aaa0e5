// kelra with a manager service that goes away, with real processes: kelra
// serve as the service, kelra as its client, a route held by a child of the
// test. A script whose service is lost goes on writing JSON lines and ends
// with the no-service status; watch keeps its last picture, marked stale,
// and is live again once a service serves on the endpoint again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProcessTestUtil.h"
#include "qzkelu/qzkelu.h"
#include "qzkelu/qzkelu_sim.h"
#include "tJson.h"

namespace {

using kelra::tJson;

class KelraService : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/kelra-service.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    endpoint_ = dir_ + "/s.sock";
    startService();
  }
  void TearDown() override {
    if (holder_ > 0) ::kill(holder_, SIGKILL), ::waitpid(holder_, nullptr, 0);
    stopService();
    std::system(("rm -rf " + dir_).c_str());
  }

  // kelra serve on the endpoint, in the background until stopService.
  void startService() {
    const std::string log = dir_ + "/service" + std::to_string(++services_) + ".log";
    service_ = startKelraServe(KELRA, endpoint_, log);
    ASSERT_GT(service_, 0) << readFile(log);
  }
  void stopService() { stopProcess(service_); }

  // A child that holds one reserved route of device "scope1" on line 5
  // (bus 1 to bus 2) until it is killed.
  void holdARoute() {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    holder_ = ::fork();
    if (holder_ == 0) {
      if (qzkelu_sim_connect(endpoint_.c_str()) != 0) ::_exit(1);
      tPlainStatus status = 0;
      iKelManager2* routes = iKelManager2::getInstance(status);
      tInterconnectRouteRequest r;
      r.sourceBus.assign("PXIChassis1TriggerBus1");
      r.destinationBus.assign("PXIChassis1TriggerBus2");
      r.deviceToken.assign("scope1");
      r.sourceLine = 5;
      r.destinationLine = 5;
      tKelRouteHandle h = 0;
      routes->createRoute(r, h, status);
      routes->reserve(h, status);
      if (status != 0) ::_exit(2);
      (void)!::write(ready[1], "x", 1);
      ::pause();
      ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
  }

  std::string dir_, endpoint_;
  pid_t service_ = 0, holder_ = 0;
  int services_ = 0;
};

// A script fed line by line: what kelra answers to each line, the lines
// read as JSON objects.
class tScriptClient {
 public:
  tScriptClient(const std::string& endpoint, const std::string& errors) {
    int in[2], out[2];
    // Close-on-exec: another client forked later must not keep this one's
    // input open.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 2);
      ::close(in[1]);
      ::close(out[0]);
      ::execl(KELRA, KELRA, "--server", endpoint.c_str(), "run", "-", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~tScriptClient() {
    if (to_ >= 0) ::close(to_);
    ::close(from_);
    if (pid_ > 0) ::kill(pid_, SIGKILL), ::waitpid(pid_, nullptr, 0);
  }
  // Sends one script line and reads the result line; "" when none came
  // within 10 s.
  std::string call(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(::write(to_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    return nextLine();
  }
  std::string nextLine() {
    std::string line;
    for (;;) {
      pollfd p{from_, POLLIN, 0};
      char c = 0;
      if (::poll(&p, 1, 10000) != 1 || ::read(from_, &c, 1) != 1) return line;
      if (c == '\n') return line;
      line.push_back(c);
    }
  }
  pid_t pid() const { return pid_; }
  // Ends the script; kelra's exit status.
  int finish() {
    ::close(to_);
    to_ = -1;
    const int status = waitExit(pid_);
    pid_ = 0;
    return status;
  }

 private:
  pid_t pid_ = 0;
  int to_ = -1, from_ = -1;
};

tJson parsed(const std::string& line) {
  tJson doc;
  std::string error;
  EXPECT_TRUE(kelra::parseJson(line, doc, error) && doc.isObject()) << line << ": " << error;
  return doc;
}

int64_t codeOf(const tJson& line) {
  int64_t code = 0;
  const tJson* c = line.find("code");
  EXPECT_TRUE(c != nullptr && c->toInt64(code));
  return code;
}

TEST_F(KelraService, AScriptWhoseServiceIsLostEndsWithJsonAndTheNoServiceStatus) {
  const std::string errors = dir_ + "/errors.txt";
  tScriptClient script(endpoint_, errors);
  EXPECT_EQ(codeOf(parsed(script.call(R"({"op":"createSession","session":"c",)"
                                      R"("name":"PXIChassis1"})"))),
            0);
  const tJson before = parsed(script.call(R"({"op":"snapshot"})"));
  EXPECT_EQ(codeOf(before), 0);
  ASSERT_NE(before.find("answer"), nullptr);
  EXPECT_TRUE(before.find("answer")->isObject());

  stopService();
  // The snapshot of a lost service: a JSON line with the service's code,
  // and the script stops there.
  const std::string line = script.call(R"({"op":"snapshot"})");
  const tJson after = parsed(line);
  EXPECT_EQ(codeOf(after), QZKELU_STATUS_NO_SERVICE) << line;
  ASSERT_NE(after.find("codeName"), nullptr) << line;
  EXPECT_EQ(after.find("codeName")->text(), "QZKELU_STATUS_NO_SERVICE");
  ASSERT_NE(after.find("answer"), nullptr) << line;
  EXPECT_EQ(after.find("answer")->kind(), tJson::kNull) << line;
  ASSERT_NE(after.find("error"), nullptr) << line;
  EXPECT_EQ(after.find("error")->text(), "snapshot: lost the manager service at " + endpoint_);
  EXPECT_EQ(script.finish(), 5);
  const std::string text = readFile(errors);
  const std::string last = "kelra: lost the manager service at " + endpoint_ + "\n";
  ASSERT_GE(text.size(), last.size()) << text;
  EXPECT_EQ(text.substr(text.size() - last.size()), last) << text;
}

TEST_F(KelraService, WatchKeepsItsLastPictureStaleAndIsLiveAgainWithTheNextService) {
  if (shell("command -v tmux >/dev/null 2>&1 && echo yes") != "yes\n") {
    GTEST_SKIP() << "tmux is not installed (make test-service installs it)";
  }
  holdARoute();
  const std::string tmux = "tmux -L " + std::string(::basename(dir_.c_str())) + " -f /dev/null";
  int status = 0;
  shell(tmux + " new-session -d -s watch -x 80 -y 50 '" + KELRA + " --server " + endpoint_ +
            " watch --session PXIChassis1'",
        &status);
  ASSERT_EQ(status, 0);
  std::string screen;
  auto shows = [&](const std::string& text) {
    return eventually([&] {
      screen = shell(tmux + " capture-pane -p -t watch");
      return screen.find(text) != std::string::npos;
    });
  };
  const std::string route = "A #1 reserved 1:5 -> 2:5 token scope1";
  ASSERT_TRUE(shows(route)) << screen;
  EXPECT_EQ(screen.find("STALE"), std::string::npos) << screen;

  // The service stops: the picture stays, under the line that says so.
  stopService();
  EXPECT_TRUE(shows("STALE: the manager service stopped; the picture below is of ")) << screen;
  EXPECT_NE(screen.find(route), std::string::npos) << screen;
  // Why not yet, wrapped at the width: compared without blanks and breaks.
  auto bare = [](std::string text) {
    text.erase(
        std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\n'; }),
        text.end());
    return text;
  };
  EXPECT_NE(bare(screen).find(
                bare("reconnecting once a second: no manager service at " + endpoint_ + ": ")),
            std::string::npos)
      << screen;
  std::istringstream lines(screen);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;

  // A service on the endpoint again: live, with its own state (the holder's
  // route went with the old one).
  startService();
  EXPECT_TRUE(shows("chassis PXIChassis1: 7 buses, 0 routes")) << screen;
  EXPECT_EQ(screen.find("STALE"), std::string::npos) << screen;
  shell(tmux + " send-keys -t watch q");
  EXPECT_TRUE(eventually([&] {
    int alive = 0;
    shell(tmux + " has-session -t watch 2>/dev/null", &alive);
    return alive != 0;
  })) << "watch did not quit on q";
  shell(tmux + " kill-server 2>/dev/null");
}

// Two processes with a session of one chassis share its clock bus: watch
// and map name both as its holders.
TEST_F(KelraService, WatchAndMapNameEveryHolderOfASharedClockBus) {
  tScriptClient first(endpoint_, dir_ + "/first.txt"), second(endpoint_, dir_ + "/second.txt");
  for (tScriptClient* client : {&first, &second}) {
    EXPECT_EQ(codeOf(parsed(client->call(R"({"op":"createSession","session":"c",)"
                                         R"("name":"PXIChassis1"})"))),
              0);
  }
  int status = 0;
  const std::string frame = shell("COLUMNS=80 " + std::string(KELRA) + " --server " + endpoint_ +
                                      " watch --once --session PXIChassis1",
                                  &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(frame.find("\n  8 PXIChassis1Clk10In1_Vesk (pc10) made by a client, shared by 2 "
                       "processes:\n"),
            std::string::npos)
      << frame;
  const std::string svg = dir_ + "/map.svg";
  shell(std::string(KELRA) + " --server " + endpoint_ + " map --session PXIChassis1 -o " + svg,
        &status);
  EXPECT_EQ(status, 0);
  const std::string map = readFile(svg);
  EXPECT_NE(map.find(">pc10, 2 holders</text>"), std::string::npos);
  for (const tScriptClient* client : {&first, &second}) {
    const std::string holder = "pid " + std::to_string(client->pid()) + " (kelra)";
    EXPECT_NE(frame.find("\n      " + holder + "\n"), std::string::npos) << holder << "\n" << frame;
    EXPECT_NE(map.find(">" + holder + "</text>"), std::string::npos) << holder;
  }
  EXPECT_EQ(first.finish(), 0);
  EXPECT_EQ(second.finish(), 0);
}

// Started without a service, watch says so and waits; --once ends at once
// with the no-service status and line.
TEST_F(KelraService, WatchWithoutAServiceWaitsForIt) {
  stopService();
  int status = 0;
  const std::string err = dir_ + "/once.txt";
  shell(std::string(KELRA) + " --server " + endpoint_ + " watch --once 2>" + err, &status);
  EXPECT_EQ(status, 5);
  const std::string once = readFile(err);
  EXPECT_EQ(once.rfind("kelra: no manager service at " + endpoint_ + ": ", 0), 0u) << once;
  EXPECT_EQ(std::count(once.begin(), once.end(), '\n'), 1) << once;

  if (shell("command -v tmux >/dev/null 2>&1 && echo yes") != "yes\n") {
    GTEST_SKIP() << "tmux is not installed (make test-service installs it)";
  }
  const std::string tmux = "tmux -L " + std::string(::basename(dir_.c_str())) + " -f /dev/null";
  shell(tmux + " new-session -d -s watch -x 80 -y 50 '" + KELRA + " --server " + endpoint_ +
            " watch --session PXIChassis1'",
        &status);
  ASSERT_EQ(status, 0);
  std::string screen;
  auto shows = [&](const std::string& text) {
    return eventually([&] {
      screen = shell(tmux + " capture-pane -p -t watch");
      return screen.find(text) != std::string::npos;
    });
  };
  EXPECT_TRUE(shows("no manager service at " + endpoint_ + ": ")) << screen;
  EXPECT_NE(screen.find("waiting for it"), std::string::npos) << screen;
  startService();
  EXPECT_TRUE(shows("chassis PXIChassis1: 7 buses, 0 routes")) << screen;
  shell(tmux + " send-keys -t watch q");
  shell(tmux + " kill-server 2>/dev/null");
}

}  // namespace
