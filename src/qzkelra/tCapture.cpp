#include "qzkelra/tCapture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "quarks/debug.h"
#include "quarks/native.h"
#include "qzhuxu/tQzAllocator.h"
#include "qzkelra/qzkelra.h"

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

namespace {

// Bytes that a JSON string takes as they are: every byte from 0x20 up but
// the quote, the backslash and DEL (0x80 and up included: texts are 8-bit).
struct tPlainBytes {
  constexpr tPlainBytes() : plain() {
    for (int b = 0x20; b < 256; ++b) plain[b] = b != '"' && b != '\\' && b != 0x7F;
  }
  bool plain[256];
};
constexpr tPlainBytes kPlain;

}  // namespace

void appendCaptureText(std::string& out, const char* text) {
  if (text == nullptr) {
    out += "null";
    return;
  }
  appendCaptureText(out, text, std::strlen(text));
}

void appendCaptureText(std::string& out, const char* text, size_t size) {
  out += '"';
  const unsigned char* c = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* const end = c + size;
  const unsigned char* run = c;
  for (;;) {
    while (c < end && kPlain.plain[*c]) ++c;
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(c - run));
    if (c == end) break;
    const unsigned char b = *c;
    if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
      out += escaped;
    }
    run = ++c;
  }
  out += '"';
}

void appendCaptureNumber(std::string& out, unsigned long long value) {
  char digits[24];
  char* const end = digits + sizeof digits;
  char* at = end;
  do {
    *--at = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  out.append(at, static_cast<size_t>(end - at));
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
    gCapture = qzNew<tCapture>(std::move(path), file, headerLine(pid));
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

tCapture::tCapture(std::string path, long long file, std::string header)
    : path_(std::move(path)),
      file_(file),
      header_(std::move(header)),
      start_(std::chrono::steady_clock::now()) {}

tCapture::~tCapture() {
  std::thread writer;
  {
    quarks::tMutexLock hold(mutex_);
    stopping_ = true;
    work_.notify_all();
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
    if (pendingRecords_ > 0 || !headerWritten_) {
      std::string chunk = std::move(pending_);
      const uint64_t records = pendingRecords_;
      pending_.clear();
      pendingRecords_ = 0;
      writing_ = true;
      hold.native().unlock();
      writeChunk(chunk, records);
      hold.native().lock();
      writing_ = false;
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

// The queued form of a record: its size (u32, all of it), its field count
// (u32), then each field: the key's address, the kind (one byte), and the
// number (8 bytes) or the text's size (u32) and bytes.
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

size_t queuedSize(const tCaptureField* fields, size_t count) {
  size_t size = 8;
  for (size_t i = 0; i < count; ++i) {
    size += sizeof(const char*) + 1;
    const tCaptureField& f = fields[i];
    if (f.kind == tCaptureField::kNumber) size += 8;
    if (f.kind == tCaptureField::kText || f.kind == tCaptureField::kJson) size += 4 + f.size;
  }
  return size;
}

}  // namespace

void tCapture::submit(const tCaptureField* fields, size_t count) {
  const size_t size = queuedSize(fields, count);
  quarks::tMutexLock hold(mutex_);
  if (stopping_) return;
  // The buffer is bounded: past its room a caller waits for the writer.
  while (!stopping_ && !pending_.empty() && pending_.size() + size > kCaptureBufferBytes) {
    room_.wait(hold.native());
  }
  if (stopping_) return;
  const size_t at = pending_.size();
  pending_.resize(at + size);
  char* p = &pending_[at];
  put(p, static_cast<uint32_t>(size));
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
    }
  }
  ++pendingRecords_;
  // The writer looks at the buffer every few milliseconds by itself; a
  // caller wakes it only for a large batch, so that a call costs no wake-up.
  const bool due = pending_.size() >= kCaptureBatchBytes;
  if (!writerRunning_) {
    if (writer_.joinable()) writer_.join();  // an idle writer that has ended
    writerRunning_ = true;
    try {
      writer_ = std::thread([this] { writerLoop(); });
    } catch (...) {
      // No thread: the record waits for the next submit or for stop.
      writerRunning_ = false;
    }
    return;
  }
  if (due) work_.notify_one();
}

void tCapture::format(const std::string& chunk, std::string& text) {
  const char* at = chunk.data();
  const char* const end = at + chunk.size();
  text.reserve(text.size() + chunk.size() + chunk.size() / 2);
  while (at + 8 <= end) {
    const char* record = at;
    const uint32_t size = take<uint32_t>(at);
    const uint32_t count = take<uint32_t>(at);
    bool first = true;
    for (uint32_t i = 0; i < count; ++i) {
      const char* key = take<const char*>(at);
      const auto kind = static_cast<tCaptureField::tKind>(take<uint8_t>(at));
      if (first) {
        text += "{\"n\":";
        appendCaptureNumber(text, nextNumber_++);
        first = false;
      }
      text += ",\"";
      text += key;
      text += "\":";
      switch (kind) {
        case tCaptureField::kNumber: {
          const int64_t n = take<int64_t>(at);
          if (n < 0) {
            text += '-';
            appendCaptureNumber(text, 0 - static_cast<unsigned long long>(n));
          } else {
            appendCaptureNumber(text, static_cast<unsigned long long>(n));
          }
          break;
        }
        case tCaptureField::kText: {
          const uint32_t n = take<uint32_t>(at);
          appendCaptureText(text, at, n);
          at += n;
          break;
        }
        case tCaptureField::kJson: {
          const uint32_t n = take<uint32_t>(at);
          text.append(at, n);
          at += n;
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
    if (!first) text += '}';
    text += '\n';
    at = record + size;
  }
}

void tCapture::writerLoop() {
  quarks::tMutexLock hold(mutex_);
  int idlePolls = 0;
  bool looked = false;  // a poll has passed since the last write
  for (;;) {
    if (pending_.empty()) {
      // An idle writer ends, so that a host that unloads the library later
      // finds no thread of it running.
      if (stopping_ || ++idlePolls > kCaptureIdlePolls) break;
    } else if (stopping_ || looked || pending_.size() >= kCaptureBatchBytes) {
      std::string chunk;
      chunk.swap(spare_);
      chunk.swap(pending_);
      const uint64_t records = pendingRecords_;
      pendingRecords_ = 0;
      writing_ = true;
      room_.notify_all();
      hold.native().unlock();
      writeChunk(chunk, records);
      chunk.clear();
      hold.native().lock();
      if (chunk.capacity() <= kCaptureBufferBytes) spare_.swap(chunk);
      writing_ = false;
      idlePolls = 0;
      looked = false;
      continue;
    }
    work_.wait_for(hold.native(), std::chrono::milliseconds(kCapturePollMilliseconds));
    looked = true;
  }
  writerRunning_ = false;
  room_.notify_all();
}

void tCapture::writeChunk(std::string& chunk, uint64_t records) {
  uint64_t unreported = 0;
  bool headed = false;
  {
    quarks::tMutexLock hold(mutex_);
    unreported = unreported_;
    headed = headerWritten_;
  }
  std::string& text = text_;
  text.clear();
  bool written = false;
  try {
    // The header stays the file's first line, also after failed writes;
    // the count of what was lost goes before the records that follow it.
    if (!headed) text = header_ + "\n";
    if (unreported > 0) text += "{\"lost\":" + std::to_string(unreported) + "}\n";
    format(chunk, text);
    written = quarks::nativeFileWrite(file_, text.data(), text.size());
  } catch (...) {
    // Out of memory: the chunk is lost and counted.
  }
  quarks::tMutexLock hold(mutex_);
  if (written) {
    unreported_ -= unreported;
    headerWritten_ = true;
    return;
  }
  lost_ += records;
  unreported_ += records;
  if (!failureSaid_) {
    failureSaid_ = true;
    say("capture: cannot write to " + path_ + "; the records lost are counted");
  }
}

uint64_t tCapture::TEST_lost() {
  quarks::tMutexLock hold(mutex_);
  return lost_;
}

}  // namespace RoutingAdaptor
