// The wire protocol between qzkelu clients and the manager service qzkelud
// (described for people in docs/manager-service.md).
//
// A connection carries frames in both directions: a 4-byte little-endian
// payload length (1 to kMaxFrameSize) and the payload. A client's frame is a
// request (id, operation, arguments); the service answers every request with
// one response frame (the same id, a status, results), in any order across
// requests. Integers are little-endian; a text is a 4-byte length and its
// bytes, length 0xFFFFFFFF standing for a null pointer.
//
// Nothing here keeps state beyond the object it belongs to; a tFrameReader is
// used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qzkelu/qzkeluTypes.h"

namespace nQzkeluRemote {

// 2: injectAnswer; a bus made by several clients is shared.
// 3: listBuses, attachListed, watchBuses, countCalls, detachListed (a client
// answers from what it knows); serviceStatus.
constexpr uint32_t kProtocolVersion = 3;
// The largest payload either side accepts; a longer frame ends the connection.
constexpr uint32_t kMaxFrameSize = 16u << 20;
constexpr uint32_t kNullText = 0xFFFFFFFFu;

enum tOp : uint8_t {
  kOpHello = 1,
  kOpGetInstance,
  kOpObserverCreate,
  kOpObserverDestroy,
  kOpWaitForEvent,
  kOpCancelWait,
  kOpReleaseBus,
  kOpDetachBus,
  kOpAttachBus,
  kOpCreateBus,
  kOpGetBuses,
  kOpGetLinePool,
  kOpGetName,
  kOpCreateRoute,
  kOpReserve,
  kOpProgram,
  kOpUnprogram,
  kOpUnreserve,
  kOpDeleteRoute,
  kOpLoad,
  kOpReset,
  kOpInjectFault,
  kOpClearFaults,
  kOpPostEvent,
  kOpDemote,
  kOpFailObservers,
  kOpSnapshot,
  kOpInjectAnswer,
  kOpListBuses,
  kOpAttachListed,
  kOpWatchBuses,
  kOpCountCalls,
  kOpDetachListed,
  kOpLast = kOpDetachListed,
  // The service's own operations, numbered apart from the system's calls.
  kOpServiceStatus = 40,
};

// The name of an operation for log lines ("?" when unknown).
const char* opName(uint8_t op);

// A text that may stand for a null pointer.
struct tWireText {
  bool null = true;
  std::string text;
  const char* c_str() const { return null ? nullptr : text.c_str(); }
  void set(const char* value) {
    null = value == nullptr;
    text = value != nullptr ? value : "";
  }
};

// How a call that fills a text or list left it.
enum tFill : uint8_t { kFillUnchanged = 0, kFillAllocFailed = 1, kFillSet = 2 };

// Builds one payload; frame() gives it with its length prefix.
class tWriter {
 public:
  tWriter& u8(uint8_t v);
  tWriter& u32(uint32_t v);
  tWriter& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
  tWriter& u64(uint64_t v);
  tWriter& text(const char* v);
  tWriter& text(const char* v, size_t size);
  tWriter& lines(const tLineSet& v);
  const std::string& payload() const { return bytes_; }
  std::string frame() const;

 private:
  std::string bytes_;
};

// Reads a payload; every read past its end or of a bad text turns ok() false
// and yields zeros.
class tReader {
 public:
  tReader(const char* data, size_t size) : at_(data), end_(data + size) {}
  explicit tReader(const std::string& payload) : tReader(payload.data(), payload.size()) {}

  uint8_t u8();
  uint32_t u32();
  int32_t i32() { return static_cast<int32_t>(u32()); }
  uint64_t u64();
  void text(tWireText& out);
  std::string text();  // a null text reads as ""
  // A text in place (no copy; a null text is empty); false when bad.
  bool textView(const char*& data, size_t& size);
  void lines(tLineSet& out);
  bool ok() const { return ok_; }
  // Marks what was read as bad (a value its field does not take).
  void fail() { ok_ = false; }
  // All read and nothing left over.
  bool done() const { return ok_ && at_ == end_; }

 private:
  bool take(void* out, size_t size);
  const char* at_;
  const char* end_;
  bool ok_ = true;
};

// Cuts a byte stream into payloads.
class tFrameReader {
 public:
  enum tResult { kNeedMore, kFrame, kBad };
  void append(const char* data, size_t size) { buffer_.append(data, size); }
  // The next whole payload, if one is there; kBad for a length of 0 or above
  // kMaxFrameSize (the stream cannot be trusted any more).
  tResult next(std::string& payload);
  // Bytes held of a frame not yet complete.
  size_t pending() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  size_t start_ = 0;
};

// The start of a request or a response: id, then operation or status.
tWriter beginRequest(uint32_t id, tOp op);
tWriter beginResponse(uint32_t id, int32_t status);

}  // namespace nQzkeluRemote
