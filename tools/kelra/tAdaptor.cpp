#include "tAdaptor.h"

#include <chrono>
#include <cstring>

#include "tModule.h"

namespace kelra {

std::string tHostStatus::details() const {
  // A missing or empty text becomes an empty JSON object, so callers can parse the result without
  // a special case.
  return record_.text != nullptr && record_.text[0] != '\0' ? record_.text : "{}";
}

void tDemotionLog::onDemotion(void* context, uint32_t reason, qzStatus*) {
  // The context must be the tDemotionLog itself and still be alive when the call comes.
  auto* log = static_cast<tDemotionLog*>(context);
  std::lock_guard<std::mutex> lock(log->mutex_);
  // Count and reason change under one lock, so a woken waiter finds the reason that belongs to the
  // count or a newer one.
  ++log->calls_;
  log->lastReason_ = reason;
  log->changed_.notify_all();
}

uint32_t tDemotionLog::waitFor(uint32_t count, uint32_t milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The count is the total since the log was made, not calls from now on. With one call logged,
  // waitFor(2, 100) returns 1 after about 100 ms, so callers compare the result to detect a
  // timeout.
  changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return calls_ >= count; });
  return calls_;
}

uint32_t tDemotionLog::calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

uint32_t tDemotionLog::lastReason() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastReason_;
}

bool tAdaptor::load(const std::string& path, std::string& error) {
  std::vector<std::string> candidates;
  if (!path.empty()) {
    candidates.push_back(path);
  } else {
    std::string folder = executableFolder();
    if (!folder.empty()) {
      candidates.push_back(folder + kPathSeparator + kLibraryFileName);
      std::string installed = QZKELRA_RELATIVE_LIBDIR;
      if (!installed.empty() && installed != ".") {
        candidates.push_back(folder + kPathSeparator + installed + kPathSeparator +
                             kLibraryFileName);
      }
    }
    candidates.push_back(kLibraryFileName);  // the system's search path
  }
  error = "cannot load the qzkelra library; tried:";
  for (const std::string& candidate : candidates) {
    char reason[1024];
    int result = qzkelraHost_load(&x_, candidate.c_str(), reason, sizeof reason);
    if (result == QZKELRA_HOST_LOADED) {
      // tPlainStatus is a long on Windows and an int elsewhere: the C++ names differ.
#if defined(_WIN32)
      const char* current = "_ZN10nQZKEL_1_817getCurrentVersionERl";
      const char* oldest = "_ZN10nQZKEL_1_826getOldestCompatibleVersionERl";
#else
      const char* current = "_ZN10nQZKEL_1_817getCurrentVersionERi";
      const char* oldest = "_ZN10nQZKEL_1_826getOldestCompatibleVersionERi";
#endif
      void* p = moduleSymbol(x_.library, current);
      void* q = moduleSymbol(x_.library, oldest);
      if (p == nullptr || q == nullptr) {
        error = "the library " + candidate + " lacks the exports" +
                (p == nullptr ? std::string(" ") + current : "") +
                (q == nullptr ? std::string(" ") + oldest : "");
        qzkelraHost_unload(&x_);
        return false;
      }
      std::memcpy(&x_.getCurrentVersion, &p, sizeof p);
      std::memcpy(&x_.getOldestCompatibleVersion, &q, sizeof q);
      path_ = moduleFile(x_.library);
      if (path_.empty()) path_ = candidate;
      return true;
    }
    if (result == QZKELRA_HOST_MISSING_EXPORT) {
      error = reason;
      return false;
    }
    // The loader's text starts "cannot load PATH: "; keep the reason only.
    std::string text = reason;
    std::string lead = "cannot load " + candidate + ": ";
    if (text.compare(0, lead.size(), lead) == 0) text = text.substr(lead.size());
    error += "\n  " + candidate + ": " + text;
  }
  return false;
}

std::vector<tTerminalRow> tAdaptor::terminals(qzkelraSession* session, tHostStatus& status) const {
  std::vector<tTerminalRow> rows;
  qzkelraTerminalIterator* it = x_.getAllTerminals(session, status.get());
  if (status.failed()) return rows;
  auto text = [&](const char* attribute) {
    const char* value = x_.TerminalIterator_getStringAttribute(it, attribute, status.get());
    // Building a std::string from a null pointer is undefined, hence the empty text.
    return std::string(value != nullptr ? value : "");
  };
  while (!status.failed() && !x_.TerminalIterator_isEnd(it)) {
    tTerminalRow row;
    row.name = text("name");
    row.visibility = text("visibility");
    row.busType = text("busType");
    row.busName = text("busName");
    row.isExternal = x_.TerminalIterator_getBoolAttribute(it, "isExternal", status.get());
    row.isOwned = x_.TerminalIterator_getBoolAttribute(it, "isOwned", status.get());
    row.busLine = x_.TerminalIterator_getU32Attribute(it, "busLine", status.get());
    // A row with a failed attribute is dropped, but earlier rows are still returned, so callers
    // must check status before taking the list as complete.
    if (status.failed()) break;
    rows.push_back(std::move(row));
    x_.TerminalIterator_next(it, status.get());
  }
  // Reached from the normal end and from the break alike, so the iterator is released either way.
  x_.TerminalIterator_destroy(it);
  return rows;
}

}  // namespace kelra
