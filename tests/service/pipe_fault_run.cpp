// The service on a named pipe driven as a careless or hostile local program
// would drive it: a flood of connections, half frames, waits by the
// thousand, a giant snapshot and a killed service. Three bystanders hold
// programmed routes throughout; after every attack they still hold them and
// get answers, and the service's memory, threads and log stay bounded.
// (Windows has no limits on a process's files or threads to set, nor a way
// to stop a process that every wine has.)
//
// The phases share one service and run in order.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h:
#include <psapi.h>
#include <tlhelp32.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Bystanders.h"
#include "ProtocolClient.h"
#include "quarks/localStream.h"
#include "qzkelu/qzkelu.h"
#include "qzkelu/qzkelu_sim.h"

namespace {

using namespace servicetest;
using namespace nQzkeluRemote;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kBystanders = 3;
constexpr size_t kMaxBuffered = 32u << 20;

std::string besideThisProgram(const char* name) {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path, n);
  return dir.substr(0, dir.find_last_of("\\/") + 1) + name;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A connection to the pipe; reads block until bytes come or the pipe ends.
class tPipeLink {
 public:
  explicit tPipeLink(const std::string& endpoint) {
    std::string error;
    stream_ = quarks::connectLocalStream(endpoint, error);
    EXPECT_NE(stream_, nullptr) << error;
  }
  bool sendAll(const std::string& bytes) {
    return stream_ != nullptr && stream_->writeAll(bytes.data(), bytes.size());
  }
  bool readAll(char* out, size_t size) {
    while (size > 0) {
      const size_t n = stream_ != nullptr ? stream_->readSome(out, size) : 0;
      if (n == 0) return false;
      out += n;
      size -= n;
    }
    return true;
  }

 private:
  std::unique_ptr<quarks::tLocalStream> stream_;
};

using tPipeClient = tProtocolClientOn<tPipeLink>;

std::string helloAs(const char* program) {
  tHello::tArgs greeting;
  greeting.version = kProtocolVersion;
  greeting.program.set(program);
  return encodeRequest<tHello>(1, greeting);
}

// The head of a request frame of the largest size and `bytes` of its payload.
std::string halfFrame(size_t bytes) {
  return std::string("\x00\x00\x00\x01", 4) + std::string(bytes, '\x01');
}

// qzkelud.exe on a pipe of its own, its standard error in a log file.
class tPipeService {
 public:
  tPipeService() {
    const std::string id = std::to_string(GetCurrentProcessId());
    endpoint_ = "\\\\.\\pipe\\qzkelud-fault-" + id;
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    log_ = std::string(dir) + "qzkelud-fault-" + id + ".log";
    DeleteFileA(log_.c_str());
    start();
  }
  ~tPipeService() {
    kill();
    DeleteFileA(log_.c_str());
  }
  void start() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE log = CreateFileA(log_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(log, INVALID_HANDLE_VALUE);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = log;
    startup.hStdError = log;
    std::string command = "\"" + besideThisProgram("qzkelud.exe") + "\" --endpoint " + endpoint_ +
                          " --frame-timeout 2 --max-buffered " + std::to_string(kMaxBuffered) +
                          " --max-response 262144";
    PROCESS_INFORMATION started{};
    const BOOL made = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                     nullptr, &startup, &started);
    CloseHandle(log);
    ASSERT_TRUE(made);
    CloseHandle(started.hThread);
    process_ = started.hProcess;
    pid_ = started.dwProcessId;
    const size_t logged = countOf(readFile(log_), "serving on");
    for (int i = 0; i < 1000 && countOf(readFile(log_), "serving on") == logged; ++i) Sleep(10);
    ASSERT_GT(countOf(readFile(log_), "serving on"), logged) << readFile(log_);
  }
  void kill() {
    if (process_ == nullptr) return;
    TerminateProcess(process_, 9);
    WaitForSingleObject(process_, 10000);
    CloseHandle(process_);
    process_ = nullptr;
  }
  bool alive() const {
    return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
  }
  // The service's threads now.
  int threads() const {
    HANDLE all = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (all == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(all, &entry); more; more = Thread32Next(all, &entry)) {
      count += entry.th32OwnerProcessID == pid_;
    }
    CloseHandle(all);
    return count;
  }
  // The service's working set in KiB.
  long workingSetKb() const {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(process_, &counters, sizeof counters)) return -1;
    return static_cast<long>(counters.WorkingSetSize / 1024);
  }
  std::string log() const { return readFile(log_); }
  bool logs(const std::string& text, int milliseconds = 5000) const {
    for (int i = 0; i < milliseconds / 10; ++i) {
      if (log().find(text) != std::string::npos) return true;
      Sleep(10);
    }
    return log().find(text) != std::string::npos;
  }
  const std::string& endpoint() const { return endpoint_; }

 private:
  std::string endpoint_, log_;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

class PipeFaultRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = std::make_unique<tPipeService>();
    for (uint32_t i = 0; i < kBystanders; ++i)
      bystanders_.add(std::make_unique<tPipeClient>(tPipeLink(service_->endpoint())), i);
    baseKb_ = service_->workingSetKb();
    baseThreads_ = service_->threads();
  }
  static void TearDownTestSuite() {
    bystanders_.clear();
    service_.reset();
  }

  static void expectBystandersWhole() { bystanders_.expectWhole(); }
  static void expectBounded(const char* when) {
    EXPECT_LT(service_->workingSetKb() - baseKb_,
              static_cast<long>(2 * kMaxBuffered / 1024) + 16384)
        << when;
    EXPECT_LE(service_->threads(), baseThreads_ + 70) << when;
    EXPECT_LT(service_->log().size(), 64u * 1024) << when << "\n" << service_->log();
  }

  static std::unique_ptr<tPipeService> service_;
  static tBystanders<tPipeClient> bystanders_;
  static long baseKb_;
  static int baseThreads_;
};

std::unique_ptr<tPipeService> PipeFaultRun::service_;
tBystanders<tPipeClient> PipeFaultRun::bystanders_;
long PipeFaultRun::baseKb_ = 0;
int PipeFaultRun::baseThreads_ = 0;

// Hundreds of pipe clients that never greet: each takes a pipe instance and
// the next is offered; the bystanders are served throughout, and the log
// says it about once a second.
TEST_F(PipeFaultRun, AFloodOfConnections) {
  {
    std::vector<std::unique_ptr<tPipeLink>> flood;
    for (int i = 0; i < 300; ++i)
      flood.push_back(std::make_unique<tPipeLink>(service_->endpoint()));
    expectBystandersWhole();
  }
  // One line for the first of them; the rest are counted.
  EXPECT_TRUE(service_->logs("(?) disconnected")) << service_->log();
  EXPECT_LE(countOf(service_->log(), "(?) disconnected"), 10u) << service_->log();
  tPipeClient newcomer(tPipeLink(service_->endpoint()), "newcomer");
  EXPECT_EQ(newcomer.call<tGetInstance>({1}).first, 0);
  expectBounded("after the flood");
}

TEST_F(PipeFaultRun, HalfFramesAreBoundedInMemoryAndTime) {
  std::vector<std::unique_ptr<tPipeLink>> halves;
  std::vector<std::thread> writers;
  for (int i = 0; i < 16; ++i) {
    halves.push_back(std::make_unique<tPipeLink>(service_->endpoint()));
    tPipeLink* link = halves.back().get();
    writers.emplace_back([link, i] {
      link->sendAll(helloAs(("half" + std::to_string(i)).c_str()) + halfFrame(4u << 20));
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_TRUE(service_->logs("holds part of a request while")) << service_->log();
  expectBounded("with half frames held");
  expectBystandersWhole();
  EXPECT_TRUE(service_->logs("did not complete a request within")) << service_->log();
  // Every half connection ends: the greeting's answer, then the end.
  for (auto& link : halves) {
    char byte;
    while (link->readAll(&byte, 1)) {
    }
  }
  expectBystandersWhole();
  expectBounded("after the half frames");
}

TEST_F(PipeFaultRun, WaitsByTheThousand) {
  {
    tPipeClient greedy(tPipeLink(service_->endpoint()), "greedy");
    std::vector<uint64_t> observers;
    size_t refused = 0;
    for (int i = 0; i < 80; ++i) {
      const auto made = greedy.call<tObserverCreate>({});
      if (made.first == 0) {
        observers.push_back(made.second.observer);
      } else {
        EXPECT_EQ(made.first, QZKELU_STATUS_BUSY);
        ++refused;
      }
    }
    EXPECT_EQ(refused, 16u);
    ASSERT_FALSE(observers.empty());
    constexpr uint32_t kWaits = 8192 + 100;
    const uint32_t first = greedy.send<tWaitForEvent>({observers[0]});
    for (uint32_t i = 1; i < kWaits; ++i) {
      greedy.send<tWaitForEvent>({observers[i % observers.size()]});
    }
    const uint32_t last = first + kWaits - 1;
    greedy.watch(first, last);
    EXPECT_EQ(greedy.call<tGetInstance>({1}).first, 0);
    const std::vector<uint32_t> answered = greedy.arrivals(first, last, 0);
    EXPECT_EQ(answered.size(), 100u);
    for (uint32_t id : answered) {
      ASSERT_EQ(greedy.answer<tWaitForEvent>(id).first, QZKELU_STATUS_BUSY) << id;
    }
    expectBystandersWhole();
    expectBounded("with 8192 waits pending");
  }
  for (int i = 0; i < 500 && service_->threads() > baseThreads_; ++i) Sleep(10);
  EXPECT_LE(service_->threads(), baseThreads_);
  expectBystandersWhole();
}

TEST_F(PipeFaultRun, AGiantSnapshotIsRefusedAndNothingIsDropped) {
  {
    tPipeClient giant(tPipeLink(service_->endpoint()), "giant");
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
    EXPECT_EQ(giant.call<tSnapshot>({}).first, QZKELU_STATUS_OUT_OF_MEMORY);
    EXPECT_EQ(giant.call<tGetInstance>({1}).first, 0);
    expectBounded("with a giant snapshot");
  }
  ASSERT_TRUE(service_->logs("cleaned up after pid")) << service_->log();
  for (int i = 0; i < 200; ++i) {
    if (bystanders_.first().call<tSnapshot>({}).first == 0) break;
    Sleep(10);
  }
  expectBystandersWhole();
}

// A killed service: this process's next call fails with no service, and a
// service started again on the same pipe serves a new client.
TEST_F(PipeFaultRun, AKilledServiceFailsEveryCallAndAFreshOneServes) {
  ASSERT_EQ(qzkelu_sim_connect(service_->endpoint().c_str()), 0);
  tPlainStatus status = 0;
  iKelManager2* routes = iKelManager2::getInstance(status);
  ASSERT_NE(routes, nullptr);
  tInterconnectRouteRequest request;
  request.sourceBus.assign("B1");
  request.destinationBus.assign("B1");
  request.deviceToken.assign("holder");
  request.sourceLine = request.destinationLine = 4;
  tKelRouteHandle handle = 0;
  routes->createRoute(request, handle, status);
  routes->reserve(handle, status);
  ASSERT_EQ(status, 0);
  service_->kill();
  routes->program(handle, status);
  EXPECT_EQ(status, QZKELU_STATUS_NO_SERVICE);
  bystanders_.clear();
  service_->start();
  tPipeClient fresh(tPipeLink(service_->endpoint()), "fresh");
  EXPECT_EQ(fresh.call<tGetInstance>({2}).first, 0);
  const auto taken = fresh.call<tSnapshot>({});
  EXPECT_NE(taken.second.snapshot.text.find("\"routes\":[]"), std::string::npos);
}

}  // namespace
