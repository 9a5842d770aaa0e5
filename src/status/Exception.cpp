/*
 * Turns error codes and key/value details into JSON held in a status, and carries that status in a
 * C++ exception. fillException is the shared builder: raise and raiseIfNegative throw its result,
 * while recordRaise merges it into the caller's status and returns normally. throwStatus goes the
 * other way, from an existing status to a throw.
 */
#include "status/Exception.h"

namespace qzerr {

ExceptionBase::~ExceptionBase() { release(status); }

const char* ExceptionBase::json() const { return status.text; }

// Throwing a local exception may copy it, so the copy merges the source's status into its own
// fresh one; the cast is there because merge takes a non-const source.
Exception::Exception(const Exception& other) : ExceptionBase(), std::exception() {
  merge(status, const_cast<Exception&>(other).status);
}

// Callers expect a C string, so a null text becomes "".
const char* Exception::what() const noexcept {
  const char* text = json();
  return text != nullptr ? text : "";
}

}  // namespace qzerr

// Recurses for objects: one with two members writes its opening, both members, then its end. A
// null string is written as "".
void writeDetails(tJsonWriter& writer, const tDetail* details, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const tDetail& d = details[i];
    switch (d.kind) {
      case tDetail::kString:
        jsonWriteString(writer, d.key, d.text != nullptr ? d.text : "");
        break;
      case tDetail::kBoolean:
        jsonWriteBoolean(writer, d.key, d.flag);
        break;
      case tDetail::kObject:
        jsonBeginObject(writer, d.key);
        writeDetails(writer, d.members, d.count);
        jsonEndObject(writer);
        break;
    }
  }
}

void fillException(qzerr::ExceptionBase& e, int32_t code, const char* constant, const char* file,
                   int32_t line, const char* component, tDetails further) {
  takeCode(e.status, code);
  tJsonWriter writer = openDetailWriter(e.status);
  if (constant != nullptr) jsonWriteString(writer, "error_constant", constant);
  jsonWriteString(writer, "file", file);
  jsonWriteI32(writer, "line", line);
  jsonWriteString(writer, "component", component);
  writeDetails(writer, further.begin(), further.size());
}

void raise(int32_t code, const char* constant, const char* file, int32_t line,
           const char* component, tDetails further) {
  qzerr::Exception e;
  fillException(e, code, constant, file, line, component, further);
  throw e;
}

void raiseIfNegative(const char* file, int32_t line, const char* component, int32_t code,
                     tDetails further) {
  // Zero and positive codes are not errors: 0 and 5 return here, -1 throws.
  if (code >= 0) return;
  qzerr::Exception e;
  fillException(e, code, nullptr, file, line, component, further);
  throw e;
}

void recordRaise(tStatus& status, int32_t code, const char* constant, const char* file,
                 int32_t line, const char* component, tDetails further) {
  qzerr::Exception e;
  fillException(e, code, constant, file, line, component, further);
  merge(status, e.status);
}

void throwStatus(tStatus& status) {
  qzerr::Exception e;
  merge(e.status, status);
  throw e;
}
