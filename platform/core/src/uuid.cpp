/*
 * Writes a UUID as hyphenated hex and reads it back from that form, bare or in braces or behind a
 * urn prefix, or from 32 plain digits. An accepted layout is first reduced to 32 characters, and
 * the hex decoder then decides whether they are digits.
 */
#include "platform/uuid.hpp"

#include <algorithm>

#include "platform/hex.hpp"

namespace platform {

namespace {

bool is_hyphen_position(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

std::string uuid_hyphenated(const Uuid& uuid) {
  std::string out = hex_encode(uuid);
  // Ascending order matters: each index is a place in the final text and counts the hyphens
  // already inserted.
  for (const std::size_t at : {8u, 13u, 18u, 23u}) out.insert(at, 1, '-');
  return out;
}

std::optional<Uuid> parse_uuid(std::string_view s) {
  constexpr std::string_view kUrn = "urn:uuid:";
  if (s.size() == kUrn.size() + 36 && s.substr(0, kUrn.size()) == kUrn) s.remove_prefix(kUrn.size());
  else if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  std::array<char, 32> digits{};
  if (s.size() == 36) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (is_hyphen_position(i) != (s[i] == '-')) return std::nullopt;
      if (!is_hyphen_position(i)) digits[n++] = s[i];
    }
  } else if (s.size() == 32) {
    for (std::size_t i = 0; i < 32; ++i) digits[i] = s[i];
  } else {
    return std::nullopt;
  }
  const auto bytes = hex_decode(std::string_view(digits.data(), digits.size()));
  if (!bytes.ok()) return std::nullopt;
  Uuid out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace platform
