#pragma once
// The store operations the low-level write path runs, declared here so that this layer reaches the wallet
// store without linking it: the store implements this interface over its own operations. Every call runs
// inside the caller's single write transaction; a failure is the store's own error text.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "dravo_address/parse.hpp"
#include "dravo_client_backend/data_api/low_level/transparent_output.hpp"
#include "dravo_client_backend/data_api/low_level/tree_update.hpp"
#include "dravo_client_backend/decrypt/decrypt_transaction.hpp"
#include "dravo_client_backend/scanning/scanned_block.hpp"
#include "dravo_client_backend/shielded_protocol.hpp"
#include "dravo_client_backend/wallet_error.hpp"
#include "dravo_keys/address_generation.hpp"
#include "dravo_protocol/memo.hpp"
#include "platform/result.hpp"
#include "tesmara/tree.hpp"
#include "velmont_crypto/tree.hpp"

namespace dravo_client_backend::data_api::ll::wallet {

using Bytes32 = std::array<std::uint8_t, 32>;
using ShieldedPool = ShieldedProtocol;
using VelmontNode = velmont_crypto::Node;
using TesmaraNode = tesmara::MerkleHashTesmara;

template <class T>
using StoreResult = platform::Result<T, StoreError>;
using StoreStatus = platform::Status<StoreError>;

// Transparent gap limits, per key scope: external, internal (change), ephemeral.
struct GapLimits {
  std::uint32_t external = 10;
  std::uint32_t internal = 5;
  std::uint32_t ephemeral = 10;
  friend bool operator==(const GapLimits&, const GapLimits&) = default;
};
// Transparent key scope codes: external 0, internal 1, ephemeral 2.
std::uint32_t gap_limit_for(const GapLimits& limits, std::uint32_t transparent_scope);

// What the block row records of one scanned block.
struct BlockRecord {
  BlockHeight height = 0;
  Bytes32 hash{};
  std::uint32_t time = 0;
  std::array<std::uint32_t, 3> tree_sizes{};        // Velmont, Tesmara, Harvenel, after the block
  std::array<std::uint32_t, 3> commitment_counts{};  // added by the block
};

// One transaction's nullifiers (or outpoints) that the scan could not link to a wallet entry.
template <class Item>
using UnlinkedEntry = dravo_client_backend::scanning::UnlinkedEntry<Item>;

// A note of the wallet as a sent output records it: a Tesmara-protocol note carries its pool.
struct TesmaraPoolNote {
  tesmara::Note note;
  ShieldedPool pool = ShieldedPool::Tesmara;
};
using WalletNote = std::variant<velmont_crypto::Note, TesmaraPoolNote>;

struct InternalAccountRecipient {
  AccountUuid account{};
  std::optional<dravo_address::ParsedAddress> external_address;
  WalletNote note;
};
struct ExternalRecipient {
  dravo_address::ParsedAddress address;
  ShieldedPool pool = ShieldedPool::Velmont;
};
struct SentOutput {
  AccountUuid from_account{};
  std::int64_t tx_ref = 0;
  std::uint64_t output_index = 0;
  std::variant<InternalAccountRecipient, ExternalRecipient> recipient;
  std::uint64_t value = 0;  // a valid amount
  std::optional<dravo_protocol::MemoBytes> memo;
};

// A note found by the scan: its pool and tree position, for the scan queue.
struct NotePosition {
  ShieldedPool pool = ShieldedPool::Velmont;
  std::uint64_t position = 0;
};

// A shard-tree failure, in its display and debug forms.
struct TreeError {
  std::string text;
  std::string debug;
};

// What one pool's tree update takes (see update_pool_tree).
template <class H>
struct PoolTreeUpdate {
  PoolFrontier<H> prior_frontier;
  std::optional<BlockHeight> prior_height = 0;  // none before genesis
  std::optional<AnchorRetentionPolicy> policy;
  std::vector<ChunkSubtree<H>> subtrees;
  std::map<BlockHeight, Checkpoint> missing;
};

// The pools' note commitment trees in the store.
class WalletCommitmentTrees {
 public:
  virtual ~WalletCommitmentTrees() = default;
  // Runs update_pool_tree over the pool's shard store (prefix "velmont", "tesmara" or "harvenel", 100
  // checkpoints) on the write transaction's connection.
  [[nodiscard]] virtual platform::Status<TreeError> update_velmont_tree(PoolTreeUpdate<VelmontNode> update) = 0;
  // `pool` is Tesmara or Harvenel.
  [[nodiscard]] virtual platform::Status<TreeError> update_tesmara_tree(ShieldedPool pool,
                                                                       PoolTreeUpdate<TesmaraNode> update) = 0;
};

class LowLevelWalletWrite : public WalletCommitmentTrees {
 public:
  // The height of the highest block below which everything is scanned.
  [[nodiscard]] virtual StoreResult<std::optional<BlockHeight>> block_fully_scanned() = 0;
  [[nodiscard]] virtual StoreStatus put_block(const BlockRecord& block) = 0;
  // The transaction's row id, the row created when it is new.
  [[nodiscard]] virtual StoreResult<std::int64_t> insert_mined_transaction(const dravo_client_backend::scanning::TxId& txid,
                                                                           BlockHeight height,
                                                                           std::uint16_t block_index) = 0;
  // Asks for the full transaction unless it is stored already.
  [[nodiscard]] virtual StoreStatus queue_transaction_retrieval(const dravo_client_backend::scanning::TxId& txid,
                                                              std::optional<std::int64_t> dependent) = 0;
  [[nodiscard]] virtual StoreResult<bool> mark_transparent_output_spent(std::int64_t tx_ref,
                                                                        const dravo_transparent::OutPoint& outpoint) = 0;
  [[nodiscard]] virtual StoreResult<bool> mark_velmont_note_spent(std::int64_t tx_ref, const Bytes32& nf) = 0;
  // `pool` is Tesmara or Harvenel.
  [[nodiscard]] virtual StoreResult<bool> mark_tesmara_protocol_note_spent(ShieldedPool pool, std::int64_t tx_ref,
                                                                           const Bytes32& nf) = 0;
  // The row of the transaction that revealed the nullifier in an earlier stored block, or none.
  [[nodiscard]] virtual StoreResult<std::optional<std::int64_t>> query_nullifier_map(ShieldedPool pool,
                                                                                     const Bytes32& nf) = 0;
  [[nodiscard]] virtual StoreStatus put_velmont_received_note(const dravo_client_backend::scanning::VelmontScannedOutput& output,
                                                              std::int64_t tx_ref, BlockHeight mined_height,
                                                              std::optional<std::int64_t> spent_in) = 0;
  // The output's bundle kind names the pool.
  [[nodiscard]] virtual StoreStatus put_received_tesmara_note(const dravo_client_backend::scanning::TesmaraScannedOutput& output,
                                                              std::int64_t tx_ref, BlockHeight mined_height,
                                                              std::optional<std::int64_t> spent_in) = 0;
  [[nodiscard]] virtual StoreStatus put_sent_output(const SentOutput& output) = 0;
  // A received transparent output found by the scan, with no claim that it is unspent.
  [[nodiscard]] virtual StoreStatus put_transparent_output(const DetectedTransparentOutput& output,
                                                           BlockHeight mined_height) = 0;
  [[nodiscard]] virtual StoreStatus queue_transparent_spend_detection(
      const dravo_transparent::TransparentAddress& address, std::int64_t tx_ref, std::uint32_t output_index) = 0;
  [[nodiscard]] virtual StoreStatus insert_nullifier_map(BlockHeight height, ShieldedPool pool,
                                                         std::span<const UnlinkedEntry<Bytes32>> entries) = 0;
  [[nodiscard]] virtual StoreStatus insert_transparent_spend_locators(
      BlockHeight height, std::span<const UnlinkedEntry<dravo_transparent::OutPoint>> entries) = 0;
  // The (account, transparent key scope code) pairs of the wallet addresses the transactions used.
  [[nodiscard]] virtual StoreResult<std::vector<std::pair<AccountUuid, std::uint32_t>>> involved_accounts(
      const std::set<std::int64_t>& tx_refs) = 0;
  // Removes the nullifier-map entries of blocks below `height`.
  [[nodiscard]] virtual StoreStatus prune_nullifier_map(BlockHeight height) = 0;
  // Marks [start, end) scanned and queues what the found notes' subtrees still need.
  [[nodiscard]] virtual StoreStatus scan_complete(BlockHeight start, BlockHeight end,
                                                  std::span<const NotePosition> notes) = 0;

  // The steps of the gap-address generation.
  [[nodiscard]] virtual StoreResult<std::int64_t> account_id_for_uuid(const AccountUuid& uuid) = 0;
  [[nodiscard]] virtual StoreResult<bool> account_exists(std::int64_t account_id) = 0;
  // The store's AddressGeneration failure shows as `address_generation`.
  struct GapAddressFailure {
    bool address_generation = false;
    StoreError error;
  };
  [[nodiscard]] virtual platform::Status<GapAddressFailure> generate_transparent_gap_addresses(
      std::int64_t account_id, std::uint32_t transparent_scope, std::uint32_t gap_limit,
      const dravo_keys::ReceiverRequirements& request) = 0;

  // ---- decrypted transactions ----
  // Owners of the transparent outputs the inputs spend and of the notes whose nullifiers the bundles reveal.
  [[nodiscard]] virtual StoreResult<std::set<AccountUuid>> funding_accounts(
      const dravo_primitives::TransactionData& tx) = 0;
  [[nodiscard]] virtual StoreResult<std::optional<ReceivingAccount>> find_account_for_transparent_receiver(
      const dravo_transparent::TransparentAddress& address) = 0;
  // Inserts or merges the transaction's row; no creation time and no target height.
  [[nodiscard]] virtual StoreResult<std::int64_t> store_transaction_data(const dravo_primitives::Transaction& tx,
                                                                         std::optional<std::uint64_t> fee,
                                                                         BlockHeight observed_height) = 0;
  [[nodiscard]] virtual StoreStatus set_transaction_mined(const dravo_client_backend::scanning::TxId& txid, BlockHeight height) = 0;
  // The stored DRP 318 code: 0 undetermined, 1 not DRP 318, 2 preparation, 3 crossing.
  [[nodiscard]] virtual StoreStatus set_drp318_kind(std::int64_t tx_ref, std::uint8_t code) = 0;
  // The value of a stored transparent output; none when the store does not know it.
  [[nodiscard]] virtual StoreResult<std::optional<std::uint64_t>> transparent_output_value(
      const dravo_transparent::OutPoint& outpoint) = 0;
  // The received-note row of a decrypted output (Incoming only); `pool` is Velmont, Tesmara or Harvenel.
  [[nodiscard]] virtual StoreStatus put_decrypted_velmont_note(
      const decrypt::DecryptedShieldedOutput<velmont_crypto::Note, AccountUuid>& output, std::int64_t tx_ref,
      std::optional<BlockHeight> mined_height) = 0;
  [[nodiscard]] virtual StoreStatus put_decrypted_tesmara_note(
      ShieldedPool pool, const decrypt::DecryptedShieldedOutput<tesmara::Note, AccountUuid>& output,
      std::int64_t tx_ref, std::optional<BlockHeight> mined_height) = 0;
  // The account's own address that carries the receiver, if it has one.
  using ShieldedReceiver = std::variant<velmont_crypto::PaymentAddress, tesmara::TesmaraAddress>;
  [[nodiscard]] virtual StoreResult<std::optional<dravo_address::ParsedAddress>> find_receiving_address(
      const AccountUuid& account, const ShieldedReceiver& receiver) = 0;
  // Received outputs stored for their accounts (with the receiving addresses marked used), paid ones recorded
  // as sent outputs of a funded transaction; each (account, transparent scope code) that received joins
  // `gap_updates`.
  [[nodiscard]] virtual StoreStatus store_transparent_outputs(
      std::int64_t tx_ref, std::span<const DetectedTransparentOutput> outputs, BlockHeight observed_height,
      std::set<std::pair<AccountUuid, std::uint32_t>>& gap_updates) = 0;
  // Stored transactions with raw data and no fee yet that spend transparent outputs of `tx_ref`.
  [[nodiscard]] virtual StoreResult<std::vector<std::pair<std::int64_t, dravo_primitives::Transaction>>>
  fee_unknown_spenders_of(std::int64_t tx_ref) = 0;
  [[nodiscard]] virtual StoreStatus set_transaction_fee(std::int64_t tx_ref, std::uint64_t fee) = 0;
  // Enhancement requests for the transactions that created the inputs; nothing for a coinbase.
  [[nodiscard]] virtual StoreStatus queue_transparent_input_sources(
      std::int64_t dependent, const std::optional<dravo_primitives::TransparentBundle>& bundle) = 0;
  [[nodiscard]] virtual StoreStatus remove_enhancement_request(const dravo_client_backend::scanning::TxId& txid) = 0;
  [[nodiscard]] virtual StoreStatus queue_status_request(const dravo_client_backend::scanning::TxId& txid) = 0;
};

}  // namespace dravo_client_backend::data_api::ll::wallet
