#pragma once
// The quoted, escaped debug form of a text, as error and log texts show strings: quotes and backslashes
// escaped, \n \r \t \0 by name, other control characters as \u{hex}; every other byte as it is.
#include <string>
#include <string_view>

namespace platform {

// Without the surrounding quotes.
std::string debug_escaped(std::string_view s);
// With them.
std::string debug_quoted(std::string_view s);

}  // namespace platform
