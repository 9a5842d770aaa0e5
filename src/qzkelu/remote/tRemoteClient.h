// The client side of the manager service: the backend of a process that uses
// the service (QZKELU_SERVER, or qzkelu_sim_connect before first use). Every
// interface of qzkelu.h and every control function forwards to it over one
// connection. The connection is in tRemoteClient.cpp, the calls (each one
// request of the operation table, tRemoteOps.h) in tRemoteCalls.cpp.
//
// Some calls are answered from what the client knows (tRemoteCalls.cpp,
// "what the client answers itself"); while bytes wait unread on the
// connection (an answer that may say the listing changed), none is.
//
// Threads: any number of threads may call at once. Each call sends one
// request and blocks until its response. The connection has no reader
// thread of its own: one calling thread at a time reads it (leader and
// followers), hands the responses of the others to them and, once its own
// is in, passes the reading on to a caller still waiting; so a call alone
// reads its own response, and a blocked waitForEvent holds up nobody else.
// A connection that ends while nobody reads is noticed at the next call,
// service() or reconnect(). A watchdog thread
// (started at the first timed call, detached, living as long as the client)
// ends the connection when a call other than waitForEvent has waited longer
// than the call timeout (QZKELU_CALL_TIMEOUT).
// Locks, in the order they may be taken: reconnectMutex_ (one reconnection
// at a time) or settleMutex_ (attachments handed to the service), then
// mutex_ (pending_, buses_, orphans_, observers_, routes_, link_ and whether
// it is being read, broken_, reason_, the watchdog's state, what the client
// knows), then writeMutex_ (each request frame goes out whole; taken with
// mutex_ released on the way of a call).
//
// Ownership: the client owns its bus and observer stand-ins (a bus stand-in
// lives as long as the client, as a manager's bus object may still be named
// after its last detach; after a reconnection the old ones name no bus). It
// is made at first use and never destroyed, so that clients may still call
// it during process exit.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "quarks/localStream.h"
#include "quarks/tMutex.h"
#include "qzkelu/qzkelu.h"
#include "qzkelu/remote/tRemoteProtocol.h"
#include "qzkelu/tBackend.h"
#include "qzkelu/tOperation.h"

namespace nQzkeluRemote {

class tRemoteClient;

class tRemoteBus final : public iInterconnectBus {
 public:
  tRemoteBus(tRemoteClient& client, uint64_t id, uint32_t type)
      : id(id), type(type), client_(client) {}
  ~tRemoteBus() override = default;
  void getLinePool(tLineSet& pool, tPlainStatus& status) override;
  uint32_t getType(tPlainStatus& status) override;
  void getName(tKelText& name, tPlainStatus& status) override;

  // The service's id; 0 (no bus) once the connection it came from is gone.
  std::atomic<uint64_t> id;
  const uint32_t type;
  // Attachments and creations of this bus not yet given back, and whether
  // the bus was released (guarded by the client's mutex_). The stand-in of a
  // listed bus stays, as the bus does; that of a released bus goes with its
  // last hold.
  uint32_t holds = 0;
  bool released = false;
  // What the bus object answers (guarded by the client's mutex_), once
  // known from a listing or from its making: a bus object's name, type and
  // line pool never change, so a held one answers them here.
  bool known = false;
  std::string name;
  tLineSet pool;
  // Of the holds, attachments answered here that the service does not have
  // yet (handed to it ahead of the client's next request), and those handed
  // (given back with detachListed, which leaves alone what the service did
  // not take).
  uint32_t unsent = 0;
  uint32_t handed = 0;

 private:
  tRemoteClient& client_;
};

class tRemoteObserver final : public iKELObserver {
 public:
  tRemoteObserver(tRemoteClient& client, uint64_t id) : id(id), client_(client) {}
  ~tRemoteObserver() override = default;
  bool waitForEvent(uint32_t& kind, tKelText& busName, tPlainStatus& status) override;
  void cancelWait() override;

  const uint64_t id;

 private:
  tRemoteClient& client_;
};

class tRemoteClient final : public iKelManager, public iKelManager2, public nQzkeluSim::tBackend {
 public:
  // Greets the service at `endpoint` over `stream`; a client without a
  // stream (`reason` says why) or whose greeting failed answers every call
  // with QZKELU_STATUS_NO_SERVICE until it reconnects.
  tRemoteClient(std::string endpoint, std::unique_ptr<quarks::tLocalStream> stream,
                std::string reason);

  bool connected();

  // tBackend
  iKelManager* manager(tPlainStatus& status) override;
  iKelManager2* routeManager(tPlainStatus& status) override;
  iKELObserver* createObserver(tPlainStatus& status) override;
  void destroyObserver(iKELObserver* observer) override;
  int32_t load(const char* text, std::string& error) override;
  int32_t loadFile(const char* path, std::string& error) override;
  int32_t reset() override;
  int32_t injectFault(const char* operation, int32_t status, uint32_t skip,
                      uint32_t times) override;
  int32_t injectAnswer(const char* kind, uint32_t skip, uint32_t times) override;
  void clearFaults() override;
  int32_t postEvent(uint32_t kind, const char* busName) override;
  int32_t demote(const char* busName) override;
  void failObservers() override;
  bool snapshot(std::string& text) override;
  int32_t service(std::string& message) override;
  int32_t reconnect(std::string& message) override;

  void releaseInterconnectBus(iInterconnectBus*& bus, tPlainStatus& status) override;
  void detachFromInterconnectBus(iInterconnectBus* bus, tPlainStatus& status) override;
  iInterconnectBus* attachToInterconnectBus(const char* name, tPlainStatus& status) override;
  iInterconnectBus* createInterconnectBus(const char* name, uint32_t classCode, uint32_t typeCode,
                                          const tLineSet& lines, const tKelText& description,
                                          tPlainStatus& status, uint64_t flags, uint32_t instances,
                                          const tKelText& owner) override;
  void getInterconnectBuses(uint32_t classCode, tKelTextList& names, tPlainStatus& status,
                            uint32_t listCode) override;

  void createRoute(const tInterconnectRouteRequest& request, tKelRouteHandle& handle,
                   tPlainStatus& status) override;
  void reserve(tKelRouteHandle handle, tPlainStatus& status) override;
  void program(tKelRouteHandle handle, tPlainStatus& status) override;
  void unprogram(tKelRouteHandle handle, tPlainStatus& status) override;
  void unreserve(tKelRouteHandle handle, tPlainStatus& status) override;
  void deleteRoute(tKelRouteHandle handle, tPlainStatus& status) override;

  // A held bus's name or pool answered from what is known of it; false
  // when it has to be asked.
  bool knownName(const tRemoteBus& bus, tKelText& name);
  bool knownPool(const tRemoteBus& bus, tLineSet& pool);
  void busLinePool(uint64_t bus, tLineSet& pool, tPlainStatus& status);
  void busName(uint64_t bus, tKelText& name, tPlainStatus& status);
  bool wait(uint64_t observer, uint32_t& kind, tKelText& busName, tPlainStatus& status);
  void cancel(uint64_t observer);

  // Sends the calls answered here that the service has not counted yet,
  // without waiting (at exit).
  void sendCallCounts();

 private:
  using tClock = std::chrono::steady_clock;

  struct tPending {
    bool done = false;
    bool lost = false;     // its connection ended first
    bool timed = false;    // the watchdog ends the connection at `deadline`
    bool waiting = false;  // its caller waits for another to read its response
    tClock::time_point deadline;
    std::string payload;
    std::condition_variable ready;
  };

  // Sends the request `frame` and waits for its response, which it leaves
  // whole in `response`; returns the response's status. A lost service
  // gives QZKELU_STATUS_NO_SERVICE and an empty response. A `timed` call
  // that gets no response within the call timeout ends the connection (so
  // it and every other pending call give QZKELU_STATUS_NO_SERVICE); an
  // untimed one (waitForEvent) waits until its response or the end of the
  // connection.
  int32_t call(uint32_t id, const std::string& frame, std::string& response, bool timed = true);
  // One connection to the service. What it has read but not yet handed out
  // (frames, buffer) is touched only by the caller that reads it: the one
  // that set `reading` (guarded by mutex_).
  struct tLink {
    explicit tLink(std::shared_ptr<quarks::tLocalStream> s) : stream(std::move(s)) {}
    const std::shared_ptr<quarks::tLocalStream> stream;
    tFrameReader frames;
    std::vector<char> buffer;
    bool reading = false;
  };
  // Reads `link` for every caller until `mine` is answered or the
  // connection ends, then passes the reading on to a waiting caller.
  void lead(tLink& link, tPending& mine);
  // Hands every whole frame read so far to its caller (and the watch's
  // answer to what the client knows); `answered` when `mine` was among them.
  // False on a frame that cannot be read.
  bool deliver(tLink& link, const tPending* mine, bool& answered);
  // Reads what the connection holds already, without waiting, when nobody
  // else reads it: the answers to requests sent ahead, the watch's, and the
  // end of a service gone. Called before the answers from what the client
  // knows that a change or a loss elsewhere can make stale (manager
  // instances, the listing, attachments); a held bus's name and pool never
  // change.
  void drainUnread();
  // Wakes a caller that waits for its response, to read in turn.
  void passReading() QUARKS_REQUIRES(mutex_);
  uint32_t newId();
  // One request of the operation `tOpDef` (tRemoteOps.h); its status, its
  // results decoded (left at their defaults when the response is bad).
  template <class tOpDef>
  int32_t request(const typename tOpDef::tArgs& args, typename tOpDef::tResults& results);
  // An operation on one object without results, its status applied to
  // `status` when not 0.
  template <class tOpDef>
  void onObject(uint64_t object, tPlainStatus& status);
  // An operation without arguments or results; its status.
  template <class tOpDef>
  int32_t bare();
  // Before a request of `op` goes out: the attachments answered here are
  // handed to the service (written at once, not waited for), and the frame
  // of the calls answered here (empty when they wait for a later request)
  // is returned, to go out ahead of the request.
  std::string settle(uint8_t op);
  // getInterconnectBuses as listBuses, which also tells what each listed
  // bus answers; its watchBuses goes out with it unless one is out.
  void listBuses(uint32_t classCode, tKelTextList& names, tPlainStatus& status, uint32_t listCode);
  void faultsArmed();
  void faultsCleared();
  // Before a change of the listing by this client: what it knows of
  // `bus`'s name (every name for null) goes.
  void changingListing(const iInterconnectBus* bus, bool all);
  // Whether calls may be answered from what the client knows: connected,
  // and no fault or wrong answer of this client armed.
  bool answersHere() QUARKS_REQUIRES(mutex_) { return !broken_ && !faultsArmed_; }
  // One call of `op` answered here.
  void countHere(size_t op) QUARKS_REQUIRES(mutex_);
  std::string callCountsFrame() QUARKS_REQUIRES(mutex_);
  // Writes `frames` on the current connection without waiting for their
  // answers; false when the connection is lost.
  bool sendAhead(const std::string& frames);
  // Drops what the client knows of the service (a new connection).
  void forgetKnowledge() QUARKS_REQUIRES(mutex_);
  // getInstance of interface 1 (iKelManager) or 2 (iKelManager2).
  bool instance(uint8_t which, tPlainStatus& status);
  tRemoteBus* busFor(uint64_t id, uint32_t type);
  // The stand-in of bus `id`, made when there is none.
  tRemoteBus* standFor(uint64_t id, uint32_t type) QUARKS_REQUIRES(mutex_);
  // Sends an attach or create request and gives its bus stand-in; a bus
  // that gets no stand-in goes back with `tGiveBack`.
  template <class tOpDef, class tGiveBack>
  iInterconnectBus* busCall(const typename tOpDef::tArgs& args, tPlainStatus& status);
  uint64_t idOf(iInterconnectBus* bus);
  // The stand-in that `bus` is, or null for a bus of nothing.
  tRemoteBus* standOf(const iInterconnectBus* bus) QUARKS_REQUIRES(mutex_);
  // One attachment or creation of `bus` given back at the service; `release`
  // when the service released the bus itself.
  void dropHold(iInterconnectBus* bus, bool release);
  // A load or reset dropped every route of the system.
  void forgetRoutes();
  // Greets the service over the current connection; false (the connection
  // broken, reason_ set) when the greeting fails.
  bool greet();
  // Ends the connection of `stream` when it is still the current one.
  void breakConnection(const quarks::tLocalStream* stream);
  // Ends the current connection: closes it and fails every pending call.
  void endConnection() QUARKS_REQUIRES(mutex_);
  // Ends the connection when the service has ended it while nobody read.
  void noticeEnd() QUARKS_REQUIRES(mutex_);
  // The watchdog: ends the connection when a timed call's deadline passes.
  void watch();

  // A listed bus as the last listing gave it.
  struct tListed {
    uint64_t bus = 0;
    uint32_t type = 0;
    tLineSet pool;
  };

  const std::string endpoint_;
  // How long a timed call waits for its response; zero: without limit.
  const tClock::duration callTimeout_;
  quarks::tMutex reconnectMutex_ QUARKS_ACQUIRED_BEFORE(mutex_);
  // Held while attachments answered here are handed to the service, and by
  // a detach while it decides whether the service has its bus, so that a
  // detachListed never overtakes its attachListed.
  quarks::tMutex settleMutex_ QUARKS_ACQUIRED_BEFORE(mutex_);
  quarks::tMutex mutex_ QUARKS_ACQUIRED_BEFORE(writeMutex_);
  quarks::tMutex writeMutex_;
  std::shared_ptr<tLink> link_ QUARKS_GUARDED_BY(mutex_);
  uint32_t nextId_ QUARKS_GUARDED_BY(mutex_) = 1;  // never reused, across connections too
  bool broken_ QUARKS_GUARDED_BY(mutex_) = false;
  bool everConnected_ QUARKS_GUARDED_BY(mutex_) = false;
  // Why the last connection could not be made.
  std::string reason_ QUARKS_GUARDED_BY(mutex_);
  std::map<uint32_t, tPending*> pending_ QUARKS_GUARDED_BY(mutex_);
  std::map<uint64_t, std::unique_ptr<tRemoteBus>> buses_ QUARKS_GUARDED_BY(mutex_);
  // The ids of buses_'s stand-ins by address, so that a bus a caller passes
  // is found without a walk (and one of nothing is not taken for one).
  std::unordered_map<const iInterconnectBus*, uint64_t> standIds_ QUARKS_GUARDED_BY(mutex_);
  // Stand-ins of an ended connection.
  std::vector<std::unique_ptr<tRemoteBus>> orphans_ QUARKS_GUARDED_BY(mutex_);
  std::map<const iKELObserver*, std::unique_ptr<tRemoteObserver>> observers_
      QUARKS_GUARDED_BY(mutex_);
  std::set<tKelRouteHandle> routes_ QUARKS_GUARDED_BY(mutex_);  // made and not yet deleted
  bool watching_ QUARKS_GUARDED_BY(mutex_) = false;             // the watchdog runs
  // The watchdog's wake-up: a timed call was registered whose deadline
  // comes before watchUntil_, when the watchdog looks again by itself.
  std::condition_variable watchdog_;
  tClock::time_point watchUntil_ QUARKS_GUARDED_BY(mutex_) = tClock::time_point::min();
  // The current connection was ended by the watchdog.
  bool timedOut_ QUARKS_GUARDED_BY(mutex_) = false;

  // What the client knows of the service's answers (see settle()). The
  // manager instances found present on this connection.
  bool managerKnown_[2] QUARKS_GUARDED_BY(mutex_) = {false, false};
  // This client armed a fault or a wrong answer since its last clearFaults,
  // load or reset: every call goes to the service.
  bool faultsArmed_ QUARKS_GUARDED_BY(mutex_) = false;
  // The listing by name, while a watchBuses request (listWatch_) is out;
  // its answer (a change of the listing) drops it.
  std::map<std::string, tListed> listed_ QUARKS_GUARDED_BY(mutex_);
  uint32_t listWatch_ QUARKS_GUARDED_BY(mutex_) = 0;
  // Listings of a generation below it are out of date.
  uint64_t listFreshFrom_ QUARKS_GUARDED_BY(mutex_) = 0;
  // This client's own changes of the listing (made and released buses,
  // loads, resets) begun; the service does not tell a client of its own, so
  // a listing that one overtook is not kept.
  uint64_t ownChanges_ QUARKS_GUARDED_BY(mutex_) = 0;
  // Unsent attachments of all stand-ins.
  uint32_t unsentTotal_ QUARKS_GUARDED_BY(mutex_) = 0;
  // Calls answered here not yet counted at the service, by operation.
  uint32_t counted_[nQzkeluSim::kOperationCount] QUARKS_GUARDED_BY(mutex_) = {};
  uint32_t countedTotal_ QUARKS_GUARDED_BY(mutex_) = 0;
};

}  // namespace nQzkeluRemote
