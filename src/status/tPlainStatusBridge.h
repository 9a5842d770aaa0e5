// Scoped bridge from a status record to calls that report through a plain
// status: the plain status starts as the record's code and is taken back
// into the record (precedence rule, no details) when the bridge goes.
#pragma once

#include "qzhuxu/qzhuxu.h"
#include "status/tStatus.h"

class tPlainStatusBridge {
 public:
  explicit tPlainStatusBridge(tStatus& record) : record_(&record), plain(record.code) {}
  ~tPlainStatusBridge() { takeCode(*record_, static_cast<int32_t>(plain)); }
  tPlainStatusBridge(const tPlainStatusBridge&) = delete;
  tPlainStatusBridge& operator=(const tPlainStatusBridge&) = delete;

 private:
  tStatus* record_;  // not owned; outlives the bridge

 public:
  tPlainStatus plain;  // what the plain-status calls write into
};
