/*
 * Answers attribute queries about the terminal at an iterator's position. Each getter first passes
 * through readable, which checks the status, then the iterator, then its position, and only
 * afterwards compares the attribute name. An unknown name is reported as a bad value, together
 * with the name asked for.
 */
#include "qzkelra/terminalDictionary.h"

#include <cstring>

#include "status/Exception.h"

namespace RoutingAdaptor {

const tFrameLocation kGetAllTerminalsLocation{__FILE__, nFixedLine::kGetAllTerminalsFrame};

namespace {

const char kEmpty[] = "";

// Checks shared by the getters: false (with the failure reported where there
// is one) when the getter must return its empty result.
bool readable(const tTerminalIterator* iterator, tStatus& status, bool& reported) {
  // Tells the two kinds of refusal apart: it stays false when the status already held an error,
  // and is true when this call recorded one.
  reported = false;
  if (status.code < 0) return false;
  reported = true;
  if (iterator == nullptr) {
    recordRaise(status, qzerr::kNotFound, __FILE__, __LINE__, kComponent);
    return false;
  }
  if (iterator->isEnd()) {
    recordRaise(status, qzerr::kBadValue, __FILE__, __LINE__, kComponent);
    return false;
  }
  reported = false;
  return true;
}

void reportUnknown(const char* attribute, tStatus& status) {
  recordRaise(status, qzerr::kBadValue, __FILE__, __LINE__, kComponent,
              {{"qzkelra_debug", {{"requestedAttribute", attribute != nullptr ? attribute : ""}}}});
}

bool is(const char* attribute, const char* name) {
  return attribute != nullptr && std::strcmp(attribute, name) == 0;
}

}  // namespace

const char* getStringAttribute(const tTerminalIterator* iterator, const char* attribute,
                               tStatus& status) {
  bool reported = false;
  // An earlier error gives null, while a null or ended iterator gives an empty string. An unknown
  // attribute also gives null, so callers must accept both.
  if (!readable(iterator, status, reported)) return reported ? kEmpty : nullptr;
  const tTerminal& t = iterator->terminal();
  // The pointer refers to the terminal's own text and is not a copy, so it must not be used after
  // the dictionary is gone.
  if (is(attribute, "name")) return t.name.c_str();
  if (is(attribute, "visibility")) return "private";
  if (is(attribute, "busType")) return t.busType.c_str();
  if (is(attribute, "busName")) return t.busName.c_str();
  reportUnknown(attribute, status);
  return nullptr;
}

bool getBoolAttribute(const tTerminalIterator* iterator, const char* attribute, tStatus& status) {
  bool reported = false;
  if (!readable(iterator, status, reported)) return false;
  // Both flags hold for every terminal, so the record is not consulted.
  if (is(attribute, "isExternal") || is(attribute, "isOwned")) return true;
  reportUnknown(attribute, status);
  return false;
}

uint32_t getU32Attribute(const tTerminalIterator* iterator, const char* attribute,
                         tStatus& status) {
  bool reported = false;
  if (!readable(iterator, status, reported)) return 0;
  if (is(attribute, "busLine")) return iterator->terminal().busLine;
  reportUnknown(attribute, status);
  return 0;
}

// Takes no iterator and moves nothing: unless an error is already present, it records one.
void resetTerminal(tStatus& status) {
  if (status.code < 0) return;
  recordRaise(
      status, qzerr::kNotImplemented, __FILE__, __LINE__, kComponent,
      {{"qzkelra_debug", {{"msg", "The TerminalIterator_Reset function isn't implemented yet"}}}});
}

}  // namespace RoutingAdaptor
