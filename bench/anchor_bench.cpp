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
// the host's reallocator.
class tMinimalCall {
 public:
  tMinimalCall(const std::string& seeds, const std::string& destinations, uint64_t lineCost)
      : seeds_(seeds),
        destinations_(destinations),
        modifiers_(std::string(kTrigModifiers)),
        lineCost_(lineCost) {
    out_.reserve(4096);
  }
  ~tMinimalCall() { std::free(host_); }
  tMinimalCall(const tMinimalCall&) = delete;
  tMinimalCall& operator=(const tMinimalCall&) = delete;

  // One call answered with `ticket`; false when a text was not read. Not
  // inlined, so that an instruction count can be taken of it alone.
  __attribute__((noinline)) bool run(uint32_t ticket) {
    bool ok = true;
    std::string_view busType;
    {
      simdjson::ondemand::document doc;
      simdjson::ondemand::object top;
      ok = !modifierParser_.iterate(modifiers_).get(doc) && !doc.get_object().get(top);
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
      ok = ok && !seedParser_.iterate(seeds_).get(doc) && !doc.get_array().get(seedArray);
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
      ok = ok && !destinationParser_.iterate(destinations_).get(doc) && !doc.get_array().get(names);
      for (auto element : names) ok = ok && !element.get_string().get(destination);
    }
    char digits[24];
    out_.clear();
    out_.append("[{\"ticket\":", 11);
    out_.append(digits,
                static_cast<size_t>(std::to_chars(digits, digits + 24, ticket).ptr - digits));
    out_.append(",\"destination\":\"", 16);
    out_.append(destination.data(), destination.size());
    out_.append("\",\"cost\":", 9);
    out_.append(digits, static_cast<size_t>(
                            std::to_chars(digits, digits + 24, cost + lineCost_).ptr - digits));
    out_.append(",\"indexOfStartingSeed\":0,\"constraints\":{}}]", 43);
    host_ = static_cast<char*>(bench::benchReallocate(host_, out_.size() + 1));
    std::memcpy(host_, out_.c_str(), out_.size() + 1);
    benchmark::DoNotOptimize(busType);
    benchmark::DoNotOptimize(token);
    benchmark::DoNotOptimize(device);
    return ok;
  }

  const char* answer() const { return host_; }

 private:
  const simdjson::padded_string seeds_;
  const simdjson::padded_string destinations_;
  const simdjson::padded_string modifiers_;
  // One parser per text: the views of each stay valid while the answer is
  // written.
  simdjson::ondemand::parser seedParser_, destinationParser_, modifierParser_;
  const uint64_t lineCost_;  // what the adaptor adds to the seed's cost
  std::string out_;
  char* host_ = nullptr;
};

// Times tMinimalCall on the requests of Calculate 1 x 1 on the stand-in; its
// answer is checked against the adaptor's.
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
  // The seed's cost is 0 (bench::seedsText): the answer's cost is the line's.
  const size_t costAt = expected.find("\"cost\":") + 7;
  tMinimalCall call(seedsText, destinationsText,
                    std::strtoull(expected.c_str() + costAt, nullptr, 10));
  if (!call.run(1) || expected != call.answer()) {
    state.SkipWithError("the answer differs from the adaptor's");
    return;
  }
  uint32_t ticket = 2;
  for (auto _ : state) {
    const auto t0 = tClock::now();
    const bool ok = call.run(ticket++);
    const auto t1 = tClock::now();
    if (!ok) {
      state.SkipWithError("request not read");
      break;
    }
    state.SetIterationTime(seconds(t0, t1));
  }
}

}  // namespace

BENCHMARK(BM_MinimalCall)->Name("MinimalCall")->UseManualTime();
