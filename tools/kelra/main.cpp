// kelra: a command-line host for the qzkelra routing adaptor. It loads the
// adaptor at run time as a framework does and works on the simulated
// interconnect system (the embedded default, --system FILE or QZKELU_SYSTEM).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "CommandTable.h"
#include "Console.h"
#include "Script.h"
#include "Text.h"
#include "qzkelu/qzkelu_sim.h"
#include "tHelp.h"
#include "tSystem.h"

namespace {

using namespace kelra;

const char* const kExitStatuses =
    "Exit status: 0 success; 1 a call failed or a destination got no route; 2 bad arguments, "
    "system description or script; 3 the library could not be loaded; 4 the output could not "
    "be written; 5 the manager service could not be reached or was lost.\n";

// A command of the table on the command line, with the function that runs
// it.
struct tRegistered {
  const tCommand* command = nullptr;
  CLI::App* app = nullptr;
  tRun run;
};

// Every command's name: help, kelra's own, then the table's.
std::vector<std::string> commandNames() {
  std::vector<std::string> names{"help"};
  for (const tCommand& c : commandTable()) names.push_back(c.name);
  return names;
}

// The help footer of a command: the examples given and the exit statuses.
std::string commandFooter(const std::vector<std::string>& examples) {
  std::string text;
  if (!examples.empty()) {
    text += "Examples:\n";
    for (const std::string& e : examples) text += "  " + e + "\n";
    text += "\n";
  }
  return text + kExitStatuses;
}

// The name of the command being parsed when an error came ("" for none).
std::string failingCommand(const CLI::App& app) {
  std::vector<CLI::App*> chosen = app.get_subcommands();
  return chosen.empty() ? std::string() : chosen.back()->get_name();
}

// The exit status after help or version text went out: 4 when it was lost.
int afterText(int status) {
  tOutput& out = tOutput::get();
  bool written = out.finish();  // kelra's own lines and CLI11's, one stdout
  std::cout.flush();
  if (!written || std::cout.fail()) {
    tReport r;
    r.message = "cannot write the output: " +
                (out.writeError().empty() ? std::string("write failed") : out.writeError());
    out.report(r);
    return kExitOutput;
  }
  return status;
}

bool givenOnTheCommandLine(int argc, char** argv, const char* option) {
  size_t n = std::strlen(option);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], option, n) == 0 && (argv[i][n] == '\0' || argv[i][n] == '=')) {
      return true;
    }
  }
  return false;
}

// Reports the line of a service that is not there or was lost.
int noService(tOutput& out, const std::string& why) {
  tReport r;
  r.message = why;
  out.report(r);
  return kExitNoService;
}

// The value of an option given as "--name=V" or "--name V" before "--", or
// "" when it is not given.
std::string earlyValue(int argc, char** argv, const char* option) {
  std::string value;
  size_t n = std::strlen(option);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strncmp(argv[i], option, n) != 0) continue;
    if (argv[i][n] == '=') value = argv[i] + n + 1;
    if (argv[i][n] == '\0' && i + 1 < argc) value = argv[i + 1];
  }
  return value;
}

// The first word of the command line that is not an option kelra knows
// (global or the command's): "--sesion" and its suggestions, or false.
bool unknownOption(const CLI::App& app, const std::string& command, int argc, char** argv,
                   std::string& option, std::vector<std::string>& close) {
  const CLI::App* sub = nullptr;
  for (const CLI::App* a : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (a->get_name() == command) sub = a;
  }
  std::vector<std::string> known;
  for (const CLI::App* a : {&app, sub}) {
    if (a == nullptr) continue;
    for (const CLI::Option* o : a->get_options()) {
      for (const std::string& l : o->get_lnames()) known.push_back("--" + l);
      for (const std::string& s : o->get_snames()) known.push_back("-" + s);
    }
  }
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--") break;
    if (word.size() < 2 || word[0] != '-' || word == "-") continue;
    if (word[1] >= '0' && word[1] <= '9') continue;  // a negative number
    word = word.substr(0, word.find('='));
    if (std::find(known.begin(), known.end(), word) != known.end()) continue;
    option = word;
    // Only the nearest: "--sesion" is --session, not also --version.
    close = closestNames(word, known);
    if (!close.empty()) {
      size_t best = editDistance(word, close.front());
      close.erase(
          std::remove_if(close.begin(), close.end(),
                         [&](const std::string& c) { return editDistance(word, c) > best; }),
          close.end());
    }
    return true;
  }
  return false;
}

bool wantsJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) return true;
    if (std::strcmp(argv[i], "--") == 0) break;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  tOutput& out = tOutput::get();
  out.setJson(wantsJson(argc, argv));
  // Known before parsing, for the errors of the parse itself.
  const std::string colourEarly = earlyValue(argc, argv, "--color");
  if (colourEarly == "always") out.setColourMode(tColourMode::kAlways);
  if (colourEarly == "never") out.setColourMode(tColourMode::kNever);

  CLI::App app{"kelra: a host for the qzkelra routing adaptor on the simulated system", "kelra"};
  // Set before the commands, which inherit it.
  app.formatter(std::make_shared<tHelpFormatter>());
  app.set_version_flag("--version", std::string("kelra ") + KELRA_VERSION, "kelra's version");
  app.set_help_flag("-h,--help", "this help");
  app.require_subcommand(1);
  app.fallthrough();
  // Options are --name on every platform: "/path" stays a path on Windows
  // too. Set before the commands, which inherit it.
  app.allow_windows_style_options(false);
  app.footer(commandFooter({"kelra terminals", "kelra terminals --session PXIChassis1",
                            "kelra route --session PXIChassis1 --from "
                            "PXIChassis1TriggerBus1/PXI_Trig5 --to "
                            "PXIChassis1TriggerBus3/PXI_Trig5",
                            "kelra run script.jsonl", "kelra help route"}));

  std::string systemFile, libraryPath, server, colour = "auto", trace;
  bool json = false;
  app.add_option("--system", systemFile,
                 "system description to simulate (default: $QZKELU_SYSTEM, else the embedded "
                 "default system)")
      ->type_name("FILE")
      ->envname("QZKELU_SYSTEM")
      ->check(CLI::ExistingFile);
  app.add_option("--library", libraryPath,
                 "the adaptor library to load (default: beside kelra, then the installed one, "
                 "then the system's search path)")
      ->type_name("PATH");
  app.add_flag("--json", json,
               "results as JSON lines, errors as one JSON object on standard error");
  app.add_option("--server", server,
                 "use the manager service at endpoint E (as QZKELU_SERVER=E does)")
      ->type_name("E");
  app.add_option("--color", colour,
                 "when to colour the output (auto: on a terminal, unless NO_COLOR is set)")
      ->type_name("WHEN")
      ->check(CLI::IsMember({"auto", "always", "never"}));
  app.add_option("--trace", trace,
                 "the library's trace lines to FILE, or to standard error with -; by default "
                 "one line says how many there were")
      ->type_name("FILE");

  std::vector<tRegistered> commands;
  for (const tCommand& c : commandTable()) {
    CLI::App* sub = app.add_subcommand(c.name, c.summary);
    sub->footer(commandFooter(c.examples));
    commands.push_back({&c, sub, c.setUp(*sub)});
  }

  std::string helpTopic;
  CLI::App* help = app.add_subcommand("help", "help on kelra or on one command");
  help->add_option("COMMAND", helpTopic, "the command to describe");
  help->footer(commandFooter({"kelra help", "kelra help route"}));
  // For the tests that hold the man page, the completion and the docs to
  // kelra's tables, hidden from the help (no group): one line per command,
  // its name and its use of the manager; one line per script op, its name
  // and the members it takes.
  CLI::App* listCommands = app.add_subcommand("__commands", "")->group("");
  CLI::App* listOps = app.add_subcommand("__ops", "")->group("");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return afterText(app.exit(e));
  } catch (const CLI::CallForAllHelp& e) {
    return afterText(app.exit(e));
  } catch (const CLI::CallForVersion& e) {
    return afterText(app.exit(e));
  } catch (const CLI::ParseError& e) {
    std::string command = failingCommand(app);
    const std::vector<std::string>& rest = app.remaining();
    if (command.empty() && !rest.empty() && rest.front().compare(0, 1, "-") != 0) {
      std::vector<std::string> close = closestNames(rest.front(), commandNames());
      std::vector<std::string> hints;
      if (!close.empty()) hints.push_back("did you mean " + orList(close) + "?");
      out.usage("", "unknown command \"" + rest.front() + "\"", hints);
      return kExitUsage;
    }
    if (command.empty() && dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
      out.usage("", "a command is required", {"commands: " + joinNames(commandNames())});
      return kExitUsage;
    }
    std::string option;
    std::vector<std::string> close;
    if (unknownOption(app, command, argc, argv, option, close)) {
      std::vector<std::string> hints;
      if (!close.empty()) hints.push_back("did you mean " + orList(close) + "?");
      out.usage(command, "unknown option \"" + option + "\"", hints);
      return kExitUsage;
    }
    // Global options are checked after the command's own: name no command.
    std::string what = e.what();
    for (const char* global :
         {"--system", "--library", "--json", "--server", "--color", "--trace"}) {
      if (what.compare(0, std::strlen(global), global) == 0) command.clear();
    }
    std::vector<std::string> hints;
    if (what.compare(0, 8, "--system") == 0 && !givenOnTheCommandLine(argc, argv, "--system")) {
      hints.push_back("the path comes from QZKELU_SYSTEM");
    }
    out.usage(command, what, hints);
    return kExitUsage;
  }

  if (*listCommands) {
    for (const tCommand& c : commandTable()) {
      out.line(std::string(c.name) + " " + managerUseName(c.manager));
    }
    out.line("help none");
    return afterText(0);
  }
  if (*listOps) {
    for (const tScriptOp& o : scriptOps()) {
      std::string line = o.op;
      for (const char* m : o.members) line += std::string(" ") + m;
      out.line(line);
    }
    return afterText(0);
  }
  if (*help) {
    if (helpTopic.empty()) {
      // app.help() would describe the chosen command, "help" itself.
      std::fputs(app.get_formatter()->make_help(&app, "kelra", CLI::AppFormatMode::Normal).c_str(),
                 stdout);
      return afterText(0);
    }
    std::vector<std::string> names = commandNames();
    if (std::find(names.begin(), names.end(), helpTopic) == names.end()) {
      std::vector<std::string> close = closestNames(helpTopic, names);
      out.usage("help", "unknown command \"" + helpTopic + "\"",
                {close.empty() ? "commands: " + joinNames(names)
                               : "did you mean " + orList(close) + "?"});
      return kExitUsage;
    }
    std::fputs(app.get_subcommand(helpTopic)->help("kelra").c_str(), stdout);
    return afterText(0);
  }

  const tRegistered* chosen = nullptr;
  for (const tRegistered& c : commands) {
    if (*c.app) chosen = &c;
  }
  if (chosen == nullptr) return kExitUsage;  // require_subcommand saw to it
  const tManagerUse manager = chosen->command->manager;

  // The simulator reads QZKELU_SYSTEM itself at first use; kelra loads it
  // below instead, so that a bad file is reported once and like --system.
  bool fromEnvironment = !systemFile.empty() && app["--system"]->count() == 0;
  removeEnvironment("QZKELU_SYSTEM");

  // The service is a system of its own and never a client of another; every
  // other command may use one. --server is QZKELU_SERVER, so that whether
  // the service answers is decided, and told, one way. Asking decides (as
  // first use would) and leaves the telling to kelra, in its own form.
  if (manager == tManagerUse::kServes) {
    removeEnvironment("QZKELU_SERVER");
  } else {
    if (!server.empty()) setEnvironment("QZKELU_SERVER", server.c_str());
    std::string why;
    if (!managerService(why) && manager == tManagerUse::kCommand) {
      return noService(out, why);
    }
  }

  if (!systemFile.empty()) {
    if (!loadSystem(systemFile, fromEnvironment ? "QZKELU_SYSTEM" : "--system", out)) {
      return kExitUsage;
    }
  } else if (!checkSystem(out)) {
    return kExitUsage;
  }

  int status = 0;
  std::string lost;  // a service lost while the command ran: its line
  if (chosen->command->library == tLibraryUse::kNone) {
    tContext context{nullptr, out};
    context.systemGiven = !systemFile.empty();
    status = chosen->run(context);
  } else {
    // The library's trace lines are kept off kelra's own (on POSIX, where
    // they reach standard error), counted, and go where --trace says.
    bool captured = false;
    if (trace != "-") {
      std::string why;
      captured = startTraceCapture(trace, why);
      if (!captured && !trace.empty()) out.warning(why);
    }
    {
      tAdaptor adaptor;
      std::string error;
      if (!adaptor.load(libraryPath, error)) {
        if (captured) stopTraceCapture();
        tReport r;
        r.message = error;
        out.report(r);
        return kExitNoLibrary;
      }
      // The host's sessions go before the library is unloaded.
      tHost host(adaptor);
      tContext context{&host, out};
      context.systemGiven = !systemFile.empty();
      status = chosen->run(context);
    }
    size_t traced = captured ? stopTraceCapture() : 0;
    if (traced > 0 && trace.empty()) {
      out.finish();
      out.warning(std::to_string(traced) + " trace line" + (traced == 1 ? "" : "s") +
                  " of the library left out (--trace FILE keeps them, --trace - shows them)");
    }
  }
  // What a command printed after losing its service may be incomplete.
  if (manager == tManagerUse::kCommand && !managerService(lost)) {
    out.finish();
    return noService(out, lost);
  }
  if (!out.finish()) {
    tReport r;
    r.message = "cannot write the output: " + out.writeError();
    out.report(r);
    return kExitOutput;
  }
  return status;
}
