#include "tChassisView.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

#include "tJson.h"

namespace kelra {

namespace {

// True when bus `name` belongs to the chassis of `session` (the forms of a
// session name: "PXIChassisN", "{KRIX}" or a DRUX bus name).
bool inSession(const std::string& name, const std::string& session) {
  if (session.empty()) return true;
  std::string bare = session;
  if (bare.size() > 2 && bare.front() == '{' && bare.back() == '}') {
    bare = bare.substr(1, bare.size() - 2);
  }
  if (name == bare) return true;
  const std::string pxi = "PXIChassis";
  if (bare.compare(0, pxi.size(), pxi) != 0) return false;
  const std::string number = bare.substr(pxi.size());
  for (const char* prefix : {"PXIChassis", "PXIeChassis"}) {
    const std::string head = std::string(prefix) + number;
    if (name.compare(0, head.size(), head) == 0 &&
        (name.size() == head.size() ||
         !std::isdigit(static_cast<unsigned char>(name[head.size()])))) {
      return true;
    }
  }
  return false;
}

std::string stringOf(const tJson& object, const char* member) {
  const tJson* v = object.find(member);
  return v != nullptr && v->isString() ? v->text() : std::string();
}

uint64_t numberOf(const tJson& object, const char* member) {
  const tJson* v = object.find(member);
  int64_t n = 0;
  return v != nullptr && v->toInt64(n) && n >= 0 ? static_cast<uint64_t>(n) : 0;
}

bool flagOf(const tJson& object, const char* member) {
  const tJson* v = object.find(member);
  return v != nullptr && v->isBool() && v->flag();
}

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
// '+' created (holding nothing yet).
char markOf(const tViewRoute& route) {
  if (route.state == "programmed") return route.label;
  if (route.state == "reserved") return static_cast<char>(std::tolower(route.label));
  return '+';
}

const tViewRoute* holderOf(const tChassisView& view, size_t column, uint32_t line, int& count) {
  const tViewRoute* found = nullptr;
  count = 0;
  for (const tViewRoute& route : view.routes) {
    for (const auto& cell : route.cells) {
      if (cell.first == column && cell.second == line) {
        if (found == nullptr || (found->state == "created" && route.state != "created")) {
          found = &route;
        }
        ++count;
      }
    }
  }
  return found;
}

bool inPool(const tViewBus& bus, uint32_t line) {
  return std::binary_search(bus.lines.begin(), bus.lines.end(), line);
}

// `where` names a route's ends: full bus names, or column numbers.
template <class tWhere>
std::string describe(const tViewRoute& r, tWhere&& where) {
  std::string text = std::string(1, r.label) + " #" + std::to_string(r.handle) + " " + r.state +
                     " " + where(r.sourceBus) + ":" + std::to_string(r.sourceLine) + " -> " +
                     where(r.destinationBus) + ":" + std::to_string(r.destinationLine);
  if (!r.deviceToken.empty()) text += " token " + r.deviceToken;
  if (r.wiredOr) text += " wired-OR";
  if (r.demoted) text += " DEMOTED";
  if (r.owned) text += " pid " + std::to_string(r.pid) + " (" + r.program + ")";
  return text;
}

std::string fullName(const std::string& bus) { return bus; }

std::string holderText(const tViewHolder& h) {
  return "pid " + std::to_string(h.pid) + " (" + h.program + ")";
}

// What the bus list says of a bus after its name and type.
std::string busDetails(const tViewBus& b) {
  std::string text;
  if (b.attached > 0) text += " attached " + std::to_string(b.attached);
  if (b.made) text += " made by a client";
  if (b.holders.size() == 1) text += ", held by 1 process:";
  if (b.holders.size() > 1) {
    text += ", shared by " + std::to_string(b.holders.size()) + " processes:";
  }
  return text;
}

std::string cut(const std::string& line, size_t width) {
  return line.size() <= width ? line : line.substr(0, width - 1) + "~";
}

const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e",
                                "#17becf", "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22"};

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
    const long s = column(route.sourceBus);
    const long d = column(route.destinationBus);
    if (s >= 0) route.cells.emplace_back(static_cast<size_t>(s), route.sourceLine);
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

std::string drawText(const tChassisView& view, size_t width) {
  if (width < 40) width = 40;
  std::string out;
  auto line = [&](const std::string& text) { out += cut(text, width) + "\n"; };
  size_t held = 0;
  for (const tViewRoute& r : view.routes) held += r.state != "created" ? 1 : 0;
  line("chassis " + view.title + ": " + std::to_string(view.buses.size()) + " buses, " +
       std::to_string(view.routes.size()) + " routes (" + std::to_string(held) + " holding), " +
       std::to_string(view.observers) + " observers");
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
    for (uint32_t l : view.lines) {
      char label[8];
      std::snprintf(label, sizeof label, "%4u ", l);
      std::string row = label;
      for (size_t c = first; c < last; ++c) {
        int count = 0;
        const tViewRoute* r = holderOf(view, c, l, count);
        std::string cell = "  ";
        if (r != nullptr) {
          cell = std::string(1, count > 1 ? '*' : markOf(*r)) + (r->demoted ? "!" : " ");
        } else if (inPool(view.buses[c], l)) {
          cell = ". ";
        }
        row += " " + cell;
      }
      // Trailing blanks would only make the view wider than it looks.
      while (!row.empty() && row.back() == ' ') row.pop_back();
      line(row);
    }
  }
  line("buses:");
  for (size_t c = 0; c < view.buses.size(); ++c) {
    const tViewBus& b = view.buses[c];
    line("  " + std::to_string(c + 1) + " " + b.name + " (" + b.type + ")" + busDetails(b));
    // The holders one a line below, so that a long bus line cuts none off.
    for (const tViewHolder& h : b.holders) line("      " + holderText(h));
  }
  if (!view.routes.empty()) line("routes:");
  auto column = [&](const std::string& bus) {
    for (size_t c = 0; c < view.buses.size(); ++c) {
      if (view.buses[c].name == bus) return std::to_string(c + 1);
    }
    return bus;
  };
  for (const tViewRoute& r : view.routes) line("  " + describe(r, column));
  line("key: A programmed, a reserved, + created, * shared (wired-OR or one device),");
  line("     ! demoted, . free line of the pool");
  return out;
}

std::string drawSvg(const tChassisView& view) {
  const int left = 60, top = 110, cellW = 120, cellH = 22;
  const int columns = static_cast<int>(view.buses.size());
  const int rows = static_cast<int>(view.lines.size());
  const int legendTop = top + rows * cellH + 40;
  // The holders' part of the legend: a heading, then per bus a line and one
  // line per holder.
  int holderLines = 0;
  for (const tViewBus& b : view.buses) {
    if (!b.holders.empty()) holderLines += 1 + static_cast<int>(b.holders.size());
  }
  const int holdersHeight = holderLines > 0 ? 30 + holderLines * 18 : 0;
  const int width = std::max(640, left + columns * cellW + 40);
  const int height =
      legendTop + 30 + static_cast<int>(view.routes.size()) * 20 + holdersHeight + 70;
  std::string out;
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
         "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) +
         " " + std::to_string(height) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  out += "<title>" + escapeXml("chassis " + view.title) + "</title>\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  out += "<text x=\"10\" y=\"24\" font-size=\"18\" font-weight=\"bold\">" +
         escapeXml("Chassis " + view.title) + "</text>\n";
  auto x = [&](size_t column) { return left + static_cast<int>(column) * cellW; };
  auto y = [&](uint32_t line) {
    const auto at = std::lower_bound(view.lines.begin(), view.lines.end(), line);
    return top + static_cast<int>(at - view.lines.begin()) * cellH;
  };
  for (size_t c = 0; c < view.buses.size(); ++c) {
    const tViewBus& b = view.buses[c];
    const int cx = x(c) + cellW / 2;
    // Long names over two lines: the chassis part, then the rest.
    std::string first = b.name, second;
    if (first.size() > 16) {
      second = first.substr(first.size() / 2);
      first = first.substr(0, first.size() / 2);
    }
    out += "<text x=\"" + std::to_string(cx) + "\" y=\"60\" text-anchor=\"middle\">" +
           escapeXml(first) + "</text>\n";
    out += "<text x=\"" + std::to_string(cx) + "\" y=\"75\" text-anchor=\"middle\">" +
           escapeXml(second) + "</text>\n";
    out += "<text x=\"" + std::to_string(cx) + "\" y=\"95\" text-anchor=\"middle\" fill=\"#555\">" +
           escapeXml(b.type + (b.attached > 0 ? ", attached " + std::to_string(b.attached) : "") +
                     (b.holders.empty() ? ""
                      : b.holders.size() == 1
                          ? ", 1 holder"
                          : ", " + std::to_string(b.holders.size()) + " holders")) +
           "</text>\n";
  }
  for (uint32_t l : view.lines) {
    out += "<text x=\"" + std::to_string(left - 8) + "\" y=\"" + std::to_string(y(l) + 15) +
           "\" text-anchor=\"end\">line " + std::to_string(l) + "</text>\n";
    for (size_t c = 0; c < view.buses.size(); ++c) {
      const bool pool = inPool(view.buses[c], l);
      out += "<rect x=\"" + std::to_string(x(c) + 2) + "\" y=\"" + std::to_string(y(l) + 2) +
             "\" width=\"" + std::to_string(cellW - 4) + "\" height=\"" +
             std::to_string(cellH - 4) + "\" fill=\"" + (pool ? "#eef3f8" : "#f8f8f8") +
             "\" stroke=\"" + (pool ? "#b8c8d8" : "#eeeeee") + "\"/>\n";
    }
  }
  size_t index = 0;
  for (const tViewRoute& r : view.routes) {
    const char* colour = kColours[index++ % (sizeof kColours / sizeof kColours[0])];
    const bool holds = r.state != "created";
    if (r.cells.size() == 2) {
      // The span from the source cell to the destination cell.
      out += "<line x1=\"" + std::to_string(x(r.cells[0].first) + cellW / 2) + "\" y1=\"" +
             std::to_string(y(r.cells[0].second) + cellH / 2) + "\" x2=\"" +
             std::to_string(x(r.cells[1].first) + cellW / 2) + "\" y2=\"" +
             std::to_string(y(r.cells[1].second) + cellH / 2) + "\" stroke=\"" + colour +
             "\" stroke-width=\"6\" stroke-opacity=\"0.5\"" +
             (holds ? "" : " stroke-dasharray=\"4 3\"") + "/>\n";
    }
    for (const auto& cell : r.cells) {
      // Routes sharing a cell (wired-OR, one device) split it side by side.
      size_t share = 0, shares = 0;
      for (const tViewRoute& other : view.routes) {
        for (const auto& c : other.cells) {
          if (c != cell) continue;
          if (&other == &r) share = shares;
          ++shares;
        }
      }
      const int w = (cellW - 8) / static_cast<int>(shares);
      const int cx = x(cell.first) + 4 + static_cast<int>(share) * w;
      out += "<rect x=\"" + std::to_string(cx) + "\" y=\"" + std::to_string(y(cell.second) + 4) +
             "\" width=\"" + std::to_string(w - 1) + "\" height=\"" + std::to_string(cellH - 8) +
             "\" rx=\"4\" fill=\"" + colour + "\" fill-opacity=\"" +
             (r.state == "programmed" ? "1"
              : holds                 ? "0.6"
                                      : "0.25") +
             "\"" +
             (r.demoted ? " stroke=\"#000\" stroke-width=\"2\" stroke-dasharray=\"3 2\"" : "") +
             "/>\n";
      const std::string label = std::string(1, r.label) + " #" + std::to_string(r.handle) +
                                (r.deviceToken.empty() || shares > 1 ? "" : " " + r.deviceToken);
      out += "<text x=\"" + std::to_string(cx + w / 2) + "\" y=\"" +
             std::to_string(y(cell.second) + 15) +
             "\" text-anchor=\"middle\" fill=\"#fff\" font-weight=\"bold\">" + escapeXml(label) +
             "</text>\n";
    }
  }
  int ly = legendTop;
  out += "<text x=\"10\" y=\"" + std::to_string(ly) + "\" font-weight=\"bold\">Routes</text>\n";
  index = 0;
  for (const tViewRoute& r : view.routes) {
    ly += 20;
    const char* colour = kColours[index++ % (sizeof kColours / sizeof kColours[0])];
    out += "<rect x=\"10\" y=\"" + std::to_string(ly - 12) +
           "\" width=\"14\" height=\"14\" fill=\"" + colour + "\"/>\n";
    out += "<text x=\"30\" y=\"" + std::to_string(ly) + "\">" + escapeXml(describe(r, fullName)) +
           "</text>\n";
  }
  if (holderLines > 0) {
    ly += 30;
    out += "<text x=\"10\" y=\"" + std::to_string(ly) +
           "\" font-weight=\"bold\">Buses made by clients, and the processes holding them</text>\n";
    for (size_t c = 0; c < view.buses.size(); ++c) {
      const tViewBus& b = view.buses[c];
      if (b.holders.empty()) continue;
      ly += 18;
      out += "<text x=\"10\" y=\"" + std::to_string(ly) + "\">" +
             escapeXml(b.name + " (column " + std::to_string(c + 1) + "), held by " +
                       std::to_string(b.holders.size()) +
                       (b.holders.size() == 1 ? " process:" : " processes:")) +
             "</text>\n";
      for (const tViewHolder& h : b.holders) {
        ly += 18;
        out += "<text x=\"30\" y=\"" + std::to_string(ly) + "\">" + escapeXml(holderText(h)) +
               "</text>\n";
      }
    }
  }
  ly += 30;
  out += "<text x=\"10\" y=\"" + std::to_string(ly) +
         "\" fill=\"#555\">Solid: programmed; lighter: reserved; faint and dashed: created, "
         "holding nothing; dashed outline: demoted. Pale cells: free lines of the pool.</text>\n";
  out += "<text x=\"10\" y=\"" + std::to_string(ly + 18) + "\" fill=\"#555\">" +
         escapeXml(std::to_string(view.observers) + " observers") + "</text>\n";
  out += "</svg>\n";
  return out;
}

std::string drawHtml(const tChassisView& view) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
      escapeXml("chassis " + view.title) +
      "</title>\n<style>body{font-family:sans-serif;margin:1em}</style>\n</head>\n<body>\n";
  out += drawSvg(view);
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace kelra
