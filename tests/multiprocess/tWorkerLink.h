// The driver's side of one worker process: starts it, sends it commands and
// collects its lines (tWorkerProtocol.h). A thread of its own reads the
// worker's output, so that waits are bounded on every platform; replies and
// demotion lines are kept apart.
//
// Threads: the reader thread only appends to the queues under mutex_; every
// other member function runs on the driver's thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tJson.h"
#include "tProcess.h"
#include "tWorkerProtocol.h"

namespace nModel {

struct tDemotionCall {
  int session = 0;
  int64_t reason = 0;
  int64_t code = 0;
};

class tWorkerLink {
 public:
  tWorkerLink() = default;
  ~tWorkerLink();
  tWorkerLink(const tWorkerLink&) = delete;
  tWorkerLink& operator=(const tWorkerLink&) = delete;

  // Starts the worker and waits for its hello; false with `error` set.
  bool start(const std::vector<std::string>& argv, int milliseconds, std::string& error);
  long pid() const { return pid_; }
  bool running() const { return process_ != nullptr; }

  bool send(const tCommand& command);
  // Waits for the reply to `seq`; false with `error` set when none came in
  // time, the worker's output ended, or a line was not what the protocol
  // allows.
  bool reply(uint64_t seq, int milliseconds, tJson& out, std::string& error);
  // Waits until at least `count` demotion lines came in since the last take;
  // then (or at the time limit) hands out those that came.
  std::vector<tDemotionCall> takeDemotions(size_t count, int milliseconds);

  // kill -9; the process is reaped and the link closed.
  void kill();
  // Closes the worker's input and waits for it to end; its exit code or
  // tProcess::kKilled / kRunning (then it is killed).
  int finish(int milliseconds);

 private:
  void readLoop();
  void close();

  std::unique_ptr<tProcess> process_;
  std::thread reader_;
  long pid_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;         // guarded by mutex_: replies and other lines, in order
  std::vector<tDemotionCall> demotions_;  // guarded by mutex_
  std::string bad_;                       // guarded by mutex_: a line that broke the protocol
  bool ended_ = false;                    // guarded by mutex_: the output ended
};

}  // namespace nModel
