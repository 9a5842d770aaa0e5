// The route command's options and the three request texts it builds from
// them (seeds, destinations, modifiers). Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
// The three request texts of a route command.
std::string seedsText(const tRouteOptions& options);
std::string destinationsText(const std::vector<std::string>& destinations);
std::string modifiersText(const tRouteOptions& options);

}  // namespace kelra
