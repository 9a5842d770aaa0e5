// Scoped bridge from a status record to a facility that reports through a
// fixed status record: the record's code, component, file and line go in on
// construction; the facility's error comes back on destruction.
#pragma once

#include "status/tFixedStatus.h"
#include "status/tStatus.h"

class tStatusTranslator {
 public:
  explicit tStatusTranslator(tStatus& record);
  ~tStatusTranslator();
  tStatusTranslator(const tStatusTranslator&) = delete;
  tStatusTranslator& operator=(const tStatusTranslator&) = delete;

  tFixedStatus& fixed() { return fixed_; }

 private:
  tStatus* record_;  // not owned; outlives the translator
  tFixedStatus fixed_;
};
