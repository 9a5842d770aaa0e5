// The capture: every exported call of the library, and every call the
// library makes into the host, written as JSON lines (docs/capture.md) to
// the file that QZKELRA_CAPTURE names when the library loads.
//
// Calls on any thread hand their record's fields to submit(), which copies
// them as they are (numbers, bytes of texts) into a bounded buffer and
// returns; one writer thread of the capture turns the buffer into JSON lines
// and writes them to the file, so that a call pays for copies only. A caller waits only while the
// buffer is full. Records that cannot be written are counted, and the count
// is written as a record of its own at the next write that succeeds; the
// capture never changes what a call answers.
//
// Owns the file, the buffer and the writer thread; mutex_ guards the buffer,
// the counts and the writer's state, ids_ the handle tables. Neither is held
// while the other is taken, and neither around a call into the library.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <string>
#include <thread>
#include <unordered_map>

#include "quarks/tMutex.h"

namespace RoutingAdaptor {

// The capture's format and its version (the first line of every file).
constexpr const char* kCaptureFormat = "qzkelra-capture";
constexpr uint32_t kCaptureVersion = 1;
// Room of the buffer between the callers and the writer.
constexpr size_t kCaptureBufferBytes = 4u << 20;
// A batch large enough that a caller wakes the writer for it; smaller ones
// wait for the writer's next look, every kCapturePollMilliseconds. A writer
// that found nothing kCaptureIdlePolls times in a row ends.
constexpr size_t kCaptureBatchBytes = 256u << 10;
constexpr int kCapturePollMilliseconds = 5;
constexpr int kCaptureIdlePolls = 40;

// Set once while the library loads, when capturing is on; read by every
// export as its one test.
extern bool gCapturing;

// One member of a record: its name (a literal of the library, which outlives
// the capture) and its value. A text is copied by submit(), so it needs to
// live only until then.
// Left uninitialised (a record keeps two dozen of them per call): key and
// kind are always set, number only for kNumber, text and size only for kText
// and kJson, and only those are read.
struct tCaptureField {
  enum tKind : uint8_t { kNumber, kText, kNull, kTrue, kFalse, kJson };
  const char* key;
  tKind kind;
  int64_t number;
  const char* text;  // kText (escaped when written) and kJson (as it is)
  uint32_t size;
};

class tCapture {
 public:
  // Reads QZKELRA_CAPTURE and opens its file; does nothing when it is unset
  // or empty. A file that cannot be made is said once on the trace output
  // and capturing stays off.
  static void start();
  // Writes what is queued, ends the writer and closes the file.
  static void stop();
  // The capture while gCapturing is set.
  static tCapture& instance();

  // Capture-local ids: of a handle (a new one for a handle not seen yet, 0
  // for null), and of the calling thread (from 1, in order of first call).
  uint32_t sessionId(const void* handle);
  uint32_t iteratorId(const void* handle);
  void forgetSession(const void* handle);
  void forgetIterator(const void* handle);
  static uint32_t threadId();
  // Nanoseconds since the capture started (monotonic).
  uint64_t now() const;

  // Queues one record of `count` fields; its number goes in front of them
  // when it is written.
  void submit(const tCaptureField* fields, size_t count);

  // Test hooks: records not written so far, and the file's name.
  uint64_t TEST_lost();
  const std::string& path() const { return path_; }

  // Owns `file`; `header` is the file's first line.
  tCapture(std::string path, long long file, std::string header);
  ~tCapture();
  tCapture(const tCapture&) = delete;
  tCapture& operator=(const tCapture&) = delete;

 private:
  void writerLoop();
  // The JSON lines of a chunk of queued records.
  void format(const std::string& chunk, std::string& text);
  static uint32_t idOf(std::unordered_map<const void*, uint32_t>& ids, uint32_t& next,
                       const void* handle);
  void writeChunk(std::string& chunk, uint64_t records);

  const std::string path_;
  const long long file_;  // owned, closed by the destructor
  const std::string header_;
  const std::chrono::steady_clock::time_point start_;

  quarks::tMutex mutex_;
  std::condition_variable work_;  // the buffer got a record, or stop
  std::condition_variable room_;  // the writer took the buffer
  std::string pending_ QUARKS_GUARDED_BY(mutex_);
  // The writer's last chunk, emptied: its room goes back to pending_ at the
  // next swap, so that the buffer does not grow again from nothing.
  std::string spare_ QUARKS_GUARDED_BY(mutex_);
  uint64_t pendingRecords_ QUARKS_GUARDED_BY(mutex_) = 0;
  // Used by the one thread that formats at a time (a writer, then stop).
  uint64_t nextNumber_ = 1;
  std::string text_;  // the lines of a chunk, its room kept from chunk to chunk
  bool stopping_ QUARKS_GUARDED_BY(mutex_) = false;
  bool writerRunning_ QUARKS_GUARDED_BY(mutex_) = false;
  bool writing_ QUARKS_GUARDED_BY(mutex_) = false;     // the writer holds a chunk
  uint64_t lost_ QUARKS_GUARDED_BY(mutex_) = 0;        // not written, all told
  uint64_t unreported_ QUARKS_GUARDED_BY(mutex_) = 0;  // lost since the last lost record
  bool failureSaid_ QUARKS_GUARDED_BY(mutex_) = false;
  bool headerWritten_ QUARKS_GUARDED_BY(mutex_) = false;
  std::thread writer_;  // started with the first record, ends when idle or at stop

  quarks::tMutex ids_;
  std::unordered_map<const void*, uint32_t> sessions_ QUARKS_GUARDED_BY(ids_);
  std::unordered_map<const void*, uint32_t> iterators_ QUARKS_GUARDED_BY(ids_);
  uint32_t nextSession_ QUARKS_GUARDED_BY(ids_) = 1;
  // Counts forgotten sessions: a thread's last session id stays its answer
  // while no session was forgotten since (a handle may come again).
  std::atomic<uint64_t> sessionsForgotten_{0};
  uint32_t nextIterator_ QUARKS_GUARDED_BY(ids_) = 1;
};

// Appends `text` as a JSON string (null for a null text). Bytes from 0x80
// up are kept as they are; quotes, backslashes and control bytes are escaped.
void appendCaptureText(std::string& out, const char* text);
// The same for the `size` bytes at `text`.
void appendCaptureText(std::string& out, const char* text, size_t size);
// Appends the decimal digits of `value`.
void appendCaptureNumber(std::string& out, unsigned long long value);

}  // namespace RoutingAdaptor
