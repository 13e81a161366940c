#pragma once
// Small file-system helpers shared by the compatibility-mode modules.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace norlad::components::dravod_compat::detail {

inline std::string os_error(int e) { return std::error_code(e, std::generic_category()).message(); }

// "<message><path>: <cause>"
inline std::string with_cause(std::string_view message, const std::string& cause) {
  return std::string(message) + ": " + cause;
}

inline std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

inline bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Calls `f` on each line of `text`, a carriage return before each line feed dropped.
template <class F>
void for_each_line(std::string_view text, F f) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
  }
}

// Whole file as bytes; errno-style error code on failure.
std::optional<std::string> read_file(const std::filesystem::path& p, int* error);

// Creates the directory and its parents; returns 0 or an errno value.
int create_dirs(const std::filesystem::path& p);

}  // namespace norlad::components::dravod_compat::detail
