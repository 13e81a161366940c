/*
 * Parses 64 hex digits into a 32-byte hash, reversing display order into stored order. The
 * transaction and block variants share one parser and differ only in the type they wrap around its
 * bytes.
 */
#include "norla_rpc/methods/hash_hex.hpp"

#include <algorithm>

#include "platform/hex.hpp"

namespace norla_rpc {

platform::Result<std::array<std::uint8_t, 32>, HashHexError> parse_hash_hex(std::string_view text) {
  // Oddness is tested first: 63 characters give OddLength, 62 give InvalidLength with the size 62.
  if (text.size() % 2 != 0) return platform::err(HashHexError(hash_hex_error::OddLength{}));
  if (text.size() != 64) return platform::err(HashHexError(hash_hex_error::InvalidLength{text.size()}));
  auto bytes = platform::hex_decode(text);
  if (!bytes.ok()) {
    return platform::err(
        HashHexError(hash_hex_error::InvalidCharacter{bytes.error().character, bytes.error().position}));
  }
  // Display order: the first pair is the last stored byte.
  std::array<std::uint8_t, 32> out{};
  // The length test guarantees exactly 32 decoded bytes, so the copy fills out completely. A text
  // starting with 01 and ending with ff stores ff at index 0 and 01 at index 31.
  std::copy(bytes.value().rbegin(), bytes.value().rend(), out.begin());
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
