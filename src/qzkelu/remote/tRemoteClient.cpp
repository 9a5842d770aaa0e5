#include "qzkelu/remote/tRemoteClient.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "qzkelu/qzkelu_sim.h"
#include "qzkelu/remote/tRemoteOps.h"

namespace nQzkeluRemote {

// ---- connection ---------------------------------------------------------------

namespace {

constexpr double kDefaultCallTimeout = 30;  // seconds
constexpr double kLongestCallTimeout = 1e7;

// QZKELU_CALL_TIMEOUT: seconds (a decimal number, 0 for none); anything else
// is said on standard error and the default used.
double callTimeoutSeconds() {
  const char* text = std::getenv("QZKELU_CALL_TIMEOUT");
  if (text == nullptr || *text == '\0') return kDefaultCallTimeout;
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  if (end != text && *end == '\0' && seconds >= 0 && seconds <= kLongestCallTimeout) {
    return seconds;
  }
  std::fprintf(stderr,
               "qzkelu: QZKELU_CALL_TIMEOUT=%s is not a number of seconds from 0 to %.0f; calls "
               "wait up to %.0f s\n",
               text, kLongestCallTimeout, kDefaultCallTimeout);
  return kDefaultCallTimeout;
}

}  // namespace

tRemoteClient::tRemoteClient(std::string endpoint, std::unique_ptr<quarks::tLocalStream> stream,
                             std::string reason)
    : endpoint_(std::move(endpoint)),
      callTimeout_(std::chrono::duration_cast<tClock::duration>(
          std::chrono::duration<double>(callTimeoutSeconds()))),
      reason_(std::move(reason)) {
  if (stream == nullptr) {
    broken_ = true;
    return;
  }
  link_ = std::make_shared<tLink>(std::move(stream));
  if (!greet() && !nQzkeluSim::hostSaysItself()) {
    std::string message;
    service(message);
    std::fprintf(stderr, "qzkelu: %s\n", message.c_str());
  }
}

bool tRemoteClient::greet() {
  std::shared_ptr<tLink> link;
  {
    quarks::tMutexLock lock(mutex_);
    link = link_;
  }
  try {
    tHello::tArgs hello;
    hello.program.set(quarks::currentProgramName().c_str());
    const uint32_t id = newId();
    std::string reply;
    const int32_t status = call(id, encodeRequest<tHello>(id, hello), reply);
    if (status >= 0) {
      quarks::tMutexLock lock(mutex_);
      everConnected_ = true;
      return true;
    }
    const char* refused = status == QZKELU_STATUS_BAD_ARGUMENT
                              ? "it refused this client's protocol version"
                              : "it did not answer the greeting";
    {
      quarks::tMutexLock lock(mutex_);
      reason_ = refused;
    }
  } catch (const std::exception&) {
    quarks::tMutexLock lock(mutex_);
    reason_.clear();  // out of memory; service() says so
  }
  breakConnection(link->stream.get());
  return false;
}

bool tRemoteClient::connected() {
  quarks::tMutexLock lock(mutex_);
  return !broken_;
}

uint32_t tRemoteClient::newId() {
  quarks::tMutexLock lock(mutex_);
  return nextId_++;
}

int32_t tRemoteClient::call(uint32_t id, const std::string& frame, std::string& response,
                            bool timed) {
  response.clear();
  tPending pending;
  pending.timed = timed && callTimeout_ > tClock::duration::zero();
  std::shared_ptr<tLink> link;
  {
    quarks::tMutexLock lock(mutex_);
    if (broken_) return QZKELU_STATUS_NO_SERVICE;
    if (pending.timed && !watching_) {
      try {
        // Detached: the client, never destroyed, outlives it.
        std::thread([this] { watch(); }).detach();
      } catch (const std::exception&) {
        return QZKELU_STATUS_OUT_OF_MEMORY;  // no call without its limit
      }
      watching_ = true;
    }
    // The deadline counts from before the request goes out: a service that
    // stopped reading holds up the write as well.
    pending.deadline = tClock::now() + callTimeout_;
    pending_.emplace(id, &pending);
    // Deadlines only grow, so the watchdog seldom needs waking.
    if (pending.timed && pending.deadline < watchUntil_) watchdog_.notify_one();
    link = link_;
    // Made by the first call, before anyone can read.
    if (link->buffer.empty()) {
      try {
        link->buffer.resize(64 * 1024);
      } catch (const std::exception&) {
        pending_.erase(id);
        return QZKELU_STATUS_OUT_OF_MEMORY;
      }
    }
  }
  // Nothing after this allocates until the response is in: a call either
  // fails before the service sees it or hands back its whole response.
  struct tUnregister {
    tRemoteClient& client;
    uint32_t id;
    ~tUnregister() {
      quarks::tMutexLock lock(client.mutex_);
      client.pending_.erase(id);
    }
  } unregister{*this, id};
  bool sent;
  {
    quarks::tMutexLock lock(writeMutex_);
    sent = link->stream->writeAll(frame.data(), frame.size());
  }
  if (!sent) breakConnection(link->stream.get());
  for (;;) {
    {
      quarks::tMutexLock lock(mutex_);
      while (!pending.done && !pending.lost && link->reading) {
        pending.waiting = true;
        pending.ready.wait(lock.native());
      }
      pending.waiting = false;
      if (pending.done || pending.lost) break;
      link->reading = true;
    }
    lead(*link, pending);
  }
  // Only the reader that set `done` wrote the payload, before it did.
  if (!pending.done) return QZKELU_STATUS_NO_SERVICE;
  response.swap(pending.payload);
  tReader r(response);
  r.u32();
  const int32_t status = r.i32();
  return r.ok() ? status : QZKELU_STATUS_NO_SERVICE;
}

namespace {

// Allocation failures while reading are waited out (for up to a second
// each): the bytes stay where they are, and a caller's response must not be
// lost.
template <class tStep>
auto retrying(tStep&& step) {
  for (int attempt = 0;; ++attempt) {
    try {
      return step();
    } catch (const std::exception&) {
      if (attempt == 1000) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

}  // namespace

bool tRemoteClient::deliver(tLink& link, const tPending* mine, bool& answered) {
  std::string payload;
  tFrameReader::tResult result;
  while ((result = retrying([&] { return link.frames.next(payload); })) == tFrameReader::kFrame) {
    tReader r(payload);
    const uint32_t id = r.u32();
    // Ids are never reused, so a late frame of an ended connection finds no
    // caller of a newer one.
    quarks::tMutexLock lock(mutex_);
    if (id == listWatch_ && id != 0) {
      // The listing changed: what is known of it goes before any later
      // answer is read.
      listWatch_ = 0;
      listed_.clear();
      tWatchBuses::tResults changed;
      if (decodeResults<tWatchBuses>(payload, changed)) listFreshFrom_ = changed.generation;
      continue;
    }
    auto it = pending_.find(id);
    if (it != pending_.end()) {
      it->second->payload.swap(payload);
      it->second->done = true;
      if (it->second != mine) it->second->ready.notify_one();
    }
    answered = mine != nullptr && mine->done;
  }
  return result != tFrameReader::kBad;
}

void tRemoteClient::lead(tLink& link, tPending& mine) {
  try {
    for (;;) {
      // Every whole frame read goes to its caller, this one's among them.
      bool answered = false;
      if (!deliver(link, &mine, answered)) break;
      {
        quarks::tMutexLock lock(mutex_);
        if (answered || mine.lost) {
          link.reading = false;
          passReading();
          return;
        }
      }
      const size_t n = link.stream->readSome(link.buffer.data(), link.buffer.size());
      if (n == 0) break;
      retrying([&] { link.frames.append(link.buffer.data(), n); });
    }
  } catch (const std::exception&) {
    // Out of memory for good: the connection cannot go on.
  }
  breakConnection(link.stream.get());
  quarks::tMutexLock lock(mutex_);
  link.reading = false;
  passReading();
}

void tRemoteClient::drainUnread() {
  std::shared_ptr<tLink> link;
  {
    quarks::tMutexLock lock(mutex_);
    if (broken_ || link_ == nullptr || link_->reading || link_->buffer.empty()) return;
    link = link_;
    link->reading = true;
  }
  using tReadable = quarks::tLocalStream::tReadable;
  bool whole = true;
  try {
    bool answered = false;
    // One look when nothing waits (the common case); a service gone is
    // noticed here too, as nobody else may read for a while.
    for (tReadable now; whole && (now = link->stream->readable()) != tReadable::kNothing;) {
      const size_t n = now == tReadable::kBytes
                           ? link->stream->readSome(link->buffer.data(), link->buffer.size())
                           : 0;
      if (n == 0) {
        whole = false;
        break;
      }
      retrying([&] { link->frames.append(link->buffer.data(), n); });
      whole = deliver(*link, nullptr, answered);
    }
  } catch (const std::exception&) {
    whole = false;
  }
  if (!whole) breakConnection(link->stream.get());
  quarks::tMutexLock lock(mutex_);
  link->reading = false;
  passReading();
}

void tRemoteClient::passReading() {
  for (auto& entry : pending_) {
    tPending& p = *entry.second;
    if (p.waiting && !p.done && !p.lost) {
      p.ready.notify_one();
      return;
    }
  }
}

void tRemoteClient::breakConnection(const quarks::tLocalStream* stream) {
  quarks::tMutexLock lock(mutex_);
  if (broken_ || link_->stream.get() != stream) return;
  endConnection();
}

void tRemoteClient::endConnection() {
  broken_ = true;
  if (everConnected_ && !nQzkeluSim::hostSaysItself()) {
    if (timedOut_) {
      std::fprintf(stderr, "qzkelu: lost the manager service at %s: no answer within %g s\n",
                   endpoint_.c_str(), std::chrono::duration<double>(callTimeout_).count());
    } else {
      std::fprintf(stderr, "qzkelu: lost the manager service at %s\n", endpoint_.c_str());
    }
  }
  timedOut_ = false;
  // Also makes a write blocked on a service that stopped reading return.
  link_->stream->close();
  for (auto& entry : pending_) {
    entry.second->lost = true;
    entry.second->ready.notify_one();
  }
}

void tRemoteClient::noticeEnd() {
  // Nobody reads while no call is out: look whether the service went.
  if (!broken_ && !link_->reading && link_->stream->ended()) endConnection();
}

void tRemoteClient::watch() {
  quarks::tMutexLock lock(mutex_);
  for (;;) {
    // Every call still pending belongs to the current connection: ending a
    // connection marks all of its calls lost.
    bool any = false;
    tClock::time_point first;
    for (const auto& entry : pending_) {
      const tPending& p = *entry.second;
      if (!p.timed || p.done || p.lost) continue;
      if (!any || p.deadline < first) first = p.deadline;
      any = true;
    }
    if (!any) {
      watchUntil_ = tClock::time_point::max();
      watchdog_.wait(lock.native());
    } else if (tClock::now() < first) {
      watchUntil_ = first;
      watchdog_.wait_until(lock.native(), first);
    } else if (!broken_) {
      timedOut_ = true;
      endConnection();
    } else {
      for (auto& entry : pending_) {  // not reached: calls are not made while broken
        entry.second->lost = true;
        entry.second->ready.notify_one();
      }
    }
  }
}

int32_t tRemoteClient::service(std::string& message) {
  try {
    quarks::tMutexLock lock(mutex_);
    noticeEnd();
    if (!broken_) {
      message = endpoint_;
      return 1;
    }
    if (everConnected_ && reason_.empty()) {
      message = "lost the manager service at " + endpoint_;
    } else {
      message = "no manager service at " + endpoint_ + ": " +
                (reason_.empty() ? std::string("out of memory") : reason_);
    }
  } catch (const std::exception&) {
    message.clear();
  }
  return QZKELU_STATUS_NO_SERVICE;
}

int32_t tRemoteClient::reconnect(std::string& message) {
  quarks::tMutexLock serial(reconnectMutex_);
  try {
    {
      quarks::tMutexLock lock(mutex_);
      noticeEnd();
      if (!broken_) {
        message = endpoint_;
        return 0;
      }
      bool held = !observers_.empty() || !routes_.empty();
      for (const auto& entry : buses_) held = held || entry.second->holds > 0;
      if (held) {
        message = "objects of the lost connection to " + endpoint_ + " are still held";
        return QZKELU_STATUS_WRONG_STATE;
      }
    }
    std::string reason;
    std::shared_ptr<quarks::tLocalStream> stream = quarks::connectLocalStream(endpoint_, reason);
    if (stream == nullptr) {
      {
        quarks::tMutexLock lock(mutex_);
        reason_ = reason;
      }
      service(message);
      return QZKELU_STATUS_NO_SERVICE;
    }
    {
      quarks::tMutexLock lock(mutex_);
      // The old connection's stand-ins stay (a caller may still hold one)
      // but name no bus of the new one, whose ids start again.
      orphans_.reserve(orphans_.size() + buses_.size());
      for (auto& entry : buses_) {
        entry.second->id.store(0, std::memory_order_relaxed);
        orphans_.push_back(std::move(entry.second));
      }
      buses_.clear();
      forgetKnowledge();
      link_ = std::make_shared<tLink>(std::move(stream));
      broken_ = false;
      reason_.clear();
    }
    const bool greeted = greet();
    service(message);
    return greeted ? 0 : QZKELU_STATUS_NO_SERVICE;
  } catch (const std::exception&) {
    message.clear();
    return QZKELU_STATUS_OUT_OF_MEMORY;
  }
}

}  // namespace nQzkeluRemote
