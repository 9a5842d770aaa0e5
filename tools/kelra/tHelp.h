// kelra's help pages: each option once (a command's own, then the global
// options of kelra, taken from the parser so that the two never differ),
// type names without the parser's generated suffixes, and every line
// wrapped to the output's width (80 columns when it is not a terminal).
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace kelra {

class tHelpFormatter : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override;
};

// The width help and hints are laid out for: the output's, else 80.
size_t helpWidth();

// An option's entry, "--from TERMINAL[=COST]... (required)".
std::string optionLabel(const CLI::Option& option);

}  // namespace kelra
