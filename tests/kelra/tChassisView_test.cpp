// The chassis view (kelra watch and map) on snapshot fixtures: which buses
// and routes it takes, who holds a bus that clients made, and how the text
// and the SVG show it. The live views against a real service are in
// tests/service/view_test.cpp.
#include "tChassisView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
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

}  // namespace
}  // namespace kelra
