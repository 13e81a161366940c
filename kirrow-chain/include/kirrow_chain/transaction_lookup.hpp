#pragma once
// A transaction by id wherever the node knows it: mined in the best chain, in a side-chain block the node
// still holds, or in its mempool (through JSON-RPC: the read-only state holds no mempool). Transactions
// outside the best chain are read under the branch of the next block's height.
#include <cstdint>
#include <optional>
#include <variant>

#include "dravo_primitives/transaction.hpp"
#include "kirrow_chain/chain_view.hpp"

namespace kirrow_chain {

struct InBestChain {
  std::uint32_t height = 0;
  std::uint32_t block_time = 0;
  std::optional<Hash32> block_hash;  // the view's block at that height, when it knows one
};
struct InSideChain {
  Hash32 block_hash{};
};
struct InMempool {};

struct FoundTransaction {
  dravo_primitives::Transaction tx;
  std::variant<InBestChain, InSideChain, InMempool> location;
};

// The mempool step needs the view's backend to carry the node's RPC client (a `Backend` error otherwise).
[[nodiscard]] ChainResult<std::optional<FoundTransaction>> get_transaction(const ChainView& view, const Hash32& txid);

// Byte-reversed lower-case hex, 64 characters.
std::string display_hex(const Hash32& hash);

}  // namespace kirrow_chain
