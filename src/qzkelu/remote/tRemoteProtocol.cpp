#include "qzkelu/remote/tRemoteProtocol.h"

#include <cstring>

namespace nQzkeluRemote {

namespace {

const char* const kOpNames[] = {
    "?",
    "hello",
    "getInstance",
    "observerCreate",
    "observerDestroy",
    "waitForEvent",
    "cancelWait",
    "releaseBus",
    "detachBus",
    "attachBus",
    "createBus",
    "getBuses",
    "getLinePool",
    "getName",
    "createRoute",
    "reserve",
    "program",
    "unprogram",
    "unreserve",
    "deleteRoute",
    "load",
    "reset",
    "injectFault",
    "clearFaults",
    "postEvent",
    "demote",
    "failObservers",
    "snapshot",
    "injectAnswer",
    "listBuses",
    "attachListed",
    "watchBuses",
    "countCalls",
    "detachListed",
};
static_assert(sizeof kOpNames / sizeof kOpNames[0] == kOpLast + 1, "one name per operation");

}  // namespace

const char* opName(uint8_t op) {
  if (op == kOpServiceStatus) return "serviceStatus";
  return op <= kOpLast ? kOpNames[op] : kOpNames[0];
}

// ---- writer -------------------------------------------------------------------

tWriter& tWriter::u8(uint8_t v) {
  bytes_.push_back(static_cast<char>(v));
  return *this;
}

tWriter& tWriter::u32(uint32_t v) {
  // Shifting gives the same bytes on any host: 0x01020304 goes out as 04 03 02 01.
  for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<char>(v >> shift));
  return *this;
}

tWriter& tWriter::u64(uint64_t v) {
  for (int shift = 0; shift < 64; shift += 8) bytes_.push_back(static_cast<char>(v >> shift));
  return *this;
}

tWriter& tWriter::text(const char* v) {
  // Only the marker is sent, with no bytes after it; an empty string is sent as length 0 and so
  // stays distinct from null.
  if (v == nullptr) return u32(kNullText);
  return text(v, std::strlen(v));
}

tWriter& tWriter::text(const char* v, size_t size) {
  u32(static_cast<uint32_t>(size));
  bytes_.append(v, size);
  return *this;
}

tWriter& tWriter::lines(const tLineSet& v) {
  // No word count is sent, so both sides need the same size of `tLineSet`.
  for (uint32_t word : v.words) u32(word);
  return *this;
}

std::string tWriter::frame() const {
  tWriter prefix;
  // The length leaves out its own four bytes: a request without arguments has a 5-byte payload and
  // makes a 9-byte frame.
  prefix.u32(static_cast<uint32_t>(bytes_.size()));
  std::string out = prefix.bytes_;
  out += bytes_;
  return out;
}

tWriter beginRequest(uint32_t id, tOp op) {
  tWriter w;
  w.u32(id).u8(op);
  return w;
}

tWriter beginResponse(uint32_t id, int32_t status) {
  tWriter w;
  w.u32(id).i32(status);
  return w;
}

// ---- reader -------------------------------------------------------------------

bool tReader::take(void* out, size_t size) {
  // Once `ok_` is false, every later read fails too, even one that would fit.
  if (!ok_ || static_cast<size_t>(end_ - at_) < size) {
    ok_ = false;
    std::memset(out, 0, size);
    return false;
  }
  std::memcpy(out, at_, size);
  at_ += size;
  return true;
}

uint8_t tReader::u8() {
  unsigned char b = 0;
  take(&b, 1);
  return b;
}

uint32_t tReader::u32() {
  unsigned char b[4];
  if (!take(b, sizeof b)) return 0;
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

uint64_t tReader::u64() {
  // Separate statements fix the order of the two reads; within one expression it would be
  // unspecified.
  const uint64_t low = u32();
  const uint64_t high = u32();
  return low | high << 32;
}

void tReader::text(tWireText& out) {
  out = tWireText();
  const uint32_t size = u32();
  if (!ok_ || size == kNullText) return;
  if (static_cast<size_t>(end_ - at_) < size) {
    ok_ = false;
    return;
  }
  // Texts cross the interface NUL-terminated: an inner NUL would cut them.
  if (std::memchr(at_, '\0', size) != nullptr) {
    ok_ = false;
    return;
  }
  out.null = false;
  out.text.assign(at_, size);
  at_ += size;
}

bool tReader::textView(const char*& data, size_t& size) {
  // `data` is never null, but a view points into the payload: it has no terminating NUL and lives
  // only as long as that buffer.
  data = "";
  size = 0;
  const uint32_t n = u32();
  if (!ok_ || n == kNullText) return ok_;
  if (static_cast<size_t>(end_ - at_) < n || std::memchr(at_, '\0', n) != nullptr) {
    ok_ = false;
    return false;
  }
  data = at_;
  size = n;
  at_ += n;
  return true;
}

std::string tReader::text() {
  tWireText t;
  text(t);
  return t.text;
}

void tReader::lines(tLineSet& out) {
  for (uint32_t& word : out.words) word = u32();
}

// ---- frames -------------------------------------------------------------------

tFrameReader::tResult tFrameReader::next(std::string& payload) {
  const size_t have = buffer_.size() - start_;
  if (have < 4) return kNeedMore;
  const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + start_);
  const uint32_t size = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                        static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  // Checked before waiting for the body, so an oversized length is refused at once instead of
  // being buffered for.
  if (size == 0 || size > kMaxFrameSize) return kBad;
  // `start_` has not moved, so the next call reads the same prefix again.
  if (have - 4 < size) return kNeedMore;
  payload.assign(buffer_, start_ + 4, size);
  start_ += 4 + size;
  // Drop consumed bytes once they outweigh what is left.
  if (start_ > buffer_.size() / 2) {
    // With 100 bytes buffered and 30-byte frames, the first leaves `start_` at 30 and nothing
    // moves; the second makes it 60, and the remaining 40 bytes shift down.
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return kFrame;
}

}  // namespace nQzkeluRemote
