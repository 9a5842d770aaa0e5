// The qzerr exceptions: a failure travels inside the library as an exception
// that owns a status record (default reallocator) with the error details, and
// leaves it only through the exported-call frame, merged into the caller's
// record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>

#include "status/FixedLines.h"
#include "status/tErrorCode.h"
#include "status/tStatus.h"

namespace qzerr {

// Owns one status record whose reallocate function is defaultReallocate.
class ExceptionBase {
 public:
  ExceptionBase() : status{0, 0, defaultReallocate, nullptr} {}
  virtual ~ExceptionBase();
  // The error details, or null.
  virtual const char* json() const;

  tStatus status;

 protected:
  ExceptionBase(const ExceptionBase&) = delete;
  ExceptionBase& operator=(const ExceptionBase&) = delete;
};

class Exception : public virtual ExceptionBase, public virtual std::exception {
 public:
  Exception() = default;
  // Takes over the source's details (merge); the source keeps its code.
  Exception(const Exception& other);
  Exception& operator=(const Exception&) = delete;
  const char* what() const noexcept override;
};

}  // namespace qzerr

// One further member of raised error details: a string, a boolean, or an
// object of further members.
struct tDetail {
  enum tKind { kString, kBoolean, kObject };

  tDetail(const char* k, const char* text) : key(k), kind(kString), text(text) {}
  tDetail(const char* k, bool flag) : key(k), kind(kBoolean), flag(flag) {}
  tDetail(const char* k, std::initializer_list<tDetail> members)
      : key(k), kind(kObject), members(members.begin()), count(members.size()) {}

  const char* key;
  tKind kind;
  const char* text = nullptr;
  bool flag = false;
  const tDetail* members = nullptr;
  size_t count = 0;
};

using tDetails = std::initializer_list<tDetail>;

// Appends error details to a writer in order (a failed writer does nothing).
void writeDetails(tJsonWriter& writer, const tDetail* details, size_t count);

// Fills `e` with the code (precedence rule) and the details "error_constant"
// (when `constant` is not null), "file", "line", "component", then `further`.
void fillException(qzerr::ExceptionBase& e, int32_t code, const char* constant, const char* file,
                   int32_t line, const char* component, tDetails further);

// Raises a qzerr::Exception with those details.
[[noreturn]] void raise(int32_t code, const char* constant, const char* file, int32_t line,
                        const char* component, tDetails further = {});

// The same without "error_constant", and only when `code` is negative.
void raiseIfNegative(const char* file, int32_t line, const char* component, int32_t code,
                     tDetails further = {});

// Records an error with those details in `status` (precedence rule, as if
// raised and caught), for start-up steps that report instead of raising.
void recordRaise(tStatus& status, int32_t code, const char* constant, const char* file,
                 int32_t line, const char* component, tDetails further = {});

// The same two for a code named by its error constant (tErrorCode.h).
[[noreturn]] inline void raise(const tErrorCode& error, const char* file, int32_t line,
                               const char* component, tDetails further = {}) {
  raise(error.code, error.constant, file, line, component, further);
}
inline void recordRaise(tStatus& status, const tErrorCode& error, const char* file, int32_t line,
                        const char* component, tDetails further = {}) {
  recordRaise(status, error.code, error.constant, file, line, component, further);
}

// Throws a qzerr::Exception carrying a copy of `status`'s code and details.
[[noreturn]] void throwStatus(tStatus& status);

// The component name written into every error of this library.
constexpr const char* kComponent = "qzkelra";
