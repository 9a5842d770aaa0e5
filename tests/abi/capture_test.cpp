// The capture of QZKELRA_CAPTURE, seen as a host sees it: the library loaded
// with the variable set, a run of calls, the library unloaded (which writes
// what is queued), then the file read back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "AbiHost.h"
#include "qzkelu/qzkelu_sim.h"

#if defined(_WIN32)
#include <process.h>
#define getpid _getpid
#else
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#endif

namespace {

using abihost::tHostStatus;
using ::testing::HasSubstr;

void setCapture(const std::string& value) {
#if defined(_WIN32)
  _putenv_s("QZKELRA_CAPTURE", value.c_str());
#else
  setenv("QZKELRA_CAPTURE", value.c_str(), 1);
#endif
}

std::string scratch(const std::string& name) {
  std::string dir = ::testing::TempDir();
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  return dir + name;
}

std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// What the host saw of one run.
struct tSeen {
  std::vector<std::string> texts;  // answers, codes and details, in order
  std::atomic<int> demotions{0};   // counted on the library's worker thread
};

void onDemotion(void* context, uint32_t, qzStatus*) { ++static_cast<tSeen*>(context)->demotions; }

void* reallocText(void* buffer, uint64_t size) {
  return std::realloc(buffer, static_cast<size_t>(size));
}

// A run of calls of every kind, with a refusal and a demotion; what it saw
// goes to `seen`.
void run(tSeen& seen) {
  abihost::tLibrary library;
  std::string error;
  if (!library.load(QZKELRA_LIBRARY, error)) {
    ADD_FAILURE() << error;
    return;
  }
  const abihost::tExports& x = library.x;
  qzkelu_sim_reset();
  auto note = [&](tHostStatus& status, const char* text) {
    seen.texts.push_back(std::to_string(status->code) + " " + status.details() + " " +
                         (text != nullptr ? text : "-"));
  };
  tHostStatus status;
  qzkelraSession* s =
      x.createSessionWithDemotionFunc("PXIChassis1", reallocText, onDemotion, &seen, status.get());
  note(status, nullptr);
  char* text = nullptr;
  x.calculateRoute(s,
                   R"([{"terminal":"PXIChassis1TriggerBus1/PXI_Trig5","cost":7,"constraints":{}}])",
                   R"(["PXIChassis1TriggerBus2/PXI_Trig5"])", "{}", &text, status.get());
  note(status, text);
  x.reserveRoute(s, 1, nullptr, status.get());
  note(status, nullptr);
  {
    tHostStatus again;
    x.reserveRoute(s, 1, nullptr, again.get());  // reserved already
    note(again, nullptr);
  }
  x.getRouteTerminalPath(s, 1, &text, status.get());
  note(status, text);
  qzkelraTerminalIterator* it = x.getAllTerminals(s, status.get());
  const char* name = x.getStringAttribute(it, "name", status.get());
  seen.texts.push_back(name != nullptr ? name : "null");
  seen.texts.push_back(std::to_string(x.getU32Attribute(it, "busLine", status.get())));
  x.destroyIterator(it);
  qzkelu_sim_demote("PXIChassis1TriggerBus2");
  for (int i = 0; i < 400 && seen.demotions == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  x.unreserveRoute(s, 1);
  x.destroyRoute(s, 1);
  x.destroySession(s);
  std::free(text);
  library.unload();
}

TEST(Capture, RecordsEveryCallAsGiven) {
  const std::string path = scratch("capture-records.jsonl");
  std::remove(path.c_str());
  setCapture(path);
  tSeen seen;
  run(seen);
  ASSERT_EQ(seen.demotions, 1);
  const std::vector<std::string> file = lines(path);
  ASSERT_GE(file.size(), 14u);
  EXPECT_THAT(file[0], HasSubstr(R"({"format":"qzkelra-capture","version":1,"library":"14.2.0")"));
  EXPECT_THAT(file[0], HasSubstr(",\"pid\":" + std::to_string(getpid()) + ","));
  // Record by record: numbered from 1, the call and what it was given and
  // gave, as the host saw it.
  std::vector<std::string> wanted = {
      R"("call":"createSessionWithDemotionFunc")",
      R"("call":"calculateRoute")",
      R"("call":"reserveRoute")",
      R"("call":"reserveRoute")",
      R"("call":"getRouteTerminalPath")",
      R"("call":"getAllTerminals")",
      R"("call":"TerminalIterator_getStringAttribute")",
      R"("call":"TerminalIterator_getU32Attribute")",
      R"("call":"TerminalIterator_destroy")",
      R"("call":"demotion")",
      R"("call":"unreserveRoute")",
      R"("call":"destroyRoute")",
      R"("call":"destroySession")",
  };
  for (size_t i = 0; i < wanted.size(); ++i) {
    EXPECT_THAT(file[i + 1], HasSubstr("{\"n\":" + std::to_string(i + 1) + ",")) << file[i + 1];
    EXPECT_THAT(file[i + 1], HasSubstr(wanted[i])) << file[i + 1];
  }
  EXPECT_THAT(file[1], HasSubstr(R"("name":"PXIChassis1","demotion":true,"codeIn":0,"result":1)"));
  EXPECT_THAT(
      file[1],
      HasSubstr(
          R"("buses":[{"name":"PXIChassis1TriggerBus1","class":"trig","type":"tpxi","lines":[0,1,2,3,4,5,6,7],"chassis":1,"segment":1})"));
  EXPECT_THAT(
      file[2],
      HasSubstr(R"("seeds":"[{\"terminal\":\"PXIChassis1TriggerBus1/PXI_Trig5\",\"cost\":7,)"));
  EXPECT_THAT(file[2], HasSubstr(R"("modifiers":"{}")"));
  EXPECT_THAT(file[2], HasSubstr(R"("answer":"[{\"ticket\":1,)"));
  EXPECT_THAT(file[4],
              HasSubstr(R"("ticket":1,"codeIn":0,"code":-50000,"details":"{\"error_constant\")"));
  EXPECT_THAT(file[5], HasSubstr(R"("answer":"[\"PXIChassis1TriggerBus1/PXI_Trig5\",)"));
  EXPECT_THAT(file[7], HasSubstr(R"("iterator":1,"attribute":"name")"));
  EXPECT_THAT(file[7], HasSubstr("\"result\":\"" + seen.texts[5] + "\""));
  EXPECT_THAT(file[10], HasSubstr(R"("session":1,"reason":101,"codeIn":0)"));
#if !defined(_WIN32)
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
}

TEST(Capture, ProcessIdAndDirectoryNameOneFilePerProcess) {
  const std::string pid = std::to_string(getpid());
  const std::string dir = scratch("capture-dir");
#if defined(_WIN32)
  (void)_mkdir(dir.c_str());
#else
  mkdir(dir.c_str(), 0700);
#endif
  struct tCase {
    std::string given, written;
  } cases[] = {
      {scratch("capture-%p.jsonl"), scratch("capture-" + pid + ".jsonl")},
      {scratch("capture-%p-%p"), scratch("capture-" + pid + "-" + pid)},
      {dir, dir + "/qzkelra-" + pid + ".capture.jsonl"},
  };
  for (const tCase& c : cases) {
    std::remove(c.written.c_str());
    setCapture(c.given);
    tSeen seen;
    run(seen);
    const std::vector<std::string> file = lines(c.written);
    ASSERT_FALSE(file.empty()) << c.given;
    EXPECT_THAT(file[0], HasSubstr("\"pid\":" + pid)) << c.given;
  }
}

// The number after `"key":` in a record, or -1.
long long numberAfter(const std::string& line, const std::string& key) {
  const size_t at = line.find("\"" + key + "\":");
  if (at == std::string::npos) return -1;
  return std::atoll(line.c_str() + at + key.size() + 3);
}

// Threads calling at once, more than the writer's buffer holds between two
// of its looks and a record larger than the part of it a record may take:
// every record is written whole, numbered from 1 without a gap, and each
// thread's records in the order of its calls.
TEST(Capture, CallsOfManyThreadsAreAllWrittenInTheirOrder) {
  const std::string path = scratch("capture-threads.jsonl");
  std::remove(path.c_str());
  setCapture(path);
  abihost::tLibrary library;
  std::string error;
  ASSERT_TRUE(library.load(QZKELRA_LIBRARY, error)) << error;
  const abihost::tExports& x = library.x;
  tHostStatus status;
  qzkelraSession* s = x.createSession("PXIChassis1", reallocText, status.get());
  ASSERT_NE(s, nullptr);
  constexpr uint32_t kThreads = 8;
  constexpr uint32_t kCalls = 4000;  // each record has details: some 8 MiB in all
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&x, s, t] {
      char* text = nullptr;
      for (uint32_t i = 0; i < kCalls; ++i) {
        tHostStatus refused;  // no such ticket
        x.getRouteTerminalPath(s, (t + 1) * 100000 + i, &text, refused.get());
      }
      std::free(text);
    });
  }
  const std::string large(3u << 20, 'x');
  {
    char* text = nullptr;
    tHostStatus refused;  // not JSON
    x.calculateRoute(s, large.c_str(), "[]", "{}", &text, refused.get());
    std::free(text);
  }
  for (std::thread& thread : threads) thread.join();
  x.destroySession(s);
  library.unload();
  setCapture("");

  const std::vector<std::string> file = lines(path);
  ASSERT_EQ(file.size(), 1u + 1 + kThreads * kCalls + 1 + 1);
  std::vector<long long> next(kThreads + 1, 0);
  size_t largeSeen = 0;
  for (size_t i = 1; i < file.size(); ++i) {
    const std::string& line = file[i];
    ASSERT_EQ(numberAfter(line, "n"), static_cast<long long>(i)) << line.substr(0, 200);
    ASSERT_EQ(line.back(), '}') << line.substr(0, 200);
    if (line.find(R"("call":"calculateRoute")") != std::string::npos) {
      ++largeSeen;
      EXPECT_NE(line.find("\"seeds\":\"" + large + "\""), std::string::npos);
      continue;
    }
    if (line.find(R"("call":"getRouteTerminalPath")") == std::string::npos) continue;
    const long long ticket = numberAfter(line, "ticket");
    const auto t = static_cast<size_t>(ticket / 100000);
    ASSERT_TRUE(t >= 1 && t <= kThreads) << line;
    EXPECT_EQ(ticket % 100000, next[t]) << line;
    next[t] = ticket % 100000 + 1;
    EXPECT_NE(line.find(R"("details":"{\"file\":)"), std::string::npos) << line;
  }
  EXPECT_EQ(largeSeen, 1u);
  for (uint32_t t = 1; t <= kThreads; ++t) EXPECT_EQ(next[t], kCalls) << "thread " << t;
}

// A capture that cannot be written changes no answer, no code and no
// details; neither does one whose file cannot be made.
TEST(Capture, UnwritableFileChangesNoAnswer) {
  setCapture("");
  tSeen plain;
  run(plain);
  ASSERT_FALSE(plain.texts.empty());
  std::vector<std::string> targets = {scratch("no-such-dir/capture.jsonl")};
#if !defined(_WIN32)
  targets.push_back("/dev/full");
#endif
  for (const std::string& target : targets) {
    setCapture(target);
    tSeen captured;
    run(captured);
    EXPECT_EQ(captured.texts, plain.texts) << target;
    EXPECT_EQ(captured.demotions.load(), plain.demotions.load()) << target;
  }
}

#if !defined(_WIN32)
// Writes refused for a while (here by the file size limit) lose their
// records; the count is written as a record of its own once writing works
// again, after the header, which stays the file's first line.
TEST(Capture, RecordsLostWhileWritesFailAreCountedInTheFile) {
  const std::string path = scratch("capture-lost.jsonl");
  std::remove(path.c_str());
  setCapture(path);
  void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit none = old;
  none.rlim_cur = 0;
  abihost::tLibrary library;
  std::string error;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
  ASSERT_TRUE(library.load(QZKELRA_LIBRARY, error)) << error;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(library.x.getAPIVersion(), QZKELRA_API_VERSION);
  // The writer looks at its buffer every few milliseconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(library.x.getAPIVersion(), QZKELRA_API_VERSION);
  library.unload();
  std::signal(SIGXFSZ, previous);
  const std::vector<std::string> file = lines(path);
  ASSERT_EQ(file.size(), 4u);
  EXPECT_THAT(file[0], HasSubstr(R"({"format":"qzkelra-capture",)"));
  EXPECT_EQ(file[1], R"({"lost":3})");
  EXPECT_THAT(file[2], HasSubstr(R"({"n":4,"thread":1,"call":"getAPIVersion",)"));
  EXPECT_THAT(file[3], HasSubstr(R"({"n":5,)"));
}
#endif

}  // namespace
