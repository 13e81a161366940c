/*
 * Answers which wallet account owns each transparent address, and lists one account's receivers
 * with their scope, child index, next check time and exposure. Both start from rows of the
 * addresses table whose cached transparent address is set, and build a map keyed by the decoded
 * address. The owner map is then topped up with each account's default address, while the listing
 * first computes gap positions for the requested scopes and consults them for every row. Nothing
 * here writes to the database.
 */
#include "dravo_client_sqlite/wallet/transparent/receivers.hpp"

#include "platform/log.hpp"
#include "dravo_client_sqlite/wallet/accounts/queries.hpp"
#include "dravo_client_sqlite/wallet/addresses/handout.hpp"
#include "dravo_client_sqlite/wallet/addresses/transparent.hpp"
#include "dravo_client_sqlite/wallet/notes/locks.hpp"
#include "wallet/transparent/gap_limits.hpp"
#include "wallet/store_helpers.hpp"

namespace dravo_client_sqlite::wallet {

namespace {
namespace dt = dravo_transparent;
}  // namespace

// Works in two passes: stored rows first, then the default address of each account. A scope with
// no transparent counterpart is not skipped here, unlike in list_transparent_receivers, so such
// addresses still resolve to an owner.
StoreResult<std::map<TransparentAddress, ReceiverOwner>> get_transparent_receiver_owners(sql::Connection& conn,
                                                                                         const WalletNetwork& network) {
  std::map<TransparentAddress, ReceiverOwner> out;
  std::optional<WalletStoreError> failure;
  auto walk = conn.query_each(
      "SELECT addresses.cached_transparent_receiver_address, accounts.uuid, addresses.key_scope FROM addresses "
      "JOIN accounts ON accounts.id = addresses.account_id WHERE addresses.cached_transparent_receiver_address IS NOT NULL",
      {}, [&](const sql::Row& row) -> sql::SqlResult<platform::Unit> {
        auto stop = [&](WalletStoreError e) -> sql::SqlResult<platform::Unit> {
          // The row callback can only return a SQL error, so the wallet error is parked in failure
          // and a placeholder SQL error ends the walk.
          failure = std::move(e);
          return platform::err(sql::SqlError::of_kind(sql::SqlError::Kind::QueryReturnedNoRows));
        };
        BRELM_TRY(text, row.get<std::string>(0));
        auto address = dt::decode_transparent_address(network, text);
        if (!address) return stop(WalletStoreError::transparent_address(address.error().message()));
        BRELM_TRY(uuid, row.get_array<16>(1));
        BRELM_TRY(code, row.get<std::int64_t>(2));
        auto scope = key_scope_from_code(code);
        if (!scope) return stop(std::move(scope).error());
        // Should two rows hold the same address, the one visited later wins.
        out[*address] = ReceiverOwner{uuid, transparent_key_scope(*scope)};
        return platform::Unit{};
      });
  // Must be tested before walk: after a parked failure, walk holds only the placeholder, and
  // returning that would lose the real cause.
  if (failure) return platform::err(std::move(*failure));
  if (!walk) return platform::err(WalletStoreError(std::move(walk).error()));

  BRELM_TRY(ids, get_account_ids(conn));
  for (const AccountUuid& id : ids) {
    BRELM_TRY(fallback, account_default_transparent_address(conn, network, id));
    // try_emplace leaves an existing entry alone, so an owner found in the addresses table, with
    // its recorded scope, takes precedence over the assumed external scope.
    if (fallback) out.try_emplace(fallback->first, ReceiverOwner{id, TransparentKeyScope::EXTERNAL});
  }
  return out;
}

// Maps each scope to its gap limit and the index where its gap starts. A scope absent from the
// result has no known gap start, and callers have to allow for that.
StoreResult<GapPositions> transparent_gap_positions(sql::Connection& conn, std::int64_t account_id,
                                                    const TransparentGapLimits& limits,
                                                    std::span<const std::int64_t> scopes) {
  GapPositions out;
  for (std::int64_t code : scopes) {
    // Codes outside 0 to 2 are dropped before the unsigned cast, where a negative code would wrap
    // to a huge scope, and before the gap limit is dereferenced without a check.
    if (code < 0 || code > 2) continue;
    const auto scope = static_cast<std::uint32_t>(code);
    const std::uint32_t g = *gap_limit_for_scope(limits, scope);
    BRELM_TRY(start, find_gap_start(conn, account_id, scope, g));
    if (!start) continue;
    out.insert_or_assign(scope, std::pair{g, *start});
  }
  return out;
}

// Fails for an unknown account instead of returning an empty map. One undecodable address, missing
// child index or unusable check time fails the whole call, while addresses of another kind and
// foreign scopes are only skipped.
StoreResult<std::map<TransparentAddress, TransparentAddressMetadata>> list_transparent_receivers(
    sql::Connection& conn, const WalletNetwork& network, const TransparentGapLimits& limits, const AccountUuid& account,
    std::span<const KeyScope> scopes, std::optional<std::uint32_t> exposure_depth, bool exclude_used) {
  std::map<TransparentAddress, TransparentAddressMetadata> out;
  std::optional<std::uint32_t> min_exposure;
  if (exposure_depth) {
    BRELM_TRY(tip, exposure_tip_height(conn));
    // Clamped at zero because the heights are unsigned: tip 100 with depth 10 gives 90, tip 100
    // with depth 150 gives 0. Even a minimum of 0 still excludes addresses never exposed, since a
    // null height fails the SQL comparison.
    min_exposure = tip > *exposure_depth ? tip - *exposure_depth : 0;
  }
  BRELM_TRY(account_row, get_account(conn, network, account));
  if (!account_row) return platform::err(WalletStoreError::account_unknown());

  std::vector<std::int64_t> codes;
  for (KeyScope s : scopes) codes.push_back(key_scope_code(s));
  BRELM_TRY(gaps, transparent_gap_positions(conn, account_row->id, limits, codes));

  // A null minimum height switches the exposure condition off. With exclude_used set, an address
  // drops out as soon as one received output refers to it, whether or not that output was later
  // spent.
  auto st = conn.prepare(
      "SELECT cached_transparent_receiver_address, key_scope, transparent_child_index, "
      "imported_transparent_receiver_pubkey, exposed_at_height, transparent_receiver_next_check_time, "
      "imported_transparent_receiver_script FROM addresses "
      "WHERE account_id = :account_id AND cached_transparent_receiver_address IS NOT NULL "
      "AND key_scope IN rarray(:scopes_ptr) "
      "AND (:min_exposure_height IS NULL OR exposed_at_height >= :min_exposure_height) "
      "AND (NOT :exclude_used OR NOT EXISTS (SELECT 1 FROM transparent_received_outputs tro "
      "WHERE tro.address_id = addresses.id))");
  if (!st) return platform::err(std::move(st).error());
  BRELM_TRY_VOID(st->bind_named({{":account_id", account_row->id},
                                 {":scopes_ptr", sql::int_array(codes)},
                                 {":min_exposure_height", min_exposure},
                                 {":exclude_used", exclude_used}}));
  for (;;) {
    BRELM_TRY(more, st->step());
    if (!more) break;
    const sql::Row row = st->row();
    BRELM_TRY(text, row.get<std::string>(0));
    auto decoded = dravo_keys::decode_address_for_network(network, text);
    if (!decoded) return platform::err(WalletStoreError::corrupted_data("Not a valid Dravo recipient address"));
    const auto* address = std::get_if<TransparentAddress>(&*decoded);
    if (!address) continue;
    BRELM_TRY(code, row.get<std::int64_t>(1));
    BRELM_TRY(scope, key_scope_from_code(code));
    const auto t_scope = transparent_key_scope(scope);
    if (!t_scope) {
      platform::log::warn(kTransparentLogTarget, "Skipping foreign-scoped address " + text +
                                                     ": transparent-key-import feature is not enabled");
      continue;
    }
    // Read only after the scope test, so foreign rows skipped above need no child index, whereas a
    // null here means corrupted data.
    BRELM_TRY(child, row.get<std::optional<std::int64_t>>(2));
    if (!child) return platform::err(WalletStoreError::corrupted_data("Derived addresses must have derivation metadata present."));
    // The range is checked on the 64-bit value, because narrowing first could turn an invalid
    // index into a valid-looking one.
    if (*child < 0 || *child > NonHardenedChildIndex::kMax)
      return platform::err(WalletStoreError::corrupted_data(std::to_string(*child) + " is not a valid transparent child index"));
    const auto child_index = NonHardenedChildIndex::from_u32(static_cast<std::uint32_t>(*child));
    BRELM_TRY(exposed, row.get<std::optional<std::uint32_t>>(4));
    BRELM_TRY(check_seconds, row.get<std::optional<std::int64_t>>(5));
    // A stored time the clock cannot hold is a scheduling failure here, carrying the conversion's error.
    std::optional<SystemTime> next_check;
    if (check_seconds) {
      auto t = system_time_from_seconds(*check_seconds);
      if (!t) return platform::err(WalletStoreError::scheduling(t.error().message(), t.error().debug()));
      next_check = *t;
    }

    TransparentAddressMetadata m;
    m.scope = *t_scope;
    m.child_index = child_index;
    m.next_check_time = next_check;
    const auto gap = gaps.find(t_scope->value());
    // A scope without a gap start still needs a limit, so it is looked up directly and
    // exposure_for receives an empty start.
    const std::uint32_t g = gap != gaps.end() ? gap->second.first : *gap_limit_for_scope(limits, t_scope->value());
    m.exposure = exposure_for(exposed, child_index,
                              gap != gaps.end() ? std::optional(gap->second.second) : std::nullopt, g);
    out.insert_or_assign(*address, std::move(m));
  }
  return out;
}

}  // namespace dravo_client_sqlite::wallet
