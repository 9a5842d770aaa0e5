#include "qzkelu/tSimSystem.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <new>

#include "qzkelu/qzkelu_sim.h"
#include "qzkelu/tAnswerFaults.h"
#include "vesk/Json.h"

namespace nQzkeluSim {

const char* const kOperationNames[kOperationCount] = {
    "getInstance",
    "getInstance2",
    "getInterconnectBuses",
    "listAllocation",
    "attachToInterconnectBus",
    "detachFromInterconnectBus",
    "createInterconnectBus",
    "releaseInterconnectBus",
    "getLinePool",
    "getName",
    "nameAllocation",
    "createRoute",
    "reserve",
    "program",
    "unprogram",
    "unreserve",
    "deleteRoute",
    "observerCreate",
    "waitForEvent",
};

namespace {

// Runs `body`; a failure inside (allocation, above all) becomes a status, so
// that no exception leaves the library.
template <class tBody>
void guarded(tPlainStatus& status, tBody&& body) {
  try {
    body();
  } catch (const std::exception&) {
    status = QZKELU_STATUS_OUT_OF_MEMORY;
  }
}

bool holdsReservation(const tSimRoute& route) { return route.state != kRouteCreated; }

// Two routes conflict when they share a resource, unless one driver (the
// same non-empty device token) owns both or both are MRU-compatible wired-OR.
bool conflicts(const tSimRoute& a, const tSimRoute& b) {
  if (!a.deviceToken.empty() && a.deviceToken == b.deviceToken) return false;
  if (a.mruCompatibleWiredOr && b.mruCompatibleWiredOr) return false;
  for (const auto& ra : a.resources) {
    for (const auto& rb : b.resources) {
      if (ra == rb) return true;
    }
  }
  return false;
}

bool isSegmentOf(const tBusDescription& a, const tBusDescription& b) {
  return a.hasChassis && a.hasSegment && b.hasChassis && b.hasSegment && a.chassis == b.chassis &&
         a.typeCode == b.typeCode;
}

void appendText(std::string& out, const char* text) {
  out.push_back('"');
  const size_t at = out.size();
  out.resize(at + jsonEscapedLength(text));
  jsonWriteEscaped(&out[at], text);
  out.push_back('"');
}

void appendKey(std::string& out, const char* key) {
  appendText(out, key);
  out.push_back(':');
}

const char* stateName(tRouteState state) {
  switch (state) {
    case kRouteReserved:
      return "reserved";
    case kRouteProgrammed:
      return "programmed";
    default:
      return "created";
  }
}

}  // namespace

// ---- buses and observers ----------------------------------------------------

void tSimBus::getLinePool(tLineSet& pool, tPlainStatus& status) {
  system_.busLinePool(*this, pool, status);
}

uint32_t tSimBus::getType(tPlainStatus&) { return description.typeCode; }

void tSimBus::getName(tKelText& name, tPlainStatus& status) {
  system_.busName(*this, name, status);
}

bool tSimObserver::waitForEvent(uint32_t& kind, tKelText& busName, tPlainStatus& status) {
  return system_.wait(*this, kind, busName, status);
}

void tSimObserver::cancelWait() { system_.cancel(*this); }

// ---- the system ---------------------------------------------------------------

tSimSystem& tSimSystem::instance() {
  // Never destroyed: clients may call in while the process exits.
  static tSimSystem* const system = [] {
    alignas(tSimSystem) static unsigned char storage[sizeof(tSimSystem)];
    tSimSystem* made = ::new (static_cast<void*>(storage)) tSimSystem();
    made->applyEnvironment();
    return made;
  }();
  return *system;
}

tSimSystem::tSimSystem() {
  tSystemDescription description;
  std::string error;
  if (!readSystemDescription(kDefaultSystemDescription, description, error)) std::abort();
  install(description);
}

void tSimSystem::applyEnvironment() {
  const char* path = std::getenv("QZKELU_SYSTEM");
  if (path == nullptr || *path == '\0') return;
  std::string error;
  if (loadFile(path, error) < 0) {
    std::fprintf(stderr, "qzkelu: QZKELU_SYSTEM=%s: %s\n", path, error.c_str());
    std::lock_guard<std::mutex> lock(mutex_);
    unavailable_ = true;
  }
}

bool tSimSystem::faulted(tOperation op, tPlainStatus& status) {
  ++calls_[op];
  tFault& fault = faults_[op];
  if (!fault.active) return false;
  ++fault.seen;
  if (fault.seen <= fault.skip) return false;
  if (fault.times != 0 && fault.seen > static_cast<uint64_t>(fault.skip) + fault.times) {
    fault.active = false;
    return false;
  }
  status = fault.status;
  return true;
}

void tSimSystem::install(const tSystemDescription& description) {
  std::vector<std::unique_ptr<tSimBus>> buses;
  buses.reserve(description.buses.size());
  for (const tBusDescription& bus : description.buses) {
    buses.push_back(std::make_unique<tSimBus>(*this, bus, false));
  }
  // Buses still attached stay alive (unlisted) until they are detached.
  retired_.reserve(retired_.size() + buses_.size());
  for (auto& old : buses_) {
    if (old->attached > 0) retired_.push_back(std::move(old));
  }
  buses_ = std::move(buses);
  routes_.clear();
  nextHandle_ = 1;
  for (auto& observer : observers_) {
    observer->events.clear();
    observer->failPending = false;
  }
  for (tFault& fault : faults_) fault = tFault();
  std::fill(std::begin(calls_), std::end(calls_), 0);
  unavailable_ = false;
}

tSimBus* tSimSystem::findListed(const char* name) {
  if (name == nullptr) return nullptr;
  for (auto& bus : buses_) {
    if (bus->description.name == name) return bus.get();
  }
  return nullptr;
}

tSimRoute* tSimSystem::findRoute(tKelRouteHandle handle) {
  for (tSimRoute& route : routes_) {
    if (route.handle == handle) return &route;
  }
  return nullptr;
}

bool tSimSystem::conflictsWithReserved(const tSimRoute& route) const {
  for (const tSimRoute& other : routes_) {
    if (other.handle != route.handle && holdsReservation(other) && conflicts(route, other)) {
      return true;
    }
  }
  return false;
}

void tSimSystem::post(uint32_t kind, const std::string& busName) {
  for (auto& observer : observers_) {
    if (observer->dying) continue;
    if (observer->events.size() >= tSimObserver::kQueueCapacity) {
      observer->failPending = true;
    } else {
      observer->events.emplace_back(kind, busName);
    }
    observer->changed.notify_all();
  }
}

// ---- static entry points ----------------------------------------------------------

iKelManager* tSimSystem::manager(tPlainStatus& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (faulted(kOpGetInstance, status)) return nullptr;
  if (unavailable_) {
    status = QZKELU_STATUS_BAD_DESCRIPTION;
    return nullptr;
  }
  return this;
}

iKelManager2* tSimSystem::routeManager(tPlainStatus& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (faulted(kOpGetInstance2, status)) return nullptr;
  if (unavailable_) {
    status = QZKELU_STATUS_BAD_DESCRIPTION;
    return nullptr;
  }
  return this;
}

iKELObserver* tSimSystem::createObserver(tPlainStatus& status) {
  iKELObserver* made = nullptr;
  guarded(status, [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    if (faulted(kOpObserverCreate, status)) return;
    if (unavailable_) {
      status = QZKELU_STATUS_BAD_DESCRIPTION;
      return;
    }
    observers_.push_back(std::make_unique<tSimObserver>(*this));
    made = observers_.back().get();
  });
  return made;
}

void tSimSystem::destroyObserver(iKELObserver* observer) {
  if (observer == nullptr) return;
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = std::find_if(observers_.begin(), observers_.end(),
                         [&](const auto& o) { return o.get() == observer; });
  if (it == observers_.end() || (*it)->dying) return;
  tSimObserver& o = **it;
  o.dying = true;
  o.changed.notify_all();
  // Waiters leave before the observer goes.
  o.changed.wait(lock, [&] { return o.waiters == 0; });
  it = std::find_if(observers_.begin(), observers_.end(),
                    [&](const auto& p) { return p.get() == observer; });
  observers_.erase(it);
}

// ---- iKelManager --------------------------------------------------------------------

void tSimSystem::releaseInterconnectBus(iInterconnectBus*& bus, tPlainStatus& status) {
  guarded(status, [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    if (faulted(kOpReleaseInterconnectBus, status)) return;
    auto it = std::find_if(buses_.begin(), buses_.end(),
                           [&](const auto& b) { return b.get() == bus && b->createdByClient; });
    if (bus == nullptr || it == buses_.end()) {
      status = QZKELU_STATUS_UNKNOWN_BUS;
      return;
    }
    if ((*it)->attached > 0) {
      retired_.reserve(retired_.size() + 1);
      retired_.push_back(std::move(*it));
    }
    buses_.erase(it);
    bus = nullptr;
  });
}

void tSimSystem::detachFromInterconnectBus(iInterconnectBus* bus, tPlainStatus& status) {
  guarded(status, [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    if (faulted(kOpDetachFromInterconnectBus, status)) return;
    auto matches = [&](const auto& b) { return b.get() == bus; };
    auto it = std::find_if(buses_.begin(), buses_.end(), matches);
    if (it != buses_.end()) {
      if ((*it)->attached == 0) {
        status = QZKELU_STATUS_WRONG_STATE;
        return;
      }
      --(*it)->attached;
      return;
    }
    it = std::find_if(retired_.begin(), retired_.end(), matches);
    if (it == retired_.end() || bus == nullptr) {
      status = QZKELU_STATUS_UNKNOWN_BUS;
      return;
    }
    if (--(*it)->attached == 0) retired_.erase(it);
  });
}

iInterconnectBus* tSimSystem::attachToInterconnectBus(const char* name, tPlainStatus& status) {
  iInterconnectBus* attached = nullptr;
  guarded(status, [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    if (faulted(kOpAttachToInterconnectBus, status)) return;
    tSimBus* bus = findListed(name);
    if (bus != nullptr && answersWrongly(kAnswerVanishingBus)) bus = nullptr;
    if (bus == nullptr) {
      status = QZKELU_STATUS_UNKNOWN_BUS;
      return;
    }
    ++bus->attached;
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
    std::lock_guard<std::mutex> lock(mutex_);
    if (faulted(kOpCreateInterconnectBus, status)) return;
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
    buses_.push_back(std::make_unique<tSimBus>(*this, std::move(description), true));
    made = buses_.back().get();
  });
  return made;
}

void tSimSystem::getInterconnectBuses(uint32_t classCode, tKelTextList& names, tPlainStatus& status,
                                      uint32_t) {
  guarded(status, [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    if (faulted(kOpGetInterconnectBuses, status)) return;
    tPlainStatus ignored = 0;
    if (faulted(kOpListAllocation, ignored)) {
      names.setAllocFailed();
      return;
    }
    for (const auto& bus : buses_) {
      if (bus->description.classCode == classCode) names.append(bus->description.name.c_str());
    }
  });
}

// ---- bus objects ------------------------------------------------------------------------

void tSimSystem::busLinePool(const tSimBus& bus, tLineSet& pool, tPlainStatus& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (faulted(kOpGetLinePool, status)) return;
  pool = bus.description.lines;
  if (answersWrongly(kAnswerOddLinePool)) {
    for (uint32_t line = 0; line < 256; ++line) pool.add(line);
  }
}

void tSimSystem::busName(const tSimBus& bus, tKelText& name, tPlainStatus& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (faulted(kOpGetName, status)) return;
  tPlainStatus ignored = 0;
  if (faulted(kOpNameAllocation, ignored)) {
    name.clear();
    name.setAllocFailed();
    return;
  }
  if (answersWrongly(kAnswerOddName)) {
    const std::string odd = "~" + bus.description.name;
    name.assign(odd.c_str(), odd.size());
    return;
  }
  name.assign(bus.description.name.c_str(), bus.description.name.size());
}

// ---- iKelManager2 ------------------------------------------------------------------------

void tSimSystem::createRoute(const tInterconnectRouteRequest& request, tKelRouteHandle& handle,
                             tPlainStatus& status) {
  handle = 0;
  guarded(status, [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    if (faulted(kOpCreateRoute, status)) return;
    tSimBus* source = findListed(request.sourceBus.c_str());
    tSimBus* destination = findListed(request.destinationBus.c_str());
    if (source == nullptr || destination == nullptr) {
      status = QZKELU_STATUS_UNKNOWN_BUS;
      return;
    }
    tSimRoute route;
    route.handle = nextHandle_;
    route.sourceBus = request.sourceBus.c_str();
    route.destinationBus = request.destinationBus.c_str();
    route.deviceToken = request.deviceToken.c_str();
    route.deviceNumber = request.deviceNumber;
    route.sourceLine = request.sourceLine;
    route.destinationLine = request.destinationLine;
    route.mruCompatibleWiredOr = request.mruCompatibleWiredOr != 0;
    route.calculateIgnoresReservations = request.calculateIgnoresReservations != 0;
    route.resources.emplace_back(route.sourceBus, route.sourceLine);
    if (destination != source || route.destinationLine != route.sourceLine) {
      route.resources.emplace_back(route.destinationBus, route.destinationLine);
    }
    // Between two segments of one segmented bus, the source line runs over
    // every segment in between.
    const tBusDescription& s = source->description;
    const tBusDescription& d = destination->description;
    if (source != destination && isSegmentOf(s, d)) {
      const uint32_t low = std::min(s.segment, d.segment);
      const uint32_t high = std::max(s.segment, d.segment);
      for (const auto& bus : buses_) {
        const tBusDescription& b = bus->description;
        if (isSegmentOf(b, s) && b.segment > low && b.segment < high) {
          route.resources.emplace_back(b.name, route.sourceLine);
        }
      }
    }
    if (!route.calculateIgnoresReservations && conflictsWithReserved(route)) {
      status = QZKELU_STATUS_CONFLICT;
      return;
    }
    // A wrong answer: a handle of no route.
    if (!answersWrongly(kAnswerStaleHandle)) routes_.push_back(std::move(route));
    handle = nextHandle_++;
  });
}

tSimRoute* tSimSystem::routeInState(tKelRouteHandle handle, tRouteState from,
                                    tPlainStatus& status) {
  tSimRoute* route = findRoute(handle);
  if (route == nullptr) {
    status = QZKELU_STATUS_UNKNOWN_HANDLE;
    return nullptr;
  }
  if (route->state != from) {
    status = QZKELU_STATUS_WRONG_STATE;
    return nullptr;
  }
  return route;
}

void tSimSystem::reserve(tKelRouteHandle handle, tPlainStatus& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (faulted(kOpReserve, status)) return;
  tSimRoute* route = routeInState(handle, kRouteCreated, status);
  if (route == nullptr) return;
  if (conflictsWithReserved(*route)) {
    status = QZKELU_STATUS_CONFLICT;
  } else {
    route->state = kRouteReserved;
  }
}

void tSimSystem::program(tKelRouteHandle handle, tPlainStatus& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (faulted(kOpProgram, status)) return;
  if (tSimRoute* route = routeInState(handle, kRouteReserved, status)) {
    route->state = kRouteProgrammed;
  }
}

void tSimSystem::unprogram(tKelRouteHandle handle, tPlainStatus& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (faulted(kOpUnprogram, status)) return;
  if (tSimRoute* route = routeInState(handle, kRouteProgrammed, status)) {
    route->state = kRouteReserved;
  }
}

void tSimSystem::unreserve(tKelRouteHandle handle, tPlainStatus& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (faulted(kOpUnreserve, status)) return;
  if (tSimRoute* route = routeInState(handle, kRouteReserved, status)) {
    // The demotion belonged to the reservation that ends here.
    route->state = kRouteCreated;
    route->demoted = false;
  }
}

void tSimSystem::deleteRoute(tKelRouteHandle handle, tPlainStatus& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (faulted(kOpDeleteRoute, status)) return;
  auto it = std::find_if(routes_.begin(), routes_.end(),
                         [&](const tSimRoute& r) { return r.handle == handle; });
  if (it == routes_.end()) {
    status = QZKELU_STATUS_UNKNOWN_HANDLE;
    return;
  }
  routes_.erase(it);
}

// ---- observers -----------------------------------------------------------------------------

bool tSimSystem::wait(tSimObserver& observer, uint32_t& kind, tKelText& busName,
                      tPlainStatus& status) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (faulted(kOpWaitForEvent, status)) return false;
  ++observer.waiters;
  bool answer = false;
  for (;;) {
    if (observer.dying) break;
    if (observer.failPending) {
      // Events were lost: what is queued no longer tells the whole story.
      observer.failPending = false;
      observer.events.clear();
      break;
    }
    if (observer.cancelPending) {
      observer.cancelPending = false;
      kind = kKelEventCancelled;
      busName.assign("");
      answer = true;
      break;
    }
    if (!observer.events.empty()) {
      const auto& event = observer.events.front();
      kind = event.first;
      busName.assign(event.second.c_str(), event.second.size());
      observer.events.pop_front();
      answer = true;
      break;
    }
    observer.changed.wait(lock);
  }
  --observer.waiters;
  if (observer.dying) observer.changed.notify_all();
  return answer;
}

void tSimSystem::cancel(tSimObserver& observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer.cancelPending = true;
  observer.changed.notify_all();
}

// ---- control API ---------------------------------------------------------------------------

int32_t tSimSystem::load(const char* text, std::string& error) {
  return load(text, text != nullptr ? std::strlen(text) : 0, error);
}

int32_t tSimSystem::load(const char* text, size_t size, std::string& error) {
  tSystemDescription description;
  if (!readSystemDescription(text, size, description, error)) {
    return QZKELU_STATUS_BAD_DESCRIPTION;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  install(description);
  return 0;
}

int32_t tSimSystem::loadFile(const char* path, std::string& error) {
  if (path == nullptr) {
    error = "no file name";
    return QZKELU_STATUS_BAD_ARGUMENT;
  }
  // Read whole, NUL bytes included, so that the reader sees all of the file.
  std::ifstream file(path, std::ios::binary);
  std::string content;
  char chunk[4096];
  while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
    content.append(chunk, static_cast<size_t>(file.gcount()));
  }
  if (!file.is_open() || file.bad()) {
    error = std::string("cannot read ") + path;
    return QZKELU_STATUS_BAD_DESCRIPTION;
  }
  const int32_t result = load(content.c_str(), content.size(), error);
  if (result < 0) error = std::string(path) + ": " + error;
  return result;
}

void tSimSystem::reset() {
  tSystemDescription description;
  std::string error;
  if (!readSystemDescription(kDefaultSystemDescription, description, error)) std::abort();
  std::lock_guard<std::mutex> lock(mutex_);
  install(description);
}

int32_t tSimSystem::injectFault(const char* operation, int32_t status, uint32_t skip,
                                uint32_t times) {
  if (operation == nullptr) return QZKELU_STATUS_BAD_ARGUMENT;
  for (size_t op = 0; op < kOperationCount; ++op) {
    if (std::strcmp(operation, kOperationNames[op]) == 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      tFault& fault = faults_[op];
      fault.active = true;
      fault.status = status;
      fault.skip = skip;
      fault.times = times;
      fault.seen = 0;
      return 0;
    }
  }
  return QZKELU_STATUS_BAD_ARGUMENT;
}

void tSimSystem::clearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (tFault& fault : faults_) fault = tFault();
}

int32_t tSimSystem::postEvent(uint32_t kind, const char* busName) {
  if (busName == nullptr) return QZKELU_STATUS_BAD_ARGUMENT;
  std::lock_guard<std::mutex> lock(mutex_);
  post(kind, busName);
  return findListed(busName) != nullptr ? 0 : QZKELU_STATUS_UNKNOWN_BUS;
}

int32_t tSimSystem::demote(const char* busName) {
  if (busName == nullptr) return QZKELU_STATUS_BAD_ARGUMENT;
  std::lock_guard<std::mutex> lock(mutex_);
  if (findListed(busName) == nullptr) return QZKELU_STATUS_UNKNOWN_BUS;
  for (tSimRoute& route : routes_) {
    if (!holdsReservation(route)) continue;
    for (const auto& resource : route.resources) {
      if (resource.first == busName) route.demoted = true;
    }
  }
  post(kKelEventDemoted, busName);
  return 0;
}

void tSimSystem::failObservers() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& observer : observers_) {
    if (observer->dying) continue;
    observer->failPending = true;
    observer->changed.notify_all();
  }
}

std::string tSimSystem::snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out = "{\"buses\":[";
  bool first = true;
  for (const auto& bus : buses_) {
    const tBusDescription& b = bus->description;
    if (!first) out += ',';
    first = false;
    out += '{';
    appendKey(out, "name");
    appendText(out, b.name.c_str());
    out += ',';
    appendKey(out, "class");
    appendText(out, codeText(b.classCode).c_str());
    out += ',';
    appendKey(out, "type");
    appendText(out, codeText(b.typeCode).c_str());
    out += ',';
    appendKey(out, "lines");
    out += '[';
    bool firstLine = true;
    for (uint32_t line = 0; line < 256; ++line) {
      if (!b.lines.has(line)) continue;
      if (!firstLine) out += ',';
      firstLine = false;
      out += std::to_string(line);
    }
    out += "],";
    appendKey(out, "attached");
    out += std::to_string(bus->attached) + ',';
    appendKey(out, "createdByClient");
    out += bus->createdByClient ? "true}" : "false}";
  }
  out += "],\"routes\":[";
  first = true;
  for (const tSimRoute& r : routes_) {
    if (!first) out += ',';
    first = false;
    out += "{\"handle\":" + std::to_string(r.handle) + ',';
    appendKey(out, "sourceBus");
    appendText(out, r.sourceBus.c_str());
    out += ',';
    appendKey(out, "destinationBus");
    appendText(out, r.destinationBus.c_str());
    out += ',';
    appendKey(out, "deviceToken");
    appendText(out, r.deviceToken.c_str());
    out += ",\"deviceNumber\":" + std::to_string(r.deviceNumber);
    out += ",\"sourceLine\":" + std::to_string(r.sourceLine);
    out += ",\"destinationLine\":" + std::to_string(r.destinationLine);
    out += std::string(",\"mruCompatibleWiredOr\":") + (r.mruCompatibleWiredOr ? "true" : "false");
    out += std::string(",\"calculateIgnoresReservations\":") +
           (r.calculateIgnoresReservations ? "true" : "false");
    out += std::string(",\"state\":\"") + stateName(r.state) + '"';
    out += std::string(",\"demoted\":") + (r.demoted ? "true}" : "false}");
  }
  size_t live = 0;
  for (const auto& observer : observers_) {
    if (!observer->dying) ++live;
  }
  out += "],\"observers\":" + std::to_string(live) + ",\"calls\":{";
  for (size_t op = 0; op < kOperationCount; ++op) {
    if (op > 0) out += ',';
    appendKey(out, kOperationNames[op]);
    out += std::to_string(calls_[op]);
  }
  out += "}}";
  return out;
}

}  // namespace nQzkeluSim
