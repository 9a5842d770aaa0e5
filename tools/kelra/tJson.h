// A small JSON document model for kelra's scripts and for reading the
// adaptor's answers back: parse a whole text, look members up, write compact
// text. Values own their children; nothing is shared.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kelra {

class tJson {
 public:
  enum tKind { kNull, kBool, kNumber, kString, kArray, kObject };

  tJson() = default;
  static tJson string(std::string text);
  static tJson number(int64_t value);
  static tJson boolean(bool flag);
  static tJson array() { return tJson(kArray); }
  static tJson object() { return tJson(kObject); }

  tKind kind() const { return kind_; }
  bool isString() const { return kind_ == kString; }
  bool isNumber() const { return kind_ == kNumber; }
  bool isBool() const { return kind_ == kBool; }
  bool isArray() const { return kind_ == kArray; }
  bool isObject() const { return kind_ == kObject; }

  // String: the decoded text. Number: its text as written.
  const std::string& text() const { return text_; }
  bool flag() const { return flag_; }
  // A number that is a whole value in range; false otherwise.
  bool toInt64(int64_t& out) const;

  const std::vector<tJson>& items() const { return items_; }
  const std::vector<std::pair<std::string, tJson>>& members() const { return members_; }
  // The first member of that name, or null.
  const tJson* find(const std::string& name) const;

  void append(tJson value) { items_.push_back(std::move(value)); }
  void set(std::string name, tJson value) {
    members_.emplace_back(std::move(name), std::move(value));
  }

  // Compact text; strings escaped (quote, backslash, control bytes).
  std::string write() const;

 private:
  explicit tJson(tKind kind) : kind_(kind) {}
  friend class tJsonParser;

  tKind kind_ = kNull;
  bool flag_ = false;
  std::string text_;
  std::vector<tJson> items_;
  std::vector<std::pair<std::string, tJson>> members_;
};

// Parses exactly one value (blanks around it allowed). False with a message
// naming the column (from 1) in `error`.
bool parseJson(const std::string& text, tJson& out, std::string& error);

// A text as a JSON string, quotes included.
std::string jsonQuote(const std::string& text);

}  // namespace kelra
