// The route command's options, the ones route and hold declare alike, and
// the three request texts built from them (seeds, destinations,
// modifiers). The texts are pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace kelra {

struct tSeedOption {
  std::string terminal;
  uint32_t cost = 0;
};
struct tRouteOptions {
  std::string session;
  std::vector<tSeedOption> from;
  std::vector<std::string> to;
  std::string deviceToken;
  bool hasDevice = false;
  uint32_t device = 0;
  std::string busType;
  std::string wiredOrGroup;
  bool ignoreReservations = false;
  bool reserve = false;
  bool program = false;
  bool allowUnrouted = false;
};
// Parses TERMINAL[=COST]; false with a message for a bad cost.
bool parseSeedOption(const std::string& text, tSeedOption& seed, std::string& error);
// Parses each --from text onto `seeds`, in order; false with the message of
// the first bad one.
bool parseSeedOptions(const std::vector<std::string>& texts, std::vector<tSeedOption>& seeds,
                      std::string& error);
// Declares --session, --from (its texts into `from`, for parseSeedOptions),
// --to, --device-token and --device (its option into `device`, to tell
// whether it was given) on `sub`, bound to `options`.
void addRouteEndOptions(CLI::App& sub, tRouteOptions& options, std::vector<std::string>& from,
                        CLI::Option*& device);
// The three request texts of a route command.
std::string seedsText(const tRouteOptions& options);
std::string destinationsText(const std::vector<std::string>& destinations);
std::string modifiersText(const tRouteOptions& options);

}  // namespace kelra
