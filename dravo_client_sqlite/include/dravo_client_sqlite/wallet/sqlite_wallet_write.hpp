/*
 * Connects the backend's block and transaction write logic to SQLite through one adapter object,
 * with two free functions at the end as the store's own way in. Integer transaction references
 * link the calls: the backend first records a transaction, then passes its reference to the calls
 * that mark spends and add notes or outputs. Errors travel on two paths, since the backend
 * receives its own error type while the adapter holds the full store error for whoever started the
 * operation. Nothing declared here opens or commits a transaction, so a failure part way leaves
 * earlier writes for the caller to roll back.
 */
#pragma once
// The wallet store as the backend's low-level write path sees it: each operation of the backend's
// interface forwards to the store's own operation on the caller's connection (inside its write
// transaction). The store error behind a failure is kept, so the store's callers get it back whole.
#include <optional>
#include <vector>

#include "dravo_client_backend/data_api/low_level/decrypted_transaction.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/common/received_notes.hpp"
#include "dravo_client_sqlite/wallet/transparent/receivers.hpp"
#include "dravo_client_sqlite/wallet/wallet_db.hpp"

namespace dravo_client_sqlite::wallet {

namespace ll = dravo_client_backend::data_api::ll::wallet;
namespace scan = dravo_client_backend::scanning;

// Holds state for a single operation: a borrowed connection, the latest error and two caches. An
// instance kept beyond its operation could answer from receivers read earlier, so treat it as
// short-lived.
class SqliteWalletWrite final : public ll::LowLevelWalletWrite {
 public:
  // The connection is kept by address and must outlive this object. The network and gap limits are
  // copied, so the arguments for those may be temporaries.
  SqliteWalletWrite(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                    TransparentGapLimits gap_limits)
      : conn_(&conn), network_(network), gap_limits_(gap_limits) {}

  // The store error of the last failure handed to the backend.
  const std::optional<WalletStoreError>& last_error() const { return last_error_; }

  // Tree updates fail with TreeError instead of the backend's StoreError, which lets put_blocks
  // report a commitment-tree failure separately from a storage failure.
  platform::Status<ll::TreeError> update_velmont_tree(ll::PoolTreeUpdate<ll::VelmontNode> update) override;
  // Takes a pool because Tesmara and Harvenel share one node type; Velmont has its own node type
  // and therefore its own method.
  platform::Status<ll::TreeError> update_tesmara_tree(ll::ShieldedPool pool,
                                                      ll::PoolTreeUpdate<ll::TesmaraNode> update) override;

  // An empty optional is a successful answer meaning there is no such block, and must not be
  // handled as a failure.
  ll::StoreResult<std::optional<ll::BlockHeight>> block_fully_scanned() override;
  ll::StoreStatus put_block(const ll::BlockRecord& block) override;
  // The returned reference is what later calls for the same transaction take as tx_ref, so this
  // has to run before its spends and notes are written.
  ll::StoreResult<std::int64_t> insert_mined_transaction(const scan::TxId& txid, ll::BlockHeight height,
                                                         std::uint16_t block_index) override;
  ll::StoreStatus queue_transaction_retrieval(const scan::TxId& txid,
                                            std::optional<std::int64_t> dependent) override;
  // False is a normal result, distinct from an error: the outpoint or nullifier matched nothing
  // that could be marked. The two methods below follow the same convention.
  ll::StoreResult<bool> mark_transparent_output_spent(std::int64_t tx_ref,
                                                      const dravo_transparent::OutPoint& outpoint) override;
  ll::StoreResult<bool> mark_velmont_note_spent(std::int64_t tx_ref, const ll::Bytes32& nf) override;
  ll::StoreResult<bool> mark_tesmara_protocol_note_spent(ll::ShieldedPool pool, std::int64_t tx_ref,
                                                         const ll::Bytes32& nf) override;
  // Covers a spend seen before its note, as when blocks are scanned out of order. A reference
  // found here can be given as spent_in when the note is stored; none means no recorded spend.
  ll::StoreResult<std::optional<std::int64_t>> query_nullifier_map(ll::ShieldedPool pool,
                                                                   const ll::Bytes32& nf) override;
  ll::StoreStatus put_velmont_received_note(const scan::VelmontScannedOutput& output, std::int64_t tx_ref,
                                            ll::BlockHeight mined_height,
                                            std::optional<std::int64_t> spent_in) override;
  ll::StoreStatus put_received_tesmara_note(const scan::TesmaraScannedOutput& output, std::int64_t tx_ref,
                                            ll::BlockHeight mined_height,
                                            std::optional<std::int64_t> spent_in) override;
  ll::StoreStatus put_sent_output(const ll::SentOutput& output) override;
  ll::StoreStatus put_transparent_output(const ll::DetectedTransparentOutput& output,
                                         ll::BlockHeight mined_height) override;
  ll::StoreStatus queue_transparent_spend_detection(const dravo_transparent::TransparentAddress& address,
                                                    std::int64_t tx_ref, std::uint32_t output_index) override;
  // Records nullifiers that matched no note of the wallet, so that query_nullifier_map can find
  // them if the note turns up later.
  ll::StoreStatus insert_nullifier_map(ll::BlockHeight height, ll::ShieldedPool pool,
                                       std::span<const ll::UnlinkedEntry<ll::Bytes32>> entries) override;
  ll::StoreStatus insert_transparent_spend_locators(
      ll::BlockHeight height, std::span<const ll::UnlinkedEntry<dravo_transparent::OutPoint>> entries) override;
  ll::StoreResult<std::vector<std::pair<ll::AccountUuid, std::uint32_t>>> involved_accounts(
      const std::set<std::int64_t>& tx_refs) override;
  // Entries removed here can no longer link a note found later to its spend, so the height must
  // not pass the point where such notes may still appear.
  ll::StoreStatus prune_nullifier_map(ll::BlockHeight height) override;
  ll::StoreStatus scan_complete(ll::BlockHeight start, ll::BlockHeight end,
                                std::span<const ll::NotePosition> notes) override;
  ll::StoreResult<std::int64_t> account_id_for_uuid(const ll::AccountUuid& uuid) override;
  ll::StoreResult<bool> account_exists(std::int64_t account_id) override;
  // The limit comes in as an argument for the given scope, and failures use their own type so that
  // put_blocks can tell an unknown account from a failed address derivation.
  platform::Status<GapAddressFailure> generate_transparent_gap_addresses(
      std::int64_t account_id, std::uint32_t transparent_scope, std::uint32_t gap_limit,
      const dravo_keys::ReceiverRequirements& request) override;

  ll::StoreResult<std::set<ll::AccountUuid>> funding_accounts(const dravo_primitives::TransactionData& tx) override;
  ll::StoreResult<std::optional<ll::ReceivingAccount>> find_account_for_transparent_receiver(
      const dravo_transparent::TransparentAddress& address) override;
  // An empty fee means unknown, which differs from a fee of 0. Such a transaction can be completed
  // later through fee_unknown_spenders_of and set_transaction_fee.
  ll::StoreResult<std::int64_t> store_transaction_data(const dravo_primitives::Transaction& tx,
                                                       std::optional<std::uint64_t> fee,
                                                       ll::BlockHeight observed_height) override;
  ll::StoreStatus set_transaction_mined(const scan::TxId& txid, ll::BlockHeight height) override;
  ll::StoreStatus set_drp318_kind(std::int64_t tx_ref, std::uint8_t code) override;
  ll::StoreResult<std::optional<std::uint64_t>> transparent_output_value(
      const dravo_transparent::OutPoint& outpoint) override;
  // Unlike the scanned-note methods, the mined height is optional here, because a decrypted
  // transaction may not be in a block yet.
  ll::StoreStatus put_decrypted_velmont_note(
      const dravo_client_backend::decrypt::DecryptedShieldedOutput<velmont_crypto::Note, ll::AccountUuid>& output,
      std::int64_t tx_ref, std::optional<ll::BlockHeight> mined_height) override;
  ll::StoreStatus put_decrypted_tesmara_note(
      ll::ShieldedPool pool,
      const dravo_client_backend::decrypt::DecryptedShieldedOutput<tesmara::Note, ll::AccountUuid>& output,
      std::int64_t tx_ref, std::optional<ll::BlockHeight> mined_height) override;
  ll::StoreResult<std::optional<dravo_address::ParsedAddress>> find_receiving_address(
      const ll::AccountUuid& account, const ShieldedReceiver& receiver) override;
  // gap_updates is added to, not returned, so one set can gather results over several calls. Being
  // a set, it keeps a pair once: three outputs for the same account and scope leave one entry.
  ll::StoreStatus store_transparent_outputs(std::int64_t tx_ref,
                                            std::span<const ll::DetectedTransparentOutput> outputs,
                                            ll::BlockHeight observed_height,
                                            std::set<std::pair<ll::AccountUuid, std::uint32_t>>& gap_updates) override;
  ll::StoreResult<std::vector<std::pair<std::int64_t, dravo_primitives::Transaction>>> fee_unknown_spenders_of(
      std::int64_t tx_ref) override;
  ll::StoreStatus set_transaction_fee(std::int64_t tx_ref, std::uint64_t fee) override;
  ll::StoreStatus queue_transparent_input_sources(
      std::int64_t dependent, const std::optional<dravo_primitives::TransparentBundle>& bundle) override;
  ll::StoreStatus remove_enhancement_request(const scan::TxId& txid) override;
  ll::StoreStatus queue_status_request(const scan::TxId& txid) override;

  // Keeps the error and gives the backend its text.
  dravo_client_backend::StoreError keep(WalletStoreError e);

 private:
  // Not owned; a pointer to the caller's connection, set once in the constructor.
  sql::Connection* conn_;
  dravo_protocol::WalletNetwork network_;
  TransparentGapLimits gap_limits_;
  std::optional<WalletStoreError> last_error_;
  // Read once per operation: the receivers do not change while one transaction is stored.
  std::optional<std::map<dravo_transparent::TransparentAddress, ReceiverOwner>> receiver_owners_;
  ReceivingKeyCache receiving_keys_;
};

// put_blocks inside the caller's write transaction, its failure as the store's error: NonSequentialBlocks,
// the store's own error for Storage, PutBlocksCommitmentTree for a pool's tree, AccountUnknown or
// AddressGeneration for the gap addresses.
[[nodiscard]] StoreResult<platform::Unit> put_blocks(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                                                     TransparentGapLimits gap_limits, const ll::PriorChainState& prior,
                                                     std::vector<scan::ScannedBlock> blocks,
                                                     const std::optional<ll::AnchorRetentionPolicy>& policy);

// store_decrypted_transaction inside the caller's write transaction, its failure as the store's error.
[[nodiscard]] StoreResult<platform::Unit> store_decrypted_transaction(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, TransparentGapLimits gap_limits,
    std::uint32_t chain_tip_height, const dravo_client_backend::decrypt::DecryptedTx<ll::AccountUuid>& tx);

}  // namespace dravo_client_sqlite::wallet
