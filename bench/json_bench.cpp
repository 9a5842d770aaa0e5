// Reading request texts and writing answer texts: the library's in-place
// JSON text library against RapidJSON, simdjson and a strict validator on
// the same bytes.
//
// Pairs share their arguments, so the report divides one by the other:
//   Read/Validate/<lib>/<seeds>    validating parse, no records (lib:
//                                  qzkelra, rapidjson, simdjson, strict)
//   Read/Seeds/<lib>/<seeds>       the seeds document into tSeed records
//   Write/Results/<lib>/<results>  the calculateRoute answer (RapidJSON into
//                                  a kept buffer; plain: an appender into a
//                                  kept buffer, the anchor of our writer)
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "BenchSystems.h"
#include "StrictValidator.h"
#include "vesk/Json.h"
#include "vesk/VeskUtils.h"

// RapidJSON's std::iterator deprecation warnings are off for this target
// (bench/CMakeLists.txt).
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

// Terminal names of the default system's first chassis, as hosts send them.
const std::vector<std::string>& defaultTerminals() {
  // Built once, on the first call, and handed out by reference afterwards. Lines run in the outer
  // loop and segments in the inner one, so the 24 names stand at index line * 3 + segment - 1:
  // index 4 is PXIChassis1TriggerBus2/PXI_Trig1. Users wrap their index at the list's size.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (int line = 0; line < 8; ++line) {
      for (int segment = 1; segment <= 3; ++segment) {
        out.push_back("PXIChassis1TriggerBus" + std::to_string(segment) + "/PXI_Trig" +
                      std::to_string(line));
      }
    }
    return out;
  }();
  return names;
}

// The same count gives the same text, which is what lets benchmarks with equal arguments be
// compared. No token is passed on, so only odd seeds carry one: seed 0 has cost 0, no token and
// device 0, while seed 1 has cost 10, token PXI1Slot3 and empty constraints.
std::string seedsFor(int64_t n) {
  return bench::seedsText(static_cast<size_t>(n), defaultTerminals());
}

// `bytes` is the size of one iteration's text. Call this after the timing loop, since the
// iteration count it multiplies by is still 0 before it.
void setBytes(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}

// ---- validating reads -----------------------------------------------------

void BM_Read_Validate_qzkelra(benchmark::State& state) {
  const std::string text = seedsFor(state.range(0));
  for (auto _ : state) {
    tJsonValue value;
    const char* end = jsonParseValue(text.c_str(), &value);
    benchmark::DoNotOptimize(end);
    // The text is an array by construction, so a value of another kind counts as a failed read
    // even when an end was found.
    if (end == nullptr || value.kind != kJsonArray) state.SkipWithError("not read");
  }
  setBytes(state, text.size());
}

// The base handler ignores the events it receives, so the parse checks the syntax and builds no
// document. The reader is local to the iteration and carries no working memory over to the next.
void BM_Read_Validate_rapidjson(benchmark::State& state) {
  const std::string text = seedsFor(state.range(0));
  for (auto _ : state) {
    rapidjson::Reader reader;
    rapidjson::BaseReaderHandler<> handler;
    rapidjson::StringStream stream(text.c_str());
    const rapidjson::ParseResult ok = reader.Parse(stream, handler);
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("not read");
  }
  setBytes(state, text.size());
}

// simdjson needs readable padding after the text: the padded copy is made
// once, outside the timing, and the parser keeps its buffers warm.
void BM_Read_Validate_simdjson(benchmark::State& state) {
  const std::string text = seedsFor(state.range(0));
  const simdjson::padded_string padded(text);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element element;
    const simdjson::error_code error = parser.parse(padded).get(element);
    benchmark::DoNotOptimize(element);
    // The error is tested first: after a failed parse `element` was never set and must not be
    // asked for its type. A good element points into the parser's own document and holds only
    // until the next parse.
    if (error || !element.is_array()) state.SkipWithError("not read");
  }
  setBytes(state, text.size());
}

// Success means only that one complete value was found. The validator does not look at what
// follows it, which is enough here because the text is a single array with nothing behind it.
void BM_Read_Validate_strict(benchmark::State& state) {
  const std::string text = seedsFor(state.range(0));
  for (auto _ : state) {
    const char* end = bench::tStrictValidator::value(text.c_str());
    benchmark::DoNotOptimize(end);
    if (end == nullptr) state.SkipWithError("not read");
  }
  setBytes(state, text.size());
}

// ---- seeds into records ---------------------------------------------------

void BM_Read_Seeds_qzkelra(benchmark::State& state) {
  const std::string text = seedsFor(state.range(0));
  for (auto _ : state) {
    // A new list in each iteration puts the building and the freeing of the records inside the
    // timing, as in the RapidJSON counterpart.
    tQzList<tSeed> seeds;
    readSeeds(text.c_str(), seeds);
    benchmark::DoNotOptimize(seeds.size());
    if (seeds.size() != static_cast<size_t>(state.range(0))) state.SkipWithError("seeds lost");
  }
  setBytes(state, text.size());
}

// The same records from a RapidJSON document: the same member lookups, the
// same copies into tSeed.
void readSeedsRapid(const char* text, tQzList<tSeed>& seeds) {
  rapidjson::Document d;
  d.Parse(text);
  // Errors are not reported: every early return leaves the records appended so far, and the caller
  // notices by the count. If the fourth of ten seeds had no cost, the list would end with 3.
  if (d.HasParseError() || !d.IsArray()) return;
  for (const rapidjson::Value& element : d.GetArray()) {
    if (!element.IsObject()) return;
    tSeed seed;
    auto terminal = element.FindMember("terminal");
    auto cost = element.FindMember("cost");
    if (terminal == element.MemberEnd() || !terminal->value.IsString()) return;
    if (cost == element.MemberEnd() || !cost->value.IsNumber()) return;
    seed.terminal.assign(terminal->value.GetString(), terminal->value.GetStringLength());
    // The generated costs run from 0 to 60 and take the first branch. A number such as 10.5 is not
    // a Uint and goes through double, which cuts it to 10.
    seed.cost = cost->value.IsUint() ? cost->value.GetUint()
                                     : static_cast<uint32_t>(cost->value.GetDouble());
    auto token = element.FindMember("srcDeviceToken");
    // A missing token is normal, as half of the seeds have none; only a token that is not a string
    // ends the read. The constraints below must be present, even if empty.
    if (token != element.MemberEnd()) {
      if (!token->value.IsString()) return;
      seed.srcDeviceToken.assign(token->value.GetString(), token->value.GetStringLength());
    }
    auto constraints = element.FindMember("constraints");
    if (constraints == element.MemberEnd() || !constraints->value.IsObject()) return;
    for (const auto& member : constraints->value.GetObject()) {
      // Other constraint names are passed over. The loop runs on after a match, so the last of
      // several equal names wins.
      if (std::strcmp(member.name.GetString(), "qzkelUseIDevice") == 0) {
        if (!member.value.IsNumber()) return;
        seed.device = member.value.IsUint() ? member.value.GetUint()
                                            : static_cast<uint32_t>(member.value.GetDouble());
      }
    }
    // Appended only once all members have passed, so the list never holds a half-read seed.
    seeds.append(std::move(seed));
  }
}

void BM_Read_Seeds_rapidjson(benchmark::State& state) {
  const std::string text = seedsFor(state.range(0));
  for (auto _ : state) {
    tQzList<tSeed> seeds;
    readSeedsRapid(text.c_str(), seeds);
    benchmark::DoNotOptimize(seeds.size());
    if (seeds.size() != static_cast<size_t>(state.range(0))) state.SkipWithError("seeds lost");
  }
  setBytes(state, text.size());
}

// ---- answers --------------------------------------------------------------

std::vector<tRouteResult> resultsFor(int64_t n) {
  std::vector<tRouteResult> results;
  for (int64_t i = 0; i < n; ++i) {
    tRouteResult r;
    r.ticket = static_cast<uint32_t>(i + 1);
    r.destination = defaultTerminals()[static_cast<size_t>(i) % defaultTerminals().size()].c_str();
    // The remainder binds before the sum: result 21 gives 1050 % 1000 = 50 and so cost 150. Costs
    // run from 100 to 1050 and repeat every 20 results.
    r.cost = static_cast<uint32_t>(100 + i * 50 % 1000);
    r.indexOfStartingSeed = static_cast<uint32_t>(i % 64);
    results.push_back(std::move(r));
  }
  return results;
}

tQzList<tRouteResult> resultListFor(int64_t n) {
  tQzList<tRouteResult> list;
  for (tRouteResult& r : resultsFor(n)) list.append(std::move(r));
  return list;
}

std::string writeQzkelra(const std::vector<tRouteResult>& results) {
  tQzList<tRouteResult> list;
  for (const tRouteResult& r : results) list.append(tRouteResult(r));
  tAnswerText answer;
  writeRouteAnswer(list, answer);
  return answer.allocFailed() ? std::string() : std::string(answer.c_str());
}

// Appends to `buffer`, so a caller that reuses one must clear it first. Member names, their order
// and the empty constraints object have to follow writeRouteResult, because the two texts are
// compared byte for byte.
void writeRapid(const std::vector<tRouteResult>& results, rapidjson::StringBuffer& buffer) {
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartArray();
  for (const tRouteResult& r : results) {
    w.StartObject();
    w.Key("ticket");
    w.Uint(r.ticket);
    w.Key("destination");
    w.String(r.destination.c_str(), static_cast<rapidjson::SizeType>(r.destination.size()));
    w.Key("cost");
    w.Uint(r.cost);
    w.Key("indexOfStartingSeed");
    w.Uint(r.indexOfStartingSeed);
    w.Key("constraints");
    w.StartObject();
    w.EndObject();
    w.EndObject();
  }
  w.EndArray();
}

// The answer writer as calculateRoute uses it: a fresh answer text (its
// inline room on the stack) for every answer.
void BM_Write_Results_qzkelra(benchmark::State& state) {
  const tQzList<tRouteResult> results = resultListFor(state.range(0));
  size_t bytes = 0;
  for (auto _ : state) {
    tAnswerText answer;
    writeRouteAnswer(results, answer);
    if (answer.allocFailed()) state.SkipWithError("not written");
    benchmark::DoNotOptimize(answer.c_str());
    bytes = answer.size();
  }
  setBytes(state, bytes);
}

// The anchor: the same bytes appended into a kept buffer, with no check of
// any kind (the destinations need no escapes).
void writePlain(const std::vector<tRouteResult>& results, std::string& out) {
  char digits[16];
  auto number = [&](uint32_t n) {
    out.append(digits, static_cast<size_t>(std::to_chars(digits, digits + 16, n).ptr - digits));
  };
  out += '[';
  for (size_t i = 0; i < results.size(); ++i) {
    const tRouteResult& r = results[i];
    if (i != 0) out += ',';
    out.append("{\"ticket\":", 10);
    number(r.ticket);
    out.append(",\"destination\":\"", 16);
    out.append(r.destination.data(), r.destination.size());
    out.append("\",\"cost\":", 9);
    number(r.cost);
    out.append(",\"indexOfStartingSeed\":", 23);
    number(r.indexOfStartingSeed);
    out.append(",\"constraints\":{}}", 18);
  }
  out += ']';
}

void BM_Write_Results_plain(benchmark::State& state) {
  const std::vector<tRouteResult> results = resultsFor(state.range(0));
  std::string out;
  writePlain(results, out);
  if (writeQzkelra(results) != out) {
    state.SkipWithError("the two answers differ");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    out.clear();
    writePlain(results, out);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  setBytes(state, bytes);
}

void BM_Write_Results_rapidjson(benchmark::State& state) {
  const std::vector<tRouteResult> results = resultsFor(state.range(0));
  // Both writers must produce the same text, or the pair compares nothing.
  {
    rapidjson::StringBuffer buffer;
    writeRapid(results, buffer);
    if (writeQzkelra(results) != buffer.GetString()) {
      state.SkipWithError("the two answers differ");
      // Leaves before the timing loop, so no time is reported for texts that differ.
      return;
    }
  }
  size_t bytes = 0;
  // The buffer is kept and cleared, so that it keeps its room.
  rapidjson::StringBuffer buffer;
  for (auto _ : state) {
    // Without this the second iteration would write behind the first, and `bytes` would count both
    // texts.
    buffer.Clear();
    writeRapid(results, buffer);
    bytes = buffer.GetSize();
    benchmark::DoNotOptimize(buffer.GetString());
  }
  setBytes(state, bytes);
}

}  // namespace

BENCHMARK(BM_Read_Validate_qzkelra)->Name("Read/Validate/qzkelra")->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_Read_Validate_rapidjson)->Name("Read/Validate/rapidjson")->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_Read_Validate_simdjson)->Name("Read/Validate/simdjson")->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_Read_Validate_strict)->Name("Read/Validate/strict")->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_Read_Seeds_qzkelra)->Name("Read/Seeds/qzkelra")->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_Read_Seeds_rapidjson)->Name("Read/Seeds/rapidjson")->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_Write_Results_qzkelra)->Name("Write/Results/qzkelra")->Arg(1)->Arg(10)->Arg(1000);
BENCHMARK(BM_Write_Results_rapidjson)->Name("Write/Results/rapidjson")->Arg(1)->Arg(10)->Arg(1000);
BENCHMARK(BM_Write_Results_plain)->Name("Write/Results/plain")->Arg(1)->Arg(10)->Arg(1000);
