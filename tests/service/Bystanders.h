// The bystanders of the service's fault runs: clients of the test's own that
// each hold a programmed route on a line of B1 of their own while the run
// attacks the service, on a socket or a named pipe alike.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ProtocolClient.h"

namespace servicetest {

template <class tClient>
class tBystanders {
 public:
  // Adds a bystander on `client`: its route on line `line` of B1, token
  // "bystanderLINE", programmed.
  void add(std::unique_ptr<tClient> client, uint32_t line) {
    using namespace nQzkeluRemote;
    const std::string token = "bystander" + std::to_string(line);
    ASSERT_EQ(client->template call<tGetInstance>({2}).first, 0);
    tCreateRoute::tArgs route;
    route.sourceBus.set("B1");
    route.destinationBus.set("B1");
    route.deviceToken.set(token.c_str());
    route.sourceLine = route.destinationLine = line;
    const auto made = client->template call<tCreateRoute>(route);
    ASSERT_EQ(made.first, 0);
    ASSERT_EQ(client->template call<tReserve>({made.second.handle}).first, 0);
    ASSERT_EQ(client->template call<tProgram>({made.second.handle}).first, 0);
    held_.push_back({std::move(client), token});
  }
  void clear() { held_.clear(); }
  // The first bystander's client.
  tClient& first() { return *held_.front().client; }

  // Every bystander gets an answer within a second, and the service still
  // shows its programmed route. The snapshot is taken over a bystander's
  // connection: a new one may not be accepted while the service is out of
  // files.
  void expectWhole() {
    using namespace nQzkeluRemote;
    for (auto& b : held_) {
      const auto asked = std::chrono::steady_clock::now();
      EXPECT_EQ(b.client->template call<tGetInstance>({1}).first, 0) << b.token;
      EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count(),
                1.0)
          << b.token;
    }
    const auto taken = first().template call<tSnapshot>({});
    EXPECT_EQ(taken.first, 0);
    const std::string& snapshot = taken.second.snapshot.text;
    size_t programmed = 0;
    for (size_t at = snapshot.find("\"state\":\"programmed\""); at != std::string::npos;
         at = snapshot.find("\"state\":\"programmed\"", at + 1)) {
      ++programmed;
    }
    for (auto& b : held_) {
      EXPECT_NE(snapshot.find("\"deviceToken\":\"" + b.token + "\""), std::string::npos)
          << snapshot;
    }
    EXPECT_EQ(programmed, held_.size()) << snapshot;
  }

 private:
  struct tHeld {
    std::unique_ptr<tClient> client;
    std::string token;
  };
  std::vector<tHeld> held_;
};

}  // namespace servicetest
