// kelra service status: what the manager service at the endpoint serves and
// to whom, asked over the service's own protocol operation (serviceStatus),
// not through the library: the service's version, uptime and system, and one
// row per client process.
#include <cstdlib>
#include <memory>
#include <string>

#include "CommandTable.h"
#include "commands/CommandHelpers.h"
#include "quarks/localStream.h"
#include "qzkelu/remote/tRemoteOps.h"
#include "tJson.h"
#include "tTable.h"

namespace kelra {

namespace {

using namespace nQzkeluRemote;

// The endpoint kelra's --server (QZKELU_SERVER) names, else the user's
// default one.
std::string statusEndpoint() {
  const char* named = std::getenv("QZKELU_SERVER");
  // Unset, empty and "default" all mean the user's default endpoint.
  if (named == nullptr || *named == '\0' || std::string(named) == "default") {
    return quarks::defaultServiceEndpoint();
  }
  return named;
}

// The response to request `id` on `stream`; false with the reason when the
// stream ends or breaks first.
bool response(quarks::tLocalStream& stream, tFrameReader& frames, uint32_t id, std::string& payload,
              std::string& error) {
  // The inner loop uses up the complete frames already received, and only then does the outer loop
  // read more. Bytes beyond the wanted response stay in frames, so successive calls on one stream
  // must share the same reader.
  char buffer[64 * 1024];
  for (;;) {
    for (;;) {
      const auto result = frames.next(payload);
      if (result == tFrameReader::kBad) {
        error = "the service sent a bad frame";
        return false;
      }
      if (result == tFrameReader::kNeedMore) break;
      // Eight bytes are the request id and the status that statusOf reads. Shorter frames and
      // those with another id are dropped, so responses have to be awaited in the order in which
      // the service sends them.
      if (payload.size() >= 8) {
        tReader r(payload);
        if (r.u32() == id) return true;
      }
    }
    // A size of 0 is taken as the end of the connection; without this test the loop would spin.
    const size_t size = stream.readSome(buffer, sizeof buffer);
    if (size == 0) {
      error = "the service closed the connection";
      return false;
    }
    frames.append(buffer, size);
  }
}

// Skips the request id to reach the status behind it. Expects a payload that response() accepted,
// which has at least eight bytes.
int32_t statusOf(const std::string& payload) {
  tReader r(payload);
  r.u32();
  return r.i32();
}

// A missing member gives 0, so the status can still be printed when the service leaves one out.
int64_t numberOf(const tJson& object, const char* name) {
  int64_t n = 0;
  const tJson* member = object.find(name);
  if (member != nullptr) member->toInt64(n);
  return n;
}

// A missing member or one that is not a string gives an empty text.
std::string textOf(const tJson& object, const char* name) {
  const tJson* member = object.find(name);
  return member != nullptr && member->isString() ? member->text() : std::string();
}

// Larger units appear once the total reaches them, and the smaller ones then follow even when they
// are 0. 93784 seconds give "1 d 2 h 3 min 4 s": 26 hours less one day, 1563 minutes less 26
// hours. 3600 gives "1 h 0 min 0 s".
std::string duration(int64_t seconds) {
  std::string out;
  if (seconds >= 86400) out += std::to_string(seconds / 86400) + " d ";
  if (seconds >= 3600) out += std::to_string(seconds / 3600 % 24) + " h ";
  if (seconds >= 60) out += std::to_string(seconds / 60 % 60) + " min ";
  return out + std::to_string(seconds % 60) + " s";
}

// Sends a greeting and the status request, then reads the two responses in turn. A connection that
// cannot be made or is lost ends with kExitNoService; a service that answers, but not usefully,
// ends with kExitCallFailed.
int runStatus(tContext& c) {
  const std::string endpoint = statusEndpoint();
  std::string error;
  std::unique_ptr<quarks::tLocalStream> stream = quarks::connectLocalStream(endpoint, error);
  auto fail = [&](const std::string& why, int status) {
    tReport r;
    r.message = why;
    c.out.report(r);
    return status;
  };
  if (!stream) return fail("no manager service at " + endpoint + ": " + error, kExitNoService);
  tHello::tArgs hello;
  hello.program.set(quarks::currentProgramName().c_str());
  // Both requests go out in one write, numbered 1 and 2, and response() tells the answers apart by
  // these numbers.
  const std::string request =
      encodeRequest<tHello>(1, hello) + encodeRequest<tServiceStatus>(2, {});
  tFrameReader frames;
  std::string payload;
  if (!stream->writeAll(request.data(), request.size()) ||
      !response(*stream, frames, 1, payload, error)) {
    return fail("lost the manager service at " + endpoint + ": " + error, kExitNoService);
  }
  // The greeting's status is checked before the second response is read, so a refusal is reported
  // as a version mismatch and not as a missing status.
  if (statusOf(payload) != 0) {
    return fail("the manager service at " + endpoint +
                    " speaks another protocol version than this kelra (" +
                    std::to_string(kProtocolVersion) + ")",
                kExitCallFailed);
  }
  tServiceStatus::tResults results;
  if (!response(*stream, frames, 2, payload, error)) {
    return fail("lost the manager service at " + endpoint + ": " + error, kExitNoService);
  }
  tJson status;
  // The order matters: the results are decoded only after a status of 0, and their text is parsed
  // only after it was decoded.
  if (statusOf(payload) != 0 || !decodeResults<tServiceStatus>(payload, results) ||
      !parseJson(results.status.text, status, error) || !status.isObject()) {
    return fail("the manager service at " + endpoint + " gave no status", kExitCallFailed);
  }
  if (c.out.json()) {
    tJson line = tJson::object();
    line.set("endpoint", tJson::string(endpoint));
    // Members are copied as the service sent them, so ones this command does not know also reach
    // the JSON output.
    for (const auto& member : status.members()) line.set(member.first, member.second);
    c.out.line(line.write());
    return 0;
  }
  c.out.line("service: qzkelud " + textOf(status, "version") + " (protocol " +
             std::to_string(numberOf(status, "protocol")) + "), pid " +
             std::to_string(numberOf(status, "pid")) + ", on " + endpoint);
  c.out.line("up: " + duration(numberOf(status, "uptimeSeconds")) + ", since " +
             textOf(status, "started"));
  c.out.line("system: " + textOf(status, "system"));
  const tJson* clients = status.find("clients");
  // A missing or malformed client list counts as 0, and the return below then keeps clients from
  // being used while it may be null.
  const size_t count = clients != nullptr && clients->isArray() ? clients->items().size() : 0;
  c.out.line("clients: " + std::to_string(count));
  if (count == 0) return 0;
  tTable table({{"pid"}, {"program"}, {"since"}, {"routes"}, {"buses"}, {"observers", 1}});
  for (const tJson& client : clients->items()) {
    table.add({std::to_string(numberOf(client, "pid")), textOf(client, "program"),
               textOf(client, "since"), std::to_string(numberOf(client, "routes")),
               std::to_string(numberOf(client, "buses")),
               std::to_string(numberOf(client, "observers"))});
  }
  printTable(c.out, table);
  return 0;
}

}  // namespace

tRun setUpService(CLI::App& sub) {
  CLI::App* status = sub.add_subcommand(
      "status", "the service's version, uptime, system and one row per client process");
  return [status](tContext& c) {
    // A CLI11 subcommand converts to true when it was given on the command line. The pointer
    // belongs to sub, which must therefore outlive the returned function.
    if (*status) return runStatus(c);
    c.out.usage("service", "a subcommand is required", {"subcommands: status"});
    return kExitUsage;
  };
}

}  // namespace kelra
