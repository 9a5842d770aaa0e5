// kelra's view of JSON texts: a small tree of decoded values for reading
// scripts and the adaptor's answers, and compact text for results.
//
// The grammar, the decoding of escapes and the escaping all come from the
// project's JSON text library (vesk/Json.h); this layer only copies what the
// library reads into a tree kelra can walk, and lays containers out with the
// library's writer. Values own their children; nothing is shared.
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
  // A number written as a decimal integer (no fraction, no exponent) within
  // int64 range; false otherwise.
  bool toInt64(int64_t& out) const;

  const std::vector<tJson>& items() const { return items_; }
  const std::vector<std::pair<std::string, tJson>>& members() const { return members_; }
  // The first member of that name, or null.
  const tJson* find(const std::string& name) const;

  void append(tJson value) { items_.push_back(std::move(value)); }
  void set(std::string name, tJson value) {
    members_.emplace_back(std::move(name), std::move(value));
  }

  // Compact text, escaped by the library's writer. Throws std::bad_alloc
  // when the text's buffer cannot grow.
  std::string write() const;

 private:
  explicit tJson(tKind kind) : kind_(kind) {}
  friend class tJsonTree;

  tKind kind_ = kNull;
  bool flag_ = false;
  std::string text_;
  std::vector<tJson> items_;
  std::vector<std::pair<std::string, tJson>> members_;
};

// Parses exactly one value (blanks around it allowed). False with a message
// naming the column (from 1) in `error`; `out` is then unchanged.
bool parseJson(const std::string& text, tJson& out, std::string& error);

}  // namespace kelra
