/*
 * Turns a fresh snapshot of the manager's state into a tChassisView and tells a lost service from
 * an unreadable snapshot. viewOrReport and firstView both go through viewOf and differ in who
 * reports the loss. serviceOrRetry keeps its state in the caller's variables, so a loop must pass
 * the same ones each round.
 */
#include "commands/SnapshotView.h"

#include <ctime>

#include "qzkelu/qzkelu_sim.h"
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

int firstView(const std::string& session, tChassisView& view, tOutput& out) {
  std::string why, error;
  if (!managerService(why) || !viewOf(session, view, error)) {
    // Asked again, since the service may go between the first check and the snapshot.
    const bool lost = !managerService(why);
    tReport r;
    r.message = lost ? why : error;
    out.report(r);
    return lost ? kExitNoService : kExitCallFailed;
  }
  return 0;
}

bool serviceOrRetry(std::string& why, std::string& retry,
                    std::chrono::steady_clock::time_point& nextTry) {
  bool live = managerService(why);
  if (!live && std::chrono::steady_clock::now() >= nextTry) {
    char message[1024] = {};
    live = qzkelu_sim_reconnect(message, sizeof message) == 0;
    retry = live ? std::string() : std::string(message);
    // Counted from the end of the attempt, so even a slow one is followed by a full second's
    // pause.
    nextTry = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  }
  return live;
}

std::string clockTime() {
  const std::time_t now = std::time(nullptr);
  char text[16] = "?";
  if (const std::tm* local = std::localtime(&now))
    std::strftime(text, sizeof text, "%H:%M:%S", local);
  return text;
}

}  // namespace kelra
