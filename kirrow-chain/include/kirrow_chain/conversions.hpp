#pragma once
// Moving blocks and transactions between the node's chain types and the wallet's through their consensus
// encoding. Bytes that do not parse are `InvalidData`; a value that cannot be encoded is `Backend`.
#include <cstdint>
#include <span>
#include <vector>

#include "dravo_primitives/block.hpp"
#include "dravo_primitives/transaction.hpp"
#include "dravo_protocol/network.hpp"
#include "kirrow_chain/chain_error.hpp"
#include "platform/result.hpp"

namespace norla_chain::block {
struct Block;
}
namespace norla_chain::transaction {
class Transaction;
}

namespace kirrow_chain {

template <class T>
using ChainResult = platform::Result<T, ChainError>;

// Read under the consensus branch in force at `height` (the mining block's height, or for an unmined
// transaction the next block's).
[[nodiscard]] ChainResult<dravo_primitives::Transaction> parse_transaction(std::span<const std::uint8_t> bytes,
                                                                           const dravo_protocol::WalletNetwork& network,
                                                                           std::uint32_t height);
[[nodiscard]] ChainResult<std::vector<std::uint8_t>> encode_transaction(const norla_chain::transaction::Transaction& tx);
[[nodiscard]] ChainResult<std::vector<std::uint8_t>> encode_transaction(const dravo_primitives::TransactionData& tx);
[[nodiscard]] ChainResult<std::vector<std::uint8_t>> encode_block(const norla_chain::block::Block& block);
// Each transaction's branch comes from the height the coinbase claims.
[[nodiscard]] ChainResult<dravo_primitives::ParsedBlock> parse_block(std::span<const std::uint8_t> bytes,
                                                                     const dravo_protocol::WalletNetwork& network);

// The wallet's header reader over the start of a block's bytes: the fixed fields, then the
// CompactSize-prefixed solution, the hash being that of exactly those bytes; the rest is left unread.
[[nodiscard]] dravo_primitives::IoResult<dravo_primitives::ParsedBlockHeader> read_block_header(
    std::span<const std::uint8_t> bytes);

}  // namespace kirrow_chain
