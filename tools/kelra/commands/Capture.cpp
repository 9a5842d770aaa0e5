// kelra capture: a command run with capturing on (QZKELRA_CAPTURE), and
// the views of a capture: its timeline per session, and its trace events.
#include <fstream>
#include <memory>

#include "CommandTable.h"
#include "Console.h"
#include "Process.h"
#include "tCaptureView.h"

namespace kelra {

namespace {

// CLI11 writes the parsed values straight into these fields, and run() reads them afterwards. One
// struct serves all three forms of the command; show and export can share `capture` because at
// most one subcommand is accepted.
struct tCaptureArguments {
  std::string output = "qzkelra-%p.capture.jsonl";
  std::vector<std::string> command;
  std::string capture;      // show, export
  std::string traceEvents;  // export
  CLI::App* show = nullptr;
  CLI::App* exportTo = nullptr;
};

// False means the error has been reported, so callers only return. Warnings are printed but still
// count as success.
bool read(tContext& c, const std::string& path, tCaptureFile& capture) {
  std::string error;
  if (!readCaptureFile(path, capture, error)) {
    tReport r;
    r.message = error;
    c.out.report(r);
    return false;
  }
  for (const std::string& w : capture.warnings) c.out.warning(path + ": " + w);
  return true;
}

// The subcommands are tested first: a dereferenced CLI::App converts to true when it was parsed.
// Without either one, the call means running a program.
int run(tContext& c, const tCaptureArguments& a) {
  if (*a.show) {
    tCaptureFile capture;
    if (!read(c, a.capture, capture)) return kExitUsage;
    if (c.out.json()) {
      c.out.line(captureTimelineJson(capture).write());
    } else {
      for (const std::string& line : captureTimelineText(capture)) c.out.line(line);
    }
    return 0;
  }
  if (*a.exportTo) {
    tCaptureFile capture;
    if (!read(c, a.capture, capture)) return kExitUsage;
    std::ofstream stream(a.traceEvents, std::ios::binary);
    stream << captureTraceEvents(capture);
    // Closing before the test flushes the buffer, so a full disk is noticed as well as a file that
    // could not be opened.
    stream.close();
    if (!stream) {
      tReport r;
      r.message = "cannot write " + a.traceEvents;
      c.out.report(r);
      return kExitUsage;
    }
    return 0;
  }
  // PROGRAM cannot be marked required for CLI11, since show and export go without it, so its
  // absence is caught here.
  if (a.command.empty()) {
    c.out.usage("capture", "a command to run (after --), show or export is required",
                {"kelra capture -- kelra demo"});
    return kExitUsage;
  }
  // Set in kelra's own environment before the program starts, so that the program inherits it. A
  // %p in the name is passed on as written.
  setEnvironment("QZKELRA_CAPTURE", a.output.c_str());
  std::string error;
  // A negative status means the program could not be run; another value is handed on, so a program
  // ending with 3 makes this return 3.
  const int status = runProgram(a.command, error);
  if (status < 0) {
    tReport r;
    r.message = "cannot run " + a.command.front() + ": " + error;
    c.out.report(r);
    return kExitUsage;
  }
  return status;
}

}  // namespace

tRun setUpCapture(CLI::App& sub) {
  // The options hold addresses inside this object, and the returned function shares its ownership,
  // so it outlives this set-up call.
  auto a = std::make_shared<tCaptureArguments>();
  sub.add_option("-o,--output", a->output,
                 "the capture's file (%p: the process id; a directory: one file per process)")
      ->type_name("FILE")
      ->capture_default_str();
  sub.add_option("PROGRAM", a->command,
                 "the program to run with capturing on, and its arguments, after --");
  a->show = sub.add_subcommand("show", "a capture's timeline per session");
  a->show->add_option("CAPTURE", a->capture, "the capture")->required();
  a->exportTo = sub.add_subcommand("export", "a capture in the trace event format");
  a->exportTo->add_option("--trace-events", a->traceEvents, "the trace event file to write")
      ->type_name("OUT.json")
      ->required();
  a->exportTo->add_option("CAPTURE", a->capture, "the capture")->required();
  sub.require_subcommand(0, 1);
  return [a](tContext& c) { return run(c, *a); };
}

}  // namespace kelra
