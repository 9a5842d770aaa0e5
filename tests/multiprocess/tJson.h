// A small JSON reader for the model test: the driver reads the workers'
// answer lines and the service's snapshot with it. It keeps what a test
// needs to compare (members in document order, numbers as written) and
// nothing more; it is the test's own, so that the system's JSON code is not
// used to check the system.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace nModel {

class tJson {
 public:
  enum tKind { kNull, kBool, kNumber, kString, kArray, kObject };

  // Reads one JSON text (blanks around it allowed); false with `error` set
  // (what and where) when the text is not JSON.
  static bool parse(const std::string& text, tJson& out, std::string& error);

  tKind kind() const { return kind_; }
  bool isNull() const { return kind_ == kNull; }
  bool isObject() const { return kind_ == kObject; }
  bool isArray() const { return kind_ == kArray; }
  bool isString() const { return kind_ == kString; }
  bool isNumber() const { return kind_ == kNumber; }

  bool boolean() const { return kind_ == kBool && bool_; }
  // The number as a signed 64-bit value (0 for other kinds or fractions).
  int64_t integer() const;
  // The text of a string (empty for other kinds).
  const std::string& text() const { return text_; }
  // Array elements, or object members' values, in document order.
  const std::vector<tJson>& elements() const { return elements_; }
  // Object member names, in the order of elements().
  const std::vector<std::string>& names() const { return names_; }
  // The member `name`, or null when absent (or not an object).
  const tJson* find(const std::string& name) const;
  // The member `name`; a shared null value when absent.
  const tJson& operator[](const std::string& name) const;
  size_t size() const { return elements_.size(); }
  // The value written back as compact JSON (numbers as they were written).
  std::string dump() const;

 private:
  friend class tJsonReader;
  tKind kind_ = kNull;
  bool bool_ = false;
  std::string text_;  // string value, or a number's text
  std::vector<tJson> elements_;
  std::vector<std::string> names_;
};

// `text` as a JSON string literal, quotes included.
std::string jsonQuote(const std::string& text);

}  // namespace nModel
