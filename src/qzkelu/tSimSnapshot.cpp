// The simulated system's snapshot: its state as compact JSON, written
// without the escaping writer's cost for plain names, and each bus's fixed
// part kept from its creation.
#include <algorithm>
#include <string>
#include <vector>

#include "qzkelu/tSimSystem.h"
#include "vesk/Json.h"

namespace nQzkeluSim {

namespace {

void appendText(std::string& out, const char* text) {
  out.push_back('"');
  const size_t at = out.size();
  out.resize(at + jsonEscapedLength(text));
  jsonWriteEscaped(&out[at], text);
  out.push_back('"');
}

// The snapshot's text as it grows. Names are nearly always plain bytes,
// copied as they are; any other name takes the shared escaping writer, so
// that the text is the same either way. Numbers are written without
// std::to_string's temporaries. A bus's fixed part is written once, when the
// bus is made (busSnapshotHead). The fuzz builds leave this writer without
// coverage instrumentation (fuzz/uninstrumented.txt): the targets read the
// snapshot after every call.
struct tSnapshotText {
  std::string& out;

  // True when the escaping writer copies every byte of `text` unchanged:
  // no control byte, DEL, quote or backslash.
  static bool plain(const char* text, size_t& length) {
    const unsigned char* const start = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* c = start;
    for (; *c != 0; ++c) {
      if (*c < 0x20 || *c == 0x7F || *c == '"' || *c == '\\') return false;
    }
    length = static_cast<size_t>(c - start);
    return true;
  }
  void text(const char* value) {
    size_t length = 0;
    if (!plain(value, length)) return appendText(out, value);
    out.push_back('"');
    out.append(value, length);
    out.push_back('"');
  }
  void key(const char* name) {
    text(name);
    out.push_back(':');
  }
  void number(uint64_t value) {
    char digits[20];
    char* const end = digits + sizeof digits;
    char* at = end;
    do {
      *--at = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    out.append(at, static_cast<size_t>(end - at));
  }
  void boolean(bool value) { out += value ? "true" : "false"; }
};

const char* stateName(tRouteState state) {
  switch (state) {
    case kRouteReserved:
      return "reserved";
    case kRouteProgrammed:
      return "programmed";
    default:
      return "created";
  }
}

}  // namespace

std::string busSnapshotHead(const tBusDescription& b) {
  std::string out;
  tSnapshotText w{out};
  out += "{\"name\":";
  w.text(b.name.c_str());
  // A code's letters up to its first NUL.
  out += ",\"class\":";
  w.text(codeText(b.classCode).c_str());
  out += ",\"type\":";
  w.text(codeText(b.typeCode).c_str());
  out += ",\"lines\":[";
  bool first = true;
  for (uint32_t line = 0; line < 256; ++line) {
    if (!b.lines.has(line)) continue;
    if (!first) out += ',';
    first = false;
    w.number(line);
  }
  out += "],\"attached\":";
  return out;
}

std::string tSimSystem::snapshot() {
  tExclusive hold(slots_);
  std::string out;
  out.reserve(snapshotSize_);
  tSnapshotText w{out};
  out += "{\"buses\":[";
  bool first = true;
  for (const tSimBus* bus : listed_) {
    if (!first) out += ',';
    first = false;
    out += bus->snapshotHead;
    w.number(bus->attached.load(std::memory_order_relaxed));
    out += bus->createdByClient ? ",\"createdByClient\":true}" : ",\"createdByClient\":false}";
  }
  out += "],\"routes\":[";
  first = true;
  for (const tSimRoute* route : routes_.inHandleOrder()) {
    const tSimRoute& r = *route;
    if (!first) out += ',';
    first = false;
    out += "{\"handle\":";
    w.number(r.handle);
    out += ",\"sourceBus\":";
    w.text(r.sourceBus.c_str());
    out += ",\"destinationBus\":";
    w.text(r.destinationBus.c_str());
    out += ",\"deviceToken\":";
    w.text(r.deviceToken.c_str());
    out += ",\"deviceNumber\":";
    w.number(r.deviceNumber);
    out += ",\"sourceLine\":";
    w.number(r.sourceLine);
    out += ",\"destinationLine\":";
    w.number(r.destinationLine);
    out += ",\"mruCompatibleWiredOr\":";
    w.boolean(r.mruCompatibleWiredOr);
    out += ",\"calculateIgnoresReservations\":";
    w.boolean(r.calculateIgnoresReservations);
    out += ",\"state\":\"";
    out += stateName(r.state);
    out += "\",\"demoted\":";
    w.boolean(r.demoted.load(std::memory_order_relaxed));
    // The segments between a route's two ends hold its source line too:
    // named from the source on, so that a reader needs no rule of segments.
    const size_t ends =
        r.sourceBus != r.destinationBus || r.sourceLine != r.destinationLine ? 2 : 1;
    if (r.resources.size() > ends) {
      std::vector<const std::string*> through;
      for (size_t i = ends; i < r.resources.size(); ++i) {
        for (const auto& entry : reservations_) {
          if (entry.second.get() == r.resources[i].bus) through.push_back(&entry.first);
        }
      }
      const auto source = byName_.find(r.sourceBus);
      const auto destination = byName_.find(r.destinationBus);
      if (source != byName_.end() && destination != byName_.end() &&
          source->second->description.segment > destination->second->description.segment) {
        std::reverse(through.begin(), through.end());
      }
      out += ",\"through\":[";
      for (size_t i = 0; i < through.size(); ++i) {
        if (i > 0) out += ',';
        w.text(through[i]->c_str());
      }
      out += ']';
    }
    out += '}';
  }
  size_t live = 0;
  {
    quarks::tMutexLock lock(observersMutex_);
    for (const auto& observer : observers_) {
      if (!observer->dying) ++live;
    }
  }
  out += "],\"observers\":";
  w.number(live);
  out += ",\"calls\":{";
  for (size_t op = 0; op < kOperationCount; ++op) {
    if (op > 0) out += ',';
    w.key(kOperationNames[op]);
    w.number(hold.total(static_cast<tOperation>(op)));
  }
  out += "}}";
  snapshotSize_ = out.size();
  return out;
}

}  // namespace nQzkeluSim
