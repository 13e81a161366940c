/*
 * Turns text into an escaped form, optionally in double quotes, where quotes, backslashes and
 * control characters are spelled out. Bytes from 0x80 up pass through as they are, so UTF-8 text
 * stays readable.
 */
#include "platform/debug_text.hpp"

namespace platform {

std::string debug_escaped(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (const unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          out += '}';
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

std::string debug_quoted(std::string_view s) {
  std::string out(1, '"');
  out += debug_escaped(s);
  out.push_back('"');
  return out;
}

}  // namespace platform
