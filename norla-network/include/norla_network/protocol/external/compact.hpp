#pragma once
// Compact-block relay message bodies: cmpctblock (CompactBlock), getblocktxn (BlockTransactionsRequest) and
// blocktxn (BlockTransactions). Readers are pure and may run on any thread.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "norla_chain/block/block.hpp"
#include "norla_chain/block/header.hpp"
#include "norla_chain/serialization/dravo_serialize.hpp"
#include "norla_chain/transaction/unmined.hpp"
#include "norla_network/protocol/external/inventory.hpp"

namespace norla_network {

using norla_chain::block::TransactionPtr;

// The largest number of transactions a block (and so a compact block) can hold; positions run to 37,036.
inline constexpr std::uint64_t MAX_COMPACT_TRANSACTIONS = norla_chain::block::MAX_BLOCK_TRANSACTIONS;

using ShortId = std::array<std::uint8_t, 6>;

struct PrefilledTransaction {
  std::uint64_t index = 0;  // absolute position in the block
  TransactionPtr transaction;
};

struct CompactBlock {
  std::shared_ptr<const norla_chain::block::Header> header;
  std::uint64_t nonce = 0;
  std::vector<ShortId> short_ids;           // one per transaction not sent whole, in block order
  std::vector<PrefilledTransaction> prefilled;  // sent whole, starting with the coinbase at 0
};

// The structural rules every compact block passes before it is sent or accepted.
[[nodiscard]] Status<SerializationError> check_compact_block(const CompactBlock& block);
// Appends the body; errors are I/O errors of kind other carrying the serialization error.
[[nodiscard]] Status<IoError> write_compact_block(const CompactBlock& block, Writer& out);
// Exactly the bytes write_compact_block appends, with the same checks.
[[nodiscard]] Result<std::uint64_t, IoError> compact_block_size(const CompactBlock& block);
// Reads a body (bounded to MAX_PROTOCOL_MESSAGE_LEN) into a checked compact block.
[[nodiscard]] Result<CompactBlock, SerializationError> read_compact_block(std::span<const std::uint8_t> body);

struct BlockTransactionsRequest {
  norla_chain::block::Hash block_hash;
  std::vector<std::uint64_t> indexes;  // strictly increasing absolute positions
};

struct BlockTransactions {
  norla_chain::block::Hash block_hash;
  std::vector<TransactionPtr> transactions;
};

[[nodiscard]] Status<IoError> write_block_transactions_request(const BlockTransactionsRequest& req, Writer& out);
[[nodiscard]] Result<std::uint64_t, IoError> block_transactions_request_size(const BlockTransactionsRequest& req);
[[nodiscard]] Result<BlockTransactionsRequest, SerializationError> read_block_transactions_request(Reader& r);

[[nodiscard]] Status<IoError> write_block_transactions(const BlockTransactions& resp, Writer& out);
[[nodiscard]] Result<std::uint64_t, IoError> block_transactions_size(const BlockTransactions& resp);
[[nodiscard]] Result<BlockTransactions, SerializationError> read_block_transactions(Reader& r);

// The slots of a block being rebuilt from a compact block; shown without its contents.
struct Reconstruction {
  std::vector<TransactionPtr> transactions;  // null: still missing
  std::shared_ptr<const CompactBlock> compact;
  // Reconstruction { transactions: N, missing: M }
  std::string debug() const;
};

// SipHash-2-4 of `data` under the key (k0, k1).
std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data) noexcept;

struct ShortIdKeys {
  std::uint64_t k0 = 0, k1 = 0;
};
// The first 16 bytes of SHA-256(header || nonce LE) as two little-endian words.
ShortIdKeys short_id_keys(const CompactBlock& block);
// The low 48 bits of SipHash over the id: the 32-byte hash (legacy) or hash then digest (witnessed).
ShortId short_id(const ShortIdKeys& keys, const norla_chain::transaction::MempoolTxId& id);
// A short id as the 48-bit number it stands for (byte 0 least significant).
std::uint64_t short_id_value(const ShortId& s) noexcept;
// The hash of tables keyed by short id values. A compact block's short ids are its sender's choice, so the
// hash is keyed per process and the sender cannot aim them all at one bucket.
struct ShortIdHash {
  std::size_t operator()(std::uint64_t value) const noexcept;
};

// The coinbase prefilled at 0 and every other transaction as a short id, checked.
[[nodiscard]] Result<CompactBlock, SerializationError> from_block(
    const std::shared_ptr<const norla_chain::block::Block>& block, std::uint64_t nonce);
// The compact form only when its body is strictly smaller than the block's.
std::optional<CompactBlock> from_block_if_smaller(const std::shared_ptr<const norla_chain::block::Block>& block,
                                                          std::uint64_t nonce);

// Fills the slots from the prefilled transactions and the candidates whose short id is unambiguous.
[[nodiscard]] Result<Reconstruction, SerializationError> reconstruct(
    std::shared_ptr<const CompactBlock> compact, const std::vector<norla_chain::transaction::UnminedTx>& candidates);
std::size_t missing_count(const Reconstruction& r);
std::vector<std::uint64_t> missing_indexes(const Reconstruction& r);
// Completes the block from a blocktxn answer, checking identities, order, duplicates and the Merkle root.
[[nodiscard]] Result<std::shared_ptr<const norla_chain::block::Block>, SerializationError> recover(
    const Reconstruction& r, const BlockTransactions& answer);

}  // namespace norla_network
