#include "qzkelu/remote/tRemoteClient.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "qzkelu/SystemDescription.h"
#include "qzkelu/qzkelu_sim.h"

namespace nQzkeluRemote {

namespace {

// A response's results, after its id and status.
tReader body(const std::string& reply) {
  return reply.size() < 8 ? tReader(nullptr, 0) : tReader(reply.data() + 8, reply.size() - 8);
}

// Runs `body`; a failure inside (allocation, above all) becomes a status, so
// that no exception leaves the library.
template <class tBody>
void guarded(tPlainStatus& status, tBody&& run) {
  try {
    run();
  } catch (const std::exception&) {
    status = QZKELU_STATUS_OUT_OF_MEMORY;
  }
}

// For the calls that give something back, whose status callers do not read:
// an allocation failure before the request is out is waited out (up to a
// second), so that nothing stays held for want of a few bytes.
template <class tBody>
void givingBack(tPlainStatus& status, tBody&& run) {
  for (int attempt = 0;; ++attempt) {
    try {
      run();
      return;
    } catch (const std::exception&) {
      if (attempt == 1000) {
        status = QZKELU_STATUS_OUT_OF_MEMORY;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

bool givesBack(tOp op) {
  return op == kOpDetachBus || op == kOpDeleteRoute || op == kOpUnprogram || op == kOpUnreserve ||
         op == kOpObserverDestroy || op == kOpCancelWait;
}

template <class tBody>
int32_t guardedResult(tBody&& run) {
  try {
    return run();
  } catch (const std::exception&) {
    return QZKELU_STATUS_OUT_OF_MEMORY;
  }
}

}  // namespace

// ---- stand-ins ----------------------------------------------------------------

void tRemoteBus::getLinePool(tLineSet& pool, tPlainStatus& status) {
  client_.busLinePool(id, pool, status);
}

uint32_t tRemoteBus::getType(tPlainStatus&) { return type; }

void tRemoteBus::getName(tKelText& name, tPlainStatus& status) {
  client_.busName(id, name, status);
}

bool tRemoteObserver::waitForEvent(uint32_t& kind, tKelText& busName, tPlainStatus& status) {
  // The stand-in may be destroyed while this waits: only copies are used.
  tRemoteClient& client = client_;
  const uint64_t observer = id;
  return client.wait(observer, kind, busName, status);
}

void tRemoteObserver::cancelWait() { client_.cancel(id); }

// ---- connection ---------------------------------------------------------------

tRemoteClient::tRemoteClient(std::string endpoint, std::unique_ptr<quarks::tLocalStream> stream,
                             std::string reason)
    : endpoint_(std::move(endpoint)), stream_(std::move(stream)), reason_(std::move(reason)) {
  if (stream_ == nullptr) {
    broken_ = true;
    return;
  }
  if (!greet()) {
    std::string message;
    service(message);
    std::fprintf(stderr, "qzkelu: %s\n", message.c_str());
  }
}

bool tRemoteClient::greet() {
  std::shared_ptr<quarks::tLocalStream> stream;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stream = stream_;
  }
  try {
    // Detached: it ends with its connection, and the client outlives it.
    std::thread([this, stream] { readLoop(stream); }).detach();
    const uint32_t id = newId();
    tWriter hello = beginRequest(id, kOpHello);
    hello.u32(kProtocolVersion).text(quarks::currentProgramName().c_str());
    std::string reply;
    const int32_t status = call(id, hello, reply);
    if (status >= 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      everConnected_ = true;
      return true;
    }
    const char* refused = status == QZKELU_STATUS_BAD_ARGUMENT
                              ? "it refused this client's protocol version"
                              : "it did not answer the greeting";
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reason_ = refused;
    }
  } catch (const std::exception&) {
    std::lock_guard<std::mutex> lock(mutex_);
    reason_.clear();  // out of memory; service() says so
  }
  breakConnection(stream.get());
  return false;
}

bool tRemoteClient::connected() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !broken_;
}

uint32_t tRemoteClient::newId() {
  std::lock_guard<std::mutex> lock(mutex_);
  return nextId_++;
}

int32_t tRemoteClient::call(uint32_t id, const tWriter& request, std::string& response) {
  response.clear();
  const std::string frame = request.frame();
  tPending pending;
  std::shared_ptr<quarks::tLocalStream> stream;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (broken_) return QZKELU_STATUS_NO_SERVICE;
    pending_.emplace(id, &pending);
    stream = stream_;
  }
  // Nothing after this allocates until the response is in: a call either
  // fails before the service sees it or hands back its whole response.
  struct tUnregister {
    tRemoteClient& client;
    uint32_t id;
    ~tUnregister() {
      std::lock_guard<std::mutex> lock(client.mutex_);
      client.pending_.erase(id);
    }
  } unregister{*this, id};
  bool sent;
  {
    std::lock_guard<std::mutex> lock(writeMutex_);
    sent = stream->writeAll(frame.data(), frame.size());
  }
  if (!sent) breakConnection(stream.get());
  std::unique_lock<std::mutex> lock(mutex_);
  pending.ready.wait(lock, [&] { return pending.done || pending.lost; });
  if (!pending.done) return QZKELU_STATUS_NO_SERVICE;
  response.swap(pending.payload);
  tReader r(response);
  r.u32();
  const int32_t status = r.i32();
  return r.ok() ? status : QZKELU_STATUS_NO_SERVICE;
}

void tRemoteClient::readLoop(std::shared_ptr<quarks::tLocalStream> stream) {
  // Allocation failures here are waited out (for up to a second each): the
  // bytes stay where they are, and a caller's response must not be lost.
  auto retrying = [](auto&& step) {
    for (int attempt = 0;; ++attempt) {
      try {
        return step();
      } catch (const std::exception&) {
        if (attempt == 1000) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  };
  try {
    tFrameReader frames;
    std::vector<char> buffer(64 * 1024);
    std::string payload;
    for (;;) {
      const size_t n = stream->readSome(buffer.data(), buffer.size());
      if (n == 0) break;
      retrying([&] { frames.append(buffer.data(), n); });
      tFrameReader::tResult result;
      while ((result = retrying([&] { return frames.next(payload); })) == tFrameReader::kFrame) {
        tReader r(payload);
        const uint32_t id = r.u32();
        // Ids are never reused, so a late frame of an ended connection
        // finds no caller of a newer one.
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = pending_.find(id);
        if (it != pending_.end()) {
          it->second->payload.swap(payload);
          it->second->done = true;
          it->second->ready.notify_one();
        }
      }
      if (result == tFrameReader::kBad) break;
    }
  } catch (const std::exception&) {
    // Out of memory for good: the connection cannot go on.
  }
  breakConnection(stream.get());
}

void tRemoteClient::breakConnection(const quarks::tLocalStream* stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (broken_ || stream_.get() != stream) return;
  broken_ = true;
  if (everConnected_)
    std::fprintf(stderr, "qzkelu: lost the manager service at %s\n", endpoint_.c_str());
  stream_->close();
  for (auto& entry : pending_) {
    entry.second->lost = true;
    entry.second->ready.notify_one();
  }
}

int32_t tRemoteClient::service(std::string& message) {
  try {
    std::lock_guard<std::mutex> lock(mutex_);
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
  std::lock_guard<std::mutex> serial(reconnectMutex_);
  try {
    {
      std::lock_guard<std::mutex> lock(mutex_);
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
        std::lock_guard<std::mutex> lock(mutex_);
        reason_ = reason;
      }
      service(message);
      return QZKELU_STATUS_NO_SERVICE;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The old connection's stand-ins stay (a caller may still hold one)
      // but name no bus of the new one, whose ids start again.
      orphans_.reserve(orphans_.size() + buses_.size());
      for (auto& entry : buses_) {
        entry.second->id.store(0, std::memory_order_relaxed);
        orphans_.push_back(std::move(entry.second));
      }
      buses_.clear();
      stream_ = std::move(stream);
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

void tRemoteClient::simple(tOp op, uint64_t object, tPlainStatus& status) {
  auto run = [&] {
    const uint32_t id = newId();
    tWriter w = beginRequest(id, op);
    w.u64(object);
    const int32_t s = simple(w, id);
    if (s != 0) status = s;
  };
  if (givesBack(op)) {
    givingBack(status, run);
  } else {
    guarded(status, run);
  }
}

void tRemoteClient::exchange(uint32_t id, const tWriter& request, std::string& reply,
                             tPlainStatus& status) {
  const int32_t s = call(id, request, reply);
  if (s != 0) status = s;
}

int32_t tRemoteClient::simple(tWriter request, uint32_t id) {
  std::string reply;
  return call(id, request, reply);
}

tRemoteBus* tRemoteClient::busFor(uint64_t id, uint32_t type) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& bus = buses_[id];
  if (bus == nullptr) bus = std::make_unique<tRemoteBus>(*this, id, type);
  ++bus->holds;
  return bus.get();
}

void tRemoteClient::dropHold(iInterconnectBus* bus, bool release) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = buses_.begin(); it != buses_.end(); ++it) {
    tRemoteBus& stand = *it->second;
    if (&stand != bus) continue;
    if (release) stand.released = true;
    if (stand.holds > 0) --stand.holds;
    if (stand.released && stand.holds == 0) buses_.erase(it);
    return;
  }
}

uint64_t tRemoteClient::idOf(iInterconnectBus* bus) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& entry : buses_) {
    if (entry.second.get() == bus) return entry.first;
  }
  return 0;  // no bus of the service: it answers as for an unknown bus
}

// ---- static entry points --------------------------------------------------------

bool tRemoteClient::instance(uint8_t which, tPlainStatus& status) {
  bool present = false;
  // Waited out like the calls that give back: the manager is looked up to
  // give back too.
  givingBack(status, [&] {
    const uint32_t id = newId();
    tWriter w = beginRequest(id, kOpGetInstance);
    w.u8(which);
    std::string reply;
    exchange(id, w, reply, status);
    present = body(reply).u8() != 0;
  });
  return present;
}

iKelManager* tRemoteClient::manager(tPlainStatus& status) {
  return instance(1, status) ? this : nullptr;
}

iKelManager2* tRemoteClient::routeManager(tPlainStatus& status) {
  return instance(2, status) ? this : nullptr;
}

iKELObserver* tRemoteClient::createObserver(tPlainStatus& status) {
  iKELObserver* result{};
  guarded(status, [&] {
    result = [&]() -> iKELObserver* {
      const uint32_t id = newId();
      std::string reply;
      const int32_t s = call(id, beginRequest(id, kOpObserverCreate), reply);
      if (s != 0) status = s;
      const uint64_t observer = body(reply).u64();
      if (observer == 0) return nullptr;
      try {
        auto made = std::make_unique<tRemoteObserver>(*this, observer);
        tRemoteObserver* raw = made.get();
        std::lock_guard<std::mutex> lock(mutex_);
        observers_[raw] = std::move(made);
        return raw;
      } catch (const std::bad_alloc&) {
        tPlainStatus ignored = 0;
        simple(kOpObserverDestroy, observer, ignored);
        status = QZKELU_STATUS_OUT_OF_MEMORY;
        return nullptr;
      }
    }();
  });
  return result;
}

void tRemoteClient::destroyObserver(iKELObserver* observer) {
  uint64_t remote = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = observers_.find(observer);
    if (it == observers_.end()) return;
    remote = it->second->id;
  }
  tPlainStatus ignored = 0;
  simple(kOpObserverDestroy, remote, ignored);
  std::lock_guard<std::mutex> lock(mutex_);
  observers_.erase(observer);
}

// ---- iKelManager ------------------------------------------------------------------

void tRemoteClient::releaseInterconnectBus(iInterconnectBus*& bus, tPlainStatus& status) {
  givingBack(status, [&] {
    const uint32_t id = newId();
    tWriter w = beginRequest(id, kOpReleaseBus);
    w.u64(idOf(bus));
    std::string reply;
    exchange(id, w, reply, status);
    if (body(reply).u8() != 0) {
      dropHold(bus, true);
      bus = nullptr;
    }
  });
}

void tRemoteClient::detachFromInterconnectBus(iInterconnectBus* bus, tPlainStatus& status) {
  tPlainStatus s = 0;
  simple(kOpDetachBus, idOf(bus), s);
  if (s >= 0) dropHold(bus, false);
  if (s != 0) status = s;
}

iInterconnectBus* tRemoteClient::busCall(uint32_t id, const tWriter& request, tOp giveBack,
                                         tPlainStatus& status) {
  iInterconnectBus* result = nullptr;
  guarded(status, [&] {
    std::string reply;
    const int32_t s = call(id, request, reply);
    if (s != 0) status = s;
    tReader r = body(reply);
    const uint64_t bus = r.u64();
    const uint32_t type = r.u32();
    if (bus == 0) return;
    try {
      result = busFor(bus, type);
    } catch (const std::bad_alloc&) {
      // No stand-in for it: the service's bus goes back at once.
      tPlainStatus ignored = 0;
      simple(giveBack, bus, ignored);
      status = QZKELU_STATUS_OUT_OF_MEMORY;
    }
  });
  return result;
}

iInterconnectBus* tRemoteClient::attachToInterconnectBus(const char* name, tPlainStatus& status) {
  iInterconnectBus* result = nullptr;
  guarded(status, [&] {
    const uint32_t id = newId();
    tWriter w = beginRequest(id, kOpAttachBus);
    w.text(name);
    result = busCall(id, w, kOpDetachBus, status);
  });
  return result;
}

iInterconnectBus* tRemoteClient::createInterconnectBus(const char* name, uint32_t classCode,
                                                       uint32_t typeCode, const tLineSet& lines,
                                                       const tKelText& description,
                                                       tPlainStatus& status, uint64_t flags,
                                                       uint32_t instances, const tKelText& owner) {
  iInterconnectBus* result = nullptr;
  guarded(status, [&] {
    const uint32_t id = newId();
    tWriter w = beginRequest(id, kOpCreateBus);
    w.text(name).u32(classCode).u32(typeCode).lines(lines).text(description.c_str());
    w.u64(flags).u32(instances).text(owner.c_str());
    result = busCall(id, w, kOpReleaseBus, status);
  });
  return result;
}

void tRemoteClient::getInterconnectBuses(uint32_t classCode, tKelTextList& names,
                                         tPlainStatus& status, uint32_t listCode) {
  guarded(status, [&] {
    const uint32_t id = newId();
    tWriter w = beginRequest(id, kOpGetBuses);
    w.u32(classCode).u32(listCode);
    std::string reply;
    exchange(id, w, reply, status);
    tReader r = body(reply);
    const uint8_t fill = r.u8();
    if (fill == kFillAllocFailed) {
      names.setAllocFailed();
      return;
    }
    if (fill != kFillSet) return;
    const uint32_t count = r.u32();
    for (uint32_t i = 0; i < count && r.ok(); ++i) {
      const std::string name = r.text();
      if (r.ok()) names.append(name.c_str());
    }
  });
}

// ---- bus objects --------------------------------------------------------------------

void tRemoteClient::busLinePool(uint64_t bus, tLineSet& pool, tPlainStatus& status) {
  guarded(status, [&] {
    const uint32_t id = newId();
    tWriter w = beginRequest(id, kOpGetLinePool);
    w.u64(bus);
    std::string reply;
    exchange(id, w, reply, status);
    tReader r = body(reply);
    if (r.u8() == kFillSet) {
      tLineSet lines;
      r.lines(lines);
      if (r.ok()) pool = lines;
    }
  });
}

void tRemoteClient::busName(uint64_t bus, tKelText& name, tPlainStatus& status) {
  guarded(status, [&] {
    const uint32_t id = newId();
    tWriter w = beginRequest(id, kOpGetName);
    w.u64(bus);
    std::string reply;
    exchange(id, w, reply, status);
    tReader r = body(reply);
    const uint8_t fill = r.u8();
    if (fill == kFillAllocFailed) {
      name.clear();
      name.setAllocFailed();
    } else if (fill == kFillSet) {
      const std::string text = r.text();
      name.assign(text.c_str(), text.size());
    }
  });
}

// ---- iKelManager2 --------------------------------------------------------------------

void tRemoteClient::createRoute(const tInterconnectRouteRequest& request, tKelRouteHandle& handle,
                                tPlainStatus& status) {
  guarded(status, [&] {
    handle = 0;
    const uint32_t id = newId();
    tWriter w = beginRequest(id, kOpCreateRoute);
    w.text(request.sourceBus.c_str()).text(request.destinationBus.c_str());
    w.text(request.deviceToken.c_str()).u32(request.deviceNumber);
    w.u32(request.sourceLine).u32(request.destinationLine);
    w.u8(request.mruCompatibleWiredOr).u8(request.calculateIgnoresReservations);
    std::string reply;
    exchange(id, w, reply, status);
    const auto made = static_cast<tKelRouteHandle>(body(reply).u64());
    if (made != 0) {
      try {
        std::lock_guard<std::mutex> lock(mutex_);
        routes_.insert(made);
      } catch (const std::bad_alloc&) {
        // Not kept here: the service's route goes back at once.
        tPlainStatus ignored = 0;
        simple(kOpDeleteRoute, made, ignored);
        status = QZKELU_STATUS_OUT_OF_MEMORY;
        return;
      }
    }
    handle = made;
  });
}

void tRemoteClient::reserve(tKelRouteHandle handle, tPlainStatus& status) {
  simple(kOpReserve, handle, status);
}
void tRemoteClient::program(tKelRouteHandle handle, tPlainStatus& status) {
  simple(kOpProgram, handle, status);
}
void tRemoteClient::unprogram(tKelRouteHandle handle, tPlainStatus& status) {
  simple(kOpUnprogram, handle, status);
}
void tRemoteClient::unreserve(tKelRouteHandle handle, tPlainStatus& status) {
  simple(kOpUnreserve, handle, status);
}
void tRemoteClient::deleteRoute(tKelRouteHandle handle, tPlainStatus& status) {
  tPlainStatus s = 0;
  simple(kOpDeleteRoute, handle, s);
  if (s >= 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_.erase(handle);
  }
  if (s != 0) status = s;
}

// ---- observers ------------------------------------------------------------------------

bool tRemoteClient::wait(uint64_t observer, uint32_t& kind, tKelText& busName,
                         tPlainStatus& status) {
  bool answer = false;
  // Nothing allocates once the request is out, so an allocation failure can
  // be waited out: a wait that failed would read as a failed observer.
  givingBack(status, [&] {
    const uint32_t id = newId();
    tWriter w = beginRequest(id, kOpWaitForEvent);
    w.u64(observer);
    std::string reply;
    exchange(id, w, reply, status);
    tReader r = body(reply);
    answer = r.u8() != 0;
    const uint32_t eventKind = r.u32();
    const char* name = nullptr;
    size_t size = 0;
    if (!r.textView(name, size)) answer = false;
    if (!answer) return;
    kind = eventKind;
    busName.assign(name, size);
  });
  return answer;
}

void tRemoteClient::cancel(uint64_t observer) {
  tPlainStatus ignored = 0;
  simple(kOpCancelWait, observer, ignored);
}

// ---- control API ----------------------------------------------------------------------

int32_t tRemoteClient::load(const char* text, std::string& error) {
  return guardedResult([&]() -> int32_t {
    const uint32_t id = newId();
    tWriter w = beginRequest(id, kOpLoad);
    w.text(text);
    std::string reply;
    const int32_t s = call(id, w, reply);
    error = s == QZKELU_STATUS_NO_SERVICE ? "the manager service was lost" : body(reply).text();
    if (s >= 0) forgetRoutes();
    return s;
  });
}

int32_t tRemoteClient::loadFile(const char* path, std::string& error) {
  return guardedResult([&]() -> int32_t {
    // The file is the client's: read here, where its path means what it says.
    if (path == nullptr) {
      error = "no file name";
      return QZKELU_STATUS_BAD_ARGUMENT;
    }
    std::string content;
    if (!nQzkeluSim::readDescriptionFile(path, content)) {
      error = std::string("cannot read ") + path;
      return QZKELU_STATUS_BAD_DESCRIPTION;
    }
    // The wire carries the description as a NUL-terminated text: a file
    // with a NUL byte in it is refused here, with the reader's own place.
    int32_t result;
    nQzkeluSim::tSystemDescription refused;
    if (std::strlen(content.c_str()) != content.size() &&
        !nQzkeluSim::readSystemDescription(content.c_str(), content.size(), refused, error)) {
      result = QZKELU_STATUS_BAD_DESCRIPTION;
    } else {
      result = load(content.c_str(), error);
    }
    if (result < 0 && result != QZKELU_STATUS_BUSY) error = std::string(path) + ": " + error;
    return result;
  });
}

int32_t tRemoteClient::reset() {
  return guardedResult([&]() -> int32_t {
    const uint32_t id = newId();
    const int32_t s = simple(beginRequest(id, kOpReset), id);
    if (s >= 0) forgetRoutes();
    return s;
  });
}

void tRemoteClient::forgetRoutes() {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_.clear();
}

int32_t tRemoteClient::injectFault(const char* operation, int32_t status, uint32_t skip,
                                   uint32_t times) {
  return guardedResult([&]() -> int32_t {
    const uint32_t id = newId();
    tWriter w = beginRequest(id, kOpInjectFault);
    w.text(operation).i32(status).u32(skip).u32(times);
    return simple(w, id);
  });
}

int32_t tRemoteClient::injectAnswer(const char* kind, uint32_t skip, uint32_t times) {
  return guardedResult([&]() -> int32_t {
    const uint32_t id = newId();
    tWriter w = beginRequest(id, kOpInjectAnswer);
    w.text(kind).u32(skip).u32(times);
    return simple(w, id);
  });
}

void tRemoteClient::clearFaults() {
  try {
    const uint32_t id = newId();
    simple(beginRequest(id, kOpClearFaults), id);
  } catch (const std::exception&) {
    // Out of memory: nothing was sent.
  }
}

int32_t tRemoteClient::postEvent(uint32_t kind, const char* busName) {
  return guardedResult([&]() -> int32_t {
    const uint32_t id = newId();
    tWriter w = beginRequest(id, kOpPostEvent);
    w.u32(kind).text(busName);
    return simple(w, id);
  });
}

int32_t tRemoteClient::demote(const char* busName) {
  return guardedResult([&]() -> int32_t {
    const uint32_t id = newId();
    tWriter w = beginRequest(id, kOpDemote);
    w.text(busName);
    return simple(w, id);
  });
}

void tRemoteClient::failObservers() {
  try {
    const uint32_t id = newId();
    simple(beginRequest(id, kOpFailObservers), id);
  } catch (const std::exception&) {
    // Out of memory: nothing was sent.
  }
}

bool tRemoteClient::snapshot(std::string& text) {
  try {
    const uint32_t id = newId();
    std::string reply;
    if (call(id, beginRequest(id, kOpSnapshot), reply) >= 0) {
      tReader r = body(reply);
      text = r.text();
      if (r.ok() && !text.empty()) return true;
    }
  } catch (const std::exception&) {
    // Out of memory: no snapshot.
  }
  text.clear();
  return false;
}

}  // namespace nQzkeluRemote
