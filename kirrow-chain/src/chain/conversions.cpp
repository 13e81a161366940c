/*
 * Turns transactions and blocks between the node's types, the wallet's types and raw bytes, and
 * words the chain errors. Bytes being parsed come from outside, so a failure there is reported as
 * InvalidData; a failure to serialise an object already in memory is reported as Backend. Library
 * errors are reduced to their message text, and nothing here keeps state between calls.
 */
#include "kirrow_chain/conversions.hpp"

#include "dravo_primitives/serialize.hpp"
#include "norla_chain/block/block.hpp"
#include "norla_chain/serialization/dravo_serialize.hpp"
#include "norla_chain/serialization/io.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain/transaction/transaction.hpp"

namespace kirrow_chain {

std::string ChainError::message() const {
  switch (kind) {
    case Kind::SourceUnavailable:
      return "chain source unavailable: " + source;
    case Kind::ViewExpired:
      return "chain view expired: " + source;
    case Kind::InvalidData:
      return "chain source returned invalid data: " + source;
    case Kind::Backend:
      break;
  }
  // Backend leaves the switch by break to reach this return, which also gives a result for a kind
  // value outside the enumeration.
  return "chain backend error: " + source;
}

ChainResult<dravo_primitives::Transaction> parse_transaction(std::span<const std::uint8_t> bytes,
                                                             const dravo_protocol::WalletNetwork& network,
                                                             std::uint32_t height) {
  // The consensus branch depends on the height, so the caller must pass the height the transaction
  // is or would be mined at: with the tip at 99, an unmined transaction is read with 100.
  const auto branch = dravo_protocol::branch_id_for_height(network, height);
  auto tx = dravo_primitives::read_transaction(bytes, branch);
  if (!tx.ok()) return platform::err(ChainError::invalid_data(tx.error().message));
  return std::move(tx).value();
}

ChainResult<std::vector<std::uint8_t>> encode_transaction(const norla_chain::transaction::Transaction& tx) {
  norla_chain::VecWriter w;
  auto st = norla_chain::transaction::write_transaction(tx, w);
  if (!st.ok()) return platform::err(ChainError::backend(st.error().message));
  return w.take();
}

ChainResult<std::vector<std::uint8_t>> encode_transaction(const dravo_primitives::TransactionData& tx) {
  auto bytes = dravo_primitives::transaction_to_bytes(tx);
  if (!bytes.ok()) return platform::err(ChainError::backend(bytes.error().message));
  return std::move(bytes).value();
}

ChainResult<std::vector<std::uint8_t>> encode_block(const norla_chain::block::Block& block) {
  auto bytes = norla_chain::dravo_serialize_to_vec(block);
  if (!bytes.ok()) return platform::err(ChainError::backend(bytes.error().message));
  return std::move(bytes).value();
}

ChainResult<dravo_primitives::ParsedBlock> parse_block(std::span<const std::uint8_t> bytes,
                                                       const dravo_protocol::WalletNetwork& network) {
  auto block = dravo_primitives::parse_block(bytes, network);
  if (!block.ok()) return platform::err(ChainError::invalid_data(block.error().message));
  return std::move(block).value();
}

}  // namespace kirrow_chain
