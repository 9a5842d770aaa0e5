// The terminal iterator of the exports: a position in one session's terminal
// dictionary, moving forward only. It takes no lock (the dictionary is
// read-only) and must not outlive its session; one iterator is used by one
// thread at a time.
#pragma once

#include <cstdint>

#include "qzkelra/ExportFrame.h"
#include "qzkelra/tTerminalDictionary.h"
#include "status/tStatus.h"

namespace RoutingAdaptor {

class tTerminalIterator {
 public:
  explicit tTerminalIterator(const tTerminalDictionary& dictionary)
      : dictionary_(&dictionary), position_(dictionary.terminals().begin()) {}

  bool isEnd() const { return position_ == dictionary_->terminals().end(); }
  void next() {
    if (!isEnd()) ++position_;
  }
  const tTerminal& terminal() const { return position_->second; }

 private:
  const tTerminalDictionary* dictionary_;  // the session's; not owned
  tTerminalMap::const_iterator position_;
};

// Where getAllTerminals records a standard exception.
extern const tFrameLocation kGetAllTerminalsLocation;

// The attribute getters and reset. Each does nothing but return the empty
// result when `status` holds an error; failures are reported into `status`.
const char* getStringAttribute(const tTerminalIterator* iterator, const char* attribute,
                               tStatus& status);
bool getBoolAttribute(const tTerminalIterator* iterator, const char* attribute, tStatus& status);
uint32_t getU32Attribute(const tTerminalIterator* iterator, const char* attribute, tStatus& status);
void resetTerminal(tStatus& status);

}  // namespace RoutingAdaptor
