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
  // (column, line) of the buses in view that the route touches.
  std::vector<std::pair<size_t, uint32_t>> cells;
};

struct tChassisView {
  std::string title;  // the session, or "all buses"
  std::vector<tViewBus> buses;
  std::vector<tViewRoute> routes;  // those touching a bus in view
  std::vector<uint32_t> lines;     // rows: every line of a bus in view
  uint64_t observers = 0;
};

// Builds the view of `session` ("" for every bus) from a snapshot text;
// false with a message when the text is no snapshot.
bool buildChassisView(const std::string& snapshot, const std::string& session, tChassisView& out,
                      std::string& error);

// The text view, no line longer than `width` characters.
std::string drawText(const tChassisView& view, size_t width);
// A standalone SVG document; a standalone HTML page around the same picture.
std::string drawSvg(const tChassisView& view);
std::string drawHtml(const tChassisView& view);

}  // namespace kelra
