// A text table laid out for a given width. Columns two blanks apart; when
// the natural layout is too wide, detail columns move out of the grid to an
// indented line under their row (wrapped at the width), then the columns of
// least importance are left out, and a closing line names them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kelra {

struct tColumn {
  std::string header;
  // 0: never left out; larger numbers go first.
  unsigned drop = 0;
  // Shown under the row ("  header: text") when the grid is too wide.
  bool detail = false;
};

class tTable {
 public:
  explicit tTable(std::vector<tColumn> columns) : columns_(std::move(columns)) {}
  void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  size_t size() const { return rows_.size(); }

  // The lines of the table for `width` columns (0: no limit).
  std::vector<std::string> lines(size_t width) const;

 private:
  std::vector<tColumn> columns_;
  std::vector<std::vector<std::string>> rows_;
};

// Breaks `text` into lines of at most `width` characters (0: no limit),
// preferring breaks after a blank or a '/'; continuation lines start with
// `indent` blanks.
std::vector<std::string> wrapText(const std::string& text, size_t width, size_t indent);

}  // namespace kelra
