/*
 * Reads the simulator's system back as a JSON snapshot and holds its trigger buses against the
 * adaptor's own type and name routines. Checks and chassis lists both go through listedBuses(),
 * which parses a new snapshot per call, so a system loaded in between shows up at once.
 * loadSystem() ends in checkSystem(), and sessionsOnOffer() opens a short-lived host session per
 * chassis name to count its terminals.
 */
#include "tSystem.h"

#include <algorithm>

#include "Text.h"
#include "qzkelra/utils.h"
#include "qzkelu/qzkelu_sim.h"
#include "tJson.h"

namespace kelra {

namespace {

namespace ra = RoutingAdaptor;

struct tListedBus {
  size_t index = 0;  // place in the description's "buses"
  std::string name, typeText, classText;
  uint32_t type = 0;
};

// Packs the first four characters, the first in the highest byte, and fills a shorter text with
// blanks: "ab" becomes 0x61622020. Characters past the fourth do not change the code.
uint32_t codeOfText(const std::string& text) {
  uint32_t code = 0;
  for (size_t i = 0; i < 4; ++i) {
    code = (code << 8) | static_cast<unsigned char>(i < text.size() ? text[i] : ' ');
  }
  return code;
}

// A snapshot that does not parse or has no "buses" gives an empty list; members a bus lacks stay
// empty text.
std::vector<tListedBus> listedBuses() {
  std::vector<tListedBus> buses;
  tJson doc;
  std::string error;
  if (!parseJson(systemSnapshot(), doc, error)) return buses;
  const tJson* list = doc.find("buses");
  if (list == nullptr) return buses;
  size_t index = 0;
  for (const tJson& bus : list->items()) {
    tListedBus b;
    // Counted before the skip below, so "buses[2]" in a report is still the third entry when an
    // earlier one was made by a client.
    b.index = index++;
    if (const tJson* v = bus.find("name")) b.name = v->text();
    if (const tJson* v = bus.find("type")) b.typeText = v->text();
    if (const tJson* v = bus.find("class")) b.classText = v->text();
    const tJson* made = bus.find("createdByClient");
    if (made != nullptr && made->flag()) continue;  // the adaptor's own clock buses
    b.type = codeOfText(b.typeText);
    buses.push_back(std::move(b));
  }
  return buses;
}

bool isTriggerClass(const tListedBus& bus) { return bus.classText == "trig"; }

std::string chassisOf(const tListedBus& bus) {
  tQzString chassis = ra::getChassisName(bus.name.c_str(), bus.type);
  return std::string(chassis.c_str());
}

}  // namespace

bool managerService(std::string& why) {
  char message[1024] = {};
  // Statuses other than NO_SERVICE count as a manager being there, and `why` is then left as it
  // was.
  if (qzkelu_sim_service(message, sizeof message) != QZKELU_STATUS_NO_SERVICE) return true;
  why = message;
  return false;
}

const std::vector<std::string>& busTypeNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n{
        ra::kTypePxiTrig,    ra::kTypePxiStar,    ra::kTypePxiStarController,
        ra::kTypePxiClk10In, ra::kTypePxieDStar,  ra::kTypePxieDStarController,
        ra::kTypeKrix,       ra::kTypeDruxDigital};
    naturalSort(n);
    return n;
  }();
  return names;
}

bool loadSystem(const std::string& path, const std::string& origin, tOutput& out) {
  char error[512] = {};
  if (qzkelu_sim_loadFile(path.c_str(), error, sizeof error) != 0) {
    tReport r;
    r.message = "cannot use the system " + path + " (" + origin + "): " + error;
    out.report(r);
    return false;
  }
  return checkSystem(out);
}

bool checkSystem(tOutput& out) {
  std::vector<std::string> known;
  for (const char* code : {"tpxi", "tpxs", "pdsa", "pdsb", "pdsc", "tkrx", "tdrx", "tzln"}) {
    int32_t status = 0;
    ra::getBusTypeName(codeOfText(code), status);
    if (status == 0) known.push_back(code);
  }
  for (const tListedBus& bus : listedBuses()) {
    if (!isTriggerClass(bus)) continue;
    int32_t status = 0;
    ra::getBusTypeName(bus.type, status);
    // Positive statuses pass here, while the hint list above takes codes with status 0 alone.
    if (status < 0) {
      tReport r;
      r.message = "buses[" + std::to_string(bus.index) + "].type: unknown bus type code \"" +
                  bus.typeText + "\" of bus \"" + bus.name + "\"";
      r.hints.push_back("known codes: " + joinNames(known));
      std::vector<std::string> close = closestNames(bus.typeText, known);
      if (!close.empty()) r.hints.push_back("did you mean " + orList(close) + "?");
      out.report(r);
      return false;
    }
    if (bus.type == ra::kCodeTzln) continue;  // listed, never routed
    if (chassisOf(bus).empty()) {
      out.warning("bus \"" + bus.name + "\" (" + bus.typeText +
                  ") belongs to no session: its name is not of a form the adaptor reads "
                  "(PXIChassisN... or PXIeChassisN...)");
    }
  }
  return true;
}

std::vector<std::string> chassisNames() {
  std::vector<std::string> names;
  for (const tListedBus& bus : listedBuses()) {
    if (!isTriggerClass(bus)) continue;
    std::string chassis = chassisOf(bus);
    // Several buses can name the same chassis; it is kept once, and sorted after the loop.
    if (!chassis.empty() && std::find(names.begin(), names.end(), chassis) == names.end()) {
      names.push_back(chassis);
    }
  }
  naturalSort(names);
  return names;
}

bool sessionsOnOffer(tHost& host, std::vector<tOffer>& offers, tHostStatus& status,
                     std::string& failedSession) {
  for (const std::string& chassis : chassisNames()) {
    tHostStatus created;
    tHostSession* session = host.open(chassis, chassis, false, created);
    if (session == nullptr) continue;  // no terminal of its own
    std::vector<tTerminalRow> terminals = host.adaptor().terminals(session->handle, status);
    // Closed before the status is looked at, so a failed walk leaves no session open. `offers`
    // then still holds the chassis counted before the failing one.
    host.close(session);
    if (status.failed()) {
      failedSession = chassis;
      return false;
    }
    offers.push_back({chassis, terminals.size()});
  }
  return true;
}

}  // namespace kelra
