// The client side of the manager service: when a process uses the service
// (QZKELU_SERVER, or qzkelu_sim_connect before first use), every interface
// of qzkelu.h and every control function forwards to it over one connection.
//
// Threads: any number of threads may call at once. Each call sends one
// request and blocks until its response; one reader thread hands responses
// to their callers, so a blocked waitForEvent holds up nobody else; it runs
// detached until the connection ends.
// mutex_ guards pending_, buses_, observers_ and broken_; writeMutex_ makes
// each request frame go out whole. Neither is held while the other is taken.
//
// Ownership: the client owns its bus and observer stand-ins (a bus stand-in
// lives as long as the connection, as a manager's bus object may still be
// named after its last detach). It is made at first use and never destroyed,
// so that clients may still call it during process exit.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "quarks/localStream.h"
#include "qzkelu/qzkelu.h"
#include "qzkelu/remote/tRemoteProtocol.h"

namespace nQzkeluRemote {

class tRemoteClient;

// The process's client when it uses the service; null when it uses the
// in-process system. The first call decides (QZKELU_SERVER).
tRemoteClient* remoteClient();
// Makes the process use the service at `endpoint` ("default": the user's
// default endpoint). 0; QZKELU_STATUS_BAD_ARGUMENT for null;
// QZKELU_STATUS_WRONG_STATE once the process has decided;
// QZKELU_STATUS_NO_SERVICE when nothing answers (nothing decided then) or
// the service refused the greeting (the process then stays its client).
int32_t connectService(const char* endpoint);

class tRemoteBus final : public iInterconnectBus {
 public:
  tRemoteBus(tRemoteClient& client, uint64_t id, uint32_t type)
      : id(id), type(type), client_(client) {}
  ~tRemoteBus() override = default;
  void getLinePool(tLineSet& pool, tPlainStatus& status) override;
  uint32_t getType(tPlainStatus& status) override;
  void getName(tKelText& name, tPlainStatus& status) override;

  const uint64_t id;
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

class tRemoteClient final : public iKelManager, public iKelManager2 {
 public:
  // Connects; a client whose connection failed answers every call with
  // QZKELU_STATUS_NO_SERVICE.
  explicit tRemoteClient(std::unique_ptr<quarks::tLocalStream> stream);

  bool connected();

  iKelManager* manager(tPlainStatus& status);
  iKelManager2* routeManager(tPlainStatus& status);
  iKELObserver* createObserver(tPlainStatus& status);
  // False when `observer` is none of this client's.
  bool destroyObserver(iKELObserver* observer);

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

  int32_t load(const char* text, std::string& error);
  int32_t loadFile(const char* path, std::string& error);
  int32_t reset();
  int32_t injectFault(const char* operation, int32_t status, uint32_t skip, uint32_t times);
  void clearFaults();
  int32_t postEvent(uint32_t kind, const char* busName);
  int32_t demote(const char* busName);
  void failObservers();
  std::string snapshot();

 private:
  struct tPending {
    bool done = false;
    std::string payload;
    std::condition_variable ready;
  };

  // Sends `request` and waits for its response, which it leaves whole in
  // `response`; returns the response's status. A lost service gives
  // QZKELU_STATUS_NO_SERVICE and an empty response.
  int32_t call(uint32_t id, const tWriter& request, std::string& response);
  uint32_t newId();
  // call(), its status applied to `status` when not 0.
  void exchange(uint32_t id, const tWriter& request, std::string& reply, tPlainStatus& status);
  // getInstance of interface 1 (iKelManager) or 2 (iKelManager2).
  bool instance(uint8_t which, tPlainStatus& status);
  // A call whose response holds only a status, applied to `status` when
  // not 0.
  void simple(tOp op, uint64_t object, tPlainStatus& status);
  int32_t simple(tWriter request, uint32_t id);
  void readLoop();
  void breakConnection();
  tRemoteBus* busFor(uint64_t id, uint32_t type);
  // Sends an attach or create request and gives its bus stand-in; a bus
  // that gets no stand-in goes back with `giveBack`.
  iInterconnectBus* busCall(uint32_t id, const tWriter& request, tOp giveBack,
                            tPlainStatus& status);
  uint64_t idOf(iInterconnectBus* bus);
  // One attachment or creation of `bus` given back at the service; `release`
  // when the service released the bus itself.
  void dropHold(iInterconnectBus* bus, bool release);

  std::unique_ptr<quarks::tLocalStream> stream_;
  std::mutex writeMutex_;
  std::mutex mutex_;
  uint32_t nextId_ = 1;
  bool broken_ = false;
  std::map<uint32_t, tPending*> pending_;
  std::map<uint64_t, std::unique_ptr<tRemoteBus>> buses_;
  std::map<const iKELObserver*, std::unique_ptr<tRemoteObserver>> observers_;
};

}  // namespace nQzkeluRemote
