#include "commands/SnapshotView.h"

#include "tHost.h"
#include "tSystem.h"

namespace kelra {

bool viewOf(const std::string& session, tChassisView& view, std::string& error) {
  if (!buildChassisView(systemSnapshot(), session, view, error)) {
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
