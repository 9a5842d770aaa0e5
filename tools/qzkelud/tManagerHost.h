// The manager service's dispatcher: runs each client's requests on the
// process's own simulated system (through qzkelu's public interfaces, in
// process) and keeps what belongs to which connection, so that a closed
// connection leaves nothing behind.
//
// Threads: the service's I/O threads call the member functions one at a
// time (the service holds its host lock around each call), so the tables
// below need no lock of their own; a client's link is used only from the
// I/O thread of its connection, or through post(). A wait costs no
// thread: it is an entry in its observer's queue of pending waits. Each
// observer that has been waited on has one thread of its own, which takes
// one event at a time from the observer (only while a wait is pending, so
// that events nobody asked for stay with the observer), answers the oldest
// pending wait with it and hands the answer back through tClientLink::post.
// That thread touches only its observer and its queue.
//
// Limits (tHostLimits): observers per client, and pending waits per client
// on all its observers. A wait beyond its client's limit, or one whose
// observer's thread cannot be started, is answered at once, false with
// QZKELU_STATUS_BUSY; the service goes on.
//
// Ownership: the host owns the clients' records and, for each record, the
// manager objects made for it (routes by handle, attachments and made buses
// by bus id, observers), until the client gives them back or disconnects.
//
// Made buses are shared: a client that makes a bus another client made, of
// the same class, type and lines, takes a hold on it (as each process's bus
// manager makes the chassis' clock bus for its own sessions). The bus goes
// from the system when its last holder releases it or disconnects.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quarks/tMutex.h"
#include "qzkelu/qzkelu.h"
#include "qzkelu/remote/tRemoteOps.h"
#include "qzkelu/tAnswerFaults.h"
#include "qzkelu/tOperation.h"
#include "tLogLimiter.h"

namespace nQzkelud {

// The operations whose calls the system counts and a client may fault, in
// the order of the snapshot's "calls".
using nQzkeluSim::kOperationCount;
using nQzkeluSim::kOperationNames;
using nQzkeluSim::tOperation;

// How the host reaches one connection.
class tClientLink {
 public:
  virtual ~tClientLink() = default;
  // Queues a response frame (I/O thread only).
  virtual void send(std::string frame) = 0;
  // Runs `task` on the I/O thread (any thread); dropped once the connection
  // is closed.
  virtual void post(std::function<void()> task) = 0;
};

// Who a client is, as its log lines and the snapshot name it.
struct tPeer {
  uint64_t connection = 0;
  unsigned long pid = 0;
  std::string program = "?";
};

// What one client may hold at once.
struct tHostLimits {
  // Observers; an observerCreate beyond it is refused with QZKELU_STATUS_BUSY.
  size_t observersPerClient = 64;
  // Pending waits, on all the client's observers; a wait beyond it is
  // answered at once, false with QZKELU_STATUS_BUSY.
  size_t waitsPerClient = 8192;
};

// Starts the thread of an observer's waits; throws std::system_error when
// no thread can be started (as std::thread does).
using tThreadStarter = std::function<std::thread(std::function<void()>)>;

class tManagerHost {
 public:
  // `log` receives one line per event worth a log line. `start` replaces
  // std::thread's constructor for the observers' threads (empty: std::thread).
  explicit tManagerHost(std::function<void(const std::string&)> log, tHostLimits limits = {},
                        tThreadStarter start = {});
  ~tManagerHost();
  tManagerHost(const tManagerHost&) = delete;
  tManagerHost& operator=(const tManagerHost&) = delete;

  void connect(uint64_t connection, tClientLink& link, const tPeer& peer);
  // Answers one request payload (now, or later for a wait); false, with the
  // reason, when it is malformed (the connection is then to be closed).
  bool handle(uint64_t connection, const std::string& payload, std::string& reason);
  // Gives back everything the connection held; logs why it closed and what
  // it released.
  void disconnect(uint64_t connection, const std::string& reason);
  // Connections now open.
  size_t clients() const { return clients_.size(); }
  // What the service status names as the system served (a file, or the
  // embedded default); a client's load replaces it.
  void describeSystem(const std::string& source) { systemSource_ = source; }

 private:
  struct tFault {
    bool active = false;
    int32_t status = 0;
    uint32_t skip = 0;
    uint32_t times = 0;
    uint64_t seen = 0;
  };
  // An observer's pending waits (request ids, oldest first), shared by the
  // I/O thread, which adds them, and the observer's thread, which answers
  // them. `inside` while that thread is in the observer's waitForEvent (or
  // on its way in). Once `closing`, the thread does not enter again, and the
  // observer is destroyed only when it is not inside: a thread about to
  // enter must not find the observer gone.
  struct tWaitQueue {
    quarks::tMutex mutex;
    std::condition_variable changed;
    std::deque<uint32_t> waits QUARKS_GUARDED_BY(mutex);
    bool closing QUARKS_GUARDED_BY(mutex) = false;
    bool inside QUARKS_GUARDED_BY(mutex) = false;
  };
  struct tObserverHost {
    iKELObserver* local = nullptr;
    std::shared_ptr<tWaitQueue> queue = std::make_shared<tWaitQueue>();
    std::thread thread;  // started at the first wait
  };
  struct tClient {
    uint64_t connection = 0;
    tClientLink* link = nullptr;
    tPeer peer;
    bool greeted = false;
    std::chrono::system_clock::time_point since;  // connected
    tFault faults[kOperationCount];
    tFault answers[nQzkeluSim::kAnswerKindCount];  // wrong answers (status unused)
    std::set<tKelRouteHandle> routes;
    std::map<uint64_t, uint32_t> attachments;  // bus id -> times attached
    std::set<uint64_t> madeBuses;
    std::map<uint64_t, std::unique_ptr<tObserverHost>> observers;
    std::vector<uint32_t> listWatches;  // watchBuses requests not yet answered
    bool holdsObjects() const {
      return !routes.empty() || !attachments.empty() || !madeBuses.empty() || !observers.empty();
    }
  };
  // A bus object of the system as the clients know it.
  struct tBusEntry {
    iInterconnectBus* bus = nullptr;
    uint32_t type = 0;
    uint32_t attached = 0;  // by all clients
    bool listed = true;     // still listed (not released, not replaced by a load)
    // A bus made by clients: its shape, and its holders' connections in the
    // order they took their holds (empty for the system's own buses).
    std::string name;
    uint32_t classCode = 0;
    tLineSet lines;
    std::vector<uint64_t> holders;
  };

  // Counts a call of `op` against the client's faults; true (with the
  // fault's status) when it fires. A fired fault is counted as a call of
  // the system, which never sees it.
  bool faulted(tClient& client, tOperation op, int32_t& status);
  // Counts one call against `fault` (skip, then times); true when it fires.
  static bool fires(tFault& fault);
  // Counts a call that forms the answer `kind`; true when it is to be wrong.
  bool answersWrongly(tClient& client, nQzkeluSim::tAnswerKind kind);
  // The made bus of the request's name and shape that others hold and this
  // client does not; 0 when there is none.
  uint64_t sharedBus(uint64_t connection, const nQzkeluRemote::tCreateBus::tArgs& request) const;
  // Drops `connection`'s hold on a made bus; true when others still hold it.
  bool dropHold(uint64_t id, uint64_t connection);
  uint64_t entryFor(iInterconnectBus* bus, uint32_t type);
  iInterconnectBus* busOf(uint64_t id);
  void forgetIfGone(uint64_t id);
  bool othersHoldObjects(uint64_t connection) const;
  void afterLoad(tClient& client);
  // The listing of buses changed by `changer`: a new generation, and every
  // other client's watches answered, posted to each watcher's own I/O thread
  // as the change is made (the changer knows what it changed).
  void listingChanged(uint64_t changer);
  // The system's call of `op` that served only the service: not counted.
  void uncount(tOperation op) { --callAdjust_[op]; }
  // Answers the observer's pending waits false (through `link`, after what
  // its thread answered; none when `link` is null), stops its thread and
  // destroys it.
  void destroyObserver(tObserverHost& host, tClientLink* link);
  // The body of an observer's thread: answers its pending waits in order.
  static void answerWaits(iKELObserver* local, const std::shared_ptr<tWaitQueue>& queue,
                          tClientLink* link);
  size_t pendingWaits(const tClient& client) const;
  void logDisconnect(const tClient& client, const std::string& reason);
  std::string snapshot();
  // The serviceStatus JSON object, without the clients of `asker`'s process.
  std::string serviceStatus(const tClient& asker) const;
  template <class tExtra>
  static size_t decorate(const std::string& text, size_t array, std::string& out, size_t& copied,
                         tExtra&& extra);
  // Arms the entry of `table` that `name` names in `names`; false for none.
  template <size_t kCount>
  static bool arm(tFault (&table)[kCount], const char* const (&names)[kCount],
                  const nQzkeluRemote::tWireText& name, int32_t status, uint32_t skip,
                  uint32_t times);
  template <class tRouteOp>
  bool routeCall(tClient& client, tOperation op, uint64_t object, int32_t& status, tRouteOp&& call);
  template <class tRun>
  void replaceSystem(tClient& client, const char* what, int32_t& status, std::string& error,
                     tRun&& run);

  // One handler per operation of tRemoteOps.h: fills the results and the
  // status of the response; false when the response goes out later (a wait,
  // or an observer's destruction after the waits it woke).
#define QZKELUD_HANDLER(tOpDef)                                                               \
  bool on(tClient& client, uint32_t id, nQzkeluRemote::tOpDef,                                \
          const nQzkeluRemote::tOpDef::tArgs& args, nQzkeluRemote::tOpDef::tResults& results, \
          int32_t& status)
  QZKELUD_HANDLER(tHello);
  QZKELUD_HANDLER(tGetInstance);
  QZKELUD_HANDLER(tObserverCreate);
  QZKELUD_HANDLER(tObserverDestroy);
  QZKELUD_HANDLER(tWaitForEvent);
  QZKELUD_HANDLER(tCancelWait);
  QZKELUD_HANDLER(tReleaseBus);
  QZKELUD_HANDLER(tDetachBus);
  QZKELUD_HANDLER(tAttachBus);
  QZKELUD_HANDLER(tCreateBus);
  QZKELUD_HANDLER(tGetBuses);
  QZKELUD_HANDLER(tGetLinePool);
  QZKELUD_HANDLER(tGetName);
  QZKELUD_HANDLER(tCreateRoute);
  QZKELUD_HANDLER(tReserve);
  QZKELUD_HANDLER(tProgram);
  QZKELUD_HANDLER(tUnprogram);
  QZKELUD_HANDLER(tUnreserve);
  QZKELUD_HANDLER(tDeleteRoute);
  QZKELUD_HANDLER(tLoad);
  QZKELUD_HANDLER(tReset);
  QZKELUD_HANDLER(tInjectFault);
  QZKELUD_HANDLER(tClearFaults);
  QZKELUD_HANDLER(tPostEvent);
  QZKELUD_HANDLER(tDemote);
  QZKELUD_HANDLER(tFailObservers);
  QZKELUD_HANDLER(tSnapshot);
  QZKELUD_HANDLER(tInjectAnswer);
  QZKELUD_HANDLER(tListBuses);
  QZKELUD_HANDLER(tAttachListed);
  QZKELUD_HANDLER(tWatchBuses);
  QZKELUD_HANDLER(tCountCalls);
  QZKELUD_HANDLER(tDetachListed);
  QZKELUD_HANDLER(tServiceStatus);
#undef QZKELUD_HANDLER

  std::function<void(const std::string&)> log_;
  tLogLimiter silentDisconnects_, noThread_;
  tHostLimits limits_;
  tThreadStarter start_;
  iKelManager* manager_ = nullptr;
  iKelManager2* routes_ = nullptr;
  std::map<uint64_t, tClient> clients_;
  std::map<uint64_t, tBusEntry> buses_;
  std::map<iInterconnectBus*, uint64_t> busIds_;
  uint64_t nextBusId_ = 1;
  uint64_t nextObserverId_ = 1;
  std::map<tKelRouteHandle, uint64_t> routeOwners_;
  // Counts the changes of the listing (loads, resets, made and released
  // buses).
  uint64_t listGeneration_ = 1;
  // What the snapshot's "calls" add to the system's own counts: calls that a
  // client's fault answered or that a shared bus spared the system (+), and
  // the system's calls that only made a wrong answer (-).
  int64_t callAdjust_[kOperationCount] = {};
  // For the service status: when the service started, and what it serves.
  const std::chrono::system_clock::time_point started_ = std::chrono::system_clock::now();
  const std::chrono::steady_clock::time_point startedSteady_ = std::chrono::steady_clock::now();
  std::string systemSource_ = "embedded default";
};

}  // namespace nQzkelud
