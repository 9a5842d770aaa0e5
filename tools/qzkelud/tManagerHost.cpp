#include "tManagerHost.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "quarks/localStream.h"
#include "qzkelu/qzkelu_sim.h"

namespace nQzkelud {

using nQzkeluRemote::beginResponse;
using nQzkeluRemote::tRequest;
using nQzkeluRemote::tWriter;

namespace {

std::string who(const tPeer& peer) {
  return "pid " + std::to_string(peer.pid) + " (" + peer.program + ")";
}

void appendJsonText(std::string& out, const std::string& text) {
  out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      static const char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// Skips the JSON string that starts at text[at] (its opening quote); the
// index after its closing quote.
size_t skipString(const std::string& text, size_t at) {
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return text.size();
}

}  // namespace

tManagerHost::tManagerHost(std::function<void(const std::string&)> log) : log_(std::move(log)) {}

tManagerHost::~tManagerHost() {
  std::vector<uint64_t> open;
  for (const auto& entry : clients_) open.push_back(entry.first);
  for (uint64_t connection : open) disconnect(connection, "closed by the service");
}

void tManagerHost::connect(uint64_t connection, tClientLink& link, const tPeer& peer) {
  tClient& client = clients_[connection];
  client.link = &link;
  client.peer = peer;
}

bool tManagerHost::faulted(tClient& client, tOperation op, int32_t& status) {
  tFault& fault = client.faults[op];
  if (!fault.active) return false;
  ++fault.seen;
  if (fault.seen <= fault.skip) return false;
  if (fault.times != 0 && fault.seen > static_cast<uint64_t>(fault.skip) + fault.times) {
    fault.active = false;
    return false;
  }
  ++callAdjust_[op];
  status = fault.status;
  return true;
}

bool tManagerHost::answersWrongly(tClient& client, nQzkeluSim::tAnswerKind kind) {
  tFault& answer = client.answers[kind];
  if (!answer.active) return false;
  ++answer.seen;
  if (answer.seen <= answer.skip) return false;
  if (answer.times != 0 && answer.seen > static_cast<uint64_t>(answer.skip) + answer.times) {
    answer.active = false;
    return false;
  }
  return true;
}

uint64_t tManagerHost::sharedBus(uint64_t connection, const tRequest& request) const {
  if (request.name.null) return 0;
  for (const auto& entry : buses_) {
    const tBusEntry& bus = entry.second;
    if (bus.holders.empty() || !bus.listed || bus.name != request.name.text) continue;
    const bool sameShape = bus.classCode == request.classCode && bus.type == request.typeCode &&
                           bus.lines == request.lines;
    const bool held =
        std::find(bus.holders.begin(), bus.holders.end(), connection) != bus.holders.end();
    return sameShape && !held ? entry.first : 0;
  }
  return 0;
}

bool tManagerHost::dropHold(uint64_t id, uint64_t connection) {
  auto it = buses_.find(id);
  if (it == buses_.end()) return false;
  std::vector<uint64_t>& holders = it->second.holders;
  holders.erase(std::remove(holders.begin(), holders.end(), connection), holders.end());
  return !holders.empty();
}

uint64_t tManagerHost::entryFor(iInterconnectBus* bus, uint32_t type) {
  auto it = busIds_.find(bus);
  if (it != busIds_.end()) return it->second;
  const uint64_t id = nextBusId_++;
  tBusEntry& entry = buses_[id];
  entry.bus = bus;
  entry.type = type;
  busIds_[bus] = id;
  return id;
}

iInterconnectBus* tManagerHost::busOf(uint64_t id) {
  auto it = buses_.find(id);
  return it == buses_.end() ? nullptr : it->second.bus;
}

// A bus neither listed nor attached is gone from the system: its address may
// come back for another bus.
void tManagerHost::forgetIfGone(uint64_t id) {
  auto it = buses_.find(id);
  if (it == buses_.end() || it->second.listed || it->second.attached > 0) return;
  busIds_.erase(it->second.bus);
  buses_.erase(it);
}

bool tManagerHost::othersHoldObjects(uint64_t connection) const {
  for (const auto& entry : clients_) {
    if (entry.first != connection && entry.second.holdsObjects()) return true;
  }
  return false;
}

// What a load or reset dropped: every route (only this client could hold
// any), every made bus, the listing of every bus, the client's faults and
// the counts of faulted calls.
void tManagerHost::afterLoad(tClient& client) {
  for (tKelRouteHandle handle : client.routes) routeOwners_.erase(handle);
  client.routes.clear();
  client.madeBuses.clear();
  std::vector<uint64_t> ids;
  for (auto& entry : buses_) {
    entry.second.listed = false;
    entry.second.holders.clear();
    ids.push_back(entry.first);
  }
  for (uint64_t id : ids) forgetIfGone(id);
  for (tFault& fault : client.faults) fault = tFault();
  for (int64_t& count : callAdjust_) count = 0;
  for (auto& entry : clients_) {
    for (tFault& answer : entry.second.answers) answer = tFault();
  }
}

void tManagerHost::reply(tClient& client, const tWriter& response) {
  client.link->send(response.frame());
}

void tManagerHost::destroyObserver(tObserverHost& host) {
  // Wakes the waits, which then leave at once.
  iKELObserver::destroy(host.local);
  host.local = nullptr;
  for (tWaiter& waiter : host.waiters) waiter.thread.join();
  host.waiters.clear();
}

void tManagerHost::disconnect(uint64_t connection, const std::string& reason) {
  auto it = clients_.find(connection);
  if (it == clients_.end()) return;
  tClient& client = it->second;
  log_("client " + std::to_string(connection) + ": " + who(client.peer) + " " + reason);
  size_t routes = 0, attachments = 0, made = 0;
  const size_t observers = client.observers.size();
  for (auto& entry : client.observers) destroyObserver(*entry.second);
  client.observers.clear();
  for (tKelRouteHandle handle : client.routes) {
    if (routes_ != nullptr) {
      tPlainStatus ignored = 0;
      routes_->unprogram(handle, ignored);
      ignored = 0;
      routes_->unreserve(handle, ignored);
      ignored = 0;
      routes_->deleteRoute(handle, ignored);
    }
    routeOwners_.erase(handle);
    ++routes;
  }
  for (const auto& entry : client.attachments) {
    auto bus = buses_.find(entry.first);
    for (uint32_t i = 0; i < entry.second && bus != buses_.end() && manager_ != nullptr; ++i) {
      tPlainStatus ignored = 0;
      manager_->detachFromInterconnectBus(bus->second.bus, ignored);
      --bus->second.attached;
      ++attachments;
    }
    forgetIfGone(entry.first);
  }
  size_t shared = 0;
  for (uint64_t id : client.madeBuses) {
    // A bus that others hold too stays theirs.
    if (dropHold(id, connection)) {
      ++shared;
      continue;
    }
    auto bus = buses_.find(id);
    if (bus == buses_.end() || manager_ == nullptr) continue;
    iInterconnectBus* object = bus->second.bus;
    tPlainStatus ignored = 0;
    manager_->releaseInterconnectBus(object, ignored);
    bus->second.listed = false;
    forgetIfGone(id);
    ++made;
  }
  if (routes + attachments + made + shared + observers > 0) {
    log_("cleaned up after " + who(client.peer) + ": " + std::to_string(routes) + " routes, " +
         std::to_string(attachments) + " attachments, " + std::to_string(made) + " made buses, " +
         std::to_string(observers) + " observers" +
         (shared > 0 ? "; " + std::to_string(shared) + " shared buses kept for their other holders"
                     : ""));
  }
  clients_.erase(it);
}

// ---- snapshot -----------------------------------------------------------------

// Copies `text` into `out`, calling `extra` for each object of the array
// that begins at `array` (the index of its '['); what `extra` gives goes in
// as the object's last members. The index after the array.
template <class tExtra>
size_t tManagerHost::decorate(const std::string& text, size_t array, std::string& out,
                              size_t& copied, tExtra&& extra) {
  size_t at = array + 1;
  size_t start = 0;
  int depth = 1;
  while (at < text.size() && depth > 0) {
    const char c = text[at];
    if (c == '"') {
      at = skipString(text, at);
      continue;
    }
    if (c == '{' || c == '[') {
      if (++depth == 2) start = at;
    } else if (c == '}' || c == ']') {
      if (--depth == 1 && c == '}') {
        out.append(text, copied, at - copied);
        copied = at;
        extra(text.c_str() + start, at - start);
      }
    }
    ++at;
  }
  return at;
}

std::string tManagerHost::snapshot() {
  const size_t n = qzkelu_sim_snapshot(nullptr, 0);
  std::string text(n + 1, '\0');
  qzkelu_sim_snapshot(&text[0], text.size());
  text.resize(n);
  std::string out;
  out.reserve(text.size() + 64 * routeOwners_.size() + 64 * buses_.size() + 128);
  size_t copied = 0;

  auto appendPeer = [&](const tPeer& peer) {
    out += "{\"pid\":" + std::to_string(peer.pid) + ",\"program\":";
    appendJsonText(out, peer.program);
    out += '}';
  };
  // Each bus made by clients gains "holders", every client that holds it.
  std::map<std::string, const tBusEntry*> made;
  for (const auto& entry : buses_) {
    if (!entry.second.holders.empty() && entry.second.listed)
      made[entry.second.name] = &entry.second;
  }
  const size_t buses = text.find("\"buses\":[");
  size_t at = 0;
  if (buses != std::string::npos) {
    at = decorate(text, buses + 8, out, copied, [&](const char* object, size_t size) {
      static const char kName[] = "{\"name\":\"";
      if (made.empty() || size < sizeof kName || std::memcmp(object, kName, sizeof kName - 1) != 0)
        return;
      const std::string body(object, size);
      const size_t end = skipString(body, sizeof kName - 2);
      auto bus = made.find(body.substr(sizeof kName - 1, end - sizeof kName));
      if (bus == made.end()) return;
      out += ",\"holders\":[";
      for (size_t i = 0; i < bus->second->holders.size(); ++i) {
        auto client = clients_.find(bus->second->holders[i]);
        if (i > 0) out += ',';
        if (client == clients_.end()) {
          out += "null";
        } else {
          appendPeer(client->second.peer);
        }
      }
      out += ']';
    });
  }
  // Each route object gains "owner" as its last member.
  const size_t routes = text.find("\"routes\":[", at);
  if (routes != std::string::npos) {
    at = decorate(text, routes + 9, out, copied, [&](const char* object, size_t) {
      uint64_t handle = 0;
      if (std::strncmp(object, "{\"handle\":", 10) == 0)
        handle = std::strtoull(object + 10, nullptr, 10);
      out += ",\"owner\":";
      auto owner = routeOwners_.find(static_cast<tKelRouteHandle>(handle));
      auto client = owner == routeOwners_.end() ? clients_.end() : clients_.find(owner->second);
      if (client == clients_.end()) {
        out += "null";
      } else {
        appendPeer(client->second.peer);
      }
    });
  }
  // The counts adjusted for what the service answered itself.
  const size_t calls = text.find("\"calls\":{", copied);
  if (calls != std::string::npos) {
    out.append(text, copied, calls + 9 - copied);
    at = calls + 9;
    while (at < text.size() && text[at] == '"') {
      const size_t keyEnd = skipString(text, at);
      const std::string key = text.substr(at + 1, keyEnd - at - 2);
      char* numberEnd = nullptr;
      int64_t count =
          static_cast<int64_t>(std::strtoull(text.c_str() + keyEnd + 1, &numberEnd, 10));
      for (size_t op = 0; op < kOperationCount; ++op) {
        if (key == kOperationNames[op]) count += callAdjust_[op];
      }
      out.append(text, at, keyEnd + 1 - at);
      out += std::to_string(count < 0 ? 0 : count);
      at = static_cast<size_t>(numberEnd - text.c_str());
      if (at < text.size() && text[at] == ',') {
        out += ',';
        ++at;
      }
    }
    copied = at;
  }
  // The service itself, as the last member.
  const size_t last = text.rfind('}');
  if (last == std::string::npos || last < copied) {
    out.append(text, copied, std::string::npos);
    return out;
  }
  out.append(text, copied, last - copied);
  out += ",\"service\":{\"clients\":" + std::to_string(clients_.size()) +
         ",\"heapBytes\":" + std::to_string(quarks::heapBytesInUse()) + "}";
  out.append(text, last, std::string::npos);
  return out;
}

// ---- requests -----------------------------------------------------------------

void tManagerHost::doWait(tClient& client, const tRequest& request) {
  int32_t status = 0;
  auto host = client.observers.find(request.object);
  if (faulted(client, nQzkeluSim::kCountWaitForEvent, status) || host == client.observers.end()) {
    if (host == client.observers.end() && status == 0) status = QZKELU_STATUS_BAD_ARGUMENT;
    tWriter w = beginResponse(request.id, status);
    w.u8(0).u32(0).text("");
    reply(client, w);
    return;
  }
  tObserverHost& observer = *host->second;
  // Finished waits are joined here, so that a long-lived observer does not
  // gather threads.
  for (size_t i = 0; i < observer.waiters.size();) {
    if (observer.waiters[i].finished->load()) {
      observer.waiters[i].thread.join();
      observer.waiters.erase(observer.waiters.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  auto finished = std::make_shared<std::atomic<bool>>(false);
  iKELObserver* local = observer.local;
  tClientLink* link = client.link;
  const uint32_t id = request.id;
  std::thread thread([local, link, id, finished] {
    uint32_t kind = 0;
    tKelText busName;
    tPlainStatus status = 0;
    const bool answer = local->waitForEvent(kind, busName, status);
    tWriter w = beginResponse(id, status);
    w.u8(answer ? 1 : 0).u32(kind).text(busName.c_str(), busName.size());
    std::string frame = w.frame();
    link->post([link, frame = std::move(frame)]() mutable { link->send(std::move(frame)); });
    finished->store(true);
  });
  observer.waiters.push_back(tWaiter{std::move(thread), std::move(finished)});
}

void tManagerHost::doRoute(tClient& client, const tRequest& request, int32_t& status) {
  static const tOperation kOps[] = {nQzkeluSim::kCountReserve, nQzkeluSim::kCountProgram,
                                    nQzkeluSim::kCountUnprogram, nQzkeluSim::kCountUnreserve,
                                    nQzkeluSim::kCountDeleteRoute};
  const size_t which = request.op - nQzkeluRemote::kOpReserve;
  if (faulted(client, kOps[which], status)) return;
  if (routes_ == nullptr) {
    status = QZKELU_STATUS_WRONG_STATE;
    return;
  }
  const auto handle = static_cast<tKelRouteHandle>(request.object);
  tPlainStatus s = 0;
  switch (request.op) {
    case nQzkeluRemote::kOpReserve:
      routes_->reserve(handle, s);
      break;
    case nQzkeluRemote::kOpProgram:
      routes_->program(handle, s);
      break;
    case nQzkeluRemote::kOpUnprogram:
      routes_->unprogram(handle, s);
      break;
    case nQzkeluRemote::kOpUnreserve:
      routes_->unreserve(handle, s);
      break;
    default:
      routes_->deleteRoute(handle, s);
      if (s >= 0) {
        auto owner = routeOwners_.find(handle);
        if (owner != routeOwners_.end()) {
          auto c = clients_.find(owner->second);
          if (c != clients_.end()) c->second.routes.erase(handle);
          routeOwners_.erase(owner);
        }
      }
      break;
  }
  status = s;
}

void tManagerHost::handle(uint64_t connection, const tRequest& request) {
  using namespace nQzkeluRemote;
  auto found = clients_.find(connection);
  if (found == clients_.end()) return;
  tClient& client = found->second;
  int32_t status = 0;
  tWriter w;
  auto respond = [&](auto&& fill) {
    tWriter out = beginResponse(request.id, status);
    fill(out);
    reply(client, out);
  };
  auto nothing = [](tWriter&) {};

  if (!client.greeted && request.op != kOpHello) {
    status = QZKELU_STATUS_WRONG_STATE;
    respond(nothing);
    return;
  }
  switch (request.op) {
    case kOpHello:
      if (request.version != kProtocolVersion) {
        status = QZKELU_STATUS_BAD_ARGUMENT;
        log_("refused " + who(client.peer) + ": protocol version " +
             std::to_string(request.version));
      } else {
        client.greeted = true;
        if (!request.name.null && !request.name.text.empty())
          client.peer.program = request.name.text;
        log_("client " + std::to_string(connection) + ": " + who(client.peer));
      }
      respond(nothing);
      return;
    case kOpGetInstance: {
      const bool second = request.which == 2;
      bool present = false;
      if (!faulted(client, second ? nQzkeluSim::kCountGetInstance2 : nQzkeluSim::kCountGetInstance,
                   status)) {
        tPlainStatus s = 0;
        if (second) {
          iKelManager2* m = iKelManager2::getInstance(s);
          if (m != nullptr) routes_ = m;
          present = m != nullptr;
        } else {
          iKelManager* m = iKelManager::getInstance(s);
          if (m != nullptr) manager_ = m;
          present = m != nullptr;
        }
        status = s;
      }
      respond([&](tWriter& out) { out.u8(present ? 1 : 0); });
      return;
    }
    case kOpObserverCreate: {
      uint64_t id = 0;
      if (!faulted(client, nQzkeluSim::kCountObserverCreate, status)) {
        tPlainStatus s = 0;
        iKELObserver* local = iKELObserver::create(s);
        status = s;
        if (local != nullptr) {
          id = nextObserverId_++;
          auto host = std::make_unique<tObserverHost>();
          host->local = local;
          client.observers[id] = std::move(host);
        }
      }
      respond([&](tWriter& out) { out.u64(id); });
      return;
    }
    case kOpObserverDestroy: {
      auto host = client.observers.find(request.object);
      if (host != client.observers.end()) {
        destroyObserver(*host->second);
        client.observers.erase(host);
      }
      // After the answers of the waits that the destruction woke.
      tWriter out = beginResponse(request.id, 0);
      tClientLink* link = client.link;
      std::string frame = out.frame();
      link->post([link, frame = std::move(frame)]() mutable { link->send(std::move(frame)); });
      return;
    }
    case kOpWaitForEvent:
      doWait(client, request);
      return;
    case kOpCancelWait: {
      auto host = client.observers.find(request.object);
      if (host != client.observers.end()) host->second->local->cancelWait();
      respond(nothing);
      return;
    }
    case kOpAttachBus: {
      uint64_t id = 0;
      uint32_t type = 0;
      if (!faulted(client, nQzkeluSim::kCountAttachToInterconnectBus, status)) {
        if (manager_ == nullptr) {
          status = QZKELU_STATUS_WRONG_STATE;
        } else {
          tPlainStatus s = 0;
          iInterconnectBus* bus = manager_->attachToInterconnectBus(request.name.c_str(), s);
          status = s;
          if (bus != nullptr && answersWrongly(client, nQzkeluSim::kAnswerVanishingBus)) {
            // Gone after the listing, as this client is to see it.
            tPlainStatus ignored = 0;
            manager_->detachFromInterconnectBus(bus, ignored);
            --callAdjust_[nQzkeluSim::kCountDetachFromInterconnectBus];
            bus = nullptr;
            status = QZKELU_STATUS_UNKNOWN_BUS;
          }
          if (bus != nullptr) {
            tPlainStatus ignored = 0;
            type = bus->getType(ignored);
            id = entryFor(bus, type);
            ++buses_[id].attached;
            ++client.attachments[id];
          }
        }
      }
      respond([&](tWriter& out) { out.u64(id).u32(type); });
      return;
    }
    case kOpDetachBus: {
      if (!faulted(client, nQzkeluSim::kCountDetachFromInterconnectBus, status)) {
        if (manager_ == nullptr) {
          status = QZKELU_STATUS_WRONG_STATE;
        } else {
          tPlainStatus s = 0;
          iInterconnectBus* bus = busOf(request.object);
          manager_->detachFromInterconnectBus(bus, s);
          status = s;
          if (bus != nullptr && s >= 0) {
            --buses_[request.object].attached;
            // Taken off this client's attachments, or else off another's.
            auto mine = client.attachments.find(request.object);
            tClient* holder = &client;
            if (mine == client.attachments.end()) {
              for (auto& other : clients_) {
                mine = other.second.attachments.find(request.object);
                holder = &other.second;
                if (mine != other.second.attachments.end()) break;
              }
            }
            if (mine != holder->attachments.end() && --mine->second == 0) {
              holder->attachments.erase(mine);
            }
            forgetIfGone(request.object);
          }
        }
      }
      respond(nothing);
      return;
    }
    case kOpCreateBus: {
      uint64_t id = 0;
      if (!faulted(client, nQzkeluSim::kCountCreateInterconnectBus, status)) {
        if (manager_ == nullptr) {
          status = QZKELU_STATUS_WRONG_STATE;
        } else {
          tPlainStatus s = 0;
          id = sharedBus(connection, request);
          if (id != 0) {
            // Another client made it first: one machine, one manager, one bus.
            buses_[id].holders.push_back(connection);
            client.madeBuses.insert(id);
            ++callAdjust_[nQzkeluSim::kCountCreateInterconnectBus];
            log_("client " + std::to_string(connection) + ": " + who(client.peer) + " shares bus " +
                 request.name.text);
          } else {
            tKelText description(request.description.c_str());
            tKelText owner(request.owner.c_str());
            iInterconnectBus* bus = manager_->createInterconnectBus(
                request.name.c_str(), request.classCode, request.typeCode, request.lines,
                description, s, request.flags, request.instances, owner);
            status = s;
            if (bus != nullptr) {
              id = entryFor(bus, request.typeCode);
              tBusEntry& entry = buses_[id];
              entry.listed = true;
              entry.name = request.name.text;
              entry.classCode = request.classCode;
              entry.lines = request.lines;
              entry.holders.assign(1, connection);
              client.madeBuses.insert(id);
            }
          }
        }
      }
      respond([&](tWriter& out) { out.u64(id).u32(request.typeCode); });
      return;
    }
    case kOpReleaseBus: {
      bool cleared = false;
      if (!faulted(client, nQzkeluSim::kCountReleaseInterconnectBus, status)) {
        if (manager_ == nullptr) {
          status = QZKELU_STATUS_WRONG_STATE;
        } else {
          tPlainStatus s = 0;
          iInterconnectBus* bus = busOf(request.object);
          if (client.madeBuses.count(request.object) != 0 && dropHold(request.object, connection)) {
            // Given back by this client only; the others keep it.
            client.madeBuses.erase(request.object);
            ++callAdjust_[nQzkeluSim::kCountReleaseInterconnectBus];
            cleared = true;
          } else {
            manager_->releaseInterconnectBus(bus, s);
            status = s;
            if (bus == nullptr && busOf(request.object) != nullptr) {
              cleared = true;
              tBusEntry& entry = buses_[request.object];
              entry.listed = false;
              entry.holders.clear();
              for (auto& other : clients_) other.second.madeBuses.erase(request.object);
              forgetIfGone(request.object);
            }
          }
        }
      }
      respond([&](tWriter& out) { out.u8(cleared ? 1 : 0); });
      return;
    }
    case kOpGetBuses: {
      uint8_t fill = kFillUnchanged;
      tKelTextList names;
      if (!faulted(client, nQzkeluSim::kCountGetInterconnectBuses, status)) {
        int32_t ignored = 0;
        if (faulted(client, nQzkeluSim::kCountListAllocation, ignored)) {
          ++callAdjust_[nQzkeluSim::kCountGetInterconnectBuses];
          fill = kFillAllocFailed;
        } else if (manager_ == nullptr) {
          status = QZKELU_STATUS_WRONG_STATE;
        } else {
          tPlainStatus s = 0;
          manager_->getInterconnectBuses(request.classCode, names, s, request.listCode);
          status = s;
          fill = names.allocFailed() ? kFillAllocFailed : kFillSet;
        }
      }
      respond([&](tWriter& out) {
        out.u8(fill).u32(static_cast<uint32_t>(names.size()));
        for (size_t i = 0; i < names.size(); ++i) out.text(names[i].c_str(), names[i].size());
      });
      return;
    }
    case kOpGetLinePool: {
      uint8_t fill = kFillUnchanged;
      tLineSet pool;
      if (!faulted(client, nQzkeluSim::kCountGetLinePool, status)) {
        iInterconnectBus* bus = busOf(request.object);
        if (bus == nullptr) {
          status = QZKELU_STATUS_UNKNOWN_BUS;
        } else {
          tPlainStatus s = 0;
          bus->getLinePool(pool, s);
          status = s;
          fill = s < 0 ? kFillUnchanged : kFillSet;
          if (s >= 0 && answersWrongly(client, nQzkeluSim::kAnswerOddLinePool)) {
            for (uint32_t line = 0; line < 256; ++line) pool.add(line);
          }
        }
      }
      respond([&](tWriter& out) { out.u8(fill).lines(pool); });
      return;
    }
    case kOpGetName: {
      uint8_t fill = kFillUnchanged;
      tKelText name;
      if (!faulted(client, nQzkeluSim::kCountGetName, status)) {
        int32_t ignored = 0;
        if (faulted(client, nQzkeluSim::kCountNameAllocation, ignored)) {
          ++callAdjust_[nQzkeluSim::kCountGetName];
          fill = kFillAllocFailed;
        } else if (iInterconnectBus* bus = busOf(request.object)) {
          tPlainStatus s = 0;
          bus->getName(name, s);
          status = s;
          fill = name.allocFailed() ? kFillAllocFailed : s < 0 ? kFillUnchanged : kFillSet;
          if (fill == kFillSet && answersWrongly(client, nQzkeluSim::kAnswerOddName)) {
            const std::string odd = std::string("~") + name.c_str();
            name.assign(odd.c_str(), odd.size());
          }
        } else {
          status = QZKELU_STATUS_UNKNOWN_BUS;
        }
      }
      respond([&](tWriter& out) { out.u8(fill).text(name.c_str(), name.size()); });
      return;
    }
    case kOpCreateRoute: {
      tKelRouteHandle handle = 0;
      if (!faulted(client, nQzkeluSim::kCountCreateRoute, status)) {
        if (routes_ == nullptr) {
          status = QZKELU_STATUS_WRONG_STATE;
        } else {
          tInterconnectRouteRequest r;
          r.sourceBus.assign(request.sourceBus.c_str());
          r.destinationBus.assign(request.destinationBus.c_str());
          r.deviceToken.assign(request.deviceToken.c_str());
          r.deviceNumber = request.deviceNumber;
          r.sourceLine = request.sourceLine;
          r.destinationLine = request.destinationLine;
          r.mruCompatibleWiredOr = request.mruCompatibleWiredOr;
          r.calculateIgnoresReservations = request.calculateIgnoresReservations;
          tPlainStatus s = 0;
          routes_->createRoute(r, handle, s);
          status = s;
          if (handle != 0 && answersWrongly(client, nQzkeluSim::kAnswerStaleHandle)) {
            // A handle of no route.
            tPlainStatus ignored = 0;
            routes_->deleteRoute(handle, ignored);
            --callAdjust_[nQzkeluSim::kCountDeleteRoute];
          } else if (handle != 0) {
            client.routes.insert(handle);
            routeOwners_[handle] = connection;
          }
        }
      }
      respond([&](tWriter& out) { out.u64(handle); });
      return;
    }
    case kOpReserve:
    case kOpProgram:
    case kOpUnprogram:
    case kOpUnreserve:
    case kOpDeleteRoute:
      doRoute(client, request, status);
      respond(nothing);
      return;
    case kOpLoad:
    case kOpReset: {
      std::string error;
      if (othersHoldObjects(connection)) {
        status = QZKELU_STATUS_BUSY;
        error = "other clients hold manager objects";
      } else if (request.op == kOpLoad) {
        char message[4096] = "";
        status = qzkelu_sim_load(request.name.c_str(), message, sizeof message);
        error = message;
      } else {
        status = qzkelu_sim_reset();
      }
      if (status >= 0) afterLoad(client);
      log_(std::string(request.op == kOpLoad ? "load" : "reset") + " by " + who(client.peer) +
           (status < 0 ? ": refused (" + std::to_string(status) + ")" : ""));
      respond([&](tWriter& out) { out.text(error.c_str()); });
      return;
    }
    case kOpInjectFault: {
      status = QZKELU_STATUS_BAD_ARGUMENT;
      for (size_t op = 0; op < kOperationCount && !request.name.null; ++op) {
        if (request.name.text == kOperationNames[op]) {
          tFault& fault = client.faults[op];
          fault.active = true;
          fault.status = request.status;
          fault.skip = request.skip;
          fault.times = request.times;
          fault.seen = 0;
          status = 0;
        }
      }
      respond(nothing);
      return;
    }
    case kOpInjectAnswer: {
      status = QZKELU_STATUS_BAD_ARGUMENT;
      for (size_t kind = 0; kind < nQzkeluSim::kAnswerKindCount && !request.name.null; ++kind) {
        if (request.name.text == nQzkeluSim::kAnswerNames[kind]) {
          tFault& answer = client.answers[kind];
          answer.active = true;
          answer.skip = request.skip;
          answer.times = request.times;
          answer.seen = 0;
          status = 0;
        }
      }
      respond(nothing);
      return;
    }
    case kOpClearFaults:
      for (tFault& fault : client.faults) fault = tFault();
      for (tFault& answer : client.answers) answer = tFault();
      respond(nothing);
      return;
    case kOpPostEvent:
      status = qzkelu_sim_postEvent(request.kind, request.name.c_str());
      respond(nothing);
      return;
    case kOpDemote:
      status = qzkelu_sim_demote(request.name.c_str());
      if (status >= 0) log_("demote " + request.name.text + " by " + who(client.peer));
      respond(nothing);
      return;
    case kOpFailObservers:
      qzkelu_sim_failObservers();
      respond(nothing);
      return;
    case kOpSnapshot: {
      const std::string text = snapshot();
      respond([&](tWriter& out) { out.text(text.c_str(), text.size()); });
      return;
    }
    default:
      status = QZKELU_STATUS_BAD_ARGUMENT;
      respond(nothing);
      return;
  }
}

}  // namespace nQzkelud
