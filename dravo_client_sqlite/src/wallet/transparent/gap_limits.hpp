#pragma once
// The transparent gap window: for each account and derived key scope a run of unused addresses is kept
// ahead of the last used one, so that a wallet restored from the same keys finds every address that can
// have received funds.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/transparent/address_rows.hpp"
#include "dravo_client_sqlite/wallet/wallet_db.hpp"

namespace dravo_client_sqlite::wallet {

// The gap limit of scope 0, 1 or 2; none for any other code.
std::optional<std::uint32_t> gap_limit_for_scope(const TransparentGapLimits& limits, std::uint32_t key_scope);

// The end (exclusive) of the window [start, start + gap_limit), held below 2^31.
std::uint32_t gap_window_end(std::uint32_t start, std::uint32_t gap_limit);

// The first index after a used one that `gap_limit` unused indexes follow; 0 when nothing of the scope
// is used; none when the last index is used. An address counts as used once a mined transaction paid
// it. A scope code above 2 is AddressGeneration(UnsupportedTransparentKeyScope).
[[nodiscard]] StoreResult<std::optional<NonHardenedChildIndex>> find_gap_start(sql::Connection& conn,
                                                                               std::int64_t account_id,
                                                                               std::uint32_t key_scope,
                                                                               std::uint32_t gap_limit);

// Derives and stores the addresses of the scope's window; nothing when the index space is exhausted.
// This form loads the account's key itself (AccountUnknown when the row is gone).
[[nodiscard]] StoreResult<platform::Unit> generate_gap_addresses(sql::Connection& conn, const WalletNetwork& network,
                                                                 const TransparentGapLimits& limits,
                                                                 std::int64_t account_id, std::uint32_t key_scope,
                                                                 const AddressRequest& request, bool require_key);
// The same with the key the caller already holds.
[[nodiscard]] StoreResult<platform::Unit> generate_gap_addresses(sql::Connection& conn, const WalletNetwork& network,
                                                                 const TransparentGapLimits& limits,
                                                                 std::int64_t account_id,
                                                                 const std::optional<UnifiedFullViewingKey>& ufvk,
                                                                 std::uint32_t key_scope, const AddressRequest& request,
                                                                 bool require_key);
// Account creation's name for the first form.
[[nodiscard]] inline StoreResult<platform::Unit> fill_gap_addresses(sql::Connection& conn, const WalletNetwork& network,
                                                                    const TransparentGapLimits& limits,
                                                                    std::int64_t account_id, std::uint32_t key_scope,
                                                                    const AddressRequest& request, bool require_key) {
  return generate_gap_addresses(conn, network, limits, account_id, key_scope, request, require_key);
}

struct ReservableAddress {
  std::int64_t id = 0;
  NonHardenedChildIndex child_index = NonHardenedChildIndex::zero();
  TransparentAddress address;
};

// The gap start and up to n unexposed rows of the window, ascending. No gap start is
// AddressGeneration(DiversifierSpaceExhausted).
[[nodiscard]] StoreResult<std::pair<NonHardenedChildIndex, std::vector<ReservableAddress>>> select_reservable_addresses(
    sql::Connection& conn, const WalletNetwork& network, std::int64_t account_id, std::uint32_t key_scope,
    std::uint32_t gap_limit, std::uint32_t n);
// The address handout's name for the same selection.
[[nodiscard]] inline StoreResult<std::pair<NonHardenedChildIndex, std::vector<ReservableAddress>>>
unexposed_gap_addresses(sql::Connection& conn, const WalletNetwork& network, std::int64_t account_id,
                        std::uint32_t key_scope, std::uint32_t gap_limit, std::uint32_t n) {
  return select_reservable_addresses(conn, network, account_id, key_scope, gap_limit, n);
}

}  // namespace dravo_client_sqlite::wallet
