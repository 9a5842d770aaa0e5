// Test helpers over the simulated system's control API.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "qzkelu/qzkelu.h"
#include "qzkelu/qzkelu_sim.h"

// The whole snapshot text.
inline std::string simSnapshot() {
  const size_t n = qzkelu_sim_snapshot(nullptr, 0);
  std::string text(n + 1, '\0');
  qzkelu_sim_snapshot(&text[0], text.size());
  text.resize(n);
  return text;
}

// The snapshot without what the manager service adds: "owner" on each route,
// "holders" on each made bus and its own "service" (program names here hold
// no braces).
inline std::string withoutOwners(std::string text) {
  const std::string key = ",\"owner\":{";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
    text.erase(at, text.find('}', at + key.size()) + 1 - at);
  }
  // A service also lists the holders of made buses and itself.
  const std::string holders = ",\"holders\":[";
  for (size_t at = text.find(holders); at != std::string::npos; at = text.find(holders, at)) {
    text.erase(at, text.find(']', at + holders.size()) + 1 - at);
  }
  const size_t service = text.find(",\"service\":{");
  if (service != std::string::npos) text.erase(service, text.find('}', service) + 1 - service);
  return text;
}

// The raw value text of member `key` in the snapshot object that starts with
// `anchor` ("" when not found). Values of the snapshot are numbers, booleans
// and texts without commas or braces.
inline std::string simMember(const std::string& anchor, const std::string& key) {
  const std::string text = simSnapshot();
  size_t at = text.find(anchor);
  if (at == std::string::npos) return "";
  at = text.find("\"" + key + "\":", at);
  if (at == std::string::npos) return "";
  at += key.size() + 3;
  const size_t end = text.find_first_of(",}", at);
  return text.substr(at, end - at);
}

inline uint64_t simCalls(const char* operation) {
  return std::stoull(simMember("\"calls\":", operation));
}

inline int simAttached(const std::string& bus) {
  const std::string value = simMember("{\"name\":\"" + bus + "\"", "attached");
  return value.empty() ? -1 : std::stoi(value);
}

// Snapshot member of the route with `handle`.
inline std::string simRoute(tKelRouteHandle handle, const char* key) {
  return simMember("{\"handle\":" + std::to_string(handle) + ",", key);
}

// Every test starts from the embedded default system.
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override { qzkelu_sim_reset(); }
  void TearDown() override { qzkelu_sim_reset(); }

  static iKelManager& kel() {
    tPlainStatus status = 0;
    iKelManager* kel = iKelManager::getInstance(status);
    EXPECT_EQ(status, 0);
    return *kel;
  }
  static iKelManager2& routes() {
    tPlainStatus status = 0;
    iKelManager2* routes = iKelManager2::getInstance(status);
    EXPECT_EQ(status, 0);
    return *routes;
  }
};
