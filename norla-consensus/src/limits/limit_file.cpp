/*
 * Reads unsigned 64-bit limits from text files and combines what two lists of paths hold. A file
 * that cannot be opened, read or parsed counts as having no limit and is skipped without an error.
 * The first list is walked before the second, which matters only where the earliest number wins.
 */
#include "norla_consensus/limits/limit_file.hpp"

#include <fstream>
#include <iterator>
#include <string>

namespace norla_consensus::limits {

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

std::optional<std::uint64_t> parse_limit_text(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  // One plus sign may lead the digits: "+5" gives 5, while "+", "++5" and "+ 5" give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Catches overflow before it happens: with v at 1844674407370955161, a next digit of 5 reaches
    // exactly UINT64_MAX and passes, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::uint64_t> read_limit_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return std::nullopt;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return parse_limit_text(text);
  } catch (const std::ios_base::failure&) {
    return std::nullopt;  // a read error (the file buffer raises it) leaves no number
  }
}

std::optional<std::uint64_t> first_limit(std::span<const std::filesystem::path> first,
                                         std::span<const std::filesystem::path> second) {
  for (auto list : {first, second})
    for (const auto& p : list)
      if (auto v = read_limit_file(p)) return v;
  return std::nullopt;
}

// start is a ceiling: it comes back unchanged when no file holds a smaller number.
std::uint64_t smallest_limit(std::span<const std::filesystem::path> first,
                             std::span<const std::filesystem::path> second, std::uint64_t start) {
  std::uint64_t v = start;
  for (auto list : {first, second})
    for (const auto& p : list)
      if (auto n = read_limit_file(p); n && *n < v) v = *n;
  return v;
}

}  // namespace norla_consensus::limits
