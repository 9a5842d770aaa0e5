// Simulated systems and request texts shared by the benchmarks.
//
// One simulated system exists per process (qzkelu_sim.h). useSystem() loads
// a system only when another one is in place, under one mutex, so that the
// threads of one threaded benchmark may all call it before they create their
// sessions. A caller must hold no session or route when the system changes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "AbiHost.h"
#include "StandInManager.h"
#include "qzkelu/qzkelu_sim.h"

namespace bench {

enum class tSystem { kDefault, kSegments64, kLarge };

// One chassis of the default kind: three trigger segments, a star trigger and
// the three DStar buses.
inline std::string defaultChassis(int c) {
  const std::string n = std::to_string(c);
  std::string out;
  for (int s = 1; s <= 3; ++s) {
    out += R"({"name":"PXIChassis)" + n + "TriggerBus" + std::to_string(s) +
           R"(","class":"trig","type":"tpxi","lines":[0,1,2,3,4,5,6,7],"chassis":)" + n +
           R"(,"segment":)" + std::to_string(s) + "},";
  }
  const char* sixteen = "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]";
  out += R"({"name":"PXIChassis)" + n + R"(StarTrigger1","class":"trig","type":"tpxs","lines":)" +
         sixteen + "},";
  const char* letters[3][2] = {{"A", "pdsa"}, {"B", "pdsb"}, {"C", "pdsc"}};
  for (auto& l : letters) {
    out += R"({"name":"PXIeChassis)" + n + "DStarTrigger" + l[0] +
           R"(_1","class":"trig","type":")" + l[1] + R"(","lines":)" + sixteen + "},";
  }
  return out;
}

inline std::string finish(std::string buses) {
  if (!buses.empty() && buses.back() == ',') buses.pop_back();
  return "{\"buses\":[" + buses + "]}";
}

// One PXI chassis whose trigger bus has 64 segments.
inline std::string segments64System() {
  std::string buses;
  for (int s = 1; s <= 64; ++s) {
    buses += R"({"name":"PXIChassis1TriggerBus)" + std::to_string(s) +
             R"(","class":"trig","type":"tpxi","lines":[0,1,2,3,4,5,6,7],"chassis":1,"segment":)" +
             std::to_string(s) + "},";
  }
  return finish(buses);
}

// 64 KRIX buses of 256 lines and 16 chassis of the default kind.
inline std::string largeSystem() {
  std::string lines;
  for (int l = 0; l < 256; ++l) lines += (l ? "," : "") + std::to_string(l);
  std::string buses;
  for (int c = 1; c <= 16; ++c) buses += defaultChassis(c);
  for (int b = 1; b <= 64; ++b) {
    buses += R"({"name":"B)" + std::to_string(b) + R"(","class":"trig","type":"tkrx","lines":[)" +
             lines + "]},";
  }
  return finish(buses);
}

inline std::mutex& systemMutex() {
  static std::mutex m;
  return m;
}

// Puts `system` in place unless it already is; aborts when it is refused
// (a benchmark on the wrong system measures nothing).
inline void useSystem(tSystem system) {
  static bool loaded = false;
  static tSystem current = tSystem::kDefault;
  std::lock_guard<std::mutex> lock(systemMutex());
  if (loaded && current == system) return;
  if (system == tSystem::kDefault) {
    qzkelu_sim_reset();
  } else {
    const std::string text = system == tSystem::kSegments64 ? segments64System() : largeSystem();
    char error[512];
    if (qzkelu_sim_load(text.c_str(), error, sizeof error) != 0) {
      std::fprintf(stderr, "system refused: %s\n", error);
      std::abort();
    }
  }
  loaded = true;
  current = system;
}

// The manager's call counters from the snapshot, by operation name; the
// calling thread's calls of the stand-in while it is in use.
inline uint64_t managerCalls(const char* operation) {
  if (standInInUse()) return standInCalls(operation);
  const size_t n = qzkelu_sim_snapshot(nullptr, 0);
  std::string text(n + 1, '\0');
  qzkelu_sim_snapshot(&text[0], text.size());
  const size_t calls = text.find("\"calls\":{");
  if (calls == std::string::npos) return 0;
  const std::string key = std::string("\"") + operation + "\":";
  const size_t at = text.find(key, calls);
  if (at == std::string::npos) return 0;
  return std::strtoull(text.c_str() + at + key.size(), nullptr, 10);
}

// The library as a framework loads it; aborts when it cannot be loaded.
inline const abihost::tExports& lib() {
  std::string error;
  abihost::tLibrary& library = abihost::loadedLibrary(&error);
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
  return library.x;
}

// The benchmarks' text reallocator: realloc, free for size 0, and nothing
// shared between threads (the test host's counts its calls, which would put
// one contended counter into every threaded benchmark).
inline void* benchReallocate(void* buffer, uint64_t size) {
  if (size == 0) {
    std::free(buffer);
    return nullptr;
  }
  return std::realloc(buffer, static_cast<size_t>(size));
}

// A session of the host's; destroyed at scope end (its routes first).
class tHostSession {
 public:
  explicit tHostSession(const char* name) {
    abihost::tHostStatus status;
    handle_ = lib().createSession(name, benchReallocate, status.get());
    if (status->code < 0 || handle_ == nullptr) {
      std::fprintf(stderr, "createSession(%s): %d %s\n", name, status->code,
                   status.details().c_str());
      std::abort();
    }
  }
  ~tHostSession() {
    lib().destroySession(handle_);
    std::free(text_);
  }
  tHostSession(const tHostSession&) = delete;
  tHostSession& operator=(const tHostSession&) = delete;

  qzkelraSession* get() const { return handle_; }
  // The answer buffer, kept and reused across calls.
  char** text() { return &text_; }

  // Names of the session's terminals whose "busType" is `busType` and whose
  // "busLine" is `line`, in listing order.
  std::vector<std::string> terminals(const char* busType, uint32_t line) const {
    std::vector<std::string> names;
    abihost::tHostStatus status;
    qzkelraTerminalIterator* it = lib().getAllTerminals(handle_, status.get());
    while (!lib().isEnd(it)) {
      const char* type = lib().getStringAttribute(it, "busType", status.get());
      const uint32_t busLine = lib().getU32Attribute(it, "busLine", status.get());
      if (type != nullptr && std::strcmp(type, busType) == 0 && busLine == line) {
        names.emplace_back(lib().getStringAttribute(it, "name", status.get()));
      }
      lib().next(it, status.get());
    }
    lib().destroyIterator(it);
    return names;
  }

  size_t terminalCount() const {
    size_t n = 0;
    abihost::tHostStatus status;
    qzkelraTerminalIterator* it = lib().getAllTerminals(handle_, status.get());
    for (; !lib().isEnd(it); lib().next(it, status.get())) ++n;
    lib().destroyIterator(it);
    return n;
  }

 private:
  qzkelraSession* handle_ = nullptr;
  char* text_ = nullptr;
};

// A seeds text of `count` seeds over `terminals` (cycled), with costs,
// device tokens and the handled constraint in a mix.
inline std::string seedsText(size_t count, const std::vector<std::string>& terminals,
                             const char* token = nullptr) {
  std::string out = "[";
  for (size_t i = 0; i < count; ++i) {
    if (i) out += ",";
    out += R"({"terminal":")" + terminals[i % terminals.size()] + R"(","cost":)" +
           std::to_string(i % 7 * 10);
    if (token != nullptr) {
      out += R"(,"srcDeviceToken":")" + std::string(token) + "\"";
    } else if (i % 2 == 1) {
      out += R"(,"srcDeviceToken":"PXI1Slot)" + std::to_string(i % 17 + 2) + "\"";
    }
    out += i % 3 == 0 ? R"(,"constraints":{"qzkelUseIDevice":)" + std::to_string(i % 5) + "}}"
                      : R"(,"constraints":{}})";
  }
  return out + "]";
}

inline std::string destinationsText(size_t count, const std::vector<std::string>& terminals) {
  std::string out = "[";
  for (size_t i = 0; i < count; ++i) {
    if (i) out += ",";
    out += "\"" + terminals[(i * 5 + 1) % terminals.size()] + "\"";
  }
  return out + "]";
}

}  // namespace bench
