#pragma once
// Helpers shared by the chain test suites.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hex.hpp"

namespace chain_test {

inline std::vector<std::uint8_t> hex(std::string_view s) {
  auto r = platform::hex_decode(s);
  if (!r.ok()) throw std::runtime_error("bad test hex");
  return std::move(r).value();
}

inline std::string to_hex(const std::vector<std::uint8_t>& b) { return platform::hex_encode(b); }

}  // namespace chain_test
