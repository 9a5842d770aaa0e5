/*
 * Turns the command line's route options into the JSON texts that a route calculation takes.
 * addRouteEndOptions binds the options while the command is set up, but leaves the --from texts
 * raw; parseSeedOptions has to turn them into seeds before seedsText can use them. The three text
 * functions only read their arguments, so a caller may change one option in a copy and build the
 * texts again.
 */
#include "commands/RouteRequest.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>

#include "tJson.h"

namespace kelra {

bool parseSeedOption(const std::string& text, tSeedOption& seed, std::string& error) {
  // The last '=' splits the text, so a terminal name may contain one: "A=B=7" gives terminal "A=B"
  // and cost 7. Without an '=' the whole text is the name and the cost stays 0.
  size_t equals = text.rfind('=');
  seed.terminal = text.substr(0, equals);
  seed.cost = 0;
  if (seed.terminal.empty()) {
    error = "--from needs a terminal name: " + text;
    return false;
  }
  if (equals == std::string::npos) return true;
  std::string cost = text.substr(equals + 1);
  char* end = nullptr;
  // strtoull reports overflow only through errno, which it does not clear on success.
  errno = 0;
  unsigned long long value = std::strtoull(cost.c_str(), &end, 10);
  // The empty text of "A=" would otherwise parse as 0, and strtoull accepts a leading minus and
  // wraps it. The largest cost that passes is 4294967295.
  if (cost.empty() || cost[0] == '-' || *end != '\0' || errno != 0 || value > 0xFFFFFFFFull) {
    error = "--from " + text + ": the cost must be an unsigned 32-bit number";
    return false;
  }
  seed.cost = static_cast<uint32_t>(value);
  return true;
}

bool parseSeedOptions(const std::vector<std::string>& texts, std::vector<tSeedOption>& seeds,
                      std::string& error) {
  // Seeds parsed before a bad text stay in the vector, so a caller should not use it after false.
  for (const std::string& text : texts) {
    tSeedOption seed;
    if (!parseSeedOption(text, seed, error)) return false;
    seeds.push_back(seed);
  }
  return true;
}

void addRouteEndOptions(CLI::App& sub, tRouteOptions& o, std::vector<std::string>& from,
                        CLI::Option*& device) {
  sub.add_option("--session", o.session, "chassis name of the session (see 'kelra terminals')")
      ->type_name("NAME")
      ->required();
  sub.add_option("--from", from, "a seed terminal with its starting cost (default 0)")
      ->type_name("TERMINAL[=COST]")
      ->required();
  sub.add_option("--to", o.to, "a destination terminal")->type_name("TERMINAL")->required();
  sub.add_option("--device-token", o.deviceToken, "the seeds' source device token")
      ->type_name("TOKEN");
  device = sub.add_option("--device", o.device, "device number (qzkelUseIDevice)")->type_name("N");
}

std::string seedsText(const tRouteOptions& options) {
  tJson seeds = tJson::array();
  for (const tSeedOption& from : options.from) {
    tJson seed = tJson::object();
    seed.set("terminal", tJson::string(from.terminal));
    seed.set("cost", tJson::number(from.cost));
    // The token is one option for the whole command and is repeated on each seed.
    if (!options.deviceToken.empty())
      seed.set("srcDeviceToken", tJson::string(options.deviceToken));
    tJson constraints = tJson::object();
    // The constraints object is sent even when it is empty; hasDevice decides, so device number 0
    // can be asked for.
    if (options.hasDevice) constraints.set("qzkelUseIDevice", tJson::number(options.device));
    seed.set("constraints", std::move(constraints));
    seeds.append(std::move(seed));
  }
  return seeds.write();
}

std::string destinationsText(const std::vector<std::string>& destinations) {
  tJson list = tJson::array();
  for (const std::string& to : destinations) list.append(tJson::string(to));
  return list.write();
}

std::string modifiersText(const tRouteOptions& options) {
  tJson required = tJson::object();
  if (!options.busType.empty()) required.set("useTriggerBusType", tJson::string(options.busType));
  // The group name goes out together with the wired-OR type, never alone.
  if (!options.wiredOrGroup.empty()) {
    required.set("wiredOrType", tJson::string("MRUCompatibleWiredOr"));
    required.set("wiredOrGroupName", tJson::string(options.wiredOrGroup));
  }
  if (options.ignoreReservations)
    required.set("calculateIgnoresReservations", tJson::boolean(true));
  tJson modifiers = tJson::object();
  modifiers.set("required", std::move(required));
  return modifiers.write();
}

}  // namespace kelra
