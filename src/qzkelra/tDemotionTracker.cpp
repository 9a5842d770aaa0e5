#include "qzkelra/tDemotionTracker.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <set>
#include <thread>

#include "qzkelra/tSession.h"
#include "status/Exception.h"
#include "status/tPlainStatusBridge.h"
#include "status/tStatusTranslator.h"

namespace RoutingAdaptor {

namespace {

tDemotionTracker* gTracker = nullptr;  // owned; between create and destroy

bool lessBytes(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);  // memcmp is unsigned
  return c < 0 || (c == 0 && a.size() < b.size());
}

std::string_view view(const tQzString& text) { return {text.data(), text.size()}; }

}  // namespace

bool tDemotionTracker::tNameLess::operator()(std::string_view a, std::string_view b) const {
  return lessBytes(a, b);
}
bool tDemotionTracker::tNameLess::operator()(const tQzString& a, const tQzString& b) const {
  return lessBytes(view(a), view(b));
}
bool tDemotionTracker::tNameLess::operator()(const tQzString& a, std::string_view b) const {
  return lessBytes(view(a), b);
}
bool tDemotionTracker::tNameLess::operator()(std::string_view a, const tQzString& b) const {
  return lessBytes(a, view(b));
}

// ---- the library's tracker -----------------------------------------------------------

void tDemotionTracker::create(tStatus& status) {
  if (status.code < 0 || gTracker != nullptr) return;
  // The allocation reports through a plain status; the constructor reports
  // into the record itself.
  tPlainStatusBridge bridge(status);
  gTracker = qzNew<tDemotionTracker>(status);
  if (gTracker == nullptr) bridge.plain = QZKELRA_ERROR_PLATFORM_MEMORY_FULL;
}

void tDemotionTracker::destroy() {
  qzDelete(gTracker);
  gTracker = nullptr;
}

tDemotionTracker* tDemotionTracker::instance() { return gTracker; }

tDemotionTracker::tDemotionTracker(tStatus& status) : tDemotionTracker(tStatusTranslator(status)) {}

// The translator lives until this constructor has run, then reports the
// locks' failures into the caller's record.
tDemotionTracker::tDemotionTracker(tStatusTranslator&& translator)
    : registrationLock_(translator.fixed()), tableLock_(translator.fixed()) {}

tDemotionTracker::~tDemotionTracker() = default;

// ---- registration --------------------------------------------------------------------

void tDemotionTracker::registerSession(tSession* session, qzDemotionFunction function,
                                       void* context) {
  if (session == nullptr || function == nullptr) return;
  // The dictionary is read-only: its bus names need no lock.
  std::set<tQzString, tNameLess, tQzAllocator<tQzString>> names;
  for (const auto& item : session->dictionary().terminals()) {
    names.insert(item.second.interconnectBusName);
  }

  quarks::tCriticalSectionGuard registration(registrationLock_);
  try {
    {
      quarks::tCriticalSectionGuard table(tableLock_);
      demotionTable_.emplace(session, tEntry{function, context});
      // Equal names keep their order of insertion.
      for (const tQzString& name : names) busMap_.emplace(name, session);
    }
    if (!busMap_.empty() && controller_ == nullptr) startWorker();
  } catch (...) {
    unregisterSession(session);
    throw;
  }
}

void tDemotionTracker::unregisterSession(const tSession* session) noexcept {
  quarks::tCriticalSectionGuard registration(registrationLock_);
  {
    quarks::tCriticalSectionGuard table(tableLock_);
    demotionTable_.erase(session);
    for (auto it = busMap_.begin(); it != busMap_.end();) {
      it = it->second == session ? busMap_.erase(it) : std::next(it);
    }
  }
  if (busMap_.empty() && controller_ != nullptr) stopWorker();
}

// ---- the worker ------------------------------------------------------------------------

void tDemotionTracker::startWorker() {
  stop_.exchange(0);
  nQZORBA000::tThreadController* controller = qzNew<nQZORBA000::tThreadController>();
  if (controller == nullptr) throw std::bad_alloc();

  tPlainStatus plain = 0;
  iKELObserver* observer = iKELObserver::create(plain);
  if (plain < 0 || observer == nullptr) {
    iKELObserver::destroy(observer);
    qzDelete(controller);
    raiseIfNegative(__FILE__, __LINE__, kComponent, static_cast<int32_t>(plain));
    raise(qzerr::kNotFound, __FILE__, __LINE__, kComponent);
  }
  {
    quarks::tCriticalSectionGuard table(tableLock_);
    observer_ = observer;
  }
  controller_ = controller;

  tOwnStatus started;
  {
    tStatusTranslator translator(started.record);
    controller->start(this, translator.fixed());
  }
  if (started.record.code < 0) {
    // A thread created before its priority failed runs this body already
    // and may have replaced the observer: stop it like any worker.
    stopWorker();
    throwStatus(started.record);
  }
}

void tDemotionTracker::stopWorker() noexcept {
  stop_.exchange(1);
  {
    // The worker replaces the observer under this lock, so the one cancelled
    // here is the one it waits on next, or it sees the stop flag first.
    quarks::tCriticalSectionGuard table(tableLock_);
    if (observer_ != nullptr) observer_->cancelWait();
  }
  controller_->join();
  qzDelete(controller_);  // closes the thread handle
  controller_ = nullptr;
  iKELObserver::destroy(observer_);
  observer_ = nullptr;
}

int32_t tDemotionTracker::run() {
  while (!stopping()) {
    // Only this thread changes observer_ while it runs.
    iKELObserver* observer = observer_;
    if (observer == nullptr) {
      // The last replacement failed: nothing to wait on until one is made.
      pause();
      if (stopping()) break;
      quarks::tCriticalSectionGuard table(tableLock_);
      // Demotions of the time without an observer went unheard.
      if (replaceObserver()) tellAll();
      continue;
    }

    uint32_t kind = 0;
    tKelText busName;
    tPlainStatus status = 0;
    const bool answered = observer->waitForEvent(kind, busName, status);
    if (stopping()) break;
    if (!answered) {
      {
        quarks::tCriticalSectionGuard table(tableLock_);
        replaceObserver();
        tellAll();
      }
      // A wait that keeps failing at once must not make this loop spin; the
      // new observer queues what comes meanwhile.
      pause();
    } else if (kind == kKelEventDemoted) {
      quarks::tCriticalSectionGuard table(tableLock_);
      // A name that could not be copied may be any bus.
      if (busName.allocFailed()) {
        tellAll();
      } else {
        tellBus({busName.c_str(), busName.size()});
      }
    }
    // Other kinds (cancelled, anything else) change nothing.
  }
  return stop_.load();
}

bool tDemotionTracker::replaceObserver() noexcept {
  iKELObserver::destroy(observer_);
  observer_ = nullptr;
  tPlainStatus status = 0;
  iKELObserver* observer = iKELObserver::create(status);
  if (status < 0) {
    iKELObserver::destroy(observer);
    return false;
  }
  observer_ = observer;
  return observer_ != nullptr;
}

void tDemotionTracker::tellAll() noexcept {
  while (!demotionTable_.empty()) {
    auto it = demotionTable_.begin();
    const tEntry entry = it->second;
    demotionTable_.erase(it);
    tell(entry);
  }
}

void tDemotionTracker::tellBus(std::string_view busName) noexcept {
  auto range = busMap_.equal_range(busName);
  for (auto it = range.first; it != range.second; ++it) {
    auto found = demotionTable_.find(it->second);
    if (found == demotionTable_.end()) continue;  // told already
    const tEntry entry = found->second;
    demotionTable_.erase(found);
    tell(entry);
  }
}

void tDemotionTracker::tell(const tEntry& entry) noexcept {
  // A record of the library's own for this call, released afterwards
  // (code 0, text given back through its reallocator).
  tOwnStatus record;
  try {
    entry.function(entry.context, kDemotionReason, &record.record);
  } catch (...) {
    // A host function that throws must not end the worker.
  }
}

void tDemotionTracker::pause() const noexcept {
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  // Short slices, so that a stop waits for at most one of them.
  constexpr milliseconds kSlice{5};
  const auto until = steady_clock::now() + milliseconds(kRetryPauseMs);
  while (!stopping()) {
    const auto now = steady_clock::now();
    if (now >= until) break;
    std::this_thread::sleep_for(std::min<steady_clock::duration>(kSlice, until - now));
  }
}

}  // namespace RoutingAdaptor
