// The client side of the manager service: the backend of a process that uses
// the service (QZKELU_SERVER, or qzkelu_sim_connect before first use). Every
// interface of qzkelu.h and every control function forwards to it over one
// connection. The connection is in tRemoteClient.cpp, the calls (each one
// request of the operation table, tRemoteOps.h) in tRemoteCalls.cpp.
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
// at a time), then mutex_ (pending_, buses_, orphans_, observers_, routes_,
// link_ and whether it is being read, broken_, reason_, the watchdog's
// state), then writeMutex_ (each request frame goes out whole; taken with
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
#include <vector>

#include "quarks/localStream.h"
#include "quarks/tMutex.h"
#include "qzkelu/qzkelu.h"
#include "qzkelu/remote/tRemoteProtocol.h"
#include "qzkelu/tBackend.h"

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

  void busLinePool(uint64_t bus, tLineSet& pool, tPlainStatus& status);
  void busName(uint64_t bus, tKelText& name, tPlainStatus& status);
  bool wait(uint64_t observer, uint32_t& kind, tKelText& busName, tPlainStatus& status);
  void cancel(uint64_t observer);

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
  // getInstance of interface 1 (iKelManager) or 2 (iKelManager2).
  bool instance(uint8_t which, tPlainStatus& status);
  tRemoteBus* busFor(uint64_t id, uint32_t type);
  // Sends an attach or create request and gives its bus stand-in; a bus
  // that gets no stand-in goes back with `tGiveBack`.
  template <class tOpDef, class tGiveBack>
  iInterconnectBus* busCall(const typename tOpDef::tArgs& args, tPlainStatus& status);
  uint64_t idOf(iInterconnectBus* bus);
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

  const std::string endpoint_;
  // How long a timed call waits for its response; zero: without limit.
  const tClock::duration callTimeout_;
  quarks::tMutex reconnectMutex_ QUARKS_ACQUIRED_BEFORE(mutex_);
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
};

}  // namespace nQzkeluRemote
