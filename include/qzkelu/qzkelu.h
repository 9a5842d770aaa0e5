// The interconnect manager's client interface: bus listing and attachment,
// routes, and observers of manager events.
//
// libqzkelu is a simulator of the interconnect manager, not a driver: it
// implements this interface over a simulated system (qzkelu_sim.h), for the
// adaptor's tests, demos and kelra.
//
// Every call takes a plain status (0 on entry to a sequence of calls):
// negative is an error, positive a warning. All objects may be used from any
// thread; each call is atomic with respect to the others.
#pragma once

#include <cstdint>

#include "qzkelu/qzkeluExport.h"
#include "qzkelu/qzkeluTypes.h"

// Codes used by the interconnect manager.
constexpr uint32_t kKelClassTrig = kelCode("trig");
constexpr uint32_t kKelListDefault = kelCode("dflt");
constexpr uint32_t kKelTypeClock = kelCode("pc10");

// Route handles: 0 means none.
typedef uintptr_t tKelRouteHandle;

// One interconnect bus, as returned by attaching or creating. Owned by the
// manager; given back with detachFromInterconnectBus (attached buses) or
// releaseInterconnectBus (created buses).
class iInterconnectBus {
 public:
  // The lines a client may use.
  virtual void getLinePool(tLineSet& pool, tPlainStatus& status) = 0;
  // The bus type code.
  virtual uint32_t getType(tPlainStatus& status) = 0;
  // The name under which the bus is listed.
  virtual void getName(tKelText& name, tPlainStatus& status) = 0;

 protected:
  virtual ~iInterconnectBus() = default;
};

class iKelManager {
 public:
  // The process's manager; null with a negative status when unavailable.
  QZKELU_EXPORT static iKelManager* getInstance(tPlainStatus& status);

  // Deletes a bus made by createInterconnectBus; clears `bus`.
  virtual void releaseInterconnectBus(iInterconnectBus*& bus, tPlainStatus& status) = 0;
  // Gives back an attached bus.
  virtual void detachFromInterconnectBus(iInterconnectBus* bus, tPlainStatus& status) = 0;
  // Attaches to a listed bus; null with a negative status when unknown.
  virtual iInterconnectBus* attachToInterconnectBus(const char* name, tPlainStatus& status) = 0;
  // Makes a bus of the client's own that lists, names and attaches like the
  // manager's buses. `description`, `flags`, `instances` and `owner` are
  // passed through (the adaptor passes "", 0, 1, "").
  virtual iInterconnectBus* createInterconnectBus(const char* name, uint32_t classCode,
                                                  uint32_t typeCode, const tLineSet& lines,
                                                  const tKelText& description, tPlainStatus& status,
                                                  uint64_t flags, uint32_t instances,
                                                  const tKelText& owner) = 0;
  // Appends the names of all buses of `classCode` to `names`, in a stable
  // order.
  virtual void getInterconnectBuses(uint32_t classCode, tKelTextList& names, tPlainStatus& status,
                                    uint32_t listCode) = 0;

 protected:
  virtual ~iKelManager() = default;
};

// What a client asks createRoute for.
struct tInterconnectRouteRequest {
  tKelText sourceBus;
  tKelText destinationBus;
  tKelText deviceToken;
  uint32_t deviceNumber = 0xFFFFFFFFu;
  uint32_t sourceLine = 0;
  uint32_t destinationLine = 0;
  uint8_t mruCompatibleWiredOr = 0;
  uint8_t calculateIgnoresReservations = 0;
};

class iKelManager2 {
 public:
  QZKELU_EXPORT static iKelManager2* getInstance(tPlainStatus& status);

  // Makes a route object; `handle` stays 0 when the route cannot be made.
  virtual void createRoute(const tInterconnectRouteRequest& request, tKelRouteHandle& handle,
                           tPlainStatus& status) = 0;
  virtual void reserve(tKelRouteHandle handle, tPlainStatus& status) = 0;
  virtual void program(tKelRouteHandle handle, tPlainStatus& status) = 0;
  virtual void unprogram(tKelRouteHandle handle, tPlainStatus& status) = 0;
  virtual void unreserve(tKelRouteHandle handle, tPlainStatus& status) = 0;
  // Deletes the route object in any state (its reservation goes with it).
  virtual void deleteRoute(tKelRouteHandle handle, tPlainStatus& status) = 0;

 protected:
  virtual ~iKelManager2() = default;
};

// Event kinds.
constexpr uint32_t kKelEventCancelled = 0;
constexpr uint32_t kKelEventDemoted = 2;

class iKELObserver {
 public:
  QZKELU_EXPORT static iKELObserver* create(tPlainStatus& status);
  // Wakes a waiter and deletes the observer. Null does nothing.
  QZKELU_EXPORT static void destroy(iKELObserver* observer);

  // Blocks until an event arrives (true, its kind and bus name), a cancel
  // (true, kind 0), or the observer fails (false).
  virtual bool waitForEvent(uint32_t& kind, tKelText& busName, tPlainStatus& status) = 0;
  // Makes a blocked (or the next) waitForEvent return promptly.
  virtual void cancelWait() = 0;

 protected:
  virtual ~iKELObserver() = default;
};
