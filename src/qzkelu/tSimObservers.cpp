// The simulated system's observers (the last two levels of its lock order,
// tSimSystem.h): their creation and destruction, the delivery of events and
// the waits.
#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

#include "qzkelu/qzkelu_sim.h"
#include "qzkelu/tGuarded.h"
#include "qzkelu/tSimSystem.h"

namespace nQzkeluSim {

bool tSimObserver::waitForEvent(uint32_t& kind, tKelText& busName, tPlainStatus& status) {
  return system_.wait(*this, kind, busName, status);
}

void tSimObserver::cancelWait() { system_.cancel(*this); }

void tSimSystem::post(uint32_t kind, const std::string& busName) {
  quarks::tMutexLock lock(observersMutex_);
  for (auto& observer : observers_) {
    if (observer->dying) continue;
    quarks::tMutexLock observerLock(observer->mutex);
    if (observer->events.size() >= tSimObserver::kQueueCapacity) {
      observer->failPending = true;
    } else {
      try {
        observer->events.emplace_back(kind, busName);  // nothing queued when it throws
      } catch (const std::bad_alloc&) {
        observer->failPending = true;
      }
    }
    observer->changed.notify_all();
  }
}

iKELObserver* tSimSystem::createObserver(tPlainStatus& status) {
  iKELObserver* made = nullptr;
  guarded(status, [&] {
    tShared hold(slots_);
    if (faulted(hold, kCountObserverCreate, status)) return;
    if (unavailable_) {
      status = QZKELU_STATUS_BAD_DESCRIPTION;
      return;
    }
    auto observer = std::make_unique<tSimObserver>(*this);
    quarks::tMutexLock lock(observersMutex_);
    observers_.push_back(std::move(observer));
    made = observers_.back().get();
  });
  return made;
}

void tSimSystem::destroyObserver(iKELObserver* observer) {
  if (observer == nullptr) return;
  tSimObserver* o = nullptr;
  {
    quarks::tMutexLock lock(observersMutex_);
    auto it = std::find_if(observers_.begin(), observers_.end(),
                           [&](const auto& p) { return p.get() == observer; });
    if (it == observers_.end() || (*it)->dying) return;
    o = it->get();
    quarks::tMutexLock observerLock(o->mutex);
    o->dying = true;
    o->changed.notify_all();
  }
  {
    // Waiters leave before the observer goes. Only the observer's own mutex
    // is held here: a waiter may still need its call slot to leave.
    quarks::tMutexLock observerLock(o->mutex);
    while (o->waiters != 0) o->changed.wait(observerLock.native());
  }
  std::unique_ptr<tSimObserver> gone;
  quarks::tMutexLock lock(observersMutex_);
  auto it = std::find_if(observers_.begin(), observers_.end(),
                         [&](const auto& p) { return p.get() == observer; });
  gone = std::move(*it);
  observers_.erase(it);
}

bool tSimSystem::wait(tSimObserver& observer, uint32_t& kind, tKelText& busName,
                      tPlainStatus& status) {
  // A waiter is entered before it counts itself, so that whoever sees the
  // call counted also sees the waiter (destroy waits for it).
  {
    quarks::tMutexLock lock(observer.mutex);
    ++observer.waiters;
  }
  bool fault = false;
  {
    tShared hold(slots_);
    fault = faulted(hold, kCountWaitForEvent, status);
  }
  quarks::tMutexLock lock(observer.mutex);
  bool answer = false;
  while (!fault) {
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
    observer.changed.wait(lock.native());
  }
  --observer.waiters;
  if (observer.dying) observer.changed.notify_all();
  return answer;
}

void tSimSystem::cancel(tSimObserver& observer) {
  quarks::tMutexLock lock(observer.mutex);
  observer.cancelPending = true;
  observer.changed.notify_all();
}

int32_t tSimSystem::postEvent(uint32_t kind, const char* busName) {
  if (busName == nullptr) return QZKELU_STATUS_BAD_ARGUMENT;
  tShared hold(slots_);
  post(kind, busName);
  return findListed(busName) != nullptr ? 0 : QZKELU_STATUS_UNKNOWN_BUS;
}

void tSimSystem::failObservers() {
  quarks::tMutexLock lock(observersMutex_);
  for (auto& observer : observers_) {
    if (observer->dying) continue;
    quarks::tMutexLock observerLock(observer->mutex);
    observer->failPending = true;
    observer->changed.notify_all();
  }
}

}  // namespace nQzkeluSim
