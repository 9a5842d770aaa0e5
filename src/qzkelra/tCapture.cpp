#include "qzkelra/tCapture.h"

#include <cstdio>
#include <cstdlib>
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
  line += "}\n";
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
  for (const char* c = text; *c != '\0'; ++c) {
    const unsigned char b = static_cast<unsigned char>(*c);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b < 0x20 || b == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
      out += escaped;
    } else {
      out += static_cast<char>(b);
    }
  }
  out += '"';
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
    gCapture = qzNew<tCapture>(std::move(path), file);
    if (gCapture == nullptr) {
      quarks::nativeFileClose(file);
      say("capture: out of memory; calls are not captured");
      return;
    }
    // The header goes through the buffer like every record, so that a file
    // that cannot be written is counted the same way.
    std::string header = headerLine(pid);
    {
      quarks::tMutexLock hold(gCapture->mutex_);
      gCapture->pending_ = std::move(header);
      gCapture->pendingRecords_ = 1;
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

tCapture::tCapture(std::string path, long long file)
    : path_(std::move(path)), file_(file), start_(std::chrono::steady_clock::now()) {}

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
    // Nothing was left to a writer (none ever ran): write it here.
    if (pendingRecords_ > 0) {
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

uint32_t tCapture::sessionId(const void* handle) {
  if (handle == nullptr) return 0;
  quarks::tMutexLock hold(ids_);
  return idOf(sessions_, nextSession_, handle);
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
}

void tCapture::forgetIterator(const void* handle) {
  quarks::tMutexLock hold(ids_);
  iterators_.erase(handle);
}

void tCapture::submit(const std::string& body) {
  quarks::tMutexLock hold(mutex_);
  if (stopping_) return;
  // The buffer is bounded: past its room a caller waits for the writer.
  while (!stopping_ && !pending_.empty() &&
         pending_.size() + body.size() + 32 > kCaptureBufferBytes) {
    room_.wait(hold.native());
  }
  if (stopping_) return;
  pending_ += "{\"n\":";
  pending_ += std::to_string(nextNumber_++);
  pending_ += ',';
  pending_ += body;
  pending_ += "}\n";
  ++pendingRecords_;
  if (!writerRunning_) {
    if (writer_.joinable()) writer_.join();  // an idle writer that has ended
    writerRunning_ = true;
    try {
      writer_ = std::thread([this] { writerLoop(); });
    } catch (...) {
      // No thread: the record waits for the next submit or for stop.
      writerRunning_ = false;
    }
  }
  work_.notify_one();
}

void tCapture::writerLoop() {
  quarks::tMutexLock hold(mutex_);
  for (;;) {
    if (pending_.empty()) {
      if (stopping_) break;
      // An idle writer ends, so that a host that unloads the library later
      // finds no thread of it running.
      if (work_.wait_for(hold.native(), std::chrono::milliseconds(200)) ==
              std::cv_status::timeout &&
          pending_.empty() && !stopping_) {
        break;
      }
      continue;
    }
    std::string chunk = std::move(pending_);
    const uint64_t records = pendingRecords_;
    pending_.clear();
    pendingRecords_ = 0;
    writing_ = true;
    room_.notify_all();
    hold.native().unlock();
    writeChunk(chunk, records);
    hold.native().lock();
    writing_ = false;
  }
  writerRunning_ = false;
  room_.notify_all();
}

void tCapture::writeChunk(std::string& chunk, uint64_t records) {
  uint64_t unreported = 0;
  {
    quarks::tMutexLock hold(mutex_);
    unreported = unreported_;
  }
  if (unreported > 0) {
    // Said before the records that follow the gap.
    chunk.insert(0, "{\"lost\":" + std::to_string(unreported) + "}\n");
  }
  const bool written = quarks::nativeFileWrite(file_, chunk.data(), chunk.size());
  quarks::tMutexLock hold(mutex_);
  if (written) {
    unreported_ -= unreported;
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
