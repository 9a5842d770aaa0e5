/*
 * Keeps per-line counts of who holds a bus line, and takes the locks those counts rely on. With
 * the line's domain locked, a caller asks conflicts, then enters a resource with add and later
 * withdraws it with remove. The counts stay right only if remove gets the same token and kind as
 * the add it undoes.
 */
#include "qzkelu/tBusReservations.h"

#include <utility>

namespace nQzkeluSim {

tDomainLocks::tDomainLocks(tLockDomain* a, tLockDomain* b) : first_(a), second_(b) {
  // A std::mutex must not be locked twice by one thread, so a repeated domain is kept once. The
  // next swap moves a lone domain into first_, which the ordinal comparison then reads. Ordinals
  // 21 and 5 are locked as 5, then 21.
  if (first_ == second_) second_ = nullptr;
  if (first_ == nullptr) std::swap(first_, second_);
  if (second_ != nullptr && second_->ordinal < first_->ordinal) std::swap(first_, second_);
  if (first_ != nullptr) first_->mutex.lock();
  if (second_ != nullptr) second_->mutex.lock();
}

tDomainLocks::~tDomainLocks() {
  if (second_ != nullptr) second_->mutex.unlock();
  if (first_ != nullptr) first_->mutex.unlock();
}

tGroupLocks::tGroupLocks(tDomainGroup& group) : group_(group) {
  for (tLockDomain& domain : group_.stripes) domain.mutex.lock();
}

tGroupLocks::~tGroupLocks() {
  for (size_t i = kLineStripes; i-- > 0;) group_.stripes[i].mutex.unlock();
}

bool tBusReservations::conflicts(uint32_t line, const std::string& token, bool mru) const {
  const tStripe& stripe = stripes_[stripeOf(line)];
  const auto it = stripe.lines.find(line);
  // A null entry is one whose tLine could not be allocated in add; it counts as a free line.
  if (it == stripe.lines.end() || it->second == nullptr) return false;
  const tLine& held = *it->second;
  uint32_t sameTotal = 0;
  uint32_t sameNonMru = 0;
  // An empty token matches nobody, so other holders without a token count as strangers. Example:
  // two holders of "A", one of them MRU, plus an MRU holder without a token give total 3 and
  // nonMru 1. For "A" as MRU 1 > 1 is false, so no conflict; as non-MRU 3 > 2 conflicts.
  if (!token.empty()) {
    for (const tTokenCount& t : held.tokens) {
      if (t.token == token) {
        sameTotal = t.total;
        sameNonMru = t.nonMru;
        break;
      }
    }
  }
  // Holders of the same token never conflict; of the others, an MRU route
  // meets only those that are not MRU.
  return mru ? held.nonMru > sameNonMru : held.total > sameTotal;
}

void tBusReservations::add(tResource& resource, const std::string& token, bool mru) {
  tStripe& stripe = stripes_[stripeOf(resource.line)];
  // What can throw (the map entry, the tLine, the new token) comes before the first count or link
  // changes.
  std::unique_ptr<tLine>& entry = stripe.lines[resource.line];
  if (entry == nullptr) entry = std::make_unique<tLine>();
  tLine& held = *entry;
  if (!token.empty()) {
    tTokenCount* count = nullptr;
    for (tTokenCount& t : held.tokens) {
      if (t.token == token) count = &t;
    }
    if (count == nullptr) {
      held.tokens.push_back(tTokenCount{token, 0, 0});
      count = &held.tokens.back();
    }
    ++count->total;
    if (!mru) ++count->nonMru;
  }
  ++held.total;
  if (!mru) ++held.nonMru;
  resource.previous = nullptr;
  resource.next = stripe.holders;
  if (stripe.holders != nullptr) stripe.holders->previous = &resource;
  stripe.holders = &resource;
}

void tBusReservations::remove(tResource& resource, const std::string& token, bool mru) {
  tStripe& stripe = stripes_[stripeOf(resource.line)];
  // The resource must be linked: one without a predecessor is taken for the head of the list.
  if (resource.previous != nullptr) {
    resource.previous->next = resource.next;
  } else {
    stripe.holders = resource.next;
  }
  if (resource.next != nullptr) resource.next->previous = resource.previous;
  resource.previous = resource.next = nullptr;

  const auto it = stripe.lines.find(resource.line);
  if (it == stripe.lines.end() || it->second == nullptr) return;
  tLine& held = *it->second;
  --held.total;
  if (!mru) --held.nonMru;
  if (!token.empty()) {
    for (size_t i = 0; i < held.tokens.size(); ++i) {
      tTokenCount& t = held.tokens[i];
      if (t.token != token) continue;
      --t.total;
      if (!mru) --t.nonMru;
      // Order among tokens has no meaning, so the last entry fills the gap; the index check avoids
      // moving an entry onto itself.
      if (t.total == 0) {
        if (i + 1 != held.tokens.size()) t = std::move(held.tokens.back());
        held.tokens.pop_back();
      }
      break;
    }
  }
  // Lines beyond the usual 256 go with their last holder, so that odd line
  // numbers cannot pile up.
  if (held.total == 0 && resource.line >= 256) stripe.lines.erase(it);
}

}  // namespace nQzkeluSim
