// A picture of a chassis from the manager's snapshot: its buses (segments
// side by side) as columns, their lines as rows, and which routes hold which
// lines, with their states, device tokens, owners, wired-OR and demotions,
// and which processes hold the buses made by clients.
// Drawn as text (kelra watch) or as a standalone SVG or HTML page (kelra
// map). A view is a plain value; building and drawing keep no state.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kelra {

// A process that holds a bus made by clients (a clock bus that several
// processes made is one bus, shared by them all).
struct tViewHolder {
  uint64_t pid = 0;
  std::string program;
};

struct tViewBus {
  std::string name;
  std::string type;
  std::vector<uint32_t> lines;  // the line pool, ascending
  uint32_t attached = 0;
  bool made = false;
  std::vector<tViewHolder> holders;  // in the snapshot's order; none in-process
};

struct tViewRoute {
  char label = '?';  // A, B, ... in handle order
  uint64_t handle = 0;
  std::string state;  // created, reserved, programmed
  std::string sourceBus, destinationBus, deviceToken;
  uint32_t sourceLine = 0, destinationLine = 0;
  bool wiredOr = false;
  bool demoted = false;
  bool owned = false;  // the snapshot names an owner
  uint64_t pid = 0;
  std::string program;
  // The segments between the ends that hold the source line too, from the
  // source on.
  std::vector<std::string> through;
  // (column, line) of the buses in view that the route holds, from its
  // source to its destination.
  std::vector<std::pair<size_t, uint32_t>> cells;
  bool hidden = false;  // left out by the filter: drawn as held, not named
};

struct tChassisView {
  std::string title;  // the session, or "all buses"
  std::vector<tViewBus> buses;
  std::vector<tViewRoute> routes;  // those touching a bus in view
  std::vector<uint32_t> lines;     // rows: every line of a bus in view
  uint64_t observers = 0;
  std::string filter;  // what filterView kept, "" for every route
};

// Builds the view of `session` ("" for every bus) from a snapshot text;
// false with a message when the text is no snapshot.
bool buildChassisView(const std::string& snapshot, const std::string& session, tChassisView& out,
                      std::string& error);

// Hides the routes that `filter` does not name: matched, case-insensitive,
// against a route's buses (and so its session), device token and owner
// (pid and program). Hidden routes still hold their cells.
void filterView(tChassisView& view, const std::string& filter);

// Who holds a route, compact: "pid 4101 (scope-test)", or the session when
// the snapshot names no owner (an in-process system).
std::string ownerOf(const tChassisView& view, const tViewRoute& route);

// "1 route", "2 routes".
std::string counted(size_t n, const char* one, const char* many);

// The text view, no line longer than `width` characters. Its first line is
// the heading; the rows of the lines in use come before the free ones.
std::string drawText(const tChassisView& view, size_t width);
// One screen of the text view for a terminal of `height` rows: the heading
// and `banner` stay at the top, "q: quit" (and how to scroll) at the
// bottom, and the rest from row `scroll` on (clamped to what there is).
std::string drawTextFrame(const tChassisView& view, size_t width, size_t height,
                          const std::string& banner, size_t& scroll);

// A standalone SVG document, sized to everything it holds; a standalone HTML
// page around the same picture (hover names a cell's owner; a filter box).
std::string drawSvg(const tChassisView& view);
std::string drawHtml(const tChassisView& view);

// The script and style of the pages (kelra map's HTML and kelra view's live
// page): inline, nothing fetched.
const char* pageStyle();
const char* pageScript();

}  // namespace kelra
