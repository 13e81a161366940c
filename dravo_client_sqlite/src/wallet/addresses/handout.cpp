/*
 * Hands out addresses and records the chain height at which they were exposed. A request that does
 * not require a transparent receiver gets an index derived from the clock, while one that does
 * must take a child index inside the gap window. Reserving several transparent addresses selects
 * them first and marks them in one update. Both routes need a known chain tip, since the exposure
 * height is taken from it.
 */
#include "dravo_client_sqlite/wallet/addresses/handout.hpp"

#include <limits>

#include "dravo_client_sqlite/error/store_error_sources.hpp"
#include "platform/panic.hpp"
#include "dravo_client_sqlite/wallet/accounts/queries.hpp"
#include "dravo_client_sqlite/wallet/scanning/scan_queue.hpp"
#include "wallet/transparent/gap_limits.hpp"

namespace dravo_client_sqlite::wallet {

namespace {

using GK = AddressGenerationError::Kind;
using R = ReceiverRequirement;

// Seconds between the epoch and the origin of clock-derived indexes, subtracted from 2^32.
constexpr std::uint64_t kClockIndexOffset = 2817325936ull;

// Compares against the maximum minus b so that the test itself cannot wrap: 4294967290 plus 10
// gives 4294967295 instead of 4.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

}  // namespace

// Adds the offset to the clock's seconds and stores the sum with its lowest byte first. Even at
// zero seconds the sum is 2817325936, above 2147483647, the largest non-hardened child index, so
// these indexes stay clear of the transparent ones. A time before the epoch panics.
DiversifierIndex clock_diversifier_index(std::chrono::system_clock::time_point now) {
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (since < 0) platform::panic("system time is valid");
  const auto secs = static_cast<std::uint64_t>(since);
  // The limit is tested before adding, because an unsigned sum would wrap round to a small index.
  const std::uint64_t v = secs > std::numeric_limits<std::uint64_t>::max() - kClockIndexOffset
                              ? std::numeric_limits<std::uint64_t>::max()
                              : secs + kClockIndexOffset;
  DiversifierIndex d;
  for (int i = 0; i < 8; ++i) d.bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return d;
}

// Turns an absent tip into an error, as an address cannot be marked exposed without a height.
StoreResult<std::uint32_t> exposure_tip_height(sql::Connection& conn) {
  BRELM_TRY(tip, chain_tip_height(conn));
  if (!tip) return platform::err(WalletStoreError::chain_height_unknown());
  return *tip;
}

StoreResult<std::optional<std::pair<UnifiedAddress, DiversifierIndex>>> expose_next_address(
    sql::Connection& conn, const WalletNetwork& network, std::chrono::system_clock::time_point now,
    const AccountUuid& account_uuid, const AddressRequest& request, const TransparentGapLimits& gap_limits) {
  using Out = std::optional<std::pair<UnifiedAddress, DiversifierIndex>>;
  BRELM_TRY(account, get_account(conn, network, account_uuid));
  // An unknown account is an empty result here, distinct from the errors for requests that cannot
  // be met.
  if (!account) return Out{};
  const UnifiedIncomingViewingKey uivk = account_uivk(account->viewing_key);
  auto resolved = resolve_address_request(uivk, request);
  if (!resolved) return platform::err(address_generation_error(resolved.error()));

  std::optional<std::pair<UnifiedAddress, DiversifierIndex>> chosen;
  if (resolved->p2pkh != R::Require) {
    // Shielded path: a fresh index from the clock, above every transparent child index.
    auto lookup = conn.prepare(
        "SELECT exposed_at_height FROM addresses WHERE account_id = :account_id AND key_scope = :key_scope "
        "AND diversifier_index_be = :diversifier_index_be");
    if (!lookup) return platform::err(std::move(lookup).error());
    DiversifierIndex c = clock_diversifier_index(now);
    for (;;) {
      auto found = find_address(uivk, c, request);
      if (!found) return platform::err(address_generation_error(found.error()));
      BRELM_TRY_VOID(lookup->bind_named({{":account_id", account->id},
                                         {":key_scope", kKeyScopeExternal},
                                         {":diversifier_index_be", diversifier_index_be(found->second)}}));
      BRELM_TRY(more, lookup->step());
      bool taken = false;
      if (more) {
        BRELM_TRY(exposed, lookup->row().get<std::optional<std::int64_t>>(0));
        // A row may exist for an address that was generated but never given out. Only a non-null
        // exposure height makes the index taken; a missing row or a null height leaves it free.
        taken = exposed.has_value();
      }
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
      // must come before the next pass.
      lookup->reset();
      if (!taken) {
        chosen = std::move(found).value();
        break;
      }
      // The counter advances from c, not from the index found: a later pass may meet it again.
      if (!c.increment()) {
        AddressGenerationError e;
        e.kind = GK::DiversifierSpaceExhausted;
        return platform::err(address_generation_error(e));
      }
    }
  } else {
    const std::uint32_t g = gap_limits.external;
    BRELM_TRY(start, find_gap_start(conn, account->id, kKeyScopeExternal, g));
    // Generation runs before the candidates are read, so that addresses it adds to the window can
    // be chosen below.
    if (start) {
      BRELM_TRY_VOID(generate_address_for_account(conn, network, account->id, kKeyScopeExternal,
                                                  transparent_bearing_request(), start->value(),
                                                  gap_window_end(start->value(), g), true));
    }
    BRELM_TRY(window, unexposed_gap_addresses(conn, network, account->id, kKeyScopeExternal, g, g));
    for (const ReservableAddress& candidate : window.second) {
      const DiversifierIndex j = drp32::diversifier_index_from(candidate.child_index);
      // The index is fixed by the transparent child, so the search cannot move it. A child whose
      // index cannot carry the other requested receivers is skipped: if 4 fails and 5 works, 5 is
      // handed out.
      auto ua = dravo_keys::unified_address_at_index(uivk, j, request);
      if (ua) {
        chosen.emplace(std::move(ua).value(), j);
        break;
      }
    }
    // The error names the index just past the window: a window starting at 5 with a limit of 10
    // reports 15.
    if (!chosen)
      return platform::err(
          WalletStoreError::reached_gap_limit(kKeyScopeExternal, saturating_add(window.first.value(), g)));
  }

  // Read before the write, so an unknown tip ends the call without marking the chosen address as
  // exposed.
  BRELM_TRY(tip, exposure_tip_height(conn));
  BRELM_TRY_VOID(upsert_address(conn, network, account->id, chosen->second, chosen->first, tip, true));
  return Out(std::move(chosen));
}

// Reserves exactly n addresses or none. If 5 are wanted and 3 are available, it fails before the
// update and exposes nothing. Asking for zero returns early and so works without a chain tip.
StoreResult<std::vector<std::pair<TransparentAddress, TransparentAddressInfo>>> reserve_transparent_addresses(
    sql::Connection& conn, const WalletNetwork& network, std::int64_t account_id, std::uint32_t key_scope,
    std::uint32_t gap_limit, std::uint32_t n) {
  std::vector<std::pair<TransparentAddress, TransparentAddressInfo>> out;
  if (n == 0) return out;
  BRELM_TRY(window, select_reservable_addresses(conn, network, account_id, key_scope, gap_limit, n));
  const NonHardenedChildIndex start = window.first;
  if (window.second.size() < n)
    return platform::err(WalletStoreError::reached_gap_limit(key_scope, saturating_add(start.value(), gap_limit)));
  BRELM_TRY(tip, exposure_tip_height(conn));
  std::vector<std::int64_t> ids;
  ids.reserve(window.second.size());
  // These are row ids of the addresses table, not child indexes, because the update selects by id.
  for (const auto& r : window.second) ids.push_back(r.id);
  BRELM_TRY_VOID(conn.execute("UPDATE addresses SET exposed_at_height = :chain_tip_height WHERE id IN rarray(:reserved_ptr)",
                              {{":chain_tip_height", tip}, {":reserved_ptr", sql::int_array(std::move(ids))}}));
  // The result is dereferenced directly, so key_scope must be a code that custom accepts.
  const TransparentKeyScope scope = *TransparentKeyScope::custom(key_scope);
  for (const auto& r : window.second) {
    TransparentAddressInfo info;
    info.scope = scope;
    info.child_index = r.child_index;
    // The start is the one found before the update, so each exposure is described relative to the
    // window the addresses were selected from.
    info.exposure = exposure_for(tip, r.child_index, start, gap_limit);
    out.emplace_back(r.address, std::move(info));
  }
  return out;
}

}  // namespace dravo_client_sqlite::wallet
