// The operation table of the manager service's protocol: every operation's
// request and response round-trip through its own declaration, malformed
// requests are refused with their reason, and the table in
// docs/manager-service.md is the one the declarations give.
#include "qzkelu/remote/tRemoteOps.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace nQzkeluRemote;

// Gives every field a value of its own, different from its default.
struct tFiller {
  // Starts at 1, so the first number handed out is already nonzero. Each filler passed as
  // tFiller{} counts from 1 again.
  uint32_t next = 1;
  void operator()(uint8_t& v, const char*) { v = static_cast<uint8_t>(next++); }
  // The upper bytes are nonzero and differ, so a value narrowed or byte-swapped on one side alone
  // would not come back. With next at 4 the field gets 0x01020304.
  void operator()(uint32_t& v, const char*) { v = 0x01020300u + next++; }
  // Negative, so the sign has to survive the trip as well.
  void operator()(int32_t& v, const char*) { v = -static_cast<int32_t>(next++); }
  void operator()(uint64_t& v, const char*) { v = 0x0102030405060700ull + next++; }
  void operator()(tWireText& v, const char*) {
    // Every third text is null, which the wire keeps apart from "".
    if (next++ % 3 == 0) {
      // The test uses the value before the increment: 1 gives "text 2", 2 gives "text 3" and 3
      // gives the null text.
      v = tWireText();
    } else {
      v.set(("text " + std::to_string(next)).c_str());
    }
  }
  void operator()(tLineSet& v, const char*) {
    // The remainder keeps the line within 0 to 255, and 255 is added so that the top of that range
    // is covered too.
    v.add(next++ % 256);
    v.add(255);
  }
  // The empty text in the middle would show a reader that drops or stops at elements of length
  // zero.
  void operator()(tTextList& v, const char*) { v = {"a", "", "b" + std::to_string(next++)}; }
  void operator()(tBusList& v, const char*) {
    tListedBus bus;
    bus.name = "bus " + std::to_string(next++);
    bus.bus = next++;
    bus.classCode = 0x74726967u;
    bus.type = next++;
    bus.lines.add(next++ % 256);
    // A default bus follows the filled one, so reading the first must end exactly where the second
    // begins.
    v = {bus, tListedBus{}};
  }
  void operator()(tCallCounts& v, const char*) { v = {{"getName", next++}, {"", 0}}; }
};

TEST(RemoteOps, EveryOperationRoundTrips) {
  uint32_t id = 100;
  // The lambda runs once per declaration. The argument matters only for its type, which decltype
  // recovers.
  tAllOps::forEach([&](auto def) {
    using tOpDef = decltype(def);
    SCOPED_TRACE(tOpDef::kName);
    typename tOpDef::tArgs args{};
    tOpDef::args(args, tFiller{});
    // dispatchRequest refuses interfaces it doesn't know, so the filler's number is replaced by an
    // accepted one. The if constexpr keeps the line out of operations whose arguments have no such
    // field.
    if constexpr (tOpDef::kOp == kOpGetInstance) args.which = 2;
    const std::string frame = encodeRequest<tOpDef>(++id, args);
    // Drops the 4-byte length word, since dispatchRequest takes the bare payload.
    const std::string payload = frame.substr(4);
    uint32_t decodedId = 0;
    std::string reason;
    bool seen = false;
    // The decoded arguments are encoded again and compared as bytes with the first frame, so the
    // argument types need no comparison of their own.
    EXPECT_TRUE(dispatchRequest(payload, decodedId, reason,
                                [&](auto other, uint32_t request, const auto& decoded) {
                                  seen = true;
                                  EXPECT_EQ(decltype(other)::kOp, tOpDef::kOp);
                                  EXPECT_EQ(encodeRequest<decltype(other)>(request, decoded),
                                            frame);
                                }))
        << reason;
    EXPECT_TRUE(seen);
    EXPECT_EQ(decodedId, id);

    typename tOpDef::tResults results{};
    tOpDef::results(results, tFiller{});
    const std::string response = encodeResponse<tOpDef>(id, -7, results);
    typename tOpDef::tResults back{};
    ASSERT_TRUE(decodeResults<tOpDef>(response.substr(4), back));
    // The id and code are passed again because decodeResults returns only the results, and the
    // whole frames must match.
    EXPECT_EQ(encodeResponse<tOpDef>(id, -7, back), response);
    // A response cut anywhere inside its results is refused.
    if (response.size() > 12) {
      typename tOpDef::tResults cut{};
      // Leaves out the length word and the last byte: a 20-byte frame has 16 bytes of payload, of
      // which 15 are passed.
      EXPECT_FALSE(decodeResults<tOpDef>(response.substr(4, response.size() - 5), cut));
    }
  });
}

TEST(RemoteOps, CodesFollowTheWireInOrder) {
  // The system's calls from 1, then the service's own from 40.
  uint32_t expected = 1;
  tAllOps::forEach([&](auto def) {
    using tOpDef = decltype(def);
    // Skips the unused codes: after operation 33 expected is 34, which becomes 40.
    if (expected == kOpLast + 1u) expected = kOpServiceStatus;
    EXPECT_EQ(tOpDef::kOp, expected++) << tOpDef::kName;
  });
  // Catches declarations missing from the end of the list, which the checks inside the loop would
  // not notice.
  EXPECT_EQ(expected, kOpServiceStatus + kServiceOpCount);
}

std::string request(std::initializer_list<int> bytes) {
  std::string out;
  // Appending byte by byte keeps zero bytes, which a C string would end at.
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

TEST(RemoteOps, MalformedRequestsAreRefusedWithTheirReason) {
  const std::string attach = encodeRequest<tAttachBus>(5, {}).substr(4);
  // Each payload starts with a 4-byte id, low byte first, then one byte for the operation. A text
  // is a 4-byte length and its bytes, and the length 0xffffffff marks a null text.
  const struct {
    const char* name;
    std::string payload;
    const char* reason;
  } cases[] = {
      {"short header", request({1, 0, 0}), "request shorter than its header"},
      {"unknown operation", request({1, 0, 0, 0, 0}), "unknown operation 0"},
      {"beyond the last", request({1, 0, 0, 0, kOpLast + 1}), "unknown operation 34"},
      {"before the service's own", request({1, 0, 0, 0, kOpServiceStatus - 1}),
       "unknown operation 39"},
      {"beyond the service's own", request({1, 0, 0, 0, kOpServiceStatus + 1}),
       "unknown operation 41"},
      {"serviceStatus with arguments", request({1, 0, 0, 0, kOpServiceStatus, 0}),
       "serviceStatus request longer than its arguments"},
      {"truncated", request({1, 0, 0, 0, kOpReserve, 1, 2, 3}),
       "reserve request truncated or with a bad text"},
      {"longer", request({1, 0, 0, 0, kOpSnapshot, 9}),
       "snapshot request longer than its arguments"},
      {"inner NUL", request({1, 0, 0, 0, kOpAttachBus, 2, 0, 0, 0, 'a', 0}),
       "attachBus request truncated or with a bad text"},
      {"text past the end", request({1, 0, 0, 0, kOpAttachBus, 9, 0, 0, 0, 'a'}),
       "attachBus request truncated or with a bad text"},
      {"unknown interface", request({1, 0, 0, 0, kOpGetInstance, 3}),
       "getInstance of an unknown interface"},
      {"a count without an operation's name",
       request({1, 0, 0, 0, kOpCountCalls, 1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 5, 0, 0, 0}),
       "countCalls request truncated or with a bad text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t id = 0;
    std::string reason;
    bool called = false;
    EXPECT_FALSE(dispatchRequest(c.payload, id, reason,
                                 [&](auto, uint32_t, const auto&) { called = true; }));
    // A refused request must not reach the handler, not even with partly decoded arguments.
    EXPECT_FALSE(called);
    EXPECT_EQ(reason, c.reason);
  }
  // A null text is a text: the request stands.
  uint32_t id = 0;
  std::string reason;
  // attachBus accepts the null text that countCalls refuses as an operation's name.
  EXPECT_TRUE(dispatchRequest(attach, id, reason, [](auto, uint32_t, const auto&) {}));
}

// The length word of a frame of `size` bytes of payload, then `have` of them.
std::string frameOf(uint32_t size, size_t have) {
  std::string bytes;
  // Low byte first: 16777216 is 0x01000000 and becomes 0, 0, 0, 1. The shift binds tighter than
  // the mask.
  for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(size >> shift & 0xff);
  return bytes + std::string(have, 'x');
}

TEST(RemoteOps, FramesUpToTheDocumentedLimitAreCut) {
  // docs/manager-service.md: "payload length N, 1 to 16 777 216 (16 MiB)".
  EXPECT_EQ(kMaxFrameSize, 16777216u);
  const struct {
    const char* name;
    uint32_t size;  // the length word
    size_t have;    // payload bytes sent
    tFrameReader::tResult result;
  } cases[] = {
      {"one byte", 1, 1, tFrameReader::kFrame},
      {"exactly the limit", 16777216u, 16777216u, tFrameReader::kFrame},
      {"the limit, one byte short", 16777216u, 16777215u, tFrameReader::kNeedMore},
      {"one byte past the limit", 16777217u, 16777217u, tFrameReader::kBad},
      {"a length word alone past the limit", 16777217u, 0, tFrameReader::kBad},
      {"the largest length word", 0xffffffffu, 0, tFrameReader::kBad},
      {"empty", 0, 0, tFrameReader::kBad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tFrameReader frames;
    const std::string bytes = frameOf(c.size, c.have);
    frames.append(bytes.data(), bytes.size());
    std::string payload;
    // A length of zero or past the limit is refused from the length word alone, without waiting
    // for payload, while an allowed but incomplete frame asks for more.
    EXPECT_EQ(frames.next(payload), c.result);
    if (c.result == tFrameReader::kFrame) {
      EXPECT_EQ(payload.size(), c.size);
      EXPECT_EQ(frames.pending(), 0u);
    }
  }
}

TEST(RemoteOps, TheDocumentsTableIsTheDeclarations) {
  std::ifstream in(QZKELU_MANAGER_SERVICE_DOC);
  std::stringstream text;
  text << in.rdbuf();
  const std::string doc = text.str();
  const std::string begin = "-->\n";
  const size_t start = doc.find("<!-- protocol table");
  const size_t end = doc.find("<!-- end of protocol table -->");
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  // The opening marker may carry more words after its name, so the table starts behind the "-->"
  // that closes it.
  const size_t first = doc.find(begin, start) + begin.size();
  // The comparison is exact, so even a blank line between the table and its end marker fails.
  EXPECT_EQ(doc.substr(first, end - first), protocolTable())
      << "docs/manager-service.md: replace the table by\n"
      << protocolTable();
}

}  // namespace
