// The manager service with real processes: a service started for each test,
// clients forked from the test (which itself never uses qzkelu, so that every
// child starts without a connection), each bounded in time.
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AbiHost.h"
#include "ServiceFixture.h"
#include "SnapshotTestUtil.h"
#include "qzkelu/qzkelu.h"
#include "qzkelu/qzkelu_sim.h"
#include "qzkelu/remote/tRemoteOps.h"
#include "qzkelu/remote/tRemoteProtocol.h"

namespace {

using namespace servicetest;

TEST(Service, ConflictBetweenProcessesIsTheManagersRefusal) {
  tService service;
  tGate held, done;
  const pid_t holder = service.spawn([&] {
    tPlainStatus status = 0;
    if (reserveLine(3, "first", status) == 0 || status != 0) return 1;
    held.open();
    return done.wait() ? 0 : 2;
  });
  ASSERT_TRUE(held.wait());
  EXPECT_EQ(service.run([] {
    tPlainStatus status = 0;
    tKelRouteHandle handle = 0;
    routes().createRoute(lineOf("B1", 3, "second"), handle, status);
    if (status != QZKELU_STATUS_CONFLICT || handle != 0) return 1;
    // Another line is free; the same line with the holder's token is not
    // a conflict either (one driver owns both).
    status = 0;
    if (reserveLine(4, "second", status) == 0 || status != 0) return 2;
    if (reserveLine(3, "first", status) == 0 || status != 0) return 3;
    return 0;
  }),
            0);
  done.open();
  EXPECT_EQ(waitExit(holder, 10), 0);
  EXPECT_EQ(service.stop(), 0);
}

TEST(Service, KillNineFreesEverythingWithinASecond) {
  tService service;
  tGate held;
  const pid_t holder = service.spawn([&] {
    tPlainStatus status = 0;
    tKelRouteHandle a = reserveLine(1, "victim", status);
    tKelRouteHandle b = reserveLine(2, "victim", status);
    routes().program(b, status);
    iKelManager* kel = iKelManager::getInstance(status);
    kel->attachToInterconnectBus("PXIChassis1TriggerBus1", status);
    tLineSet one;
    one.add(0);
    const tKelText none;
    kel->createInterconnectBus("VictimClock", kKelClassTrig, kKelTypeClock, one, none, status, 0, 1,
                               none);
    iKELObserver::create(status);
    if (a == 0 || b == 0 || status != 0) return 1;
    held.open();
    ::pause();
    return 0;
  });
  ASSERT_TRUE(held.wait());
  const std::string before = service.snapshot();
  ASSERT_NE(before.find("\"state\":\"programmed\""), std::string::npos) << before;
  ASSERT_NE(before.find("\"program\":\"qzkelra_servic"), std::string::npos) << before;
  ::kill(holder, SIGKILL);
  const auto killed = Clock::now();
  EXPECT_EQ(waitExit(holder, 5), -1);
  ASSERT_TRUE(service.logs("cleaned up after pid " + std::to_string(holder)));
  const double seconds = std::chrono::duration<double>(Clock::now() - killed).count();
  EXPECT_LT(seconds, 1.0);
  EXPECT_NE(service.log().find(": 2 routes, 1 attachments, 1 made buses, 1 observers"),
            std::string::npos)
      << service.log();
  const std::string after = service.snapshot();
  EXPECT_NE(after.find("\"routes\":[]"), std::string::npos) << after;
  EXPECT_EQ(after.find("VictimClock"), std::string::npos) << after;
  EXPECT_NE(after.find("\"observers\":0"), std::string::npos) << after;
  EXPECT_EQ(after.find("\"attached\":1"), std::string::npos) << after;
  // The lines are free for the next process.
  EXPECT_EQ(service.run([] {
    tPlainStatus status = 0;
    return reserveLine(1, "next", status) != 0 && status == 0 ? 0 : 1;
  }),
            0);
}

TEST(Service, DemotionReachesASessionInAnotherProcess) {
  tService service;
  tGate listening, told;
  const pid_t session = service.spawn([&] {
    std::string error;
    abihost::tLibrary& library = abihost::loadedLibrary(&error);
    if (!error.empty()) return 1;
    static std::atomic<int> calls{0};
    abihost::tHostStatus status;
    qzkelraSession* s = library.x.createSessionWithDemotionFunc(
        "PXIChassis1", nullptr,
        [](void*, uint32_t reason, qzStatus*) {
          if (reason == 101) calls.fetch_add(1);
        },
        nullptr, status.get());
    if (s == nullptr || status->code != 0) return 2;
    listening.open();
    for (int i = 0; i < 1000 && calls.load() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    library.x.destroySession(s);
    return calls.load() == 1 ? 0 : 3;
  });
  ASSERT_TRUE(listening.wait());
  // The session's worker waits on its observer before the demotion comes.
  for (int i = 0; i < 200 && service.snapshot().find("\"observers\":1") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(service.run([] { return qzkelu_sim_demote("PXIChassis1TriggerBus2") == 0 ? 0 : 1; }),
            0);
  EXPECT_EQ(waitExit(session, 15), 0);
}

TEST(Service, ControlIsScopedToTheClient) {
  tService service;
  tGate held, done;
  const pid_t holder = service.spawn([&] {
    // A fault of this client, which the other never sees.
    if (qzkelu_sim_injectFault("reserve", -7, 0, 0) != 0) return 1;
    tPlainStatus status = 0;
    if (reserveLine(5, "holder", status) == 0 || status != -7) return 2;
    qzkelu_sim_clearFaults();
    status = 0;
    if (reserveLine(5, "holder", status) == 0 || status != 0) return 3;
    held.open();
    return done.wait() ? 0 : 4;
  });
  ASSERT_TRUE(held.wait());
  EXPECT_EQ(service.run([] {
    char error[256] = "";
    if (qzkelu_sim_reset() != QZKELU_STATUS_BUSY) return 1;
    if (qzkelu_sim_load("{\"buses\":[]}", error, sizeof error) != QZKELU_STATUS_BUSY) return 2;
    if (std::strcmp(error, "other clients hold manager objects") != 0) return 3;
    tPlainStatus status = 0;
    // No fault of the holder reaches this client.
    if (reserveLine(6, "other", status) == 0 || status != 0) return 4;
    return 0;
  }),
            0);
  done.open();
  EXPECT_EQ(waitExit(holder, 10), 0);
  EXPECT_TRUE(service.logs("cleaned up after pid " + std::to_string(holder)));
  // Nobody holds anything now: a reset goes through.
  EXPECT_EQ(service.run([] { return qzkelu_sim_reset() == 0 ? 0 : 1; }), 0);
  EXPECT_NE(service.log().find("reset by pid"), std::string::npos);
}

// Clients that break the protocol lose their connection, and only theirs.
TEST(Service, SurvivesClientsThatBreakTheProtocol) {
  struct tCase {
    const char* name;
    std::function<std::string()> bytes;
    bool stopsReading;
    const char* logged;
  };
  const std::vector<tCase> cases = {
      {"garbage", [] { return std::string("GET / HTTP/1.1\r\n\r\n"); }, false, "bad frame length"},
      {"oversized", [] { return std::string("\xff\xff\xff\xff", 4); }, false, "bad frame length"},
      {"empty frame", [] { return std::string(4, '\0'); }, false, "bad frame length"},
      {"unknown operation",
       [] { return hello() + beginRequest(2, static_cast<nQzkeluRemote::tOp>(200)).frame(); },
       false, "malformed request: unknown operation 200"},
      {"truncated arguments",
       [] { return hello() + beginRequest(2, nQzkeluRemote::kOpReserve).frame(); }, false,
       "malformed request: reserve request truncated"},
      {"mid-frame", [] { return hello() + std::string("\x40\x00\x00\x00partial", 11); }, false,
       "disconnected mid-frame"},
      {"stops reading",
       [] {
         std::string bytes = hello();
         const std::string request = beginRequest(2, nQzkeluRemote::kOpSnapshot).frame();
         for (int i = 0; i < 4000; ++i) bytes += request;  // 4000 x ~1.2 KB
         return bytes;
       },
       true, "does not read its responses"},
  };
  // A small limit of unread responses, so that a client that stops reading
  // reaches it soon.
  tService service({"--max-unread", "1048576"});
  tGate held, done;
  // A client in good standing all along.
  const pid_t bystander = service.spawn([&] {
    tPlainStatus status = 0;
    if (reserveLine(7, "bystander", status) == 0 || status != 0) return 1;
    held.open();
    if (!done.wait(60000)) return 2;
    return qzkelu_sim_snapshot(nullptr, 0) > 0 ? 0 : 3;
  });
  ASSERT_TRUE(held.wait());
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = service.raw();
    if (c.stopsReading) {
      std::thread writer([&] { sendAll(fd, c.bytes()); });
      EXPECT_TRUE(service.logs(c.logged, 60000)) << service.log();
      writer.join();
    } else {
      EXPECT_TRUE(sendAll(fd, c.bytes()));
      if (std::string(c.name) == "mid-frame") ::shutdown(fd, SHUT_WR);
      EXPECT_TRUE(service.logs(c.logged)) << service.log();
    }
    ::close(fd);
    EXPECT_TRUE(service.alive());
    // Another process still gets its answers.
    EXPECT_EQ(service.run([] {
      tPlainStatus status = 0;
      return iKelManager::getInstance(status) != nullptr && status == 0 ? 0 : 1;
    }),
              0);
  }
  done.open();
  EXPECT_EQ(waitExit(bystander, 20), 0);
  EXPECT_EQ(service.stop(), 0);
}

// An attachBus request (id 2) whose frame has `payload` bytes of payload.
std::string attachOfPayload(uint32_t payload) {
  tWriter w = beginRequest(2, nQzkeluRemote::kOpAttachBus);
  w.text(std::string(payload - 9, 'N').c_str(), payload - 9);  // id, op and length: 9 bytes
  return w.frame();
}

// A frame of exactly the limit is served; one byte more, or a text with a NUL
// inside, closes that connection only, with its reason in the log.
TEST(Service, FramesUpToTheLimitAreServedAndABadOneClosesItsConnectionOnly) {
  const struct {
    const char* name;
    std::function<std::string()> request;
    const char* logged;  // nullptr: answered, and the connection stays
  } cases[] = {
      {"exactly the frame limit", [] { return attachOfPayload(16777216u); }, nullptr},
      {"one byte past the frame limit", [] { return attachOfPayload(16777217u); },
       "bad frame length"},
      {"a text with a NUL inside",
       [] {
         tWriter w = beginRequest(2, nQzkeluRemote::kOpAttachBus);
         w.text("Bus\0junk", 8);
         return w.frame();
       },
       "malformed request: attachBus request truncated or with a bad text"},
  };
  tService service;
  // A connection in good standing all along.
  const int bystander = service.raw();
  ASSERT_TRUE(sendAll(bystander, helloAs("bystander")));
  ASSERT_FALSE(readFrame(bystander, 5000).empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = service.raw();
    ASSERT_TRUE(
        sendAll(fd, hello() + nQzkeluRemote::encodeRequest<nQzkeluRemote::tGetInstance>(1, {1})));
    ASSERT_FALSE(readFrame(fd, 5000).empty());
    ASSERT_FALSE(readFrame(fd, 5000).empty());
    const size_t logged = service.log().size();
    std::thread writer([&] { sendAll(fd, c.request()); });
    if (c.logged == nullptr) {
      const std::string response = readFrame(fd, 10000);
      EXPECT_EQ(response.size(), 8u + 12u);  // id, status; bus and type
      nQzkeluRemote::tReader r(response);
      EXPECT_EQ(r.u32(), 2u);
      EXPECT_EQ(r.i32(), QZKELU_STATUS_UNKNOWN_BUS);  // served: no bus of that name
      EXPECT_EQ(r.u64(), 0u);
      EXPECT_TRUE(r.ok());
      EXPECT_FALSE(closedByService(fd, 200));
    } else {
      EXPECT_TRUE(closedByService(fd, 10000));
      EXPECT_TRUE(service.logs(c.logged)) << service.log();
    }
    writer.join();
    ::close(fd);
    EXPECT_EQ(service.log().find("malformed", logged) == std::string::npos &&
                  service.log().find("bad frame", logged) == std::string::npos,
              c.logged == nullptr)
        << service.log().substr(logged);
    // The other connection is still served.
    ASSERT_TRUE(sendAll(bystander, beginRequest(3, nQzkeluRemote::kOpSnapshot).frame()));
    EXPECT_FALSE(readFrame(bystander, 5000).empty());
  }
  ::close(bystander);
  EXPECT_EQ(service.stop(), 0);
}

// With every file descriptor in use the service waits before accepting again
// (instead of trying again at once, at full speed), says so a few times
// rather than per attempt, and serves new clients once descriptors are free.
TEST(Service, BacksOffWhenNoFileDescriptorIsLeft) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' runtime opens descriptors for its own checks (a pipe to
  // probe memory before it reads a vptr), so a service with none left reports
  // false errors there.
  GTEST_SKIP() << "a service out of file descriptors cannot be checked under the sanitizers";
#endif
  tService service({}, [] {
    rlimit limit{64, 64};
    ::setrlimit(RLIMIT_NOFILE, &limit);
  });
  // More connections than the service has descriptors: the rest wait in its
  // backlog.
  std::vector<int> held;
  for (int i = 0; i < 80; ++i) {
    const int fd = connectNow(service.endpoint());
    if (fd >= 0) held.push_back(fd);
  }
  ASSERT_GT(held.size(), 64u);
  ASSERT_TRUE(service.logs("accept: Too many open files")) << service.log();
  const double before = cpuSeconds(service.pid());
  for (int i = 0; i < 100; ++i) {
    const int fd = connectNow(service.endpoint());
    if (fd >= 0) ::close(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const double spent = cpuSeconds(service.pid()) - before;
  // A loose bound: trying again at once keeps a whole core busy (about 1.5 s
  // here).
  EXPECT_GE(spent, 0.0);
  EXPECT_LT(spent, 0.5) << "service used " << spent << " s of processor time in 1.5 s";
  EXPECT_TRUE(service.alive());
  for (int fd : held) ::close(fd);
  EXPECT_EQ(service.run([] {
    tPlainStatus status = 0;
    return iKelManager::getInstance(status) != nullptr && status == 0 ? 0 : 1;
  }),
            0);
  EXPECT_TRUE(service.logs("accept: working again after")) << service.log();
  const std::string log = service.log();
  EXPECT_LE(countOf(log, "accept:"), 8u) << log.substr(0, 4000);
  EXPECT_LT(log.size(), 64u * 1024) << log.substr(0, 4000);
  EXPECT_EQ(service.stop(), 0);
}

// A request begun and never finished is closed after --frame-timeout, with a
// log line; the other clients keep their routes and get their answers.
TEST(Service, AHalfSentRequestIsClosedAfterTheFrameTimeout) {
  tService service({"--frame-timeout", "1"});
  tGate held, done;
  const pid_t bystander = service.spawn([&] {
    tPlainStatus status = 0;
    if (reserveLine(6, "bystander", status) == 0 || status != 0) return 1;
    held.open();
    if (!done.wait(30000)) return 2;
    status = 0;
    return iKelManager::getInstance(status) != nullptr && status == 0 ? 0 : 3;
  });
  tChildGuard guard{bystander};
  ASSERT_TRUE(held.wait());
  struct tCase {
    const char* name;
    size_t bytes;
  };
  const tCase cases[] = {{"length only", 0}, {"a few bytes", 100}, {"one MiB", 1u << 20}};
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t logged = countOf(service.log(), "did not complete a request within 1 s");
    const int fd = service.raw();
    std::thread writer([&] { sendAll(fd, helloAs("half") + halfFrame(c.bytes)); });
    EXPECT_TRUE(closedByService(fd, 10000));
    writer.join();
    ::close(fd);
    EXPECT_EQ(countOf(service.log(), "did not complete a request within 1 s"), logged + 1)
        << service.log();
    EXPECT_NE(service.snapshot().find("\"bystander\""), std::string::npos);
  }
  done.open();
  EXPECT_EQ(waitExit(bystander, 20), 0);
  EXPECT_EQ(service.stop(), 0);
}

// Half-sent requests past --max-buffered together: the connection whose
// bytes take the total past it is closed; the ones before it stay and the
// others are served.
TEST(Service, HalfRequestsPastTheTotalCloseTheNewestOffender) {
  tService service({"--max-buffered", std::to_string(3584u << 10)});  // 3.5 MiB
  std::vector<int> earlier;
  for (const char* name : {"half1", "half2", "half3"}) {
    const int fd = service.raw();
    EXPECT_TRUE(sendAll(fd, helloAs(name) + halfFrame(1u << 20)));
    earlier.push_back(fd);
  }
  const int newest = service.raw();
  std::thread writer([&] { sendAll(newest, helloAs("half4") + halfFrame(2u << 20)); });
  EXPECT_TRUE(closedByService(newest, 10000));
  writer.join();
  ::close(newest);
  EXPECT_TRUE(
      service.logs("(half4) holds part of a request while the requests of all clients "
                   "take more than 3670016 bytes"))
      << service.log();
  for (int fd : earlier) EXPECT_FALSE(closedByService(fd, 200));
  EXPECT_EQ(service.run([] {
    tPlainStatus status = 0;
    return reserveLine(2, "other", status) != 0 && status == 0 ? 0 : 1;
  }),
            0);
  const std::string log = service.log();
  // Each is named at its hello; none is closed.
  for (const char* name : {"(half1) ", "(half2) ", "(half3) "}) {
    EXPECT_EQ(log.find(name), std::string::npos) << log;
  }
  for (int fd : earlier) ::close(fd);
  EXPECT_EQ(service.stop(), 0);
}

// Responses left unread by several clients past --max-unread-total: the
// client whose response takes the total past it is closed, though it alone
// is below its own limit.
TEST(Service, UnreadResponsesPastTheTotalCloseTheNewestOffender) {
  const size_t snapshotSize = [] {
    tService probe;
    return probe.snapshot().size();
  }();
  ASSERT_GT(snapshotSize, 100u);
  constexpr size_t kTotal = 3u << 20;
  tService service({"--max-unread-total", std::to_string(kTotal)});
  // Each leaves about 2.5 MiB unread, less what the socket itself holds.
  const size_t requests = (5u << 19) / (snapshotSize + 12);
  auto unreadBy = [&](const char* name) {
    std::string bytes = helloAs(name);
    for (size_t i = 0; i < requests; ++i) {
      bytes += beginRequest(static_cast<uint32_t>(2 + i), nQzkeluRemote::kOpSnapshot).frame();
    }
    return bytes;
  };
  const int first = service.raw();
  EXPECT_TRUE(sendAll(first, unreadBy("unread1")));
  // Answered after the first client's requests, which came before.
  EXPECT_EQ(service.run([] { return qzkelu_sim_snapshot(nullptr, 0) > 0 ? 0 : 1; }), 0);
  EXPECT_EQ(service.log().find("(unread1) "), std::string::npos) << service.log();
  const int second = service.raw();
  EXPECT_TRUE(sendAll(second, unreadBy("unread2")));
  EXPECT_TRUE(service.logs("(unread2) leaves responses unread while all clients leave more than " +
                           std::to_string(kTotal) + " bytes unread"))
      << service.log();
  EXPECT_EQ(service.log().find("(unread1) "), std::string::npos) << service.log();
  EXPECT_EQ(service.run([] { return qzkelu_sim_snapshot(nullptr, 0) > 0 ? 0 : 1; }), 0);
  ::close(first);
  ::close(second);
  EXPECT_EQ(service.stop(), 0);
}

// A client that reads every response is never closed for leaving them
// unread, however many bytes it has read in all: the bytes written are taken
// off its count.
TEST(Service, AClientThatReadsEverythingStaysPastItsUnreadLimit) {
  const size_t snapshotSize = [] {
    tService probe;
    return probe.snapshot().size();
  }();
  ASSERT_GT(snapshotSize, 100u);
  struct tCase {
    size_t maxUnread;
    int snapshots;
  };
  const tCase cases[] = {{1048576, 2000}, {65536, 400}};
  for (const tCase& c : cases) {
    SCOPED_TRACE("--max-unread " + std::to_string(c.maxUnread));
    // The responses together are well past the limit.
    ASSERT_GT(snapshotSize * static_cast<size_t>(c.snapshots), 2 * c.maxUnread);
    tService service({"--max-unread", std::to_string(c.maxUnread)});
    const int snapshots = c.snapshots;
    EXPECT_EQ(service.run([snapshots] {
      for (int i = 0; i < snapshots; ++i) {
        if (qzkelu_sim_snapshot(nullptr, 0) == 0) return 1;
      }
      tPlainStatus status = 0;
      if (reserveLine(3, "reader", status) == 0 || status != 0) return 2;
      return qzkelu_sim_service(nullptr, 0) == 1 ? 0 : 3;
    }),
              0)
        << service.log();
    EXPECT_EQ(service.log().find("does not read its responses"), std::string::npos)
        << service.log();
    EXPECT_EQ(service.stop(), 0);
  }
}

// A response longer than --max-response (the frame limit by default) is not
// sent: the request fails with QZKELU_STATUS_OUT_OF_MEMORY and the
// connection goes on.
TEST(Service, AResponseLargerThanAllowedFailsAndTheConnectionStays) {
  tService service({"--max-response", "1024"});
  const int fd = service.raw();
  ASSERT_TRUE(sendAll(fd, helloAs("large") + beginRequest(2, nQzkeluRemote::kOpSnapshot).frame() +
                              beginRequest(3, nQzkeluRemote::kOpObserverCreate).frame()));
  // Three responses: hello, the failed snapshot (a null text), the observer.
  std::string bytes;
  std::vector<std::string> payloads;
  char buffer[4096];
  while (payloads.size() < 3) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    bytes.append(buffer, static_cast<size_t>(n));
    nQzkeluRemote::tFrameReader frames;
    frames.append(bytes.data(), bytes.size());
    payloads.clear();
    for (std::string payload; frames.next(payload) == nQzkeluRemote::tFrameReader::kFrame;) {
      payloads.push_back(payload);
    }
  }
  nQzkeluRemote::tReader snapshot(payloads[1]);
  EXPECT_EQ(snapshot.u32(), 2u);
  EXPECT_EQ(snapshot.i32(), QZKELU_STATUS_OUT_OF_MEMORY);
  EXPECT_EQ(snapshot.u32(), nQzkeluRemote::kNullText);
  EXPECT_TRUE(snapshot.done());
  nQzkeluRemote::tReader observer(payloads[2]);
  EXPECT_EQ(observer.u32(), 3u);
  EXPECT_EQ(observer.i32(), 0);
  EXPECT_NE(observer.u64(), 0u);
  EXPECT_TRUE(observer.done());
  EXPECT_TRUE(service.logs("client 1: the response to snapshot takes")) << service.log();
  ::close(fd);
  // Through the library: no snapshot, and the service is still there.
  EXPECT_EQ(service.run([] {
    if (qzkelu_sim_snapshot(nullptr, 0) != 0) return 1;
    tPlainStatus status = 0;
    if (reserveLine(1, "after", status) == 0 || status != 0) return 2;
    return qzkelu_sim_service(nullptr, 0) == 1 ? 0 : 3;
  }),
            0);
  EXPECT_EQ(service.stop(), 0);
}

TEST(Service, SixteenClientsAtOnceLoseNothing) {
  constexpr int kClients = 16;
  constexpr int kCycles = 10000 / 6;  // six manager calls per cycle
  tService service;
  std::vector<pid_t> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(service.spawn([c] {
      // Clients 0-7 own one line of B1 each, 8-15 one line of zLUN1.
      const char* bus = c < 8 ? "B1" : "zLUN1";
      const std::string token = "client" + std::to_string(c);
      for (int i = 0; i < kCycles; ++i) {
        tPlainStatus status = 0;
        tKelRouteHandle handle = 0;
        routes().createRoute(lineOf(bus, static_cast<uint32_t>(c % 8), token.c_str()), handle,
                             status);
        routes().reserve(handle, status);
        routes().program(handle, status);
        routes().unprogram(handle, status);
        routes().unreserve(handle, status);
        routes().deleteRoute(handle, status);
        if (status != 0 || handle == 0) return 1;
      }
      return 0;
    }));
  }
  for (pid_t pid : clients) EXPECT_EQ(waitExit(pid, 120), 0);
  const std::string after = service.snapshot();
  EXPECT_NE(after.find("\"routes\":[]"), std::string::npos);
  for (const char* op : {"\"createRoute\":", "\"reserve\":", "\"deleteRoute\":"}) {
    const size_t at = after.find(op, after.find("\"calls\""));
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(std::atoll(after.c_str() + at + std::strlen(op)), kClients * kCycles) << op;
  }
}

// Sixteen clients at once, each sending its requests without waiting for
// the answers: every client gets each of its answers, in the order of its
// requests, whatever the other clients do meanwhile.
TEST(Service, EachOfManyClientsGetsItsAnswersInTheOrderOfItsRequests) {
  using namespace nQzkeluRemote;
  constexpr int kClients = 16;
  constexpr uint32_t kRequests = 600;
  tService service;
  std::vector<pid_t> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(::fork());
    if (clients.back() != 0) continue;
    const int fd = service.raw();
    // Before the burst, one answer at a time: the names of the buses and
    // their ids.
    std::string bytes = helloAs("ordered");
    tGetInstance::tArgs manager;
    manager.which = 1;
    bytes += encodeRequest<tGetInstance>(2, manager);
    tGetBuses::tArgs list;
    list.classCode = kKelClassTrig;
    list.listCode = kKelListDefault;
    bytes += encodeRequest<tGetBuses>(3, list);
    if (!sendAll(fd, bytes) || readFrame(fd, 5000).empty() || readFrame(fd, 5000).empty()) {
      ::_exit(1);
    }
    tGetBuses::tResults buses;
    if (!decodeResults<tGetBuses>(readFrame(fd, 5000), buses) || buses.names.size() < 2) {
      ::_exit(2);
    }
    std::vector<std::pair<uint64_t, std::string>> known;
    uint32_t id = 4;
    for (const std::string& name : buses.names) {
      tAttachBus::tArgs attach;
      attach.name.set(name.c_str());
      tBusResults bus;
      if (!sendAll(fd, encodeRequest<tAttachBus>(id++, attach)) ||
          !decodeResults<tAttachBus>(readFrame(fd, 5000), bus) || bus.bus == 0) {
        ::_exit(3);
      }
      known.emplace_back(bus.bus, name);
    }
    // The burst: getName of the buses in a rotation of this client's own,
    // with a snapshot (a long answer) now and then.
    const uint32_t first = id;
    bytes.clear();
    for (uint32_t i = 0; i < kRequests; ++i) {
      if (i % 50 == 49) {
        bytes += beginRequest(first + i, nQzkeluRemote::kOpSnapshot).frame();
      } else {
        tGetName::tArgs name;
        name.bus = known[(i * (c + 1)) % known.size()].first;
        bytes += encodeRequest<tGetName>(first + i, name);
      }
    }
    if (!sendAll(fd, bytes)) ::_exit(4);
    for (uint32_t i = 0; i < kRequests; ++i) {
      const std::string answer = readFrame(fd, 20000);
      tReader r(answer);
      if (r.u32() != first + i || r.i32() != 0) ::_exit(5);
      if (i % 50 == 49) {
        if (answer.size() < 100) ::_exit(6);
        continue;
      }
      tGetName::tResults name;
      if (!decodeResults<tGetName>(answer, name) ||
          name.name.text != known[(i * (c + 1)) % known.size()].second) {
        ::_exit(7);
      }
    }
    ::close(fd);
    ::_exit(0);
  }
  for (pid_t pid : clients) EXPECT_EQ(waitExit(pid, 120), 0);
  EXPECT_TRUE(service.alive());
  EXPECT_EQ(service.stop(), 0);
}

// Threads of one process share its connection: whichever of them reads, each
// call gets its own answer, the long ones (snapshots) among them, and a
// thread blocked in a wait holds up none of them.
TEST(Service, ThreadsOfOneClientEachGetTheirOwnAnswers) {
  constexpr int kProcesses = 2;
  constexpr int kThreads = 5;  // one takes snapshots, each other its own line of B1
  constexpr int kCycles = 400;
  tService service;
  std::vector<pid_t> processes;
  for (int p = 0; p < kProcesses; ++p) {
    processes.push_back(service.spawn([p] {
      tPlainStatus status = 0;
      iKELObserver* observer = iKELObserver::create(status);
      if (observer == nullptr || status != 0) return 1;
      std::thread waiter([observer] {
        uint32_t kind = 0;
        tKelText bus;
        tPlainStatus s = 0;
        observer->waitForEvent(kind, bus, s);
      });
      std::atomic<int> failures{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          const std::string token = "p" + std::to_string(p) + "t" + std::to_string(t);
          const uint32_t line = static_cast<uint32_t>(p * (kThreads - 1) + t - 1);
          for (int i = 0; i < kCycles; ++i) {
            if (t == 0) {
              if (qzkelu_sim_snapshot(nullptr, 0) <= 0) ++failures;
              continue;
            }
            tPlainStatus s = 0;
            tKelRouteHandle handle = 0;
            routes().createRoute(lineOf("B1", line, token.c_str()), handle, s);
            if (s != 0 || handle == 0) {
              ++failures;
              continue;
            }
            // A handle that came from another thread's answer is reserved,
            // unreserved and deleted twice: one of the two fails.
            routes().reserve(handle, s);
            routes().unreserve(handle, s);
            routes().deleteRoute(handle, s);
            if (s != 0) ++failures;
          }
        });
      }
      for (std::thread& thread : threads) thread.join();
      observer->cancelWait();
      waiter.join();
      iKELObserver::destroy(observer);
      return failures.load() == 0 ? 0 : 2;
    }));
  }
  for (pid_t pid : processes) EXPECT_EQ(waitExit(pid, 120), 0);
  EXPECT_NE(service.snapshot().find("\"routes\":[]"), std::string::npos);
  EXPECT_EQ(service.stop(), 0);
}

// Runs `body` in a child that has not chosen a system yet; its exit status.
int inFreshChild(std::function<int()> body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return waitExit(pid, 20);
}

TEST(Service, ConnectingIsChosenOnceAndALostServiceFailsEveryCall) {
  tService service;
  // Refusals of qzkelu_sim_connect leave the process free to choose.
  EXPECT_EQ(inFreshChild([&] {
              if (qzkelu_sim_connect(nullptr) != QZKELU_STATUS_BAD_ARGUMENT) return 1;
              if (qzkelu_sim_connect("") != QZKELU_STATUS_BAD_ARGUMENT) return 2;
              if (qzkelu_sim_connect((service.dir() + "/none.sock").c_str()) !=
                  QZKELU_STATUS_NO_SERVICE) {
                return 3;
              }
              if (qzkelu_sim_connect(service.endpoint().c_str()) != 0) return 4;
              if (qzkelu_sim_connect(service.endpoint().c_str()) != QZKELU_STATUS_WRONG_STATE)
                return 5;
              return 0;
            }),
            0);
  // Once a process has used its own system, it stays with it.
  EXPECT_EQ(
      inFreshChild([&] {
        tPlainStatus status = 0;
        if (iKelManager::getInstance(status) == nullptr) return 1;
        return qzkelu_sim_connect(service.endpoint().c_str()) == QZKELU_STATUS_WRONG_STATE ? 0 : 2;
      }),
      0);
  // QZKELU_SERVER naming nothing: every call fails, no silent fallback.
  const std::string errors = service.dir() + "/errors";
  EXPECT_EQ(inFreshChild([&] {
              ::setenv("QZKELU_SERVER", (service.dir() + "/none.sock").c_str(), 1);
              ::dup2(::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
              tPlainStatus status = 0;
              if (iKelManager::getInstance(status) != nullptr || status != QZKELU_STATUS_NO_SERVICE)
                return 1;
              if (qzkelu_sim_reset() != QZKELU_STATUS_NO_SERVICE) return 2;
              return qzkelu_sim_snapshot(nullptr, 0) == 0 ? 0 : 3;
            }),
            0);
  // Said once, with the endpoint and the reason.
  EXPECT_EQ(readFile(errors), "qzkelu: no manager service at " + service.dir() +
                                  "/none.sock: No such file or directory\n");
  // The service going away mid-way: a blocked wait answers false, later
  // calls fail.
  tGate waiting;
  const pid_t client = service.spawn([&] {
    tPlainStatus status = 0;
    iKELObserver* observer = iKELObserver::create(status);
    if (observer == nullptr) return 1;
    waiting.open();
    uint32_t kind = 0;
    tKelText bus;
    if (observer->waitForEvent(kind, bus, status)) return 2;
    status = 0;
    if (iKelManager2::getInstance(status) != nullptr || status != QZKELU_STATUS_NO_SERVICE) {
      return 3;
    }
    return 0;
  });
  ASSERT_TRUE(waiting.wait());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(service.stop(), 0);
  EXPECT_EQ(waitExit(client, 10), 0);
  EXPECT_NE(service.log().find("1 observers"), std::string::npos) << service.log();
}

TEST(Service, RefusesPeersOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the service as another user";
  // The service runs as nobody; root can reach any socket, so its connection
  // is the other user's.
  char dir[] = "/tmp/qzkelud-nobody.XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  ASSERT_EQ(::chown(dir, 65534, 65534), 0);
  const std::string endpoint = std::string(dir) + "/s.sock";
  const std::string log = std::string(dir) + "/log";
  const pid_t service = ::fork();
  if (service == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(fd, 2);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
    ::execl(QZKELUD, QZKELUD, "--endpoint", endpoint.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 1000 && readFile(log).find("serving on") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (readFile(log).find("serving on") == std::string::npos) {
    ::kill(service, SIGKILL);
    waitExit(service, 5);
    std::system((std::string("rm -rf ") + dir).c_str());
    GTEST_SKIP() << "the service cannot run as nobody here: " << readFile(log);
  }
  // Our client side refuses a service of another user...
  const pid_t client = ::fork();
  if (client == 0)
    ::_exit(qzkelu_sim_connect(endpoint.c_str()) == QZKELU_STATUS_NO_SERVICE ? 0 : 1);
  EXPECT_EQ(waitExit(client, 10), 0);
  // ...and the service refuses us.
  for (int i = 0; i < 1000 && readFile(log).find("refused peer") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_NE(readFile(log).find("uid 0: not this user"), std::string::npos) << readFile(log);
  ::kill(service, SIGTERM);
  EXPECT_EQ(waitExit(service, 10), 0);
  std::system((std::string("rm -rf ") + dir).c_str());
}

// The service tells users apart by their user id, whatever their group.
TEST(Service, TellsPeersApartByTheirUserIdNotTheirGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  const struct {
    uid_t uid;
    gid_t gid;
    bool refused;
  } cases[] = {
      {65534, 0, true},   // another user in the service's group
      {0, 65534, false},  // the service's user in another group
      {65534, 65534, true},
  };
  tService service;
  // Reachable by every user, so that only the service's own check refuses.
  ASSERT_EQ(::chmod(service.dir().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(service.endpoint().c_str(), 0666), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE("uid " + std::to_string(c.uid) + " gid " + std::to_string(c.gid));
    const pid_t client = ::fork();
    if (client == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(c.gid) != 0 || ::setuid(c.uid) != 0) {
        ::_exit(126);
      }
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, service.endpoint().c_str(), sizeof address.sun_path - 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(125);
      // 0: answered; 1: closed without an answer (perhaps before the hello
      // went out).
      ::_exit(sendAll(fd, hello()) && !readFrame(fd, 5000).empty() ? 0 : 1);
    }
    EXPECT_EQ(waitExit(client, 10), c.refused ? 1 : 0);
    const std::string refusal =
        "refused peer pid " + std::to_string(client) + " uid " + std::to_string(c.uid);
    EXPECT_EQ(service.log().find(refusal + ": not this user") != std::string::npos, c.refused)
        << service.log();
  }
  EXPECT_EQ(service.stop(), 0);
}

// The client sends nothing to a listener of another user, and says why it
// has no service.
TEST(Service, AClientSendsNothingToAListenerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  char dir[] = "/tmp/qzkelud-other.XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  ASSERT_EQ(::chown(dir, 65534, 65534), 0);
  const std::string endpoint = std::string(dir) + "/s.sock";
  tGate listening;
  int got[2];
  ASSERT_EQ(::pipe(got), 0);
  // The listener, as nobody: how many bytes its one connection sent.
  const pid_t listener = ::fork();
  if (listener == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
      ::_exit(126);
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, endpoint.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
      ::_exit(125);
    }
    listening.open();
    // The client's two connections: qzkelu_sim_connect's, then first use's.
    size_t bytes = 0;
    for (int connection = 0; connection < 2; ++connection) {
      pollfd waiting{fd, POLLIN, 0};
      if (::poll(&waiting, 1, 5000) != 1) break;
      const int peer = ::accept(fd, nullptr, nullptr);
      char buffer[4096];
      pollfd p{peer, POLLIN, 0};
      while (::poll(&p, 1, 5000) == 1) {
        const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        bytes += static_cast<size_t>(n);
      }
      ::close(peer);
    }
    const std::string count = std::to_string(bytes);
    ::_exit(::write(got[1], count.data(), count.size()) > 0 ? 0 : 124);
  }
  tChildGuard guard{listener};
  ::close(got[1]);
  ASSERT_TRUE(listening.wait());
  int said[2];
  ASSERT_EQ(::pipe(said), 0);
  const pid_t client = ::fork();
  if (client == 0) {
    const int32_t connected = qzkelu_sim_connect(endpoint.c_str());
    // A failed connect decides nothing; first use through QZKELU_SERVER does.
    ::setenv("QZKELU_SERVER", endpoint.c_str(), 1);
    char message[512] = "";
    const int32_t served = qzkelu_sim_service(message, sizeof message);
    const std::string text =
        std::to_string(connected) + " " + std::to_string(served) + " " + message;
    ::_exit(::write(said[1], text.data(), text.size()) > 0 ? 0 : 1);
  }
  ::close(said[1]);
  EXPECT_EQ(waitExit(client, 10), 0);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(said[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(said[0]);
  const std::string noService = std::to_string(QZKELU_STATUS_NO_SERVICE);
  EXPECT_EQ(text, noService + " " + noService + " no manager service at " + endpoint +
                      ": served by another user, not this one");
  EXPECT_EQ(waitExit(listener, 10), 0);
  std::string bytes;
  for (ssize_t n; (n = ::read(got[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  ::close(got[0]);
  EXPECT_EQ(bytes, "0");
  std::system((std::string("rm -rf ") + dir).c_str());
}

TEST(Service, EndpointIsPrivateAndNotTakenTwice) {
  tService service;
  struct stat st {};
  ASSERT_EQ(::stat(service.endpoint().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second service on the same endpoint refuses to start.
  const pid_t second = ::fork();
  if (second == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::execl(QZKELUD, QZKELUD, "--endpoint", service.endpoint().c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  EXPECT_EQ(waitExit(second, 10), 2);
  EXPECT_TRUE(service.alive());
  EXPECT_EQ(service.stop(), 0);
  EXPECT_NE(::stat(service.endpoint().c_str(), &st), 0);  // removed on the way out
}

// The terminal names of a session of `chassis`, one per line, or "" when
// the session cannot be made.
std::string terminalNames(abihost::tLibrary& library, qzkelraSession*& session,
                          const char* chassis) {
  abihost::tHostStatus status;
  session = library.x.createSession(chassis, abihost::tTextAllocator::reallocate, status.get());
  if (session == nullptr) return "";
  qzkelraTerminalIterator* it = library.x.getAllTerminals(session, status.get());
  std::string names;
  for (; it != nullptr && !library.x.isEnd(it); library.x.next(it, status.get())) {
    names += library.x.getStringAttribute(it, "name", status.get());
    names += '\n';
  }
  library.x.destroyIterator(it);
  return status->code == 0 ? names : "";
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

size_t lineCount(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The snapshot's object of the bus `name`, or "".
std::string busObject(const std::string& snapshot, const std::string& name) {
  const size_t at = snapshot.find("{\"name\":\"" + name + "\"");
  if (at == std::string::npos) return "";
  int depth = 0;
  for (size_t i = at; i < snapshot.size(); ++i) {
    if (snapshot[i] == '{') ++depth;
    if (snapshot[i] == '}' && --depth == 0) return snapshot.substr(at, i + 1 - at);
  }
  return "";
}

std::string holder(pid_t pid) {
  return "{\"pid\":" + std::to_string(pid) + ",\"program\":\"qzkelra_servic";
}

TEST(Service, SecondProcessOfAChassisIsWholeAndOutlivesTheFirstMaker) {
  tService service;
  const std::string first = service.dir() + "/first", second = service.dir() + "/second";
  tGate firstReady, secondReady, firstKilled;
  const char* kClock = "PXIChassis1Clk10In1_Vesk";
  const pid_t maker = service.spawn([&] {
    std::string error;
    abihost::tLibrary& library = abihost::loadedLibrary(&error);
    qzkelraSession* session = nullptr;
    writeFile(first, error.empty() ? terminalNames(library, session, "PXIChassis1") : "");
    firstReady.open();
    ::pause();
    return 0;
  });
  tChildGuard makerGuard{maker};
  ASSERT_TRUE(firstReady.wait());
  const pid_t user = service.spawn([&] {
    std::string error;
    abihost::tLibrary& library = abihost::loadedLibrary(&error);
    if (!error.empty()) return 1;
    qzkelraSession* session = nullptr;
    writeFile(second, terminalNames(library, session, "PXIChassis1"));
    if (session == nullptr) return 2;
    // A route on the shared clock bus, programmed before the first maker
    // goes and driven after.
    abihost::tHostStatus status;
    char* answer = nullptr;
    const char* seeds =
        R"([{"terminal":"PXIChassis1Clk10In/PXI_Clk10_In","cost":0,"constraints":{}}])";
    const char* to = R"(["PXIChassis1Clk10In/PXI_Clk10_In"])";
    library.x.calculateRoute(session, seeds, to, "{}", &answer, status.get());
    std::free(answer);
    library.x.reserveRoute(session, 1, nullptr, status.get());
    library.x.programRoute(session, 1, status.get());
    if (status->code != 0) {
      std::fprintf(stderr, "%d %s\n", status->code, status.details().c_str());
      return 3;
    }
    secondReady.open();
    if (!firstKilled.wait()) return 4;
    library.x.unprogramRoute(session, 1);
    library.x.unreserveRoute(session, 1);
    library.x.reserveRoute(session, 1, nullptr, status.get());
    library.x.programRoute(session, 1, status.get());
    if (status->code != 0) return 5;
    library.x.destroyRoute(session, 1);
    library.x.destroySession(session);
    return 0;
  });
  tChildGuard userGuard{user};
  ASSERT_TRUE(secondReady.wait()) << "exit " << waitExit(user, 1);
  // One bus, held by both.
  std::string snapshot = service.snapshot();
  std::string clock = busObject(snapshot, kClock);
  EXPECT_NE(clock.find("\"holders\":[" + holder(maker)), std::string::npos) << snapshot;
  EXPECT_NE(clock.find("}," + holder(user)), std::string::npos) << snapshot;
  const std::string object = std::string("{\"name\":\"") + kClock;
  EXPECT_EQ(snapshot.find(object), snapshot.rfind(object)) << snapshot;
  const std::string alone = readFile(first);
  EXPECT_EQ(lineCount(alone), 157u);
  EXPECT_NE(alone.find("PXIChassis1Clk10In/PXI_Clk10_In\n"), std::string::npos);
  EXPECT_NE(alone.find("PXIChassis1StarTrigger1Controller/PXI_Star16\n"), std::string::npos);
  EXPECT_EQ(readFile(second), alone);
  EXPECT_EQ(service.log().find("-54106"), std::string::npos) << service.log();

  ::kill(maker, SIGKILL);
  EXPECT_EQ(waitExit(maker, 5), -1);
  ASSERT_TRUE(service.logs("cleaned up after pid " + std::to_string(maker)));
  EXPECT_TRUE(service.logs("1 shared buses kept for their other holders")) << service.log();
  snapshot = service.snapshot();
  clock = busObject(snapshot, kClock);
  EXPECT_NE(clock.find("\"holders\":[" + holder(user)), std::string::npos) << snapshot;
  EXPECT_EQ(clock.find(holder(maker)), std::string::npos) << snapshot;
  EXPECT_NE(snapshot.find("\"state\":\"programmed\""), std::string::npos) << snapshot;
  firstKilled.open();
  EXPECT_EQ(waitExit(user, 20), 0);
  // Gone with its last holder.
  snapshot = service.snapshot();
  EXPECT_EQ(snapshot.find(kClock), std::string::npos) << snapshot;
  EXPECT_NE(snapshot.find("\"routes\":[]"), std::string::npos) << snapshot;
}

TEST(Service, AMadeBusIsSharedOnlyInItsOwnShape) {
  tService service;
  tGate made, done;
  tLineSet zero, one;
  zero.add(0);
  one.add(1);
  const pid_t maker = service.spawn([&] {
    tPlainStatus status = 0;
    iKelManager* kel = iKelManager::getInstance(status);
    const tKelText none;
    iInterconnectBus* bus = kel->createInterconnectBus("Shared", kKelClassTrig, kKelTypeClock, zero,
                                                       none, status, 0, 1, none);
    if (bus == nullptr || status != 0) return 1;
    made.open();
    if (!done.wait()) return 2;
    kel->releaseInterconnectBus(bus, status);
    return bus == nullptr && status == 0 ? 0 : 3;
  });
  tChildGuard makerGuard{maker};
  ASSERT_TRUE(made.wait());
  EXPECT_EQ(service.run([&] {
    tPlainStatus status = 0;
    iKelManager* kel = iKelManager::getInstance(status);
    const tKelText none;
    struct {
      uint32_t type;
      const tLineSet& lines;
    } const refused[] = {{kKelTypeClock, one}, {kelCode("tpxi"), zero}};
    for (const auto& shape : refused) {
      status = 0;
      if (kel->createInterconnectBus("Shared", kKelClassTrig, shape.type, shape.lines, none, status,
                                     0, 1, none) != nullptr ||
          status != QZKELU_STATUS_BUS_EXISTS) {
        return 1;
      }
    }
    status = 0;
    iInterconnectBus* bus = kel->createInterconnectBus("Shared", kKelClassTrig, kKelTypeClock, zero,
                                                       none, status, 0, 1, none);
    if (bus == nullptr || status != 0) return 2;
    tKelText name;
    bus->getName(name, status);
    if (std::string(name.c_str()) != "Shared") return 3;
    // A second hold of one client is refused, as in a process of its own.
    if (kel->createInterconnectBus("Shared", kKelClassTrig, kKelTypeClock, zero, none, status, 0, 1,
                                   none) != nullptr ||
        status != QZKELU_STATUS_BUS_EXISTS) {
      return 4;
    }
    status = 0;
    kel->releaseInterconnectBus(bus, status);
    return bus == nullptr && status == 0 ? 0 : 5;
  }),
            0);
  // The other's release left the maker's hold.
  std::string snapshot = service.snapshot();
  const std::string shared = busObject(snapshot, "Shared");
  EXPECT_NE(shared.find("\"holders\":[" + holder(maker)), std::string::npos) << snapshot;
  EXPECT_EQ(shared.find("\"pid\":"), shared.rfind("\"pid\":")) << snapshot;
  done.open();
  EXPECT_EQ(waitExit(maker, 10), 0);
  snapshot = service.snapshot();
  EXPECT_EQ(snapshot.find("Shared"), std::string::npos) << snapshot;
}

// qzkelu_sim_service and qzkelu_sim_reconnect: what a watcher sees of a
// service that goes and comes back.
TEST(Service, ServiceStateNamesTheEndpointAndAWatcherReconnects) {
  tService service;
  const std::string none = service.dir() + "/none.sock";
  char message[512];
  const std::string errors = service.dir() + "/errors";
  EXPECT_EQ(inFreshChild([&] {
              ::setenv("QZKELU_SERVER", none.c_str(), 1);
              ::dup2(::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
              const std::string expected =
                  "no manager service at " + none + ": No such file or directory";
              if (qzkelu_sim_service(message, sizeof message) != QZKELU_STATUS_NO_SERVICE ||
                  expected != message) {
                return 1;
              }
              if (qzkelu_sim_reconnect(message, sizeof message) != QZKELU_STATUS_NO_SERVICE ||
                  expected != message) {
                return 2;
              }
              return 0;
            }),
            0);
  // The caller that asks says it itself.
  EXPECT_EQ(readFile(errors), "");
  EXPECT_EQ(inFreshChild([&] {
              ::unsetenv("QZKELU_SERVER");
              if (qzkelu_sim_service(message, sizeof message) != 0 || *message != '\0') return 1;
              return qzkelu_sim_reconnect(message, sizeof message) == QZKELU_STATUS_WRONG_STATE ? 0
                                                                                                : 2;
            }),
            0);

  tGate connected, stopped, checked, restarted;
  const std::string watcherErrors = service.dir() + "/watcher-errors";
  const pid_t watcher = service.spawn([&] {
    ::dup2(::open(watcherErrors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    if (qzkelu_sim_service(message, sizeof message) != 1 || service.endpoint() != message) return 1;
    tPlainStatus status = 0;
    iKelManager2* manager = &routes();
    tKelRouteHandle handle = reserveLine(2, "watcher", status);
    if (handle == 0) return 2;
    connected.open();
    if (!stopped.wait()) return 3;
    for (int i = 0; i < 500 && qzkelu_sim_service(message, sizeof message) == 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if ("lost the manager service at " + service.endpoint() != message) return 4;
    if (qzkelu_sim_snapshot(nullptr, 0) != 0) return 5;
    // Its route went with the connection, but the process still holds it.
    if (qzkelu_sim_reconnect(message, sizeof message) != QZKELU_STATUS_WRONG_STATE) return 6;
    manager->deleteRoute(handle, status);
    if (qzkelu_sim_reconnect(message, sizeof message) != QZKELU_STATUS_NO_SERVICE) return 7;
    checked.open();
    if (!restarted.wait()) return 8;
    if (qzkelu_sim_reconnect(message, sizeof message) != 0) return 9;
    if (qzkelu_sim_service(message, sizeof message) != 1) return 10;
    status = 0;
    if (reserveLine(2, "watcher", status) == 0 || status != 0) return 11;
    return qzkelu_sim_snapshot(nullptr, 0) > 0 ? 0 : 12;
  });
  tChildGuard watcherGuard{watcher};
  ASSERT_TRUE(connected.wait()) << "exit " << waitExit(watcher, 1);
  EXPECT_EQ(service.stop(), 0);
  stopped.open();
  ASSERT_TRUE(checked.wait()) << "exit " << waitExit(watcher, 1);
  service.start({});
  restarted.open();
  EXPECT_EQ(waitExit(watcher, 20), 0);
  // A host that asks says a lost service itself; qzkelu adds no line.
  EXPECT_EQ(readFile(watcherErrors), "");
}

// A client that makes no call while its service restarts: reconnecting
// finds the old connection ended and makes a new one.
TEST(Service, AnIdleClientReconnectsToARestartedService) {
  tService service;
  tGate idle, restarted;
  const pid_t client = service.spawn([&] {
    tPlainStatus status = 0;
    const tKelRouteHandle handle = reserveLine(3, "idle", status);
    if (handle == 0 || status != 0) return 1;
    routes().deleteRoute(handle, status);
    if (status != 0) return 2;
    idle.open();
    if (!restarted.wait()) return 3;
    char message[512];
    if (qzkelu_sim_reconnect(message, sizeof message) != 0) return 4;
    return reserveLine(3, "idle", status) != 0 && status == 0 ? 0 : 5;
  });
  tChildGuard guard{client};
  ASSERT_TRUE(idle.wait()) << "exit " << waitExit(client, 1);
  EXPECT_EQ(service.stop(), 0);
  service.start({});
  restarted.open();
  EXPECT_EQ(waitExit(client, 20), 0);
}

// A service stopped (SIGSTOP) answers nothing: a call gives up after the
// call timeout, the connection counts as lost, and a wait blocked on it ends
// too; the service, resumed, serves the others as before.
TEST(Service, AStoppedServiceFailsACallAfterTheCallTimeout) {
  tService service;
  // Resumes the service should the test stop early.
  struct tResume {
    pid_t pid;
    ~tResume() { ::kill(pid, SIGCONT); }
  } resume{service.pid()};
  tGate ready, stopped;
  const std::string errors = service.dir() + "/errors";
  ::setenv("QZKELU_CALL_TIMEOUT", "1", 1);
  const pid_t client = service.spawn([&] {
    ::dup2(::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    tPlainStatus status = 0;
    iKELObserver* observer = iKELObserver::create(status);
    if (observer == nullptr || status != 0) return 1;
    // 1: answered true, 2: answered false.
    static std::atomic<int> waited{0};
    std::thread([observer] {
      uint32_t kind = 0;
      tKelText bus;
      tPlainStatus s = 0;
      waited.store(observer->waitForEvent(kind, bus, s) ? 1 : 2);
    }).detach();
    // A wait is not held to the timeout: still blocked after it, with the
    // connection whole.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (waited.load() != 0) return 2;
    if (reserveLine(4, "stopped", status) == 0 || status != 0) return 3;
    iKelManager2* manager = &routes();
    ready.open();
    if (!stopped.wait()) return 4;
    const auto start = Clock::now();
    tKelRouteHandle handle = 0;
    manager->createRoute(lineOf("B1", 5, "stopped"), handle, status);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (status != QZKELU_STATUS_NO_SERVICE || handle != 0) return 5;
    if (seconds < 0.5 || seconds > 10) return 6;
    for (int i = 0; i < 1000 && waited.load() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (waited.load() != 2) return 7;
    // Lost for good: later calls fail at once.
    status = 0;
    if (iKelManager2::getInstance(status) != nullptr || status != QZKELU_STATUS_NO_SERVICE) {
      return 8;
    }
    char message[512];
    if (qzkelu_sim_service(message, sizeof message) != QZKELU_STATUS_NO_SERVICE ||
        "lost the manager service at " + service.endpoint() != message) {
      return 9;
    }
    return 0;
  });
  ::unsetenv("QZKELU_CALL_TIMEOUT");
  tChildGuard clientGuard{client};
  ASSERT_TRUE(ready.wait()) << "exit " << waitExit(client, 1);
  ASSERT_EQ(::kill(service.pid(), SIGSTOP), 0);
  stopped.open();
  EXPECT_EQ(waitExit(client, 20), 0);
  ASSERT_EQ(::kill(service.pid(), SIGCONT), 0);
  EXPECT_EQ(readFile(errors), "qzkelu: lost the manager service at " + service.endpoint() +
                                  ": no answer within 1 s\n");
  // The client's connection, closed by the client, is cleaned up after.
  EXPECT_TRUE(service.logs("cleaned up after pid " + std::to_string(client))) << service.log();
  EXPECT_TRUE(service.alive());
  EXPECT_EQ(service.run([] {
    tPlainStatus status = 0;
    return reserveLine(4, "next", status) != 0 && status == 0 ? 0 : 1;
  }),
            0);
  EXPECT_EQ(service.stop(), 0);
}

// A calculation whose manager is gone fails with the manager's status; it
// is not an answer without routes.
TEST(Service, CalculationWithTheServiceKilledFailsWithNoService) {
  tService service;
  tGate ready, killed;
  const std::string report = service.dir() + "/report";
  const pid_t client = service.spawn([&] {
    std::string error;
    abihost::tLibrary& library = abihost::loadedLibrary(&error);
    if (!error.empty()) return 1;
    abihost::tHostStatus made;
    qzkelraSession* session =
        library.x.createSession("PXIChassis1", abihost::tTextAllocator::reallocate, made.get());
    if (session == nullptr || made->code != 0) return 2;
    ready.open();
    if (!killed.wait()) return 3;
    char message[512];
    for (int i = 0; i < 1000 && qzkelu_sim_service(message, sizeof message) == 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const char* seeds =
        R"([{"terminal":"PXIChassis1Clk10In/PXI_Clk10_In","cost":0,"constraints":{}}])";
    const char* to = R"(["PXIChassis1Clk10In/PXI_Clk10_In"])";
    std::string out;
    for (int round = 0; round < 2; ++round) {
      abihost::tHostStatus status;
      char* answer = nullptr;
      library.x.calculateRoute(session, seeds, to, "{}", &answer, status.get());
      out += std::to_string(status->code) + " " + (answer != nullptr ? answer : "null") + "\n" +
             status.details() + "\n";
      std::free(answer);
    }
    // No route was kept under the ticket the calculation would have given.
    abihost::tHostStatus reserved;
    library.x.reserveRoute(session, 1, nullptr, reserved.get());
    out += std::to_string(reserved->code) + "\n";
    writeFile(report, out);
    library.x.destroySession(session);
    return 0;
  });
  tChildGuard clientGuard{client};
  ASSERT_TRUE(ready.wait()) << "exit " << waitExit(client, 1);
  service.kill9();
  killed.open();
  EXPECT_EQ(waitExit(client, 20), 0);
  std::istringstream lines(readFile(report));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::string result, details;
    std::getline(lines, result);
    std::getline(lines, details);
    EXPECT_EQ(result, "-54109 null");
    // Said as the manager's other failures are: the error constant "status"
    // and what the status means.
    EXPECT_THAT(details, ::testing::StartsWith("{\"error_constant\":\"status\",\"file\":"
                                               "\"src/qzkelra/tRoute.cpp\",\"line\":"));
    EXPECT_THAT(details, ::testing::EndsWith(
                             ",\"component\":\"qzkelra\",\"qzkelra_debug\":\"[qzkelra] tRoute: "
                             "the interconnect manager service cannot be reached "
                             "(QZKELU_STATUS_NO_SERVICE)\"}"));
  }
  std::string reserved;
  std::getline(lines, reserved);
  EXPECT_EQ(reserved, std::to_string(QZKELRA_ERROR_UNKNOWN_TICKET));
}

TEST(Service, AClientSaysOnceThatItsQzkeluSystemIsNotRead) {
  tService service;
  const std::string errors = service.dir() + "/errors";
  EXPECT_EQ(inFreshChild([&] {
              ::setenv("QZKELU_SERVER", service.endpoint().c_str(), 1);
              ::setenv("QZKELU_SYSTEM", "/no/such/system.json", 1);
              const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
              ::dup2(fd, 2);
              tPlainStatus status = 0;
              iKelManager::getInstance(status);
              iKelManager::getInstance(status);
              return status == 0 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(readFile(errors),
            "qzkelu: QZKELU_SYSTEM=/no/such/system.json is not read: the "
            "manager service at " +
                service.endpoint() + " serves its own system\n");
}

// Thousands of waits pending on one observer cost the service no thread
// each, and the events answer them in order.
TEST(Service, ThousandsOfWaitsCostTheServiceNoThreadEach) {
  using namespace nQzkeluRemote;
  constexpr uint32_t kWaits = 5000;
  tService service;
  tProtocolClient client(service);
  const uint64_t observer = client.call<tObserverCreate>({}).second.observer;
  ASSERT_NE(observer, 0u);
  // One wait first, so that the observer's thread (and any thread a
  // sanitizer's runtime starts with the first) is counted.
  const uint32_t cancelled = client.send<tWaitForEvent>({observer});
  EXPECT_EQ(client.call<tCancelWait>({observer}).first, 0);
  EXPECT_EQ(client.answer<tWaitForEvent>(cancelled).second.kind, kKelEventCancelled);
  const int before = service.threads();
  ASSERT_GT(before, 0);
  const uint32_t first = client.send<tWaitForEvent>({observer}, kWaits);
  const uint32_t last = first + kWaits - 1;
  client.watch(first, last);
  // Answered after every wait was taken in.
  EXPECT_EQ(client.call<tGetInstance>({1}).first, 0);
  EXPECT_LE(service.threads(), before);
  EXPECT_TRUE(client.arrivals(first, last, 0).empty());
  for (uint32_t round = 0; round < kWaits; round += 500) {
    for (uint32_t i = round; i < round + 500; ++i) {
      tPostEvent::tArgs event;
      event.kind = kKelEventDemoted;
      event.bus.set(("E" + std::to_string(i)).c_str());
      client.send<tPostEvent>(event);
    }
    ASSERT_EQ(client.arrivals(first, last, round + 500).size(), round + 500) << round;
  }
  const std::vector<uint32_t> order = client.arrivals(first, last, kWaits);
  for (uint32_t i = 0; i < kWaits; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(order[i], first + i);
    const auto answer = client.answer<tWaitForEvent>(first + i);
    ASSERT_EQ(answer.second.answer, 1);
    ASSERT_EQ(answer.second.bus.text, "E" + std::to_string(i));
  }
  EXPECT_LE(service.threads(), before);
  EXPECT_TRUE(service.alive());
}

// What one client may hold: 64 observers and 8192 pending waits; beyond them
// it is refused at once, and other clients are not.
TEST(Service, ObserversAndWaitsAreBoundedPerClient) {
  using namespace nQzkeluRemote;
  tService service;
  tProtocolClient client(service), other(service);
  std::vector<uint64_t> observers;
  for (int i = 0; i < 64; ++i) {
    const auto made = client.call<tObserverCreate>({});
    ASSERT_EQ(made.first, 0) << i;
    observers.push_back(made.second.observer);
  }
  const auto refused = client.call<tObserverCreate>({});
  EXPECT_EQ(refused.first, QZKELU_STATUS_BUSY);
  EXPECT_EQ(refused.second.observer, 0u);
  const uint64_t theirs = other.call<tObserverCreate>({}).second.observer;
  ASSERT_NE(theirs, 0u);
  // Another client's wait is its own: pending, then answered (and its
  // observer's thread is counted in what follows).
  const uint32_t wait = other.send<tWaitForEvent>({theirs});
  EXPECT_EQ(other.call<tCancelWait>({theirs}).first, 0);
  const auto cancelled = other.answer<tWaitForEvent>(wait);
  EXPECT_EQ(cancelled.second.answer, 1);
  EXPECT_EQ(cancelled.second.kind, kKelEventCancelled);

  const int before = service.threads();
  const uint32_t first = client.send<tWaitForEvent>({observers[0]}, 4096);
  client.send<tWaitForEvent>({observers[1]}, 4096);
  const auto beyond = client.call<tWaitForEvent>({observers[2]});
  EXPECT_EQ(beyond.first, QZKELU_STATUS_BUSY);
  EXPECT_EQ(beyond.second.answer, 0);
  EXPECT_LE(service.threads(), before + 2);  // the two observers' threads
  // The other client still waits while this one is at its limit.
  const uint32_t theirs2 = other.send<tWaitForEvent>({theirs});
  EXPECT_EQ(other.call<tCancelWait>({theirs}).first, 0);
  EXPECT_EQ(other.answer<tWaitForEvent>(theirs2).second.answer, 1);
  // A destroyed observer answers its waits and frees its share.
  client.watch(first, first + 4095);
  const uint32_t destroyed = client.send<tObserverDestroy>({observers[0]});
  EXPECT_EQ(client.arrivals(first, first + 4095, 4096).size(), 4096u);
  EXPECT_EQ(client.answer<tObserverDestroy>(destroyed).first, 0);
  const uint32_t again = client.send<tWaitForEvent>({observers[2]});
  EXPECT_EQ(client.call<tCancelWait>({observers[2]}).first, 0);
  EXPECT_EQ(client.answer<tWaitForEvent>(again).second.answer, 1);
  EXPECT_TRUE(service.alive());
}

// A client gone with waits pending leaves neither threads nor observers.
TEST(Service, ADisconnectWithPendingWaitsLeavesNoThread) {
  using namespace nQzkeluRemote;
  tService service;
  {
    // A client that waited once and left, so that any thread a sanitizer's
    // runtime starts with the first is counted.
    tProtocolClient first(service);
    const uint64_t observer = first.call<tObserverCreate>({}).second.observer;
    const uint32_t wait = first.send<tWaitForEvent>({observer});
    EXPECT_EQ(first.call<tCancelWait>({observer}).first, 0);
    EXPECT_EQ(first.answer<tWaitForEvent>(wait).second.answer, 1);
  }
  EXPECT_TRUE(service.logs("0 made buses, 1 observers")) << service.log();
  const int before = service.threads();
  ASSERT_GT(before, 0);
  {
    tProtocolClient client(service);
    for (int i = 0; i < 8; ++i) {
      const uint64_t observer = client.call<tObserverCreate>({}).second.observer;
      client.send<tWaitForEvent>({observer}, 500);
    }
    EXPECT_EQ(client.call<tGetInstance>({1}).first, 0);
    EXPECT_EQ(service.threads(), before + 8);  // one per observer
  }
  EXPECT_TRUE(service.logs("0 made buses, 8 observers")) << service.log();
  for (int i = 0; i < 1000 && service.threads() != before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(service.threads(), before);
  EXPECT_NE(service.snapshot().find("\"observers\":0"), std::string::npos);
}

}  // namespace
