// The demotion tracker: tells sessions, through the demotion function their
// host gave at creation, when the interconnect manager demotes reservations
// on a bus that carries one of their terminals. Each session is told at most
// once.
//
// There is one tracker for the library (create/destroy at load and unload).
// It runs one worker thread, which exists exactly while the bus map is not
// empty, and waits there on the manager's observer.
//
// Locks, always taken in this order:
// - registrationLock_ (outer): registration, unregistration, starting and
//   stopping the worker. Guards controller_ and the writes of observer_ made
//   while no worker runs.
// - tableLock_ (inner): busMap_ and demotionTable_. Held while demotion
//   functions run on the worker thread. busMap_ is written only with both
//   locks held, so the registration lock alone suffices to read it.
//   demotionTable_ is also written by the worker, so it is read only under
//   this lock. While the worker runs, it alone replaces observer_, and does
//   so under this lock; the stop sequence cancels the wait under it too.
//
// A demotion function runs on the worker thread with the table lock held: it
// must not create or destroy sessions (the registration lock may belong to a
// thread that waits for the worker).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string_view>

#include "quarks/synchronization.h"
#include "quarks/thread.h"
#include "qzhuxu/tQzAllocator.h"
#include "qzkelra/qzkelra.h"
#include "qzkelu/qzkelu.h"
#include "status/tFixedStatus.h"
#include "status/tStatus.h"

class tStatusTranslator;

namespace RoutingAdaptor {

class tSession;

class tDemotionTracker : public nQZORBA000::iThread {
 public:
  // The reason code passed to every demotion function.
  static constexpr uint32_t kDemotionReason = 101;

  // Makes the library's tracker (nothing when `status` holds an error or a
  // tracker exists). Its memory comes from the platform allocator (out of
  // memory gives QZKELRA_ERROR_PLATFORM_MEMORY_FULL without details); its
  // constructor reports into `status`. A tracker whose locks failed stays in
  // place so that destroy() finds it: the caller destroys it when `status`
  // is negative.
  static void create(tStatus& status);
  // Destroys the library's tracker; nothing when there is none. Every session
  // must have been unregistered (the worker is not stopped here).
  static void destroy();
  // The library's tracker, or null outside create .. destroy.
  static tDemotionTracker* instance();

  // Initialises both locks; a lock that cannot be made reports
  // QZKELRA_ERROR_PLATFORM_MEMORY_FULL into `status`. Nothing is started.
  explicit tDemotionTracker(tStatus& status);
  // Frees both tables and deletes both locks.
  ~tDemotionTracker() override;
  tDemotionTracker(const tDemotionTracker&) = delete;
  tDemotionTracker& operator=(const tDemotionTracker&) = delete;

  // Enters `session` (not owned; it stays alive until unregisterSession) with
  // its function and context; an entry for it already there is kept. Starts
  // the worker when the session's terminals name a bus and none runs. On
  // failure (out of memory, the observer or the thread cannot be made) the
  // session is unregistered again and the failure passes on as an exception.
  // A null session or function registers nothing.
  void registerSession(tSession* session, qzDemotionFunction function, void* context)
      QUARKS_EXCLUDES(registrationLock_, tableLock_);
  // Forgets `session` (null or unknown: nothing happens) and stops the worker
  // when no registered session names a bus any more. After it returns the
  // session's function is not called again. Never throws. Also undoes a
  // failed registration, under the registration lock (which is recursive).
  void unregisterSession(const tSession* session) noexcept QUARKS_EXCLUDES(tableLock_);

  // The worker's loop; returns the stop flag.
  int32_t run() override;

  // Pause of the worker between attempts to make an observer, and after a
  // failed wait, in milliseconds.
  static constexpr uint32_t kRetryPauseMs = 50;

 private:
  // Makes the locks reporting into the translator's fixed record.
  explicit tDemotionTracker(tStatusTranslator&& translator);

  struct tEntry {
    qzDemotionFunction function;
    void* context;
  };

  // Bus names ordered byte by byte as unsigned values; transparent, so an
  // event's name is looked up without a copy.
  struct tNameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
    bool operator()(const tQzString& a, const tQzString& b) const;
    bool operator()(const tQzString& a, std::string_view b) const;
    bool operator()(std::string_view a, const tQzString& b) const;
  };

  using tBusMap = std::multimap<tQzString, const tSession*, tNameLess,
                                tQzAllocator<std::pair<const tQzString, const tSession*>>>;
  using tDemotionTable = std::map<const tSession*, tEntry, std::less<const tSession*>,
                                  tQzAllocator<std::pair<const tSession* const, tEntry>>>;

  // Registration lock held; raises on failure, leaving no worker behind.
  void startWorker() QUARKS_REQUIRES(registrationLock_) QUARKS_EXCLUDES(tableLock_);
  // Registration lock held, table lock not held.
  void stopWorker() noexcept QUARKS_REQUIRES(registrationLock_) QUARKS_EXCLUDES(tableLock_);

  // Worker only. The observer's replacement after a failed wait, or a new
  // attempt when there was none; under the table lock. False when none could
  // be made (observer_ is null then).
  bool replaceObserver() noexcept QUARKS_REQUIRES(tableLock_);
  // Worker only, table lock held: tells every session still in the table, or
  // those registered for `busName`, and forgets them.
  void tellAll() noexcept QUARKS_REQUIRES(tableLock_);
  void tellBus(std::string_view busName) noexcept QUARKS_REQUIRES(tableLock_);
  // Sleeps for the retry pause, ending early once the stop flag is set.
  void pause() const noexcept;
  bool stopping() const noexcept { return stop_.load() != 0; }

  static void tell(const tEntry& entry) noexcept;

  quarks::tCriticalSection registrationLock_ QUARKS_ACQUIRED_BEFORE(tableLock_);
  quarks::tCriticalSection tableLock_;
  // Written under both locks, read under either, which no annotation can
  // express: the analysis does not check it.
  tBusMap busMap_;
  tDemotionTable demotionTable_ QUARKS_GUARDED_BY(tableLock_);
  iKELObserver* observer_ = nullptr;  // exists while the worker does; see the locks above
  // Owned.
  nQZORBA000::tThreadController* controller_ QUARKS_GUARDED_BY(registrationLock_) = nullptr;
  std::atomic<int32_t> stop_{0};  // 1 asks the worker to end; exchanged only
};

}  // namespace RoutingAdaptor
