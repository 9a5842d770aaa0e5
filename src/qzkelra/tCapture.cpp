#include "qzkelra/tCapture.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "quarks/debug.h"
#include "quarks/native.h"
#include "qzhuxu/tQzAllocator.h"
#include "qzkelra/qzkelra.h"
#include "vesk/Json.h"

namespace RoutingAdaptor {

bool gCapturing = false;

namespace {

tCapture* gCapture = nullptr;  // owned; between start and stop
std::atomic<uint32_t> gNextThread{1};
thread_local uint32_t tThreadId = 0;

#if defined(_WIN32)
constexpr const char* kPlatform = "windows";
#else
constexpr const char* kPlatform = "linux";
#endif

// The file a capture of this process goes to: every "%p" of `wanted` becomes
// the process id; a directory gets a file of its own per process.
std::string capturePath(const char* wanted, unsigned long pid) {
  std::string path;
  const std::string id = std::to_string(pid);
  for (const char* c = wanted; *c != '\0'; ++c) {
    if (c[0] == '%' && c[1] == 'p') {
      path += id;
      ++c;
    } else {
      path += *c;
    }
  }
  if (quarks::nativeIsDirectory(path.c_str())) {
    if (path.back() != '/' && path.back() != '\\') path += '/';
    path += "qzkelra-" + id + ".capture.jsonl";
  }
  return path;
}

std::string baseName(const char* path) {
  std::string name(path);
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string headerLine(unsigned long pid) {
  char program[1024];
  if (!quarks::nativeProgramFileName(program, sizeof program)) program[0] = '\0';
  char started[40] = "";
  const std::time_t t = std::time(nullptr);
  if (const std::tm* utc = std::gmtime(&t)) {
    std::strftime(started, sizeof started, "%Y-%m-%dT%H:%M:%SZ", utc);
  }
  std::string line = "{\"format\":";
  appendCaptureText(line, kCaptureFormat);
  line += ",\"version\":" + std::to_string(kCaptureVersion) + ",\"library\":";
  appendCaptureText(line, QZKELRA_VERSION_STRING);
  line += ",\"platform\":";
  appendCaptureText(line, kPlatform);
  line += ",\"program\":";
  appendCaptureText(line, baseName(program).c_str());
  line += ",\"pid\":" + std::to_string(pid) + ",\"start\":";
  appendCaptureText(line, started);
  line += "}";
  return line;
}

void say(const std::string& text) {
  debugPrint(kDebugLevel, tSourceLocation{__FILE__, __LINE__, "\n"}, "%s", text.c_str());
}

}  // namespace

void appendCaptureText(std::string& out, const char* text) {
  if (text == nullptr) {
    out += "null";
    return;
  }
  out += '"';
  const size_t at = out.size();
  out.resize(at + jsonEscapedLength(text));
  jsonWriteEscaped(&out[at], text);
  out += '"';
}

void appendCaptureNumber(std::string& out, long long value) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end.ptr);
}

void tCapture::start() {
  if (gCapture != nullptr) return;
  const char* wanted = std::getenv("QZKELRA_CAPTURE");
  if (wanted == nullptr || wanted[0] == '\0') return;
  const unsigned long pid = quarks::nativeProcessId();
  try {
    std::string path = capturePath(wanted, pid);
    char reason[256] = "";
    const long long file = quarks::nativeFileCreatePrivate(path.c_str(), reason, sizeof reason);
    if (file < 0) {
      say("capture: cannot create " + path + " (" + reason + "); calls are not captured");
      return;
    }
    try {
      gCapture = qzNew<tCapture>(std::move(path), file, headerLine(pid));
    } catch (...) {
      gCapture = nullptr;
    }
    if (gCapture == nullptr) {
      quarks::nativeFileClose(file);
      say("capture: out of memory; calls are not captured");
      return;
    }
    gCapturing = true;
  } catch (...) {
    say("capture: out of memory; calls are not captured");
  }
}

void tCapture::stop() {
  if (gCapture == nullptr) return;
  gCapturing = false;
  qzDelete(gCapture);
  gCapture = nullptr;
}

tCapture& tCapture::instance() { return *gCapture; }

tCapture::tCapture(std::string path, long long file, std::string header, size_t ringBytes)
    : path_(std::move(path)),
      file_(file),
      header_(std::move(header)),
      start_(std::chrono::steady_clock::now()),
      ring_(ringBytes / sizeof(uint64_t)),
      ringBytes_(ringBytes),
      mask_(ringBytes - 1),
      batch_(ringBytes / 2 < kCaptureBatchBytes ? ringBytes / 2 : kCaptureBatchBytes) {}

tCapture::~tCapture() {
  std::thread writer;
  {
    quarks::tMutexLock hold(mutex_);
    stopping_ = true;
    work_.notify_all();
    room_.notify_all();
    // The writer writes what is queued before it ends. The wait is bounded:
    // a process that ends may have ended the writer's thread already.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (writerRunning_) {
      if (room_.wait_until(hold.native(), giveUp) == std::cv_status::timeout) break;
    }
    const bool writerEnded = !writerRunning_;
    writer = std::move(writer_);
    // Nothing was left to a writer (none ever ran): write it here, the
    // header at least.
    if (writerEnded && (head_ != tail_ || !headerWritten_)) {
      const uint64_t from = tail_;
      const uint64_t to = head_;
      hold.native().unlock();
      const uint64_t end = writeRecords(from, to);
      hold.native().lock();
      tail_ = end;
    }
    if (!writerEnded && writer.joinable()) writer.detach();
    if (lost_ > 0) {
      say("capture: " + std::to_string(lost_) + " records could not be written to " + path_);
    }
  }
  if (writer.joinable()) {
    if (quarks::nativeMayJoinAtUnload()) {
      writer.join();
    } else {
      // Its loop has ended; what is left of it waits for the loader.
      writer.detach();
    }
  }
  quarks::nativeFileClose(file_);
}

uint32_t tCapture::threadId() {
  if (tThreadId == 0) tThreadId = gNextThread.fetch_add(1);
  return tThreadId;
}

uint64_t tCapture::now() const {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now() - start_)
                                   .count());
}

namespace {

// A thread's last session and its id, while sessionsForgotten_ is `epoch`.
struct tLastSession {
  const void* handle = nullptr;
  uint32_t id = 0;
  uint64_t epoch = 0;
};
thread_local tLastSession tLast;

}  // namespace

uint32_t tCapture::sessionId(const void* handle) {
  if (handle == nullptr) return 0;
  // Most calls name the session of the thread's call before: no lock then.
  if (tLast.handle == handle && tLast.id != 0 &&
      tLast.epoch == sessionsForgotten_.load(std::memory_order_acquire)) {
    return tLast.id;
  }
  quarks::tMutexLock hold(ids_);
  const uint32_t id = idOf(sessions_, nextSession_, handle);
  tLast = {handle, id, sessionsForgotten_.load(std::memory_order_relaxed)};
  return id;
}

uint32_t tCapture::iteratorId(const void* handle) {
  if (handle == nullptr) return 0;
  quarks::tMutexLock hold(ids_);
  return idOf(iterators_, nextIterator_, handle);
}

uint32_t tCapture::idOf(std::unordered_map<const void*, uint32_t>& ids, uint32_t& next,
                        const void* handle) {
  auto it = ids.find(handle);
  if (it != ids.end()) return it->second;
  const uint32_t id = next++;
  try {
    ids.emplace(handle, id);
  } catch (...) {
    // Without room the handle gets a fresh id at its next call.
  }
  return id;
}

void tCapture::forgetSession(const void* handle) {
  quarks::tMutexLock hold(ids_);
  sessions_.erase(handle);
  sessionsForgotten_.fetch_add(1, std::memory_order_release);
}

void tCapture::forgetIterator(const void* handle) {
  quarks::tMutexLock hold(ids_);
  iterators_.erase(handle);
}

namespace {

// A record in the ring: a header word, then its body. The header's low half
// is the record's size (header included, a multiple of 8), its high half
// the record's state; it is written last, with a release store, and read
// with an acquire load. Room not reserved is all zero (the writer zeroes
// what it has written), so a record's header reads as being copied until
// its caller writes it.
enum tRecordState : uint64_t {
  kBeingCopied = 0,
  kComplete = 1,   // the body follows the header
  kElsewhere = 2,  // the body is in a tQzString whose address follows
  kPadding = 3,    // room skipped at the ring's end
};

// The body: the field count (u32), then each field: the key's address, the
// kind (one byte), and the number (8 bytes) or the text's size (u32), bytes
// and a NUL (which the escaping writer reads to).
template <class T>
void put(char*& at, const T& value) {
  std::memcpy(at, &value, sizeof value);
  at += sizeof value;
}

template <class T>
T take(const char*& at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  at += sizeof value;
  return value;
}

size_t bodySize(const tCaptureField* fields, size_t count) {
  size_t size = 4;
  for (size_t i = 0; i < count; ++i) {
    size += sizeof(const char*) + 1;
    const tCaptureField& f = fields[i];
    if (f.kind == tCaptureField::kNumber) size += 8;
    if (f.kind == tCaptureField::kText || f.kind == tCaptureField::kJson) size += 4 + f.size + 1;
  }
  return size;
}

void putBody(char* p, const tCaptureField* fields, size_t count) {
  put(p, static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const tCaptureField& f = fields[i];
    put(p, f.key);
    put(p, static_cast<uint8_t>(f.kind));
    if (f.kind == tCaptureField::kNumber) put(p, f.number);
    if (f.kind == tCaptureField::kText || f.kind == tCaptureField::kJson) {
      put(p, f.size);
      std::memcpy(p, f.text, f.size);
      p += f.size;
      *p++ = '\0';
    }
  }
}

// A record never wraps: room left at the end of a ring of `ring` bytes too
// small for a record of `size` at `head` is skipped.
uint64_t paddingAt(uint64_t head, uint64_t size, uint64_t ring) {
  const uint64_t left = ring - (head & (ring - 1));
  return left < size ? left : 0;
}

uint64_t headerWord(uint64_t size, tRecordState state) {
  return size | (static_cast<uint64_t>(state) << 32);
}

void setHeader(char* record, uint64_t word, int order) {
  __atomic_store_n(reinterpret_cast<uint64_t*>(record), word, order);
}

uint64_t readHeader(const char* record) {
  return __atomic_load_n(reinterpret_cast<const uint64_t*>(record), __ATOMIC_ACQUIRE);
}

// The JSON line of one record's body.
void formatBody(const char* at, uint64_t number, std::string& text) {
  const uint32_t count = take<uint32_t>(at);
  text += "{\"n\":";
  appendCaptureNumber(text, static_cast<long long>(number));
  for (uint32_t i = 0; i < count; ++i) {
    const char* key = take<const char*>(at);
    const auto kind = static_cast<tCaptureField::tKind>(take<uint8_t>(at));
    text += ",\"";
    text += key;
    text += "\":";
    switch (kind) {
      case tCaptureField::kNumber:
        appendCaptureNumber(text, take<int64_t>(at));
        break;
      case tCaptureField::kText: {
        const uint32_t n = take<uint32_t>(at);
        appendCaptureText(text, at);
        at += n + 1;
        break;
      }
      case tCaptureField::kJson: {
        const uint32_t n = take<uint32_t>(at);
        text.append(at, n);
        at += n + 1;
        break;
      }
      case tCaptureField::kTrue:
        text += "true";
        break;
      case tCaptureField::kFalse:
        text += "false";
        break;
      default:
        text += "null";
        break;
    }
  }
  text += "}\n";
}

const tQzString* elsewhere(const char* record) {
  const tQzString* body = nullptr;
  std::memcpy(&body, record + 8, sizeof body);
  return body;
}

}  // namespace

void tCapture::submit(const tCaptureField* fields, size_t count) {
  const size_t body = bodySize(fields, count);
  // A large record goes to memory of its own, filled before any room is
  // taken (it may throw; the caller drops the record then).
  tQzString* large = nullptr;
  if (body > ringBytes_ / 4) {
    large = qzNew<tQzString>();
    if (large == nullptr) return;
    try {
      large->resize(body);
    } catch (...) {
      qzDelete(large);
      throw;
    }
    putBody(&(*large)[0], fields, count);
  }
  const uint64_t size = large != nullptr ? 16 : (8 + body + 7) & ~uint64_t{7};
  char* record = nullptr;
  char* padding = nullptr;
  uint64_t paddingSize = 0;
  bool due = false;
  {
    quarks::tMutexLock hold(mutex_);
    // The ring is bounded: past its room a caller waits for the writer, and
    // without a writer (no thread to be had) the record is lost.
    while (!stopping_ && head_ - tail_ + paddingAt(head_, size, ringBytes_) + size > ringBytes_) {
      if (!writerRunning_ && !startWriter()) {
        ++lost_;
        ++unreported_;
        qzDelete(large);
        return;
      }
      work_.notify_one();
      room_.wait(hold.native());
    }
    if (stopping_) {
      qzDelete(large);
      return;
    }
    // Nothing of the ring is written under the lock: its lines are cold,
    // and the unlock would wait for them.
    if (const uint64_t skip = paddingAt(head_, size, ringBytes_)) {
      padding = at(head_);
      paddingSize = skip;
      head_ += skip;
    }
    record = at(head_);
    head_ += size;
    // The writer looks at the ring every few milliseconds by itself; a
    // caller wakes it only for a large batch, so that a call costs no
    // wake-up.
    due = head_ - tail_ >= batch_;
    // Without a thread the record waits for the next submit or for stop.
    if (!writerRunning_ && startWriter()) due = false;
  }
  if (padding != nullptr) setHeader(padding, headerWord(paddingSize, kPadding), __ATOMIC_RELEASE);
  if (large != nullptr) {
    std::memcpy(record + 8, &large, sizeof large);
    setHeader(record, headerWord(size, kElsewhere), __ATOMIC_RELEASE);
  } else {
    putBody(record + 8, fields, count);
    setHeader(record, headerWord(size, kComplete), __ATOMIC_RELEASE);
  }
  if (due) work_.notify_one();
}

bool tCapture::startWriter() {
  if (writer_.joinable()) writer_.join();  // an idle writer that has ended
  try {
    writer_ = std::thread([this] { writerLoop(); });
  } catch (...) {
    return false;
  }
  writerRunning_ = true;
  return true;
}

uint64_t tCapture::format(uint64_t from, uint64_t to, std::string& text) {
  uint64_t position = from;
  while (position < to) {
    const char* record = at(position);
    const uint64_t word = readHeader(record);
    const auto state = static_cast<tRecordState>(word >> 32);
    if (state == kBeingCopied) break;
    if (state == kComplete) formatBody(record + 8, nextNumber_++, text);
    if (state == kElsewhere) formatBody(elsewhere(record)->data(), nextNumber_++, text);
    position += static_cast<uint32_t>(word);
  }
  return position;
}

uint64_t tCapture::release(uint64_t from, uint64_t to, uint64_t& records) {
  uint64_t position = from;
  while (position < to) {
    char* record = at(position);
    const uint64_t word = readHeader(record);
    const auto state = static_cast<tRecordState>(word >> 32);
    if (state == kBeingCopied) break;
    if (state == kElsewhere) qzDelete(const_cast<tQzString*>(elsewhere(record)));
    if (state != kPadding) ++records;
    // Zero again, so that the room's next record reads as being copied until
    // its header is written.
    const uint32_t size = static_cast<uint32_t>(word);
    setHeader(record, 0, __ATOMIC_RELAXED);
    std::memset(record + 8, 0, size - 8);
    position += size;
  }
  return position;
}

void tCapture::writerLoop() {
  quarks::tMutexLock hold(mutex_);
  int idlePolls = 0;
  bool looked = false;  // a poll has passed since the last write
  for (;;) {
    const uint64_t queued = head_ - tail_;
    if (queued == 0) {
      // An idle writer ends, so that a host that unloads the library later
      // finds no thread of it running.
      if (stopping_ || ++idlePolls > kCaptureIdlePolls) break;
    } else if (stopping_ || looked || queued >= batch_) {
      const uint64_t from = tail_;
      const uint64_t to = head_;
      hold.native().unlock();
      const uint64_t end = writeRecords(from, to);
      hold.native().lock();
      tail_ = end;
      room_.notify_all();
      looked = false;
      if (end != from) {
        idlePolls = 0;
        continue;
      }
      // The first record is still being copied: it is looked at again
      // after a poll, and at stop given up after as many polls as idling.
      if (stopping_ && ++idlePolls > kCaptureIdlePolls) break;
    }
    work_.wait_for(hold.native(), std::chrono::milliseconds(kCapturePollMilliseconds));
    looked = true;
  }
  writerRunning_ = false;
  room_.notify_all();
}

uint64_t tCapture::writeRecords(uint64_t from, uint64_t to) {
  uint64_t unreported = 0;
  bool headed = false;
  {
    quarks::tMutexLock hold(mutex_);
    unreported = unreported_;
    headed = headerWritten_;
  }
  std::string& text = text_;
  text.clear();
  bool formatted = false;
  bool written = false;
  uint64_t end = from;
  const uint64_t number = nextNumber_;
  try {
    // The header stays the file's first line, also after failed writes;
    // the count of what was lost goes before the records that follow it.
    if (!headed) text = header_ + "\n";
    if (unreported > 0) text += "{\"lost\":" + std::to_string(unreported) + "}\n";
    end = format(from, to, text);
    formatted = true;
    written = text.empty() || quarks::nativeFileWrite(file_, text.data(), text.size());
  } catch (...) {
    // Out of memory: the records are lost and counted.
  }
  // The records formatted (every complete one when formatting failed) are
  // done with; lost ones keep their numbers.
  uint64_t records = 0;
  end = release(from, formatted ? end : to, records);
  nextNumber_ = number + records;
  quarks::tMutexLock hold(mutex_);
  if (written) {
    unreported_ -= unreported;
    if (!text.empty()) headerWritten_ = true;
    return end;
  }
  lost_ += records;
  unreported_ += records;
  if (!failureSaid_) {
    failureSaid_ = true;
    say("capture: cannot write to " + path_ + "; the records lost are counted");
  }
  return end;
}

uint64_t tCapture::TEST_lost() {
  quarks::tMutexLock hold(mutex_);
  return lost_;
}

}  // namespace RoutingAdaptor
