// kelra's commands. Each returns the process's exit status and prints its
// results on standard output, its errors on standard error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tHost.h"

namespace kelra {

struct tTerminalsOptions {
  std::string session;  // empty: a summary of the sessions the system offers
  std::string busType;  // empty: every bus type
  bool json = false;
};
int runTerminals(tHost& host, const tTerminalsOptions& options);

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
  bool json = false;
};
// Parses TERMINAL[=COST]; false with a message for a bad cost.
bool parseSeedOption(const std::string& text, tSeedOption& seed, std::string& error);
// The three request texts of a route command.
std::string seedsText(const tRouteOptions& options);
std::string destinationsText(const tRouteOptions& options);
std::string modifiersText(const tRouteOptions& options);
int runRoute(tHost& host, const tRouteOptions& options);

// One terminal row as a compact JSON object, as `terminals --json` and the
// script's "terminals" call print it.
std::string terminalJson(const tTerminalRow& t);

// SCRIPT "-" reads standard input.
int runScript(tHost& host, const std::string& script);

int runDemo(tHost& host);

int runVersion(const tAdaptor& adaptor);

// Pads `text` with blanks to `width` characters.
std::string pad(const std::string& text, size_t width);

}  // namespace kelra
