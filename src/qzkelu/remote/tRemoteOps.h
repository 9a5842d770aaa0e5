// The manager service's operations, each declared once: its code, its name,
// the layout of its arguments and of its results. The client encodes
// requests and decodes responses from these declarations, the service
// decodes requests and encodes responses from them, the fuzz target
// round-trips them and the protocol table of docs/manager-service.md is
// checked against them (protocolTable()).
//
// A declaration lists its fields in wire order through `args` and
// `results`, each field with a name for the table. Field types and their
// wire forms: uint8_t u8, uint32_t u32, int32_t i32, uint64_t u64,
// tWireText text, tLineSet lines, tTextList (u32 count, count texts),
// tBusList (u32 count, count listed buses), tCallCounts (u32 count, count
// operation names with their calls).
//
// A new operation is one declaration here (appended: codes are the wire's),
// one entry of tAllOps, its handler in the service and its call in the
// client; a missing handler does not compile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qzkelu/remote/tRemoteProtocol.h"

namespace nQzkeluRemote {

using tTextList = std::vector<std::string>;

// One bus of a listing with what its object answers: its service id (0: not
// known), class, type and line pool.
struct tListedBus {
  // The bus codecs write and read these members in the order name, bus, classCode, type, lines.
  // That order is the wire layout, so a member added here needs the same place in put, get and the
  // wireType text.
  std::string name;
  uint64_t bus = 0;
  uint32_t classCode = 0;
  uint32_t type = 0;
  tLineSet lines;
};
using tBusList = std::vector<tListedBus>;

// Calls of counted operations (by their snapshot names) that a client
// answered itself.
struct tCallCount {
  std::string operation;
  uint32_t calls = 0;
};
using tCallCounts = std::vector<tCallCount>;

// ---- field codecs ------------------------------------------------------------

inline void put(tWriter& w, uint8_t v) { w.u8(v); }
inline void put(tWriter& w, uint32_t v) { w.u32(v); }
inline void put(tWriter& w, int32_t v) { w.i32(v); }
inline void put(tWriter& w, uint64_t v) { w.u64(v); }
// A null text goes out as the one u32 kNullText with no characters after it, while an empty text
// takes the other branch with size 0. Keeping the two apart matters because callers may pass null
// names.
inline void put(tWriter& w, const tWireText& v) {
  if (v.null) {
    w.u32(kNullText);
  } else {
    w.text(v.text.c_str(), v.text.size());
  }
}
inline void put(tWriter& w, const tLineSet& v) { w.lines(v); }
// The elements are plain strings, so they go straight to the writer and never take the null form
// that a tWireText field can have.
inline void put(tWriter& w, const tTextList& v) {
  w.u32(static_cast<uint32_t>(v.size()));
  for (const std::string& t : v) w.text(t.c_str(), t.size());
}

inline void put(tWriter& w, const tBusList& v) {
  w.u32(static_cast<uint32_t>(v.size()));
  for (const tListedBus& b : v) {
    w.text(b.name.c_str(), b.name.size());
    w.u64(b.bus);
    w.u32(b.classCode);
    w.u32(b.type);
    w.lines(b.lines);
  }
}
inline void put(tWriter& w, const tCallCounts& v) {
  w.u32(static_cast<uint32_t>(v.size()));
  for (const tCallCount& c : v) {
    w.text(c.operation.c_str(), c.operation.size());
    w.u32(c.calls);
  }
}

inline void get(tReader& r, uint8_t& v) { v = r.u8(); }
inline void get(tReader& r, uint32_t& v) { v = r.u32(); }
inline void get(tReader& r, int32_t& v) { v = r.i32(); }
inline void get(tReader& r, uint64_t& v) { v = r.u64(); }
inline void get(tReader& r, tWireText& v) { r.text(v); }
inline void get(tReader& r, tLineSet& v) { r.lines(v); }
// The count comes from the peer, so nothing is reserved for it, and the loop stops at the first
// read that fails. With a count of 3 and only two whole texts present, v ends up with two entries
// and the reader is no longer ok, which the caller has to check before it uses the list.
inline void get(tReader& r, tTextList& v) {
  v.clear();
  const uint32_t count = r.u32();
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    tWireText t;
    r.text(t);
    if (r.ok()) v.push_back(std::move(t.text));
  }
}

inline void get(tReader& r, tBusList& v) {
  v.clear();
  const uint32_t count = r.u32();
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    tWireText name;
    r.text(name);
    // The reads below must stay in the order in which put writes the fields. They are
    // unconditional, and the ok() check at the end keeps a partly read bus out of the list.
    tListedBus b;
    b.bus = r.u64();
    b.classCode = r.u32();
    b.type = r.u32();
    r.lines(b.lines);
    b.name = std::move(name.text);
    if (r.ok()) v.push_back(std::move(b));
  }
}
inline void get(tReader& r, tCallCounts& v) {
  v.clear();
  const uint32_t count = r.u32();
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    tWireText name;
    r.text(name);
    // The remaining fields of the entry are still read after the failure, but the ok() check below
    // then drops the entry, the loop ends and the whole message counts as bad.
    if (name.null) r.fail();  // an operation has a name
    tCallCount c;
    c.calls = r.u32();
    c.operation = std::move(name.text);
    if (r.ok()) v.push_back(std::move(c));
  }
}

// These overloads choose by the field's type and ignore its value. They give the documented name
// of what put and get do for the same type, so a new field type needs all three, and a changed
// text here changes the protocol table.
inline const char* wireType(uint8_t) { return "u8"; }
inline const char* wireType(uint32_t) { return "u32"; }
inline const char* wireType(int32_t) { return "i32"; }
inline const char* wireType(uint64_t) { return "u64"; }
inline const char* wireType(const tWireText&) { return "text"; }
inline const char* wireType(const tLineSet&) { return "lines"; }
inline const char* wireType(const tTextList&) { return "u32 count, count × text"; }
inline const char* wireType(const tBusList&) {
  return "u32 count, count × (text name, u64 bus, u32 class, u32 type, lines pool)";
}
inline const char* wireType(const tCallCounts&) {
  return "u32 count, count × (text operation, u32 calls)";
}

// ---- the operations ----------------------------------------------------------

// The arguments and results of the operations, with their fields in wire
// order.
struct tHello {
  static constexpr tOp kOp = kOpHello;
  static constexpr const char* kName = "hello";
  // Left empty on purpose, since protocolTable() replaces it with the protocol version.
  static constexpr const char* kNote = "";
  struct tArgs {
    // Default-made arguments already carry this side's version, so a sender has only the program
    // name to fill in.
    uint32_t version = kProtocolVersion;
    tWireText program;
  };
  // With no results the response is just its id and status, and the status alone tells whether the
  // greeting was accepted.
  struct tResults {};
  // The object's type is a template parameter so that one field list serves both directions:
  // encoding passes a const object whose fields are only read, decoding a mutable one whose fields
  // get() assigns.
  template <class tS, class tV>
  static void args(tS& a, tV&& v) {
    v(a.version, "version");
    v(a.program, "program name");
  }
  template <class tS, class tV>
  static void results(tS&, tV&&) {}
};

// An operation on one object (bus, observer or route) with no results.
template <tOp kCode, const char* const& kOpName, const char* const& kObject>
struct tOnObject {
  static constexpr tOp kOp = kCode;
  static constexpr const char* kName = kOpName;
  static constexpr const char* kNote = "";
  struct tArgs {
    // The wire form is the same u64 whatever the object is. The kObject parameter only labels the
    // field in the protocol table, so nothing in the message itself tells a bus id from an
    // observer id or a route handle.
    uint64_t object = 0;
  };
  struct tResults {};
  template <class tS, class tV>
  static void args(tS& a, tV&& v) {
    v(a.object, kObject);
  }
  template <class tS, class tV>
  static void results(tS&, tV&&) {}
};

// An operation without arguments or results.
template <tOp kCode, const char* const& kOpName>
struct tBare {
  static constexpr tOp kOp = kCode;
  static constexpr const char* kName = kOpName;
  static constexpr const char* kNote = "";
  // A request of this kind is only its header, a u32 id and a u8 code, so its payload is 5 bytes.
  // dispatchRequest refuses a sixth.
  struct tArgs {};
  struct tResults {};
  template <class tS, class tV>
  static void args(tS&, tV&&) {}
  template <class tS, class tV>
  static void results(tS&, tV&&) {}
};

namespace names {
// The names are variables because tOnObject and tBare take them as reference template parameters,
// and a string literal cannot be a template argument. Being inline, each has one address in the
// whole program, so the same template arguments name the same type in every source file that
// includes this header.
inline constexpr const char* kBus = "bus";
inline constexpr const char* kObserver = "observer";
inline constexpr const char* kHandle = "handle";
inline constexpr const char* kObserverDestroy = "observerDestroy";
inline constexpr const char* kCancelWait = "cancelWait";
inline constexpr const char* kDetachBus = "detachBus";
inline constexpr const char* kReserve = "reserve";
inline constexpr const char* kProgram = "program";
inline constexpr const char* kUnprogram = "unprogram";
inline constexpr const char* kUnreserve = "unreserve";
inline constexpr const char* kDeleteRoute = "deleteRoute";
inline constexpr const char* kReset = "reset";
inline constexpr const char* kClearFaults = "clearFaults";
inline constexpr const char* kFailObservers = "failObservers";
}  // namespace names

struct tGetInstance {
  static constexpr tOp kOp = kOpGetInstance;
  static constexpr const char* kName = "getInstance";
  static constexpr const char* kNote = "interface 1 iKelManager, 2 iKelManager2";
  struct tArgs {
    // The default 0 names neither interface, so validArgs refuses a request whose sender did not
    // choose one.
    uint8_t which = 0;
  };
  struct tResults {
    // Flags travel as uint8_t. A bool field would pick the int32_t overload of put by integral
    // promotion and go out as four bytes, while get has no overload that could take it.
    uint8_t present = 0;
  };
  template <class tS, class tV>
  static void args(tS& a, tV&& v) {
    v(a.which, "interface");
  }
  template <class tS, class tV>
  static void results(tS& r, tV&& v) {
    v(r.present, "present");
  }
};

struct tObserverCreate {
  static constexpr tOp kOp = kOpObserverCreate;
  static constexpr const char* kName = "observerCreate";
  static constexpr const char* kNote = "observer 0: none";
  struct tArgs {};
  struct tResults {
    // Zero means no observer, which is also what a result left at its default says, so a failed
    // call cannot look like one that made an object.
    uint64_t observer = 0;
  };
  template <class tS, class tV>
  static void args(tS&, tV&&) {}
  template <class tS, class tV>
  static void results(tS& r, tV&& v) {
    v(r.observer, "observer");
  }
};

struct tObserverDestroy : tOnObject<kOpObserverDestroy, names::kObserverDestroy, names::kObserver> {
  // Hides the empty note inherited from tOnObject. This works because the table and the codecs are
  // instantiated with tObserverDestroy itself, not with its base.
  static constexpr const char* kNote = "answered after the waits it woke";
};

// The response may stay out for as long as no event comes, so the client sends this request
// untimed. Other requests go on over the same connection meanwhile, as responses are matched by id
// and not by order.
struct tWaitForEvent {
  static constexpr tOp kOp = kOpWaitForEvent;
  static constexpr const char* kName = "waitForEvent";
  static constexpr const char* kNote = "answered when an event comes";
  struct tArgs {
    uint64_t observer = 0;
  };
  struct tResults {
    // The three results mirror waitForEvent of iKELObserver: its bool return value, then its two
    // output parameters. The status that the method also sets travels in the response header.
    uint8_t answer = 0;
    uint32_t kind = 0;
    tWireText bus;
  };
  template <class tS, class tV>
  static void args(tS& a, tV&& v) {
    v(a.observer, "observer");
  }
  template <class tS, class tV>
  static void results(tS& r, tV&& v) {
    v(r.answer, "answer");
    v(r.kind, "kind");
    v(r.bus, "bus name");
  }
};

// Names the observer and not the id of the waiting request. It has to be a request of its own,
// since the thread that waits is blocked until its response comes.
struct tCancelWait : tOnObject<kOpCancelWait, names::kCancelWait, names::kObserver> {};

struct tReleaseBus {
  static constexpr tOp kOp = kOpReleaseBus;
  static constexpr const char* kName = "releaseBus";
  static constexpr const char* kNote = "";
  struct tArgs {
    uint64_t bus = 0;
  };
  struct tResults {
    // releaseInterconnectBus takes the caller's pointer by reference, which the service cannot
    // reach, so whether the bus was cleared has to come back as a value.
    uint8_t cleared = 0;
  };
  template <class tS, class tV>
  static void args(tS& a, tV&& v) {
    v(a.bus, "bus");
  }
  template <class tS, class tV>
  static void results(tS& r, tV&& v) {
    v(r.cleared, "cleared");
  }
};

struct tDetachBus : tOnObject<kOpDetachBus, names::kDetachBus, names::kBus> {};

// The results of the calls that give a bus object.
struct tBusResults {
  uint64_t bus = 0;
  uint32_t type = 0;
};

struct tAttachBus {
  static constexpr tOp kOp = kOpAttachBus;
  static constexpr const char* kName = "attachBus";
  static constexpr const char* kNote = "bus 0: none";
  struct tArgs {
    tWireText name;
  };
  using tResults = tBusResults;
  template <class tS, class tV>
  static void args(tS& a, tV&& v) {
    v(a.name, "name");
  }
  template <class tS, class tV>
  static void results(tS& r, tV&& v) {
    v(r.bus, "bus");
    v(r.type, "type");
  }
};

struct tCreateBus {
  static constexpr tOp kOp = kOpCreateBus;
  static constexpr const char* kName = "createBus";
  static constexpr const char* kNote = "a hold on a bus another client made in the same shape";
  // The fields follow the parameters of createInterconnectBus, without its status, which comes
  // back in the response header.
  struct tArgs {
    tWireText name;
    uint32_t classCode = 0;
    uint32_t typeCode = 0;
    tLineSet lines;
    tWireText description;
    uint64_t flags = 0;
    uint32_t instances = 0;
    tWireText owner;
  };
  using tResults = tBusResults;
  template <class tS, class tV>
  static void args(tS& a, tV&& v) {
    v(a.name, "name");
    v(a.classCode, "class");
    v(a.typeCode, "type");
    v(a.lines, "lines");
    v(a.description, "description");
    v(a.flags, "flags");
    v(a.instances, "instances");
    v(a.owner, "owner");
  }
  template <class tS, class tV>
  static void results(tS& r, tV&& v) {
    v(r.bus, "bus");
    v(r.type, "type");
  }
};

struct tGetBuses {
  static constexpr tOp kOp = kOpGetBuses;
  static constexpr const char* kName = "getBuses";
  static constexpr const char* kNote = "";
  struct tArgs {
    uint32_t classCode = 0;
    uint32_t listCode = 0;
  };
  struct tResults {
    // Tells the client what to do with the caller's output. An empty list alone could not
    // distinguish a listing without buses from an output the call left untouched; the default is
    // the latter.
    uint8_t fill = kFillUnchanged;
    tTextList names;
  };
  template <class tS, class tV>
  static void args(tS& a, tV&& v) {
    v(a.classCode, "class");
    v(a.listCode, "list");
  }
  template <class tS, class tV>
  static void results(tS& r, tV&& v) {
    v(r.fill, "fill");
    v(r.names, "names");
  }
};

struct tGetLinePool {
  static constexpr tOp kOp = kOpGetLinePool;
  static constexpr const char* kName = "getLinePool";
  static constexpr const char* kNote = "";
  struct tArgs {
    uint64_t bus = 0;
  };
  struct tResults {
    // Has the same role as in getBuses: an empty pool is a possible answer, so leaving the
    // caller's pool alone needs its own mark.
    uint8_t fill = kFillUnchanged;
    tLineSet lines;
  };
  template <class tS, class tV>
  static void args(tS& a, tV&& v) {
    v(a.bus, "bus");
  }
  template <class tS, class tV>
  static void results(tS& r, tV&& v) {
    v(r.fill, "fill");
    v(r.lines, "lines");
  }
};

struct tGetName {
  static constexpr tOp kOp = kOpGetName;
  static constexpr const char* kName = "getName";
  static constexpr const char* kNote = "";
  struct tArgs {
    uint64_t bus = 0;
  };
  struct tResults {
    // Kept apart from the name itself, because a null or empty name does not say whether the
    // caller's text is to be left as it was.
    uint8_t fill = kFillUnchanged;
    tWireText name;
  };
  template <class tS, class tV>
  static void args(tS& a, tV&& v) {
    v(a.bus, "bus");
  }
  template <class tS, class tV>
  static void results(tS& r, tV&& v) {
    v(r.fill, "fill");
    v(r.name, "name");
  }
};

struct tCreateRoute {
  static constexpr tOp kOp = kOpCreateRoute;
  static constexpr const char* kName = "createRoute";
  static constexpr const char* kNote = "handle 0: none";
  // With three null texts the payload is 31 bytes: 5 of header, 3 × 4 for the null marks, 3 × 4
  // for the numbers and 2 for the flags. One byte fewer or more is refused by dispatchRequest.
  struct tArgs {
    tWireText sourceBus;
    tWireText destinationBus;
    tWireText deviceToken;
    uint32_t deviceNumber = 0;
    uint32_t sourceLine = 0;
    uint32_t destinationLine = 0;
    uint8_t mruCompatibleWiredOr = 0;
    uint8_t calculateIgnoresReservations = 0;
  };
  struct tResults {
    // The later route operations send this value back as their only argument, so the route's
    // description crosses the connection once, at its creation.
    uint64_t handle = 0;
  };
  template <class tS, class tV>
  static void args(tS& a, tV&& v) {
    v(a.sourceBus, "source bus");
    v(a.destinationBus, "destination bus");
    v(a.deviceToken, "device token");
    v(a.deviceNumber, "device number");
    v(a.sourceLine, "source line");
    v(a.destinationLine, "destination line");
    v(a.mruCompatibleWiredOr, "MRU-compatible wired-OR");
    v(a.calculateIgnoresReservations, "calculate ignores reservations");
  }
  template <class tS, class tV>
  static void results(tS& r, tV&& v) {
    v(r.handle, "handle");
  }
};

struct tReserve : tOnObject<kOpReserve, names::kReserve, names::kHandle> {};
struct tProgram : tOnObject<kOpProgram, names::kProgram, names::kHandle> {};
struct tUnprogram : tOnObject<kOpUnprogram, names::kUnprogram, names::kHandle> {};
struct tUnreserve : tOnObject<kOpUnreserve, names::kUnreserve, names::kHandle> {};
struct tDeleteRoute : tOnObject<kOpDeleteRoute, names::kDeleteRoute, names::kHandle> {};

struct tLoad {
  static constexpr tOp kOp = kOpLoad;
  static constexpr const char* kName = "load";
  static constexpr const char* kNote = "";
  // The description travels as text. The operation list has none that takes a file path, so the
  // service is never asked to open a file of the client's.
  struct tArgs {
    tWireText description;
  };
  struct tResults {
    // Explains a failed load in words, beside the numeric status in the response header.
    tWireText error;
  };
  template <class tS, class tV>
  static void args(tS& a, tV&& v) {
    v(a.description, "description");
  }
  template <class tS, class tV>
  static void results(tS& r, tV&& v) {
    v(r.error, "error");
  }
};

struct tReset : tBare<kOpReset, names::kReset> {};

struct tInjectFault {
  static constexpr tOp kOp = kOpInjectFault;
  static constexpr const char* kName = "injectFault";
  static constexpr const char* kNote = "";
  // A call that the client answers itself would never meet the fault at the service. That is why
  // the client stops answering calls from its own knowledge while it has one armed.
  struct tArgs {
    tWireText operation;
    int32_t status = 0;
    uint32_t skip = 0;
    uint32_t times = 0;
  };
  struct tResults {};
  template <class tS, class tV>
  static void args(tS& a, tV&& v) {
    v(a.operation, "operation");
    v(a.status, "status");
    v(a.skip, "skip");
    v(a.times, "times");
  }
  template <class tS, class tV>
  static void results(tS&, tV&&) {}
};

struct tClearFaults : tBare<kOpClearFaults, names::kClearFaults> {};

struct tPostEvent {
  static constexpr tOp kOp = kOpPostEvent;
  static constexpr const char* kName = "postEvent";
  static constexpr const char* kNote = "";
  // These are the kind and bus name that waitForEvent has among its results, in the same order.
  struct tArgs {
    uint32_t kind = 0;
    tWireText bus;
  };
  struct tResults {};
  template <class tS, class tV>
  static void args(tS& a, tV&& v) {
    v(a.kind, "kind");
    v(a.bus, "bus name");
  }
  template <class tS, class tV>
  static void results(tS&, tV&&) {}
};

struct tDemote {
  static constexpr tOp kOp = kOpDemote;
  static constexpr const char* kName = "demote";
  static constexpr const char* kNote = "";
  struct tArgs {
    tWireText bus;
  };
  struct tResults {};
  template <class tS, class tV>
  static void args(tS& a, tV&& v) {
    v(a.bus, "bus name");
  }
  template <class tS, class tV>
  static void results(tS&, tV&&) {}
};

struct tFailObservers : tBare<kOpFailObservers, names::kFailObservers> {};

struct tSnapshot {
  static constexpr tOp kOp = kOpSnapshot;
  static constexpr const char* kName = "snapshot";
  static constexpr const char* kNote = "";
  struct tArgs {};
  struct tResults {
    tWireText snapshot;
  };
  template <class tS, class tV>
  static void args(tS&, tV&&) {}
  template <class tS, class tV>
  static void results(tS& r, tV&& v) {
    v(r.snapshot, "snapshot");
  }
};

struct tInjectAnswer {
  static constexpr tOp kOp = kOpInjectAnswer;
  static constexpr const char* kName = "injectAnswer";
  static constexpr const char* kNote = "";
  // Has no status, unlike injectFault, since it arms a wrong answer and not a failing call. It
  // turns off the client's own answers in the same way.
  struct tArgs {
    tWireText kind;
    uint32_t skip = 0;
    uint32_t times = 0;
  };
  struct tResults {};
  template <class tS, class tV>
  static void args(tS& a, tV&& v) {
    v(a.kind, "kind");
    v(a.skip, "skip");
    v(a.times, "times");
  }
  template <class tS, class tV>
  static void results(tS&, tV&&) {}
};

// getBuses with what each listed bus answers, in one exchange.
struct tListBuses {
  static constexpr tOp kOp = kOpListBuses;
  static constexpr const char* kName = "listBuses";
  static constexpr const char* kNote =
      "getBuses, each bus with its object; generation: see watchBuses";
  struct tArgs {
    uint32_t classCode = 0;
    uint32_t listCode = 0;
  };
  struct tResults {
    uint8_t fill = kFillUnchanged;
    // Lets the client tell a listing that was overtaken by a change: those numbered below its
    // listFreshFrom_ are out of date. With that at 7, a listing of generation 6 is stale and one
    // of generation 7 is not.
    uint64_t generation = 0;
    tBusList buses;
  };
  template <class tS, class tV>
  static void args(tS& a, tV&& v) {
    v(a.classCode, "class");
    v(a.listCode, "list");
  }
  template <class tS, class tV>
  static void results(tS& r, tV&& v) {
    v(r.fill, "fill");
    v(r.generation, "generation");
    v(r.buses, "buses");
  }
};

// An attachment the client answered itself, taken at the service.
struct tAttachListed {
  static constexpr tOp kOp = kOpAttachListed;
  static constexpr const char* kName = "attachListed";
  static constexpr const char* kNote = "attaches only while the name lists that bus";
  // Both name and id are needed, because the name may have come to mean another bus since the
  // client's listing. If it listed bus 5 then and lists bus 9 now, a request with 5 attaches
  // nothing, where the name alone would attach to the wrong bus.
  struct tArgs {
    tWireText name;
    uint64_t bus = 0;
  };
  struct tResults {
    // The client has already given its caller the bus when this arrives and does not wait for it.
    // Zero means that the service holds no such attachment, which detachListed allows for.
    uint8_t attached = 0;
  };
  template <class tS, class tV>
  static void args(tS& a, tV&& v) {
    v(a.name, "name");
    v(a.bus, "bus");
  }
  template <class tS, class tV>
  static void results(tS& r, tV&& v) {
    v(r.attached, "attached");
  }
};

struct tWatchBuses {
  static constexpr tOp kOp = kOpWatchBuses;
  static constexpr const char* kName = "watchBuses";
  static constexpr const char* kNote =
      "answered at the next change of the listing by another client";
  // There is nothing to choose, as the request covers the whole listing. It stays pending until it
  // is answered once, so the client keeps at most one out and needs a new one to hear of a later
  // change.
  struct tArgs {};
  struct tResults {
    uint64_t generation = 0;
  };
  template <class tS, class tV>
  static void args(tS&, tV&&) {}
  template <class tS, class tV>
  static void results(tS& r, tV&& v) {
    v(r.generation, "generation");
  }
};

struct tCountCalls {
  static constexpr tOp kOp = kOpCountCalls;
  static constexpr const char* kName = "countCalls";
  static constexpr const char* kNote = "calls the client answered itself";
  struct tArgs {
    // Several operations are reported in one message, identified by name and not by operation
    // code. An entry with a null name makes the whole request bad.
    tCallCounts calls;
  };
  struct tResults {};
  template <class tS, class tV>
  static void args(tS& a, tV&& v) {
    v(a.calls, "calls");
  }
  template <class tS, class tV>
  static void results(tS&, tV&&) {}
};

// The detachment of an attachment handed over with attachListed.
struct tDetachListed {
  static constexpr tOp kOp = kOpDetachListed;
  static constexpr const char* kName = "detachListed";
  static constexpr const char* kNote = "detaches only an attachment of this client";
  // The bus must have been handed over with attachListed first. The client holds settleMutex_
  // while it decides between the two, since a detachment that overtook its attachment would find
  // nothing to detach and leave the later attachment behind.
  struct tArgs {
    uint64_t bus = 0;
  };
  struct tResults {
    // Zero is an ordinary outcome here: the attachListed before it may not have been taken.
    uint8_t detached = 0;
  };
  template <class tS, class tV>
  static void args(tS& a, tV&& v) {
    v(a.bus, "bus");
  }
  template <class tS, class tV>
  static void results(tS& r, tV&& v) {
    v(r.detached, "detached");
  }
};

// The service itself: its version, uptime, system and clients, as one JSON
// object (see docs/manager-service.md); the asking process is not among the
// clients.
struct tServiceStatus {
  static constexpr tOp kOp = kOpServiceStatus;
  static constexpr const char* kName = "serviceStatus";
  static constexpr const char* kNote = "JSON: version, started, uptime, system, clients";
  struct tArgs {};
  struct tResults {
    // This text is the JSON object and is separate from the numeric status that heads each
    // response.
    tWireText status;
  };
  template <class tS, class tV>
  static void args(tS&, tV&&) {}
  template <class tS, class tV>
  static void results(tS& r, tV&& v) {
    v(r.status, "status");
  }
};

template <class... tOps>
struct tOpList {
  static constexpr size_t kCount = sizeof...(tOps);
  // Calls f(tOpDef{}) for each operation in code order.
  template <class tF>
  static void forEach(tF&& f) {
    (f(tOps{}), ...);
  }
  // Calls f(tOpDef{}) for the operation of `op`; false when there is none.
  template <class tF>
  static bool find(uint8_t op, tF&& f) {
    // The fold stops at the first operation whose code matches. For kOpReset the terms before
    // tReset give false, the one of tReset runs f and gives true, and those after it are not
    // evaluated. The comma discards what f returns, so the result says only that the operation
    // exists. Codes must differ, or a later declaration is never reached.
    return ((op == tOps::kOp ? (f(tOps{}), true) : false) || ...);
  }
};

// Every operation, in code order.
using tAllOps = tOpList<tHello, tGetInstance, tObserverCreate, tObserverDestroy, tWaitForEvent,
                        tCancelWait, tReleaseBus, tDetachBus, tAttachBus, tCreateBus, tGetBuses,
                        tGetLinePool, tGetName, tCreateRoute, tReserve, tProgram, tUnprogram,
                        tUnreserve, tDeleteRoute, tLoad, tReset, tInjectFault, tClearFaults,
                        tPostEvent, tDemote, tFailObservers, tSnapshot, tInjectAnswer, tListBuses,
                        tAttachListed, tWatchBuses, tCountCalls, tDetachListed, tServiceStatus>;
// The system's calls 1 to kOpLast, and the service's own.
constexpr size_t kServiceOpCount = 1;
// The list has 34 entries, the 33 calls up to kOpLast and one of the service. A code added without
// its declaration stops the build here; the check compares counts only, so distinct codes and
// their order remain up to the list.
static_assert(tAllOps::kCount == kOpLast + kServiceOpCount, "one declaration per operation");

// ---- messages ------------------------------------------------------------------

template <class tOpDef>
std::string encodeRequest(uint32_t id, const typename tOpDef::tArgs& args) {
  // The header goes first, because dispatchRequest reads id and code before it knows which fields
  // follow. The id is what the response is later matched by.
  tWriter w = beginRequest(id, tOpDef::kOp);
  tOpDef::args(args, [&](const auto& field, const char*) { put(w, field); });
  return w.frame();
}

template <class tOpDef>
std::string encodeResponse(uint32_t id, int32_t status, const typename tOpDef::tResults& results) {
  // The results are written whatever the status is, so a failed call still sends its full layout,
  // with default values where nothing was set.
  tWriter w = beginResponse(id, status);
  tOpDef::results(results, [&](const auto& field, const char*) { put(w, field); });
  return w.frame();
}

// The results of a response payload (after its id and status); false when
// it is short or bad.
template <class tOpDef>
bool decodeResults(const std::string& payload, typename tOpDef::tResults& results) {
  // The 8 bytes are the u32 id and the i32 status. Without this check the subtraction below would
  // wrap round for a shorter payload: 5 - 8 in size_t is a huge length, and the reader would run
  // past the end.
  if (payload.size() < 8) return false;
  tReader r(payload.data() + 8, payload.size() - 8);
  // Fields decoded before a failure keep their new values, so after false the caller must not use
  // results as they stand. Bytes after the last field are not looked at, in contrast to requests.
  tOpDef::results(results, [&](auto& field, const char*) { get(r, field); });
  return r.ok();
}

// Checks beyond the layout: getInstance names one of the two interfaces.
template <class tOpDef>
bool validArgs(tOpDef, const typename tOpDef::tArgs&, std::string&) {
  // Accepts the operations that have no overload of their own. A further check is added as a plain
  // function like the one below, which overload resolution prefers to this template.
  return true;
}
inline bool validArgs(tGetInstance, const tGetInstance::tArgs& args, std::string& reason) {
  if (args.which == 1 || args.which == 2) return true;
  reason = "getInstance of an unknown interface";
  return false;
}

// Reads one request payload and calls f(tOpDef{}, id, args) with its
// decoded arguments. False (with a reason) for an unknown operation, a
// short or long payload or a bad text; `id` is set whenever the payload
// holds one.
template <class tF>
bool dispatchRequest(const std::string& payload, uint32_t& id, std::string& reason, tF&& f) {
  // A getInstance payload, for example, is 6 bytes: 4 of id, 1 of code, 1 of interface. With 5 it
  // is reported as truncated, with 7 as longer than its arguments, and with an interface of 3
  // validArgs refuses it.
  tReader r(payload);
  // Read before anything is judged, so that the caller can address an error response to the
  // request even when the rest is bad.
  id = r.u32();
  const uint8_t op = r.u8();
  if (!r.ok()) {
    reason = "request shorter than its header";
    return false;
  }
  bool decoded = false;
  const bool known = tAllOps::find(op, [&](auto def) {
    using tOpDef = decltype(def);
    typename tOpDef::tArgs args{};
    tOpDef::args(args, [&](auto& field, const char*) { get(r, field); });
    // Failure is tested before leftover bytes, since the reader's position means nothing once a
    // read has failed. The handler runs only when both tests and validArgs pass, so it never sees
    // partly decoded arguments.
    if (!r.ok()) {
      reason = std::string(tOpDef::kName) + " request truncated or with a bad text";
    } else if (!r.done()) {
      reason = std::string(tOpDef::kName) + " request longer than its arguments";
    } else if (validArgs(def, args, reason)) {
      // True therefore means that f was called, not that the operation succeeded. f runs inside
      // the lookup, so its work is over when dispatchRequest returns.
      decoded = true;
      f(def, id, args);
    }
  });
  // For a known operation the reason was already set above, or stays as the caller passed it when
  // the request was handled.
  if (!known) reason = "unknown operation " + std::to_string(op);
  return decoded;
}

// The table of operations as docs/manager-service.md gives it (markdown
// rows, one per operation).
std::string protocolTable();

}  // namespace nQzkeluRemote
