// The client's calls: each interface call and control function of the
// service client as one request of the operation table (tRemoteOps.h) and
// what its response means for the caller. The connection itself is in
// tRemoteClient.cpp.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "quarks/localStream.h"
#include "qzkelu/SystemDescription.h"
#include "qzkelu/qzkelu_sim.h"
#include "qzkelu/remote/tRemoteClient.h"
#include "qzkelu/remote/tRemoteOps.h"
#include "qzkelu/tGuarded.h"

namespace nQzkeluRemote {

using nQzkeluSim::guarded;
using nQzkeluSim::guardedResult;

namespace {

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

void setText(tWireText& wire, const char* text) { wire.set(text); }

}  // namespace

template <class tOpDef>
int32_t tRemoteClient::request(const typename tOpDef::tArgs& args,
                               typename tOpDef::tResults& results) {
  std::string frame = settle(tOpDef::kOp);
  const uint32_t id = newId();
  frame += encodeRequest<tOpDef>(id, args);
  std::string reply;
  // A wait is answered when an event comes, however late: no time limit.
  const int32_t status = call(id, frame, reply, tOpDef::kOp != kOpWaitForEvent);
  if (!reply.empty() && !decodeResults<tOpDef>(reply, results)) results = {};
  return status;
}

template <class tOpDef>
void tRemoteClient::onObject(uint64_t object, tPlainStatus& status) {
  typename tOpDef::tArgs args;
  args.object = object;
  typename tOpDef::tResults none;
  const int32_t s = request<tOpDef>(args, none);
  if (s != 0) status = s;
}

template <class tOpDef>
int32_t tRemoteClient::bare() {
  return guardedResult([&] {
    typename tOpDef::tResults none;
    return request<tOpDef>({}, none);
  });
}

// ---- what the client answers itself -------------------------------------------
//
// What cannot change while the client holds it is answered here: a manager
// instance once found present, and the name, type and line pool of a held
// bus object whose listing or making told them. The attachment of a listed
// bus (known from the last listBuses, while its watchBuses request is out)
// is answered here too, and its detachment; an attachment still held when
// the client sends its next request is handed to the service ahead of it
// (attachListed, not waited for), so that the service holds what the
// client holds whenever it answers this client, and given back the same way
// (detachListed). Every call answered here is counted at the
// service (countCalls) ahead of a later request, and at exit. None of this
// while the client has a fault or wrong answer armed, nor on a lost
// connection.

namespace {

// The route calls, whose requests carry no counts of calls answered here
// unless many are waiting: they are the calls that must be fast.
bool routeOperation(uint8_t op) {
  return op == kOpCreateRoute || op == kOpReserve || op == kOpProgram || op == kOpUnprogram ||
         op == kOpUnreserve || op == kOpDeleteRoute;
}

constexpr uint32_t kCountsHeldBack = 1024;

// The client whose counts go out at exit, and its process: a child forked
// from it shares its connection and must not write on it.
tRemoteClient* gCounting = nullptr;
unsigned long gCountingProcess = 0;

void sendCountsAtExit() {
  if (gCounting != nullptr && quarks::currentProcessId() == gCountingProcess) {
    gCounting->sendCallCounts();
  }
}

}  // namespace

void tRemoteClient::countHere(size_t op) {
  ++counted_[op];
  if (countedTotal_++ == 0 && gCounting == nullptr) {
    gCounting = this;
    gCountingProcess = quarks::currentProcessId();
    std::atexit(sendCountsAtExit);
  }
}

std::string tRemoteClient::callCountsFrame() {
  if (countedTotal_ == 0) return {};
  tCountCalls::tArgs args;
  for (size_t op = 0; op < nQzkeluSim::kOperationCount; ++op) {
    if (counted_[op] != 0) args.calls.push_back({nQzkeluSim::kOperationNames[op], counted_[op]});
  }
  std::string frame = encodeRequest<tCountCalls>(nextId_++, args);
  for (uint32_t& count : counted_) count = 0;
  countedTotal_ = 0;
  return frame;
}

void tRemoteClient::forgetKnowledge() {
  standIds_.clear();
  managerKnown_[0] = managerKnown_[1] = false;
  faultsArmed_ = false;
  listed_.clear();
  listWatch_ = 0;
  listFreshFrom_ = 0;
  unsentTotal_ = 0;
  for (uint32_t& count : counted_) count = 0;
  countedTotal_ = 0;
}

std::string tRemoteClient::settle(uint8_t op) {
  if (op == kOpHello || op == kOpCountCalls || op == kOpWatchBuses) return {};
  bool unsent;
  {
    quarks::tMutexLock lock(mutex_);
    unsent = unsentTotal_ > 0;
  }
  if (unsent) {
    // Handed over without waiting: written before this request, so the
    // service has them first; an answer that it could not take one is of
    // no matter, as detachListed leaves alone what it did not take.
    quarks::tMutexLock settling(settleMutex_);
    std::string frames;
    {
      quarks::tMutexLock lock(mutex_);
      for (auto& entry : buses_) {
        tRemoteBus& bus = *entry.second;
        for (; bus.unsent > 0; --bus.unsent, --unsentTotal_, ++bus.handed) {
          tAttachListed::tArgs args;
          args.bus = bus.id.load(std::memory_order_relaxed);
          args.name.set(bus.name.c_str());
          frames += encodeRequest<tAttachListed>(nextId_++, args);
        }
      }
    }
    sendAhead(frames);
  }
  quarks::tMutexLock lock(mutex_);
  if (countedTotal_ == 0 || (routeOperation(op) && countedTotal_ < kCountsHeldBack)) return {};
  return callCountsFrame();
}

bool tRemoteClient::sendAhead(const std::string& frames) {
  std::shared_ptr<quarks::tLocalStream> stream;
  {
    quarks::tMutexLock lock(mutex_);
    if (broken_) return false;
    stream = link_->stream;
  }
  bool sent;
  {
    quarks::tMutexLock lock(writeMutex_);
    sent = stream->writeAll(frames.data(), frames.size());
  }
  if (!sent) breakConnection(stream.get());
  return sent;
}

void tRemoteClient::sendCallCounts() {
  std::shared_ptr<quarks::tLocalStream> stream;
  std::string frame;
  try {
    quarks::tMutexLock lock(mutex_);
    if (broken_) return;
    frame = callCountsFrame();
    stream = link_->stream;
  } catch (const std::exception&) {
    return;
  }
  if (frame.empty()) return;
  quarks::tMutexLock lock(writeMutex_);
  stream->writeAll(frame.data(), frame.size());
}

// ---- stand-ins ----------------------------------------------------------------

void tRemoteBus::getLinePool(tLineSet& pool, tPlainStatus& status) {
  if (client_.knownPool(*this, pool)) return;
  client_.busLinePool(id, pool, status);
}

uint32_t tRemoteBus::getType(tPlainStatus&) { return type; }

void tRemoteBus::getName(tKelText& name, tPlainStatus& status) {
  if (client_.knownName(*this, name)) return;
  client_.busName(id, name, status);
}

bool tRemoteObserver::waitForEvent(uint32_t& kind, tKelText& busName, tPlainStatus& status) {
  // The stand-in may be destroyed while this waits: only copies are used.
  tRemoteClient& client = client_;
  const uint64_t observer = id;
  return client.wait(observer, kind, busName, status);
}

void tRemoteObserver::cancelWait() { client_.cancel(id); }

// ---- the client's own records ---------------------------------------------------

tRemoteBus* tRemoteClient::standFor(uint64_t id, uint32_t type) {
  auto found = buses_.find(id);
  if (found != buses_.end()) return found->second.get();
  // Made before it goes in: a failed allocation leaves no empty entry.
  auto made = std::make_unique<tRemoteBus>(*this, id, type);
  tRemoteBus* stand = made.get();
  standIds_.emplace(stand, id);
  try {
    buses_.emplace(id, std::move(made));
  } catch (...) {
    standIds_.erase(stand);
    throw;
  }
  return stand;
}

tRemoteBus* tRemoteClient::busFor(uint64_t id, uint32_t type) {
  quarks::tMutexLock lock(mutex_);
  tRemoteBus* bus = standFor(id, type);
  ++bus->holds;
  return bus;
}

tRemoteBus* tRemoteClient::standOf(const iInterconnectBus* bus) {
  const auto id = standIds_.find(bus);
  return id == standIds_.end() ? nullptr : buses_.at(id->second).get();
}

void tRemoteClient::dropHold(iInterconnectBus* bus, bool release) {
  quarks::tMutexLock lock(mutex_);
  tRemoteBus* stand = standOf(bus);
  if (stand == nullptr) return;
  if (release) stand->released = true;
  if (stand->holds > 0) --stand->holds;
  if (stand->released && stand->holds == 0) {
    const auto id = standIds_.find(bus);
    buses_.erase(id->second);
    standIds_.erase(id);
  }
}

uint64_t tRemoteClient::idOf(iInterconnectBus* bus) {
  quarks::tMutexLock lock(mutex_);
  const auto id = standIds_.find(bus);
  // No bus of the service: it answers as for an unknown bus.
  return id == standIds_.end() ? 0 : id->second;
}

void tRemoteClient::forgetRoutes() {
  quarks::tMutexLock lock(mutex_);
  routes_.clear();
}

// ---- static entry points --------------------------------------------------------

bool tRemoteClient::instance(uint8_t which, tPlainStatus& status) {
  drainUnread();
  {
    quarks::tMutexLock lock(mutex_);
    if (answersHere() && managerKnown_[which - 1]) {
      countHere(which == 1 ? nQzkeluSim::kCountGetInstance : nQzkeluSim::kCountGetInstance2);
      return true;
    }
  }
  bool present = false;
  // Waited out like the calls that give back: the manager is looked up to
  // give back too.
  givingBack(status, [&] {
    tGetInstance::tResults results;
    const int32_t s = request<tGetInstance>({which}, results);
    if (s != 0) status = s;
    present = results.present != 0;
    if (s == 0 && present) {
      quarks::tMutexLock lock(mutex_);
      managerKnown_[which - 1] = true;
    }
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
  iKELObserver* result = nullptr;
  guarded(status, [&] {
    tObserverCreate::tResults made;
    const int32_t s = request<tObserverCreate>({}, made);
    if (s != 0) status = s;
    if (made.observer == 0) return;
    try {
      auto stand = std::make_unique<tRemoteObserver>(*this, made.observer);
      tRemoteObserver* raw = stand.get();
      quarks::tMutexLock lock(mutex_);
      observers_[raw] = std::move(stand);
      result = raw;
    } catch (const std::bad_alloc&) {
      // No stand-in for it: the service's observer goes back at once.
      tPlainStatus ignored = 0;
      givingBack(ignored, [&] { onObject<tObserverDestroy>(made.observer, ignored); });
      status = QZKELU_STATUS_OUT_OF_MEMORY;
    }
  });
  return result;
}

void tRemoteClient::destroyObserver(iKELObserver* observer) {
  uint64_t remote = 0;
  {
    quarks::tMutexLock lock(mutex_);
    auto it = observers_.find(observer);
    if (it == observers_.end()) return;
    remote = it->second->id;
  }
  tPlainStatus ignored = 0;
  givingBack(ignored, [&] { onObject<tObserverDestroy>(remote, ignored); });
  quarks::tMutexLock lock(mutex_);
  observers_.erase(observer);
}

// ---- iKelManager ------------------------------------------------------------------

void tRemoteClient::changingListing(const iInterconnectBus* bus, bool all) {
  quarks::tMutexLock lock(mutex_);
  ++ownChanges_;
  if (all) {
    listed_.clear();
    return;
  }
  const tRemoteBus* stand = standOf(bus);
  if (stand != nullptr && stand->known) listed_.erase(stand->name);
}

void tRemoteClient::releaseInterconnectBus(iInterconnectBus*& bus, tPlainStatus& status) {
  changingListing(bus, false);
  givingBack(status, [&] {
    tReleaseBus::tResults results;
    const int32_t s = request<tReleaseBus>({idOf(bus)}, results);
    if (s != 0) status = s;
    // A bus of a lost connection is gone with it.
    if (results.cleared != 0 || s == QZKELU_STATUS_NO_SERVICE) {
      dropHold(bus, true);
      bus = nullptr;
    }
  });
}

void tRemoteClient::detachFromInterconnectBus(iInterconnectBus* bus, tPlainStatus& status) {
  drainUnread();
  uint64_t handBack = 0;
  {
    // An attachment answered here is given back here; one handed to the
    // service is given back there too, and waited for: once this call
    // returns, every other process sees the bus let go.
    quarks::tMutexLock settling(settleMutex_);
    {
      quarks::tMutexLock lock(mutex_);
      tRemoteBus* held = standOf(bus);
      if (held != nullptr && held->unsent == 0 && held->handed > 0 && faultsArmed_) {
        // A fault may be armed for it: the service's own detach answers.
        --held->handed;
        held = nullptr;
      }
      if (held != nullptr && held->unsent + held->handed > 0) {
        tRemoteBus& stand = *held;
        if (stand.unsent > 0) {
          --stand.unsent;
          --unsentTotal_;
        } else {
          handBack = stand.id.load();
          --stand.handed;
        }
        if (stand.holds > 0) --stand.holds;
        if (broken_) {
          status = QZKELU_STATUS_NO_SERVICE;
          handBack = 0;
        } else {
          countHere(nQzkeluSim::kCountDetachFromInterconnectBus);
        }
        if (stand.released && stand.holds == 0) {
          buses_.erase(stand.id.load(std::memory_order_relaxed));
          standIds_.erase(bus);
        }
        if (handBack == 0) return;
      }
    }
  }
  if (handBack != 0) {
    // Waited out like the calls that give back (what fails is before the
    // request is out).
    givingBack(status, [&] {
      tDetachListed::tResults ignored;
      if (request<tDetachListed>({handBack}, ignored) == QZKELU_STATUS_NO_SERVICE) {
        status = QZKELU_STATUS_NO_SERVICE;
      }
    });
    return;
  }
  tPlainStatus s = 0;
  givingBack(s, [&] { onObject<tDetachBus>(idOf(bus), s); });
  if (s >= 0 || s == QZKELU_STATUS_NO_SERVICE) dropHold(bus, false);
  if (s != 0) status = s;
}

template <class tOpDef, class tGiveBack>
iInterconnectBus* tRemoteClient::busCall(const typename tOpDef::tArgs& args, tPlainStatus& status) {
  tBusResults made;
  const int32_t s = request<tOpDef>(args, made);
  if (s != 0) status = s;
  if (made.bus == 0) return nullptr;
  try {
    return busFor(made.bus, made.type);
  } catch (const std::bad_alloc&) {
    // No stand-in for it: the service's bus goes back at once.
    tPlainStatus ignored = 0;
    givingBack(ignored, [&] {
      typename tGiveBack::tResults none;
      request<tGiveBack>({made.bus}, none);
    });
    status = QZKELU_STATUS_OUT_OF_MEMORY;
    return nullptr;
  }
}

iInterconnectBus* tRemoteClient::attachToInterconnectBus(const char* name, tPlainStatus& status) {
  iInterconnectBus* result = nullptr;
  guarded(status, [&] {
    // What the connection holds may be the answer that says the listing
    // changed: it is read before the listing answers.
    drainUnread();
    if (name != nullptr) {
      quarks::tMutexLock lock(mutex_);
      auto known = listed_.find(name);
      if (answersHere() && known != listed_.end()) {
        tRemoteBus* stand = standFor(known->second.bus, known->second.type);
        if (!stand->known) {
          // Copied before anything is counted: a failed allocation changes nothing.
          std::string named(name);
          stand->pool = known->second.pool;
          stand->name.swap(named);
          stand->known = true;
        }
        ++stand->holds;
        ++stand->unsent;
        ++unsentTotal_;
        countHere(nQzkeluSim::kCountAttachToInterconnectBus);
        result = stand;
        return;
      }
    }
    tAttachBus::tArgs args;
    setText(args.name, name);
    result = busCall<tAttachBus, tDetachBus>(args, status);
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
    tCreateBus::tArgs args;
    setText(args.name, name);
    args.classCode = classCode;
    args.typeCode = typeCode;
    args.lines = lines;
    setText(args.description, description.c_str());
    args.flags = flags;
    args.instances = instances;
    setText(args.owner, owner.c_str());
    changingListing(nullptr, false);
    result = busCall<tCreateBus, tReleaseBus>(args, status);
    if (result == nullptr || name == nullptr) return;
    // A made bus answers as it was made, and is listed so.
    quarks::tMutexLock lock(mutex_);
    auto* stand = static_cast<tRemoteBus*>(result);
    if (!stand->known && stand->type == typeCode) {
      std::string named(name);
      stand->pool = lines;
      stand->name.swap(named);
      stand->known = true;
    }
    const uint64_t id = stand->id.load(std::memory_order_relaxed);
    if (listWatch_ != 0 && stand->known && id != 0) {
      try {
        listed_[name] = tListed{id, stand->type, stand->pool};
      } catch (const std::bad_alloc&) {
        listed_.erase(name);  // not known: asked of the service
      }
    }
  });
  return result;
}

void tRemoteClient::getInterconnectBuses(uint32_t classCode, tKelTextList& names,
                                         tPlainStatus& status, uint32_t listCode) {
  guarded(status, [&] {
    bool here;
    {
      quarks::tMutexLock lock(mutex_);
      here = answersHere();
    }
    if (here) {
      listBuses(classCode, names, status, listCode);
      return;
    }
    tGetBuses::tResults listed;
    const int32_t s = request<tGetBuses>({classCode, listCode}, listed);
    if (s != 0) status = s;
    if (listed.fill == kFillAllocFailed) {
      names.setAllocFailed();
      return;
    }
    if (listed.fill != kFillSet) return;
    for (const std::string& name : listed.names) names.append(name.c_str());
  });
}

void tRemoteClient::listBuses(uint32_t classCode, tKelTextList& names, tPlainStatus& status,
                              uint32_t listCode) {
  std::string frame = settle(kOpListBuses);
  const uint32_t id = newId();
  frame += encodeRequest<tListBuses>(id, {classCode, listCode});
  uint64_t changes;
  {
    // The watch goes first: a change after it is answered, and the listing
    // sees the system after it.
    quarks::tMutexLock lock(mutex_);
    changes = ownChanges_;
    if (listWatch_ == 0) {
      listWatch_ = nextId_++;
      frame.insert(0, encodeRequest<tWatchBuses>(listWatch_, {}));
    }
  }
  std::string reply;
  const int32_t s = call(id, frame, reply);
  tListBuses::tResults listed;
  if (!reply.empty() && !decodeResults<tListBuses>(reply, listed)) listed = {};
  if (s != 0) status = s;
  if (listed.fill == kFillAllocFailed) {
    names.setAllocFailed();
    return;
  }
  if (listed.fill != kFillSet) return;
  for (const tListedBus& bus : listed.buses) names.append(bus.name.c_str());
  std::map<std::string, tListed> known;
  try {
    for (tListedBus& bus : listed.buses) {
      if (bus.bus != 0) known[bus.name] = tListed{bus.bus, bus.type, bus.lines};
    }
  } catch (const std::bad_alloc&) {
    return;  // nothing known: the calls go to the service
  }
  quarks::tMutexLock lock(mutex_);
  // A listing that a change overtook is not kept.
  if (listWatch_ != 0 && listed.generation >= listFreshFrom_ && changes == ownChanges_) {
    listed_.swap(known);
  }
}

bool tRemoteClient::knownName(const tRemoteBus& bus, tKelText& name) {
  quarks::tMutexLock lock(mutex_);
  if (!answersHere() || !bus.known || bus.holds == 0 || bus.id.load() == 0) return false;
  // The manager counts the name's allocation with every getName.
  countHere(nQzkeluSim::kCountGetName);
  countHere(nQzkeluSim::kCountNameAllocation);
  name.assign(bus.name.c_str(), bus.name.size());
  return true;
}

bool tRemoteClient::knownPool(const tRemoteBus& bus, tLineSet& pool) {
  quarks::tMutexLock lock(mutex_);
  if (!answersHere() || !bus.known || bus.holds == 0 || bus.id.load() == 0) return false;
  countHere(nQzkeluSim::kCountGetLinePool);
  pool = bus.pool;
  return true;
}

// ---- bus objects --------------------------------------------------------------------

void tRemoteClient::busLinePool(uint64_t bus, tLineSet& pool, tPlainStatus& status) {
  guarded(status, [&] {
    tGetLinePool::tResults results;
    const int32_t s = request<tGetLinePool>({bus}, results);
    if (s != 0) status = s;
    if (results.fill == kFillSet) pool = results.lines;
  });
}

void tRemoteClient::busName(uint64_t bus, tKelText& name, tPlainStatus& status) {
  guarded(status, [&] {
    tGetName::tResults results;
    const int32_t s = request<tGetName>({bus}, results);
    if (s != 0) status = s;
    if (results.fill == kFillAllocFailed) {
      name.clear();
      name.setAllocFailed();
    } else if (results.fill == kFillSet) {
      name.assign(results.name.text.c_str(), results.name.text.size());
    }
  });
}

// ---- iKelManager2 --------------------------------------------------------------------

void tRemoteClient::createRoute(const tInterconnectRouteRequest& route, tKelRouteHandle& handle,
                                tPlainStatus& status) {
  guarded(status, [&] {
    handle = 0;
    tCreateRoute::tArgs args;
    setText(args.sourceBus, route.sourceBus.c_str());
    setText(args.destinationBus, route.destinationBus.c_str());
    setText(args.deviceToken, route.deviceToken.c_str());
    args.deviceNumber = route.deviceNumber;
    args.sourceLine = route.sourceLine;
    args.destinationLine = route.destinationLine;
    args.mruCompatibleWiredOr = route.mruCompatibleWiredOr;
    args.calculateIgnoresReservations = route.calculateIgnoresReservations;
    tCreateRoute::tResults made;
    const int32_t s = request<tCreateRoute>(args, made);
    if (s != 0) status = s;
    const auto created = static_cast<tKelRouteHandle>(made.handle);
    if (created == 0) return;
    try {
      quarks::tMutexLock lock(mutex_);
      routes_.insert(created);
    } catch (const std::bad_alloc&) {
      // Not kept here: the service's route goes back at once.
      tPlainStatus ignored = 0;
      givingBack(ignored, [&] { onObject<tDeleteRoute>(created, ignored); });
      status = QZKELU_STATUS_OUT_OF_MEMORY;
      return;
    }
    handle = created;
  });
}

void tRemoteClient::reserve(tKelRouteHandle handle, tPlainStatus& status) {
  guarded(status, [&] { onObject<tReserve>(handle, status); });
}

void tRemoteClient::program(tKelRouteHandle handle, tPlainStatus& status) {
  guarded(status, [&] { onObject<tProgram>(handle, status); });
}

void tRemoteClient::unprogram(tKelRouteHandle handle, tPlainStatus& status) {
  givingBack(status, [&] { onObject<tUnprogram>(handle, status); });
}

void tRemoteClient::unreserve(tKelRouteHandle handle, tPlainStatus& status) {
  givingBack(status, [&] { onObject<tUnreserve>(handle, status); });
}

void tRemoteClient::deleteRoute(tKelRouteHandle handle, tPlainStatus& status) {
  tPlainStatus s = 0;
  givingBack(s, [&] { onObject<tDeleteRoute>(handle, s); });
  // A route of a lost connection is gone with it.
  if (s >= 0 || s == QZKELU_STATUS_NO_SERVICE) {
    quarks::tMutexLock lock(mutex_);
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
    tWaitForEvent::tResults event;
    const int32_t s = request<tWaitForEvent>({observer}, event);
    if (s != 0) status = s;
    answer = event.answer != 0;
    if (!answer) return;
    kind = event.kind;
    busName.assign(event.bus.text.c_str(), event.bus.text.size());
  });
  return answer;
}

void tRemoteClient::cancel(uint64_t observer) {
  tPlainStatus ignored = 0;
  givingBack(ignored, [&] { onObject<tCancelWait>(observer, ignored); });
}

// ---- control API ----------------------------------------------------------------------

int32_t tRemoteClient::load(const char* text, std::string& error) {
  return guardedResult([&]() -> int32_t {
    tLoad::tArgs args;
    setText(args.description, text);
    tLoad::tResults results;
    changingListing(nullptr, true);
    const int32_t s = request<tLoad>(args, results);
    error = s == QZKELU_STATUS_NO_SERVICE ? "the manager service was lost" : results.error.text;
    if (s >= 0) {
      forgetRoutes();
      faultsCleared();
    }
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
  changingListing(nullptr, true);
  const int32_t s = bare<tReset>();
  if (s >= 0) {
    forgetRoutes();
    faultsCleared();
  }
  return s;
}

void tRemoteClient::faultsArmed() {
  quarks::tMutexLock lock(mutex_);
  faultsArmed_ = true;
}

void tRemoteClient::faultsCleared() {
  quarks::tMutexLock lock(mutex_);
  faultsArmed_ = false;
}

int32_t tRemoteClient::injectFault(const char* operation, int32_t status, uint32_t skip,
                                   uint32_t times) {
  return guardedResult([&]() -> int32_t {
    tInjectFault::tArgs args;
    setText(args.operation, operation);
    args.status = status;
    args.skip = skip;
    args.times = times;
    tInjectFault::tResults none;
    // From before the request: a fault is never hidden by an answer here.
    faultsArmed();
    return request<tInjectFault>(args, none);
  });
}

int32_t tRemoteClient::injectAnswer(const char* kind, uint32_t skip, uint32_t times) {
  return guardedResult([&]() -> int32_t {
    tInjectAnswer::tArgs args;
    setText(args.kind, kind);
    args.skip = skip;
    args.times = times;
    tInjectAnswer::tResults none;
    faultsArmed();
    return request<tInjectAnswer>(args, none);
  });
}

void tRemoteClient::clearFaults() {
  if (bare<tClearFaults>() >= 0) faultsCleared();
}

int32_t tRemoteClient::postEvent(uint32_t kind, const char* busName) {
  return guardedResult([&]() -> int32_t {
    tPostEvent::tArgs args;
    args.kind = kind;
    setText(args.bus, busName);
    tPostEvent::tResults none;
    return request<tPostEvent>(args, none);
  });
}

int32_t tRemoteClient::demote(const char* busName) {
  return guardedResult([&]() -> int32_t {
    tDemote::tArgs args;
    setText(args.bus, busName);
    tDemote::tResults none;
    return request<tDemote>(args, none);
  });
}

void tRemoteClient::failObservers() { bare<tFailObservers>(); }

bool tRemoteClient::snapshot(std::string& text) {
  try {
    tSnapshot::tResults results;
    if (request<tSnapshot>({}, results) >= 0 && !results.snapshot.text.empty()) {
      text.swap(results.snapshot.text);
      return true;
    }
  } catch (const std::exception&) {
    // Out of memory: no snapshot.
  }
  text.clear();
  return false;
}

}  // namespace nQzkeluRemote
