// The code-name functions of the public headers against the headers
// themselves: every code macro is read from the header's text, so a code
// added without a name fails here, and every other value gets the fixed
// text (never null, which a host printing with %s would turn into "(null)"
// or a crash).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "qzkelra/qzkelra_host.h"
#include "qzkelu/qzkelu_sim.h"

namespace {

struct tAnchor {
  const char* macro;
  int32_t value;
};
#define QZKELRA_ANCHOR(macro) \
  tAnchor { #macro, macro }

struct tHeader {
  const char* file;    // under include/
  const char* prefix;  // the code macros: this prefix, then a name
  const char* (*name)(int32_t);
  // Macros the reading must find with these values (either form of value).
  std::vector<tAnchor> anchors;
};

const tHeader kHeaders[] = {
    {"qzkelra/qzkelra.h",
     "QZKELRA_(?:SUCCESS|ERROR_[A-Z0-9_]+)",
     qzkelraHost_codeName,
     {QZKELRA_ANCHOR(QZKELRA_SUCCESS), QZKELRA_ANCHOR(QZKELRA_ERROR_NOT_IMPLEMENTED),
      QZKELRA_ANCHOR(QZKELRA_ERROR_WIRED_OR_CONFLICT)}},
    {"qzkelu/qzkelu_sim.h",
     "QZKELU_STATUS_[A-Z0-9_]+",
     qzkelu_sim_statusName,
     {QZKELRA_ANCHOR(QZKELU_STATUS_CONFLICT), QZKELRA_ANCHOR(QZKELU_STATUS_NO_SERVICE)}},
};

// A header's code macros: a number gives a code of its own, another
// macro's name an alias of that code.
struct tMacros {
  std::map<std::string, int32_t> codes;
  std::map<std::string, std::string> aliases;
};

tMacros readMacros(const tHeader& header) {
  std::ifstream in(std::string(QZKELRA_INCLUDE_DIR) + "/" + header.file);
  EXPECT_TRUE(in.good()) << header.file;
  const std::regex define(std::string("^#define (") + header.prefix +
                          ") +(?:\\((-?[0-9]+)\\)|(-?[0-9]+)|([A-Z][A-Z0-9_]*))(?: .*)?$");
  tMacros macros;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, define)) continue;
    if (m[4].matched) {
      macros.aliases[m[1]] = m[4];
    } else {
      macros.codes[m[1]] = static_cast<int32_t>(std::stol(m[2].matched ? m[2] : m[3]));
    }
  }
  return macros;
}

TEST(CodeNames, EveryCodeMacroOfEachHeaderIsNamed) {
  for (const tHeader& header : kHeaders) {
    SCOPED_TRACE(header.file);
    const tMacros macros = readMacros(header);
    for (const tAnchor& a : header.anchors) {
      auto it = macros.codes.find(a.macro);
      ASSERT_NE(it, macros.codes.end()) << a.macro << " was not read";
      EXPECT_EQ(it->second, a.value) << a.macro;
    }
    for (const auto& code : macros.codes) {
      const char* name = header.name(code.second);
      ASSERT_NE(name, nullptr) << code.first;
      EXPECT_STREQ(name, code.first.c_str()) << code.second;
    }
    // An alias names a code of the header and is named by that code.
    for (const auto& alias : macros.aliases) {
      EXPECT_EQ(macros.codes.count(alias.second), 1u) << alias.first << " " << alias.second;
    }
  }
  // The aliases the library documents are among those read.
  const tMacros library = readMacros(kHeaders[0]);
  EXPECT_EQ(library.aliases.count("QZKELRA_ERROR_THREAD_CREATE_FAILED"), 1u);
  EXPECT_STREQ(qzkelraHost_codeName(QZKELRA_ERROR_THREAD_CREATE_FAILED),
               "QZKELRA_ERROR_THREAD_START_52008");
}

TEST(CodeNames, EveryOtherValueGetsTheFixedText) {
  for (const tHeader& header : kHeaders) {
    SCOPED_TRACE(header.file);
    std::set<int32_t> codes;
    for (const auto& code : readMacros(header).codes) codes.insert(code.second);
    // Neighbours of every code, the other family's codes, the ends.
    std::set<int32_t> others = {
        1,     -2, INT32_MIN, INT32_MAX, QZKELU_STATUS_CONFLICT, QZKELRA_ERROR_WIRED_OR_CONFLICT,
        -59001};
    for (int32_t c : codes) {
      if (c > INT32_MIN) others.insert(c - 1);
      if (c < INT32_MAX) others.insert(c + 1);
    }
    for (int32_t value : others) {
      if (codes.count(value) != 0) continue;
      const char* name = header.name(value);
      ASSERT_NE(name, nullptr) << value;
      EXPECT_STREQ(name, "unknown code") << value;
    }
  }
}

}  // namespace
