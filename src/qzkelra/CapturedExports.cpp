/*
 * Runs library exports on behalf of a capture: each wrapper builds a record on its own stack,
 * calls the real export with the thread marked as inside, then adds the outcome and submits. The
 * host gets back what the export returned, and a failure while submitting a record is swallowed.
 * Record fields hold pointers rather than copies, so arguments and results must stay alive until
 * submit. Demotions take a second path: a hook stands between the library and the host's function,
 * is handed over when the session is created, and is freed after the session is destroyed.
 */
#include "qzkelra/CapturedExports.h"

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "quarks/tMutex.h"
#include "qzhuxu/tQzAllocator.h"
#include "qzkelra/tSession.h"
#include "qzkelra/utils.h"
#include "qzkelu/qzkelu_sim.h"

namespace RoutingAdaptor {

// One flag per thread, so a captured call on one thread does not stop another thread's calls from
// being written.
thread_local bool tInCapturedCall = false;

namespace {

// Marks the thread as inside a captured call while the export runs.
struct tInside {
  // Keep these scopes one after the other, never nested: the destructor clears the flag instead of
  // restoring its former value, so an inner scope would end the mark of the outer one too early.
  tInside() { tInCapturedCall = true; }
  ~tInside() { tInCapturedCall = false; }
  tInside(const tInside&) = delete;
  tInside& operator=(const tInside&) = delete;
};

// One call's record as it is built: its fields point at the call's own
// texts, which live until submit() has copied them. Nothing of it may fail
// the call.
class tCall {
 public:
  // The start time is taken before any argument is added, so the duration written by submit()
  // covers the building of the record as well as the export.
  explicit tCall(const char* name) : capture_(tCapture::instance()) {
    start_ = capture_.now();
    number("thread", tCapture::threadId());
    literal("call", name);
    number("start", static_cast<int64_t>(start_));
  }
  // A copy would carry fields whose text still points into the first object's owned_ string.
  tCall(const tCall&) = delete;
  tCall& operator=(const tCall&) = delete;

  tCapture& capture() { return capture_; }

  // Keeps the pointer and the length, not the characters. A null pointer becomes a null field,
  // which keeps it apart from an empty string, written as text of size 0.
  void text(const char* key, const char* value) {
    if (value == nullptr) {
      add(key, tCaptureField::kNull);
      return;
    }
    tCaptureField& f = add(key, tCaptureField::kText);
    f.text = value;
    f.size = static_cast<uint32_t>(std::strlen(value));
  }
  void number(const char* key, int64_t value) { add(key, tCaptureField::kNumber).number = value; }
  // Id 0 stands for no object and is written as null; 7, for example, is written as the number 7.
  void id(const char* key, uint32_t value) {
    if (value == 0) {
      add(key, tCaptureField::kNull);
    } else {
      number(key, value);
    }
  }
  void flag(const char* key, bool value) {
    add(key, value ? tCaptureField::kTrue : tCaptureField::kFalse);
  }
  // A JSON text of the record's own, kept until submit.
  void json(const char* key, std::string value) {
    // There is one owned string per record, so a second json() call would pull the text from under
    // the first field. The pointer is taken after the move, because it must refer to owned_ and
    // not to the argument.
    owned_ = std::move(value);
    tCaptureField& f = add(key, tCaptureField::kJson);
    f.text = owned_.c_str();
    f.size = static_cast<uint32_t>(owned_.size());
  }
  void statusIn(const qzStatus* status) {
    if (status == nullptr) {
      add("status", tCaptureField::kNull);
      return;
    }
    number("codeIn", status->code);
    // Remembered for answer(), which needs to know whether the record already held an error on
    // entry. With a null status it stays 0.
    codeIn_ = status->code;
  }
  // The record's code and details after the call.
  void statusOut(const qzStatus* status) {
    if (status == nullptr) return;
    // Must run after the export, which may change both the code and the text. The details pointer
    // is read only at this point, so it is the buffer as the call left it; with a capacity of 0
    // there is no text to point at and null is written.
    number("code", status->code);
    text("details", status->capacity > 0 ? status->text : nullptr);
  }
  // The answer text, when the call gave one.
  void answer(const qzStatus* status, char** text) {
    // Needs statusIn() before it. If the code was negative on entry or is negative now, the buffer
    // may still hold text from an earlier call, so nothing is written as this call's answer.
    if (status == nullptr || status->code < 0 || codeIn_ < 0 || text == nullptr) return;
    if (*text != nullptr) this->text("answer", *text);
  }
  void submit() {
    // Read before the record is handed over, so the cost of storing it does not count towards the
    // call's time.
    number("ns", static_cast<int64_t>(capture_.now() - start_));
    try {
      capture_.submit(fields_, count_);
    } catch (...) {
      // The record is dropped; the call goes on.
    }
  }

 private:
  // Unlike text(), this has no null test: the value must be a real string.
  void literal(const char* key, const char* value) {
    tCaptureField& f = add(key, tCaptureField::kText);
    f.text = value;
    f.size = static_cast<uint32_t>(std::strlen(value));
  }
  // The field returned stays in place in the fixed array, so callers fill in its value after the
  // key and kind are set. With 23 fields in use the next one takes index 23 and count_ becomes 24;
  // a further one overwrites index 23 and count_ stays 24.
  tCaptureField& add(const char* key, tCaptureField::tKind kind) {
    // Every record has fewer members than the room; the last one is reused
    // rather than overrun.
    tCaptureField& f = fields_[count_ < kRoom ? count_++ : kRoom - 1];
    f.key = key;
    f.kind = kind;
    return f;
  }

  static constexpr size_t kRoom = 24;
  tCapture& capture_;
  tCaptureField fields_[kRoom];
  size_t count_ = 0;
  std::string owned_;
  uint64_t start_ = 0;
  int32_t codeIn_ = 0;
};

// The host's demotion function behind the library's: each call is written,
// then passed on.
struct tDemotionHook {
  qzDemotionFunction function;
  void* context;
  // Atomic because the id is stored only after the create export has returned, while a demotion
  // could already be running on another thread. Until then it reads 0, which the record shows as
  // null.
  std::atomic<uint32_t> session{0};
};

// Guards the map only. onDemotion reaches its hook through the context pointer and needs neither
// the map nor this lock.
quarks::tMutex gHooksLock;
// Owned; a session never destroyed leaves its hook to the process's end.
std::map<const void*, tDemotionHook*> gHooks QUARKS_GUARDED_BY(gHooksLock);

// Tests gCapturing itself rather than capturing(), so a demotion raised in the middle of a
// captured call still gets its own record. The host's function runs in both branches, and the
// inside mark is left as it was found.
void onDemotion(void* context, uint32_t reason, qzStatus* status) {
  tDemotionHook& hook = *static_cast<tDemotionHook*>(context);
  if (!gCapturing) {
    hook.function(hook.context, reason, status);
    return;
  }
  tCall call("demotion");
  call.id("session", hook.session.load());
  call.number("reason", reason);
  call.statusIn(status);
  // The host's function may write to the status, so the code is recorded on both sides of this
  // call.
  hook.function(hook.context, reason, status);
  call.statusOut(status);
  call.submit();
}

// The buses the session found at the manager, as the system description
// writes them: the manager's own record of each bus that gave the session a
// terminal (from its snapshot), with the chassis and segment that the
// adaptor reads from a trigger bus's name.
std::string busesOf(const tSession& session) {
  // Many terminals can share one bus; the set reduces them to one name each. The names are held in
  // the capture's written form so that they can be compared directly with text cut from the
  // snapshot.
  std::set<std::string> names;
  for (const auto& entry : session.dictionary().terminals()) {
    std::string name;
    appendCaptureText(name, entry.second.interconnectBusName.c_str());
    names.insert(name);
  }
  // The first call asks for the length, with one character added for the terminator; the second
  // fills the buffer, and its return value trims the string to the text itself.
  std::string snapshot(qzkelu_sim_snapshot(nullptr, 0) + 1, '\0');
  snapshot.resize(qzkelu_sim_snapshot(&snapshot[0], snapshot.size()));
  std::string out = "[";
  const std::string head = "{\"name\":";
  // The search is kept between these two marks, so that objects with a name in other parts of the
  // snapshot are not taken for buses.
  size_t at = snapshot.find("\"buses\":[");
  const size_t end = snapshot.find("],\"routes\":");
  // A bus's object runs to the next bus's; a service adds members (the
  // holders of a bus made by clients) after the simulator's.
  while (at != std::string::npos && (at = snapshot.find(head, at)) != std::string::npos &&
         at < end) {
    const size_t attached = snapshot.find(",\"attached\":", at);
    if (attached == std::string::npos || attached > end) break;
    // The last bus has no successor inside the list, so its range ends at the end mark.
    size_t next = snapshot.find(head, attached);
    if (next == std::string::npos || next > end) next = end;
    // The cut stops before the attached member and so lacks its closing brace, which leaves room
    // to append chassis and segment before the brace is added below.
    const std::string bus = snapshot.substr(at, attached - at);
    const size_t made = snapshot.find("\"createdByClient\":true", attached);
    // Advanced before the tests that follow, since each of them may continue the loop and would
    // otherwise find the same bus again.
    at = next;
    // The flag counts only when it lies before the next bus; a later match belongs to another one.
    if (made != std::string::npos && made < next) continue;
    const size_t nameEnd = bus.find(",\"class\":");
    if (nameEnd == std::string::npos) continue;
    // The name keeps its quotes. From {"name":"A","class": the head takes 8 characters and the cut
    // gives "A" with both quotes, the form held in names.
    const std::string name = bus.substr(head.size(), nameEnd - head.size());
    if (names.count(name) == 0) continue;
    if (out.size() > 1) out += ',';
    out += bus;
    if (bus.find("\"type\":\"tpxi\"") != std::string::npos) {
      int32_t chassis = 0;
      int32_t index = 0;
      // The parser wants the bare name, so the first and last characters, the quotes, are dropped.
      const std::string plain = name.substr(1, name.size() - 2);
      if (parseInterconnectBusName(plain.c_str(), kCodeTpxi, chassis, index) == kFormReal) {
        // Chassis 2 and index 1 append ,"chassis":2,"segment":1 to the bus. A name that does not
        // parse as the real form is still listed, without these two members.
        out += ",\"chassis\":" + std::to_string(chassis) + ",\"segment\":" + std::to_string(index);
      }
    }
    out += '}';
  }
  out += ']';
  return out;
}

// Serves both create exports; the call argument keeps them apart in the capture, while the library
// is entered through the demotion variant either way.
qzkelraSession* createSession(const char* call, const char* name, qzTextReallocate reallocate,
                              qzDemotionFunction demotion, void* context, qzStatus* status) {
  tCall record(call);
  record.text("name", name);
  record.flag("demotion", demotion != nullptr);
  record.statusIn(status);
  // Null without a demotion function, and also when memory cannot be had. In the second case the
  // host's own function and context go to the library directly: the session works as usual, but
  // its demotions are not written.
  tDemotionHook* hook = demotion != nullptr ? qzNew<tDemotionHook>() : nullptr;
  if (hook != nullptr) {
    hook->function = demotion;
    hook->context = context;
  }
  qzkelraSession* session = nullptr;
  {
    tInside inside;
    session = hook != nullptr ? qzvesk_ra_qzkelra_createSessionWithDemotionFunc(
                                    name, reallocate, onDemotion, hook, status)
                              : qzvesk_ra_qzkelra_createSessionWithDemotionFunc(
                                    name, reallocate, demotion, context, status);
  }
  const uint32_t id = record.capture().sessionId(session);
  if (hook != nullptr) {
    if (session == nullptr) {
      // Without a session there will be no destroy call to free the hook.
      qzDelete(hook);
    } else {
      hook->session.store(id);
      quarks::tMutexLock hold(gHooksLock);
      try {
        gHooks.emplace(session, hook);
      } catch (...) {
        // Kept by nobody: the session's hook lives as long as the process.
      }
    }
  }
  record.id("result", id);
  record.statusOut(status);
  if (session != nullptr) {
    // Building the list allocates and may throw; by now the session exists and must still reach
    // the host. This work also falls within the recorded duration.
    try {
      tInside inside;
      record.json("buses", busesOf(*reinterpret_cast<tSession*>(session)));
    } catch (...) {
      // The record goes without the chassis.
    }
  }
  record.submit();
  return session;
}

}  // namespace

qzkelraSession* capturedCreateSession(const char* name, qzTextReallocate reallocate,
                                      qzStatus* status) {
  return createSession("createSession", name, reallocate, nullptr, nullptr, status);
}

qzkelraSession* capturedCreateSessionWithDemotionFunc(const char* name, qzTextReallocate reallocate,
                                                      qzDemotionFunction demotion, void* context,
                                                      qzStatus* status) {
  return createSession("createSessionWithDemotionFunc", name, reallocate, demotion, context,
                       status);
}

void capturedDestroySession(qzkelraSession* session) {
  tCall record("destroySession");
  // The id is looked up while the session still exists and is forgotten only after the export has
  // run, so demotions raised during destruction can still be matched to it.
  record.id("session", record.capture().sessionId(session));
  {
    tInside inside;
    qzvesk_ra_qzkelra_destroySession(session);
  }
  record.capture().forgetSession(session);
  // The hook is taken out of the map under the lock but deleted after the lock is released. It
  // stays null for a session that has no entry, and qzDelete then does nothing.
  tDemotionHook* hook = nullptr;
  {
    quarks::tMutexLock hold(gHooksLock);
    auto it = gHooks.find(session);
    if (it != gHooks.end()) {
      hook = it->second;
      gHooks.erase(it);
    }
  }
  qzDelete(hook);  // no demotion function runs after destroySession
  record.submit();
}

void capturedGetHandledConstraints(qzkelraSession* session, char** text, qzStatus* status) {
  tCall record("getHandledConstraints");
  record.id("session", record.capture().sessionId(session));
  // Added only when the caller passed no place for the text, which tells that case from a call
  // that simply gave no answer.
  if (text == nullptr) record.flag("noText", true);
  record.statusIn(status);
  {
    tInside inside;
    qzvesk_ra_qzkelra_getHandledConstraints(session, text, status);
  }
  record.statusOut(status);
  record.answer(status, text);
  record.submit();
}

intptr_t capturedCalculateRoute(qzkelraSession* session, const char* seeds,
                                const char* destinations, const char* modifiers, char** text,
                                qzStatus* status) {
  tCall record("calculateRoute");
  record.id("session", record.capture().sessionId(session));
  record.text("seeds", seeds);
  record.text("destinations", destinations);
  record.text("modifiers", modifiers);
  if (text == nullptr) record.flag("noText", true);
  record.statusIn(status);
  intptr_t result = 0;
  {
    tInside inside;
    result =
        qzvesk_ra_qzkelra_calculateRoute(session, seeds, destinations, modifiers, text, status);
  }
  // The result is written whatever the status says; a reader needs the code beside it to tell
  // success from failure.
  record.number("result", static_cast<long long>(result));
  record.statusOut(status);
  record.answer(status, text);
  record.submit();
  return result;
}

namespace {

// A route call with a status record.
template <class Call>
void routeCall(const char* name, qzkelraSession* session, uint32_t ticket, qzStatus* status,
               Call call) {
  // The body arrives as a lambda that refers to the caller's arguments; it runs before this
  // function returns, so those references hold.
  tCall record(name);
  record.id("session", record.capture().sessionId(session));
  record.number("ticket", ticket);
  record.statusIn(status);
  {
    tInside inside;
    call();
  }
  record.statusOut(status);
  record.submit();
}

// A route call that reports nothing.
template <class Call>
void silentRouteCall(const char* name, qzkelraSession* session, uint32_t ticket, Call call) {
  // Without a status there is no code or details member, so such a record tells that the call was
  // made and how long it took, not whether it succeeded.
  tCall record(name);
  record.id("session", record.capture().sessionId(session));
  record.number("ticket", ticket);
  {
    tInside inside;
    call();
  }
  record.submit();
}

}  // namespace

void capturedReserveRoute(qzkelraSession* session, uint32_t ticket, void* unused,
                          qzStatus* status) {
  // The unused pointer is passed through but left out of the record.
  routeCall("reserveRoute", session, ticket, status,
            [&] { qzvesk_ra_qzkelra_reserveRoute(session, ticket, unused, status); });
}

void capturedProgramRoute(qzkelraSession* session, uint32_t ticket, qzStatus* status) {
  routeCall("programRoute", session, ticket, status,
            [&] { qzvesk_ra_qzkelra_programRoute(session, ticket, status); });
}

void capturedUnprogramRoute(qzkelraSession* session, uint32_t ticket) {
  silentRouteCall("unprogramRoute", session, ticket,
                  [&] { qzvesk_ra_qzkelra_unprogramRoute(session, ticket); });
}

void capturedUnreserveRoute(qzkelraSession* session, uint32_t ticket) {
  silentRouteCall("unreserveRoute", session, ticket,
                  [&] { qzvesk_ra_qzkelra_unreserveRoute(session, ticket); });
}

void capturedDestroyRoute(qzkelraSession* session, uint32_t ticket) {
  silentRouteCall("destroyRoute", session, ticket,
                  [&] { qzvesk_ra_qzkelra_destroyRoute(session, ticket); });
}

void capturedGetRouteTerminalPath(qzkelraSession* session, uint32_t ticket, char** text,
                                  qzStatus* status) {
  tCall record("getRouteTerminalPath");
  record.id("session", record.capture().sessionId(session));
  record.number("ticket", ticket);
  if (text == nullptr) record.flag("noText", true);
  record.statusIn(status);
  {
    tInside inside;
    qzvesk_ra_qzkelra_getRouteTerminalPath(session, ticket, text, status);
  }
  record.statusOut(status);
  record.answer(status, text);
  record.submit();
}

void capturedBeginExceptionalRouteDestruction() {
  tCall record("beginExceptionalRouteDestruction");
  {
    tInside inside;
    qzvesk_ra_qzkelra_beginExceptionalRouteDestruction();
  }
  record.submit();
}

uint32_t capturedGetAPIVersion() {
  tCall record("getAPIVersion");
  uint32_t version = 0;
  {
    tInside inside;
    version = qzvesk_ra_qzkelra_getAPIVersion();
  }
  record.number("result", version);
  record.submit();
  return version;
}

qzkelraTerminalIterator* capturedGetAllTerminals(qzkelraSession* session, qzStatus* status) {
  tCall record("getAllTerminals");
  record.id("session", record.capture().sessionId(session));
  record.statusIn(status);
  qzkelraTerminalIterator* iterator = nullptr;
  {
    tInside inside;
    iterator = qzvesk_ra_qzkelra_getAllTerminals(session, status);
  }
  // The id is asked for after the export, once the iterator exists; later iterator calls look up
  // the same pointer to name it in their records.
  record.id("result", record.capture().iteratorId(iterator));
  record.statusOut(status);
  record.submit();
  return iterator;
}

bool capturedIsEnd(qzkelraTerminalIterator* iterator) {
  tCall record("TerminalIterator_isEnd");
  record.id("iterator", record.capture().iteratorId(iterator));
  bool end = false;
  {
    tInside inside;
    end = qzvesk_ra_qzkelra_TerminalIterator_isEnd(iterator);
  }
  record.flag("result", end);
  record.submit();
  return end;
}

void capturedNext(qzkelraTerminalIterator* iterator, qzStatus* status) {
  tCall record("TerminalIterator_next");
  record.id("iterator", record.capture().iteratorId(iterator));
  record.statusIn(status);
  {
    tInside inside;
    qzvesk_ra_qzkelra_TerminalIterator_next(iterator, status);
  }
  record.statusOut(status);
  record.submit();
}

void capturedResetTerminal(qzkelraTerminalIterator* iterator, void* unused, qzStatus* status) {
  tCall record("TerminalIterator_resetTerminal");
  record.id("iterator", record.capture().iteratorId(iterator));
  record.statusIn(status);
  {
    tInside inside;
    qzvesk_ra_qzkelra_TerminalIterator_resetTerminal(iterator, unused, status);
  }
  record.statusOut(status);
  record.submit();
}

const char* capturedGetStringAttribute(qzkelraTerminalIterator* iterator, const char* attribute,
                                       qzStatus* status) {
  tCall record("TerminalIterator_getStringAttribute");
  record.id("iterator", record.capture().iteratorId(iterator));
  record.text("attribute", attribute);
  record.statusIn(status);
  const char* value = nullptr;
  {
    tInside inside;
    value = qzvesk_ra_qzkelra_TerminalIterator_getStringAttribute(iterator, attribute, status);
  }
  // Only the pointer is stored here; submit copies the characters before the value goes back to
  // the host.
  record.text("result", value);
  record.statusOut(status);
  record.submit();
  return value;
}

bool capturedGetBoolAttribute(qzkelraTerminalIterator* iterator, const char* attribute,
                              qzStatus* status) {
  tCall record("TerminalIterator_getBoolAttribute");
  record.id("iterator", record.capture().iteratorId(iterator));
  record.text("attribute", attribute);
  record.statusIn(status);
  bool value = false;
  {
    tInside inside;
    value = qzvesk_ra_qzkelra_TerminalIterator_getBoolAttribute(iterator, attribute, status);
  }
  record.flag("result", value);
  record.statusOut(status);
  record.submit();
  return value;
}

uint32_t capturedGetU32Attribute(qzkelraTerminalIterator* iterator, const char* attribute,
                                 qzStatus* status) {
  tCall record("TerminalIterator_getU32Attribute");
  record.id("iterator", record.capture().iteratorId(iterator));
  record.text("attribute", attribute);
  record.statusIn(status);
  uint32_t value = 0;
  {
    tInside inside;
    value = qzvesk_ra_qzkelra_TerminalIterator_getU32Attribute(iterator, attribute, status);
  }
  record.number("result", value);
  record.statusOut(status);
  record.submit();
  return value;
}

void capturedIteratorDestroy(qzkelraTerminalIterator* iterator) {
  tCall record("TerminalIterator_destroy");
  // As with sessions, the id is read before the export destroys the iterator and dropped
  // afterwards, so that a later iterator at the same address is not taken for this one.
  record.id("iterator", record.capture().iteratorId(iterator));
  {
    tInside inside;
    qzvesk_ra_qzkelra_TerminalIterator_destroy(iterator);
  }
  record.capture().forgetIterator(iterator);
  record.submit();
}

}  // namespace RoutingAdaptor
