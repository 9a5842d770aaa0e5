// The request readers on arbitrary texts: seeds (with their constraints),
// destinations and route modifiers. Input: three texts separated by NUL
// bytes. A reader either succeeds or raises an error carrying a status with
// a negative code and its details.
#include <cstdlib>
#include <string>

#include "FuzzInput.h"
#include "qzkelra/types.h"
#include "status/Exception.h"
#include "vesk/Json.h"
#include "vesk/VeskUtils.h"

namespace {

template <class tBody>
void expectStatusOrSuccess(tBody&& body) {
  try {
    body();
  } catch (const qzerr::ExceptionBase& e) {
    if (e.status.code >= 0) std::abort();
  }
}

// What a reader left: the code and details of its failure, or code 0.
struct tOutcome {
  int32_t code = 0;
  std::string details;
  bool operator!=(const tOutcome& o) const { return code != o.code || details != o.details; }
};

template <class tBody>
tOutcome outcomeOf(tBody&& body) {
  tOutcome out;
  try {
    body();
  } catch (const qzerr::ExceptionBase& e) {
    if (e.status.code >= 0) std::abort();
    out.code = e.status.code;
    out.details = e.json() != nullptr ? e.json() : "";
  }
  return out;
}

bool sameModifiers(const tRouteModifiers& a, const tRouteModifiers& b) {
  return a.wiredOrGroupName == b.wiredOrGroupName &&
         a.mruCompatibleWiredOr == b.mruCompatibleWiredOr &&
         a.calculateIgnoresReservations == b.calculateIgnoresReservations &&
         a.useTriggerBusType == b.useTriggerBusType;
}

bool sameSeed(const tSeed& a, const tSeed& b) {
  return a.terminal == b.terminal && a.srcDeviceToken == b.srcDeviceToken && a.cost == b.cost &&
         a.device == b.device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> texts = fuzzinput::split(data, size, 3);
  expectStatusOrSuccess([&] {
    tQzList<tSeed> seeds;
    readSeeds(texts[0].c_str(), seeds);
  });
  expectStatusOrSuccess([&] {
    tQzList<tQzString> destinations;
    readDestinations(texts[1].c_str(), destinations);
  });
  // The modifiers document read in one walk gives what reading each member
  // and walking it again gives: the same modifiers or the same failure.
  tRouteModifiers walked;
  const tOutcome twice = outcomeOf([&] {
    for (const char* name : {"required", "optional"}) {
      tJsonValue value{};
      if (readField(texts[2].c_str(), name, kJsonObject, value, true)) {
        readRouteModifiers(value.position, name[0] == 'r', walked);
      }
    }
  });
  tRouteModifiers once;
  if (outcomeOf([&] { readModifiersDocument(texts[2].c_str(), once); }) != twice) std::abort();
  if (!sameModifiers(once, walked)) std::abort();

  // One seed object on its own, constraints included; and a readable one in
  // a list (its constraints collected while it is read) gives the same.
  tSeed alone;
  const tOutcome single = outcomeOf([&] { alone = readSeed(texts[0].c_str()); });
  tJsonValue object;
  const char* end = jsonParseValue(texts[0].c_str(), &object);
  if (end != nullptr && object.kind == kJsonObject) {
    const std::string list = "[" + std::string(texts[0].c_str(), end) + "]";
    tQzList<tSeed> seeds;
    if (outcomeOf([&] { readSeeds(list.c_str(), seeds); }) != single) std::abort();
    if (single.code == 0 && (seeds.size() != 1 || !sameSeed(seeds[0], alone))) std::abort();
  }
  return 0;
}
