// The anchor of the adaptor's small call: the least work that a 1 x 1
// calculateRoute must do on the same bytes, timed in the same run as the
// call itself (route_bench.cpp, "Calculate/manager:1/system:0/S:1/D:1"), so
// that the report divides one by the other.
//
// This file is built for the build machine's SIMD level (bench/CMakeLists.txt),
// so that simdjson's On Demand API runs its own kernel rather than the
// portable fallback.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "BenchSystems.h"

namespace {

using bench::lib;
using bench::tHostSession;
using bench::tSystem;
using tClock = std::chrono::steady_clock;

const char* kTrigModifiers = R"({"required":{"useTriggerBusType":"PXI_Trig"}})";

double seconds(tClock::time_point a, tClock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// One calculateRoute through the exports; false when it fails.
bool calculate(tHostSession& s, const std::string& seeds, const std::string& destinations) {
  abihost::tHostStatus status;
  lib().calculateRoute(s.get(), seeds.c_str(), destinations.c_str(), kTrigModifiers, s.text(),
                       status.get());
  return status->code >= 0;
}

// The stand-in manager for as long as the benchmark runs.
class tStandIn {
 public:
  tStandIn() { bench::useStandIn(true); }
  ~tStandIn() { bench::useStandIn(false); }
  tStandIn(const tStandIn&) = delete;
  tStandIn& operator=(const tStandIn&) = delete;
};

// The least that a 1 x 1 calculateRoute must do on the same bytes, as the
// anchor of the adaptor's share: the three request texts read with
// simdjson's On Demand API (warm parsers on padded copies made once), the
// same answer written by a plain appender into a kept buffer, and handed to
// the host's reallocator. The answer is checked against the adaptor's.
void BM_MinimalCall(benchmark::State& state) {
  bench::useSystem(tSystem::kDefault);
  tHostSession s("PXIChassis1");
  tStandIn manager;
  const std::vector<std::string> line = s.terminals("PXI_Trig", 5);
  const std::string seedsText = bench::seedsText(1, line);
  const std::string destinationsText = bench::destinationsText(1, line);
  if (!calculate(s, seedsText, destinationsText)) {
    state.SkipWithError("calculateRoute failed");
    return;
  }
  const std::string expected = *s.text();
  lib().destroyRoute(s.get(), 1);

  const simdjson::padded_string seeds(seedsText);
  const simdjson::padded_string destinations(destinationsText);
  const simdjson::padded_string modifiers{std::string(kTrigModifiers)};
  // One parser per text: the views of each stay valid while the answer is
  // written.
  simdjson::ondemand::parser seedParser, destinationParser, modifierParser;
  std::string out;
  out.reserve(4096);
  char* host = nullptr;
  // The line cost that the adaptor adds to the seed's cost, from its answer.
  const size_t costAt = expected.find("\"cost\":") + 7;
  const uint64_t answerCost = std::strtoull(expected.c_str() + costAt, nullptr, 10);
  uint64_t lineCost = 0;
  bool first = true;
  uint32_t ticket = 1;
  for (auto _ : state) {
    const auto t0 = tClock::now();
    bool ok = true;
    std::string_view busType;
    {
      simdjson::ondemand::document doc;
      simdjson::ondemand::object top;
      ok = !modifierParser.iterate(modifiers).get(doc) && !doc.get_object().get(top);
      for (auto member : top) {
        simdjson::ondemand::object inner;
        std::string_view key;
        if (member.unescaped_key().get(key) || member.value().get_object().get(inner)) {
          ok = false;
          break;
        }
        for (auto field : inner) {
          std::string_view name, value;
          if (field.unescaped_key().get(name) || field.value().get_string().get(value)) {
            ok = false;
            break;
          }
          if (key == "required" && name == "useTriggerBusType") busType = value;
        }
      }
    }
    std::string_view terminal, token;
    uint64_t cost = 0, device = 0;
    {
      simdjson::ondemand::document doc;
      simdjson::ondemand::array seedArray;
      ok = ok && !seedParser.iterate(seeds).get(doc) && !doc.get_array().get(seedArray);
      for (auto element : seedArray) {
        simdjson::ondemand::object seed;
        if (element.get_object().get(seed)) {
          ok = false;
          break;
        }
        for (auto field : seed) {
          std::string_view key;
          if (field.unescaped_key().get(key)) {
            ok = false;
            break;
          }
          if (key == "terminal") {
            ok = ok && !field.value().get_string().get(terminal);
          } else if (key == "cost") {
            ok = ok && !field.value().get_uint64().get(cost);
          } else if (key == "srcDeviceToken") {
            ok = ok && !field.value().get_string().get(token);
          } else if (key == "constraints") {
            simdjson::ondemand::object constraints;
            ok = ok && !field.value().get_object().get(constraints);
            if (!ok) break;
            for (auto c : constraints) {
              std::string_view name;
              if (c.unescaped_key().get(name)) {
                ok = false;
                break;
              }
              if (name == "qzkelUseIDevice") ok = ok && !c.value().get_uint64().get(device);
            }
          }
        }
      }
    }
    std::string_view destination;
    {
      simdjson::ondemand::document doc;
      simdjson::ondemand::array names;
      ok = ok && !destinationParser.iterate(destinations).get(doc) && !doc.get_array().get(names);
      for (auto element : names) ok = ok && !element.get_string().get(destination);
    }
    if (first) lineCost = answerCost - cost;
    char digits[24];
    out.clear();
    out.append("[{\"ticket\":", 11);
    out.append(digits,
               static_cast<size_t>(std::to_chars(digits, digits + 24, ticket).ptr - digits));
    out.append(",\"destination\":\"", 16);
    out.append(destination.data(), destination.size());
    out.append("\",\"cost\":", 9);
    out.append(digits, static_cast<size_t>(std::to_chars(digits, digits + 24, cost + lineCost).ptr -
                                           digits));
    out.append(",\"indexOfStartingSeed\":0,\"constraints\":{}}]", 43);
    host = static_cast<char*>(bench::benchReallocate(host, out.size() + 1));
    std::memcpy(host, out.c_str(), out.size() + 1);
    const auto t1 = tClock::now();
    benchmark::DoNotOptimize(busType);
    benchmark::DoNotOptimize(token);
    benchmark::DoNotOptimize(device);
    if (!ok) {
      state.SkipWithError("request not read");
      break;
    }
    if (first && host != expected) {
      state.SkipWithError("the answer differs from the adaptor's");
      break;
    }
    first = false;
    ++ticket;
    state.SetIterationTime(seconds(t0, t1));
  }
  std::free(host);
}

}  // namespace

BENCHMARK(BM_MinimalCall)->Name("MinimalCall")->UseManualTime();
