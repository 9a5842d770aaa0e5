// kelra replay: a capture's calls run again on the simulated system and
// compared with what was recorded (tReplay.h).
#include <fstream>
#include <memory>

#include "CommandTable.h"
#include "Text.h"
#include "qzkelu/qzkelu_sim.h"
#include "tCaptureScript.h"
#include "tReplay.h"

namespace kelra {

namespace {

// An empty writeSystem or toScript means that the option was not given.
struct tReplayArguments {
  std::string capture, writeSystem, toScript;
  bool asRecorded = false;
};

// The stream is tested only after close, which flushes it; one test then covers a failed open,
// write or flush. The failure is reported here, so callers only pick the exit status.
bool writeText(const std::string& path, const std::string& text, tOutput& out) {
  std::ofstream stream(path, std::ios::binary);
  stream << text;
  stream.close();
  if (stream) return true;
  tReport r;
  r.message = "cannot write " + path;
  out.report(r);
  return false;
}

// Adds the name to a status code for the text output. The recorded value is JSON text; when it is
// not an integer, or the integer has no known name, it comes back unchanged.
std::string codeText(const std::string& code) {
  int64_t n = 0;
  tJson value;
  std::string error;
  if (!parseJson(code, value, error) || !value.toInt64(n)) return code;
  const std::string name = codeName(static_cast<int32_t>(n));
  return name.empty() ? code : code + " (" + name + ")";
}

// Reads through r.call, a pointer that has to be valid for every result, including those that were
// not replayed.
std::string callLine(const tReplayedCall& r) {
  const tCapturedCall& c = *r.call;
  return "#" + std::to_string(c.n) + " thread " + std::to_string(c.thread) + " " + describeCall(c);
}

// An entry that did not run has no verdict of its own, so this is tested before the differences:
// its empty list would otherwise read as "matched".
std::string verdict(const tReplayedCall& r) {
  if (!r.run) return "not replayed";
  std::string v = r.differences.empty() ? "matched" : "diverged";
  return r.injected ? v + ", manager failure as recorded" : v;
}

tJson differenceJson(const tDifference& d) {
  tJson o = tJson::object();
  o.set("field", tJson::string(d.field));
  o.set("recorded", tJson::string(d.recorded));
  o.set("replayed", tJson::string(d.replayed));
  return o;
}

// The JSON form of one result, used for the first divergence and for its neighbours. The
// differences array is set even when it is empty, so a reader can count on the member.
tJson callJson(const tReplayedCall& r) {
  tJson o = tJson::object();
  o.set("n", tJson::number(static_cast<int64_t>(r.call->n)));
  o.set("line", tJson::number(static_cast<int64_t>(r.call->line)));
  o.set("thread", tJson::number(r.call->thread));
  o.set("call", tJson::string(describeCall(*r.call)));
  o.set("verdict", tJson::string(verdict(r)));
  tJson differences = tJson::array();
  for (const tDifference& d : r.differences) differences.append(differenceJson(d));
  o.set("differences", differences);
  return o;
}

// Works in stages that can each end the command: read the capture, write what was asked for, load
// the recorded chassis, replay, then print. Bad input and files that cannot be written end with
// kExitUsage, a failed load or a divergence with kExitCallFailed.
int replay(tContext& c, const tReplayArguments& a) {
  tCaptureFile capture;
  std::string error;
  if (!readCaptureFile(a.capture, capture, error)) {
    tReport r;
    r.message = error;
    c.out.report(r);
    return kExitUsage;
  }
  for (const std::string& w : capture.warnings) c.out.warning(a.capture + ": " + w);
  // Lost records do not stop the replay; the warning tells the reader that a divergence may come
  // from the gap.
  if (capture.lost > 0) {
    c.out.warning(a.capture + ": the capture lost " + std::to_string(capture.lost) +
                  " records; the replay may diverge after them");
  }
  // Empty when no chassis was recorded. That is an error only for --write-system; the replay
  // itself goes on with a warning.
  const std::string system = recordedSystem(capture);
  // Writing the description does not end the command: the replay still follows unless --to-script
  // is given as well, in which case both files are written.
  if (!a.writeSystem.empty()) {
    if (system.empty()) {
      tReport r;
      r.message = a.capture + ": no session of the capture recorded its chassis";
      c.out.report(r);
      return kExitUsage;
    }
    if (!writeText(a.writeSystem, system, c.out)) return kExitUsage;
  }
  // Returns before a system is loaded, because a script is made from the capture alone.
  if (!a.toScript.empty()) {
    return writeText(a.toScript, captureScript(capture), c.out) ? 0 : kExitUsage;
  }
  // A system given by the user takes precedence over the recorded one, so a capture can be tried
  // on another chassis.
  if (!c.systemGiven) {
    if (system.empty()) {
      c.out.warning(a.capture + ": no chassis recorded; replaying on the system in use");
    } else {
      char message[512] = "";
      // Has to come before the replay is built and run, since the calls act on the loaded system.
      // The message buffer starts empty, so the report stays readable if nothing is written to it.
      int32_t loaded = qzkelu_sim_load(system.c_str(), message, sizeof message);
      if (loaded != 0) {
        tReport r;
        r.message = "the recorded chassis could not be loaded: " + std::string(message);
        r.hasStatus = true;
        r.call = "qzkelu_sim_load";
        r.code = loaded;
        c.out.report(r);
        return kExitCallFailed;
      }
    }
  }

  tReplayOptions options;
  options.asRecorded = a.asRecorded;
  tReplay replay(c.host->x(), capture, options);
  replay.run();
  const std::vector<tReplayedCall>& results = replay.results();
  // first starts at results.size(), which stands for "no divergence"; the tests below compare
  // against it.
  size_t calls = 0, matched = 0, demotions = 0, first = results.size();
  for (size_t i = 0; i < results.size(); ++i) {
    // Entries that did not run are counted apart and belong neither to calls nor to matched, so
    // they cannot make the replay fail.
    if (!results[i].run) {
      ++demotions;
      continue;
    }
    ++calls;
    if (results[i].differences.empty()) {
      // Only the first divergence is kept, as later ones may merely follow from it.
      ++matched;
    } else if (first == results.size()) {
      first = i;
    }
  }
  // Cannot wrap below zero, because matched grows only in a pass that also raised calls.
  const size_t diverged = calls - matched;
  if (c.out.json()) {
    tJson o = tJson::object();
    o.set("capture", tJson::string(a.capture));
    o.set("calls", tJson::number(static_cast<int64_t>(calls)));
    o.set("matched", tJson::number(static_cast<int64_t>(matched)));
    o.set("diverged", tJson::number(static_cast<int64_t>(diverged)));
    o.set("demotions", tJson::number(static_cast<int64_t>(demotions)));
    if (first < results.size()) {
      tJson around = tJson::array();
      // Up to two results on each side are shown. With first = 5 and 7 results the window is 3 to
      // 6; with first = 1 it starts at 0, as the test keeps the unsigned subtraction from
      // wrapping.
      const size_t from = first >= 2 ? first - 2 : 0;
      for (size_t i = from; i < results.size() && i <= first + 2; ++i) {
        around.append(callJson(results[i]));
      }
      o.set("firstDivergence", callJson(results[first]));
      o.set("around", around);
    }
    c.out.line(o.write());
  } else {
    c.out.line("replay of " + a.capture + ": " + std::to_string(calls) + " calls of " +
               (capture.header.program.empty() ? "a host" : capture.header.program) + " (library " +
               capture.header.library + ", " + capture.header.platform + ")");
    if (first < results.size()) {
      const tReplayedCall& f = results[first];
      c.out.line("first divergence at call #" + std::to_string(f.call->n) + " (line " +
                 std::to_string(f.call->line) + " of the capture):");
      const size_t from = first >= 2 ? first - 2 : 0;
      // The window counts results and not calls, so a neighbour may be an entry that was not
      // replayed.
      for (size_t i = from; i < results.size() && i <= first + 2; ++i) {
        const tReplayedCall& r = results[i];
        if (i != first) {
          c.out.line("     " + callLine(r) + "  " + verdict(r));
          continue;
        }
        c.out.line("  >> " + callLine(r));
        for (const tDifference& d : r.differences) {
          // Only the "code" field holds a status code; other fields are printed as they were
          // recorded.
          const bool code = d.field == "code";
          c.out.line("       " + pad(d.field, 8) +
                     " recorded: " + (code ? codeText(d.recorded) : d.recorded));
          c.out.line("       " + pad("", 8) +
                     " replayed: " + (code ? codeText(d.replayed) : d.replayed));
        }
      }
    }
    c.out.line("summary: " + std::to_string(calls) + " calls, " + std::to_string(matched) +
               " matched, " + std::to_string(diverged) + " diverged" +
               (demotions > 0
                    ? "; " + std::to_string(demotions) + " demotion calls recorded (not replayed)"
                    : ""));
  }
  // The exit status depends on divergences alone, in both output forms, so a script can test it
  // without reading the text.
  return diverged == 0 ? 0 : kExitCallFailed;
}

}  // namespace

tRun setUpReplay(CLI::App& sub) {
  auto a = std::make_shared<tReplayArguments>();
  sub.add_option("CAPTURE", a->capture, "the capture (QZKELRA_CAPTURE's file)")->required();
  sub.add_option("--write-system", a->writeSystem,
                 "write the recorded chassis as a system description")
      ->type_name("FILE");
  sub.add_flag("--as-recorded", a->asRecorded,
               "give the recorded manager failures again at their calls");
  sub.add_option("--to-script", a->toScript, "write the capture as a kelra run script instead")
      ->type_name("FILE");
  return [a](tContext& c) { return replay(c, *a); };
}

}  // namespace kelra
