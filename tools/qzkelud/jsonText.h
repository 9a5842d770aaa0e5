// A text as a JSON string, for the answers the service writes itself (its
// status, the members it adds to the snapshot).
#pragma once

#include <string>

namespace nQzkelud {

// Appends `text` quoted, with '"', '\\' and the control characters escaped;
// other bytes pass as they are.
inline void appendJsonText(std::string& out, const std::string& text) {
  out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      static const char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

}  // namespace nQzkelud
