// The request readers on arbitrary texts: seeds (with their constraints),
// destinations and route modifiers. Input: three texts separated by NUL
// bytes. A reader either succeeds or raises an error carrying a status with
// a negative code and its details.
#include <cstdlib>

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
  expectStatusOrSuccess([&] {
    tRouteModifiers modifiers;
    for (const char* name : {"required", "optional"}) {
      tJsonValue value{};
      if (readField(texts[2].c_str(), name, kJsonObject, value, true)) {
        readRouteModifiers(value.position, name[0] == 'r', modifiers);
      }
    }
  });
  // One seed object on its own, constraints included.
  expectStatusOrSuccess([&] { (void)readSeed(texts[0].c_str()); });
  return 0;
}
