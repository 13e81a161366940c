#pragma once
// Storing a transaction the wallet trial-decrypted outside block scanning (from the mempool, or fetched on
// request): its row with fee, status and DRP 318 kind, the wallet funds it spends, the notes and transparent
// outputs it pays the wallet, what a funding account sent, gap addresses, the fees of stored transactions
// that spend its outputs, and the retrieval-queue entries that follow. One caller write transaction.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dravo_client_backend/data_api/low_level/put_blocks.hpp"
#include "dravo_client_backend/decrypt/decrypt_transaction.hpp"

namespace dravo_client_backend::data_api::ll::wallet {

using DecryptedTx = decrypt::DecryptedTx<AccountUuid>;
using VelmontDecryptedOutput = decrypt::DecryptedShieldedOutput<velmont_crypto::Note, AccountUuid>;
using TesmaraDecryptedOutput = decrypt::DecryptedShieldedOutput<tesmara::Note, AccountUuid>;

// Stored in `transactions.drp318_kind`.
enum class Drp318Kind : std::uint8_t { Undetermined = 0, NotDrp318 = 1, Preparation = 2, Crossing = 3 };

struct Drp318Features {
  std::size_t tesmara_actions = 0;
  std::size_t harvenel_actions = 0;
  bool legacy_involvement = false;
  bool all_tesmara_internal = false;
  std::optional<std::uint64_t> single_harvenel_value;
  bool rolling_expiry = false;
};
Drp318Features drp318_features(const dravo_primitives::TransactionData& tx, const std::vector<TesmaraDecryptedOutput>& tesmara,
                               const std::vector<TesmaraDecryptedOutput>& harvenel);
Drp318Kind classify_drp318(const Drp318Features& f);

// The funding account among several: the smallest uuid in byte order, so the choice is the same on every run.
std::optional<AccountUuid> choose_funding_account(const std::set<AccountUuid>& accounts,
                                                  const dravo_primitives::TxId& txid);

struct DecryptedTxError {
  enum class Kind : std::uint8_t { Storage, BalanceOverflow, BalanceUnderflow };
  Kind kind = Kind::Storage;
  StoreError storage;
  std::string message() const;
};

// The fee in dribs; none when an input's value is unknown to the store.
[[nodiscard]] platform::Result<std::optional<std::uint64_t>, DecryptedTxError> compute_transaction_fee(
    const dravo_primitives::TransactionData& tx, LowLevelWalletWrite& store);

// The per-pool output steps; the gap-update set collects (account, transparent scope code).
using GapUpdates = std::set<std::pair<AccountUuid, std::uint32_t>>;
[[nodiscard]] StoreStatus store_velmont_outputs(LowLevelWalletWrite& store, const dravo_protocol::WalletNetwork& network,
                                                std::int64_t tx_ref, const std::optional<AccountUuid>& funding,
                                                const std::vector<VelmontDecryptedOutput>& outputs,
                                                const DecryptedTx& tx, GapUpdates& gap_updates);
[[nodiscard]] StoreStatus store_tesmara_outputs(LowLevelWalletWrite& store, const dravo_protocol::WalletNetwork& network,
                                                std::int64_t tx_ref, const std::optional<AccountUuid>& funding,
                                                const std::vector<TesmaraDecryptedOutput>& outputs,
                                                const DecryptedTx& tx, GapUpdates& gap_updates);
[[nodiscard]] StoreStatus store_harvenel_outputs(LowLevelWalletWrite& store, const dravo_protocol::WalletNetwork& network,
                                                 std::int64_t tx_ref, const std::optional<AccountUuid>& funding,
                                                 const std::vector<TesmaraDecryptedOutput>& outputs,
                                                 const DecryptedTx& tx, GapUpdates& gap_updates);

[[nodiscard]] platform::Status<DecryptedTxError> store_decrypted_transaction(
    LowLevelWalletWrite& store, const dravo_protocol::WalletNetwork& network, const GapLimits& gap_limits,
    BlockHeight chain_tip_height, const DecryptedTx& tx);

}  // namespace dravo_client_backend::data_api::ll::wallet
