#pragma once
// Which account and scope own each transparent receiver the wallet knows, where each scope's gap
// starts, and the listing of one account's receivers with their metadata.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/accounts/account.hpp"
#include "dravo_client_sqlite/wallet/transparent/address_metadata.hpp"
#include "dravo_client_sqlite/wallet/transparent/address_rows.hpp"

namespace dravo_client_sqlite::wallet {

struct ReceiverOwner {
  AccountUuid account{};
  std::optional<TransparentKeyScope> scope;  // none for an imported standalone receiver
  friend bool operator==(const ReceiverOwner&, const ReceiverOwner&) = default;
};

// Every cached receiver of `addresses`, plus each account's default external address where no row
// holds it (a stored row's scope wins).
[[nodiscard]] StoreResult<std::map<TransparentAddress, ReceiverOwner>> get_transparent_receiver_owners(
    sql::Connection& conn, const WalletNetwork& network);

// Scope code -> (gap limit, gap start); foreign and exhausted scopes have no entry.
using GapPositions = std::unordered_map<std::uint32_t, std::pair<std::uint32_t, NonHardenedChildIndex>>;
[[nodiscard]] StoreResult<GapPositions> transparent_gap_positions(sql::Connection& conn, std::int64_t account_id,
                                                                  const TransparentGapLimits& limits,
                                                                  std::span<const std::int64_t> scopes);

// The account's derived receivers of the given scopes; with a depth, only those exposed within it
// below the tip; with `exclude_used`, only those that never received an output. Imported receivers
// are skipped.
[[nodiscard]] StoreResult<std::map<TransparentAddress, TransparentAddressMetadata>> list_transparent_receivers(
    sql::Connection& conn, const WalletNetwork& network, const TransparentGapLimits& limits,
    const AccountUuid& account, std::span<const KeyScope> scopes, std::optional<std::uint32_t> exposure_depth,
    bool exclude_used);

}  // namespace dravo_client_sqlite::wallet
