/*
 * Builds a help page as one string from what the CLI11 parser knows of a command. make_help reads
 * the width once, then appends the sections in a fixed order: description, usage, arguments,
 * options, subcommands, the parent's options and the footer. Free text goes through addText, which
 * hands indented lines to addExample and wraps the others; named entries go through addEntry,
 * which sets them in two columns. Nothing is kept between calls.
 */
#include "tHelp.h"

#include <algorithm>

#include "tOutput.h"
#include "tTable.h"

namespace kelra {

namespace {

constexpr size_t kLabelColumn = 26;  // descriptions start here

// The parser's type name without what it appends (":FILE", ":{a,b}", env).
std::string plainTypeName(const CLI::Option& option) {
  std::string type = option.get_type_name();
  size_t colon = type.find(':');
  return colon == std::string::npos ? type : type.substr(0, colon);
}

// The set of values a check admits ("{a,b}"), "" when there is none.
std::string admittedValues(const CLI::Option& option) {
  std::string type = option.get_type_name();
  size_t open = type.find(":{");
  if (open == std::string::npos) return "";
  size_t close = type.find('}', open);
  // For "TEXT:{a,b}" open is 4 and close 9, so the three characters from 6 on are kept: "a,b".
  // Without a closing brace everything after the opening one is taken.
  std::string list =
      type.substr(open + 2, close == std::string::npos ? std::string::npos : close - open - 2);
  std::replace(list.begin(), list.end(), ',', ' ');
  return list;
}

// A label keeps at least two blanks before its description or gets a line of its own. With the
// indent of two, a 22-character label still shares the line (24 + 2 = 26); a 23-character one does
// not, and its description starts on the next line behind 26 blanks.
void addEntry(std::string& out, const std::string& label, const std::string& description,
              size_t width) {
  std::string lead = "  " + label;
  if (lead.size() + 2 > kLabelColumn) {
    out += lead + "\n";
    lead.clear();
  }
  lead.resize(kLabelColumn, ' ');
  std::vector<std::string> lines = wrapText(lead + description, width, kLabelColumn);
  for (const std::string& l : lines) out += l + "\n";
}

void addOptions(std::string& out, const CLI::App& app, size_t width, bool withHelp) {
  for (const CLI::Option* o : app.get_options()) {
    // CLI11 hides an option whose group is empty; positionals have their own section in make_help.
    if (o->get_group().empty() || o->get_positional()) continue;
    if (!withHelp && o == app.get_help_ptr()) continue;
    std::string description = o->get_description();
    std::string values = admittedValues(*o);
    if (!values.empty()) description += " (one of: " + values + ")";
    addEntry(out, optionLabel(*o), description, width);
  }
}

// A line of an example, too long for the width: broken at blanks, each
// piece but the last ending in " \\" as a shell continues a line.
void addExample(std::string& out, const std::string& line, size_t width) {
  std::string rest = line;
  const std::string lead = "      ";
  bool first = true;
  while (rest.size() > width && width > 20) {
    // Searching back from width - 2 leaves room for the " \\": at width 80 the cut is at most 78,
    // so the piece with its ending fits in 80.
    size_t cut = rest.rfind(' ', width - 2);
    size_t floor = first ? line.find_first_not_of(' ') : lead.size();
    // A cut inside the indentation would write a blank piece and, for later pieces, never shorten
    // the rest. When no usable blank is left, the rest goes out whole, longer than the width,
    // rather than splitting a word.
    if (cut == std::string::npos || cut <= floor) break;
    out += rest.substr(0, cut) + " \\\n";
    rest = lead + rest.substr(cut + 1);
    first = false;
  }
  out += rest + "\n";
}

// Text lines: indented ones are examples, the others paragraphs.
void addText(std::string& out, const std::string& text, size_t width) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.compare(0, 2, "  ") == 0) {
      addExample(out, line, width);
    } else {
      for (const std::string& l : wrapText(line, width, 0)) out += l + "\n";
    }
    start = end + 1;
  }
}

}  // namespace

size_t helpWidth() {
  size_t width = tOutput::get().width();
  return width == 0 ? 80 : width;
}

std::string optionLabel(const CLI::Option& option) {
  std::string label;
  for (const std::string& s : option.get_snames()) label += "-" + s + ", ";
  for (const std::string& l : option.get_lnames()) label += "--" + l + ", ";
  if (!label.empty()) label.resize(label.size() - 2);
  // A flag takes no value, so its type size is 0 and its label ends with the names.
  if (option.get_type_size_max() > 0) {
    std::string type = plainTypeName(option);
    if (!type.empty()) label += " " + type;
    if (option.get_items_expected_max() > 1) label += "...";
  }
  if (option.get_required()) label += " (required)";
  return label;
}

std::string tHelpFormatter::make_help(const CLI::App* app, std::string name,
                                      CLI::AppFormatMode) const {
  const size_t width = helpWidth();
  std::string out;
  addText(out, app->get_description(), width);
  std::string usage = "Usage: " + name;
  bool hasOptions = false;
  for (const CLI::Option* o : app->get_options()) {
    if (!o->get_group().empty() && !o->get_positional()) hasOptions = true;
  }
  if (hasOptions) usage += " [OPTIONS]";
  std::string arguments;
  for (const CLI::Option* o : app->get_options()) {
    if (!o->get_positional()) continue;
    arguments += " " + o->get_name(true);
    if (o->get_items_expected_max() > 1) arguments += "...";
  }
  const CLI::App* parent = app->get_parent();
  std::vector<const CLI::App*> commands =
      app->get_subcommands([](const CLI::App* sub) { return !sub->get_group().empty(); });
  // A command that takes either arguments of its own or a command of its
  // own has a usage line for each.
  if (!commands.empty() && !arguments.empty()) {
    addText(out, usage + " -- " + arguments.substr(1), width);
    // Both prefixes are seven characters long, so the two command names line up. The leading
    // blanks also make addText lay this line out as an example.
    usage = "   or: " + name + (hasOptions ? " [OPTIONS]" : "") + " COMMAND";
  } else {
    usage += arguments;
    if (!commands.empty()) usage += " COMMAND";
  }
  addText(out, usage, width);

  std::vector<const CLI::Option*> positionals;
  for (const CLI::Option* o : app->get_options()) {
    if (o->get_positional()) positionals.push_back(o);
  }
  if (!positionals.empty()) {
    out += "\nArguments:\n";
    for (const CLI::Option* o : positionals) {
      addEntry(out, o->get_name(true) + (o->get_required() ? " (required)" : ""),
               o->get_description(), width);
    }
  }
  if (hasOptions) {
    out += "\nOptions:\n";
    addOptions(out, *app, width, true);
  }
  if (!commands.empty()) {
    out += "\nCommands:\n";
    for (const CLI::App* sub : commands)
      addEntry(out, sub->get_name(), sub->get_description(), width);
  }
  // Only the direct parent's options are listed, without its help flag, so that help does not
  // appear twice on a command's page.
  if (parent != nullptr) {
    out += "\nGlobal options (before or after the command):\n";
    addOptions(out, *parent, width, false);
  }
  std::string footer = app->get_footer();
  if (!footer.empty()) {
    out += "\n";
    addText(out, footer, width);
  }
  return out;
}

}  // namespace kelra
