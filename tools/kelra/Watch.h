// kelra's views of a shared chassis (watch, map) and the service in the
// foreground (serve).
#pragma once

#include <string>

namespace kelra {

struct tWatchOptions {
  std::string session;  // empty: every bus
  bool once = false;
};
// The live text view: redrawn when the snapshot changes, until q or Ctrl-C.
int runWatch(const tWatchOptions& options);

struct tMapOptions {
  std::string session;
  std::string output;  // FILE.svg or FILE.html
};
int runMap(const tMapOptions& options);

// The manager service in the foreground (as qzkelud).
int runServe(const std::string& endpoint, const std::string& system);

}  // namespace kelra
