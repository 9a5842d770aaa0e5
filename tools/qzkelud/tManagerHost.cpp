/*
 * Serves one in-process interconnect manager to many client connections and records what each
 * client holds, so that a disconnect can give it back. Requests enter through handle(), which
 * decodes the payload and picks an on() overload; true means answer now, false that the answer
 * goes out later through the client's link. Clients name buses by ids from entryFor(), not by
 * address. The client, bus and route tables are used without a lock here, so calls into the host
 * must not overlap; the wait queues are shared with the observers' threads under their own mutex.
 */
#include "tManagerHost.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "quarks/localStream.h"
#include "qzkelu/qzkelu_sim.h"

namespace nQzkelud {

using namespace nQzkeluRemote;  // the operations' declarations
using nQzkeluRemote::kFillAllocFailed;
using nQzkeluRemote::kFillSet;
using nQzkeluRemote::kFillUnchanged;
using nQzkeluRemote::tWireText;

namespace {

// A watch beyond this many open ones is answered BUSY; listingChanged() empties a client's list
// and so makes room again.
constexpr size_t kListWatchesPerClient = 16;

std::string who(const tPeer& peer) {
  return "pid " + std::to_string(peer.pid) + " (" + peer.program + ")";
}

}  // namespace

tManagerHost::tManagerHost(std::function<void(const std::string&)> log, tHostLimits limits,
                           tThreadStarter start)
    : log_(std::move(log)), limits_(limits), start_(std::move(start)) {
  // An empty starter falls back to a plain std::thread. A starter may throw std::system_error or
  // std::bad_alloc; the tWaitForEvent handler turns both into a BUSY answer.
  if (!start_) start_ = [](std::function<void()> body) { return std::thread(std::move(body)); };
}

// The ids are copied first because disconnect() erases from clients_, which would invalidate the
// iterator of a direct loop. Releasing made buses can post to clients not yet closed, so the links
// must still be alive here.
tManagerHost::~tManagerHost() {
  std::vector<uint64_t> open;
  for (const auto& entry : clients_) open.push_back(entry.first);
  for (uint64_t connection : open) disconnect(connection, "closed by the service");
}

// The link is kept as a bare pointer and not owned: it has to stay valid until disconnect() for
// this connection has returned.
void tManagerHost::connect(uint64_t connection, tClientLink& link, const tPeer& peer) {
  tClient& client = clients_[connection];
  client.connection = connection;
  client.link = &link;
  client.peer = peer;
  client.since = std::chrono::system_clock::now();
}

// Counts one use of an armed fault and tells whether it strikes. With skip 1 and times 2 the first
// use passes, the second and third fire, and the fourth switches the fault off; times 0 keeps it
// firing. The sum is taken in 64 bits so that a large skip plus times cannot wrap.
bool tManagerHost::fires(tFault& fault) {
  if (!fault.active) return false;
  ++fault.seen;
  if (fault.seen <= fault.skip) return false;
  if (fault.times != 0 && fault.seen > static_cast<uint64_t>(fault.skip) + fault.times) {
    fault.active = false;
    return false;
  }
  return true;
}

// A call that is faulted does not reach the manager, which therefore cannot count it; callAdjust_
// makes up the difference. `status` is written only when the fault fires.
bool tManagerHost::faulted(tClient& client, tOperation op, int32_t& status) {
  tFault& fault = client.faults[op];
  if (!fires(fault)) return false;
  ++callAdjust_[op];
  status = fault.status;
  return true;
}

bool tManagerHost::answersWrongly(tClient& client, nQzkeluSim::tAnswerKind kind) {
  return fires(client.answers[kind]);
}

// Finds a bus another client made that this request can join, or 0 to leave the request to the
// manager. If client 1 made the bus and client 2 asks for the same name, class, type and lines,
// client 2 gets its id; if one of these differs, or the asker holds the bus already, the result is
// 0 and the manager judges the duplicate.
uint64_t tManagerHost::sharedBus(uint64_t connection, const tCreateBus::tArgs& request) const {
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

// Takes the connection off the bus's holders and tells whether others remain. False, also for an
// unknown id, means the caller has to deal with the bus in the manager itself. The client's
// madeBuses is left to the caller.
bool tManagerHost::dropHold(uint64_t id, uint64_t connection) {
  auto it = buses_.find(id);
  if (it == buses_.end()) return false;
  std::vector<uint64_t>& holders = it->second.holders;
  holders.erase(std::remove(holders.begin(), holders.end(), connection), holders.end());
  return !holders.empty();
}

// Gives a bus object its id, the same one for as long as the entry lives. Ids count up and are not
// handed out again, so a stale id finds nothing even when a new bus sits at the old address.
// `type` is recorded on the first sight only.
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
  // busIds_ goes first, since its key is read from the entry erased next.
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
  // Collected first because forgetIfGone() erases from buses_. A bus with attachments left keeps
  // its entry and id, unlisted, until the last one is detached.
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
  listingChanged(client.connection);
}

// Raises the generation and answers the open watches of the other clients with it. A watch is good
// for one answer, so a client must watch again to hear of the next change. The changer's own
// watches stay open, as it knows what it did.
void tManagerHost::listingChanged(uint64_t changer) {
  ++listGeneration_;
  tWatchBuses::tResults changed;
  changed.generation = listGeneration_;
  for (auto& entry : clients_) {
    tClient& other = entry.second;
    if (entry.first == changer) continue;
    for (uint32_t id : other.listWatches) {
      // Sent on the watcher's own I/O thread, which may not be this one.
      tClientLink* link = other.link;
      std::string frame = encodeResponse<tWatchBuses>(id, 0, changed);
      link->post([link, frame = std::move(frame)]() mutable { link->send(std::move(frame)); });
    }
    other.listWatches.clear();
  }
}

namespace {

// Runs on an observer's thread as well as on the one serving requests. The frame is encoded here
// and moved into the posted call, so nothing of the caller's stack is used later.
void postWait(tClientLink* link, uint32_t id, int32_t status,
              const tWaitForEvent::tResults& event) {
  std::string frame = nQzkeluRemote::encodeResponse<tWaitForEvent>(id, status, event);
  link->post([link, frame = std::move(frame)]() mutable { link->send(std::move(frame)); });
}

}  // namespace

// Body of an observer's thread: takes its queued waits one at a time, in order of arrival, until
// the queue is closing. It holds its own share of the queue and touches none of the host's tables,
// so it needs no lock but the queue's.
void tManagerHost::answerWaits(iKELObserver* local, const std::shared_ptr<tWaitQueue>& queue,
                               tClientLink* link) {
  for (;;) {
    {
      quarks::tMutexLock lock(queue->mutex);
      while (!queue->closing && queue->waits.empty()) queue->changed.wait(lock.native());
      if (queue->closing) return;
      queue->inside = true;
    }
    uint32_t kind = 0;
    tKelText busName;
    tPlainStatus s = 0;
    tWaitForEvent::tResults event;
    // Called without the mutex: it can block for long, and meanwhile further waits must be able to
    // queue and destroyObserver() must be able to cancel.
    event.answer = local->waitForEvent(kind, busName, s) ? 1 : 0;
    uint32_t id = 0;
    {
      quarks::tMutexLock lock(queue->mutex);
      queue->inside = false;
      // A wait on an observer being destroyed answers false, as it does in
      // the system itself.
      if (queue->closing) event.answer = 0;
      // The id stays in the queue while its wait runs, so pendingWaits() counts it too. Reading
      // the front afterwards is sound because destroyObserver() takes the queue only after this
      // thread has ended.
      id = queue->waits.front();
      queue->waits.pop_front();
      // Wakes destroyObserver(), which may be waiting for `inside` to fall.
      queue->changed.notify_all();
    }
    if (event.answer != 0) {
      event.kind = kind;
      event.bus.set(busName.c_str());
    } else {
      event.bus.set("");
    }
    postWait(link, id, s, event);
  }
}

// Ends an observer in a fixed order: close the queue, wake the wait inside, join the thread,
// answer the waits that had not begun, then destroy the object the thread was using. A null link
// leaves those unbegun waits unanswered. The wait inside is still posted by the thread through the
// link it was started with, so that link has to outlast the join.
void tManagerHost::destroyObserver(tObserverHost& host, tClientLink* link) {
  tWaitQueue& queue = *host.queue;
  std::deque<uint32_t> left;
  {
    quarks::tMutexLock lock(queue.mutex);
    queue.closing = true;
    queue.changed.notify_all();
    // A cancellation stays until a wait takes it, so one wakes the wait
    // inside, or is taken by it on its way in; that wait answers false.
    if (queue.inside) host.local->cancelWait();
    while (queue.inside) queue.changed.wait(lock.native());
  }
  if (host.thread.joinable()) host.thread.join();
  {
    quarks::tMutexLock lock(queue.mutex);
    // Moved out under the lock and answered after it; they get a false event with status 0.
    left.swap(queue.waits);
  }
  for (uint32_t id : left) {
    if (link == nullptr) break;
    tWaitForEvent::tResults event;
    event.bus.set("");
    postWait(link, id, 0, event);
  }
  iKELObserver::destroy(host.local);
  host.local = nullptr;
}

// Sums over the client's observers, including waits being served at the moment, so the limit holds
// for the client as a whole and not per observer.
size_t tManagerHost::pendingWaits(const tClient& client) const {
  size_t pending = 0;
  for (const auto& entry : client.observers) {
    tWaitQueue& queue = *entry.second->queue;
    quarks::tMutexLock lock(queue.mutex);
    pending += queue.waits.size();
  }
  return pending;
}

// Gives back what the client holds: observers, routes, attachments, then made buses. The client's
// entry goes last, because `client` refers into it and the closing log line still names its peer.
// An unknown connection is ignored, so a second call does nothing.
void tManagerHost::disconnect(uint64_t connection, const std::string& reason) {
  auto it = clients_.find(connection);
  if (it == clients_.end()) return;
  tClient& client = it->second;
  logDisconnect(client, reason);
  size_t routes = 0, attachments = 0, made = 0;
  const size_t observers = client.observers.size();
  // Nothing is answered on a closed connection.
  for (auto& entry : client.observers) destroyObserver(*entry.second, nullptr);
  client.observers.clear();
  for (tKelRouteHandle handle : client.routes) {
    if (routes_ != nullptr) {
      // A route may not have been programmed or reserved, so failures of these steps are ignored.
      // The status is zeroed before each call so that one failure is not handed to the next.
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
    // A client can attach the same bus several times: a count of 3 means three detaches. The entry
    // may be forgotten only after the loop, which still uses it.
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
    // A copy, because the manager clears the pointer it is given on release; forgetIfGone() still
    // needs the address in the entry to find the busIds_ key.
    iInterconnectBus* object = bus->second.bus;
    tPlainStatus ignored = 0;
    manager_->releaseInterconnectBus(object, ignored);
    bus->second.listed = false;
    forgetIfGone(id);
    ++made;
  }
  client.listWatches.clear();
  // Told once for all the buses released above, and not at all when shared buses merely lost a
  // holder, since the listing is then the same.
  if (made > 0) listingChanged(connection);
  if (routes + attachments + made + shared + observers > 0) {
    log_("cleaned up after " + who(client.peer) + ": " + std::to_string(routes) + " routes, " +
         std::to_string(attachments) + " attachments, " + std::to_string(made) + " made buses, " +
         std::to_string(observers) + " observers" +
         (shared > 0 ? "; " + std::to_string(shared) + " shared buses kept for their other holders"
                     : ""));
  }
  clients_.erase(it);
}

void tManagerHost::logDisconnect(const tClient& client, const std::string& reason) {
  const std::string line =
      "client " + std::to_string(client.connection) + ": " + who(client.peer) + " " + reason;
  // Connections that leave before their greeting say nothing else worth a
  // line each.
  if (!client.greeted && reason == "disconnected") {
    silentDisconnects_.say(log_, line);
  } else {
    log_(line);
  }
}

// ---- requests -----------------------------------------------------------------

bool tManagerHost::handle(uint64_t connection, const std::string& payload, std::string& reason) {
  auto found = clients_.find(connection);
  // A request of a connection already gone is dropped and counts as handled.
  if (found == clients_.end()) return true;
  tClient& client = found->second;
  uint32_t id = 0;
  return nQzkeluRemote::dispatchRequest(
      payload, id, reason, [&](auto def, uint32_t request, const auto& args) {
        using tOpDef = decltype(def);
        typename tOpDef::tResults results{};
        int32_t status = 0;
        // Until a tHello has been accepted, other operations answer WRONG_STATE and their handlers
        // do not run. A false from on() means the handler has kept the id or posted the answer
        // itself; sending here as well would answer the request twice.
        if (!client.greeted && tOpDef::kOp != nQzkeluRemote::kOpHello) {
          status = QZKELU_STATUS_WRONG_STATE;
        } else if (!on(client, request, def, args, results, status)) {
          return;  // answered later
        }
        client.link->send(nQzkeluRemote::encodeResponse<tOpDef>(request, status, results));
      });
}

// A version other than the service's own is refused and leaves the client ungreeted, so its later
// requests keep answering WRONG_STATE. The program name sent replaces the known one only when it
// is not empty.
bool tManagerHost::on(tClient& client, uint32_t, tHello, const tHello::tArgs& args,
                      tHello::tResults&, int32_t& status) {
  if (args.version != nQzkeluRemote::kProtocolVersion) {
    status = QZKELU_STATUS_BAD_ARGUMENT;
    log_("refused " + who(client.peer) + ": protocol version " + std::to_string(args.version));
    return true;
  }
  client.greeted = true;
  if (!args.program.null && !args.program.text.empty()) client.peer.program = args.program.text;
  log_("client " + std::to_string(client.connection) + ": " + who(client.peer));
  return true;
}

// Fetches the manager for bus calls, or with which == 2 the one for route calls. The pointers are
// shared by the whole host: handlers answer WRONG_STATE until some client's call here has
// succeeded, and a later failure does not take the pointer away again.
bool tManagerHost::on(tClient& client, uint32_t, tGetInstance, const tGetInstance::tArgs& args,
                      tGetInstance::tResults& results, int32_t& status) {
  const bool second = args.which == 2;
  if (faulted(client, second ? nQzkeluSim::kCountGetInstance2 : nQzkeluSim::kCountGetInstance,
              status))
    return true;
  tPlainStatus s = 0;
  if (second) {
    iKelManager2* m = iKelManager2::getInstance(s);
    if (m != nullptr) routes_ = m;
    results.present = m != nullptr;
  } else {
    iKelManager* m = iKelManager::getInstance(s);
    if (m != nullptr) manager_ = m;
    results.present = m != nullptr;
  }
  status = s;
  return true;
}

// Ids come from one counter for the whole host but are looked up in the client's own map, so a
// client cannot name another's observer. The limit is tested before the system is asked, so a
// refused call leaves nothing to undo.
bool tManagerHost::on(tClient& client, uint32_t, tObserverCreate, const tObserverCreate::tArgs&,
                      tObserverCreate::tResults& results, int32_t& status) {
  if (faulted(client, nQzkeluSim::kCountObserverCreate, status)) return true;
  if (client.observers.size() >= limits_.observersPerClient) {
    status = QZKELU_STATUS_BUSY;
    return true;
  }
  tPlainStatus s = 0;
  iKELObserver* local = iKELObserver::create(s);
  status = s;
  if (local != nullptr) {
    results.observer = nextObserverId_++;
    auto host = std::make_unique<tObserverHost>();
    host->local = local;
    client.observers[results.observer] = std::move(host);
  }
  return true;
}

// An id that names no observer is answered with status 0 too. The call blocks until the observer's
// thread has ended. Its answer takes the same post() path as the waits' answers, since one sent by
// handle() could pass them.
bool tManagerHost::on(tClient& client, uint32_t id, tObserverDestroy,
                      const tObserverDestroy::tArgs& args, tObserverDestroy::tResults&, int32_t&) {
  auto host = client.observers.find(args.object);
  if (host != client.observers.end()) {
    destroyObserver(*host->second, client.link);
    client.observers.erase(host);
  }
  // After the answers of the waits that the destruction woke.
  tClientLink* link = client.link;
  std::string frame = nQzkeluRemote::encodeResponse<tObserverDestroy>(id, 0, {});
  link->post([link, frame = std::move(frame)]() mutable { link->send(std::move(frame)); });
  return false;
}

bool tManagerHost::on(tClient& client, uint32_t id, tWaitForEvent, const tWaitForEvent::tArgs& args,
                      tWaitForEvent::tResults& results, int32_t& status) {
  auto host = client.observers.find(args.observer);
  // The fault is asked first, so it uses up a count even for an unknown observer, and its status
  // wins over BAD_ARGUMENT.
  if (faulted(client, nQzkeluSim::kCountWaitForEvent, status) || host == client.observers.end()) {
    if (host == client.observers.end() && status == 0) status = QZKELU_STATUS_BAD_ARGUMENT;
    results.bus.set("");
    return true;
  }
  tObserverHost& observer = *host->second;
  // With a limit of 4, two waits on each of two observers make the next one BUSY, whichever
  // observer it names.
  if (pendingWaits(client) >= limits_.waitsPerClient) {
    status = QZKELU_STATUS_BUSY;
    results.bus.set("");
    return true;
  }
  if (!observer.thread.joinable()) {
    // One thread per observer, whatever the number of its waits; a service
    // that cannot start one answers this wait and goes on.
    iKELObserver* local = observer.local;
    std::shared_ptr<tWaitQueue> queue = observer.queue;
    tClientLink* link = client.link;
    try {
      observer.thread = start_([local, queue, link] { answerWaits(local, queue, link); });
    } catch (const std::system_error& e) {
      noThread_.say(log_, "client " + std::to_string(client.connection) + ": " + who(client.peer) +
                              ": no thread for an observer's waits: " + e.what());
      status = QZKELU_STATUS_BUSY;
    } catch (const std::bad_alloc&) {
      noThread_.say(log_, "client " + std::to_string(client.connection) + ": " + who(client.peer) +
                              ": no thread for an observer's waits: out of memory");
      status = QZKELU_STATUS_BUSY;
    }
    if (status != 0) {
      results.bus.set("");
      return true;
    }
  }
  // Queued last, once the thread is known to run. An id left behind by a failed start would be
  // answered BUSY now and a second time by a later thread.
  quarks::tMutexLock lock(observer.queue->mutex);
  observer.queue->waits.push_back(id);
  observer.queue->changed.notify_all();
  return false;
}

// One cancellation ends one wait; those queued behind it stay and take their turn. An unknown
// observer is answered with status 0.
bool tManagerHost::on(tClient& client, uint32_t, tCancelWait, const tCancelWait::tArgs& args,
                      tCancelWait::tResults&, int32_t&) {
  auto host = client.observers.find(args.object);
  if (host != client.observers.end()) host->second->local->cancelWait();
  return true;
}

bool tManagerHost::on(tClient& client, uint32_t, tReleaseBus, const tReleaseBus::tArgs& args,
                      tReleaseBus::tResults& results, int32_t& status) {
  if (faulted(client, nQzkeluSim::kCountReleaseInterconnectBus, status)) return true;
  if (manager_ == nullptr) {
    status = QZKELU_STATUS_WRONG_STATE;
    return true;
  }
  // The madeBuses test has to come first: for a client that holds no share, dropHold() would
  // return true on account of the other holders, and the call would pass for a give-back.
  if (client.madeBuses.count(args.bus) != 0 && dropHold(args.bus, client.connection)) {
    // Given back by this client only; the others keep it.
    client.madeBuses.erase(args.bus);
    // The manager was not called, so the release is counted here.
    ++callAdjust_[nQzkeluSim::kCountReleaseInterconnectBus];
    results.cleared = 1;
    return true;
  }
  tPlainStatus s = 0;
  iInterconnectBus* bus = busOf(args.bus);
  manager_->releaseInterconnectBus(bus, s);
  status = s;
  // The manager shows a release by clearing the pointer. The second test rules out an unknown id,
  // for which `bus` was null from the start.
  if (bus == nullptr && busOf(args.bus) != nullptr) {
    results.cleared = 1;
    tBusEntry& entry = buses_[args.bus];
    entry.listed = false;
    entry.holders.clear();
    // The bus is gone for everyone, so no client may try to release it again at its disconnect. If
    // attachments remain, the entry stays, unlisted, until they are detached.
    for (auto& other : clients_) other.second.madeBuses.erase(args.bus);
    forgetIfGone(args.bus);
    listingChanged(client.connection);
  }
  return true;
}

bool tManagerHost::on(tClient& client, uint32_t, tDetachBus, const tDetachBus::tArgs& args,
                      tDetachBus::tResults&, int32_t& status) {
  if (faulted(client, nQzkeluSim::kCountDetachFromInterconnectBus, status)) return true;
  if (manager_ == nullptr) {
    status = QZKELU_STATUS_WRONG_STATE;
    return true;
  }
  tPlainStatus s = 0;
  // An unknown id goes to the manager as null, so the status is the manager's own.
  iInterconnectBus* bus = busOf(args.object);
  manager_->detachFromInterconnectBus(bus, s);
  status = s;
  if (bus == nullptr || s < 0) return true;
  --buses_[args.object].attached;
  // Taken off this client's attachments, or else off another's.
  auto mine = client.attachments.find(args.object);
  // `holder` moves along with `mine`, because an iterator may be compared only with the end() of
  // its own map. If no client has such an attachment, both end on the last client and nothing is
  // taken off.
  tClient* holder = &client;
  if (mine == client.attachments.end()) {
    for (auto& other : clients_) {
      mine = other.second.attachments.find(args.object);
      holder = &other.second;
      if (mine != other.second.attachments.end()) break;
    }
  }
  if (mine != holder->attachments.end() && --mine->second == 0) holder->attachments.erase(mine);
  forgetIfGone(args.object);
  return true;
}

bool tManagerHost::on(tClient& client, uint32_t, tAttachBus, const tAttachBus::tArgs& args,
                      tAttachBus::tResults& results, int32_t& status) {
  if (faulted(client, nQzkeluSim::kCountAttachToInterconnectBus, status)) return true;
  if (manager_ == nullptr) {
    status = QZKELU_STATUS_WRONG_STATE;
    return true;
  }
  tPlainStatus s = 0;
  iInterconnectBus* bus = manager_->attachToInterconnectBus(args.name.c_str(), s);
  status = s;
  // The bus was really attached and is detached again. The manager counts that detach, though the
  // client did not ask for one, hence the -1. The answer is asked for after a successful attach
  // only, so failed calls use up none of its skip or times.
  if (bus != nullptr && answersWrongly(client, nQzkeluSim::kAnswerVanishingBus)) {
    // Gone after the listing, as this client is to see it.
    tPlainStatus ignored = 0;
    manager_->detachFromInterconnectBus(bus, ignored);
    --callAdjust_[nQzkeluSim::kCountDetachFromInterconnectBus];
    bus = nullptr;
    status = QZKELU_STATUS_UNKNOWN_BUS;
  }
  if (bus == nullptr) return true;
  tPlainStatus ignored = 0;
  results.type = bus->getType(ignored);
  results.bus = entryFor(bus, results.type);
  // The two counts move together: the bus's total keeps its entry alive in forgetIfGone(), the
  // client's share tells disconnect() how often to detach.
  ++buses_[results.bus].attached;
  ++client.attachments[results.bus];
  return true;
}

// The type asked for is returned even when the call fails. A bus is either joined, without calling
// the manager, or made there and entered with this client as its first holder.
bool tManagerHost::on(tClient& client, uint32_t, tCreateBus, const tCreateBus::tArgs& args,
                      tCreateBus::tResults& results, int32_t& status) {
  results.type = args.typeCode;
  if (faulted(client, nQzkeluSim::kCountCreateInterconnectBus, status)) return true;
  if (manager_ == nullptr) {
    status = QZKELU_STATUS_WRONG_STATE;
    return true;
  }
  results.bus = sharedBus(client.connection, args);
  if (results.bus != 0) {
    // Another client made it first: one machine, one manager, one bus.
    buses_[results.bus].holders.push_back(client.connection);
    // Entered like a bus of its own, so that release and disconnect drop this client's hold.
    // listingChanged() is not called, as no bus came or went.
    client.madeBuses.insert(results.bus);
    ++callAdjust_[nQzkeluSim::kCountCreateInterconnectBus];
    log_("client " + std::to_string(client.connection) + ": " + who(client.peer) + " shares bus " +
         args.name.text);
    return true;
  }
  tPlainStatus s = 0;
  tKelText description(args.description.c_str());
  tKelText owner(args.owner.c_str());
  iInterconnectBus* bus =
      manager_->createInterconnectBus(args.name.c_str(), args.classCode, args.typeCode, args.lines,
                                      description, s, args.flags, args.instances, owner);
  status = s;
  if (bus == nullptr) return true;
  results.bus = entryFor(bus, args.typeCode);
  // The shape stored here is what sharedBus() compares with later requests; the type was stored by
  // entryFor(). Without `listed` and a holder other clients could not join the bus.
  tBusEntry& entry = buses_[results.bus];
  entry.listed = true;
  entry.name = args.name.text;
  entry.classCode = args.classCode;
  entry.lines = args.lines;
  entry.holders.assign(1, client.connection);
  client.madeBuses.insert(results.bus);
  listingChanged(client.connection);
  return true;
}

bool tManagerHost::on(tClient& client, uint32_t, tGetBuses, const tGetBuses::tArgs& args,
                      tGetBuses::tResults& results, int32_t& status) {
  if (faulted(client, nQzkeluSim::kCountGetInterconnectBuses, status)) return true;
  int32_t ignored = 0;
  // A failed allocation is shown in `fill` while the status stays 0. The fault counted itself
  // under its own operation, so the listing call it stands in for is added by hand.
  if (faulted(client, nQzkeluSim::kCountListAllocation, ignored)) {
    ++callAdjust_[nQzkeluSim::kCountGetInterconnectBuses];
    results.fill = kFillAllocFailed;
    return true;
  }
  if (manager_ == nullptr) {
    status = QZKELU_STATUS_WRONG_STATE;
    return true;
  }
  tKelTextList names;
  tPlainStatus s = 0;
  manager_->getInterconnectBuses(args.classCode, names, s, args.listCode);
  status = s;
  results.fill = names.allocFailed() ? kFillAllocFailed : kFillSet;
  results.names.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) results.names.emplace_back(names[i].c_str());
  return true;
}

bool tManagerHost::on(tClient& client, uint32_t, tGetLinePool, const tGetLinePool::tArgs& args,
                      tGetLinePool::tResults& results, int32_t& status) {
  if (faulted(client, nQzkeluSim::kCountGetLinePool, status)) return true;
  iInterconnectBus* bus = busOf(args.bus);
  if (bus == nullptr) {
    status = QZKELU_STATUS_UNKNOWN_BUS;
    return true;
  }
  tPlainStatus s = 0;
  bus->getLinePool(results.lines, s);
  status = s;
  // On failure the pool in the answer is marked kFillUnchanged, so it is not taken for an empty
  // pool that was read.
  results.fill = s < 0 ? kFillUnchanged : kFillSet;
  if (s >= 0 && answersWrongly(client, nQzkeluSim::kAnswerOddLinePool)) {
    for (uint32_t line = 0; line < 256; ++line) results.lines.add(line);
  }
  return true;
}

bool tManagerHost::on(tClient& client, uint32_t, tGetName, const tGetName::tArgs& args,
                      tGetName::tResults& results, int32_t& status) {
  results.name.set("");
  if (faulted(client, nQzkeluSim::kCountGetName, status)) return true;
  int32_t ignored = 0;
  // Handled as in tGetBuses: the failure shows in `fill`, the status stays 0, and the name call is
  // counted here because the bus is not asked.
  if (faulted(client, nQzkeluSim::kCountNameAllocation, ignored)) {
    ++callAdjust_[nQzkeluSim::kCountGetName];
    results.fill = kFillAllocFailed;
    return true;
  }
  iInterconnectBus* bus = busOf(args.bus);
  if (bus == nullptr) {
    status = QZKELU_STATUS_UNKNOWN_BUS;
    return true;
  }
  tKelText name;
  tPlainStatus s = 0;
  bus->getName(name, s);
  status = s;
  // A failed allocation outranks a failed status, and that outranks a name that was set.
  results.fill = name.allocFailed() ? kFillAllocFailed : s < 0 ? kFillUnchanged : kFillSet;
  // Copied by length, so a zero byte within the name would not cut it short.
  results.name.text.assign(name.c_str(), name.size());
  if (results.fill == kFillSet && answersWrongly(client, nQzkeluSim::kAnswerOddName)) {
    // A bus named "Bus0" is answered as "~Bus0"; the bus itself keeps its name.
    results.name.text.insert(0, 1, '~');
  }
  return true;
}

bool tManagerHost::on(tClient& client, uint32_t, tCreateRoute, const tCreateRoute::tArgs& args,
                      tCreateRoute::tResults& results, int32_t& status) {
  if (faulted(client, nQzkeluSim::kCountCreateRoute, status)) return true;
  if (routes_ == nullptr) {
    status = QZKELU_STATUS_WRONG_STATE;
    return true;
  }
  tInterconnectRouteRequest r;
  r.sourceBus.assign(args.sourceBus.c_str());
  r.destinationBus.assign(args.destinationBus.c_str());
  r.deviceToken.assign(args.deviceToken.c_str());
  r.deviceNumber = args.deviceNumber;
  r.sourceLine = args.sourceLine;
  r.destinationLine = args.destinationLine;
  r.mruCompatibleWiredOr = args.mruCompatibleWiredOr;
  r.calculateIgnoresReservations = args.calculateIgnoresReservations;
  tKelRouteHandle handle = 0;
  tPlainStatus s = 0;
  routes_->createRoute(r, handle, s);
  status = s;
  results.handle = handle;
  // Handle 0 stands for no route, so there is nothing to record.
  if (handle == 0) return true;
  // The route is deleted at once but its handle is still returned. It is not recorded, so
  // disconnect() will not try to undo it, and the delete is taken off the count because the client
  // did not ask for it.
  if (answersWrongly(client, nQzkeluSim::kAnswerStaleHandle)) {
    // A handle of no route.
    tPlainStatus ignored = 0;
    routes_->deleteRoute(handle, ignored);
    --callAdjust_[nQzkeluSim::kCountDeleteRoute];
    return true;
  }
  // Recorded both ways: the client's set is what disconnect() undoes, and routeOwners_ leads from
  // a handle back to its client when the route is deleted.
  client.routes.insert(handle);
  routeOwners_[handle] = client.connection;
  return true;
}

// Common frame of the calls on an existing route: an armed fault first, then the test that a route
// manager was fetched, then `call` with the handle and a fresh status. The handle is passed on as
// it came, and the manager's status is the answer.
template <class tRouteOp>
bool tManagerHost::routeCall(tClient& client, tOperation op, uint64_t object, int32_t& status,
                             tRouteOp&& call) {
  if (faulted(client, op, status)) return true;
  if (routes_ == nullptr) {
    status = QZKELU_STATUS_WRONG_STATE;
    return true;
  }
  tPlainStatus s = 0;
  call(static_cast<tKelRouteHandle>(object), s);
  status = s;
  return true;
}

bool tManagerHost::on(tClient& client, uint32_t, tReserve, const tReserve::tArgs& args,
                      tReserve::tResults&, int32_t& status) {
  return routeCall(client, nQzkeluSim::kCountReserve, args.object, status,
                   [&](tKelRouteHandle h, tPlainStatus& s) { routes_->reserve(h, s); });
}

bool tManagerHost::on(tClient& client, uint32_t, tProgram, const tProgram::tArgs& args,
                      tProgram::tResults&, int32_t& status) {
  return routeCall(client, nQzkeluSim::kCountProgram, args.object, status,
                   [&](tKelRouteHandle h, tPlainStatus& s) { routes_->program(h, s); });
}

bool tManagerHost::on(tClient& client, uint32_t, tUnprogram, const tUnprogram::tArgs& args,
                      tUnprogram::tResults&, int32_t& status) {
  return routeCall(client, nQzkeluSim::kCountUnprogram, args.object, status,
                   [&](tKelRouteHandle h, tPlainStatus& s) { routes_->unprogram(h, s); });
}

bool tManagerHost::on(tClient& client, uint32_t, tUnreserve, const tUnreserve::tArgs& args,
                      tUnreserve::tResults&, int32_t& status) {
  return routeCall(client, nQzkeluSim::kCountUnreserve, args.object, status,
                   [&](tKelRouteHandle h, tPlainStatus& s) { routes_->unreserve(h, s); });
}

bool tManagerHost::on(tClient& client, uint32_t, tDeleteRoute, const tDeleteRoute::tArgs& args,
                      tDeleteRoute::tResults&, int32_t& status) {
  return routeCall(client, nQzkeluSim::kCountDeleteRoute, args.object, status,
                   [&](tKelRouteHandle handle, tPlainStatus& s) {
                     routes_->deleteRoute(handle, s);
                     // After a failed delete the ownership stays, so disconnect() tries again.
                     if (s < 0) return;
                     // The owner is looked up by handle and not taken to be the caller, which may
                     // be deleting a route another client created.
                     auto owner = routeOwners_.find(handle);
                     if (owner == routeOwners_.end()) return;
                     auto c = clients_.find(owner->second);
                     if (c != clients_.end()) c->second.routes.erase(handle);
                     routeOwners_.erase(owner);
                   });
}

// Load and reset drop the system's objects: refused while another client
// holds any.
template <class tRun>
void tManagerHost::replaceSystem(tClient& client, const char* what, int32_t& status,
                                 std::string& error, tRun&& run) {
  // On refusal `run` is not called, and the status and reason are set here.
  if (othersHoldObjects(client.connection)) {
    status = QZKELU_STATUS_BUSY;
    error = "other clients hold manager objects";
  } else {
    status = run(error);
  }
  // Positive statuses count as success. After a failure the host's tables, the armed faults and
  // the recorded source stay as they were.
  if (status >= 0) {
    afterLoad(client);
    systemSource_ = std::strcmp(what, "reset") == 0
                        ? "embedded default (reset by " + who(client.peer) + ")"
                        : std::string("loaded by ") + who(client.peer);
  }
  log_(std::string(what) + " by " + who(client.peer) +
       (status < 0 ? ": refused (" + std::to_string(status) + ")" : ""));
}

bool tManagerHost::on(tClient& client, uint32_t, tLoad, const tLoad::tArgs& args,
                      tLoad::tResults& results, int32_t& status) {
  replaceSystem(client, "load", status, results.error.text, [&](std::string& error) {
    char message[4096] = "";
    const int32_t s = qzkelu_sim_load(args.description.c_str(), message, sizeof message);
    error = message;
    return s;
  });
  // The text was written through a plain string reference, which leaves the null flag alone, so it
  // is cleared by hand. This holds for an empty text after success as well.
  results.error.null = false;
  return true;
}

bool tManagerHost::on(tClient& client, uint32_t, tReset, const tReset::tArgs&, tReset::tResults&,
                      int32_t& status) {
  // The reset answer has no text member, so a client sees a refusal by its BUSY status alone.
  std::string error;
  replaceSystem(client, "reset", status, error, [](std::string&) { return qzkelu_sim_reset(); });
  return true;
}

// Arms the slot whose name matches, replacing what was armed there and starting its count at 0. A
// null or unknown name returns false. kCount is deduced from both arrays, so a table and a name
// list of different lengths do not compile.
template <size_t kCount>
bool tManagerHost::arm(tFault (&table)[kCount], const char* const (&names)[kCount],
                       const tWireText& name, int32_t status, uint32_t skip, uint32_t times) {
  for (size_t k = 0; k < kCount && !name.null; ++k) {
    if (name.text != names[k]) continue;
    table[k] = tFault{true, status, skip, times, 0};
    return true;
  }
  return false;
}

bool tManagerHost::on(tClient& client, uint32_t, tInjectFault, const tInjectFault::tArgs& args,
                      tInjectFault::tResults&, int32_t& status) {
  if (!arm(client.faults, kOperationNames, args.operation, args.status, args.skip, args.times))
    status = QZKELU_STATUS_BAD_ARGUMENT;
  return true;
}

bool tManagerHost::on(tClient& client, uint32_t, tInjectAnswer, const tInjectAnswer::tArgs& args,
                      tInjectAnswer::tResults&, int32_t& status) {
  // The status is 0 because answersWrongly() does not read it: it matters only whether the answer
  // fires.
  if (!arm(client.answers, nQzkeluSim::kAnswerNames, args.kind, 0, args.skip, args.times))
    status = QZKELU_STATUS_BAD_ARGUMENT;
  return true;
}

// Disarms this client's slots only; calls already faulted stay counted in callAdjust_.
bool tManagerHost::on(tClient& client, uint32_t, tClearFaults, const tClearFaults::tArgs&,
                      tClearFaults::tResults&, int32_t&) {
  for (tFault& fault : client.faults) fault = tFault();
  for (tFault& answer : client.answers) answer = tFault();
  return true;
}

bool tManagerHost::on(tClient&, uint32_t, tPostEvent, const tPostEvent::tArgs& args,
                      tPostEvent::tResults&, int32_t& status) {
  status = qzkelu_sim_postEvent(args.kind, args.bus.c_str());
  return true;
}

bool tManagerHost::on(tClient& client, uint32_t, tDemote, const tDemote::tArgs& args,
                      tDemote::tResults&, int32_t& status) {
  status = qzkelu_sim_demote(args.bus.c_str());
  if (status >= 0) log_("demote " + args.bus.text + " by " + who(client.peer));
  return true;
}

bool tManagerHost::on(tClient&, uint32_t, tFailObservers, const tFailObservers::tArgs&,
                      tFailObservers::tResults&, int32_t&) {
  qzkelu_sim_failObservers();
  return true;
}

bool tManagerHost::on(tClient&, uint32_t, tSnapshot, const tSnapshot::tArgs&,
                      tSnapshot::tResults& results, int32_t&) {
  results.snapshot.set("");
  results.snapshot.text = snapshot();
  return true;
}

// ---- what a client answers itself -------------------------------------------------

bool tManagerHost::on(tClient& client, uint32_t, tListBuses, const tListBuses::tArgs& args,
                      tListBuses::tResults& results, int32_t& status) {
  // The listing itself is counted and faulted as getBuses is.
  tGetBuses::tResults listed;
  // The plain listing handler answers at once and does not use its request id, so 0 will do and
  // its return value can be ignored.
  on(client, 0, tGetBuses{}, tGetBuses::tArgs{args.classCode, args.listCode}, listed, status);
  results.fill = listed.fill;
  results.generation = listGeneration_;
  // Without a listing the answer still carries the generation.
  if (listed.fill != kFillSet) return true;
  results.buses.reserve(listed.names.size());
  // Names come only from a listing the manager gave, so manager_ is not null in this loop.
  for (std::string& name : listed.names) {
    tListedBus described;
    described.classCode = args.classCode;
    // What the client would attach: the bus object of the name, looked at
    // for the client (the system's calls for it are not the client's).
    tPlainStatus s = 0;
    iInterconnectBus* bus = manager_->attachToInterconnectBus(name.c_str(), s);
    uncount(nQzkeluSim::kCountAttachToInterconnectBus);
    if (bus != nullptr && s >= 0) {
      tPlainStatus ignored = 0;
      described.type = bus->getType(ignored);
      tPlainStatus pooled = 0;
      bus->getLinePool(described.lines, pooled);
      uncount(nQzkeluSim::kCountGetLinePool);
      // The entry is kept although the bus is detached below: tAttachListed compares this id
      // later, and a forgotten entry would come back under a new one. A bus whose pool cannot be
      // read is listed without an id.
      if (pooled >= 0) described.bus = entryFor(bus, described.type);
    }
    if (bus != nullptr) {
      tPlainStatus ignored = 0;
      manager_->detachFromInterconnectBus(bus, ignored);
      uncount(nQzkeluSim::kCountDetachFromInterconnectBus);
    }
    described.name = std::move(name);
    results.buses.push_back(std::move(described));
  }
  return true;
}

// Makes good an attach the client has already answered from its own listing, and succeeds only if
// the name still leads to the bus id listed then.
bool tManagerHost::on(tClient& client, uint32_t, tAttachListed, const tAttachListed::tArgs& args,
                      tAttachListed::tResults& results, int32_t& status) {
  // Counted already, by the client that answered it.
  if (manager_ == nullptr) {
    status = QZKELU_STATUS_WRONG_STATE;
    return true;
  }
  tPlainStatus s = 0;
  iInterconnectBus* bus = manager_->attachToInterconnectBus(args.name.c_str(), s);
  uncount(nQzkeluSim::kCountAttachToInterconnectBus);
  // A null bus with a status that is not negative becomes UNKNOWN_BUS, so a success here stands
  // for a real attachment.
  if (bus == nullptr) {
    status = s < 0 ? s : QZKELU_STATUS_UNKNOWN_BUS;
    return true;
  }
  tPlainStatus ignored = 0;
  const uint32_t type = bus->getType(ignored);
  const uint64_t id = entryFor(bus, type);
  // If the client listed id 7 and the bus was since released and made anew as id 9, the name now
  // yields 9. The attach is undone, and an entry that entryFor() may just have made is dropped if
  // nothing else keeps it.
  if (id != args.bus || s < 0) {
    // The name lists another bus now: nothing is taken.
    manager_->detachFromInterconnectBus(bus, ignored);
    uncount(nQzkeluSim::kCountDetachFromInterconnectBus);
    forgetIfGone(id);
    status = s < 0 ? s : QZKELU_STATUS_UNKNOWN_BUS;
    return true;
  }
  ++buses_[id].attached;
  ++client.attachments[id];
  results.attached = 1;
  return true;
}

bool tManagerHost::on(tClient& client, uint32_t id, tWatchBuses, const tWatchBuses::tArgs&,
                      tWatchBuses::tResults& results, int32_t& status) {
  // One is what a client needs; a few more are kept, not an unbounded queue.
  if (client.listWatches.size() >= kListWatchesPerClient) {
    status = QZKELU_STATUS_BUSY;
    results.generation = listGeneration_;
    return true;
  }
  // Answered by listingChanged() when another client changes the listing; a disconnect drops it
  // unanswered.
  client.listWatches.push_back(id);
  return false;
}

bool tManagerHost::on(tClient&, uint32_t, tCountCalls, const tCountCalls::tArgs& args,
                      tCountCalls::tResults&, int32_t& status) {
  // Adds the calls a client answered itself, matched by operation name. An unknown name makes the
  // status BAD_ARGUMENT, but the other entries are still counted.
  for (const tCallCount& count : args.calls) {
    size_t op = 0;
    while (op < kOperationCount && count.operation != kOperationNames[op]) ++op;
    if (op == kOperationCount) {
      status = QZKELU_STATUS_BAD_ARGUMENT;
      continue;
    }
    callAdjust_[op] += count.calls;
  }
  return true;
}

// Differs from tDetachBus in taking from the caller's own attachments alone: without one the
// answer is WRONG_STATE and the manager is not called.
bool tManagerHost::on(tClient& client, uint32_t, tDetachListed, const tDetachListed::tArgs& args,
                      tDetachListed::tResults& results, int32_t& status) {
  // Counted already, by the client that answered it; never another
  // client's attachment.
  auto mine = client.attachments.find(args.bus);
  iInterconnectBus* bus = busOf(args.bus);
  if (mine == client.attachments.end() || bus == nullptr || manager_ == nullptr) {
    status = QZKELU_STATUS_WRONG_STATE;
    return true;
  }
  tPlainStatus s = 0;
  manager_->detachFromInterconnectBus(bus, s);
  uncount(nQzkeluSim::kCountDetachFromInterconnectBus);
  status = s;
  // A failed detach leaves both counts alone, so the attachment is still given back at disconnect.
  if (s < 0) return true;
  --buses_[args.bus].attached;
  // A count of 2 drops to 1 and stays; at 0 the record goes, so disconnect() has nothing left to
  // detach for this bus.
  if (--mine->second == 0) client.attachments.erase(mine);
  forgetIfGone(args.bus);
  results.detached = 1;
  return true;
}

}  // namespace nQzkelud
