#include "quarks/serviceManager.h"

namespace quarks {

// Windows starts services its own way: nothing is handed over.
tActivation takeActivatedSocket(int& fd, std::string& path, std::string&) {
  fd = -1;
  path.clear();
  return tActivation::kNone;
}

bool standardErrorIsJournal() { return false; }

}  // namespace quarks
