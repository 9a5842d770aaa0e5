/*
 * Turns rows of text into lines for a terminal width, giving up columns in stages. tTable::lines()
 * measures the natural widths, moves detail columns below their rows when the grid is too wide,
 * then leaves out droppable columns until it fits or none is left. wrapText() breaks the detail
 * lines and the closing note; a grid line itself is not wrapped and may stay wider than asked.
 */
#include "tTable.h"

#include <algorithm>

#include "Text.h"

namespace kelra {

// With width 10 and indent 1, "alpha beta/gamma" gives "alpha", " beta/" and " gamma". A width
// within 8 of the indent returns the text whole, as too little room would be left on continuation
// lines.
std::vector<std::string> wrapText(const std::string& text, size_t width, size_t indent) {
  std::vector<std::string> out;
  if (width == 0 || text.size() <= width || width <= indent + 8) return {text};
  std::string rest = text;
  std::string lead;
  while (lead.size() + rest.size() > width) {
    size_t room = width - lead.size();
    size_t cut = std::string::npos;
    // The loop condition makes `rest` longer than `room`, so the index stays in range; `room` is
    // at least 9, so a cut takes characters off and the loop ends.
    for (size_t i = room; i > room / 2; --i) {  // a break in the later half
      char c = rest[i - 1];
      if (c == ' ' || c == '/') {
        cut = i;
        break;
      }
    }
    if (cut == std::string::npos) cut = room;
    std::string piece = rest.substr(0, cut);
    while (!piece.empty() && piece.back() == ' ') piece.pop_back();
    out.push_back(lead + piece);
    rest = rest.substr(cut);
    size_t first = rest.find_first_not_of(' ');
    rest = first == std::string::npos ? std::string() : rest.substr(first);
    lead.assign(indent, ' ');
  }
  if (!rest.empty()) out.push_back(lead + rest);
  return out;
}

std::vector<std::string> tTable::lines(size_t width) const {
  const size_t n = columns_.size();
  std::vector<size_t> natural(n);
  for (size_t i = 0; i < n; ++i) {
    natural[i] = columns_[i].header.size();
    for (const auto& row : rows_) {
      if (i < row.size()) natural[i] = std::max(natural[i], row[i].size());
    }
  }
  std::vector<bool> inGrid(n, true), asDetail(n, false);
  auto gridWidth = [&] {
    size_t total = 0, shown = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!inGrid[i]) continue;
      total += natural[i];
      ++shown;
    }
    // Two blanks between neighbours: shown widths 5, 3 and 4 need 12 + 4 = 16.
    return shown == 0 ? 0 : total + 2 * (shown - 1);
  };
  bool dropped = false;
  if (width != 0 && gridWidth() > width) {
    for (size_t i = 0; i < n; ++i) {
      if (columns_[i].detail) {
        inGrid[i] = false;
        asDetail[i] = true;
      }
    }
    while (gridWidth() > width) {
      size_t victim = n;
      for (size_t i = 0; i < n; ++i) {
        if (!inGrid[i] || columns_[i].drop == 0) continue;
        // The highest drop number; among equals the last column.
        if (victim == n || columns_[i].drop >= columns_[victim].drop) victim = i;
      }
      if (victim == n) break;  // only the essential columns are left
      inGrid[victim] = false;
      dropped = true;
    }
  }
  // The last shown column is not padded, so short cells there add no trailing blanks.
  size_t last = n;
  for (size_t i = 0; i < n; ++i) {
    if (inGrid[i]) last = i;
  }
  auto gridLine = [&](const std::vector<std::string>& cells) {
    std::string line;
    for (size_t i = 0; i < n; ++i) {
      if (!inGrid[i]) continue;
      const std::string cell = i < cells.size() ? cells[i] : std::string();
      line += cell;
      // natural[i] covers the longest cell of the column, so the subtraction cannot wrap below
      // zero.
      if (i != last) line += std::string(natural[i] - cell.size() + 2, ' ');
    }
    return line;
  };
  std::vector<std::string> out;
  std::vector<std::string> headers;
  for (const tColumn& c : columns_) headers.push_back(c.header);
  out.push_back(gridLine(headers));
  for (const auto& row : rows_) {
    out.push_back(gridLine(row));
    for (size_t i = 0; i < n; ++i) {
      if (!asDetail[i] || i >= row.size() || row[i].empty()) continue;
      std::string lead = "  " + columns_[i].header + ": ";
      // Indenting by the lead's length lines continuations up under the detail's own text.
      for (const std::string& l : wrapText(lead + row[i], width, lead.size())) out.push_back(l);
    }
  }
  if (dropped) {
    std::vector<std::string> leftOut;
    for (size_t i = 0; i < n; ++i) {
      if (!inGrid[i] && !asDetail[i]) leftOut.push_back(columns_[i].header);
    }
    // The note fits the width too, wrapped like the details.
    for (const std::string& l : wrapText("(left out at " + std::to_string(width) + " columns: " +
                                             joinNames(leftOut) + "; --json shows every column)",
                                         width, 1)) {
      out.push_back(l);
    }
  }
  return out;
}

}  // namespace kelra
