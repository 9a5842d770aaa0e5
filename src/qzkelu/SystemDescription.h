// The system description: the buses of a simulated system as JSON text,
//
//   {"buses":[{"name":"PXIChassis1TriggerBus1","class":"trig","type":"tpxi",
//              "lines":[0,1,2,3,4,5,6,7],"chassis":1,"segment":1}, ...]}
//
// "class" defaults to "trig"; "chassis" and "segment" are optional. Reading
// keeps no state; it may run on several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qzkelu/qzkeluTypes.h"

namespace nQzkeluSim {

struct tBusDescription {
  std::string name;
  uint32_t classCode = 0;
  uint32_t typeCode = 0;
  tLineSet lines;
  bool hasChassis = false;
  uint32_t chassis = 0;
  bool hasSegment = false;
  uint32_t segment = 0;
};

struct tSystemDescription {
  std::vector<tBusDescription> buses;  // in description order
};

// Reads a whole description: the `size` bytes at `text` (followed by a NUL,
// text[size] == 0), which must hold the description and nothing after it but
// blanks. A NUL byte among the `size` bytes is refused with its place. On failure returns false
// with `error` naming the member and the place ("buses[1].lines[2]: ... at 3:17", line and column
// counted from 1) and leaves `out` unspecified. Throws std::bad_alloc.
bool readSystemDescription(const char* text, size_t size, tSystemDescription& out,
                           std::string& error);
// The same for a NUL-terminated text.
bool readSystemDescription(const char* text, tSystemDescription& out, std::string& error);

// Reads the file at `path` whole, NUL bytes included, into `content`, so
// that the description reader sees all of it. False when it cannot be opened
// or read (a directory among them). Throws std::bad_alloc.
bool readDescriptionFile(const char* path, std::string& content);

// The embedded default system (the same text as share/qzkelu/default-system.json).
extern const char kDefaultSystemDescription[];

// A code as its four characters.
std::string codeText(uint32_t code);

}  // namespace nQzkeluSim
