// The terminal iterator and its getters through the exports, on sessions of
// every kind of the default system. Input: the session, then operations
// (next, the getters with known or arbitrary attribute names, reset, a new
// walk), each on a status record that may already hold a warning or an
// error. A getter's text is NUL-terminated and, for a known attribute on a
// terminal, the same on a second call; an error's details are an object;
// a record that held an error keeps it.
#include <cstdlib>
#include <cstring>
#include <string>

#include "AbiHost.h"
#include "FuzzInput.h"
#include "qzkelra/qzkelra.h"

namespace {

using abihost::hostReallocate;

void* textReallocate(void* buffer, uint64_t size) {
  return std::realloc(buffer, static_cast<size_t>(size));
}

const char* const kSessions[] = {"PXIChassis1", "PXIChassis2", "{B1}", "DRUX1"};

qzkelraSession* session(size_t index) {
  static qzkelraSession* sessions[4] = {};
  if (sessions[index] == nullptr) {
    qzStatus status{0, 0, hostReallocate, nullptr};
    sessions[index] = qzvesk_ra_qzkelra_createSession(kSessions[index], textReallocate, &status);
    if (sessions[index] == nullptr) std::abort();
    hostReallocate(&status, 0);
  }
  return sessions[index];
}

const char* const kStrings[] = {"name", "visibility", "busType", "busName"};
const char* const kBools[] = {"isExternal", "isOwned"};

// A record that starts at 0, a warning or an error; the error must stay.
struct tRecord {
  explicit tRecord(int32_t start) : record{start, 0, hostReallocate, nullptr}, start(start) {}
  ~tRecord() {
    if (start < 0 && record.code != start) std::abort();
    if (record.code < 0 && record.text != nullptr && record.text[0] != '{') std::abort();
    hostReallocate(&record, 0);
  }
  qzStatus record;
  int32_t start;
};

int32_t startCode(fuzzinput::tBytes& in) {
  const uint8_t b = in.byte();
  return b < 200 ? 0 : b < 228 ? 7 : -50000 - (b & 7);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::tBytes in(data, size);
  qzkelraSession* s = session(in.byte() % 4);
  qzStatus made{0, 0, hostReallocate, nullptr};
  qzkelraTerminalIterator* it = qzvesk_ra_qzkelra_getAllTerminals(s, &made);
  if ((it == nullptr) != (made.code < 0)) std::abort();
  hostReallocate(&made, 0);
  for (int steps = 0; !in.empty() && steps < 512; ++steps) {
    tRecord r(startCode(in));
    const bool atEnd = qzvesk_ra_qzkelra_TerminalIterator_isEnd(it);
    switch (in.byte() % 8) {
      case 0:
        qzvesk_ra_qzkelra_TerminalIterator_next(it, &r.record);
        break;
      case 1: {
        const char* attribute = in.pick(kStrings);
        const char* a =
            qzvesk_ra_qzkelra_TerminalIterator_getStringAttribute(it, attribute, &r.record);
        if (a != nullptr && r.record.code >= 0) {
          const std::string first = a;
          tRecord again(0);
          const char* b =
              qzvesk_ra_qzkelra_TerminalIterator_getStringAttribute(it, attribute, &again.record);
          if (b == nullptr || first != b) std::abort();
        } else if (a == nullptr && !atEnd && r.start >= 0) {
          std::abort();  // a known attribute of a terminal has a value
        }
        break;
      }
      case 2: {
        const std::string attribute = in.text(24);
        const char* a =
            qzvesk_ra_qzkelra_TerminalIterator_getStringAttribute(it, attribute.c_str(), &r.record);
        if (a != nullptr) (void)std::strlen(a);
        break;
      }
      case 3:
        qzvesk_ra_qzkelra_TerminalIterator_getBoolAttribute(it, in.pick(kBools), &r.record);
        break;
      case 4: {
        const std::string attribute = in.text(24);
        qzvesk_ra_qzkelra_TerminalIterator_getBoolAttribute(it, attribute.c_str(), &r.record);
        qzvesk_ra_qzkelra_TerminalIterator_getU32Attribute(it, attribute.c_str(), &r.record);
        break;
      }
      case 5: {
        const uint32_t line =
            qzvesk_ra_qzkelra_TerminalIterator_getU32Attribute(it, "busLine", &r.record);
        if (line > 255 && r.record.code >= 0) std::abort();
        break;
      }
      case 6:
        qzvesk_ra_qzkelra_TerminalIterator_resetTerminal(it, nullptr, &r.record);
        break;
      default: {
        // A null attribute or iterator, then a fresh walk.
        qzvesk_ra_qzkelra_TerminalIterator_getStringAttribute(it, nullptr, &r.record);
        qzvesk_ra_qzkelra_TerminalIterator_getBoolAttribute(nullptr, "isOwned", &r.record);
        qzvesk_ra_qzkelra_TerminalIterator_destroy(it);
        qzStatus again{0, 0, hostReallocate, nullptr};
        it = qzvesk_ra_qzkelra_getAllTerminals(s, &again);
        hostReallocate(&again, 0);
        break;
      }
    }
  }
  qzvesk_ra_qzkelra_TerminalIterator_destroy(it);
  return 0;
}
