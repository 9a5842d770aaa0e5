// Reading the simulated interconnect system's snapshot in tests: the one
// reader of its text for every test, whether the system is in the process or
// behind a manager service.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "qzkelu/qzkelu_sim.h"

namespace snapshottest {

// The whole snapshot text ("" when none can be taken); taken again when it
// grew between asking its length and writing it (a demotion worker, or the
// service's wait threads, count calls meanwhile).
inline std::string snapshot() {
  std::string text(qzkelu_sim_snapshot(nullptr, 0) + 256, '\0');
  for (;;) {
    const size_t n = qzkelu_sim_snapshot(&text[0], text.size());
    if (n < text.size()) {
      text.resize(n);
      return text;
    }
    text.assign(n + 256, '\0');
  }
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
inline std::string member(const std::string& anchor, const std::string& key) {
  const std::string text = snapshot();
  size_t at = text.find(anchor);
  if (at == std::string::npos) return "";
  at = text.find("\"" + key + "\":", at);
  if (at == std::string::npos) return "";
  at += key.size() + 3;
  const size_t end = text.find_first_of(",}", at);
  return text.substr(at, end - at);
}

// How often the manager's `operation` was called since the last load or
// reset, in `text` or in a snapshot taken now. A snapshot without a count
// for it fails the test (and counts 0).
inline uint64_t calls(const std::string& text, const char* operation) {
  const std::string key = std::string("\"") + operation + "\":";
  const size_t section = text.find("\"calls\":{");
  const size_t at = section == std::string::npos ? section : text.find(key, section);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no call count for " << operation;
    return 0;
  }
  return std::strtoull(text.c_str() + at + key.size(), nullptr, 10);
}
inline uint64_t calls(const char* operation) { return calls(snapshot(), operation); }

// The attachments of the listed bus `name`; -1 when no such bus is listed.
inline int attachments(const std::string& name) {
  const std::string value = member("{\"name\":\"" + name + "\"", "attached");
  return value.empty() ? -1 : std::stoi(value);
}

// Member `key` of the route with `handle` ("" when there is no such route).
inline std::string routeMember(uint64_t handle, const char* key) {
  return member("{\"handle\":" + std::to_string(handle) + ",", key);
}

struct tBusState {
  std::string name;
  std::string type;
  unsigned attached;
  bool createdByClient;
};

// The listed buses, in listing order. (A manager service adds members after
// "createdByClient": the clients that hold a made bus.)
inline std::vector<tBusState> buses() {
  static const std::regex kBus(
      R"re(\{"name":"([^"]*)","class":"[^"]*","type":"([^"]*)","lines":\[[^\]]*\],)re"
      R"re("attached":(\d+),"createdByClient":(true|false)[,}])re");
  std::vector<tBusState> out;
  const std::string text = snapshot();
  for (std::sregex_iterator it(text.begin(), text.end(), kBus), end; it != end; ++it) {
    out.push_back(
        {(*it)[1], (*it)[2], static_cast<unsigned>(std::stoul((*it)[3])), (*it)[4] == "true"});
  }
  return out;
}

// Names of the buses that clients created.
inline std::vector<std::string> createdBuses() {
  std::vector<std::string> names;
  for (const tBusState& bus : buses()) {
    if (bus.createdByClient) names.push_back(bus.name);
  }
  return names;
}

// Sum of the attachments still held.
inline unsigned attachedTotal() {
  unsigned total = 0;
  for (const tBusState& bus : buses()) total += bus.attached;
  return total;
}

// True when some bus of `text` is still attached.
inline bool somethingAttached(const std::string& text) {
  const std::string key = "\"attached\":";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    if (text.compare(at + key.size(), 2, "0,") != 0) return true;
  }
  return false;
}

}  // namespace snapshottest
