#pragma once
// Storing a transparent output that pays one of the wallet's addresses: its transaction row, the output
// row, any spend of it the store already knows, and the exposure and gap bookkeeping of the receiving
// address.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <tuple>
#include <vector>

#include "dravo_address/parse.hpp"
#include "dravo_protocol/network.hpp"
#include "dravo_transparent/address.hpp"
#include "dravo_transparent/builder.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/accounts/account.hpp"
#include "dravo_client_sqlite/wallet/wallet_db.hpp"

namespace dravo_client_sqlite::wallet {

struct ReceivedTransparentOutput {
  dravo_transparent::OutPoint outpoint;
  std::uint64_t value = 0;
  std::vector<std::uint8_t> script;
  dravo_transparent::TransparentAddress recipient;
  // Absent when seen in the mempool or its block is not known; never means "unmined".
  std::optional<std::uint32_t> mined_height;
};

struct StoredReceivedOutput {
  AccountUuid account{};
  std::int64_t key_scope = 0;  // the stored code: 0, 1, 2 or -1
  std::int64_t output_id = 0;
  friend bool operator==(const StoredReceivedOutput&, const StoredReceivedOutput&) = default;
};

// `known_unspent`: the chain's UTXO set says the output is unspent, so it is recorded as unspent up to
// the scan-queue tip. AddressNotRecognized (nothing written) for an address the wallet does not have.
[[nodiscard]] StoreResult<StoredReceivedOutput> put_received_transparent_output(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, const TransparentGapLimits& gap_limits,
    const ReceivedTransparentOutput& output, std::uint32_t observation_height, bool known_unspent);

// Records the earliest exposure height of the addresses the transaction paid or spent from, and keeps
// their gap windows filled.
[[nodiscard]] StoreResult<platform::Unit> update_address_exposure_for_transaction(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, const TransparentGapLimits& gap_limits,
    const std::array<std::uint8_t, 32>& txid, std::uint32_t height);

// The transaction that spends the outpoint, from the spend map (earliest mined first) or the spend
// locators (recorded as mined); none when no spender is known.
[[nodiscard]] StoreResult<std::optional<std::int64_t>> find_known_spender(sql::Connection& conn,
                                                                         const dravo_transparent::OutPoint& outpoint);

// The txids holding an output, in any pool, received at the address row of that transparent receiver;
// once per output.
[[nodiscard]] StoreResult<std::vector<std::array<std::uint8_t, 32>>> txids_received_at_address(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
    const dravo_transparent::TransparentAddress& address);

// The caller's analysis of one transparent output of a decrypted transaction.
struct TransparentOutputAnalysis {
  ReceivedTransparentOutput output;
  std::optional<AccountUuid> receiving_account;      // the recipient is a wallet address
  std::optional<std::uint32_t> receiving_child_index;
  std::optional<AccountUuid> sending_account;        // a wallet account funded the transaction
};
// (account, child index) pairs of receiving addresses, for the caller's gap upkeep.
using UsedTransparentReceivers = std::set<std::pair<AccountUuid, std::uint32_t>>;

// Every transparent output of the stored transaction `tx_id`, in output order: received ones stored and
// queued for a spend search, paid ones recorded as sent outputs. The first error stops the loop.
[[nodiscard]] StoreResult<platform::Unit> store_transaction_transparent_outputs(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, const TransparentGapLimits& gap_limits,
    std::int64_t tx_id, std::span<const TransparentOutputAnalysis> outputs, std::uint32_t observation_height,
    UsedTransparentReceivers& used_receivers);

// The stored wallet address that a payment to `receiver` reaches: for a transparent receiver the address
// row (of any account) caching it; for any other receiver the first of the account's external addresses
// holding it. DecodingError when a stored text read does not decode for the network.
[[nodiscard]] StoreResult<std::optional<dravo_address::ParsedAddress>> find_wallet_address_for_receiver(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, const AccountUuid& account,
    const dravo_address::ReceiverItem& receiver);
// The P2PKH or P2SH receiver item of a transparent address.
dravo_address::ReceiverItem transparent_receiver_item(const dravo_transparent::TransparentAddress& address);

}  // namespace dravo_client_sqlite::wallet
