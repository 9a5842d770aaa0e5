// The capture: every exported call of the library, and every call the
// library makes into the host, written as JSON lines (docs/capture.md) to
// the file that QZKELRA_CAPTURE names when the library loads.
//
// Calls on any thread hand their record's fields to submit(), which copies
// them as they are (numbers, bytes of texts) into a bounded ring and
// returns; one writer thread of the capture turns the ring's records into
// JSON lines and writes them to the file, so that a call pays for copies
// only. A caller waits only while the ring is full. Records that cannot be
// written are counted, and the count is written as a record of its own at
// the next write that succeeds; the capture never changes what a call
// answers.
//
// A caller reserves its record's room under mutex_ and copies the record in
// after releasing it, then marks the record complete with a release store
// into its header; the writer formats complete records in the order their
// room was reserved and stops at the first one still being copied. (Copied
// under the lock, the copy's stores had to reach the writer's core before
// the unlock: that wait was most of a call's cost.)
//
// Owns the file, the ring and the writer thread; mutex_ guards the ring's
// positions, the counts and the writer's state, ids_ the handle tables.
// Neither is held while the other is taken, and neither around a call into
// the library.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <string>
#include <thread>
#include <unordered_map>

#include "quarks/tMutex.h"
#include "qzhuxu/tQzAllocator.h"

namespace RoutingAdaptor {

// The capture's format and its version (the first line of every file).
constexpr const char* kCaptureFormat = "qzkelra-capture";
constexpr uint32_t kCaptureVersion = 1;
// Room of the ring between the callers and the writer (a power of two).
// A record larger than a quarter of it is copied to memory of its own, and
// the ring holds its address.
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

  // Owns `file`; `header` is the file's first line. `ringBytes`, a power
  // of two from 64 up, is for tests.
  tCapture(std::string path, long long file, std::string header,
           size_t ringBytes = kCaptureBufferBytes);
  ~tCapture();
  tCapture(const tCapture&) = delete;
  tCapture& operator=(const tCapture&) = delete;

 private:
  // Starts the writer thread; false when there is no thread to be had.
  bool startWriter() QUARKS_REQUIRES(mutex_);
  void writerLoop();
  // Formats the complete records in [from, to) into `text`, up to the first
  // one still being copied; returns where it stopped.
  uint64_t format(uint64_t from, uint64_t to, std::string& text);
  // Done with the complete records in [from, to), up to the first still
  // being copied: frees the memory of the large ones and zeroes their room.
  // Returns where it stopped, counting the records.
  uint64_t release(uint64_t from, uint64_t to, uint64_t& records);
  static uint32_t idOf(std::unordered_map<const void*, uint32_t>& ids, uint32_t& next,
                       const void* handle);
  // Formats and writes the records in [from, to) (and the header and the
  // count of lost records before them); returns where it stopped.
  uint64_t writeRecords(uint64_t from, uint64_t to);
  char* at(uint64_t position) { return reinterpret_cast<char*>(ring_.data()) + (position & mask_); }

  const std::string path_;
  const long long file_;  // owned, closed by the destructor
  const std::string header_;
  const std::chrono::steady_clock::time_point start_;

  // The ring; a record's room is [position, position + size), both taken
  // modulo its size. Callers write records' bytes without a lock (each in
  // its own reserved room); the writer reads them after their header says
  // complete.
  tQzVector<uint64_t> ring_;
  const uint64_t ringBytes_;
  const uint64_t mask_;   // ringBytes_ - 1
  const uint64_t batch_;  // kCaptureBatchBytes, or half a smaller ring

  quarks::tMutex mutex_;
  std::condition_variable work_;                 // the ring holds a batch, or stop
  std::condition_variable room_;                 // the writer freed room, or ended
  uint64_t head_ QUARKS_GUARDED_BY(mutex_) = 0;  // where the next record's room starts
  uint64_t tail_ QUARKS_GUARDED_BY(mutex_) = 0;  // the first record not written yet
  // Used by the one thread that formats at a time (a writer, then stop).
  uint64_t nextNumber_ = 1;
  std::string text_;  // the lines of a chunk, its room kept from chunk to chunk
  bool stopping_ QUARKS_GUARDED_BY(mutex_) = false;
  bool writerRunning_ QUARKS_GUARDED_BY(mutex_) = false;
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

// Appends `text` as a JSON string (null for a null text), escaped as every
// JSON text of the library is (bytes from 0x80 up kept as they are).
void appendCaptureText(std::string& out, const char* text);
// Appends the decimal digits of `value`.
void appendCaptureNumber(std::string& out, long long value);

}  // namespace RoutingAdaptor
