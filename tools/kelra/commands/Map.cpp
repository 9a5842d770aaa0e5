// kelra map: the chassis view as a standalone SVG image or HTML page.
#include <fstream>
#include <memory>
#include <sstream>

#include "CommandTable.h"
#include "commands/SnapshotView.h"
#include "tChassisView.h"
#include "tOutput.h"

namespace kelra {

namespace {

// CLI11 writes into these fields while it parses, so the object has to outlive setUpMap.
struct tMapOptions {
  std::string session;
  std::string output;  // FILE.svg, FILE.html or - (standard output)
  std::string filter;
  bool html = false;  // with -o -: a page rather than SVG
};

// The view is fetched, checked and drawn in memory before the output is opened, so a failure up to
// that point leaves an existing file as it was.
int runMap(const tMapOptions& options, tOutput& out) {
  const std::string& file = options.output;
  const bool toStdout = file == "-";
  // The size test asks for more than the ending itself, so "a.svg" passes and a bare ".svg" is
  // refused. The comparison is case-sensitive: "a.SVG" is refused too.
  const bool svg = file.size() > 4 && file.compare(file.size() - 4, 4, ".svg") == 0;
  const bool html = file.size() > 5 && file.compare(file.size() - 5, 5, ".html") == 0;
  if (!svg && !html && !toStdout) {
    out.usage("map",
              "-o " + file + ": the file must end in .svg or .html, or be - (standard output)");
    return kExitUsage;
  }
  tChassisView view;
  if (!viewOrReport(options.session, view, out)) return kExitCallFailed;
  // Tested before the filter is applied, so the error speaks of the session and not of the filter
  // text.
  if (view.buses.empty()) {
    tReport r;
    r.message = "map: no bus of the session " + options.session;
    out.report(r);
    return kExitCallFailed;
  }
  filterView(view, options.filter);
  // For a file the ending alone picks the format and --html has no effect; for standard output
  // --html picks it.
  const std::string picture = (toStdout ? options.html : html) ? drawHtml(view) : drawSvg(view);
  if (toStdout) {
    // Through kelra's output, which notices what does not arrive.
    std::istringstream lines(picture);
    for (std::string line; std::getline(lines, line);) out.line(line);
    return 0;
  }
  // Binary mode keeps the line ends as drawn on Windows too.
  std::ofstream stream(file, std::ios::binary);
  stream << picture;
  // Closing flushes the buffer, so the test below also catches a late write error such as a full
  // disk, besides a file that never opened.
  stream.close();
  if (!stream) {
    tReport r;
    r.message = "map: cannot write " + file;
    out.report(r);
    return kExitCallFailed;
  }
  return 0;
}

}  // namespace

tRun setUpMap(CLI::App& sub) {
  // The parser holds references into this object, and the returned function shares its ownership.
  auto options = std::make_shared<tMapOptions>();
  sub.add_option("--session", options->session, "chassis name of the session")
      ->type_name("NAME")
      ->required();
  sub.add_option("-o,--output", options->output,
                 "FILE.svg or FILE.html, or - for standard output (SVG; --html for the page)")
      ->type_name("FILE")
      ->required();
  sub.add_flag("--html", options->html, "with -o -: write the HTML page rather than SVG");
  sub.add_option("--filter", options->filter,
                 "name only the routes whose buses, token or owner contain TEXT")
      ->type_name("TEXT");
  return [options](tContext& c) { return runMap(*options, c.out); };
}

}  // namespace kelra
