#pragma once
// Handing out receiving addresses of an account and recording that they were handed out. Both run
// inside the caller's write transaction.
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/accounts/account.hpp"
#include "dravo_client_sqlite/wallet/transparent/address_metadata.hpp"
#include "dravo_client_sqlite/wallet/transparent/address_rows.hpp"
#include "dravo_client_sqlite/wallet/wallet_db.hpp"

namespace dravo_client_sqlite::wallet {

// What a reserved transparent address is: always exposed, inside the gap.
using TransparentAddressInfo = TransparentAddressMetadata;

// The first diversifier index the shielded path tries at `now`: the seconds since the epoch plus
// 2,817,325,936, saturating at 2^64 - 1. A time before the epoch is a broken invariant.
DiversifierIndex clock_diversifier_index(std::chrono::system_clock::time_point now);

// The next unified address of the account for the request, exposed at the chain tip. Requests that need
// a transparent receiver take the lowest unexposed index of the external gap window; the others a fresh
// index from the clock. Nothing for an unknown account.
[[nodiscard]] StoreResult<std::optional<std::pair<UnifiedAddress, DiversifierIndex>>> expose_next_address(
    sql::Connection& conn, const WalletNetwork& network, std::chrono::system_clock::time_point now,
    const AccountUuid& account, const AddressRequest& request, const TransparentGapLimits& gap_limits);

// The next n unexposed addresses of the scope's gap window, marked exposed at the chain tip, ascending.
// Fewer than n free is ReachedGapLimit and marks nothing.
[[nodiscard]] StoreResult<std::vector<std::pair<TransparentAddress, TransparentAddressInfo>>>
reserve_transparent_addresses(sql::Connection& conn, const WalletNetwork& network, std::int64_t account_id,
                              std::uint32_t key_scope, std::uint32_t gap_limit, std::uint32_t n);

// The wallet's chain tip: one less than the largest range end of the scan queue (0 for an end of 0);
// ChainHeightUnknown for an empty queue.
[[nodiscard]] StoreResult<std::uint32_t> exposure_tip_height(sql::Connection& conn);

}  // namespace dravo_client_sqlite::wallet
