#include "wallet/transparent/gap_limits.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "drp32/drp32.hpp"

#include "dravo_client_sqlite/error/store_error_sources.hpp"

namespace dravo_client_sqlite::wallet {

namespace {

using GK = AddressGenerationError::Kind;

WalletStoreError scope_unsupported(std::uint32_t key_scope) {
  AddressGenerationError e;
  e.kind = GK::UnsupportedTransparentKeyScope;
  e.value = key_scope;
  return address_generation_error(e);
}

// Whether every index of [start, end) already has its derived row: the account's row of the scope at the
// child's diversifier index, holding that child index and a cached receiver that no imported row shares.
// Storing the window again then changes nothing (each insert meets its row, no imported row is adopted),
// so the keys need not be loaded nor the addresses derived; a sync stores a transparent output per block.
StoreResult<bool> gap_window_stored(sql::Connection& conn, std::int64_t account_id, std::uint32_t key_scope,
                                    std::uint32_t start, std::uint32_t end) {
  if (start >= end) return true;
  auto st = conn.prepare_cached(
      "SELECT a.transparent_child_index, a.diversifier_index_be FROM addresses a "
      "WHERE a.account_id = :account_id AND a.key_scope = :key_scope "
      "AND a.transparent_child_index >= :start AND a.transparent_child_index < :end "
      "AND a.cached_transparent_receiver_address IS NOT NULL "
      "AND NOT EXISTS (SELECT 1 FROM addresses f WHERE f.key_scope = :foreign_scope "
      "AND f.cached_transparent_receiver_address = a.cached_transparent_receiver_address)");
  if (!st) return platform::err(std::move(st).error());
  BRELM_TRY_VOID((*st)->bind_named({{":account_id", account_id},
                                    {":key_scope", std::int64_t{key_scope}},
                                    {":start", start},
                                    {":end", end},
                                    {":foreign_scope", kKeyScopeForeign}}));
  std::vector<bool> held(end - start, false);
  for (;;) {
    BRELM_TRY(more, (*st)->step());
    if (!more) break;
    BRELM_TRY(child, (*st)->row().get<std::int64_t>(0));
    BRELM_TRY(index_be, (*st)->row().get<std::optional<sql::Blob>>(1));
    if (child < start || child >= end || !index_be) continue;
    const auto at = static_cast<std::uint32_t>(child);
    if (*index_be == diversifier_index_be(drp32::diversifier_index_from_u32(at))) held[at - start] = true;
  }
  return std::all_of(held.begin(), held.end(), [](bool h) { return h; });
}

}  // namespace

std::optional<std::uint32_t> gap_limit_for_scope(const TransparentGapLimits& limits, std::uint32_t key_scope) {
  switch (key_scope) {
    case 0: return limits.external;
    case 1: return limits.internal;
    case 2: return limits.ephemeral;
    default: return std::nullopt;
  }
}

std::uint32_t gap_window_end(std::uint32_t start, std::uint32_t gap_limit) {
  const std::uint32_t sum = start > std::numeric_limits<std::uint32_t>::max() - gap_limit
                                ? std::numeric_limits<std::uint32_t>::max()
                                : start + gap_limit;
  return std::min(sum, NonHardenedChildIndex::kMax);
}

StoreResult<std::optional<NonHardenedChildIndex>> find_gap_start(sql::Connection& conn, std::int64_t account_id,
                                                                 std::uint32_t key_scope, std::uint32_t gap_limit) {
  if (key_scope > 2) return platform::err(scope_unsupported(key_scope));
  // The rows of `v_address_first_use` for the account and scope that have a first use, read through the
  // tables' address indexes: one per address row of the scope with a mined use credited to the account
  // (the view's groups, over the notes of all three pools and the transparent outputs), so the window sees
  // the same indexes. Every stored transparent output asks this, and the view itself groups every use of
  // the wallet first, which grows with the chain.
  auto st = conn.prepare_cached(
      "WITH used AS ("
      " SELECT a.transparent_child_index FROM addresses a"
      " WHERE a.key_scope = :key_scope AND a.transparent_child_index IS NOT NULL AND ("
      "  EXISTS (SELECT 1 FROM transparent_received_outputs u JOIN transactions t ON t.id_tx = u.transaction_id"
      "   WHERE u.address_id = a.id AND u.account_id = :account_id AND t.mined_height IS NOT NULL)"
      "  OR EXISTS (SELECT 1 FROM tesmara_received_notes u JOIN transactions t ON t.id_tx = u.transaction_id"
      "   WHERE u.address_id = a.id AND u.account_id = :account_id AND t.mined_height IS NOT NULL)"
      "  OR EXISTS (SELECT 1 FROM harvenel_received_notes u JOIN transactions t ON t.id_tx = u.transaction_id"
      "   WHERE u.address_id = a.id AND u.account_id = :account_id AND t.mined_height IS NOT NULL)"
      "  OR EXISTS (SELECT 1 FROM velmont_received_notes u JOIN transactions t ON t.id_tx = u.transaction_id"
      "   WHERE u.address_id = a.id AND u.account_id = :account_id AND t.mined_height IS NOT NULL))"
      "), offsets AS ("
      " SELECT transparent_child_index,"
      "  LEAD(transparent_child_index) OVER (ORDER BY transparent_child_index) AS next_child_index"
      " FROM used"
      ") "
      // Both neighbours are used, so the gap between them is one less than their difference.
      "SELECT transparent_child_index + 1, next_child_index - transparent_child_index - 1 AS gap_len "
      "FROM offsets WHERE gap_len >= :gap_limit OR next_child_index IS NULL "
      "ORDER BY transparent_child_index LIMIT 1");
  if (!st) return platform::err(std::move(st).error());
  BRELM_TRY_VOID((*st)->bind_named(
      {{":account_id", account_id}, {":key_scope", std::int64_t{key_scope}}, {":gap_limit", gap_limit}}));
  BRELM_TRY(more, (*st)->step());
  if (!more) return std::optional<NonHardenedChildIndex>(NonHardenedChildIndex::zero());
  BRELM_TRY(start, (*st)->row().get<std::uint32_t>(0));
  // 2^31: the last index is used and no gap is left.
  return NonHardenedChildIndex::try_from_u32(start);
}

StoreResult<platform::Unit> generate_gap_addresses(sql::Connection& conn, const WalletNetwork& network,
                                                   const TransparentGapLimits& limits, std::int64_t account_id,
                                                   std::uint32_t key_scope, const AddressRequest& request,
                                                   bool require_key) {
  const auto gap_limit = gap_limit_for_scope(limits, key_scope);
  if (!gap_limit) return platform::err(scope_unsupported(key_scope));
  BRELM_TRY(start, find_gap_start(conn, account_id, key_scope, *gap_limit));
  if (!start) return platform::Unit{};
  const std::uint32_t end = gap_window_end(start->value(), *gap_limit);
  // A missing key is an error only when required; otherwise a complete window is all there is to it.
  if (!require_key) {
    BRELM_TRY(stored, gap_window_stored(conn, account_id, key_scope, start->value(), end));
    if (stored) return platform::Unit{};
  }
  return generate_address_for_account(conn, network, account_id, key_scope, request, start->value(),
                                      end, require_key);
}

StoreResult<platform::Unit> generate_gap_addresses(sql::Connection& conn, const WalletNetwork& network,
                                                   const TransparentGapLimits& limits, std::int64_t account_id,
                                                   const std::optional<UnifiedFullViewingKey>& ufvk,
                                                   std::uint32_t key_scope, const AddressRequest& request,
                                                   bool require_key) {
  const auto gap_limit = gap_limit_for_scope(limits, key_scope);
  if (!gap_limit) return platform::err(scope_unsupported(key_scope));
  BRELM_TRY(start, find_gap_start(conn, account_id, key_scope, *gap_limit));
  if (!start) return platform::Unit{};
  const std::uint32_t end = gap_window_end(start->value(), *gap_limit);
  if (!require_key) {
    BRELM_TRY(stored, gap_window_stored(conn, account_id, key_scope, start->value(), end));
    if (stored) return platform::Unit{};
  }
  return generate_address_range(conn, network, account_id, ufvk, key_scope, request, start->value(), end,
                                require_key);
}

StoreResult<std::pair<NonHardenedChildIndex, std::vector<ReservableAddress>>> select_reservable_addresses(
    sql::Connection& conn, const WalletNetwork& network, std::int64_t account_id, std::uint32_t key_scope,
    std::uint32_t gap_limit, std::uint32_t n) {
  BRELM_TRY(start, find_gap_start(conn, account_id, key_scope, gap_limit));
  if (!start) {
    AddressGenerationError e;
    e.kind = GK::DiversifierSpaceExhausted;
    return platform::err(address_generation_error(e));
  }
  auto st = conn.prepare(
      "SELECT id, transparent_child_index, cached_transparent_receiver_address FROM addresses "
      "WHERE account_id = :account_id AND key_scope = :key_scope "
      "AND transparent_child_index >= :gap_start AND transparent_child_index < :gap_end "
      "AND exposed_at_height IS NULL ORDER BY transparent_child_index LIMIT :n");
  if (!st) return platform::err(std::move(st).error());
  BRELM_TRY_VOID(st->bind_named({{":account_id", account_id},
                                 {":key_scope", std::int64_t{key_scope}},
                                 {":gap_start", start->value()},
                                 {":gap_end", gap_window_end(start->value(), gap_limit)},
                                 {":n", n}}));
  std::vector<ReservableAddress> rows;
  for (;;) {
    BRELM_TRY(more, st->step());
    if (!more) break;
    const sql::Row row = st->row();
    BRELM_TRY(id, row.get<std::int64_t>(0));
    BRELM_TRY(child, row.get<std::optional<std::int64_t>>(1));
    std::optional<NonHardenedChildIndex> child_index;
    if (child) {
      if (*child < 0 || *child > NonHardenedChildIndex::kMax)
        return platform::err(WalletStoreError::corrupted_data("Illegal transparent child index " + std::to_string(*child)));
      child_index = NonHardenedChildIndex::from_u32(static_cast<std::uint32_t>(*child));
    }
    BRELM_TRY(cached, row.get<std::optional<std::string>>(2));
    if (!child_index || !cached) continue;
    auto address = dravo_transparent::decode_transparent_address(network, *cached);
    if (!address) return platform::err(WalletStoreError::transparent_address(address.error().message()));
    rows.push_back(ReservableAddress{id, *child_index, *address});
  }
  return std::pair{*start, std::move(rows)};
}

}  // namespace dravo_client_sqlite::wallet
