// The manager service's dispatcher in this process, with fake connections:
// what each operation answers, what belongs to which connection, and the
// sharing of made buses.
#include "tManagerHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "qzkelu/qzkelu_sim.h"

namespace {

using namespace nQzkeluRemote;
using nQzkelud::tClientLink;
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
  ManagerHostTest() : host_([this](const std::string& line) { log_ += line + "\n"; }) {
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
    tReader r(payload);
    EXPECT_EQ(r.u32(), id_);
    const int32_t status = r.i32();
    EXPECT_TRUE(decodeResults<tOpDef>(payload, results)) << tOpDef::kName;
    return {status, results};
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

}  // namespace
