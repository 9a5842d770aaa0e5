// What a service client answers from what it knows: the same answers as a
// process of its own, faults that a test arms never hidden, the listing kept
// true by the service's word, and a session made in a few round trips
// whatever the system's size. A proxy between the clients and the service
// counts the requests that go through it; the test process itself never
// uses qzkelu, so each forked child starts without a system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AbiHost.h"
#include "ServiceFixture.h"
#include "SnapshotTestUtil.h"
#include "qzkelu/qzkelu.h"
#include "qzkelu/qzkelu_sim.h"
#include "qzkelu/remote/tRemoteProtocol.h"

namespace {

// The processes and their signals are those of the other service tests.
using servicetest::tGate;
using servicetest::waitExit;

int listenOn(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int connectTo(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Passes bytes between clients and the service and counts the requests of
// each operation that the clients send.
// A process of its own (the test's stays single-threaded, so that its
// children may start threads), its counts in memory shared with the test.
class tCountingProxy {
 public:
  tCountingProxy(std::string listenPath, std::string servicePath)
      : service_(std::move(servicePath)) {
    void* shared =
        ::mmap(nullptr, sizeof(tCounts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(shared, MAP_FAILED);
    counts_ = new (shared) tCounts();
    listen_ = listenOn(listenPath);
    EXPECT_GE(listen_, 0);
    EXPECT_EQ(::pipe(stop_), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      run();
      ::_exit(0);
    }
  }
  ~tCountingProxy() {
    (void)!::write(stop_[1], "x", 1);
    waitExit(pid_, 10);
    ::close(listen_);
    ::close(stop_[0]);
    ::close(stop_[1]);
    ::munmap(counts_, sizeof(tCounts));
  }
  uint64_t count(uint8_t op) const { return (*counts_)[op].load(); }
  // Requests whose caller waits for the answer: all but those the client
  // sends without waiting (the watch of the listing, the counts of calls
  // it answered, the attachments it answered handed over and given back).
  uint64_t roundTrips() const {
    using namespace nQzkeluRemote;
    uint64_t total = 0;
    for (size_t op = 0; op < counts_->size(); ++op) {
      if (op != kOpWatchBuses && op != kOpCountCalls && op != kOpAttachListed &&
          op != kOpDetachListed && op != kOpHello) {
        total += (*counts_)[op].load();
      }
    }
    return total;
  }

 private:
  struct tPair {
    int client = -1;
    int service = -1;
    std::string pending;  // client bytes of a frame not yet whole
  };

  void countFrames(tPair& pair) {
    for (;;) {
      if (pair.pending.size() < 4) return;
      uint32_t length = 0;
      std::memcpy(&length, pair.pending.data(), 4);
      if (pair.pending.size() < 4 + static_cast<size_t>(length)) return;
      if (length >= 5) (*counts_)[static_cast<uint8_t>(pair.pending[8])].fetch_add(1);
      pair.pending.erase(0, 4 + length);
    }
  }

  void run() {
    std::vector<tPair> pairs;
    for (;;) {
      std::vector<pollfd> fds = {{stop_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
      for (const tPair& p : pairs) {
        fds.push_back({p.client, POLLIN, 0});
        fds.push_back({p.service, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) break;
      if (fds[1].revents & POLLIN) {
        tPair p;
        p.client = ::accept(listen_, nullptr, nullptr);
        p.service = connectTo(service_);
        if (p.client >= 0 && p.service >= 0) {
          pairs.push_back(p);
        } else {
          ::close(p.client);
          ::close(p.service);
        }
        continue;
      }
      for (size_t i = 0; i < pairs.size(); ++i) {
        tPair& p = pairs[i];
        bool closed = false;
        for (int side = 0; side < 2 && !closed; ++side) {
          if (fds[2 + 2 * i + side].revents == 0) continue;
          const int from = side == 0 ? p.client : p.service;
          const int to = side == 0 ? p.service : p.client;
          char buffer[65536];
          const ssize_t n = ::read(from, buffer, sizeof buffer);
          if (n <= 0) {
            closed = true;
            break;
          }
          if (side == 0) {
            p.pending.append(buffer, static_cast<size_t>(n));
            countFrames(p);
          }
          for (ssize_t sent = 0; sent < n;) {
            const ssize_t w = ::write(to, buffer + sent, static_cast<size_t>(n - sent));
            if (w <= 0) break;
            sent += w;
          }
        }
        if (closed) {
          ::close(p.client);
          ::close(p.service);
          p.client = -1;
        }
      }
      std::vector<tPair> open;
      for (tPair& p : pairs) {
        if (p.client >= 0) open.push_back(std::move(p));
      }
      pairs.swap(open);
    }
    for (tPair& p : pairs) {
      ::close(p.client);
      ::close(p.service);
    }
  }

  std::string service_;
  int listen_ = -1;
  int stop_[2] = {-1, -1};
  using tCounts = std::array<std::atomic<uint64_t>, 256>;
  static_assert(std::atomic<uint64_t>::is_always_lock_free, "shared between processes");

  tCounts* counts_ = nullptr;
  pid_t pid_ = 0;
};

// A service of the test's own, and the proxy in front of it.
class tService {
 public:
  tService() {
    char dir[] = "/tmp/qzkelud-rt.XXXXXX";
    dir_ = ::mkdtemp(dir);
    endpoint_ = dir_ + "/s.sock";
    start();
    proxy_ = std::make_unique<tCountingProxy>(dir_ + "/proxy.sock", endpoint_);
  }
  ~tService() {
    proxy_.reset();
    stop();
    std::system(("rm -rf " + dir_).c_str());
  }
  void start() {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open((dir_ + "/log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(fd, 2);
      ::close(fd);
      ::execl(QZKELUD, QZKELUD, "--endpoint", endpoint_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 1000; ++i) {
      const int fd = connectTo(endpoint_);
      if (fd >= 0) {
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "qzkelud did not start";
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    EXPECT_EQ(waitExit(pid_, 10), 0);
    pid_ = 0;
  }
  void kill9() {
    ::kill(pid_, SIGKILL);
    waitExit(pid_, 10);
    pid_ = 0;
  }
  const tCountingProxy& proxy() const { return *proxy_; }
  std::string proxyEndpoint() const { return dir_ + "/proxy.sock"; }
  const std::string& endpoint() const { return endpoint_; }

  // `body` in a child that uses the service through the proxy.
  pid_t spawn(std::function<int()> body) const {
    const std::string endpoint = proxyEndpoint();
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (qzkelu_sim_connect(endpoint.c_str()) != 0) ::_exit(90);
      ::_exit(body());
    }
    return pid;
  }

 private:
  std::string dir_;
  std::string endpoint_;
  pid_t pid_ = 0;
  std::unique_ptr<tCountingProxy> proxy_;
};

// What `body` writes, run in a child: over the service when `service` is
// given, else with a system of the child's own. `meanwhile` runs in the
// test while the child runs.
std::string transcriptOf(const tService* service, std::function<std::string()> body,
                         std::function<void()> meanwhile = {}) {
  int fds[2];
  if (::pipe(fds) != 0) return "";
  auto write = [&] {
    const std::string text = body();
    return ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
  };
  pid_t pid;
  if (service != nullptr) {
    pid = service->spawn(write);
  } else {
    pid = ::fork();
    if (pid == 0) {
      // Its own system, also where the whole suite runs against a service.
      ::unsetenv("QZKELU_SERVER");
      ::_exit(write());
    }
  }
  ::close(fds[1]);
  if (meanwhile) meanwhile();
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(fds[0]);
  EXPECT_EQ(waitExit(pid, 60), 0);
  return text;
}

// `count` PXI chassis of seven buses each: three trigger segments, a star
// trigger and the three DStar buses.
std::string chassisSystem(int count) {
  const char* sixteen = "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]";
  std::string buses;
  for (int c = 1; c <= count; ++c) {
    const std::string n = std::to_string(c);
    for (int s = 1; s <= 3; ++s) {
      buses += R"({"name":"PXIChassis)" + n + "TriggerBus" + std::to_string(s) +
               R"(","class":"trig","type":"tpxi","lines":[0,1,2,3,4,5,6,7],"chassis":)" + n +
               R"(,"segment":)" + std::to_string(s) + "},";
    }
    buses += R"({"name":"PXIChassis)" + n +
             R"(StarTrigger1","class":"trig","type":"tpxs","lines":)" + sixteen + "},";
    const char* letters[3][2] = {{"A", "pdsa"}, {"B", "pdsb"}, {"C", "pdsc"}};
    for (auto& l : letters) {
      buses += R"({"name":"PXIeChassis)" + n + "DStarTrigger" + l[0] +
               R"(_1","class":"trig","type":")" + l[1] + R"(","lines":)" + sixteen + "},";
    }
  }
  buses.pop_back();
  return "{\"buses\":[" + buses + "]}";
}

std::string callsOf(const std::string& snapshot, const char* operation) {
  return std::to_string(snapshottest::calls(snapshot, operation));
}

const char* const kDiscoveryCalls[] = {"getInstance",
                                       "getInstance2",
                                       "getInterconnectBuses",
                                       "attachToInterconnectBus",
                                       "detachFromInterconnectBus",
                                       "getName",
                                       "getLinePool",
                                       "createInterconnectBus",
                                       "releaseInterconnectBus"};

// The session of PXIChassis1 on `system` (empty: the default one): its
// terminals, then the manager's counts of the discovery's calls. The
// session is made twice; `begin` and `end` bracket the second making.
std::string sessionTranscript(const std::string& system, tGate* begin = nullptr,
                              tGate* began = nullptr, tGate* end = nullptr) {
  std::string out;
  if (!system.empty()) {
    char error[256] = "";
    if (qzkelu_sim_load(system.c_str(), error, sizeof error) != 0) return error;
  }
  std::string libraryError;
  const abihost::tExports& x = abihost::loadedLibrary(&libraryError).x;
  if (!libraryError.empty()) return libraryError;
  for (int round = 0; round < 2; ++round) {
    if (round == 1 && begin != nullptr) {
      begin->open();
      if (!began->wait()) return "no go";
    }
    abihost::tHostStatus status;
    qzkelraSession* session = x.createSession("PXIChassis1", nullptr, status.get());
    if (round == 1 && end != nullptr) {
      // Counted before anything else goes out.
      end->open();
      if (!began->wait()) return "not counted";
    }
    if (session == nullptr || status->code != 0)
      return "createSession: " + std::to_string(status->code);
    qzkelraTerminalIterator* it = x.getAllTerminals(session, status.get());
    for (; it != nullptr && !x.isEnd(it); x.next(it, status.get())) {
      out += x.getStringAttribute(it, "name", status.get());
      out += ' ';
      out += x.getStringAttribute(it, "busName", status.get());
      out += '\n';
    }
    if (it != nullptr) x.destroyIterator(it);
    x.destroySession(session);
  }
  const std::string snapshot = snapshottest::snapshot();
  for (const char* op : kDiscoveryCalls)
    out += std::string(op) + " " + callsOf(snapshot, op) + "\n";
  return out;
}

TEST(RoundTrips, ASessionIsMadeInAFewRoundTripsWithTheSameTerminalsAndCounts) {
  struct tCase {
    const char* name;
    std::string system;
  };
  const std::vector<tCase> cases = {{"default system", ""}, {"896 buses", chassisSystem(128)}};
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.name);
    tService service;
    const std::string own = transcriptOf(nullptr, [&] { return sessionTranscript(c.system); });
    ASSERT_NE(own.find("PXIChassis1TriggerBus1/PXI_Trig0"), std::string::npos) << own;
    tGate begin, began, end;
    uint64_t before = 0, after = 0;
    const std::string remote = transcriptOf(
        &service, [&] { return sessionTranscript(c.system, &begin, &began, &end); },
        [&] {
          if (!begin.wait(30000)) return;
          before = service.proxy().roundTrips();
          began.open();
          if (!end.wait(30000)) return;
          after = service.proxy().roundTrips();
          began.open();
        });
    EXPECT_EQ(remote, own);
    // The second session: the instance, the listing and each bus's answers
    // known from one listBuses, the clock bus made and the star bus's
    // attachment handed to the service while it is held.
    ::testing::Test::RecordProperty(std::string("round_trips ") + c.name,
                                    std::to_string(after - before));
    EXPECT_GT(after, before);
    EXPECT_LE(after - before, 20u);
    EXPECT_EQ(service.proxy().count(nQzkeluRemote::kOpGetName), 0u);
    EXPECT_EQ(service.proxy().count(nQzkeluRemote::kOpGetLinePool), 0u);
    EXPECT_EQ(service.proxy().count(nQzkeluRemote::kOpAttachBus), 0u);
  }
}

// One pass over the calls that the client can answer itself, each call's
// status and answer written out.
void passOver(std::string& out) {
  tPlainStatus status = 0;
  iKelManager* kel = iKelManager::getInstance(status);
  out += "getInstance " + std::to_string(status) + (kel != nullptr ? " present\n" : " none\n");
  status = 0;
  iKelManager2* routes = iKelManager2::getInstance(status);
  out += "getInstance2 " + std::to_string(status) + (routes != nullptr ? " present\n" : " none\n");
  if (kel == nullptr) kel = iKelManager::getInstance(status);
  if (kel == nullptr) return;
  tKelTextList names;
  status = 0;
  kel->getInterconnectBuses(kKelClassTrig, names, status, kKelListDefault);
  out += "list " + std::to_string(status) + " " + std::to_string(names.size()) +
         (names.allocFailed() ? " alloc failed\n" : "\n");
  for (const char* name : {"PXIChassis1StarTrigger1", "B1"}) {
    status = 0;
    iInterconnectBus* bus = kel->attachToInterconnectBus(name, status);
    out += std::string("attach ") + name + " " + std::to_string(status) +
           (bus != nullptr ? " bus\n" : " none\n");
    if (bus == nullptr) continue;
    for (int i = 0; i < 2; ++i) {
      tKelText text;
      status = 0;
      bus->getName(text, status);
      out += "getName " + std::to_string(status) + " " + text.c_str() +
             (text.allocFailed() ? " alloc failed\n" : "\n");
      tLineSet pool;
      status = 0;
      bus->getLinePool(pool, status);
      std::string lines;
      for (uint32_t l = 0; l < 256; ++l) {
        if (pool.has(l)) lines += std::to_string(l) + ",";
      }
      out += "getLinePool " + std::to_string(status) + " " + lines + "\n";
      out += "getType " + std::to_string(bus->getType(status)) + "\n";
    }
    status = 0;
    kel->detachFromInterconnectBus(bus, status);
    out += "detach " + std::to_string(status) + "\n";
  }
}

std::string faultTranscript() {
  struct tFault {
    const char* what;
    bool answer;  // a wrong answer, else a fault
  };
  const tFault faults[] = {
      {"getInstance", false},
      {"getInstance2", false},
      {"getInterconnectBuses", false},
      {"listAllocation", false},
      {"attachToInterconnectBus", false},
      {"detachFromInterconnectBus", false},
      {"getLinePool", false},
      {"getName", false},
      {"nameAllocation", false},
      {"oddName", true},
      {"oddLinePool", true},
      {"vanishingBus", true},
  };
  std::string out;
  // Known first, so that the client would answer the calls itself.
  passOver(out);
  passOver(out);
  for (const tFault& f : faults) {
    out += std::string("---- ") + f.what + "\n";
    const int32_t armed =
        f.answer ? qzkelu_sim_injectAnswer(f.what, 1, 2) : qzkelu_sim_injectFault(f.what, -7, 1, 2);
    out += "armed " + std::to_string(armed) + "\n";
    for (int i = 0; i < 3; ++i) passOver(out);
    qzkelu_sim_clearFaults();
    passOver(out);
  }
  // A fault armed while an attachment answered by the client is held.
  tPlainStatus status = 0;
  iKelManager* kel = iKelManager::getInstance(status);
  iInterconnectBus* bus = kel->attachToInterconnectBus("PXIChassis1TriggerBus2", status);
  out += "held " + std::to_string(status) + "\n";
  qzkelu_sim_injectFault("getName", -9, 0, 1);
  qzkelu_sim_injectFault("detachFromInterconnectBus", -11, 0, 1);
  tKelText name;
  bus->getName(name, status);
  out += "getName " + std::to_string(status) + " " + name.c_str() + "\n";
  status = 0;
  kel->detachFromInterconnectBus(bus, status);
  out += "detach " + std::to_string(status) + "\n";
  status = 0;
  kel->detachFromInterconnectBus(bus, status);
  out += "detach " + std::to_string(status) + "\n";
  qzkelu_sim_clearFaults();
  const std::string snapshot = snapshottest::snapshot();
  for (const char* op : kDiscoveryCalls)
    out += std::string(op) + " " + callsOf(snapshot, op) + "\n";
  out += snapshot.find("\"attached\":1") == std::string::npos ? "nothing attached\n" : "attached\n";
  return out;
}

TEST(RoundTrips, FaultsAndWrongAnswersAreNeverHiddenByWhatTheClientKnows) {
  tService service;
  const std::string own = transcriptOf(nullptr, faultTranscript);
  ASSERT_NE(own.find("getName -7"), std::string::npos) << own;
  EXPECT_EQ(transcriptOf(&service, faultTranscript), own);
}

TEST(RoundTrips, TheListingKnownIsKeptTrueByTheServicesWord) {
  tService service;
  tGate listed, made, seen, released;
  const pid_t lister = service.spawn([&] {
    tPlainStatus status = 0;
    iKelManager* kel = iKelManager::getInstance(status);
    tKelTextList names;
    kel->getInterconnectBuses(kKelClassTrig, names, status, kKelListDefault);
    listed.open();
    if (!made.wait()) return 1;
    // Made by another client after this one's listing: asked of the service.
    iInterconnectBus* bus = kel->attachToInterconnectBus("Extra", status);
    if (bus == nullptr || status != 0) return 2;
    kel->detachFromInterconnectBus(bus, status);
    tKelTextList again;
    kel->getInterconnectBuses(kKelClassTrig, again, status, kKelListDefault);
    if (status != 0) return 3;
    seen.open();
    if (!released.wait()) return 4;
    // The service's word of the release travels as fast as any answer; the
    // client's reader is given the time to read it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    bus = kel->attachToInterconnectBus("Extra", status);
    if (bus != nullptr || status != QZKELU_STATUS_UNKNOWN_BUS) return 5;
    return 0;
  });
  const pid_t maker = service.spawn([&] {
    if (!listed.wait()) return 1;
    tPlainStatus status = 0;
    iKelManager* kel = iKelManager::getInstance(status);
    tLineSet one;
    one.add(0);
    const tKelText none;
    iInterconnectBus* bus = kel->createInterconnectBus("Extra", kKelClassTrig, kKelTypeClock, one,
                                                       none, status, 0, 1, none);
    if (bus == nullptr || status != 0) return 2;
    made.open();
    if (!seen.wait()) return 3;
    kel->releaseInterconnectBus(bus, status);
    if (status != 0 || bus != nullptr) return 4;
    released.open();
    return 0;
  });
  EXPECT_EQ(waitExit(maker, 20), 0);
  EXPECT_EQ(waitExit(lister, 20), 0);
}

TEST(RoundTrips, AnAttachmentAnsweredByTheClientIsTheServicesBeforeItsNextRequest) {
  tService service;
  tGate held, checked, detached;
  const pid_t holder = service.spawn([&] {
    tPlainStatus status = 0;
    iKelManager* kel = iKelManager::getInstance(status);
    tKelTextList names;
    kel->getInterconnectBuses(kKelClassTrig, names, status, kKelListDefault);
    iInterconnectBus* bus = kel->attachToInterconnectBus("PXIChassis1TriggerBus3", status);
    if (bus == nullptr || status != 0) return 1;
    // Any request: the attachment goes ahead of it.
    if (qzkelu_sim_snapshot(nullptr, 0) == 0) return 2;
    held.open();
    if (!checked.wait()) return 3;
    kel->detachFromInterconnectBus(bus, status);
    if (status != 0 || qzkelu_sim_snapshot(nullptr, 0) == 0) return 4;
    detached.open();
    return 0;
  });
  ASSERT_TRUE(held.wait());
  EXPECT_EQ(
      transcriptOf(&service,
                   [] {
                     const std::string s = snapshottest::snapshot();
                     return std::to_string(qzkelu_sim_reset()) +
                            (s.find("\"attached\":1") != std::string::npos ? " attached" : " none");
                   }),
      std::to_string(QZKELU_STATUS_BUSY) + " attached");
  checked.open();
  ASSERT_TRUE(detached.wait());
  EXPECT_EQ(transcriptOf(&service, [] { return std::to_string(qzkelu_sim_reset()); }), "0");
  EXPECT_EQ(waitExit(holder, 10), 0);
}

// A child forked from a client shares its connection: its exit writes
// nothing on it (the counts of the parent's calls are the parent's to send).
// The child has none of its parent's threads, so a leak check at its exit
// would take their buffers for leaks.
bool gForkedToExit = false;

TEST(RoundTrips, AForkedChildsExitLeavesTheParentsConnectionAlone) {
  tService service;
  EXPECT_EQ(waitExit(service.spawn([] {
              tPlainStatus status = 0;
              iKelManager::getInstance(status);
              // Answered by the client: counts wait to go out.
              if (iKelManager::getInstance(status) == nullptr) return 1;
              const pid_t child = ::fork();
              if (child == 0) {
                gForkedToExit = true;
                std::exit(0);
              }
              if (waitExit(child, 10) != 0) return 2;
              // The next request's answer is its own.
              const std::string s = snapshottest::snapshot();
              if (s.find("\"calls\"") == std::string::npos) return 3;
              return snapshottest::calls(s, "getInstance") == 2 ? 0 : 4;
            }),
                     20),
            0);
}

TEST(RoundTrips, ALostServiceFailsWhatTheClientKnewAndAReconnectionForgetsIt) {
  tService service;
  tGate held, lost, restarted;
  const std::string endpoint = service.endpoint();
  const pid_t client = [&] {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // Straight to the service: the proxy would hide its death.
    if (qzkelu_sim_connect(endpoint.c_str()) != 0) ::_exit(90);
    ::_exit([&] {
      tPlainStatus status = 0;
      iKelManager* kel = iKelManager::getInstance(status);
      tKelTextList names;
      kel->getInterconnectBuses(kKelClassTrig, names, status, kKelListDefault);
      iInterconnectBus* bus = kel->attachToInterconnectBus("PXIChassis1StarTrigger1", status);
      tKelText name;
      bus->getName(name, status);
      if (status != 0) return 1;
      held.open();
      if (!lost.wait()) return 2;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const int32_t kLost = QZKELU_STATUS_NO_SERVICE;
      status = 0;
      if (iKelManager::getInstance(status) != nullptr || status != kLost) return 3;
      status = 0;
      if (iKelManager2::getInstance(status) != nullptr || status != kLost) return 4;
      status = 0;
      bus->getName(name, status);
      if (status != kLost) return 5;
      status = 0;
      tLineSet pool;
      bus->getLinePool(pool, status);
      if (status != kLost) return 6;
      status = 0;
      if (kel->attachToInterconnectBus("PXIChassis1StarTrigger1", status) != nullptr ||
          status != kLost)
        return 7;
      status = 0;
      kel->detachFromInterconnectBus(bus, status);
      if (status != kLost) return 8;
      restarted.open();
      if (!lost.wait()) return 9;
      char message[256];
      if (qzkelu_sim_reconnect(message, sizeof message) != 0) return 10;
      char error[256];
      if (qzkelu_sim_load("{\"buses\":[]}", error, sizeof error) != 0) return 11;
      status = 0;
      kel = iKelManager::getInstance(status);
      if (kel == nullptr ||
          kel->attachToInterconnectBus("PXIChassis1StarTrigger1", status) != nullptr ||
          status != QZKELU_STATUS_UNKNOWN_BUS)
        return 12;
      return 0;
    }());
  }();
  ASSERT_TRUE(held.wait());
  service.kill9();
  lost.open();
  ASSERT_TRUE(restarted.wait());
  service.start();
  lost.open();
  EXPECT_EQ(waitExit(client, 20), 0);
}

}  // namespace

// LeakSanitizer's hook: no leak check in the child above.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() {
  return gForkedToExit ? 1 : 0;
}
