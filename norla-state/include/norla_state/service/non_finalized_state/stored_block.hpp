#pragma once
// Blocks read back from the node's own backup files: the consensus serialization, at most 2,000,000
// bytes, with the node's transaction rules.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "norla_chain/block/block.hpp"
#include "norla_chain/serialization/error.hpp"
#include "norla_chain/serialization/io.hpp"
#include "platform/result.hpp"

namespace norla_state::service::non_finalized_state {

// The transaction list after a header: the count (canonical, at most 37,037), then each transaction, the
// bytes read staying at least 54 per transaction.
[[nodiscard]] platform::Result<std::vector<norla_chain::block::TransactionPtr>, norla_chain::SerializationError>
read_block_transactions(norla_chain::Reader& r);
// One stored transaction with the node's rules on top of the transaction format.
[[nodiscard]] platform::Result<norla_chain::block::TransactionPtr, norla_chain::SerializationError>
read_stored_transaction(norla_chain::Reader& r);
// A whole stored block from its bytes.
[[nodiscard]] platform::Result<std::shared_ptr<const norla_chain::block::Block>, norla_chain::SerializationError>
block_from_stored_bytes(std::span<const std::uint8_t> bytes);

}  // namespace norla_state::service::non_finalized_state
