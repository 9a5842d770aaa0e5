// kelra map: the chassis view as a standalone SVG image or HTML page.
#include <fstream>
#include <memory>

#include "CommandTable.h"
#include "commands/SnapshotView.h"
#include "tChassisView.h"
#include "tOutput.h"

namespace kelra {

namespace {

struct tMapOptions {
  std::string session;
  std::string output;  // FILE.svg or FILE.html
};

int runMap(const tMapOptions& options, tOutput& out) {
  const std::string& file = options.output;
  const bool svg = file.size() > 4 && file.compare(file.size() - 4, 4, ".svg") == 0;
  const bool html = file.size() > 5 && file.compare(file.size() - 5, 5, ".html") == 0;
  if (!svg && !html) {
    out.usage("map", "-o " + file + ": the file must end in .svg or .html");
    return kExitUsage;
  }
  tChassisView view;
  if (!viewOrReport(options.session, view, out)) return kExitCallFailed;
  if (view.buses.empty()) {
    tReport r;
    r.message = "map: no bus of the session " + options.session;
    out.report(r);
    return kExitCallFailed;
  }
  std::ofstream stream(file, std::ios::binary);
  stream << (svg ? drawSvg(view) : drawHtml(view));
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
  auto options = std::make_shared<tMapOptions>();
  sub.add_option("--session", options->session, "chassis name of the session")
      ->type_name("NAME")
      ->required();
  sub.add_option("-o,--output", options->output, "FILE.svg or FILE.html")
      ->type_name("FILE")
      ->required();
  return [options](tContext& c) { return runMap(*options, c.out); };
}

}  // namespace kelra
