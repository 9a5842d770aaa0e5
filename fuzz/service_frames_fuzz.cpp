// The manager service's frame reader and request decoder on arbitrary bytes:
// the input is cut into chunks as a socket might deliver it (the first byte
// of the input chooses the chunk size), every whole frame is decoded, and a
// decoded request must encode back to the same payload.
#include <cstddef>
#include <cstdint>
#include <string>

#include "qzkelu/remote/tRemoteProtocol.h"

using namespace nQzkeluRemote;

namespace {

// The payload that `request` came from, written the way a client writes it.
std::string encode(const tRequest& r) {
  tWriter w = beginRequest(r.id, static_cast<tOp>(r.op));
  auto text = [&](const tWireText& t) { w.text(t.c_str(), t.text.size()); };
  auto optional = [&](const tWireText& t) {
    if (t.null) {
      w.text(nullptr);
    } else {
      text(t);
    }
  };
  switch (r.op) {
    case kOpHello:
      w.u32(r.version);
      optional(r.name);
      break;
    case kOpGetInstance:
      w.u8(static_cast<uint8_t>(r.which));
      break;
    case kOpAttachBus:
    case kOpDemote:
    case kOpLoad:
      optional(r.name);
      break;
    case kOpCreateBus:
      optional(r.name);
      w.u32(r.classCode).u32(r.typeCode).lines(r.lines);
      optional(r.description);
      w.u64(r.flags).u32(r.instances);
      optional(r.owner);
      break;
    case kOpGetBuses:
      w.u32(r.classCode).u32(r.listCode);
      break;
    case kOpCreateRoute:
      optional(r.sourceBus);
      optional(r.destinationBus);
      optional(r.deviceToken);
      w.u32(r.deviceNumber).u32(r.sourceLine).u32(r.destinationLine);
      w.u8(r.mruCompatibleWiredOr).u8(r.calculateIgnoresReservations);
      break;
    case kOpInjectFault:
      optional(r.name);
      w.i32(r.status).u32(r.skip).u32(r.times);
      break;
    case kOpInjectAnswer:
      optional(r.name);
      w.u32(r.skip).u32(r.times);
      break;
    case kOpPostEvent:
      w.u32(r.kind);
      optional(r.name);
      break;
    case kOpObserverCreate:
    case kOpReset:
    case kOpClearFaults:
    case kOpFailObservers:
    case kOpSnapshot:
      break;
    default:
      w.u64(r.object);
      break;
  }
  return w.payload();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 64;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  size_t left = size - 1;
  tFrameReader frames;
  std::string payload;
  while (left > 0) {
    const size_t n = left < chunk ? left : chunk;
    frames.append(bytes, n);
    bytes += n;
    left -= n;
    for (;;) {
      const tFrameReader::tResult result = frames.next(payload);
      if (result == tFrameReader::kBad) return 0;  // the service closes here
      if (result == tFrameReader::kNeedMore) break;
      if (payload.empty() || payload.size() > kMaxFrameSize) __builtin_trap();
      tRequest request;
      std::string reason;
      if (decodeRequest(payload, request, reason)) {
        if (encode(request) != payload) __builtin_trap();
      } else if (reason.empty()) {
        __builtin_trap();
      }
      // The same bytes read as a response, as a client reads one.
      tReader r(payload);
      r.u32();
      r.i32();
      tWireText text;
      r.text(text);
      tLineSet lines;
      r.lines(lines);
    }
  }
  return 0;
}
