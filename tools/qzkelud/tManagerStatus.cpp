// The service status: the service's version, uptime and system, and one
// entry per client with what it holds, for kelra service status.
#include <set>
#include <string>

#include "jsonText.h"
#include "quarks/localStream.h"
#include "tManagerHost.h"
#include "tServiceLog.h"

namespace nQzkelud {

using namespace nQzkeluRemote;

std::string tManagerHost::serviceStatus(const tClient& asker) const {
  using namespace std::chrono;
  const auto uptime = duration_cast<seconds>(steady_clock::now() - startedSteady_).count();
  std::string out =
      "{\"version\":\"" QZKELUD_VERSION "\",\"protocol\":" + std::to_string(kProtocolVersion) +
      ",\"pid\":" + std::to_string(quarks::currentProcessId()) + ",\"started\":\"" +
      utcStamp(started_) + "\",\"uptimeSeconds\":" + std::to_string(uptime) + ",\"system\":";
  appendJsonText(out, systemSource_);
  out += ",\"clients\":[";
  bool first = true;
  for (const auto& entry : clients_) {
    const tClient& client = entry.second;
    // The asking process itself (its kelra, and the library kelra loaded)
    // is not what it asks about.
    if (client.peer.pid == asker.peer.pid || !client.greeted) continue;
    std::set<uint64_t> buses(client.madeBuses.begin(), client.madeBuses.end());
    for (const auto& attached : client.attachments) buses.insert(attached.first);
    if (!first) out += ',';
    first = false;
    out += "{\"connection\":" + std::to_string(client.connection) +
           ",\"pid\":" + std::to_string(client.peer.pid) + ",\"program\":";
    appendJsonText(out, client.peer.program);
    out += ",\"since\":\"" + utcStamp(client.since) +
           "\",\"routes\":" + std::to_string(client.routes.size()) +
           ",\"buses\":" + std::to_string(buses.size()) +
           ",\"observers\":" + std::to_string(client.observers.size()) + "}";
  }
  out += "]}";
  return out;
}

bool tManagerHost::on(tClient& client, uint32_t, tServiceStatus, const tServiceStatus::tArgs&,
                      tServiceStatus::tResults& results, int32_t&) {
  results.status.set(serviceStatus(client).c_str());
  return true;
}

}  // namespace nQzkelud
