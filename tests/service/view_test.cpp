// kelra's views of a shared chassis on a scripted state: the map as HTML in
// headless Chromium (loads without errors, a screenshot is taken) and as
// SVG read by Chromium's XML parser; the live watch view in an 80-column
// tmux window, quit with q.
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
#include <vector>

#include "ProcessTestUtil.h"
#include "qzkelu/qzkelu.h"
#include "qzkelu/qzkelu_sim.h"

namespace {

bool have(const char* program) {
  return shell(std::string("command -v ") + program + " >/dev/null 2>&1 && echo yes") == "yes\n";
}

// A service with a scripted state, held by a child until the test ends: a
// programmed and a reserved route of one device, a wired-OR pair sharing a
// line, a route that is only created, and a demotion.
class View : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/kelra-view.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    endpoint_ = dir_ + "/s.sock";
    service_ = startKelraServe(KELRA, endpoint_, dir_ + "/service.log");
    ASSERT_GT(service_, 0) << readFile(dir_ + "/service.log");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    holder_ = ::fork();
    if (holder_ == 0) {
      if (qzkelu_sim_connect(endpoint_.c_str()) != 0) ::_exit(1);
      tPlainStatus status = 0;
      iKelManager2* routes = iKelManager2::getInstance(status);
      auto make = [&](const char* from, uint32_t fromLine, const char* to, uint32_t toLine,
                      const char* token, bool wiredOr, int steps) {
        tInterconnectRouteRequest r;
        r.sourceBus.assign(from);
        r.destinationBus.assign(to);
        r.deviceToken.assign(token);
        r.sourceLine = fromLine;
        r.destinationLine = toLine;
        r.mruCompatibleWiredOr = wiredOr ? 1 : 0;
        tKelRouteHandle h = 0;
        routes->createRoute(r, h, status);
        if (steps > 0) routes->reserve(h, status);
        if (steps > 1) routes->program(h, status);
      };
      make("PXIChassis1TriggerBus1", 0, "PXIChassis1TriggerBus2", 0, "dmm<1>", false, 2);
      make("PXIChassis1TriggerBus2", 3, "PXIChassis1TriggerBus2", 3, "dmm<1>", false, 1);
      make("PXIChassis1StarTrigger1", 5, "PXIChassis1StarTrigger1", 5, "scope&2", true, 1);
      make("PXIChassis1StarTrigger1", 5, "PXIChassis1StarTrigger1", 5, "gen3", true, 1);
      make("PXIeChassis1DStarTriggerA_1", 9, "PXIeChassis1DStarTriggerA_1", 9, "", false, 0);
      if (status != 0 || qzkelu_sim_demote("PXIChassis1TriggerBus2") != 0) ::_exit(2);
      (void)!::write(ready[1], "x", 1);
      ::pause();
      ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  void TearDown() override {
    if (holder_ > 0) ::kill(holder_, SIGKILL), ::waitpid(holder_, nullptr, 0);
    stopProcess(service_);
    std::system(("rm -rf " + dir_).c_str());
  }
  std::string kelra(const std::string& arguments, int* status) {
    return shell(std::string(KELRA) + " --server " + endpoint_ + " " + arguments, status);
  }
  // Headless Chromium on `file` with a fresh profile; its DOM after loading,
  // its log in `log`.
  std::string chromium(const std::string& file, const std::string& extra, std::string& log) {
    std::string command =
        "chromium --headless --disable-gpu --no-first-run "
        "--disable-background-networking --disable-component-update "
        "--disable-sync --enable-logging=stderr --v=0 --user-data-dir=" +
        dir_ + "/profile-" + std::to_string(++runs_) + " " + extra;
    if (::geteuid() == 0) command += " --no-sandbox";
    command += " file://" + file + " 2>" + dir_ + "/chromium.log";
    int status = 0;
    const std::string out = shell("timeout 60 " + command, &status);
    log = readFile(dir_ + "/chromium.log");
    EXPECT_EQ(status, 0) << log;
    return out;
  }

  std::string dir_, endpoint_;
  pid_t service_ = 0, holder_ = 0;
  int runs_ = 0;
};

TEST_F(View, HtmlMapLoadsInChromiumAndSvgIsXml) {
  if (!have("chromium"))
    GTEST_SKIP() << "chromium is not installed (make test-service installs it)";
  int status = 0;
  const std::string html = dir_ + "/map.html", svg = dir_ + "/map.svg";
  kelra("map --session PXIChassis1 -o " + html, &status);
  ASSERT_EQ(status, 0);
  kelra("map --session PXIChassis1 -o " + svg, &status);
  ASSERT_EQ(status, 0);
  const std::string page = readFile(html);
  // Standalone: nothing fetched from anywhere.
  EXPECT_EQ(page.find("http://www.w3.org/2000/svg\""), page.find("http"));
  EXPECT_EQ(page.find("src="), std::string::npos);
  EXPECT_NE(page.find("dmm&lt;1&gt;"), std::string::npos);
  EXPECT_NE(page.find("scope&amp;2"), std::string::npos);
  EXPECT_NE(page.find("DEMOTED"), std::string::npos);
  EXPECT_NE(page.find("wired-OR"), std::string::npos);
  EXPECT_NE(page.find("(qzkelra_view_te"), std::string::npos) << "the owner's program";

  std::string log;
  chromium(html, "--screenshot=" + dir_ + "/map.png --window-size=1200,900", log);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/map.png").c_str(), &st), 0) << log;
  EXPECT_GT(st.st_size, 1000);
  EXPECT_EQ(log.find("CONSOLE"), std::string::npos) << log;
  EXPECT_EQ(log.find("Uncaught"), std::string::npos) << log;

  // The SVG through Chromium's XML parser: a parse error would show as a
  // parsererror element in the document.
  const std::string dom = chromium(svg, "--dump-dom", log);
  EXPECT_NE(dom.find("<svg"), std::string::npos) << dom.substr(0, 400) << log;
  EXPECT_EQ(dom.find("parsererror"), std::string::npos) << dom.substr(0, 800);
}

TEST_F(View, WatchFitsEightyColumnsAndQuitsOnQ) {
  if (!have("tmux")) GTEST_SKIP() << "tmux is not installed (make test-service installs it)";
  const std::string tmux = "tmux -L " + std::string(::basename(dir_.c_str()));
  int status = 0;
  shell(tmux + " new-session -d -s watch -x 80 -y 50 '" + KELRA + " --server " + endpoint_ +
            " watch --session PXIChassis1'",
        &status);
  ASSERT_EQ(status, 0);
  std::string screen;
  EXPECT_TRUE(eventually([&] {
    screen = shell(tmux + " capture-pane -p -t watch");
    return screen.find("q: quit") != std::string::npos;
  })) << screen;
  std::istringstream lines(screen);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  EXPECT_NE(screen.find("chassis PXIChassis1: 7 buses, 5 routes (4 holding)"), std::string::npos)
      << screen;
  // Line 0: A programmed on buses 1 and 2 (demoted with bus 2); line 3: b
  // reserved and demoted; line 5: the wired-OR pair shares bus 4 (&); line
  // 9: E only created. Each with its owners, compact.
  EXPECT_NE(screen.find("   0  A! A! .  A " + std::to_string(holder_) + " qzkelra_view_te"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("   3  .  b!"), std::string::npos) << screen;
  EXPECT_NE(screen.find("   5  .  .  .  &"), std::string::npos) << screen;
  EXPECT_NE(screen.find("   9           .  +"), std::string::npos) << screen;
  shell(tmux + " send-keys -t watch q");
  EXPECT_TRUE(eventually([&] {
    int alive = 0;
    shell(tmux + " has-session -t watch 2>/dev/null", &alive);
    return alive != 0;
  })) << "watch did not quit on q";
  shell(tmux + " kill-server 2>/dev/null");
}

// At 80 by 24 the chassis's 17 lines and its lists do not fit: the heading
// and the lines in use stay on screen, the arrow keys scroll the rest.
TEST_F(View, WatchKeepsItsHeadingInEightyByTwentyFour) {
  if (!have("tmux")) GTEST_SKIP() << "tmux is not installed (make test-service installs it)";
  const std::string tmux = "tmux -L " + std::string(::basename(dir_.c_str()));
  int status = 0;
  shell(tmux + " new-session -d -s watch -x 80 -y 24 '" + KELRA + " --server " + endpoint_ +
            " watch --session PXIChassis1'",
        &status);
  ASSERT_EQ(status, 0);
  std::string screen;
  auto lines = [&] {
    std::vector<std::string> out;
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  EXPECT_TRUE(eventually([&] {
    screen = shell(tmux + " capture-pane -p -t watch");
    return screen.find("q: quit") != std::string::npos;
  })) << screen;
  std::vector<std::string> shown = lines();
  ASSERT_GE(shown.size(), 6u) << screen;
  EXPECT_EQ(shown[0].rfind("chassis PXIChassis1: 7 buses, 5 routes (4 holding)", 0), 0u) << screen;
  EXPECT_EQ(shown[1], "line   1  2  3  4  5  6  7") << screen;
  // The lines in use come first.
  EXPECT_EQ(shown[2].rfind("   0  A! A! .", 0), 0u) << screen;
  EXPECT_EQ(shown[5].rfind("   9           .  +", 0), 0u) << screen;
  EXPECT_EQ(screen.find("routes:"), std::string::npos) << screen;
  for (int i = 0; i < 30; ++i) shell(tmux + " send-keys -t watch Down");
  EXPECT_TRUE(eventually([&] {
    screen = shell(tmux + " capture-pane -p -t watch");
    return screen.find("routes:") != std::string::npos;
  })) << screen;
  shown = lines();
  EXPECT_EQ(shown[0].rfind("chassis PXIChassis1: 7 buses", 0), 0u) << screen;
  EXPECT_EQ(screen.find("   0  A! A!"), std::string::npos) << "scrolled away: " << screen;
  shell(tmux + " kill-server 2>/dev/null");
}

TEST_F(View, WatchOnceAndMapRefuseWhatTheyCannotDo) {
  int status = 0;
  const std::string frame = kelra("watch --session PXIChassis1 --once", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(frame.find("DEMOTED"), std::string::npos) << frame;
  kelra("map --session PXIChassis1 -o " + dir_ + "/map.png 2>/dev/null", &status);
  EXPECT_EQ(status, 2);
  kelra("map --session PXIChassis9 -o " + dir_ + "/none.svg 2>/dev/null", &status);
  EXPECT_EQ(status, 1);
}

}  // namespace
