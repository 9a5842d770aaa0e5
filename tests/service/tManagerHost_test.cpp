// The manager service's dispatcher in this process, with fake connections:
// what each operation answers, what belongs to which connection, and the
// sharing of made buses, the observers' waits and the limits per client.
#include "tManagerHost.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <dirent.h>
#endif

#include "qzkelu/qzkelu_sim.h"

namespace {

using namespace nQzkeluRemote;
using nQzkelud::tClientLink;
using nQzkelud::tHostLimits;
using nQzkelud::tManagerHost;
using nQzkelud::tPeer;

// The dispatcher runs the process's own system, whatever the test runner set.
const bool kOwnSystem = [] {
#if defined(_WIN32)
  _putenv("QZKELU_SERVER=");
#else
  ::unsetenv("QZKELU_SERVER");
#endif
  return true;
}();

// The threads of this process; -1 where it cannot tell.
int threadsNow() {
#if defined(__linux__)
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.';
  ::closedir(tasks);
  return count;
#else
  return -1;
#endif
}

// A connection that keeps what the host sends and runs what it posts when
// asked.
class tFakeLink final : public tClientLink {
 public:
  void send(std::string frame) override { frames.push_back(std::move(frame)); }
  // From any thread, as the service's wait threads post their answers.
  void post(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  void drain() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }
  std::vector<std::string> frames;

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

class ManagerHostTest : public ::testing::Test {
 protected:
  explicit ManagerHostTest(tHostLimits limits = {}, nQzkelud::tThreadStarter start = {})
      : host_([this](const std::string& line) { log_ += line + "\n"; }, limits, std::move(start)) {
    qzkelu_sim_reset();
  }
  ~ManagerHostTest() override {
    for (uint64_t c = 1; c < links_.size(); ++c) host_.disconnect(c, "test over");
  }

  // A greeted connection with both manager interfaces looked up.
  uint64_t open(unsigned long pid) {
    const uint64_t connection = links_.size();
    links_.push_back(std::make_unique<tFakeLink>());
    host_.connect(connection, *links_.back(), tPeer{connection, pid, "test"});
    EXPECT_EQ(call<tHello>(connection, {}).first, 0);
    EXPECT_EQ(call<tGetInstance>(connection, {1}).first, 0);
    EXPECT_EQ(call<tGetInstance>(connection, {2}).first, 0);
    return connection;
  }

  // One request of `tOpDef`; the status and results of its response.
  template <class tOpDef>
  std::pair<int32_t, typename tOpDef::tResults> call(uint64_t connection,
                                                     const typename tOpDef::tArgs& args) {
    tFakeLink& link = *links_[connection];
    link.frames.clear();
    std::string reason;
    EXPECT_TRUE(host_.handle(connection, encodeRequest<tOpDef>(++id_, args).substr(4), reason))
        << reason;
    link.drain();
    typename tOpDef::tResults results{};
    if (link.frames.size() != 1) {
      ADD_FAILURE() << tOpDef::kName << ": " << link.frames.size() << " responses";
      return {0, results};
    }
    const std::string payload = link.frames[0].substr(4);
    link.frames.clear();
    tReader r(payload);
    EXPECT_EQ(r.u32(), id_);
    const int32_t status = r.i32();
    EXPECT_TRUE(decodeResults<tOpDef>(payload, results)) << tOpDef::kName;
    return {status, results};
  }

  // Sends one request without waiting for its response; its id.
  template <class tOpDef>
  uint32_t send(uint64_t connection, const typename tOpDef::tArgs& args) {
    std::string reason;
    EXPECT_TRUE(host_.handle(connection, encodeRequest<tOpDef>(++id_, args).substr(4), reason))
        << reason;
    return id_;
  }

  // A cancelWait, whose own response is sent at once; the answer of the
  // wait it wakes comes later, through the link's posted tasks.
  void cancel(uint64_t connection, uint64_t observer) {
    const uint32_t id = send<tCancelWait>(connection, {observer});
    tFakeLink& link = *links_[connection];
    ASSERT_EQ(link.frames.size(), 1u);
    const std::string payload = link.frames[0].substr(4);
    tReader r(payload);
    EXPECT_EQ(r.u32(), id);
    EXPECT_EQ(r.i32(), 0);
    link.frames.clear();
  }

  // One answer of a wait.
  struct tAnswer {
    uint32_t id = 0;
    int32_t status = 0;
    tWaitForEvent::tResults event;
    bool wait = false;  // the results are a wait's
  };
  // The connection's next `count` responses (within 10 s; fewer when they do
  // not come).
  std::vector<tAnswer> answers(uint64_t connection, size_t count) {
    tFakeLink& link = *links_[connection];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      link.drain();
      if (link.frames.size() >= count || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<tAnswer> got;
    for (size_t i = 0; i < count && i < link.frames.size(); ++i) {
      const std::string payload = link.frames[i].substr(4);
      tReader r(payload);
      tAnswer answer;
      answer.id = r.u32();
      answer.status = r.i32();
      answer.wait = decodeResults<tWaitForEvent>(payload, answer.event);
      got.push_back(answer);
    }
    link.frames.erase(link.frames.begin(),
                      link.frames.begin() + static_cast<std::ptrdiff_t>(got.size()));
    return got;
  }

  std::string snapshot(uint64_t connection) {
    return call<tSnapshot>(connection, {}).second.snapshot.text;
  }

  tCreateBus::tArgs clockBus(uint32_t line) {
    tCreateBus::tArgs args;
    args.name.set("HostTestClock");
    args.classCode = kKelClassTrig;
    args.typeCode = kKelTypeClock;
    args.lines.add(line);
    args.description.set("");
    args.owner.set("");
    args.instances = 1;
    return args;
  }

  std::string log_;
  tManagerHost host_;
  std::vector<std::unique_ptr<tFakeLink>> links_ = [] {
    std::vector<std::unique_ptr<tFakeLink>> links;
    links.push_back(nullptr);  // connections count from 1
    return links;
  }();
  uint32_t id_ = 0;
};

TEST_F(ManagerHostTest, HelloComesFirstAndInTheProtocolsVersion) {
  links_.push_back(std::make_unique<tFakeLink>());
  host_.connect(1, *links_[1], tPeer{1, 42, "early"});
  EXPECT_EQ(call<tSnapshot>(1, {}).first, QZKELU_STATUS_WRONG_STATE);
  tHello::tArgs old;
  old.version = 1;
  EXPECT_EQ(call<tHello>(1, old).first, QZKELU_STATUS_BAD_ARGUMENT);
  EXPECT_NE(log_.find("refused pid 42 (early): protocol version 1"), std::string::npos) << log_;
  tHello::tArgs hello;
  hello.program.set("named");
  EXPECT_EQ(call<tHello>(1, hello).first, 0);
  EXPECT_NE(log_.find("client 1: pid 42 (named)"), std::string::npos) << log_;
  EXPECT_GT(snapshot(1).size(), 0u);
}

TEST_F(ManagerHostTest, MalformedPayloadsAreRefusedWithTheirReason) {
  const uint64_t c = open(7);
  links_[c]->frames.clear();
  std::string reason;
  EXPECT_FALSE(host_.handle(c, std::string("\1\0\0\0\xff", 5), reason));
  EXPECT_EQ(reason, "unknown operation 255");
  EXPECT_TRUE(links_[c]->frames.empty());
}

// What a client answers itself rests on these: the listing with each bus's
// object in one exchange, an attachment taken only of the bus the name still
// lists, the word of other clients' changes, and the counts it sends.
TEST_F(ManagerHostTest, TheListingItsWordAndTheCountsOfAClientsOwnAnswers) {
  const uint64_t a = open(101), b = open(202);
  const auto listed = call<tListBuses>(a, {kKelClassTrig, kKelListDefault});
  ASSERT_EQ(listed.first, 0);
  ASSERT_EQ(listed.second.fill, kFillSet);
  const auto names = call<tGetBuses>(a, {kKelClassTrig, kKelListDefault}).second.names;
  ASSERT_EQ(listed.second.buses.size(), names.size());
  const tListedBus* star = nullptr;
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(listed.second.buses[i].name, names[i]);
    EXPECT_NE(listed.second.buses[i].bus, 0u);
    if (names[i] == "PXIChassis1StarTrigger1") star = &listed.second.buses[i];
  }
  ASSERT_NE(star, nullptr);
  EXPECT_EQ(star->type, kelCode("tpxs"));
  EXPECT_TRUE(star->lines.has(1));
  // Looking at the buses for the client is none of the client's calls.
  std::string state = snapshot(a);
  EXPECT_NE(state.find(R"("attachToInterconnectBus":0)"), std::string::npos) << state;
  EXPECT_NE(state.find(R"("getInterconnectBuses":2)"), std::string::npos) << state;

  // An attachment of the bus the name lists; none of another id.
  tAttachListed::tArgs other;
  other.name.set(star->name.c_str());
  other.bus = star->bus + 1000;
  EXPECT_EQ(call<tAttachListed>(a, other).first, QZKELU_STATUS_UNKNOWN_BUS);
  tAttachListed::tArgs held;
  held.name.set(star->name.c_str());
  held.bus = star->bus;
  const auto taken = call<tAttachListed>(a, held);
  EXPECT_EQ(taken.first, 0);
  EXPECT_EQ(taken.second.attached, 1);
  state = snapshot(a);
  EXPECT_NE(state.find(R"("attached":1)"), std::string::npos) << state;
  EXPECT_NE(state.find(R"("attachToInterconnectBus":0)"), std::string::npos) << state;
  // Given back only by the client that holds it.
  EXPECT_EQ(call<tDetachListed>(b, {star->bus}).first, QZKELU_STATUS_WRONG_STATE);
  EXPECT_NE(snapshot(a).find(R"("attached":1)"), std::string::npos);
  const auto given = call<tDetachListed>(a, {star->bus});
  EXPECT_EQ(given.first, 0);
  EXPECT_EQ(given.second.detached, 1);
  state = snapshot(a);
  EXPECT_EQ(state.find(R"("attached":1)"), std::string::npos) << state;
  EXPECT_NE(state.find(R"("detachFromInterconnectBus":0)"), std::string::npos) << state;
  EXPECT_EQ(call<tDetachListed>(a, {star->bus}).first, QZKELU_STATUS_WRONG_STATE);

  // Another client's change answers the watch, on the watcher's own I/O
  // thread (posted there); the changer's own watch stays.
  const uint32_t watchA = send<tWatchBuses>(a, {});
  const uint32_t watchB = send<tWatchBuses>(b, {});
  EXPECT_TRUE(links_[a]->frames.empty());
  ASSERT_EQ(call<tCreateBus>(b, clockBus(0)).first, 0);
  EXPECT_TRUE(links_[a]->frames.empty());
  links_[a]->drain();
  ASSERT_EQ(links_[a]->frames.size(), 1u);
  const std::string payload = links_[a]->frames[0].substr(4);
  tReader word(payload);
  EXPECT_EQ(word.u32(), watchA);
  EXPECT_EQ(word.i32(), 0);
  EXPECT_GT(word.u64(), listed.second.generation);
  links_[a]->frames.clear();
  EXPECT_TRUE(links_[b]->frames.empty()) << watchB;
  // A client keeps a few watches, not an unbounded queue.
  for (int i = 1; i < 16; ++i) send<tWatchBuses>(b, {});
  EXPECT_EQ(call<tWatchBuses>(b, {}).first, QZKELU_STATUS_BUSY);

  // Calls a client answered itself count in the snapshot; an unknown name
  // is refused, the known ones still count.
  tCountCalls::tArgs counts;
  counts.calls = {{"getName", 5}, {"noSuchCall", 1}, {"getInstance2", 2}};
  const uint64_t before = [&] {
    const std::string s = snapshot(a);
    return std::strtoull(s.c_str() + s.find(R"("getName":)") + 10, nullptr, 10);
  }();
  EXPECT_EQ(call<tCountCalls>(a, counts).first, QZKELU_STATUS_BAD_ARGUMENT);
  state = snapshot(a);
  EXPECT_EQ(std::strtoull(state.c_str() + state.find(R"("getName":)") + 10, nullptr, 10),
            before + 5);
}

TEST_F(ManagerHostTest, AMadeBusIsHeldByEveryMakerAndGoesWithTheLast) {
  const uint64_t a = open(101), b = open(202);
  const auto made = call<tCreateBus>(a, clockBus(0));
  ASSERT_EQ(made.first, 0);
  ASSERT_NE(made.second.bus, 0u);
  // The same shape from another client: a hold on the same bus.
  const auto shared = call<tCreateBus>(b, clockBus(0));
  EXPECT_EQ(shared.first, 0);
  EXPECT_EQ(shared.second.bus, made.second.bus);
  EXPECT_NE(log_.find("client 2: pid 202 (test) shares bus HostTestClock"), std::string::npos);
  // Another shape, or a second hold of one client: refused as in-process.
  EXPECT_EQ(call<tCreateBus>(b, clockBus(1)).first, QZKELU_STATUS_BUS_EXISTS);
  EXPECT_EQ(call<tCreateBus>(a, clockBus(0)).first, QZKELU_STATUS_BUS_EXISTS);
  EXPECT_NE(snapshot(a).find("\"holders\":[{\"pid\":101,\"program\":\"test\"},"
                             "{\"pid\":202,\"program\":\"test\"}]"),
            std::string::npos)
      << snapshot(a);

  // The first maker lets go: the bus stays the other's.
  const auto released = call<tReleaseBus>(a, {made.second.bus});
  EXPECT_EQ(released.first, 0);
  EXPECT_EQ(released.second.cleared, 1);
  std::string state = snapshot(b);
  EXPECT_NE(state.find("\"holders\":[{\"pid\":202,\"program\":\"test\"}]"), std::string::npos)
      << state;
  tGetName::tArgs name{shared.second.bus};
  EXPECT_EQ(call<tGetName>(b, name).second.name.text, "HostTestClock");
  // Its last holder disconnects: gone from the system.
  host_.disconnect(b, "gone");
  EXPECT_EQ(snapshot(a).find("HostTestClock"), std::string::npos);
  EXPECT_NE(log_.find("1 made buses"), std::string::npos) << log_;
}

TEST_F(ManagerHostTest, WrongAnswersArePerClient) {
  const uint64_t a = open(1), b = open(2);
  EXPECT_EQ(call<tInjectAnswer>(a, {tWireText(), 0, 0}).first, QZKELU_STATUS_BAD_ARGUMENT);
  tInjectAnswer::tArgs odd;
  odd.kind.set("oddName");
  odd.skip = 1;
  odd.times = 1;
  EXPECT_EQ(call<tInjectAnswer>(a, odd).first, 0);
  tAttachBus::tArgs attach;
  attach.name.set("B1");
  const uint64_t bus = call<tAttachBus>(a, attach).second.bus;
  ASSERT_NE(bus, 0u);
  for (const char* expected : {"B1", "~B1", "B1"}) {
    EXPECT_EQ(call<tGetName>(b, {bus}).second.name.text, "B1");
    EXPECT_EQ(call<tGetName>(a, {bus}).second.name.text, expected);
  }
  // A vanishing bus: refused to this client, nothing left attached.
  tInjectAnswer::tArgs vanish;
  vanish.kind.set("vanishingBus");
  vanish.times = 1;
  EXPECT_EQ(call<tInjectAnswer>(b, vanish).first, 0);
  const auto gone = call<tAttachBus>(b, attach);
  EXPECT_EQ(gone.first, QZKELU_STATUS_UNKNOWN_BUS);
  EXPECT_EQ(gone.second.bus, 0u);
  EXPECT_NE(snapshot(a).find("\"name\":\"B1\",\"class\":\"trig\",\"type\":\"tkrx\",\"lines\":[0,1,"
                             "2,3,4,5,6,7],\"attached\":1"),
            std::string::npos)
      << snapshot(a);
}

TEST_F(ManagerHostTest, ADisconnectGivesBackTheRoutesOfThatClientOnly) {
  const uint64_t a = open(1), b = open(2);
  auto route = [](const char* token, uint32_t line) {
    tCreateRoute::tArgs r;
    r.sourceBus.set("B1");
    r.destinationBus.set("B1");
    r.deviceToken.set(token);
    r.sourceLine = r.destinationLine = line;
    return r;
  };
  const uint64_t held = call<tCreateRoute>(a, route("a", 3)).second.handle;
  const uint64_t other = call<tCreateRoute>(b, route("b", 4)).second.handle;
  ASSERT_NE(held, 0u);
  EXPECT_EQ(call<tReserve>(a, {held}).first, 0);
  EXPECT_EQ(call<tReserve>(b, {other}).first, 0);
  EXPECT_EQ(call<tCreateRoute>(b, route("b", 3)).first, QZKELU_STATUS_CONFLICT);
  EXPECT_NE(snapshot(b).find("\"owner\":{\"pid\":1,\"program\":\"test\"}"), std::string::npos);
  host_.disconnect(a, "killed");
  EXPECT_NE(log_.find("cleaned up after pid 1 (test): 1 routes"), std::string::npos) << log_;
  EXPECT_EQ(call<tCreateRoute>(b, route("b", 3)).first, 0);
  const std::string state = snapshot(b);
  EXPECT_EQ(state.find("\"pid\":1,"), std::string::npos) << state;
  EXPECT_NE(state.find("\"state\":\"reserved\""), std::string::npos) << state;
  EXPECT_NE(state.find("\"service\":{\"clients\":1,"), std::string::npos) << state;
}

// Each attachment a client made is detached when it goes, however many times
// it attached the same bus; another client's attachments stay.
TEST_F(ManagerHostTest, ADisconnectDetachesEveryAttachmentOfTheClient) {
  const struct {
    const char* bus;
    uint32_t mine, others;
  } cases[] = {
      {"B1", 1, 0},
      {"B1", 2, 0},
      {"PXIChassis1TriggerBus2", 3, 1},
      {"B1", 2, 2},
  };
  // The "attached" count of the listed bus `name` in `state` (-1 when absent).
  auto attached = [](const std::string& state, const char* name) {
    const size_t bus = state.find(std::string("{\"name\":\"") + name + "\"");
    const size_t at = bus == std::string::npos ? bus : state.find("\"attached\":", bus);
    return at == std::string::npos ? -1 : std::atoi(state.c_str() + at + 11);
  };
  unsigned long pid = 500;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bus) + ": " + std::to_string(c.mine) + " by the one going, " +
                 std::to_string(c.others) + " by another");
    const uint64_t going = open(++pid), staying = open(++pid);
    tAttachBus::tArgs attach;
    attach.name.set(c.bus);
    for (uint32_t i = 0; i < c.mine; ++i) ASSERT_NE(call<tAttachBus>(going, attach).second.bus, 0u);
    for (uint32_t i = 0; i < c.others; ++i) {
      ASSERT_NE(call<tAttachBus>(staying, attach).second.bus, 0u);
    }
    EXPECT_EQ(attached(snapshot(staying), c.bus), static_cast<int>(c.mine + c.others));
    host_.disconnect(going, "gone");
    EXPECT_EQ(attached(snapshot(staying), c.bus), static_cast<int>(c.others)) << snapshot(staying);
    EXPECT_NE(log_.find("cleaned up after pid " + std::to_string(pid - 1) + " (test): 0 routes, " +
                        std::to_string(c.mine) + " attachments"),
              std::string::npos)
        << log_;
    host_.disconnect(staying, "gone");
    EXPECT_EQ(attached(snapshot(open(++pid)), c.bus), 0);
  }
}

// The service status: every other process's client with the buses it holds
// (one attached twice, one made: each bus once), never the asking process's own
// connections; a load names the client that made it.
TEST_F(ManagerHostTest, TheStatusListsTheOtherProcessesWithWhatTheyHold) {
  const uint64_t asking = open(700), holder = open(800), sameProcess = open(700);
  (void)sameProcess;
  tAttachBus::tArgs attach;
  attach.name.set("PXIChassis1TriggerBus1");
  ASSERT_NE(call<tAttachBus>(holder, attach).second.bus, 0u);
  ASSERT_NE(call<tAttachBus>(holder, attach).second.bus, 0u);
  ASSERT_NE(call<tCreateBus>(holder, clockBus(3)).second.bus, 0u);
  ASSERT_NE(call<tObserverCreate>(holder, {}).second.observer, 0u);

  const auto status = call<tServiceStatus>(asking, {});
  EXPECT_EQ(status.first, 0);
  const std::string& text = status.second.status.text;
  EXPECT_EQ(text.find("\"pid\":700,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"system\":\"embedded default\",\"clients\":[{\"connection\":" +
                      std::to_string(holder) + ",\"pid\":800,\"program\":\"test\",\"since\":\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"routes\":0,\"buses\":2,\"observers\":1}]}"), std::string::npos) << text;

  // Asked by the holder: the other process (700) once per connection.
  const std::string fromHolder = call<tServiceStatus>(holder, {}).second.status.text;
  size_t rows = 0;
  for (size_t at = fromHolder.find("\"pid\":700,"); at != std::string::npos;
       at = fromHolder.find("\"pid\":700,", at + 1))
    ++rows;
  EXPECT_EQ(rows, 2u) << fromHolder;

  host_.disconnect(holder, "gone");
  tLoad::tArgs load;
  load.description.set("{\"buses\":[{\"name\":\"B1\",\"type\":\"tpxi\",\"lines\":[0,1]}]}");
  EXPECT_EQ(call<tLoad>(asking, load).first, 0);
  EXPECT_NE(call<tServiceStatus>(asking, {})
                .second.status.text.find("\"system\":\"loaded by pid 700 (test)\""),
            std::string::npos);
}

// A wait whose connection closes, or whose observer is destroyed, at once:
// its thread may not have reached the observer yet, and must not find it
// gone.
TEST_F(ManagerHostTest, AWaitJustSentEndsWithItsObserver) {
  for (int i = 0; i < 300; ++i) {
    const uint64_t c = open(1000 + i);
    const uint64_t observer = call<tObserverCreate>(c, {}).second.observer;
    ASSERT_NE(observer, 0u);
    std::string reason;
    ASSERT_TRUE(host_.handle(c, encodeRequest<tWaitForEvent>(++id_, {observer}).substr(4), reason));
    host_.disconnect(c, "closed at once");
  }
  const uint64_t c = open(7);
  const uint64_t observer = call<tObserverCreate>(c, {}).second.observer;
  std::string reason;
  const uint32_t wait = ++id_;
  ASSERT_TRUE(host_.handle(c, encodeRequest<tWaitForEvent>(wait, {observer}).substr(4), reason));
  tFakeLink& link = *links_[c];
  link.frames.clear();
  ASSERT_TRUE(
      host_.handle(c, encodeRequest<tObserverDestroy>(++id_, {observer}).substr(4), reason));
  link.drain();
  // The wait answers false, before the destruction's own answer.
  ASSERT_EQ(link.frames.size(), 2u);
  const std::string answer = link.frames[0].substr(4);
  tReader first(answer);
  EXPECT_EQ(first.u32(), wait);
  tWaitForEvent::tResults event;
  ASSERT_TRUE(decodeResults<tWaitForEvent>(answer, event));
  EXPECT_EQ(event.answer, 0);
  EXPECT_NE(snapshot(c).find("\"observers\":0"), std::string::npos);
}

// Many pending waits on one observer are entries of a queue, not threads,
// and the events answer them oldest first.
TEST_F(ManagerHostTest, ThousandsOfPendingWaitsCostNoThreadEachAndAnswerInOrder) {
  constexpr int kWaits = 5000;
  const uint64_t c = open(1);
  const uint64_t observer = call<tObserverCreate>(c, {}).second.observer;
  ASSERT_NE(observer, 0u);
  // One wait first, so that the observer's thread (and any thread a
  // sanitizer's runtime starts with the first) is counted.
  const uint32_t cancelled = send<tWaitForEvent>(c, {observer});
  cancel(c, observer);
  const std::vector<tAnswer> first = answers(c, 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].id, cancelled);
  const int before = threadsNow();
  std::vector<uint32_t> waits;
  for (int i = 0; i < kWaits; ++i) waits.push_back(send<tWaitForEvent>(c, {observer}));
  links_[c]->drain();
  EXPECT_TRUE(links_[c]->frames.empty());
  if (before > 0) {
    EXPECT_LE(threadsNow(), before);
  }
  // Posted in rounds the observer's own queue holds.
  std::vector<tAnswer> got;
  for (int round = 0; round < kWaits; round += 500) {
    for (int i = round; i < round + 500; ++i) {
      qzkelu_sim_postEvent(kKelEventDemoted, ("E" + std::to_string(i)).c_str());
    }
    const std::vector<tAnswer> more = answers(c, 500);
    ASSERT_EQ(more.size(), 500u) << "round " << round;
    got.insert(got.end(), more.begin(), more.end());
  }
  for (int i = 0; i < kWaits; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].id, waits[i]);
    EXPECT_TRUE(got[i].wait);
    EXPECT_EQ(got[i].event.answer, 1);
    EXPECT_EQ(got[i].event.kind, kKelEventDemoted);
    EXPECT_EQ(got[i].event.bus.text, "E" + std::to_string(i));
    if (HasFailure()) break;
  }
}

// A cancellation wakes the oldest wait only; a cancellation or an event that
// comes with no wait pending answers the next wait at once; failing
// observers make the next wait answer false.
TEST_F(ManagerHostTest, EachWakingAnswersTheOldestPendingWaitOnce) {
  const uint64_t c = open(1);
  const uint64_t observer = call<tObserverCreate>(c, {}).second.observer;
  ASSERT_NE(observer, 0u);
  struct tStep {
    const char* name;
    std::function<void()> wake;
    uint8_t answer;
    uint32_t kind;
    const char* bus;
  };
  const std::vector<tStep> steps = {
      {"cancel", [&] { cancel(c, observer); }, 1, kKelEventCancelled, ""},
      {"event", [] { qzkelu_sim_postEvent(kKelEventDemoted, "B1"); }, 1, kKelEventDemoted, "B1"},
      {"failed observers", [] { qzkelu_sim_failObservers(); }, 0, 0, ""},
  };
  // With three waits pending: each waking answers the oldest one.
  std::vector<uint32_t> waits;
  for (size_t i = 0; i < steps.size(); ++i) waits.push_back(send<tWaitForEvent>(c, {observer}));
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].name);
    steps[i].wake();
    const std::vector<tAnswer> got = answers(c, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, waits[i]);
    EXPECT_EQ(got[0].event.answer, steps[i].answer);
    EXPECT_EQ(got[0].event.kind, steps[i].kind);
    EXPECT_EQ(got[0].event.bus.text, steps[i].bus);
  }
  // With none pending: the waking is kept for the next wait.
  for (const tStep& step : steps) {
    SCOPED_TRACE(std::string(step.name) + " before the wait");
    step.wake();
    const uint32_t wait = send<tWaitForEvent>(c, {observer});
    const std::vector<tAnswer> got = answers(c, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, wait);
    EXPECT_EQ(got[0].event.answer, step.answer);
    EXPECT_EQ(got[0].event.kind, step.kind);
  }
}

// Destroying an observer answers each of its pending waits false, oldest
// first, then itself; another observer's waits stay pending. A disconnect
// leaves no thread behind.
TEST_F(ManagerHostTest, DestroyAndDisconnectGiveBackPendingWaits) {
  const uint64_t c = open(1);
  const uint64_t doomed = call<tObserverCreate>(c, {}).second.observer;
  const uint64_t kept = call<tObserverCreate>(c, {}).second.observer;
  ASSERT_NE(doomed, 0u);
  ASSERT_NE(kept, 0u);
  std::vector<uint32_t> waits;
  for (int i = 0; i < 50; ++i) waits.push_back(send<tWaitForEvent>(c, {doomed}));
  const uint32_t other = send<tWaitForEvent>(c, {kept});
  const uint32_t destroy = send<tObserverDestroy>(c, {doomed});
  const std::vector<tAnswer> got = answers(c, waits.size() + 1);
  ASSERT_EQ(got.size(), waits.size() + 1);
  for (size_t i = 0; i < waits.size(); ++i) {
    EXPECT_EQ(got[i].id, waits[i]) << i;
    EXPECT_TRUE(got[i].wait) << i;
    EXPECT_EQ(got[i].event.answer, 0) << i;
  }
  EXPECT_EQ(got.back().id, destroy);
  qzkelu_sim_postEvent(kKelEventDemoted, "B1");
  const std::vector<tAnswer> last = answers(c, 1);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].id, other);
  EXPECT_EQ(last[0].event.answer, 1);

  // A client gone with waits pending on several observers.
  const int before = threadsNow();
  const uint64_t gone = open(2);
  for (int o = 0; o < 3; ++o) {
    const uint64_t observer = call<tObserverCreate>(gone, {}).second.observer;
    for (int i = 0; i < 300; ++i) send<tWaitForEvent>(gone, {observer});
  }
  host_.disconnect(gone, "killed");
  EXPECT_NE(log_.find("cleaned up after pid 2 (test): 0 routes, 0 attachments, 0 made buses, 3 "
                      "observers"),
            std::string::npos)
      << log_;
  if (before > 0) {
    EXPECT_EQ(threadsNow(), before);
  }
  EXPECT_NE(snapshot(c).find("\"observers\":1"), std::string::npos) << snapshot(c);
}

// Small limits, and observers' threads that fail to start while `failing`.
class ManagerHostLimitsTest : public ManagerHostTest {
 protected:
  ManagerHostLimitsTest()
      : ManagerHostTest(tHostLimits{3, 5}, [this](std::function<void()> body) {
          if (failing) throw std::system_error(EAGAIN, std::generic_category(), "thread");
          return std::thread(std::move(body));
        }) {}
  bool failing = false;
};

TEST_F(ManagerHostLimitsTest, ObserversAndPendingWaitsAreBoundedPerClient) {
  const uint64_t a = open(1), b = open(2);
  std::vector<uint64_t> observers;
  for (int i = 0; i < 3; ++i) {
    const auto made = call<tObserverCreate>(a, {});
    EXPECT_EQ(made.first, 0);
    observers.push_back(made.second.observer);
  }
  const auto refused = call<tObserverCreate>(a, {});
  EXPECT_EQ(refused.first, QZKELU_STATUS_BUSY);
  EXPECT_EQ(refused.second.observer, 0u);
  // Another client's limit is its own.
  const uint64_t theirs = call<tObserverCreate>(b, {}).second.observer;
  EXPECT_NE(theirs, 0u);

  // Five waits pending on two observers; the sixth is answered at once.
  std::vector<uint32_t> pending;
  for (int i = 0; i < 5; ++i) pending.push_back(send<tWaitForEvent>(a, {observers[i % 2]}));
  struct tCase {
    const char* name;
    uint64_t connection;
    uint64_t observer;
    bool refused;
  };
  const std::vector<tCase> cases = {
      {"on a waited observer", a, observers[0], true},
      {"on an observer not waited on", a, observers[2], true},
      {"of another client", b, theirs, false},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t wait = send<tWaitForEvent>(c.connection, {c.observer});
    links_[c.connection]->drain();
    if (!c.refused) {
      EXPECT_TRUE(links_[c.connection]->frames.empty());
      continue;
    }
    const std::vector<tAnswer> got = answers(c.connection, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, wait);
    EXPECT_EQ(got[0].status, QZKELU_STATUS_BUSY);
    EXPECT_EQ(got[0].event.answer, 0);
  }
  // A destroyed observer's waits count no more.
  EXPECT_EQ(answers(a, 0).size(), 0u);
  send<tObserverDestroy>(a, {observers[1]});
  EXPECT_EQ(answers(a, 3).size(), 3u);  // two waits and the destruction
  EXPECT_EQ(call<tObserverCreate>(a, {}).first, 0);
  const uint32_t wait = send<tWaitForEvent>(a, {observers[0]});
  links_[a]->drain();
  EXPECT_TRUE(links_[a]->frames.empty());
  // Observer 0's four, oldest first.
  for (int i = 0; i < 4; ++i) qzkelu_sim_postEvent(kKelEventDemoted, "B1");
  const std::vector<tAnswer> got = answers(a, 4);
  ASSERT_EQ(got.size(), 4u);
  const uint32_t expected[] = {pending[0], pending[2], pending[4], wait};
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].id, expected[i]) << i;
    EXPECT_EQ(got[i].event.answer, 1) << i;
  }
}

TEST_F(ManagerHostLimitsTest, AThreadThatCannotStartAnswersItsWaitAndTheServiceGoesOn) {
  const uint64_t c = open(1);
  const uint64_t observer = call<tObserverCreate>(c, {}).second.observer;
  ASSERT_NE(observer, 0u);
  failing = true;
  for (int i = 0; i < 2; ++i) {
    const auto refused = call<tWaitForEvent>(c, {observer});
    EXPECT_EQ(refused.first, QZKELU_STATUS_BUSY);
    EXPECT_EQ(refused.second.answer, 0);
  }
  EXPECT_NE(log_.find("client 1: pid 1 (test): no thread for an observer's waits"),
            std::string::npos)
      << log_;
  EXPECT_GT(snapshot(c).size(), 0u);
  failing = false;
  const uint32_t wait = send<tWaitForEvent>(c, {observer});
  qzkelu_sim_postEvent(kKelEventDemoted, "B1");
  const std::vector<tAnswer> got = answers(c, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, wait);
  EXPECT_EQ(got[0].event.answer, 1);
  EXPECT_EQ(got[0].event.bus.text, "B1");
}

}  // namespace
