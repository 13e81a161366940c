#include "norla_rpc/methods/hash_hex.hpp"

#include <algorithm>

#include "platform/hex.hpp"

namespace norla_rpc {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

platform::Result<std::array<std::uint8_t, 32>, HashHexError> parse_hash_hex(std::string_view text) {
  if (text.size() % 2 != 0) return platform::err(HashHexError(hash_hex_error::OddLength{}));
  if (text.size() != 64) return platform::err(HashHexError(hash_hex_error::InvalidLength{text.size()}));
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < 64; i += 2) {
    const int hi = hex_value(text[i]);
    const int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) {
      const std::size_t at = hi < 0 ? i : i + 1;
      return platform::err(HashHexError(hash_hex_error::InvalidCharacter{static_cast<std::uint8_t>(text[at]), at}));
    }
    // Display order: the first pair is the last stored byte.
    out[31 - i / 2] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

platform::Result<norla_chain::transaction::Hash, HashHexError> parse_transaction_hash_hex(std::string_view text) {
  auto bytes = parse_hash_hex(text);
  if (!bytes.ok()) return platform::err(std::move(bytes).error());
  norla_chain::transaction::Hash h;
  h.bytes = *bytes;
  return h;
}

platform::Result<norla_chain::block::Hash, HashHexError> parse_block_hash_hex(std::string_view text) {
  auto bytes = parse_hash_hex(text);
  if (!bytes.ok()) return platform::err(std::move(bytes).error());
  norla_chain::block::Hash h;
  h.bytes = *bytes;
  return h;
}

}  // namespace norla_rpc
