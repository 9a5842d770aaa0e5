// kelra's script reader and runner on any text: each line is read as a call
// of the script language and run through the adaptor on the simulated
// system. It reports and goes on or stops, but never crashes, and it ends
// with one of kelra's exit statuses; once its host is torn down the manager
// holds no route and nothing is attached. Scripts that wait for demotions
// are passed over (their waits would only slow the run).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSnapshot.h"
#include "Script.h"
#include "qzkelu/qzkelu_sim.h"
#include "tAdaptor.h"
#include "tHost.h"
#include "tOutput.h"

// The commands' help footers come from kelra's main, which is not linked
// here; the script runner never shows help.
namespace kelra {
std::string commandFooter(const std::vector<std::string>&) { return std::string(); }
}  // namespace kelra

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find("waitDemotion") != std::string::npos) return 0;
  const kelra::tAdaptor& a = adaptor();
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
  qzkelu_sim_reset();
  return 0;
}
