/*
 * Runs one worker process and turns its output into two queues that the driver waits on. start()
 * launches the process and the reader thread, then takes the first queued line as the hello. After
 * that send() writes commands, while readLoop() sorts complete lines into replies and demotions
 * and signals changed_ for reply() and takeDemotions(). All teardown goes through close(), which
 * leaves the link ready for another start().
 */
#include "tWorkerLink.h"

#include <chrono>

namespace nModel {

tWorkerLink::~tWorkerLink() { close(); }

// The order matters: killing the process ends its output, which lets readLoop() return and the
// join finish, and only then may process_ go, since the reader uses it. The mutex is taken after
// the join because readLoop() needs it to set ended_.
void tWorkerLink::close() {
  if (process_ != nullptr) {
    process_->kill();
    process_->waitExit(10000);
  }
  if (reader_.joinable()) reader_.join();
  process_.reset();
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
  demotions_.clear();
  bad_.clear();
  ended_ = false;
}

bool tWorkerLink::start(const std::vector<std::string>& argv, int milliseconds,
                        std::string& error) {
  close();
  process_ = tProcess::start(argv, true, "", {}, error);
  if (process_ == nullptr) return false;
  pid_ = process_->pid();
  reader_ = std::thread([this] { readLoop(); });
  std::unique_lock<std::mutex> lock(mutex_);
  const bool came = changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                      [&] { return !lines_.empty() || ended_; });
  // A hello that was queued before the output ended still counts, so ended_ alone is no failure
  // here.
  if (!came || lines_.empty()) {
    error = came ? "the worker ended before its hello" : "no hello from the worker in time";
    if (!bad_.empty()) error += ": " + bad_;
    return false;
  }
  const std::string line = lines_.front();
  lines_.pop_front();
  tJson hello;
  std::string why;
  if (!tJson::parse(line, hello, why) || hello.find("hello") == nullptr) {
    error = "the worker said " + line;
    return false;
  }
  // The pid the worker names is the one the service sees (under wine too).
  pid_ = static_cast<long>(hello["hello"]["pid"].integer());
  return true;
}

void tWorkerLink::readLoop() {
  std::string pending;
  char buffer[65536];
  for (;;) {
    const size_t n = process_->read(buffer, sizeof buffer);
    if (n == 0) break;
    pending.append(buffer, n);
    size_t start = 0;
    // One read may hold several lines or part of one. After "A\nB" the line A is handled and B
    // stays in pending for the next read; an unterminated rest is dropped when the output ends.
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = pending.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The 12 characters are the exact start that demotionLine() writes, so this line need not be
      // parsed to be told from a reply.
      if (line.compare(0, 12, "{\"demotion\":") == 0) {
        tJson parsed;
        std::string why;
        std::lock_guard<std::mutex> lock(mutex_);
        if (tJson::parse(line, parsed, why)) {
          demotions_.push_back({static_cast<int>(parsed["demotion"].integer()),
                                parsed["reason"].integer(), parsed["code"].integer()});
        } else if (bad_.empty()) {
          bad_ = line;
        }
      } else {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::move(line));
      }
      changed_.notify_all();
    }
    pending.erase(0, start);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

bool tWorkerLink::send(const tCommand& command) {
  return process_ != nullptr && process_->write(encodeCommand(command));
}

// Takes the oldest queued line whatever it is, so replies must be asked for in the order of their
// commands. Lines queued before the output ended are still handed out.
bool tWorkerLink::reply(uint64_t seq, int milliseconds, tJson& out, std::string& error) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                         [&] { return !lines_.empty() || ended_; })) {
    error = "no reply in " + std::to_string(milliseconds) + " ms";
    return false;
  }
  if (lines_.empty()) {
    error = "the worker's output ended (it died or gave up)";
    return false;
  }
  const std::string line = lines_.front();
  lines_.pop_front();
  std::string why;
  if (!tJson::parse(line, out, why)) {
    error = "unreadable line from the worker (" + why + "): " + line;
    return false;
  }
  if (out.find("reply") == nullptr || out["reply"].integer() != static_cast<int64_t>(seq)) {
    error = "expected the reply to command " + std::to_string(seq) + ", got " + line;
    return false;
  }
  return true;
}

std::vector<tDemotionCall> tWorkerLink::takeDemotions(size_t count, int milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                    [&] { return demotions_.size() >= count || ended_; });
  std::vector<tDemotionCall> out;
  out.swap(demotions_);
  return out;
}

void tWorkerLink::kill() {
  if (process_ == nullptr) return;
  process_->kill();
  process_->waitExit(10000);
  close();
}

int tWorkerLink::finish(int milliseconds) {
  // The result must be kept before close(), which kills a process still running after the wait and
  // drops it.
  if (process_ == nullptr) return tProcess::kKilled;
  process_->closeInput();
  const int result = process_->waitExit(milliseconds);
  close();
  return result;
}

}  // namespace nModel
