/*
 * Keeps the simulated system's buses, reservations and routes, and carries out the manager's, the
 * buses' and the control calls on them. A call that leaves the bus directory alone takes a shared
 * slot (tShared); one that changes it, such as install, takes them all (tExclusive). Under its
 * slot a client operation first asks faulted, which may end it with a status. Routes come from
 * createRoute, and transition then moves them between created, reserved and programmed, with the
 * lock domains of their lines held whenever reservations are entered or removed.
 */
#include "qzkelu/tSimSystem.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>

#include "qzkelu/qzkelu_sim.h"
#include "qzkelu/tAnswerFaults.h"
#include "qzkelu/tGuarded.h"
#include "vesk/Json.h"

namespace nQzkeluSim {

namespace {

bool isSegment(const tBusDescription& b) { return b.hasChassis && b.hasSegment; }

// Two buses that match here also have the same segmentKey, so createRoute finds both ends under
// the key of either.
bool isSegmentOf(const tBusDescription& a, const tBusDescription& b) {
  return isSegment(a) && isSegment(b) && a.chassis == b.chassis && a.typeCode == b.typeCode;
}

// The key of a segmented bus: its chassis and bus type.
uint64_t segmentKey(const tBusDescription& b) { return uint64_t{b.chassis} << 32 | b.typeCode; }

// The calling thread's block of route handles: [next, end) of the numbering
// of `epoch`. Trivially destructible, as thread-local objects must be here
// (see tCallSlots::threadSlot).
struct tHandleBlock {
  // Compared with the system's epoch_ in takeHandle: a block from before the last install is
  // dropped, whatever is left of it.
  uint64_t epoch = 0;
  tKelRouteHandle next = 0;
  tKelRouteHandle end = 0;
};
thread_local tHandleBlock threadHandles;

}  // namespace

// ---- buses ----------------------------------------------------

void tSimBus::getLinePool(tLineSet& pool, tPlainStatus& status) {
  system_.busLinePool(*this, pool, status);
}

// Answered from the bus alone: no call slot, no count, no fault, and the status stays as it was.
uint32_t tSimBus::getType(tPlainStatus&) { return description.typeCode; }

void tSimBus::getName(tKelText& name, tPlainStatus& status) {
  system_.busName(*this, name, status);
}

// ---- the system ---------------------------------------------------------------

tSimSystem& tSimSystem::instance() {
  // Never destroyed: clients may call in while the process exits.
  static tSimSystem* const system = [] {
    // Plain bytes have no destructor to run at exit, and the static pointer's initialiser runs
    // once even when several threads arrive together.
    alignas(tSimSystem) static unsigned char storage[sizeof(tSimSystem)];
    tSimSystem* made = ::new (static_cast<void*>(storage)) tSimSystem();
    // Done before the pointer is handed out, so the first caller already meets the system that the
    // environment names.
    made->applyEnvironment();
    return made;
  }();
  return *system;
}

tSimSystem::tSimSystem() {
  tSystemDescription description;
  std::string error;
  // Without the default description there is no system to offer, so the process ends here.
  if (!readSystemDescription(kDefaultSystemDescription, description, error)) std::abort();
  tExclusive hold(slots_);
  install(hold, description);
}

void tSimSystem::applyEnvironment() {
  const char* path = std::getenv("QZKELU_SYSTEM");
  if (path == nullptr || *path == '\0') return;
  std::string error;
  // After a failed load the default system stays installed but is marked unavailable: manager,
  // routeManager and createObserver answer QZKELU_STATUS_BAD_DESCRIPTION until a later install
  // clears the mark.
  if (loadFile(path, error) < 0) {
    std::fprintf(stderr, "qzkelu: QZKELU_SYSTEM=%s: %s\n", path, error.c_str());
    tExclusive hold(slots_);
    unavailable_ = true;
  }
}

void tSimSystem::install(tExclusive& hold, const tSystemDescription& description) {
  // Everything new is made first, so that running out of memory leaves the
  // system in use as it was.
  std::vector<tSimBus*> listed;
  // The keys are views of the names inside the bus objects. Those sit on the heap and don't move
  // when their owning pointers do, but an entry must not be looked up once its bus is freed.
  std::unordered_map<std::string_view, tSimBus*> byName;
  std::unordered_map<const iInterconnectBus*, std::unique_ptr<tSimBus>> made;
  std::unordered_map<std::string, std::unique_ptr<tBusReservations>> reservations;
  std::vector<std::unique_ptr<tDomainGroup>> domains;
  std::unordered_map<uint64_t, std::vector<std::pair<uint32_t, tBusReservations*>>> segments;
  std::unordered_map<uint64_t, tDomainGroup*> segmentDomains;
  listed.reserve(description.buses.size());
  for (const tBusDescription& bus : description.buses) {
    auto object = std::make_unique<tSimBus>(*this, bus, false);
    tDomainGroup* own = nullptr;
    // Segments of one chassis and type share a lock group; any other bus gets its own. Three such
    // segments and one plain bus make two groups, numbered from 0 and from kLineStripes.
    tDomainGroup** domain = isSegment(bus) ? &segmentDomains[segmentKey(bus)] : &own;
    if (*domain == nullptr) {
      domains.push_back(std::make_unique<tDomainGroup>(domains.size() * kLineStripes));
      *domain = domains.back().get();
    }
    auto held = std::make_unique<tBusReservations>(**domain);
    // The map by name owns the reservations and the bus only points at them, so they can outlast a
    // bus that is released.
    object->reservations = held.get();
    if (isSegment(bus)) segments[segmentKey(bus)].emplace_back(bus.segment, held.get());
    reservations.emplace(bus.name, std::move(held));
    tSimBus* raw = object.get();
    made.emplace(raw, std::move(object));
    byName.emplace(raw->description.name, raw);
    listed.push_back(raw);
  }
  for (auto& entry : segments) {
    // createRoute searches these lists by bisection, which needs them in ascending segment order.
    std::stable_sort(entry.second.begin(), entry.second.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  // Room for old and new buses together, taken while nothing has changed yet, so that the merge
  // below need not grow the table.
  owned_.reserve(owned_.size() + made.size());

  // Buses still attached stay alive (unlisted) until they are detached.
  routes_.clear();
  // Buses retired earlier are no longer in listed_, so this loop passes them by and they go on
  // waiting in owned_ for their last detach.
  for (tSimBus* old : listed_) {
    if (old->attached.load(std::memory_order_relaxed) > 0) {
      old->retired = true;
      old->reservations = nullptr;
    } else {
      owned_.erase(old);
    }
  }
  owned_.merge(made);
  listed_ = std::move(listed);
  byName_ = std::move(byName);
  // Order matters: the routes that pointed into the old reservations are already gone, and the old
  // reservations go before the lock groups they were built on.
  reservations_ = std::move(reservations);
  domains_ = std::move(domains);
  segments_ = std::move(segments);
  // Numbering restarts at 1, which keeps 0 free as createRoute's answer for no route.
  nextHandle_.store(1, std::memory_order_relaxed);
  // Makes every thread's handle block stale. Otherwise a thread could go on using numbers from its
  // old block that the restarted counter deals out again to another.
  ++epoch_;
  {
    quarks::tMutexLock lock(observersMutex_);
    // Observers outlive the change of system. They lose the events and the failure still waiting
    // from the old one, but a pending cancel is kept.
    for (auto& observer : observers_) {
      quarks::tMutexLock observerLock(observer->mutex);
      observer->events.clear();
      observer->failPending = false;
    }
  }
  faults_.clear();
  hold.clear();
  unavailable_ = false;
}

// Needs a call slot held, since the directory may change without one. Null and unknown names give
// null, and a retired bus is not found.
tSimBus* tSimSystem::findListed(const char* name) const {
  if (name == nullptr) return nullptr;
  const auto it = byName_.find(name);
  return it != byName_.end() ? it->second : nullptr;
}

// Needs every slot, as it may add to the maps. A name that was released and is created again gets
// its former reservations back, so routes that still hold its lines go on conflicting with new
// ones.
tBusReservations& tSimSystem::reservationsOf(const std::string& name) {
  const auto it = reservations_.find(name);
  if (it != reservations_.end()) return *it->second;
  domains_.push_back(std::make_unique<tDomainGroup>(domains_.size() * kLineStripes));
  auto held = std::make_unique<tBusReservations>(*domains_.back());
  tBusReservations& out = *held;
  reservations_.emplace(name, std::move(held));
  return out;
}

// ---- static entry points ----------------------------------------------------------

iKelManager* tSimSystem::manager(tPlainStatus& status) {
  tShared hold(slots_);
  if (faulted(hold, kCountGetInstance, status)) return nullptr;
  if (unavailable_) {
    status = QZKELU_STATUS_BAD_DESCRIPTION;
    return nullptr;
  }
  return this;
}

iKelManager2* tSimSystem::routeManager(tPlainStatus& status) {
  tShared hold(slots_);
  if (faulted(hold, kCountGetInstance2, status)) return nullptr;
  if (unavailable_) {
    status = QZKELU_STATUS_BAD_DESCRIPTION;
    return nullptr;
  }
  return this;
}

// ---- iKelManager --------------------------------------------------------------------

void tSimSystem::releaseInterconnectBus(iInterconnectBus*& bus, tPlainStatus& status) {
  guarded(status, [&] {
    tExclusive hold(slots_);
    if (faulted(hold, kCountReleaseInterconnectBus, status)) return;
    // The pointer is only compared with the owned ones until it is found, so a null, stale or
    // foreign pointer ends in a status and is not followed.
    const auto it = owned_.find(bus);
    if (bus == nullptr || it == owned_.end() || it->second->retired ||
        !it->second->createdByClient) {
      status = QZKELU_STATUS_UNKNOWN_BUS;
      return;
    }
    tSimBus* released = it->second.get();
    // Made buses come last in the listing.
    const auto at = std::find(listed_.rbegin(), listed_.rend(), released);
    // A reverse iterator's base lies one past its element. For the last of four buses at.base() is
    // the end, and one step further gives index 3, the bus itself.
    listed_.erase(std::next(at).base());
    // Before the bus can be freed, because the key is a view of the name inside it.
    byName_.erase(released->description.name);
    if (released->attached.load(std::memory_order_relaxed) > 0) {
      released->retired = true;
      released->reservations = nullptr;
    } else {
      owned_.erase(it);
    }
    // Cleared on success alone; after a failure the caller still has its pointer.
    bus = nullptr;
  });
}

void tSimSystem::detachFromInterconnectBus(iInterconnectBus* bus, tPlainStatus& status) {
  guarded(status, [&] {
    {
      tShared hold(slots_);
      if (faulted(hold, kCountDetachFromInterconnectBus, status)) return;
      const auto it = owned_.find(bus);
      if (bus == nullptr || it == owned_.end()) {
        status = QZKELU_STATUS_UNKNOWN_BUS;
        return;
      }
      tSimBus& b = *it->second;
      if (!b.retired) {
        // Attaches and other detaches run at the same time under shared slots, so the count is
        // lowered by compare and exchange and can't pass below zero. Of two detaches that both
        // read 1, one stores 0; the other reloads 0 and answers QZKELU_STATUS_WRONG_STATE.
        uint32_t n = b.attached.load(std::memory_order_relaxed);
        do {
          if (n == 0) {
            status = QZKELU_STATUS_WRONG_STATE;
            return;
          }
        } while (!b.attached.compare_exchange_weak(n, n - 1, std::memory_order_relaxed));
        return;
      }
    }
    // The last detach of a retired bus frees it: that changes the directory.
    detachRetired(bus, status);
  });
}

// Call with no slot held: it waits for all of them, so the caller's shared hold must have ended.
// Another detach may free the bus in between, hence the second lookup.
void tSimSystem::detachRetired(const iInterconnectBus* bus, tPlainStatus& status) {
  tExclusive hold(slots_);
  const auto it = owned_.find(bus);
  if (it == owned_.end()) {
    status = QZKELU_STATUS_UNKNOWN_BUS;
    return;
  }
  // fetch_sub gives the count before the change, so 1 means this was the last attachment. A
  // retired bus has at least one, since it is freed on reaching zero.
  if (it->second->attached.fetch_sub(1, std::memory_order_relaxed) == 1) owned_.erase(it);
}

iInterconnectBus* tSimSystem::attachToInterconnectBus(const char* name, tPlainStatus& status) {
  iInterconnectBus* attached = nullptr;
  guarded(status, [&] {
    tShared hold(slots_);
    if (faulted(hold, kCountAttachToInterconnectBus, status)) return;
    tSimBus* bus = findListed(name);
    // Asked only for a bus that exists, so an unknown name doesn't use up an injected answer.
    if (bus != nullptr && answersWrongly(kAnswerVanishingBus)) bus = nullptr;
    if (bus == nullptr) {
      status = QZKELU_STATUS_UNKNOWN_BUS;
      return;
    }
    // Relaxed order is enough: install and release read the count with every slot held, when no
    // attach can be running.
    bus->attached.fetch_add(1, std::memory_order_relaxed);
    attached = bus;
  });
  return attached;
}

iInterconnectBus* tSimSystem::createInterconnectBus(const char* name, uint32_t classCode,
                                                    uint32_t typeCode, const tLineSet& lines,
                                                    const tKelText&, tPlainStatus& status, uint64_t,
                                                    uint32_t, const tKelText&) {
  iInterconnectBus* made = nullptr;
  guarded(status, [&] {
    tExclusive hold(slots_);
    if (faulted(hold, kCountCreateInterconnectBus, status)) return;
    if (name == nullptr || *name == '\0') {
      status = QZKELU_STATUS_BAD_ARGUMENT;
      return;
    }
    if (findListed(name) != nullptr) {
      status = QZKELU_STATUS_BUS_EXISTS;
      return;
    }
    tBusDescription description;
    description.name = name;
    description.classCode = classCode;
    description.typeCode = typeCode;
    description.lines = lines;
    auto object = std::make_unique<tSimBus>(*this, std::move(description), true);
    object->reservations = &reservationsOf(object->description.name);
    tSimBus* raw = object.get();
    // Room in the listing comes first, so that the push_back at the end can't throw once both maps
    // have the bus.
    listed_.reserve(listed_.size() + 1);
    owned_.emplace(raw, std::move(object));
    try {
      byName_.emplace(raw->description.name, raw);
    } catch (...) {
      // Undone so that owned_ doesn't keep a bus that no name leads to.
      owned_.erase(raw);
      throw;
    }
    listed_.push_back(raw);
    made = raw;
  });
  return made;
}

void tSimSystem::getInterconnectBuses(uint32_t classCode, tKelTextList& names, tPlainStatus& status,
                                      uint32_t) {
  guarded(status, [&] {
    tShared hold(slots_);
    if (faulted(hold, kCountGetInterconnectBuses, status)) return;
    // This second fault stands for the list running out of memory. It shows in the list alone: its
    // status goes into a throwaway and the caller's is left as it was.
    tPlainStatus ignored = 0;
    if (faulted(hold, kCountListAllocation, ignored)) {
      names.setAllocFailed();
      return;
    }
    for (const tSimBus* bus : listed_) {
      if (bus->description.classCode == classCode) names.append(bus->description.name.c_str());
    }
  });
}

// ---- bus objects ------------------------------------------------------------------------

void tSimSystem::busLinePool(const tSimBus& bus, tLineSet& pool, tPlainStatus& status) {
  tShared hold(slots_);
  if (faulted(hold, kCountGetLinePool, status)) return;
  // Taken from the bus object itself, so a retired bus still answers while it is attached.
  pool = bus.description.lines;
  if (answersWrongly(kAnswerOddLinePool)) {
    for (uint32_t line = 0; line < 256; ++line) pool.add(line);
  }
}

void tSimSystem::busName(const tSimBus& bus, tKelText& name, tPlainStatus& status) {
  tShared hold(slots_);
  if (faulted(hold, kCountGetName, status)) return;
  tPlainStatus ignored = 0;
  if (faulted(hold, kCountNameAllocation, ignored)) {
    name.clear();
    name.setAllocFailed();
    return;
  }
  if (answersWrongly(kAnswerOddName)) {
    // The wrong answer for a bus called A is ~A.
    const std::string odd = "~" + bus.description.name;
    name.assign(odd.c_str(), odd.size());
    return;
  }
  name.assign(bus.description.name.c_str(), bus.description.name.size());
}

// ---- iKelManager2 ------------------------------------------------------------------------

void tSimSystem::createRoute(const tInterconnectRouteRequest& request, tKelRouteHandle& handle,
                             tPlainStatus& status) {
  // Every failure below leaves 0 here; the real handle is stored as the last step, after the route
  // is in the table.
  handle = 0;
  guarded(status, [&] {
    tShared hold(slots_);
    if (faulted(hold, kCountCreateRoute, status)) return;
    tSimBus* source = findListed(request.sourceBus.c_str());
    tSimBus* destination = findListed(request.destinationBus.c_str());
    if (source == nullptr || destination == nullptr) {
      status = QZKELU_STATUS_UNKNOWN_BUS;
      return;
    }
    auto route = std::make_unique<tSimRoute>();
    route->sourceBus.assign(request.sourceBus.c_str(), request.sourceBus.size());
    route->destinationBus.assign(request.destinationBus.c_str(), request.destinationBus.size());
    route->deviceToken.assign(request.deviceToken.c_str(), request.deviceToken.size());
    route->deviceNumber = request.deviceNumber;
    route->sourceLine = request.sourceLine;
    route->destinationLine = request.destinationLine;
    route->mruCompatibleWiredOr = request.mruCompatibleWiredOr != 0;
    route->calculateIgnoresReservations = request.calculateIgnoresReservations != 0;

    // Between two segments of one segmented bus, the source line runs over
    // every segment in between.
    const tBusDescription& s = source->description;
    const tBusDescription& d = destination->description;
    using tSegment = std::pair<uint32_t, tBusReservations*>;
    // Both stay null when nothing lies between the ends, which makes the count last - first zero
    // and the loop below empty.
    const tSegment* first = nullptr;
    const tSegment* last = nullptr;
    if (source != destination && isSegmentOf(s, d)) {
      const std::vector<tSegment>& all = segments_.at(segmentKey(s));
      const uint32_t low = std::min(s.segment, d.segment);
      const uint32_t high = std::max(s.segment, d.segment);
      auto below = [](const tSegment& entry, uint32_t segment) { return entry.first < segment; };
      const tSegment* end = all.data() + all.size();
      // Finds the segments strictly between the ends, whichever end is higher. From 4 to 1, first
      // is the entry for 2 and last the entry for 4, leaving 2 and 3. From 1 to 2, both searches
      // stop at 2 and nothing is left.
      first = std::lower_bound(all.data(), end, low + 1, below);
      last = std::lower_bound(first, end, high, below);
    }
    // A route from a line to the same line of the same bus holds one resource; entered twice, it
    // would meet itself.
    const bool twoResources = destination != source || route->destinationLine != route->sourceLine;
    route->resources.reserve(1 + (twoResources ? 1 : 0) + static_cast<size_t>(last - first));
    tSimRoute* r = route.get();
    // The order is source, destination, then the segments between: the snapshot skips the ends by
    // position to list the rest.
    route->resources.push_back(tResource{source->reservations, r->sourceLine, r});
    if (twoResources) {
      route->resources.push_back(tResource{destination->reservations, r->destinationLine, r});
    }
    for (const tSegment* it = first; it != last; ++it) {
      route->resources.push_back(tResource{it->second, r->sourceLine, r});
    }
    // The segments in between share the source's group, and hold its line.
    route->domains[0] = &source->reservations->domainOf(r->sourceLine);
    tLockDomain* other = &destination->reservations->domainOf(r->destinationLine);
    // Left null when both ends fall in one domain, so that no mutex is locked twice.
    if (other != route->domains[0]) route->domains[1] = other;
    // An early answer that holds nothing: another route may still take a line before reserve,
    // which checks again. The request's flag skips this check but not that one.
    if (!route->calculateIgnoresReservations) {
      tDomainLocks locks(route->domains[0], route->domains[1]);
      if (route->conflictsWithReserved()) {
        status = QZKELU_STATUS_CONFLICT;
        return;
      }
    }
    route->handle = takeHandle(hold);
    const tKelRouteHandle made = route->handle;
    // A wrong answer: a handle of no route.
    if (!answersWrongly(kAnswerStaleHandle)) routes_.insert(hold.index(), std::move(route));
    handle = made;
  });
}

// Needs a slot held, which keeps epoch_ from changing. Each thread draws kHandleBlock numbers at a
// time from the shared counter: the first block starts at 1, the next at 1 + kHandleBlock. Handles
// are therefore unique within an epoch but don't follow the order of creation across threads.
tKelRouteHandle tSimSystem::takeHandle(const tShared&) {
  tHandleBlock& block = threadHandles;
  if (block.epoch != epoch_ || block.next == block.end) {
    block.next = nextHandle_.fetch_add(kHandleBlock, std::memory_order_relaxed);
    block.end = block.next + kHandleBlock;
    block.epoch = epoch_;
  }
  return block.next++;
}

void tSimSystem::transition(const tShared& hold, tKelRouteHandle handle, tRouteState from,
                            tRouteState to, tPlainStatus& status) {
  // The route's shard stays locked throughout, so nothing can change the state or delete the route
  // between the test and the change.
  routes_.visit(hold.index(), handle, [&](tSimRoute* route) {
    if (route == nullptr) {
      status = QZKELU_STATUS_UNKNOWN_HANDLE;
    } else if (route->state != from) {
      status = QZKELU_STATUS_WRONG_STATE;
    } else if (route->holdsReservation() && to == kRouteCreated) {
      tDomainLocks locks(route->domains[0], route->domains[1]);
      route->release();
      route->state = to;
      // The demotion belonged to the reservation that ends here.
      route->demoted.store(false, std::memory_order_relaxed);
    } else if (!route->holdsReservation()) {
      tDomainLocks locks(route->domains[0], route->domains[1]);
      // Check and hold run under the same domain locks; otherwise two conflicting routes could
      // both pass the check and then both enter.
      if (route->conflictsWithReserved()) {
        status = QZKELU_STATUS_CONFLICT;
        return;
      }
      // Before the state changes: if it throws, the route is still created and holds nothing.
      route->hold();
      route->state = to;
    } else {
      // Between reserved and programmed: what the route holds stays.
      route->state = to;
    }
  });
}

void tSimSystem::reserve(tKelRouteHandle handle, tPlainStatus& status) {
  // Guarded because hold may throw while it enters resources. The other three transitions only
  // keep or remove what the route has.
  guarded(status, [&] {
    tShared hold(slots_);
    if (faulted(hold, kCountReserve, status)) return;
    transition(hold, handle, kRouteCreated, kRouteReserved, status);
  });
}

void tSimSystem::program(tKelRouteHandle handle, tPlainStatus& status) {
  tShared hold(slots_);
  if (faulted(hold, kCountProgram, status)) return;
  transition(hold, handle, kRouteReserved, kRouteProgrammed, status);
}

void tSimSystem::unprogram(tKelRouteHandle handle, tPlainStatus& status) {
  tShared hold(slots_);
  if (faulted(hold, kCountUnprogram, status)) return;
  transition(hold, handle, kRouteProgrammed, kRouteReserved, status);
}

void tSimSystem::unreserve(tKelRouteHandle handle, tPlainStatus& status) {
  tShared hold(slots_);
  if (faulted(hold, kCountUnreserve, status)) return;
  transition(hold, handle, kRouteReserved, kRouteCreated, status);
}

void tSimSystem::deleteRoute(tKelRouteHandle handle, tPlainStatus& status) {
  tShared hold(slots_);
  if (faulted(hold, kCountDeleteRoute, status)) return;
  // Works from any state, unlike unreserve, which refuses a programmed route.
  routes_.remove(hold.index(), handle, [&](tSimRoute* route) {
    if (route == nullptr) {
      status = QZKELU_STATUS_UNKNOWN_HANDLE;
      return false;
    }
    if (route->holdsReservation()) {
      tDomainLocks locks(route->domains[0], route->domains[1]);
      // Reservations point back at the route, and demote follows those pointers, so they must go
      // before the route is destroyed.
      route->release();
    }
    return true;
  });
}

// ---- observers -----------------------------------------------------------------------------

// ---- control API ---------------------------------------------------------------------------

int32_t tSimSystem::load(const char* text, std::string& error) {
  // Null is passed on as an empty length, because strlen must not be given it.
  return load(text, text != nullptr ? std::strlen(text) : 0, error);
}

int32_t tSimSystem::load(const char* text, size_t size, std::string& error) {
  tSystemDescription description;
  // Read before the slots are taken: calls go on meanwhile, and a bad text leaves the current
  // system untouched.
  if (!readSystemDescription(text, size, description, error)) {
    return QZKELU_STATUS_BAD_DESCRIPTION;
  }
  tExclusive hold(slots_);
  install(hold, description);
  return 0;
}

int32_t tSimSystem::loadFile(const char* path, std::string& error) {
  if (path == nullptr) {
    error = "no file name";
    return QZKELU_STATUS_BAD_ARGUMENT;
  }
  std::string content;
  if (!readDescriptionFile(path, content)) {
    error = std::string("cannot read ") + path;
    return QZKELU_STATUS_BAD_DESCRIPTION;
  }
  // Passes the size read, so a NUL byte inside the file doesn't cut the text short.
  const int32_t result = load(content.c_str(), content.size(), error);
  if (result < 0) error = std::string(path) + ": " + error;
  return result;
}

void tSimSystem::reset() {
  tSystemDescription description;
  std::string error;
  if (!readSystemDescription(kDefaultSystemDescription, description, error)) std::abort();
  tExclusive hold(slots_);
  install(hold, description);
}

int32_t tSimSystem::injectFault(const char* operation, int32_t status, uint32_t skip,
                                uint32_t times) {
  if (operation == nullptr) return QZKELU_STATUS_BAD_ARGUMENT;
  for (size_t op = 0; op < kOperationCount; ++op) {
    if (std::strcmp(operation, kOperationNames[op]) == 0) {
      // The name is matched first, so an unknown one stops no calls. Arming needs every slot
      // because running operations consult the faults under shared ones.
      tExclusive hold(slots_);
      faults_.arm(static_cast<tOperation>(op), status, skip, times);
      return 0;
    }
  }
  return QZKELU_STATUS_BAD_ARGUMENT;
}

void tSimSystem::clearFaults() {
  tExclusive hold(slots_);
  faults_.clear();
}

int32_t tSimSystem::demote(const char* busName) {
  if (busName == nullptr) return QZKELU_STATUS_BAD_ARGUMENT;
  tShared hold(slots_);
  const tSimBus* bus = findListed(busName);
  if (bus == nullptr) return QZKELU_STATUS_UNKNOWN_BUS;
  // The event's text before any route is marked: running out of memory
  // here changes nothing, and once routes are marked the event goes out
  // (post never fails).
  const std::string event = busName;
  {
    const tBusReservations& held = *bus->reservations;
    // Holders may sit on any line, so the whole group is locked. That also keeps deleteRoute from
    // destroying a holder during the walk, and the locks end before post takes the observers'
    // mutex.
    tGroupLocks locks(held.group);
    held.forEachHolder(
        [](tSimRoute& route) { route.demoted.store(true, std::memory_order_relaxed); });
  }
  post(kKelEventDemoted, event);
  return 0;
}

}  // namespace nQzkeluSim
