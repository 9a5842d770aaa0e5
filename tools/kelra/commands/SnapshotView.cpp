#include "commands/SnapshotView.h"

#include "qzkelu/qzkelu_sim.h"
#include "tSystem.h"

namespace kelra {

namespace {

std::string takeSnapshot() {
  const size_t n = qzkelu_sim_snapshot(nullptr, 0);
  std::string text(n + 1, '\0');
  const size_t again = qzkelu_sim_snapshot(&text[0], text.size());
  text.resize(again < n ? again : n);
  return text;
}

}  // namespace

bool viewOf(const std::string& session, tChassisView& view, std::string& error) {
  if (!buildChassisView(takeSnapshot(), session, view, error)) {
    error = "cannot read the manager's snapshot: " + error;
    return false;
  }
  return true;
}

bool viewOrReport(const std::string& session, tChassisView& view, tOutput& out) {
  std::string error, lost;
  if (viewOf(session, view, error)) return true;
  if (managerService(lost)) {
    tReport r;
    r.message = error;
    out.report(r);
  }
  return false;
}

}  // namespace kelra
