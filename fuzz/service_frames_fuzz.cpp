// The manager service's frame reader and the operation table's codecs on
// arbitrary bytes: the input is cut into chunks as a socket might deliver it
// (the first byte of the input chooses the chunk size), every whole frame is
// decoded as the service decodes a request, and a decoded request must
// encode back to the same payload; the same bytes are then read as each
// operation's response, as a client reads one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "qzkelu/remote/tRemoteOps.h"

using namespace nQzkeluRemote;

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
      uint32_t id = 0;
      std::string reason;
      const bool decoded =
          dispatchRequest(payload, id, reason, [&](auto def, uint32_t request, const auto& args) {
            if (encodeRequest<decltype(def)>(request, args).substr(4) != payload) __builtin_trap();
          });
      if (!decoded && reason.empty()) __builtin_trap();
      tAllOps::forEach([&](auto def) {
        typename decltype(def)::tResults results{};
        decodeResults<decltype(def)>(payload, results);
      });
    }
  }
  return 0;
}
