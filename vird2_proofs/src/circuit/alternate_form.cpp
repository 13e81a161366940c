/*
 * Spreads a one-line debug text over indented lines in a single scan, with depth counting the open
 * brackets: "A { x: 1 }" becomes "A {", an indented "x: 1," and "}". Quoted texts and
 * angle-bracket lists are copied unbroken.
 */
#include "vird2_proofs/circuit/alternate_form.hpp"

#include <cstddef>

namespace vird2_proofs {

std::string alternate_form(std::string_view plain) {
  std::string out;
  out.reserve(plain.size() * 2);
  std::size_t depth = 0;
  const auto new_line = [&] { out.append("\n").append(4 * depth, ' '); };
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const char ch = plain[i];
    const char next = i + 1 < plain.size() ? plain[i + 1] : '\0';
    switch (ch) {
      case '"': {  // a quoted text, escapes included, is copied whole
        const std::size_t start = i;
        // Stepping over the character after a backslash keeps an escaped quote from ending the
        // text. If the closing quote is missing, substr stops at the end of the input.
        for (++i; i < plain.size() && plain[i] != '"'; ++i)
          if (plain[i] == '\\') ++i;
        out.append(plain.substr(start, i - start + 1));
        break;
      }
      case '<': {  // a type parameter list prints as one name
        std::size_t open = 0;
        const std::size_t start = i;
        for (; i < plain.size(); ++i) {
          if (plain[i] == '<') ++open;
          if (plain[i] == '>' && --open == 0) break;
        }
        out.append(plain.substr(start, i - start + 1));
        break;
      }
      case '{':
      case '(':
      case '[':
        // An empty pair stays on one line and leaves depth alone.
        if ((ch == '{' && next == '}') || (ch == '(' && next == ')') || (ch == '[' && next == ']')) {
          out += ch;
          out += next;
          ++i;
          break;
        }
        out += ch;
        ++depth;
        new_line();
        if (ch == '{' && next == ' ') ++i;
        break;
      case ' ':
        if (next == '}') break;  // the space before a closing brace
        out += ch;
        break;
      case '}':
      case ')':
      case ']':
        // The last item gets a trailing comma, and depth drops first so the bracket lines up with
        // its opening line.
        out += ',';
        if (depth) --depth;
        new_line();
        out += ch;
        break;
      case ',':
        if (depth && next == ' ') {
          out += ',';
          new_line();
          ++i;
          break;
        }
        out += ch;
        break;
      default:
        out += ch;
    }
  }
  return out;
}

}  // namespace vird2_proofs
