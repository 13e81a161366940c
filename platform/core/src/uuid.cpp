#include "platform/uuid.hpp"

namespace platform {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_hyphen_position(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

std::string uuid_hyphenated(const Uuid& uuid) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[uuid[i] >> 4]);
    out.push_back(kHex[uuid[i] & 0x0F]);
  }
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
  Uuid out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_digit(digits[2 * i]), lo = hex_digit(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace platform
