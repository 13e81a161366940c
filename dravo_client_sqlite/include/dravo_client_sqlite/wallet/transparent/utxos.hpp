#pragma once
// Reading received transparent outputs back: one output by outpoint, the spendable outputs of a set of
// addresses, and an account's selection for a proposal, largest first until the target net of the fee is
// covered. Also the anchor check that refuses anchors inside ranges not yet scanned.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "dravo_protocol/network.hpp"
#include "dravo_transparent/address.hpp"
#include "dravo_transparent/builder.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/accounts/account.hpp"
#include "dravo_client_sqlite/wallet/common/note_selection_sql.hpp"
#include "dravo_client_sqlite/wallet/notes/confirmations.hpp"

namespace dravo_client_sqlite::wallet {

enum class CoinbaseFilter : std::uint8_t { All = 0, CoinbaseOnly = 1, NonCoinbaseOnly = 2 };

// One received transparent output as the spend paths need it.
struct StoredTransparentUtxo {
  dravo_transparent::OutPoint outpoint;
  std::uint64_t value = 0;
  std::vector<std::uint8_t> script;
  dravo_transparent::TransparentAddress recipient;
  std::optional<std::uint32_t> mined_height;
  AccountUuid account{};
  // 0 external, 1 internal, 2 ephemeral; absent for an imported (foreign) address.
  std::optional<std::uint32_t> key_scope;
  // The account that contributed most to the inputs of the creating transaction.
  std::optional<AccountUuid> funding_account;
  // Bytes of the script that will unlock an output of an imported script address.
  std::optional<std::uint64_t> estimated_unlocking_script_size;
  friend bool operator==(const StoredTransparentUtxo&, const StoredTransparentUtxo&) = default;
};
using SpendableTransparentOutput = StoredTransparentUtxo;

// A row with the named columns txid, output_index, script, value_drib, received_height, account_uuid,
// key_scope and creating_tx_id.
[[nodiscard]] StoreResult<StoredTransparentUtxo> decode_transparent_utxo_row(sql::Connection& conn,
                                                                            const sql::Row& row);

// Without a target height any stored output matches; with one, only an unspent one of an unexpired
// transaction.
[[nodiscard]] StoreResult<std::optional<StoredTransparentUtxo>> get_transparent_utxo(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, const dravo_transparent::OutPoint& outpoint,
    std::optional<std::uint32_t> target_height);

// The eligible outputs received at any of `addresses`, ordered by address string and output index.
[[nodiscard]] StoreResult<std::vector<SpendableTransparentOutput>> spendable_transparent_outputs(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
    std::span<const dravo_transparent::TransparentAddress> addresses, std::uint32_t target_height,
    const ConfirmationsPolicy& policy, CoinbaseFilter coinbase_filter, const std::optional<NoteLockContext>& locks);

// What a transparent selection must cover: a value net of the fee, or everything.
struct TransparentSelectionAll {};
using TransparentSelectionTarget = std::variant<std::uint64_t, TransparentSelectionAll>;

// An account's spendable outputs, largest first, until the target net of the fee is covered or
// `max_outputs` are taken. An allow-list, even an empty one, restricts the receiving addresses; the
// outputs in `exclude` are passed over.
[[nodiscard]] StoreResult<std::vector<StoredTransparentUtxo>> select_spendable_transparent_outputs(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, const AccountUuid& account,
    std::uint32_t target_height, const ConfirmationsPolicy& policy, CoinbaseFilter coinbase_filter,
    const std::optional<std::vector<dravo_transparent::TransparentAddress>>& allow_list,
    const TransparentSelectionTarget& target, std::size_t max_outputs, const std::optional<NoteLockContext>& locks,
    std::span<const dravo_transparent::OutPoint> exclude = {});

// The standard P2PKH input size, counted for every output.
std::size_t transparent_input_size(const StoredTransparentUtxo& utxo);

// True when an unscanned range at or below the anchor lies in the shard that contains it.
[[nodiscard]] StoreResult<bool> anchor_in_unscanned_range(sql::Connection& conn, std::uint32_t anchor_height,
                                                         std::string_view table_prefix);

// Bytes of an unlocking script for a redeem script, with 73-byte placeholder signatures; none when the
// script is not a form the wallet can sign (multisignature or single key).
std::optional<std::uint64_t> unlocking_script_size(std::span<const dravo_transparent::Opcode> redeem_script);

}  // namespace dravo_client_sqlite::wallet
