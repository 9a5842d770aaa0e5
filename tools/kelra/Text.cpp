/*
 * Orders, compares and formats names for messages and lists. naturalLess is the base: naturalSort
 * uses it directly, and closestNames uses it to settle ties between candidates that editDistance
 * puts equally near. The suggestions then usually pass through orList or joinNames to become text.
 * Everything works on bytes and keeps no state between calls.
 */
#include "Text.h"

#include <algorithm>
#include <cctype>

namespace kelra {

namespace {

// The cast is needed because std::isdigit is undefined for negative values, which a plain char may
// hold.
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool naturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      // Compares two digit runs without converting them, so no number can overflow. For "Star2"
      // and "Star10" the runs have one and two significant digits, which settles it.
      size_t si = i, sj = j;
      while (si < a.size() && a[si] == '0') ++si;  // leading zeros carry no value
      while (sj < b.size() && b[sj] == '0') ++sj;
      size_t ei = si, ej = sj;
      while (ei < a.size() && isDigit(a[ei])) ++ei;
      while (ej < b.size() && isDigit(b[ej])) ++ej;
      // Longer runs of significant digits are larger; runs of any length work.
      if (ei - si != ej - sj) return ei - si < ej - sj;
      // With equal lengths, byte order is the same as numeric order.
      int order = a.compare(si, ei - si, b, sj, ej - sj);
      if (order != 0) return order < 0;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  // One text is used up here; the one that ended comes first, so "PXI" precedes "PXI1".
  if (i < a.size() || j < b.size()) return j < b.size();
  return a < b;  // "1" and "01": a fixed order all the same
}

void naturalSort(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end(), naturalLess);
}

// Keeps a single row of the distance table, since each cell needs only the row above and its left
// neighbour.
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      size_t substitution = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
      // Saves the old value of this cell before the next column needs it as its upper left
      // neighbour.
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::vector<std::string> closestNames(const std::string& wanted,
                                      const std::vector<std::string>& candidates, size_t limit) {
  std::vector<std::pair<size_t, std::string>> scored;
  for (const std::string& candidate : candidates) {
    // Names of up to 8 bytes allow 2 edits, 12 bytes allow 4. Distance 0 is left out, as an exact
    // match is no suggestion.
    size_t bound = std::max<size_t>(2, std::max(wanted.size(), candidate.size()) / 3);
    size_t distance = editDistance(wanted, candidate);
    if (distance <= bound && distance > 0) scored.emplace_back(distance, candidate);
  }
  std::sort(scored.begin(), scored.end(), [](const auto& x, const auto& y) {
    return x.first != y.first ? x.first < y.first : naturalLess(x.second, y.second);
  });
  std::vector<std::string> names;
  for (const auto& s : scored) {
    if (names.size() == limit) break;
    if (std::find(names.begin(), names.end(), s.second) == names.end()) names.push_back(s.second);
  }
  return names;
}

std::string joinNames(const std::vector<std::string>& names, const char* separator) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : separator) + name;
  return text;
}

std::string orList(const std::vector<std::string>& names) {
  if (names.size() <= 1) return joinNames(names);
  std::vector<std::string> head(names.begin(), names.end() - 1);
  return joinNames(head) + " or " + names.back();
}

std::string pad(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string commonPrefix(const std::vector<std::string>& candidates) {
  if (candidates.empty()) return std::string();
  std::string prefix = candidates.front();
  for (const std::string& c : candidates) {
    size_t n = 0;
    while (n < prefix.size() && n < c.size() && prefix[n] == c[n]) ++n;
    // The prefix can only shrink, so one pass over the candidates is enough.
    prefix.resize(n);
  }
  return prefix;
}

}  // namespace kelra
