// kelra's script reader and runner on any text: each line is read as a call
// of the script language and run through the adaptor on the simulated
// system. It reports and goes on or stops, but never crashes, and it ends
// with one of kelra's exit statuses; once its host is torn down the manager
// holds no route and nothing is attached. The system is reset between
// inputs only when a script changed what its snapshot shows. Scripts that wait for demotions
// are passed over (their waits would only slow the run).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSnapshot.h"
#include "Script.h"
#include "qzkelu/qzkelu_sim.h"
#include "tAdaptor.h"
#include "tHost.h"
#include "tOutput.h"

namespace {

const kelra::tAdaptor& adaptor() {
  static kelra::tAdaptor* a = [] {
    // The script's result lines are not this target's concern (its
    // messages on standard error fuzz/run closes with -close_fd_mask).
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    static kelra::tAdaptor loaded;
    std::string error;
    if (!loaded.load(QZKELRA_LIBRARY, error)) std::abort();
    return &loaded;
  }();
  return *a;
}

// The snapshot without its call counters.
std::string withoutCalls(const std::string& snapshot) {
  const char* calls = fuzzsnapshot::find(snapshot, ",\"calls\":");
  if (calls == nullptr) std::abort();
  return snapshot.substr(0, static_cast<size_t>(calls - snapshot.data()));
}

// Every input starts on the default system with no fault armed. A script
// that left the system as it was (the snapshot equal to the default's but
// for the call counters) needs no reset; one that made or lost buses, or
// left observers, gets one. The counters are all an input may inherit: a
// fault's calls count from its arming, and the snapshots a script prints
// go unread.
const std::string& defaultSystem() {
  static const std::string clean = [] {
    qzkelu_sim_reset();
    return withoutCalls(fuzzsnapshot::snapshot());
  }();
  return clean;
}

void backToTheDefaultSystem(const std::string& after) {
  const std::string& clean = defaultSystem();
  qzkelu_sim_clearFaults();
  if (after.compare(0, clean.size(), clean) != 0 ||
      after.compare(clean.size(), 9, ",\"calls\":") != 0) {
    qzkelu_sim_reset();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find("waitDemotion") != std::string::npos) return 0;
  const kelra::tAdaptor& a = adaptor();
  defaultSystem();
  int status = 0;
  {
    kelra::tHost host(a);
    status = kelra::runScriptText(host, kelra::tOutput::get(), text);
  }
  // 0 done, 1 a call failed, 2 a script error.
  if (status < 0 || status > 2) std::abort();
  const std::string& after = fuzzsnapshot::snapshot();
  if (!fuzzsnapshot::noRoutes(after) || fuzzsnapshot::somethingAttached(after)) {
    std::abort();
  }
  backToTheDefaultSystem(after);
  return 0;
}
