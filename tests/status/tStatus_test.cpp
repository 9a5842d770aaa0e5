/*
 * Exercises a status record: a code and a JSON detail text, held in a buffer that the record's own
 * reallocate function grows and frees. Codes are offered under a precedence rule, details are set,
 * merged or appended through a writer, and the resulting text and buffer layout are checked.
 * Allocators that log, refuse, do nothing, give too little or leave bytes uncleared take the
 * host's place to show what the record keeps when memory does not come as asked. A reallocate
 * function is a plain function pointer, so the allocators keep their settings in static members,
 * which a test must set before it uses them.
 */
#include "status/tStatus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "StatusTestUtil.h"
#include "status/tStatusTranslator.h"

namespace {

// 68 characters, so 70 bytes with the NUL and the sentinel: too long for the 16-byte buffer of the
// stuck records and short enough for the 512-byte one.
const char* kLongText() {
  return R"({"file":"src/qzkelra/tSession.cpp","line":120,"component":"qzkelra"})";
}

// A host-side reallocator that logs its requests and can refuse them.
struct tHostAllocator {
  // Capacities in the order they were asked for, including refused requests and the 0 of a
  // release.
  static std::vector<uint32_t> requests;
  static bool refuse;
  static uint8_t reallocate(qzStatus* record, uint32_t capacity) {
    requests.push_back(capacity);
    // Handled before the refusal, so a test that leaves refuse set can still give its buffer back.
    if (capacity == 0) {
      std::free(record->text);
      record->text = nullptr;
      record->capacity = 0;
      return 1;
    }
    if (refuse) return 0;
    // A buffer that is already large enough stays where it is, and pointers into it remain valid.
    if (record->text != nullptr && capacity <= record->capacity) return 1;
    char* buffer = static_cast<char*>(std::calloc(capacity, 1));
    // The old text is copied before its buffer is freed. A record without text starts with "{}".
    jsonSetText(buffer, capacity, record->text != nullptr ? record->text : "{}");
    std::free(record->text);
    record->text = buffer;
    record->capacity = capacity;
    return 1;
  }
};
std::vector<uint32_t> tHostAllocator::requests;
bool tHostAllocator::refuse = false;

// Gives each test two empty records: own, which uses the default reallocator, and host, which uses
// the logging one. The shared log and refusal flag are reset first, so tests do not depend on
// their order.
class StatusRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    tHostAllocator::requests.clear();
    tHostAllocator::refuse = false;
  }
  void TearDown() override {
    release(own.record);
    release(host);
  }
  tOwnStatus own;
  tStatus host{0, 0, tHostAllocator::reallocate, nullptr};
};

// Covers the nine pairs of zero, positive and negative. Zero is not taken over anything, a
// positive code replaces only zero, and a negative one replaces zero or a positive code. The first
// negative code stays: -3 offered to -2 is refused.
TEST_F(StatusRecord, PrecedenceTable) {
  struct Case {
    int32_t before, offered;
    bool taken;
  } cases[] = {
      {0, 0, false}, {0, 5, true},   {0, -3, true},  {3, 0, false},   {3, 5, false},
      {3, -3, true}, {-2, 0, false}, {-2, 5, false}, {-2, -3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " <- " + std::to_string(c.offered));
    tOwnStatus s;
    // Set directly, so the starting code does not depend on the rule under test.
    s.record.code = c.before;
    ASSERT_TRUE(setText(s.record, R"({"old":1})"));
    EXPECT_EQ(takeCode(s.record, c.offered), c.taken);
    EXPECT_EQ(s.record.code, c.taken ? c.offered : c.before);
    // A taken code drops the old details.
    EXPECT_EQ(detailsOf(s.record), c.taken ? "{}" : R"({"old":1})");
    EXPECT_TRUE(HasTextLayout(s.record.text, s.record.capacity));
  }
}

// A null text already means no details, so taking a code has nothing to clear and allocates
// nothing.
TEST_F(StatusRecord, TakeCodeWithoutBufferKeepsNoBuffer) {
  EXPECT_TRUE(takeCode(own.record, -50003));
  EXPECT_EQ(own.record.text, nullptr);
  EXPECT_EQ(own.record.capacity, 0u);
}

TEST_F(StatusRecord, TakeCodeGrowsTinyBufferToHoldBraces) {
  ASSERT_TRUE(host.reallocate(&host, 3));  // room for nothing but "{"
  EXPECT_TRUE(takeCode(host, -1));
  EXPECT_EQ(detailsOf(host), "{}");
  // "{}" takes two characters, the NUL and the sentinel, hence 4 bytes.
  EXPECT_EQ(host.capacity, 4u);
}

TEST_F(StatusRecord, TakeCodeKeepsOldTextWhenGrowingFails) {
  ASSERT_TRUE(host.reallocate(&host, 3));
  // A mark that would vanish if takeCode wrote into the buffer it could not grow.
  host.text[0] = 'x';
  tHostAllocator::refuse = true;
  // The code counts more than the details: it is taken and true is returned although the text
  // could not be reset.
  EXPECT_TRUE(takeCode(host, -1));
  EXPECT_EQ(host.code, -1);
  EXPECT_EQ(host.text[0], 'x');
}

TEST_F(StatusRecord, SetTextAsksForLengthPlusTwo) {
  EXPECT_TRUE(setText(host, R"({"a":"b"})"));
  // The text has 9 characters, and the NUL and the sentinel make 11. The whole list is compared,
  // so a second request would fail too.
  ASSERT_EQ(tHostAllocator::requests, std::vector<uint32_t>{11});
  EXPECT_EQ(detailsOf(host), R"({"a":"b"})");
  EXPECT_TRUE(HasTextLayout(host.text, host.capacity));
  EXPECT_TRUE(setText(host, nullptr));
  EXPECT_EQ(detailsOf(host), "{}");
  tHostAllocator::refuse = true;
  // A refused request leaves the earlier "{}" whole instead of a cut-off text.
  EXPECT_FALSE(setText(host, R"({"a longer text than fits":1})"));
  EXPECT_EQ(detailsOf(host), "{}");
}

TEST_F(StatusRecord, MergeWithSameReallocatorMovesBuffer) {
  tOwnStatus source;
  source.record.code = -50003;
  ASSERT_TRUE(setText(source.record, R"({"x":1})"));
  char* buffer = source.record.text;
  EXPECT_TRUE(merge(own.record, source.record));
  // Both records use the same function, so the buffer itself changes owner. The source must lose
  // its pointer, or both would free it, but it keeps its code.
  EXPECT_EQ(own.record.text, buffer);
  EXPECT_EQ(own.record.code, -50003);
  EXPECT_EQ(source.record.text, nullptr);
  EXPECT_EQ(source.record.capacity, 0u);
  EXPECT_EQ(source.record.code, -50003);
}

TEST_F(StatusRecord, MergeWithOtherReallocatorCopies) {
  tOwnStatus source;
  source.record.code = -50003;
  ASSERT_TRUE(setText(source.record, R"({"x":1})"));
  EXPECT_TRUE(merge(host, source.record));
  // A buffer from one reallocator cannot be handed to another to free, so the text is copied: 7
  // characters plus 2. The source keeps its own.
  EXPECT_EQ(tHostAllocator::requests, std::vector<uint32_t>{9});
  EXPECT_EQ(detailsOf(host), R"({"x":1})");
  EXPECT_EQ(detailsOf(source.record), R"({"x":1})");
}

TEST_F(StatusRecord, MergeThatIsNotTakenChangesNothing) {
  own.record.code = -50020;
  ASSERT_TRUE(setText(own.record, R"({"first":1})"));
  tOwnStatus source;
  source.record.code = -50003;
  ASSERT_TRUE(setText(source.record, R"({"second":1})"));
  // The record already holds a negative code, so neither code nor details move, and the source
  // still owns its buffer.
  EXPECT_FALSE(merge(own.record, source.record));
  EXPECT_STATUS(own.record, -50020, R"({"first":1})");
  EXPECT_NE(source.record.text, nullptr);
}

TEST_F(StatusRecord, ReleaseClearsCodeAndBuffer) {
  own.record.code = -1;
  ASSERT_TRUE(setText(own.record, "{}"));
  release(own.record);
  // The code is cleared along with the buffer, so the record is as good as new.
  EXPECT_EQ(own.record.code, 0);
  EXPECT_EQ(own.record.text, nullptr);
  EXPECT_EQ(own.record.capacity, 0u);
}

// Sizes start at 512 and double until the request fits: 513 gives 1024 and 1025 gives 2048. A
// request of 2147483648 or more is refused and leaves the record without a buffer.
TEST_F(StatusRecord, DefaultReallocatorSizes) {
  struct Case {
    uint32_t asked;
    bool ok;
    uint32_t capacity;
  } cases[] = {
      {1, true, 512},     {100, true, 512},        {512, true, 512},        {513, true, 1024},
      {1025, true, 2048}, {2147483648u, false, 0}, {4294967295u, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    tOwnStatus s;
    EXPECT_EQ(defaultReallocate(&s.record, c.asked) != 0, c.ok);
    EXPECT_EQ(s.record.capacity, c.capacity);
    if (c.ok) {
      EXPECT_EQ(detailsOf(s.record), "{}");
      EXPECT_TRUE(HasTextLayout(s.record.text, s.record.capacity));
    } else {
      EXPECT_EQ(s.record.text, nullptr);
    }
  }
}

TEST_F(StatusRecord, DefaultReallocatorKeepsTextAndIgnoresSmallerRequests) {
  ASSERT_TRUE(setText(own.record, R"({"keep":"me"})"));
  char* before = own.record.text;
  // Less than the 512 bytes already held, so it succeeds without moving the buffer.
  EXPECT_TRUE(defaultReallocate(&own.record, 10));
  EXPECT_EQ(own.record.text, before);
  // 600 exceeds 512, so the text moves to a buffer of 1024 bytes.
  EXPECT_TRUE(defaultReallocate(&own.record, 600));
  EXPECT_EQ(own.record.capacity, 1024u);
  EXPECT_EQ(detailsOf(own.record), R"({"keep":"me"})");
  EXPECT_TRUE(HasTextLayout(own.record.text, own.record.capacity));
  EXPECT_TRUE(defaultReallocate(&own.record, 0));
  EXPECT_EQ(own.record.text, nullptr);
  EXPECT_EQ(own.record.capacity, 0u);
}

TEST_F(StatusRecord, OpeningWriterOnEmptyRecordAllocatesBraces) {
  tJsonWriter writer = openDetailWriter(own.record);
  EXPECT_EQ(own.record.capacity, 512u);
  ASSERT_NE(writer.position, nullptr);
  // The writer stands on the closing bracket, the place where the next member goes in.
  EXPECT_EQ(writer.position, own.record.text + 1);
  EXPECT_EQ(*writer.position, '}');
}

TEST_F(StatusRecord, OpeningWriterPositionsOnTopLevelClosingBracket) {
  ASSERT_TRUE(setText(own.record, R"([1,{"a":[2]}])"));
  tJsonWriter writer = openDetailWriter(own.record);
  ASSERT_NE(writer.position, nullptr);
  // The brackets at 10 and 11 close the inner array and object. The outer array ends at 12.
  EXPECT_EQ(writer.position - own.record.text, 12);
}

// A string, a number, an object behind a space and an object left open. setText accepts them all,
// so it is opening the writer that has to refuse them.
TEST_F(StatusRecord, OpeningWriterOnNonContainerTextFails) {
  for (const char* text : {"\"text\"", "12", " {}", "{\"a\":"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(setText(own.record, text));
    EXPECT_EQ(openDetailWriter(own.record).position, nullptr);
  }
}

TEST_F(StatusRecord, OpeningWriterFailsWhenBufferRefused) {
  tHostAllocator::refuse = true;
  EXPECT_EQ(openDetailWriter(host).position, nullptr);
}

TEST_F(StatusRecord, DetailWriterGrowsByDoublingTextRoom) {
  tJsonWriter writer = openDetailWriter(host);
  ASSERT_NE(writer.position, nullptr);
  // Just enough for "{}", so the first key already forces the buffer to grow.
  ASSERT_EQ(host.capacity, 4u);
  std::string expected = "{";
  for (int i = 0; i < 40; ++i) {
    std::string key = "k" + std::to_string(i);
    jsonWriteString(writer, key.c_str(), "value");
    expected += (i ? "," : "") + std::string("\"") + key + "\":\"value\"";
  }
  expected += "}";
  ASSERT_NE(writer.position, nullptr);
  EXPECT_EQ(detailsOf(host), expected);
  EXPECT_TRUE(HasTextLayout(host.text, host.capacity));
  // 4, then 2k - 2 each time.
  std::vector<uint32_t> expectedRequests{4};
  for (uint32_t k = 4; k < host.capacity;) {
    // The room for text is k - 2 and doubles: 2 * (k - 2) + 2 is 2k - 2, so capacities run 4, 6,
    // 10, 18, 34. A final capacity off this series makes the lists differ.
    k = 2 * k - 2;
    expectedRequests.push_back(k);
  }
  EXPECT_EQ(tHostAllocator::requests, expectedRequests);
}

TEST_F(StatusRecord, GrowRefusedLeavesWriterNullAndTextWhole) {
  tJsonWriter writer = openDetailWriter(host);
  jsonWriteString(writer, "a", "b");
  ASSERT_NE(writer.position, nullptr);
  std::string before = detailsOf(host);
  tHostAllocator::refuse = true;
  jsonWriteString(writer, "long", "a value that cannot fit anywhere in the small buffer");
  EXPECT_EQ(writer.position, nullptr);
  jsonWriteString(writer, "c", "d");  // a failed writer stays failed
  // The write that failed must not have opened a member or moved the closing bracket, so the text
  // still equals the one before it.
  EXPECT_EQ(detailsOf(host), before);
}

TEST_F(StatusRecord, GrowFunctionLimits) {
  // Capacities whose doubled text room would exceed the largest text fail
  // without asking the reallocator; capacities below 2 wrap and fail too.
  for (uint32_t k : {0u, 1u, 1073741825u, 2147483648u}) {
    SCOPED_TRACE(k);
    // The text is a literal, which may be neither written nor freed, so growStatusText has to fail
    // before it touches the buffer. For 1073741825 the doubled capacity would be 2147483648.
    tStatus fake{0, k, tHostAllocator::reallocate, const_cast<char*>("{}")};
    tHostAllocator::requests.clear();
    EXPECT_EQ(growStatusText(fake.text + 1, &fake), nullptr);
    EXPECT_TRUE(tHostAllocator::requests.empty());
  }
}

// A host record whose buffer cannot change (no reallocate function, as in a
// zero-initialised record, or one that claims to grow without growing): every
// operation that brings details takes the code, calls through no null
// pointer, and leaves the host's buffer with whole details or "{}".
TEST(StuckRecord, EveryOperationLeavesWholeDetailsOrBraces) {
  // The code is the one expected in the record afterwards, 0 for the operation that sets only
  // text. The lambdas capture nothing, which lets them convert to plain function pointers.
  struct Operation {
    const char* name;
    int32_t code;
    void (*apply)(tStatus& record);
  } operations[] = {
      {"take code", -50003, [](tStatus& r) { takeCode(r, -50003); }},
      {"set text", 0, [](tStatus& r) { setText(r, kLongText()); }},
      {"merge", -50020,
       [](tStatus& r) {
         try {
           raiseIfNegative("src/qzkelra/tSession.cpp", 120, kComponent, -50020);
         } catch (qzerr::ExceptionBase& e) {
           // If nothing were thrown, the record would keep code 0 and the check of the code would
           // fail.
           merge(r, e.status);
         }
       }},
      {"record a raise", -50101,
       [](tStatus& r) {
         recordRaise(r, -50101, "(-101 + -50000)", "src/qzkelra/InterconnectBusData.cpp", 77,
                     kComponent, {{"qzkelra_debug", {{"name", "PXIChassis1TriggerBus9"}}}});
       }},
      {"translator", -52000,
       [](tStatus& r) {
         tStatusTranslator translator(r);
         recordError(translator.fixed(), -52000, kComponent, "src/quarks/synchronization.cpp", 862);
       }},
  };
  for (const Operation& op : operations) {
    // The details the operation writes where the buffer can grow.
    tOwnStatus grown;
    // Runs the operation once on a record that can grow, to learn which details to expect from the
    // stuck ones.
    op.apply(grown.record);
    // Without a buffer to begin with, a taken code leaves no text.
    const std::string details = grown.record.text != nullptr ? detailsOf(grown.record) : "{}";
    // Longer than the small buffer, shorter than the large one.
    ASSERT_TRUE(details == "{}" || (details.size() + 2 > 16 && details.size() + 2 <= 512))
        << op.name;
    for (qzStatusReallocate reallocate : {static_cast<qzStatusReallocate>(nullptr), claimsToGrow}) {
      // No buffer at all, one too small for "{}", one that holds "{}" but not the longer details,
      // and one that holds them all.
      for (uint32_t capacity : {0u, 3u, 16u, 512u}) {
        SCOPED_TRACE(std::string(op.name) + (reallocate ? ", claims to grow" : ", no function") +
                     ", capacity " + std::to_string(capacity));
        tStuckRecord stuck(capacity, reallocate);
        op.apply(stuck.record);
        EXPECT_EQ(stuck.record.code, op.code);
        if (capacity == 3) {
          // Too small for "{}": the buffer is left as the host laid it out.
          EXPECT_EQ(stuck.record.text, stuck.buffer.data());
          EXPECT_EQ(stuck.buffer[0], '\0');
          EXPECT_EQ(stuck.buffer[2], static_cast<char>(kJsonSentinel));
          continue;
        }
        // Either the full details or "{}" will do, but not a part of them.
        EXPECT_TRUE(stuck.holdsWholeOrEmpty(details));
        // Releasing gives nothing back that the host owns.
        release(stuck.record);
        EXPECT_EQ(stuck.record.code, 0);
        // Without a function there is no one to give the buffer back to, so the record must still
        // point at the host's memory.
        if (capacity != 0 && reallocate == nullptr) {
          EXPECT_EQ(stuck.record.text, stuck.buffer.data());
        }
      }
    }
  }
}

// A writer on a buffer that cannot grow stops at the buffer's end instead of
// asking again and again.
TEST(StuckRecord, DetailWriterStopsAtTheEndOfTheBuffer) {
  for (qzStatusReallocate reallocate : {static_cast<qzStatusReallocate>(nullptr), claimsToGrow}) {
    SCOPED_TRACE(reallocate ? "claims to grow" : "no function");
    tStuckRecord stuck(64, reallocate);
    tJsonWriter writer = openDetailWriter(stuck.record);
    ASSERT_NE(writer.position, nullptr);
    std::string written = "{";
    for (int i = 0; i < 40 && writer.position != nullptr; ++i) {
      jsonWriteString(writer, "key", "value");
      // Counts only pairs whose write succeeded. A 64-byte buffer has room for 62 characters: four
      // pairs with their braces take 57, and a fifth would need 71.
      if (writer.position != nullptr) written += std::string(i ? "," : "") + R"("key":"value")";
    }
    EXPECT_EQ(writer.position, nullptr);
    EXPECT_EQ(detailsOf(stuck.record), written + "}");
    EXPECT_EQ(stuck.record.capacity, 64u);
    EXPECT_TRUE(HasTextLayout(stuck.record.text, 64));
    // The failure is not the writer's alone: asking directly for more room fails as well.
    EXPECT_EQ(growStatusText(stuck.record.text + 1, &stuck.record), nullptr);
  }
}

// Reallocate functions that say yes but do not give what was asked: the
// writer fails instead of retrying forever or writing past the buffer.
// Buffers are exactly as large as their capacity says.
struct tHostileAllocator {
  // The capacity must be at least 1, since capacity - 1 would wrap at 0. The functions below
  // handle 0 themselves before they call this.
  static uint8_t install(qzStatus* record, uint32_t capacity, bool layout) {
    char* buffer = static_cast<char*>(std::calloc(capacity, 1));
    const char* old = record->text != nullptr ? record->text : "{}";
    // A text too long for the new buffer is cut, and the last byte stays zero from calloc as its
    // NUL.
    const size_t n = std::min<size_t>(std::strlen(old), capacity - 1);
    std::memcpy(buffer, old, n);
    // The last byte is marked only when it is not the text's own NUL.
    if (layout && capacity > n + 1) buffer[capacity - 1] = 0x4A;
    std::free(record->text);
    record->text = buffer;
    record->capacity = capacity;
    return 1;
  }
  static uint8_t giveBack(qzStatus* record) {
    std::free(record->text);
    record->text = nullptr;
    record->capacity = 0;
    return 1;
  }
  // Yes to every request, growing the buffer only the first time.
  static uint8_t notGrowing(qzStatus* record, uint32_t capacity) {
    if (capacity == 0) return giveBack(record);
    // The first request is met in full so that a writer can open. Later ones report success and
    // change nothing.
    return record->text != nullptr ? 1 : install(record, capacity, true);
  }
  // Half of what was asked, and no sentinel.
  static uint8_t tooLittle(qzStatus* record, uint32_t capacity) {
    if (capacity == 0) return giveBack(record);
    // Asked for 4 it gives 4, enough for "{}". A writer at capacity k asks for 2k - 2 and gets k +
    // 1, so the buffer creeps up by one byte at a time.
    const uint32_t given = capacity / 2 + 2;
    return record->text != nullptr && given <= record->capacity ? 1 : install(record, given, false);
  }
};

TEST(StatusRecordHostile, WriterFailsWhenTheReallocateFunctionGivesTooLittle) {
  for (qzStatusReallocate f : {tHostileAllocator::notGrowing, tHostileAllocator::tooLittle}) {
    tStatus record{0, 0, f, nullptr};
    tJsonWriter writer = openDetailWriter(record);
    // The bound ends the test even if the writer were to go on accepting values.
    for (int i = 0; i < 8 && writer.position != nullptr; ++i) {
      jsonWriteString(writer, "key", "a value longer than any buffer given so far");
    }
    EXPECT_EQ(writer.position, nullptr);
    ASSERT_NE(record.text, nullptr);
    // What is left must at least end inside its buffer. The search is limited to the capacity, so
    // it does not rely on the NUL it looks for.
    EXPECT_NE(std::memchr(record.text, 0, record.capacity), nullptr);
    release(record);
  }
}

// A reallocate function that keeps the text and its NUL but leaves the rest
// of the new buffer as it found it (no zero bytes, no sentinel): the details
// written afterwards are whole, with the layout laid again.
struct tUnclearedAllocator {
  static char fill;
  static uint8_t reallocate(qzStatus* record, uint32_t capacity) {
    if (capacity == 0) return tHostileAllocator::giveBack(record);
    if (record->text != nullptr && capacity <= record->capacity) return 1;
    char* buffer = static_cast<char*>(std::malloc(capacity));
    // Filled before the text goes in, so every byte behind the NUL holds the fill instead of zero.
    std::memset(buffer, fill, capacity);
    const char* old = record->text != nullptr ? record->text : "{}";
    // The extra byte copies the NUL, which nothing else in this buffer would supply.
    std::memcpy(buffer, old, std::strlen(old) + 1);
    std::free(record->text);
    record->text = buffer;
    record->capacity = capacity;
    return 1;
  }
};
char tUnclearedAllocator::fill = 'x';

TEST(StatusRecordHostile, DetailsStayWholeWhenTheReallocateFunctionLeavesItsBytes) {
  struct tCase {
    char fill;
    int keys;
  };
  // A fill of '}' looks like a closing bracket to code that searches from the end of the buffer.
  // Forty keys make it grow many times, each time with fresh fill behind the text.
  const tCase cases[] = {{'x', 1}, {'x', 40}, {'}', 40}, {'\x7F', 40}, {'\xFF', 40}, {'\x4B', 40}};
  for (const tCase& c : cases) {
    // Through unsigned char, so that '\xFF' prints as 255 also where char is signed.
    SCOPED_TRACE(std::string("fill ") + std::to_string(static_cast<unsigned char>(c.fill)) + ", " +
                 std::to_string(c.keys) + " keys");
    tUnclearedAllocator::fill = c.fill;
    tStatus record{0, 0, tUnclearedAllocator::reallocate, nullptr};
    tJsonWriter writer = openDetailWriter(record);
    ASSERT_NE(writer.position, nullptr);
    std::string expected = "{";
    for (int i = 0; i < c.keys; ++i) {
      const std::string key = "k" + std::to_string(i);
      jsonWriteString(writer, key.c_str(), "value");
      expected += (i ? "," : "") + std::string("\"") + key + "\":\"value\"";
    }
    expected += "}";
    EXPECT_NE(writer.position, nullptr);
    ASSERT_NE(record.text, nullptr);
    // Checked with ASSERT before the text becomes a std::string, which would read past the buffer
    // if the NUL were missing.
    ASSERT_NE(std::memchr(record.text, 0, record.capacity), nullptr);
    EXPECT_EQ(std::string(record.text), expected);
    EXPECT_TRUE(HasTextLayout(record.text, record.capacity));
    release(record);
  }
}

}  // namespace
