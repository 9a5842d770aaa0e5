// The service driven as a careless or hostile local program would drive it,
// under limits on its files and threads: a flood of connections, half
// frames, waits by the thousand, a giant snapshot, a stopped and a killed
// service. Three bystanders hold programmed routes throughout; after every
// attack they still hold them and get answers, and the service's memory,
// threads and log stay bounded.
//
// The phases share one service and run in order. Root is exempt from the
// limit on threads, so the run drops to an unprivileged user first.
#include <grp.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include "Bystanders.h"
#include "ServiceFixture.h"

namespace {

using namespace servicetest;
using namespace nQzkeluRemote;

constexpr uint32_t kBystanders = 3;
constexpr rlim_t kFiles = 64;
constexpr rlim_t kThreadHeadroom = 40;  // threads the service may add to its user's count
constexpr size_t kMaxBuffered = 32u << 20;
constexpr int kMaxResponse = 256 << 10;

// A /proc/PID/status field in kB (VmRSS, say), or -1.
long statusField(pid_t pid, const std::string& field) {
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, field.size() + 1, field + ":") == 0) {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

// Tasks (processes and threads) of this user now: what the limit on threads
// counts.
rlim_t tasksOfThisUser() {
  rlim_t count = 0;
  DIR* proc = ::opendir("/proc");
  while (const dirent* entry = proc ? ::readdir(proc) : nullptr) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const pid_t pid = std::atoi(entry->d_name);
    std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    bool mine = false;
    long threads = 0;
    while (std::getline(in, line)) {
      if (line.compare(0, 4, "Uid:") == 0) mine = std::stoul(line.substr(4)) == ::getuid();
      if (line.compare(0, 8, "Threads:") == 0) threads = std::stol(line.substr(8));
    }
    if (mine) count += static_cast<rlim_t>(threads);
  }
  if (proc) ::closedir(proc);
  return count;
}

// A raw client that holds a programmed route on its own line of B1.
class FaultRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const rlim_t threads = tasksOfThisUser() + kThreadHeadroom;
    service_ = std::make_unique<tService>(
        std::vector<std::string>{"--frame-timeout", "2", "--max-buffered",
                                 std::to_string(kMaxBuffered), "--max-response",
                                 std::to_string(kMaxResponse)},
        [threads] {
          // Gone with the run, also when the run is killed.
          ::prctl(PR_SET_PDEATHSIG, SIGKILL);
          const rlimit files{kFiles, kFiles};
          const rlimit tasks{threads, threads};
          ::setrlimit(RLIMIT_NOFILE, &files);
          ::setrlimit(RLIMIT_NPROC, &tasks);
        });
    for (uint32_t i = 0; i < kBystanders; ++i)
      bystanders_.add(std::make_unique<tProtocolClient>(*service_), i);
    baseRssKb_ = statusField(service_->pid(), "VmRSS");
    baseThreads_ = service_->threads();
  }
  static void TearDownTestSuite() {
    bystanders_.clear();
    service_.reset();
  }

  static void expectBystandersWhole() { bystanders_.expectWhole(); }
  // The service's memory and threads within their bounds.
  static void expectBounded(const char* when) {
    const long rssKb = statusField(service_->pid(), "VmRSS");
    EXPECT_LT(rssKb - baseRssKb_, static_cast<long>(2 * kMaxBuffered / 1024) + 16384) << when;
    EXPECT_LE(service_->threads(), static_cast<int>(kThreadHeadroom)) << when;
    EXPECT_LT(service_->log().size(), 64u * 1024) << when << "\n" << service_->log();
  }
  // A new process is served: it reserves a line and gives it back.
  static int newClientServed() {
    return service_->run([] {
      tPlainStatus status = 0;
      const tKelRouteHandle handle = reserveLine(6, "newcomer", status);
      if (handle == 0 || status != 0) return 1;
      routes().unreserve(handle, status);
      routes().deleteRoute(handle, status);
      return status == 0 ? 0 : 2;
    });
  }

  static std::unique_ptr<tService> service_;
  static tBystanders<tProtocolClient> bystanders_;
  static long baseRssKb_;
  static int baseThreads_;
};

std::unique_ptr<tService> FaultRun::service_;
tBystanders<tProtocolClient> FaultRun::bystanders_;
long FaultRun::baseRssKb_ = 0;
int FaultRun::baseThreads_ = 0;

// Connections past the open-files limit: the service backs off instead of
// spinning, says so about once a second, and serves its clients throughout.
TEST_F(FaultRun, AFloodOfConnectionsPastTheFileLimit) {
  std::vector<int> flood;
  for (int i = 0; i < 400; ++i) {
    const int fd = connectNow(service_->endpoint());
    if (fd >= 0) flood.push_back(fd);
  }
  ASSERT_GT(flood.size(), static_cast<size_t>(kFiles));
  ASSERT_TRUE(service_->logs("Too many open files")) << service_->log();
  const double before = cpuSeconds(service_->pid());
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_LT(cpuSeconds(service_->pid()) - before, 0.5);
  EXPECT_LE(countOf(service_->log(), "Too many open files"), 6u) << service_->log();
  expectBystandersWhole();
  for (int fd : flood) ::close(fd);
  EXPECT_EQ(newClientServed(), 0);
  expectBounded("after the flood");
}

// Half-sent frames: past the total the newest is closed, the rest go at the
// frame timeout, and the memory they held is bounded meanwhile.
TEST_F(FaultRun, HalfFramesAreBoundedInMemoryAndTime) {
  std::vector<int> halves;
  std::vector<std::thread> writers;
  for (int i = 0; i < 16; ++i) {
    const int fd = service_->raw();
    halves.push_back(fd);
    writers.emplace_back([fd, i] {
      sendAll(fd, helloAs(("half" + std::to_string(i)).c_str()) + halfFrame(4u << 20));
    });
  }
  for (auto& w : writers) w.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  expectBounded("with half frames held");
  expectBystandersWhole();
  for (int fd : halves) EXPECT_TRUE(closedByService(fd, 5000));
  for (int fd : halves) ::close(fd);
  EXPECT_TRUE(service_->logs("holds part of a request while")) << service_->log();
  EXPECT_TRUE(service_->logs("did not complete a request within")) << service_->log();
  expectBystandersWhole();
  expectBounded("after the half frames");
}

// Waits by the thousand on as many observers as one client may make, with
// the service at its limit on threads: refusals, never a crash.
TEST_F(FaultRun, WaitsByTheThousandAtTheThreadLimit) {
  size_t refused = 0;
  {
    tProtocolClient greedy(*service_);
    std::vector<uint64_t> observers;
    for (int i = 0; i < 80; ++i) {
      const auto made = greedy.call<tObserverCreate>({});
      if (made.first == 0) {
        observers.push_back(made.second.observer);
      } else {
        EXPECT_EQ(made.first, QZKELU_STATUS_BUSY);
        ++refused;
      }
    }
    ASSERT_FALSE(observers.empty());
    // 100 waits past the per-client bound. Those refused (past the bound, or
    // on an observer whose thread the limit left no room for) are answered
    // at once, before the call that follows them.
    constexpr uint32_t kWaits = 8192 + 100;
    const uint32_t first = greedy.send<tWaitForEvent>({observers[0]});
    for (uint32_t i = 1; i < kWaits; ++i) {
      greedy.send<tWaitForEvent>({observers[i % observers.size()]});
    }
    const uint32_t last = first + kWaits - 1;
    greedy.watch(first, last);
    EXPECT_EQ(greedy.call<tGetInstance>({1}).first, 0);
    const std::vector<uint32_t> answered = greedy.arrivals(first, last, 0);
    EXPECT_GE(answered.size(), 100u);
    for (uint32_t id : answered) {
      ASSERT_EQ(greedy.answer<tWaitForEvent>(id).first, QZKELU_STATUS_BUSY) << id;
    }
    expectBystandersWhole();
    expectBounded("with 8192 waits pending");
  }
  // Past 64 observers, or past the threads the limit leaves, a client is
  // refused.
  EXPECT_GE(refused, 16u);
  EXPECT_TRUE(service_->logs("no thread for an observer's waits")) << service_->log();
  EXPECT_TRUE(service_->alive());
  for (int i = 0; i < 1000 && service_->threads() > baseThreads_; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_LE(service_->threads(), baseThreads_);
  EXPECT_EQ(newClientServed(), 0);
  expectBystandersWhole();
}

// A snapshot too large to send is refused; the asker keeps its connection,
// nobody loses a route.
TEST_F(FaultRun, AGiantSnapshotIsRefusedAndNothingIsDropped) {
  tProtocolClient giant(*service_);
  ASSERT_EQ(giant.call<tGetInstance>({2}).first, 0);
  tCreateRoute::tArgs route;
  route.sourceBus.set("B1");
  route.destinationBus.set("B1");
  route.deviceToken.set("giant");
  route.sourceLine = route.destinationLine = 7;
  constexpr size_t kRoutes = 3000;
  const uint32_t first = giant.send<tCreateRoute>(route, kRoutes);
  for (uint32_t id = first; id < first + kRoutes; ++id) {
    ASSERT_EQ(giant.answer<tCreateRoute>(id).first, 0);
  }
  const auto refused = giant.call<tSnapshot>({});
  EXPECT_EQ(refused.first, QZKELU_STATUS_OUT_OF_MEMORY);
  EXPECT_EQ(giant.call<tGetInstance>({1}).first, 0);
  EXPECT_EQ(bystanders_.first().call<tSnapshot>({}).first, QZKELU_STATUS_OUT_OF_MEMORY);
  expectBounded("with a giant snapshot");
  // Once the routes go with their client, the picture is whole again.
  EXPECT_TRUE(service_->logs("client")) << service_->log();
}

TEST_F(FaultRun, BystandersAreWholeAfterTheGiantLeft) {
  for (int i = 0; i < 200; ++i) {
    if (service_->snapshot().find("giant") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  expectBystandersWhole();
}

// A stopped service: a library call fails with no service after the call
// timeout; once resumed, the bystanders are served as before.
TEST_F(FaultRun, AStoppedServiceFailsACallInTimeAndResumes) {
  tGate connected, stopped;
  ::setenv("QZKELU_CALL_TIMEOUT", "1", 1);
  const pid_t caller = service_->spawn([&] {
    tPlainStatus status = 0;
    iKelManager2* manager = iKelManager2::getInstance(status);
    if (manager == nullptr) return 1;
    connected.open();
    if (!stopped.wait()) return 2;
    const auto asked = Clock::now();
    tKelRouteHandle handle = 0;
    manager->createRoute(lineOf("B1", 5, "stopped"), handle, status);
    const double seconds = std::chrono::duration<double>(Clock::now() - asked).count();
    if (status != QZKELU_STATUS_NO_SERVICE || handle != 0) return 3;
    return seconds < 5 ? 0 : 4;
  });
  ::unsetenv("QZKELU_CALL_TIMEOUT");
  tChildGuard guard{caller};
  ASSERT_TRUE(connected.wait());
  ::kill(service_->pid(), SIGSTOP);
  stopped.open();
  const int exited = waitExit(caller, 20);
  ::kill(service_->pid(), SIGCONT);
  EXPECT_EQ(exited, 0);
  expectBystandersWhole();
  expectBounded("after a stop");
}

// A killed service: every call of a client that held a route fails with no
// service; a service started again on the same endpoint serves new clients.
TEST_F(FaultRun, AKilledServiceFailsEveryCallAndAFreshOneServes) {
  tGate held, killed;
  const pid_t holder = service_->spawn([&] {
    tPlainStatus status = 0;
    iKelManager2& manager = routes();
    const tKelRouteHandle handle = reserveLine(4, "holder", status);
    if (handle == 0 || status != 0) return 1;
    held.open();
    if (!killed.wait()) return 2;
    manager.program(handle, status);
    if (status != QZKELU_STATUS_NO_SERVICE) return 3;
    status = 0;
    tKelRouteHandle other = 0;
    manager.createRoute(lineOf("B1", 5, "holder"), other, status);
    return status == QZKELU_STATUS_NO_SERVICE && other == 0 ? 0 : 4;
  });
  tChildGuard guard{holder};
  ASSERT_TRUE(held.wait());
  service_->kill9();
  killed.open();
  EXPECT_EQ(waitExit(holder, 20), 0);
  bystanders_.clear();
  service_->start({});
  EXPECT_EQ(newClientServed(), 0);
  EXPECT_NE(service_->snapshot().find("\"routes\":[]"), std::string::npos);
}

}  // namespace

int main(int argc, char** argv) {
  // Root is exempt from the limit on threads: run as nobody.
  if (::geteuid() == 0) {
    const gid_t nogroup = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(65534) != 0) {
      std::perror("fault run: dropping to nobody");
      return 2;
    }
  }
  // Room for the flood's connections on this side.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
