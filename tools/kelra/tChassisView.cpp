#include "tChassisView.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

#include "tJson.h"

namespace kelra {

namespace {

// True when bus `name` belongs to the chassis of `session` (the forms of a
// session name: "PXIChassisN", "{KRIX}" or a DRUX bus name).
bool inSession(const std::string& name, const std::string& session) {
  if (session.empty()) return true;
  std::string bare = session;
  // Braces come off only when something stands between them: "{KRIX}" is compared as "KRIX", while
  // "{}" stays as it is.
  if (bare.size() > 2 && bare.front() == '{' && bare.back() == '}') {
    bare = bare.substr(1, bare.size() - 2);
  }
  if (name == bare) return true;
  const std::string pxi = "PXIChassis";
  // From here on only the numbered chassis form can still match; a name of another form had to be
  // equal above.
  if (bare.compare(0, pxi.size(), pxi) != 0) return false;
  const std::string number = bare.substr(pxi.size());
  for (const char* prefix : {"PXIChassis", "PXIeChassis"}) {
    const std::string head = std::string(prefix) + number;
    // The character after the number must not be a digit: session "PXIChassis1" takes
    // "PXIeChassis1" and "PXIeChassis1_2" but not "PXIeChassis12". The cast is needed because
    // isdigit is undefined for negative char values.
    if (name.compare(0, head.size(), head) == 0 &&
        (name.size() == head.size() ||
         !std::isdigit(static_cast<unsigned char>(name[head.size()])))) {
      return true;
    }
  }
  return false;
}

// A missing member and one of another type both give an empty text, so a sparse snapshot entry
// still yields a bus or route instead of an error.
std::string stringOf(const tJson& object, const char* member) {
  const tJson* v = object.find(member);
  return v != nullptr && v->isString() ? v->text() : std::string();
}

// Absent, non-integer and negative values all read as 0, which a caller cannot tell from a real 0.
// The sign test also keeps the cast from turning -1 into a huge count.
uint64_t numberOf(const tJson& object, const char* member) {
  const tJson* v = object.find(member);
  int64_t n = 0;
  return v != nullptr && v->toInt64(n) && n >= 0 ? static_cast<uint64_t>(n) : 0;
}

bool flagOf(const tJson& object, const char* member) {
  const tJson* v = object.find(member);
  return v != nullptr && v->isBool() && v->flag();
}

// Makes a text fit for element content and for attributes in double quotes; an apostrophe passes
// unchanged, so single-quoted attributes must not use it. Tab and newline become '?' as well.
// Bytes from 0x80 up are compared as unsigned and kept, which leaves UTF-8 sequences whole.
std::string escapeXml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // Control characters have no place in XML 1.0 text.
        out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    }
  }
  return out;
}

// The cell mark of a route: upper case programmed, lower case reserved,
// '+' created (holding nothing yet), '-' hidden by the filter.
char markOf(const tViewRoute& route) {
  if (route.hidden) return '-';
  if (route.state == "programmed") return route.label;
  if (route.state == "reserved") return static_cast<char>(std::tolower(route.label));
  return '+';
}

bool holds(const tViewRoute& route) { return route.state != "created"; }

// How many processes own routes on the bus of `column`: more than one
// share the bus.
size_t ownersOn(const tChassisView& view, size_t column) {
  std::set<uint64_t> pids;
  for (const tViewRoute& route : view.routes) {
    for (const auto& cell : route.cells) {
      if (cell.first == column && route.owned) pids.insert(route.pid);
    }
  }
  return pids.size();
}

// The routes on a cell, holders before routes only created.
std::vector<const tViewRoute*> routesOn(const tChassisView& view, size_t column, uint32_t line) {
  std::vector<const tViewRoute*> found;
  for (const tViewRoute& route : view.routes) {
    for (const auto& cell : route.cells) {
      if (cell.first == column && cell.second == line) {
        found.push_back(&route);
        break;
      }
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const tViewRoute* a, const tViewRoute* b) {
    return holds(*a) && !holds(*b);
  });
  return found;
}

// True when the routes on one cell share it by wired-OR (each asked for it),
// rather than as one device's routes.
bool wiredOrShare(const std::vector<const tViewRoute*>& routes) {
  if (routes.size() < 2) return false;
  for (const tViewRoute* r : routes) {
    if (!r->wiredOr) return false;
  }
  return true;
}

// The binary search needs the pool in ascending order, which buildChassisView ensures by sorting
// it.
bool inPool(const tViewBus& bus, uint32_t line) {
  return std::binary_search(bus.lines.begin(), bus.lines.end(), line);
}

// `where` names a route's ends: full bus names, or column numbers.
template <class tWhere>
std::string describe(const tChassisView& view, const tViewRoute& r, tWhere&& where) {
  std::string text = std::string(1, r.label) + " #" + std::to_string(r.handle) + " " + r.state +
                     " " + where(r.sourceBus) + ":" + std::to_string(r.sourceLine) + " -> " +
                     where(r.destinationBus) + ":" + std::to_string(r.destinationLine);
  if (!r.through.empty()) {
    text += " (through";
    for (const std::string& bus : r.through) text += " " + where(bus);
    text += ")";
  }
  if (!r.deviceToken.empty()) text += " token " + r.deviceToken;
  if (r.wiredOr) text += " wired-OR";
  if (r.demoted) text += " DEMOTED";
  if (r.owned) text += " " + ownerOf(view, r);
  return text;
}

std::string fullName(const std::string& bus) { return bus; }

std::string holderText(const tViewHolder& h) {
  return "pid " + std::to_string(h.pid) + " (" + h.program + ")";
}

// What the bus list says of a bus after its name and type.
std::string busDetails(const tViewBus& b, size_t owners) {
  std::string text;
  if (b.attached > 0) text += " attached " + std::to_string(b.attached);
  if (b.made) text += " made by a client";
  if (owners > 1) text += ", used by " + std::to_string(owners) + " processes";
  if (b.holders.size() == 1) text += ", held by 1 process:";
  if (b.holders.size() > 1) {
    text += ", shared by " + std::to_string(b.holders.size()) + " processes:";
  }
  return text;
}

// Counts bytes, and the "~" takes the last place, so a cut line is exactly `width` long. `width`
// must be at least 1, or the subtraction wraps; drawText raises it to 40 or more.
std::string cut(const std::string& line, size_t width) {
  return line.size() <= width ? line : line.substr(0, width - 1) + "~";
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Route colours dark enough for white text (at least 4.5:1 against it).
const char* const kColours[] = {"#1f5f9e", "#b0282b", "#2b6e2b", "#6a3d9a", "#a34a00",
                                "#0b6e79", "#7a4a3a", "#a0306e", "#555555", "#5e5e00"};

const char* colourOf(size_t index) {
  return kColours[index % (sizeof kColours / sizeof kColours[0])];
}

// `colour` (#rrggbb) mixed with white: a fifth of the colour.
std::string tint(const char* colour) {
  std::string out = "#";
  for (int i = 0; i < 3; ++i) {
    const int c = std::stoi(std::string(colour + 1 + 2 * i, 2), nullptr, 16);
    char part[3];
    std::snprintf(part, sizeof part, "%02x", 255 - (255 - c) / 5);
    out += part;
  }
  return out;
}

// A bus name in two parts for a column head: the chassis, then the bus.
std::pair<std::string, std::string> nameParts(const std::string& name) {
  for (const char* prefix : {"PXIeChassis", "PXIChassis"}) {
    const size_t n = std::strlen(prefix);
    if (name.compare(0, n, prefix) != 0) continue;
    size_t at = n;
    while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at]))) ++at;
    if (at > n && at < name.size()) return {name.substr(0, at), name.substr(at)};
  }
  return {name, ""};
}

// An estimate of a text's width in the pictures' 12 px sans-serif, on the
// wide side, so that the picture holds all of it.
int textWidth(const std::string& text, bool bold = false) {
  return static_cast<int>(text.size()) * (bold ? 8 : 7) + 4;
}

std::string attr(const char* name, int value) {
  return std::string(" ") + name + "=\"" + std::to_string(value) + "\"";
}
std::string attr(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + escapeXml(value) + "\"";
}

}  // namespace

bool buildChassisView(const std::string& snapshot, const std::string& session, tChassisView& out,
                      std::string& error) {
  tJson root;
  if (!parseJson(snapshot, root, error)) return false;
  const tJson* buses = root.find("buses");
  const tJson* routes = root.find("routes");
  if (!root.isObject() || buses == nullptr || !buses->isArray() || routes == nullptr ||
      !routes->isArray()) {
    error = "not a snapshot of the manager";
    return false;
  }
  out = tChassisView();
  out.title = session.empty() ? "all buses" : session;
  out.observers = numberOf(root, "observers");
  std::set<uint32_t> lines;
  for (const tJson& b : buses->items()) {
    tViewBus bus;
    bus.name = stringOf(b, "name");
    if (!inSession(bus.name, session)) continue;
    bus.type = stringOf(b, "type");
    bus.attached = static_cast<uint32_t>(numberOf(b, "attached"));
    bus.made = flagOf(b, "createdByClient");
    if (const tJson* holders = b.find("holders"); holders != nullptr && holders->isArray()) {
      for (const tJson& h : holders->items()) {
        if (h.isObject()) bus.holders.push_back({numberOf(h, "pid"), stringOf(h, "program")});
      }
    }
    if (const tJson* pool = b.find("lines")) {
      for (const tJson& line : pool->items()) {
        int64_t n = 0;
        if (line.toInt64(n) && n >= 0 && n < 256) bus.lines.push_back(static_cast<uint32_t>(n));
      }
    }
    std::sort(bus.lines.begin(), bus.lines.end());
    lines.insert(bus.lines.begin(), bus.lines.end());
    out.buses.push_back(std::move(bus));
  }
  auto column = [&](const std::string& name) -> long {
    for (size_t i = 0; i < out.buses.size(); ++i) {
      if (out.buses[i].name == name) return static_cast<long>(i);
    }
    return -1;
  };
  size_t next = 0;
  for (const tJson& r : routes->items()) {
    tViewRoute route;
    route.handle = numberOf(r, "handle");
    route.state = stringOf(r, "state");
    route.sourceBus = stringOf(r, "sourceBus");
    route.destinationBus = stringOf(r, "destinationBus");
    route.deviceToken = stringOf(r, "deviceToken");
    route.sourceLine = static_cast<uint32_t>(numberOf(r, "sourceLine"));
    route.destinationLine = static_cast<uint32_t>(numberOf(r, "destinationLine"));
    route.wiredOr = flagOf(r, "mruCompatibleWiredOr");
    route.demoted = flagOf(r, "demoted");
    if (const tJson* owner = r.find("owner"); owner != nullptr && owner->isObject()) {
      route.owned = true;
      route.pid = numberOf(*owner, "pid");
      route.program = stringOf(*owner, "program");
    }
    if (const tJson* through = r.find("through"); through != nullptr && through->isArray()) {
      for (const tJson& bus : through->items()) {
        if (bus.isString()) route.through.push_back(bus.text());
      }
    }
    const long s = column(route.sourceBus);
    const long d = column(route.destinationBus);
    if (s >= 0) route.cells.emplace_back(static_cast<size_t>(s), route.sourceLine);
    for (const std::string& bus : route.through) {
      const long t = column(bus);
      if (t >= 0) route.cells.emplace_back(static_cast<size_t>(t), route.sourceLine);
    }
    if (d >= 0 && (d != s || route.destinationLine != route.sourceLine)) {
      route.cells.emplace_back(static_cast<size_t>(d), route.destinationLine);
    }
    if (route.cells.empty()) continue;
    route.label = next < 26 ? static_cast<char>('A' + next) : '#';
    ++next;
    for (const auto& cell : route.cells) lines.insert(cell.second);
    out.routes.push_back(std::move(route));
  }
  out.lines.assign(lines.begin(), lines.end());
  return true;
}

void filterView(tChassisView& view, const std::string& filter) {
  view.filter = filter;
  const std::string wanted = lower(filter);
  for (tViewRoute& r : view.routes) {
    const std::string text =
        lower(r.sourceBus + " " + r.destinationBus + " " + r.deviceToken + " " +
              (r.owned ? std::to_string(r.pid) + " " + r.program : view.title));
    r.hidden = !wanted.empty() && text.find(wanted) == std::string::npos;
  }
}

std::string ownerOf(const tChassisView& view, const tViewRoute& route) {
  if (route.owned) return "pid " + std::to_string(route.pid) + " (" + route.program + ")";
  return "session " + view.title;
}

std::string counted(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string drawText(const tChassisView& view, size_t width) {
  if (width < 40) width = 40;
  std::string out;
  auto line = [&](const std::string& text) { out += cut(text, width) + "\n"; };
  size_t held = 0, named = 0;
  for (const tViewRoute& r : view.routes) {
    held += holds(r) ? 1 : 0;
    named += r.hidden ? 0 : 1;
  }
  line("chassis " + view.title + ": " + counted(view.buses.size(), "bus", "buses") + ", " +
       counted(view.routes.size(), "route", "routes") + " (" + std::to_string(held) +
       " holding), " + counted(view.observers, "observer", "observers"));
  if (!view.filter.empty()) {
    line("filter \"" + view.filter + "\": " + std::to_string(named) + " of " +
         counted(view.routes.size(), "route", "routes") + " named");
  }
  // The rows of the lines in use first: with many lines they stay in sight.
  std::vector<uint32_t> rows, idle;
  for (uint32_t l : view.lines) {
    bool used = false;
    for (size_t c = 0; c < view.buses.size() && !used; ++c) used = !routesOn(view, c, l).empty();
    (used ? rows : idle).push_back(l);
  }
  rows.insert(rows.end(), idle.begin(), idle.end());
  // Three characters a column: as many columns as fit beside the row labels.
  const size_t fit = (width - 5) / 3;
  for (size_t first = 0; first < view.buses.size(); first += fit) {
    const size_t last = std::min(view.buses.size(), first + fit);
    std::string header = "line ";
    for (size_t c = first; c < last; ++c) {
      char number[8];
      std::snprintf(number, sizeof number, "%3zu", (c + 1) % 1000);
      header += number;
    }
    line(header);
    for (uint32_t l : rows) {
      char label[8];
      std::snprintf(label, sizeof label, "%4u ", l);
      std::string row = label;
      std::vector<const tViewRoute*> named;  // owners of the row, compact
      for (size_t c = first; c < last; ++c) {
        const std::vector<const tViewRoute*> on = routesOn(view, c, l);
        std::string cell = "  ";
        if (!on.empty()) {
          bool demoted = false;
          for (const tViewRoute* r : on) {
            demoted = demoted || r->demoted;
            if (r->owned && !r->hidden && std::find(named.begin(), named.end(), r) == named.end()) {
              named.push_back(r);
            }
          }
          const char mark = on.size() == 1 ? markOf(*on[0]) : wiredOrShare(on) ? '&' : '*';
          cell = std::string(1, mark) + (demoted ? "!" : " ");
        } else if (inPool(view.buses[c], l)) {
          cell = ". ";
        }
        row += " " + cell;
      }
      // Trailing blanks would only make the view wider than it looks.
      while (!row.empty() && row.back() == ' ') row.pop_back();
      if (!named.empty()) {
        row += "  ";
        for (size_t i = 0; i < named.size(); ++i) {
          const char mark = markOf(*named[i]) == '+' ? named[i]->label : markOf(*named[i]);
          row += (i > 0 ? ", " : "") + std::string(1, mark) + " " + std::to_string(named[i]->pid) +
                 " " + named[i]->program;
        }
      }
      line(row);
    }
  }
  line("buses:");
  for (size_t c = 0; c < view.buses.size(); ++c) {
    const tViewBus& b = view.buses[c];
    line("  " + std::to_string(c + 1) + " " + b.name + " (" + b.type + ")" +
         busDetails(b, ownersOn(view, c)));
    // The holders one a line below, so that a long bus line cuts none off.
    for (const tViewHolder& h : b.holders) line("      " + holderText(h));
  }
  if (named > 0) line("routes:");
  auto column = [&](const std::string& bus) {
    for (size_t c = 0; c < view.buses.size(); ++c) {
      if (view.buses[c].name == bus) return std::to_string(c + 1);
    }
    return bus;
  };
  for (const tViewRoute& r : view.routes) {
    if (!r.hidden) line("  " + describe(view, r, column));
  }
  line("key: A programmed, a reserved, + created, ! demoted, . free line of the pool,");
  line("     & wired-OR routes share it, * one device's routes do, - held, filtered out");
  return out;
}

namespace {

// The look of a route's cell; each state differs by more than its colour.
struct tCellLook {
  std::string fill, stroke, text, dash, prefix;
  double strokeWidth = 1;
};

tCellLook lookOf(const tViewRoute& r, const char* colour) {
  tCellLook look;
  if (r.hidden) {
    look = {"#d9d9d9", "#777777", "#222222", "2 2", "-"};
  } else if (r.state == "programmed") {
    look = {colour, colour, "#ffffff", "", ""};
  } else if (r.state == "reserved") {
    look = {tint(colour), colour, "#111111", "", ""};
    look.strokeWidth = 2.5;
  } else {
    look = {"#ffffff", colour, "#111111", "6 3", "+"};
    look.strokeWidth = 1.5;
  }
  return look;
}

// The picture's elements, and how far they reach: the picture is sized to
// them.
struct tCanvas {
  std::string body;
  int right = 0, bottom = 0;

  void text(int x, int y, const std::string& content, const std::string& extra = "",
            const char* anchor = "start", bool bold = false) {
    const int w = textWidth(content, bold);
    const int reach = std::strcmp(anchor, "middle") == 0 ? x + w / 2
                      : std::strcmp(anchor, "end") == 0  ? x
                                                         : x + w;
    right = std::max(right, reach);
    bottom = std::max(bottom, y + 6);
    body += "<text" + attr("x", x) + attr("y", y) +
            (std::strcmp(anchor, "start") == 0 ? "" : attr("text-anchor", anchor)) +
            (bold ? " font-weight=\"bold\"" : "") + extra + ">" + escapeXml(content) + "</text>\n";
  }
  void reach(int x, int y) {
    right = std::max(right, x);
    bottom = std::max(bottom, y);
  }
};

}  // namespace

std::string drawSvg(const tChassisView& view) {
  const int left = 70, top = 124, cellW = 132, cellH = 26, gap = 28;
  tCanvas pic;
  pic.text(10, 24, "Chassis " + view.title, " font-size=\"18\"", "start", true);
  pic.right += textWidth(view.title) / 2;  // 18 px, not 12
  auto x = [&](size_t column) { return left + static_cast<int>(column) * cellW; };
  auto y = [&](uint32_t line) {
    const auto at = std::lower_bound(view.lines.begin(), view.lines.end(), line);
    return top + static_cast<int>(at - view.lines.begin()) * cellH;
  };
  // Column heads: the chassis, then the bus; a long bus part shortened, the
  // whole name on hover.
  for (size_t c = 0; c < view.buses.size(); ++c) {
    const tViewBus& b = view.buses[c];
    const int cx = x(c) + (cellW - gap) / 2;
    std::pair<std::string, std::string> parts = nameParts(b.name);
    const size_t most = 17;
    if (parts.second.size() > most) parts.second = parts.second.substr(0, most - 1) + "\u2026";
    if (parts.first.size() > most) parts.first = parts.first.substr(0, most - 1) + "\u2026";
    pic.body += "<g class=\"bus-head" +
                std::string(b.holders.size() > 1 || ownersOn(view, c) > 1 ? " shared" : "") + "\"" +
                attr("data-bus", b.name) + "><title>" + escapeXml(b.name) + "</title>\n";
    pic.text(cx, 60, parts.first, "", "middle");
    if (!parts.second.empty()) pic.text(cx, 75, parts.second, "", "middle");
    pic.text(cx, 92,
             b.type + (b.attached > 0 ? ", attached " + std::to_string(b.attached) : "") +
                 (b.holders.empty()       ? ""
                  : b.holders.size() == 1 ? ", 1 holder"
                                          : ", " + std::to_string(b.holders.size()) + " holders"),
             " fill=\"#555\"", "middle");
    const size_t owners = ownersOn(view, c);
    if (b.holders.size() > 1) {
      pic.text(cx, 108, "shared by " + std::to_string(b.holders.size()) + " processes",
               " fill=\"#7a2e00\"", "middle", true);
    } else if (owners > 1) {
      pic.text(cx, 108, "used by " + std::to_string(owners) + " processes", " fill=\"#7a2e00\"",
               "middle");
    }
    pic.body += "</g>\n";
  }
  for (uint32_t l : view.lines) {
    pic.text(left - 8, y(l) + 17, "line " + std::to_string(l), "", "end");
    for (size_t c = 0; c < view.buses.size(); ++c) {
      const bool pool = inPool(view.buses[c], l);
      pic.body += "<rect" + attr("x", x(c) + 2) + attr("y", y(l) + 2) +
                  attr("width", cellW - gap - 4) + attr("height", cellH - 4) + " fill=\"" +
                  (pool ? "#eef3f8" : "#f8f8f8") + "\" stroke=\"" + (pool ? "#b8c8d8" : "#eeeeee") +
                  "\"/>\n";
    }
  }
  pic.reach(left + static_cast<int>(view.buses.size()) * cellW,
            top + static_cast<int>(view.lines.size()) * cellH);
  // Each route's cells, from its source to its destination.
  for (size_t index = 0; index < view.routes.size(); ++index) {
    const tViewRoute& r = view.routes[index];
    const char* colour = r.hidden ? "#777777" : colourOf(index);
    const tCellLook look = lookOf(r, colour);
    const std::string title =
        describe(view, r, fullName) + (r.owned ? "" : ", " + ownerOf(view, r));
    const std::string filterText =
        lower(r.sourceBus + " " + r.destinationBus + " " + r.deviceToken + " " + ownerOf(view, r));
    for (size_t i = 0; i < r.cells.size(); ++i) {
      const auto& cell = r.cells[i];
      const std::vector<const tViewRoute*> on = routesOn(view, cell.first, cell.second);
      const size_t share = static_cast<size_t>(std::find(on.begin(), on.end(), &r) - on.begin());
      const int w = (cellW - gap - 8) / static_cast<int>(on.size());
      const int cx = x(cell.first) + 4 + static_cast<int>(share) * w;
      const int cy = y(cell.second) + 4;
      const char* end = i == 0 ? "source" : i + 1 == r.cells.size() ? "destination" : "through";
      if (r.cells.size() == 1) end = "source destination";
      pic.body += "<g class=\"cell " + std::string(r.hidden ? "hidden" : r.state.c_str()) +
                  (r.demoted ? " demoted" : "") + "\"" +
                  attr("data-route", std::string(1, r.label)) +
                  attr("data-owner", ownerOf(view, r)) + attr("data-end", end) +
                  attr("data-filter", filterText) + "><title>" + escapeXml(title) + "</title>";
      char width[16];
      std::snprintf(width, sizeof width, "%g", look.strokeWidth);
      pic.body += "<rect" + attr("x", cx) + attr("y", cy) + attr("width", w - 1) +
                  attr("height", cellH - 8) + " rx=\"4\"" + attr("fill", look.fill) +
                  attr("stroke", look.stroke) + attr("stroke-width", width) +
                  (look.dash.empty() ? "" : attr("stroke-dasharray", look.dash)) + "/>";
      if (r.demoted) {
        // A square black frame outside the cell: demoted, whatever the state.
        pic.body += "<rect class=\"demoted-mark\"" + attr("x", cx - 2) + attr("y", cy - 2) +
                    attr("width", w + 3) + attr("height", cellH - 4) +
                    " fill=\"none\" stroke=\"#000000\" stroke-width=\"2\"/>";
      }
      std::string label = look.prefix + std::string(1, r.label) + " #" + std::to_string(r.handle);
      if (!r.deviceToken.empty() && on.size() == 1 &&
          textWidth(label + " " + r.deviceToken, true) < w + 10) {
        label += " " + r.deviceToken;
      }
      if (r.demoted) label += " !";
      pic.body += "<text" + attr("x", cx + w / 2) + attr("y", cy + 13) +
                  " text-anchor=\"middle\" font-weight=\"bold\"" + attr("fill", look.text) + ">" +
                  escapeXml(label) + "</text></g>\n";
      if (share == 0 && on.size() > 1) {
        // Several routes on one line: a dotted frame for wired-OR, a dashed
        // one for one device's routes.
        const bool wired = wiredOrShare(on);
        pic.body += "<rect class=\"" + std::string(wired ? "wired-or" : "same-device") + "\"" +
                    attr("x", x(cell.first) + 1) + attr("y", y(cell.second) + 1) +
                    attr("width", cellW - gap - 2) + attr("height", cellH - 2) +
                    " fill=\"none\" stroke=\"#000000\" stroke-width=\"1.5\"" +
                    attr("stroke-dasharray", wired ? "1 2" : "5 2") + "><title>" +
                    escapeXml(wired ? "wired-OR: these routes share the line"
                                    : "one device's routes share the line") +
                    "</title></rect>\n";
      }
    }
    // Arrows from cell to cell, source to destination, in the gaps.
    for (size_t i = 0; i + 1 < r.cells.size(); ++i) {
      const auto& from = r.cells[i];
      const auto& to = r.cells[i + 1];
      const int fy = y(from.second) + cellH / 2, ty = y(to.second) + cellH / 2;
      int fx = x(from.first) + (cellW - gap) / 2, tx = x(to.first) + (cellW - gap) / 2;
      if (to.first > from.first) {
        fx = x(from.first) + cellW - gap - 2;
        tx = x(to.first) - 2;
      } else if (to.first < from.first) {
        fx = x(from.first) + 2;
        tx = x(to.first) + cellW - gap + 2;
      }
      if (i == 0) {
        pic.body += "<circle class=\"start\"" + attr("cx", fx) + attr("cy", fy) + " r=\"3.5\"" +
                    attr("fill", colour) + "/>\n";
      }
      pic.body += "<line class=\"hop\"" + attr("data-route", std::string(1, r.label)) +
                  attr("x1", fx) + attr("y1", fy) + attr("x2", tx) + attr("y2", ty) +
                  attr("stroke", colour) + " stroke-width=\"2.5\" marker-end=\"url(#arrow-" +
                  std::to_string(index) + ")\"/>\n";
    }
  }
  int ly = top + static_cast<int>(view.lines.size()) * cellH + 36;
  pic.text(10, ly, "Routes, from source to destination", "", "start", true);
  size_t named = 0;
  for (size_t index = 0; index < view.routes.size(); ++index) {
    const tViewRoute& r = view.routes[index];
    if (r.hidden) continue;
    ++named;
    ly += 20;
    const tCellLook look = lookOf(r, colourOf(index));
    pic.body += "<rect" + attr("x", 10) + attr("y", ly - 12) +
                " width=\"14\" height=\"14\" rx=\"3\"" + attr("fill", look.fill) +
                attr("stroke", look.stroke) +
                (look.dash.empty() ? "" : attr("stroke-dasharray", "3 2")) + "/>\n";
    pic.text(30, ly, describe(view, r, fullName));
  }
  if (named < view.routes.size()) {
    ly += 20;
    pic.text(10, ly,
             "filter \"" + view.filter +
                 "\": " + counted(view.routes.size() - named, "route", "routes") +
                 " not named (grey cells, still held)",
             " fill=\"#555\"");
  }
  bool anyHolders = false;
  for (const tViewBus& b : view.buses) anyHolders = anyHolders || !b.holders.empty();
  if (anyHolders) {
    ly += 30;
    pic.text(10, ly, "Buses made by clients, and the processes holding them", "", "start", true);
    for (size_t c = 0; c < view.buses.size(); ++c) {
      const tViewBus& b = view.buses[c];
      if (b.holders.empty()) continue;
      ly += 18;
      pic.text(10, ly,
               b.name + " (column " + std::to_string(c + 1) + "), held by " +
                   std::to_string(b.holders.size()) +
                   (b.holders.size() == 1 ? " process:" : " processes:"));
      for (const tViewHolder& h : b.holders) {
        ly += 18;
        pic.text(30, ly, holderText(h));
      }
    }
  }
  ly += 30;
  for (const char* key :
       {"Solid fill: programmed. Pale fill, thick border: reserved. White, dashed border, +: "
        "created, holding nothing.",
        "Square black frame and !: demoted. Dotted frame: wired-OR routes share the line; dashed "
        "frame: one device's routes.",
        "Arrows run from a route's source to its destination. Pale cells: free lines of the "
        "pool."}) {
    pic.text(10, ly, key, " fill=\"#555\"");
    ly += 18;
  }
  pic.text(10, ly, counted(view.observers, "observer", "observers"), " fill=\"#555\"");
  const int width = std::max(640, pic.right + 20);
  const int height = pic.bottom + 20;
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\"" + attr("width", width) +
                    attr("height", height) + " viewBox=\"0 0 " + std::to_string(width) + " " +
                    std::to_string(height) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  out += "<title>" + escapeXml("chassis " + view.title) + "</title>\n<defs>";
  for (size_t index = 0; index < view.routes.size(); ++index) {
    out += "<marker id=\"arrow-" + std::to_string(index) +
           "\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"4\" markerHeight=\"4\" "
           "orient=\"auto\"><path d=\"M0,0 L10,5 L0,10 z\"" +
           attr("fill", view.routes[index].hidden ? "#777777" : colourOf(index)) + "/></marker>";
  }
  out += "</defs>\n<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  out += pic.body;
  out += "</svg>\n";
  return out;
}

const char* pageStyle() {
  return "body{font-family:sans-serif;margin:1em;color:#111}"
         "#bar{display:flex;gap:1em;align-items:center;margin-bottom:.5em}"
         "#filter{width:22em}"
         "#status{font-weight:bold}"
         "#status.stale{color:#fff;background:#b0282b;padding:.2em .5em}"
         "#tip{position:fixed;background:#111;color:#fff;padding:.3em .5em;font-size:12px;"
         "pointer-events:none;max-width:40em}"
         "g.cell.dimmed{opacity:.15}";
}

const char* pageScript() {
  // Hover names a cell's owner; the filter dims the routes it does not name
  // (kelraFilter runs again after every redraw of a live page).
  return R"js((function () {
  var tip = document.getElementById('tip');
  var box = document.getElementById('filter');
  function cellOf(node) {
    while (node && node.getAttribute) {
      if (node.getAttribute('data-owner') !== null) return node;
      node = node.parentNode;
    }
    return null;
  }
  document.addEventListener('mousemove', function (event) {
    var cell = cellOf(event.target);
    if (!cell) { tip.hidden = true; return; }
    var title = cell.querySelector('title');
    tip.textContent = 'owner: ' + cell.getAttribute('data-owner') +
        (title ? ' \u2014 ' + title.textContent : '');
    tip.style.left = (event.clientX + 14) + 'px';
    tip.style.top = (event.clientY + 14) + 'px';
    tip.hidden = false;
  });
  window.kelraFilter = function () {
    var wanted = box.value.toLowerCase();
    var cells = document.querySelectorAll('g.cell');
    for (var i = 0; i < cells.length; ++i) {
      var text = cells[i].getAttribute('data-filter') || '';
      cells[i].classList.toggle('dimmed', wanted !== '' && text.indexOf(wanted) < 0);
    }
  };
  box.addEventListener('input', window.kelraFilter);
})();
)js";
}

std::string drawHtml(const tChassisView& view) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
      escapeXml("chassis " + view.title) + "</title>\n<style>" + pageStyle() +
      "</style>\n</head>\n<body>\n<div id=\"bar\"><input id=\"filter\" type=\"search\" "
      "placeholder=\"filter: session, token or owner\" aria-label=\"filter\"></div>\n"
      "<div id=\"map\">\n";
  out += drawSvg(view);
  out += "</div>\n<div id=\"tip\" hidden></div>\n<script>" + std::string(pageScript()) +
         "</script>\n</body>\n</html>\n";
  return out;
}

}  // namespace kelra

namespace kelra {

std::string drawTextFrame(const tChassisView& view, size_t width, size_t height,
                          const std::string& banner, size_t& scroll) {
  std::vector<std::string> lines;
  std::istringstream text(drawText(view, width));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  std::string out;
  // The heading, and the filter's line under it.
  const size_t heading = std::min<size_t>(view.filter.empty() ? 1 : 2, lines.size());
  for (size_t i = 0; i < heading; ++i) out += lines[i] + "\n";
  size_t fixed = heading;
  std::istringstream above(banner);
  for (std::string line; std::getline(above, line);) {
    out += cut(line, width < 40 ? 40 : width) + "\n";
    ++fixed;
  }
  // The heading, the banner and the footer stay; the rest scrolls.
  const size_t room = height > fixed + 2 ? height - fixed - 1 : 1;
  const size_t body = lines.size() - heading;
  const size_t most = body > room ? body - room : 0;
  if (scroll > most) scroll = most;
  for (size_t i = 0; i < room && heading + scroll + i < lines.size(); ++i) {
    out += lines[heading + scroll + i] + "\n";
  }
  std::string footer = "q: quit";
  if (most > 0) {
    footer += ", up/down: scroll (" + std::to_string(scroll + 1) + "-" +
              std::to_string(std::min(body, scroll + room)) + " of " + std::to_string(body) + ")";
  }
  out += footer + "\n";
  return out;
}

}  // namespace kelra
