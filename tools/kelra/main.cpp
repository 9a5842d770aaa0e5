// kelra: a command-line host for the qzkelra routing adaptor. It loads the
// adaptor at run time as a framework does and works on the simulated
// interconnect system (the embedded default, or --system FILE).
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "Commands.h"
#include "Watch.h"
#include "qzkelu/qzkelu_sim.h"

namespace {

using namespace kelra;

int usageError(const CLI::App& app, const std::string& message) {
  std::fprintf(stderr, "kelra: %s\n%s", message.c_str(), app.help().c_str());
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"kelra: a host for the qzkelra routing adaptor on the simulated system", "kelra"};
  app.require_subcommand(0, 1);  // none: a usage error of our own, below
  app.fallthrough();

  std::string systemFile, libraryPath, server;
  app.add_option("--system", systemFile, "system description to simulate (JSON)")
      ->type_name("FILE");
  app.add_option("--library", libraryPath,
                 "the adaptor library to load (default: next to kelra, then the installed one)")
      ->type_name("PATH");
  app.add_option("--server", server,
                 "use the manager service at this endpoint (as QZKELU_SERVER does)")
      ->type_name("E");

  tTerminalsOptions terminals;
  CLI::App* terminalsCommand =
      app.add_subcommand("terminals", "list a session's terminals, or the sessions offered");
  terminalsCommand->add_option("--session", terminals.session, "chassis name of the session")
      ->type_name("NAME");
  terminalsCommand->add_option("--bus-type", terminals.busType, "only terminals of this bus type")
      ->type_name("TYPE");
  terminalsCommand->add_flag("--json", terminals.json, "one JSON object per line");

  tRouteOptions route;
  std::vector<std::string> from;
  CLI::App* routeCommand =
      app.add_subcommand("route", "calculate routes, optionally reserve and program them");
  routeCommand->add_option("--session", route.session, "chassis name of the session")
      ->type_name("NAME")
      ->required();
  routeCommand->add_option("--from", from, "a seed terminal with its starting cost (default 0)")
      ->type_name("TERMINAL[=COST]")
      ->required();
  routeCommand->add_option("--to", route.to, "a destination terminal")
      ->type_name("TERMINAL")
      ->required();
  routeCommand->add_option("--device-token", route.deviceToken, "the seeds' source device token")
      ->type_name("T");
  CLI::Option* deviceOption =
      routeCommand->add_option("--device", route.device, "device number (qzkelUseIDevice)")
          ->type_name("N");
  routeCommand->add_option("--bus-type", route.busType, "required trigger bus type")
      ->type_name("TYPE");
  routeCommand->add_option("--wired-or", route.wiredOrGroup, "MRU-compatible wired-OR group")
      ->type_name("GROUP");
  routeCommand->add_flag("--ignore-reservations", route.ignoreReservations,
                         "calculate ignoring reservations");
  routeCommand->add_flag("--reserve", route.reserve, "reserve each route");
  routeCommand->add_flag("--program", route.program, "reserve and program each route");
  routeCommand->add_flag("--json", route.json, "one JSON object per destination");

  std::string script;
  CLI::App* runCommand = app.add_subcommand(
      "run", "run a script of calls, one JSON object per line, one JSON result line each");
  runCommand->add_option("SCRIPT", script, "script file, or - for standard input")->required();

  std::string endpoint;
  CLI::App* serveCommand =
      app.add_subcommand("serve", "run the manager service (qzkelud) in the foreground");
  serveCommand->add_option("--endpoint", endpoint, "socket path or pipe name (default: the user's)")
      ->type_name("E");
  tWatchOptions watch;
  CLI::App* watchCommand =
      app.add_subcommand("watch", "a live view of a chassis: who holds which line (q quits)");
  watchCommand->add_option("--session", watch.session, "chassis name (default: every bus)")
      ->type_name("NAME");
  watchCommand->add_flag("--once", watch.once, "print one frame and stop");
  tMapOptions map;
  CLI::App* mapCommand =
      app.add_subcommand("map", "the chassis view as a standalone SVG or HTML file");
  mapCommand->add_option("--session", map.session, "chassis name of the session")
      ->type_name("NAME")
      ->required();
  mapCommand->add_option("-o,--output", map.output, "FILE.svg or FILE.html")
      ->type_name("FILE")
      ->required();

  CLI::App* demoCommand = app.add_subcommand("demo", "a short guided tour on the default system");
  CLI::App* versionCommand =
      app.add_subcommand("version", "the library's versions and the file loaded");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    const CLI::App* failing = &app;
    for (const CLI::App* sub : app.get_subcommands()) failing = sub;
    return usageError(*failing, e.what());
  }

  if (app.get_subcommands().empty()) return usageError(app, "a command is required");

  if (*routeCommand) {
    for (const std::string& text : from) {
      tSeedOption seed;
      std::string error;
      if (!parseSeedOption(text, seed, error)) return usageError(*routeCommand, error);
      route.from.push_back(seed);
    }
    route.hasDevice = deviceOption->count() > 0;
    if (route.program) route.reserve = true;
  }

  // The service is a system of its own: it never connects to one.
  if (*serveCommand) return runServe(endpoint, systemFile);
  if (!server.empty() && qzkelu_sim_connect(server.c_str()) != 0) {
    std::fprintf(stderr, "kelra: no manager service of this user answers at %s\n", server.c_str());
    return kExitCallFailed;
  }

  if (!systemFile.empty()) {
    char error[512] = {};
    if (qzkelu_sim_loadFile(systemFile.c_str(), error, sizeof error) != 0) {
      std::fprintf(stderr, "kelra: cannot use the system %s: %s\n", systemFile.c_str(), error);
      return kExitUsage;
    }
  }

  if (*watchCommand) return runWatch(watch);
  if (*mapCommand) return runMap(map);

  tAdaptor adaptor;
  std::string error;
  if (!adaptor.load(libraryPath, error)) {
    std::fprintf(stderr, "kelra: %s\n", error.c_str());
    return kExitNoLibrary;
  }
  // The host's sessions go before the library is unloaded.
  tHost host(adaptor);
  if (*versionCommand) return runVersion(adaptor);
  if (*terminalsCommand) return runTerminals(host, terminals);
  if (*routeCommand) return runRoute(host, route);
  if (*runCommand) return runScript(host, script);
  if (*demoCommand) return runDemo(host);
  return kExitUsage;
}
