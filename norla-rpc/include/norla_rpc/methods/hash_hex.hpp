#pragma once
// 32-byte hash parameters (transaction ids, block hashes) as callers write them: exactly 64 hexadecimal
// digits of either case, in display order (the first two digits are the last stored byte).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "norla_chain/block/hash.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_rpc/methods/hash_hex_error.hpp"
#include "platform/result.hpp"

namespace norla_rpc {

// The stored-order bytes, or the first failure of: an odd length, any even length but 64, a byte that is
// not a digit.
[[nodiscard]] platform::Result<std::array<std::uint8_t, 32>, HashHexError> parse_hash_hex(std::string_view text);
[[nodiscard]] platform::Result<norla_chain::transaction::Hash, HashHexError> parse_transaction_hash_hex(std::string_view text);
[[nodiscard]] platform::Result<norla_chain::block::Hash, HashHexError> parse_block_hash_hex(std::string_view text);

}  // namespace norla_rpc
