// Text helpers of kelra's display: natural order of names and "did you mean"
// suggestions by edit distance. Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

namespace kelra {

// Natural order: digit runs compare by value ("PXI_Star2" before
// "PXI_Star10"), everything else byte by byte; equal values by their text.
bool naturalLess(const std::string& a, const std::string& b);
void naturalSort(std::vector<std::string>& names);

// Levenshtein distance (insertions, deletions, substitutions of bytes).
size_t editDistance(const std::string& a, const std::string& b);

// The candidates closest to `wanted`, at most `limit` of them, nearest first
// (ties in natural order); only those within a distance a typo explains (a
// third of the longer text, at least 2). Empty when nothing is close.
std::vector<std::string> closestNames(const std::string& wanted,
                                      const std::vector<std::string>& candidates, size_t limit = 3);

// "a, b or c"; "" for none.
std::string orList(const std::vector<std::string>& names);
// "a, b, c".
std::string joinNames(const std::vector<std::string>& names, const char* separator = ", ");

// The longest prefix all candidates share ("" for none).
std::string commonPrefix(const std::vector<std::string>& candidates);

// `text` padded with blanks to `width` characters.
std::string pad(const std::string& text, size_t width);

}  // namespace kelra
