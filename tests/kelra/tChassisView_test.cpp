// The chassis view (kelra watch and map) on snapshot fixtures: which buses
// and routes it takes, who holds a bus that clients made, and how the text
// and the SVG show it. The live views against a real service are in
// tests/service/view_test.cpp.
#include "tChassisView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kelra {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string fixture(const char* name) {
  const std::string text = readFile(std::string(KELRA_FIXTURES) + "/" + name);
  EXPECT_FALSE(text.empty()) << name;
  return text;
}

tChassisView viewOf(const std::string& snapshot, const std::string& session) {
  tChassisView view;
  std::string error;
  EXPECT_TRUE(buildChassisView(snapshot, session, view, error)) << error;
  return view;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const tViewBus* busNamed(const tChassisView& view, const std::string& name) {
  for (const tViewBus& b : view.buses) {
    if (b.name == name) return &b;
  }
  return nullptr;
}

TEST(ChassisView, TakesTheHoldersOfABusThatClientsMade) {
  const std::string snapshot = fixture("shared-clock.json");
  struct tCase {
    const char* session;
    const char* bus;
    std::vector<uint64_t> pids;  // in the snapshot's order
    std::vector<std::string> programs;
  };
  const tCase cases[] = {
      {"PXIChassis1",
       "PXIChassis1Clk10In1_Vesk",
       {4101, 4102, 4103},
       {"scope-test", "dmm<1>&co", "kelra"}},
      {"PXIChassis2", "PXIChassis2Clk10In1_Vesk", {4101}, {"scope-test"}},
      // Made by a client but without "holders" (an in-process snapshot).
      {"PXIChassis3", "PXIChassis3Clk10In1_Vesk", {}, {}},
      // A listed bus has none.
      {"PXIChassis1", "PXIChassis1TriggerBus1", {}, {}},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(std::string(c.session) + " " + c.bus);
    const tChassisView view = viewOf(snapshot, c.session);
    const tViewBus* bus = busNamed(view, c.bus);
    ASSERT_NE(bus, nullptr);
    std::vector<uint64_t> pids;
    std::vector<std::string> programs;
    for (const tViewHolder& h : bus->holders) {
      pids.push_back(h.pid);
      programs.push_back(h.program);
    }
    EXPECT_EQ(pids, c.pids);
    EXPECT_EQ(programs, c.programs);
  }
  // Entries that are no holder objects are passed over, not taken as pid 0.
  const tChassisView odd =
      viewOf(R"({"buses":[{"name":"PXIChassis1Clk10In1_Vesk","type":"pc10","lines":[0],)"
             R"("createdByClient":true,"holders":[null,7,{"pid":9,"program":"p"}]}],"routes":[]})",
             "PXIChassis1");
  ASSERT_EQ(odd.buses.size(), 1u);
  ASSERT_EQ(odd.buses[0].holders.size(), 1u);
  EXPECT_EQ(odd.buses[0].holders[0].pid, 9u);
}

TEST(ChassisView, TextNamesEveryHolderWithinTheWidth) {
  const std::string snapshot = fixture("shared-clock.json");
  EXPECT_EQ(drawText(viewOf(snapshot, "PXIChassis1"), 80),
            readFile(std::string(KELRA_GOLDEN) + "/watch-shared-clock.txt"));
  // The holders one a line under their bus, so that a narrow terminal cuts
  // none of them off.
  struct tCase {
    const char* session;
    size_t width;
    std::vector<std::string> wanted;  // whole lines
  };
  const tCase cases[] = {
      {"PXIChassis1",
       40,
       {"      pid 4101 (scope-test)", "      pid 4102 (dmm<1>&co)", "      pid 4103 (kelra)"}},
      {"PXIChassis2",
       80,
       {"  1 PXIChassis2Clk10In1_Vesk (pc10) made by a client, held by 1 process:",
        "      pid 4101 (scope-test)"}},
      {"PXIChassis3", 80, {"  1 PXIChassis3Clk10In1_Vesk (pc10) made by a client"}},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(std::string(c.session) + " at " + std::to_string(c.width));
    const std::vector<std::string> lines = linesOf(drawText(viewOf(snapshot, c.session), c.width));
    for (const std::string& line : lines) EXPECT_LE(line.size(), c.width) << line;
    for (const std::string& w : c.wanted) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), w), lines.end()) << w;
    }
  }
}

TEST(ChassisView, SvgListsTheHoldersInsideThePicture) {
  const std::string snapshot = fixture("shared-clock.json");
  const std::string svg = drawSvg(viewOf(snapshot, "PXIChassis1"));
  EXPECT_NE(svg.find(">PXIChassis1Clk10In1_Vesk (column 3), held by 3 processes:</text>"),
            std::string::npos)
      << svg;
  for (const char* holder :
       {">pid 4101 (scope-test)</text>", ">pid 4102 (dmm&lt;1&gt;&amp;co)</text>",
        ">pid 4103 (kelra)</text>"}) {
    EXPECT_NE(svg.find(holder), std::string::npos) << holder;
  }
  EXPECT_EQ(svg.find("dmm<1>"), std::string::npos) << "a holder's program unescaped";
  EXPECT_NE(svg.find(">pc10, 3 holders</text>"), std::string::npos) << "the column head";

  // Every text lies inside the picture: the legend's height counts the
  // holders' lines.
  const std::smatch size = [&] {
    std::smatch m;
    std::regex_search(svg, m, std::regex("<svg [^>]*height=\"([0-9]+)\""));
    return m;
  }();
  ASSERT_EQ(size.size(), 2u);
  const int height = std::stoi(size[1]);
  const std::regex textY("<text [^>]*y=\"([0-9]+)\"");
  int lowest = 0;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), textY); it != std::sregex_iterator();
       ++it) {
    lowest = std::max(lowest, std::stoi((*it)[1]));
  }
  EXPECT_LT(lowest + 5, height) << svg;

  // Without holders there is no such part.
  const std::string plain = drawSvg(viewOf(snapshot, "PXIChassis3"));
  EXPECT_EQ(plain.find("processes holding"), std::string::npos);
  EXPECT_EQ(plain.find("holder"), std::string::npos);
}

// Every <text> of an SVG with its x, y, anchor and content (unescaped for
// length only: an entity counts as one character).
struct tSvgText {
  int x = 0, y = 0;
  std::string anchor, content;
};

std::vector<tSvgText> textsOf(const std::string& svg) {
  std::vector<tSvgText> texts;
  const std::regex text("<text ([^>]*)>([^<]*)</text>");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text); it != std::sregex_iterator();
       ++it) {
    tSvgText t;
    const std::string attributes = (*it)[1];
    std::smatch m;
    if (std::regex_search(attributes, m, std::regex("x=\"([0-9]+)\""))) t.x = std::stoi(m[1]);
    if (std::regex_search(attributes, m, std::regex("y=\"([0-9]+)\""))) t.y = std::stoi(m[1]);
    if (std::regex_search(attributes, m, std::regex("text-anchor=\"([a-z]+)\""))) t.anchor = m[1];
    t.content = std::regex_replace(std::string((*it)[2]), std::regex("&[a-z]+;"), "&");
    texts.push_back(t);
  }
  return texts;
}

int svgSize(const std::string& svg, const char* which) {
  std::smatch m;
  std::regex_search(svg, m, std::regex(std::string("<svg [^>]*") + which + "=\"([0-9]+)\""));
  return m.size() == 2 ? std::stoi(m[1]) : 0;
}

// The route cells of an SVG: one per <g class="cell ...">, with its
// attributes and those of its first rect and its text.
struct tSvgCell {
  std::string classes, route, end, owner;
  std::map<std::string, std::string> rect, text;
  std::string label;
  bool demotedMark = false;
};

std::map<std::string, std::string> attributesOf(const std::string& tag) {
  std::map<std::string, std::string> out;
  const std::regex pair("([a-z-]+)=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(tag.begin(), tag.end(), pair); it != std::sregex_iterator();
       ++it) {
    out[(*it)[1]] = (*it)[2];
  }
  return out;
}

std::vector<tSvgCell> cellsOf(const std::string& svg) {
  std::vector<tSvgCell> cells;
  const std::regex group("<g (class=\"cell [^\"]*\"[^>]*)>(.*?)</g>");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), group); it != std::sregex_iterator();
       ++it) {
    tSvgCell cell;
    const auto head = attributesOf((*it)[1]);
    cell.classes = head.at("class");
    cell.route = head.count("data-route") ? head.at("data-route") : "";
    cell.end = head.count("data-end") ? head.at("data-end") : "";
    cell.owner = head.count("data-owner") ? head.at("data-owner") : "";
    const std::string body = (*it)[2];
    std::smatch m;
    if (std::regex_search(body, m, std::regex("<rect ([^>]*)/>"))) cell.rect = attributesOf(m[1]);
    if (std::regex_search(body, m, std::regex("<text ([^>]*)>([^<]*)</text>"))) {
      cell.text = attributesOf(m[1]);
      cell.label = m[2];
    }
    cell.demotedMark = body.find("demoted-mark") != std::string::npos;
    cells.push_back(cell);
  }
  return cells;
}

// WCAG's relative luminance of #rrggbb seen over white at `opacity`.
double luminance(const std::string& colour, double opacity = 1) {
  double channels[3];
  for (int i = 0; i < 3; ++i) {
    const double c = std::stoi(colour.substr(1 + 2 * i, 2), nullptr, 16) / 255.0;
    const double seen = c * opacity + (1 - opacity);
    channels[i] = seen <= 0.03928 ? seen / 12.92 : std::pow((seen + 0.055) / 1.055, 2.4);
  }
  return 0.2126 * channels[0] + 0.7152 * channels[1] + 0.0722 * channels[2];
}

double contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

std::string hex(const std::string& colour) {
  if (colour == "#fff") return "#ffffff";
  if (colour == "#000") return "#000000";
  return colour;
}

// A chassis with a route over three segments (1:5 through 2 to 3:5), one
// running backwards (2:6 to 1:6, reserved and demoted), a wired-OR pair, a
// created route, and a clock bus that two processes share.
TEST(ChassisView, EverySegmentARouteHoldsIsDrawnHeld) {
  const tChassisView view = viewOf(fixture("segments.json"), "");
  ASSERT_EQ(view.routes.size(), 5u);
  EXPECT_EQ(view.routes[0].through, std::vector<std::string>{"PXIChassis1TriggerBus2"});
  const std::vector<std::pair<size_t, uint32_t>> cells = {{0, 5}, {1, 5}, {2, 5}};
  EXPECT_EQ(view.routes[0].cells, cells);
  const std::vector<std::string> text = linesOf(drawText(view, 80));
  EXPECT_NE(std::find(text.begin(), text.end(), "   5  A  A  A  A 18305 kelra-calibration-suite"),
            text.end())
      << drawText(view, 80);
  std::set<std::string> ends;
  for (const tSvgCell& cell : cellsOf(drawSvg(view))) {
    if (cell.route == "A") ends.insert(cell.end);
  }
  EXPECT_EQ(ends, (std::set<std::string>{"source", "through", "destination"}));
}

TEST(ChassisView, PictureHoldsAllItsText) {
  for (const char* name : {"segments.json", "shared-clock.json"}) {
    SCOPED_TRACE(name);
    const std::string svg = drawSvg(viewOf(fixture(name), ""));
    const int width = svgSize(svg, "width"), height = svgSize(svg, "height");
    for (const tSvgText& t : textsOf(svg)) {
      // 6.5 px a character of 12 px sans-serif is already generous.
      const int w = static_cast<int>(t.content.size() * 6.5);
      const int right = t.anchor == "middle" ? t.x + w / 2 : t.anchor == "end" ? t.x : t.x + w;
      EXPECT_LE(right, width) << t.content;
      EXPECT_LT(t.y + 4, height) << t.content;
    }
  }
  // The owners are whole.
  EXPECT_NE(drawSvg(viewOf(fixture("segments.json"), ""))
                .find("pid 18305 (kelra-calibration-suite)</text>"),
            std::string::npos);
}

TEST(ChassisView, ArrowsRunFromSourceToDestination) {
  const std::string svg = drawSvg(viewOf(fixture("segments.json"), ""));
  // Columns are 132 px wide from x = 70. B runs from column 2 to column 1.
  auto columnOf = [](int x) { return (x - 70) / 132 + 1; };
  const std::regex hop(
      "<line class=\"hop\" data-route=\"([A-Z])\" x1=\"([0-9]+)\" y1=\"[0-9]+\" "
      "x2=\"([0-9]+)\"[^>]*marker-end=\"url\\(#arrow-[0-9]+\\)\"");
  std::map<std::string, std::vector<std::pair<int, int>>> hops;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), hop); it != std::sregex_iterator();
       ++it) {
    hops[(*it)[1]].emplace_back(std::stoi((*it)[2]), std::stoi((*it)[3]));
  }
  ASSERT_EQ(hops["B"].size(), 1u) << svg;
  EXPECT_EQ(columnOf(hops["B"][0].first), 2);
  EXPECT_LT(hops["B"][0].second, hops["B"][0].first) << "B's arrow points left, to column 1";
  ASSERT_EQ(hops["A"].size(), 2u);
  EXPECT_LT(hops["A"][0].first, hops["A"][1].first);
  EXPECT_EQ(hops.count("C"), 0u) << "a route within one cell has no arrow";
  const std::regex start("class=\"start\"");
  EXPECT_EQ(
      std::distance(std::sregex_iterator(svg.begin(), svg.end(), start), std::sregex_iterator()),
      2);
}

TEST(ChassisView, StatesDifferByMoreThanColourAndTextIsReadable) {
  const std::vector<tSvgCell> cells = cellsOf(drawSvg(viewOf(fixture("segments.json"), "")));
  ASSERT_FALSE(cells.empty());
  // Besides its colours, how a cell looks: border dashes and width, the
  // demoted frame, and the marks in its label.
  std::map<std::string, std::set<std::string>> looks;  // state -> signatures
  for (const tSvgCell& cell : cells) {
    SCOPED_TRACE(cell.classes + " " + cell.label);
    const std::string state = cell.classes.find("demoted") != std::string::npos      ? "demoted"
                              : cell.classes.find("programmed") != std::string::npos ? "programmed"
                              : cell.classes.find("reserved") != std::string::npos   ? "reserved"
                                                                                     : "created";
    const std::string marks = std::regex_replace(cell.label, std::regex("[A-Za-z0-9# ]"), "");
    looks[state].insert((cell.rect.count("stroke-dasharray") ? "dashed " : "solid ") +
                        (cell.rect.count("stroke-width") ? cell.rect.at("stroke-width") : "1") +
                        " " + (cell.demotedMark ? "framed " : "") + marks);
    const double opacity =
        cell.rect.count("fill-opacity") ? std::stod(cell.rect.at("fill-opacity")) : 1.0;
    ASSERT_TRUE(cell.text.count("fill"));
    EXPECT_GE(contrast(luminance(hex(cell.rect.at("fill")), opacity),
                       luminance(hex(cell.text.at("fill")))),
              4.5);
  }
  ASSERT_EQ(looks.size(), 4u);
  for (const auto& a : looks) {
    for (const auto& b : looks) {
      if (a.first >= b.first) continue;
      for (const std::string& look : a.second) {
        EXPECT_EQ(b.second.count(look), 0u)
            << a.first << " and " << b.first << " look alike: " << look;
      }
    }
  }
}

TEST(ChassisView, HeadsBreakAtTheNamesParts) {
  const std::string svg = drawSvg(viewOf(fixture("segments.json"), ""));
  std::vector<std::string> heads;
  for (const tSvgText& t : textsOf(svg)) {
    if (t.y == 60 || t.y == 75) heads.push_back(t.content);
  }
  const std::vector<std::string> wanted = {"PXIChassis1", "TriggerBus1",  "PXIChassis1",
                                           "TriggerBus2", "PXIChassis1",  "TriggerBus3",
                                           "PXIChassis3", "Clk10In1_Vesk"};
  EXPECT_EQ(heads, wanted);
  // The whole name on hover.
  EXPECT_NE(svg.find("<title>PXIChassis3Clk10In1_Vesk</title>"), std::string::npos);
}

TEST(ChassisView, CountsAreSpelledForOne) {
  const std::string one =
      R"({"buses":[{"name":"PXIChassis1TriggerBus1","type":"tpxi","lines":[0,1],"attached":0,)"
      R"("createdByClient":false}],"routes":[{"handle":7,"sourceBus":"PXIChassis1TriggerBus1",)"
      R"("destinationBus":"PXIChassis1TriggerBus1","sourceLine":1,"destinationLine":1,)"
      R"("state":"reserved"}],"observers":1})";
  EXPECT_EQ(linesOf(drawText(viewOf(one, "PXIChassis1"), 80))[0],
            "chassis PXIChassis1: 1 bus, 1 route (1 holding), 1 observer");
  EXPECT_NE(drawSvg(viewOf(one, "PXIChassis1")).find(">1 observer</text>"), std::string::npos);
}

// Who holds what at a glance: owners on every cell (hover) and per row in
// the text, wired-OR sharing and shared buses drawn as such, and the filter,
// which names fewer routes but leaves every held cell held.
TEST(ChassisView, OwnersSharingAndTheFilter) {
  tChassisView view = viewOf(fixture("segments.json"), "");
  std::string svg = drawSvg(view);
  std::map<std::string, std::set<std::string>> owners;  // route -> data-owner
  for (const tSvgCell& cell : cellsOf(svg)) owners[cell.route].insert(cell.owner);
  EXPECT_EQ(owners["A"], std::set<std::string>{"pid 18305 (kelra-calibration-suite)"});
  EXPECT_EQ(owners["C"], std::set<std::string>{"pid 18307 (gen-test)"});
  EXPECT_NE(svg.find("class=\"wired-or\""), std::string::npos);
  EXPECT_EQ(svg.find("class=\"same-device\""), std::string::npos);
  EXPECT_NE(svg.find(">shared by 2 processes</text>"), std::string::npos);
  // Buses that several processes' routes use are shared too: TriggerBus1
  // (A and E of 18305, B of 18306) and TriggerBus3 (A, C, D: three).
  EXPECT_NE(svg.find(">used by 2 processes</text>"), std::string::npos);
  EXPECT_NE(svg.find(">used by 3 processes</text>"), std::string::npos);
  std::vector<std::string> text = linesOf(drawText(view, 80));
  EXPECT_NE(std::find(text.begin(), text.end(),
                      "  3 PXIChassis1TriggerBus3 (tpxi), used by 3 processes"),
            text.end());
  EXPECT_NE(
      std::find(text.begin(), text.end(), "   2  .  .  &  c 18307 gen-test, d 18308 gen-test"),
      text.end())
      << drawText(view, 80);

  filterView(view, "GEN1");
  svg = drawSvg(view);
  size_t hidden = 0, named = 0;
  for (const tSvgCell& cell : cellsOf(svg)) {
    (cell.classes.find("hidden") != std::string::npos ? hidden : named) += 1;
    if (cell.route == "C") {
      EXPECT_EQ(cell.classes, "cell reserved") << "C is named";
    }
  }
  EXPECT_EQ(named, 1u);
  EXPECT_EQ(hidden, 7u) << "A's three cells, B's two, D, E: still drawn";
  text = linesOf(drawText(view, 80));
  EXPECT_EQ(text[1], "filter \"GEN1\": 1 of 5 routes named");
  EXPECT_NE(std::find(text.begin(), text.end(), "   5  -  -  -"), text.end()) << drawText(view, 80);
  size_t listed = 0;
  for (const std::string& line : text) listed += line.rfind("  C #3 ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(listed, 1u);
  EXPECT_EQ(drawText(view, 80).find("  A #1 "), std::string::npos);
  // By owner: pid or program.
  filterView(view, "18305");
  size_t shown = 0;
  for (const tViewRoute& r : view.routes) shown += r.hidden ? 0 : 1;
  EXPECT_EQ(shown, 2u);
}

// A terminal of 80 by 24 on the default chassis's 17 lines: the heading and
// the lines in use stay in sight, the rest scrolls.
TEST(ChassisView, TextFrameFitsTheTerminalAndScrolls) {
  std::string lines;
  for (int l = 0; l < 17; ++l) lines += (l > 0 ? "," : "") + std::to_string(l);
  const std::string snapshot =
      R"({"buses":[{"name":"PXIChassis1StarTrigger1","type":"tpxs","lines":[)" + lines +
      R"(],"attached":0,"createdByClient":false},{"name":"PXIChassis1TriggerBus1","type":"tpxi",)"
      R"("lines":[0,1,2,3,4,5,6,7],"attached":0,"createdByClient":false}],"routes":[)"
      R"({"handle":1,"sourceBus":"PXIChassis1TriggerBus1","destinationBus":"PXIChassis1StarTrigger1",)"
      R"("sourceLine":2,"destinationLine":14,"state":"programmed","owner":{"pid":5,"program":"p"}}],)"
      R"("observers":0})";
  const tChassisView view = viewOf(snapshot, "PXIChassis1");
  size_t scroll = 0;
  const std::vector<std::string> top =
      linesOf(drawTextFrame(view, 80, 24, "STALE: the picture below is of 10:00:00\n", scroll));
  ASSERT_EQ(top.size(), 24u);
  EXPECT_EQ(top[0], "chassis PXIChassis1: 2 buses, 1 route (1 holding), 0 observers");
  EXPECT_EQ(top[1], "STALE: the picture below is of 10:00:00");
  EXPECT_EQ(top[2], "line   1  2");
  EXPECT_EQ(top[3], "   2  .  A  A 5 p");
  EXPECT_EQ(top[4], "  14  A  A 5 p");
  EXPECT_EQ(top[23].substr(0, 30), "q: quit, up/down: scroll (1-21");
  for (const std::string& line : top) EXPECT_LE(line.size(), 80u) << line;
  // Scrolled past the end: the last rows, the heading still on top.
  scroll = 1000;
  const std::vector<std::string> bottom = linesOf(drawTextFrame(view, 80, 24, "", scroll));
  ASSERT_EQ(bottom.size(), 24u);
  EXPECT_EQ(bottom[0], top[0]);
  EXPECT_EQ(bottom[22].substr(0, 9), "     & wi");
  EXPECT_GT(scroll, 0u);
  EXPECT_LT(scroll, 1000u);
  // A frame that fits needs no scrolling.
  scroll = 5;
  const std::vector<std::string> tall = linesOf(drawTextFrame(view, 80, 100, "", scroll));
  EXPECT_EQ(scroll, 0u);
  EXPECT_EQ(tall.back(), "q: quit");
  // The filter's line stays under the heading.
  tChassisView filtered = view;
  filterView(filtered, "nothing");
  scroll = 1000;
  const std::vector<std::string> under = linesOf(drawTextFrame(filtered, 80, 24, "", scroll));
  ASSERT_EQ(under.size(), 24u);
  EXPECT_EQ(under[1], "filter \"nothing\": 0 of 1 route named");
}

}  // namespace
}  // namespace kelra
