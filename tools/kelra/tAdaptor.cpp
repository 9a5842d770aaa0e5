#include "tAdaptor.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tJson.h"

namespace kelra {

// ---- host status records and texts ------------------------------------------

uint8_t tHostStatus::reallocate(qzStatus* record, uint32_t capacity) {
  if (capacity == 0) {
    std::free(record->text);
    record->text = nullptr;
    record->capacity = 0;
    return 1;
  }
  if (record->text != nullptr && capacity <= record->capacity) return 1;
  char* buffer = static_cast<char*>(std::calloc(capacity, 1));
  if (buffer == nullptr) return 0;
  const char* old = record->text != nullptr ? record->text : "{}";
  size_t length = std::strlen(old);
  if (length + 2 > capacity) {  // text, NUL and sentinel must fit
    std::free(buffer);
    return 0;
  }
  std::memcpy(buffer, old, length + 1);
  buffer[capacity - 1] = 0x4A;
  std::free(record->text);
  record->text = buffer;
  record->capacity = capacity;
  return 1;
}

std::string tHostStatus::details() const {
  return record_.text != nullptr && record_.text[0] != '\0' ? record_.text : "{}";
}

void tHostStatus::clear() {
  reallocate(&record_, 0);
  record_.code = 0;
}

tHostText::~tHostText() { std::free(text_); }

void* tHostText::reallocate(void* buffer, uint64_t size) {
  return std::realloc(buffer, static_cast<size_t>(size));
}

void tDemotionLog::onDemotion(void* context, uint32_t reason, qzStatus*) {
  auto* log = static_cast<tDemotionLog*>(context);
  std::lock_guard<std::mutex> lock(log->mutex_);
  ++log->calls_;
  log->lastReason_ = reason;
  log->changed_.notify_all();
}

uint32_t tDemotionLog::waitFor(uint32_t count, uint32_t milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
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

// ---- loading ----------------------------------------------------------------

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
    std::string reason;
    if (module_.open(candidate, reason)) {
      std::string missing;
      if (!bind(missing)) {
        error = "the library " + candidate + " lacks the exports" + missing;
        return false;
      }
      path_ = candidate;
      return true;
    }
    error += "\n  " + candidate + ": " + reason;
  }
  return false;
}

bool tAdaptor::bind(std::string& missing) {
  auto find = [&](auto& slot, const char* name) {
    void* p = module_.symbol(name);
    if (p == nullptr) missing += std::string(" ") + name;
    std::memcpy(&slot, &p, sizeof p);
  };
  find(x_.createSession, "qzvesk_ra_qzkelra_createSession");
  find(x_.createSessionWithDemotionFunc, "qzvesk_ra_qzkelra_createSessionWithDemotionFunc");
  find(x_.destroySession, "qzvesk_ra_qzkelra_destroySession");
  find(x_.getHandledConstraints, "qzvesk_ra_qzkelra_getHandledConstraints");
  find(x_.calculateRoute, "qzvesk_ra_qzkelra_calculateRoute");
  find(x_.reserveRoute, "qzvesk_ra_qzkelra_reserveRoute");
  find(x_.programRoute, "qzvesk_ra_qzkelra_programRoute");
  find(x_.unprogramRoute, "qzvesk_ra_qzkelra_unprogramRoute");
  find(x_.unreserveRoute, "qzvesk_ra_qzkelra_unreserveRoute");
  find(x_.destroyRoute, "qzvesk_ra_qzkelra_destroyRoute");
  find(x_.getRouteTerminalPath, "qzvesk_ra_qzkelra_getRouteTerminalPath");
  find(x_.getAPIVersion, "qzvesk_ra_qzkelra_getAPIVersion");
  find(x_.getAllTerminals, "qzvesk_ra_qzkelra_getAllTerminals");
  find(x_.isEnd, "qzvesk_ra_qzkelra_TerminalIterator_isEnd");
  find(x_.next, "qzvesk_ra_qzkelra_TerminalIterator_next");
  find(x_.getStringAttribute, "qzvesk_ra_qzkelra_TerminalIterator_getStringAttribute");
  find(x_.getBoolAttribute, "qzvesk_ra_qzkelra_TerminalIterator_getBoolAttribute");
  find(x_.getU32Attribute, "qzvesk_ra_qzkelra_TerminalIterator_getU32Attribute");
  find(x_.destroyIterator, "qzvesk_ra_qzkelra_TerminalIterator_destroy");
  // tPlainStatus is a long on Windows and an int elsewhere: the C++ names differ.
#if defined(_WIN32)
  find(x_.getCurrentVersion, "_ZN10nQZKEL_1_817getCurrentVersionERl");
  find(x_.getOldestCompatibleVersion, "_ZN10nQZKEL_1_826getOldestCompatibleVersionERl");
#else
  find(x_.getCurrentVersion, "_ZN10nQZKEL_1_817getCurrentVersionERi");
  find(x_.getOldestCompatibleVersion, "_ZN10nQZKEL_1_826getOldestCompatibleVersionERi");
#endif
  return missing.empty();
}

std::vector<tTerminalRow> tAdaptor::terminals(qzkelraSession* session, tHostStatus& status) const {
  std::vector<tTerminalRow> rows;
  qzkelraTerminalIterator* it = x_.getAllTerminals(session, status.get());
  if (status.failed()) return rows;
  auto text = [&](const char* attribute) {
    const char* value = x_.getStringAttribute(it, attribute, status.get());
    return std::string(value != nullptr ? value : "");
  };
  while (!status.failed() && !x_.isEnd(it)) {
    tTerminalRow row;
    row.name = text("name");
    row.visibility = text("visibility");
    row.busType = text("busType");
    row.busName = text("busName");
    row.isExternal = x_.getBoolAttribute(it, "isExternal", status.get());
    row.isOwned = x_.getBoolAttribute(it, "isOwned", status.get());
    row.busLine = x_.getU32Attribute(it, "busLine", status.get());
    if (status.failed()) break;
    rows.push_back(std::move(row));
    x_.next(it, status.get());
  }
  x_.destroyIterator(it);
  return rows;
}

// ---- errors -------------------------------------------------------------------

const char* codeName(int32_t code) {
  struct tName {
    int32_t code;
    const char* name;
  };
  static const tName kNames[] = {
      {QZKELRA_ERROR_NOT_IMPLEMENTED, "QZKELRA_ERROR_NOT_IMPLEMENTED"},
      {QZKELRA_ERROR_WRONG_STATE, "QZKELRA_ERROR_WRONG_STATE"},
      {QZKELRA_ERROR_BAD_VALUE, "QZKELRA_ERROR_BAD_VALUE"},
      {QZKELRA_ERROR_NOT_FOUND, "QZKELRA_ERROR_NOT_FOUND"},
      {QZKELRA_ERROR_UNKNOWN_TICKET, "QZKELRA_ERROR_UNKNOWN_TICKET"},
      {QZKELRA_ERROR_UNKNOWN_TERMINAL, "QZKELRA_ERROR_UNKNOWN_TERMINAL"},
      {QZKELRA_ERROR_STD_EXCEPTION, "QZKELRA_ERROR_STD_EXCEPTION"},
      {QZKELRA_ERROR_VERSION_TOO_OLD, "QZKELRA_ERROR_VERSION_TOO_OLD"},
      {QZKELRA_ERROR_VERSION_TOO_NEW, "QZKELRA_ERROR_VERSION_TOO_NEW"},
      {QZKELRA_ERROR_OUT_OF_MEMORY, "QZKELRA_ERROR_OUT_OF_MEMORY"},
      {QZKELRA_ERROR_PLATFORM_MEMORY_FULL, "QZKELRA_ERROR_PLATFORM_MEMORY_FULL"},
      {QZKELRA_ERROR_INVALID_PARAMETER, "QZKELRA_ERROR_INVALID_PARAMETER"},
      {QZKELRA_ERROR_WIRED_OR_CONFLICT, "QZKELRA_ERROR_WIRED_OR_CONFLICT"},
  };
  for (const tName& n : kNames) {
    if (n.code == code) return n.name;
  }
  return "";
}

void printError(const std::string& what, const tHostStatus& status) {
  std::string line = "kelra: " + what + " failed with status " + std::to_string(status.code());
  const char* name = codeName(status.code());
  if (name[0] != '\0') line += std::string(" (") + name + ")";
  std::fprintf(stderr, "%s\n", line.c_str());
  tJson details;
  std::string error;
  if (!parseJson(status.details(), details, error) || !details.isObject()) {
    std::fprintf(stderr, "  details: %s\n", status.details().c_str());
    return;
  }
  for (const auto& member : details.members()) {
    std::string value = member.second.isString() ? member.second.text() : member.second.write();
    std::fprintf(stderr, "  %s: %s\n", member.first.c_str(), value.c_str());
  }
}

}  // namespace kelra
