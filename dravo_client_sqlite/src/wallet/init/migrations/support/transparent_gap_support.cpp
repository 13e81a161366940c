/*
 * Derives transparent addresses for accounts, stores them in `addresses` and finds where a run of
 * unused indices begins. The default-range function reads the accounts, parses their viewing keys
 * and passes an index range for each to the range writer, while the upsert records a single
 * unified address together with its exposure height. Both writers rely on the uniqueness of
 * account, diversifier index and key scope, so repeating them adds no second row. Failures come
 * back as results, and rows written before one stay until the caller's transaction is rolled back.
 */
#include "wallet/init/migrations/support/transparent_gap_support.hpp"

#include "dravo_transparent/address.hpp"
#include "dravo_transparent/keys.hpp"
#include "wallet/init/store_error_conversion.hpp"

namespace dravo_client_sqlite::wallet::init::migrations::m3 {

namespace dt = dravo_transparent;

// The bits are stored in `receiver_flags`, so their values must not change. The two transparent
// bits exclude each other: an address with a Velmont receiver and a public-key-hash receiver gives
// 4 + 1 = 5.
std::int64_t unified_receiver_flags(const dravo_keys::UnifiedAddress& address) {
  std::int64_t flags = 0;
  if (address.tesmara) flags |= 8;
  if (address.velmont) flags |= 4;
  if (address.transparent) flags |= address.transparent->kind == dt::TransparentAddress::Kind::PublicKeyHash ? 1 : 2;
  return flags;
}

// An existing row keeps its address, child index and flags; only its exposure height can change,
// and only from NULL or to a lower one. DO UPDATE is needed even when nothing changes, because
// RETURNING gives no row after DO NOTHING.
Res<std::int64_t> upsert_address(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                                 std::int64_t account_id, const drp32::DiversifierIndex& index,
                                 const dravo_keys::UnifiedAddress& address,
                                 std::optional<std::uint32_t> exposed_at_height) {
  // Both stay empty for an address without a transparent receiver, which leaves their two columns
  // NULL.
  std::optional<std::uint32_t> child;
  std::optional<std::string> receiver;
  if (address.transparent) {
    // Diversifier indices reach far beyond the child index range, so one paired with a transparent
    // receiver may have no child index, and that is reported as corrupted data.
    auto c = drp32::diversifier_index_to_child_index(index);
    if (!c) {
      return platform::err(MigrationError::corrupted_data(
          "The address associated with a received txo is not identifiable as belonging to the wallet."));
    }
    child = c->value();
    receiver = dt::encode_transparent_address(*address.transparent, network);
  }
  // SQLite's two-argument MIN is NULL when either side is, hence the COALESCE: 100 and 90 give 90,
  // NULL and 90 give 90, and 100 and NULL give 100.
  auto st = conn.prepare_cached(R"(
INSERT INTO addresses (
    account_id, diversifier_index_be, key_scope, address, transparent_child_index,
    cached_transparent_receiver_address, exposed_at_height, receiver_flags
)
VALUES (
    :account_id, :diversifier_index_be, :key_scope, :address, :transparent_child_index,
    :cached_transparent_receiver_address, :exposed_at_height, :receiver_flags
)
ON CONFLICT (account_id, diversifier_index_be, key_scope) DO UPDATE
SET exposed_at_height = COALESCE(MIN(exposed_at_height, :exposed_at_height), exposed_at_height, :exposed_at_height)
RETURNING id)");
  if (!st) return platform::err(std::move(st).error());
  BRELM_TRY_VOID((*st)->bind_named({{":account_id", account_id},
                                    {":diversifier_index_be", diversifier_index_be(index)},
                                    {":key_scope", kScopeExternal},
                                    {":address", dravo_keys::encode_address_string(address, network)},
                                    {":transparent_child_index", child},
                                    {":cached_transparent_receiver_address", receiver},
                                    {":exposed_at_height", exposed_at_height},
                                    {":receiver_flags", unified_receiver_flags(address)}}));
  auto row = (*st)->step();
  if (!row) return platform::err(std::move(row).error());
  if (!*row) return platform::err(sql::SqlError::of_kind(sql::SqlError::Kind::QueryReturnedNoRows));
  auto id = (*st)->row().get<std::int64_t>(0);
  if (!id) return platform::err(std::move(id).error());
  // Copied out first, since the next step moves the statement off this row.
  const std::int64_t out = *id;
  // Runs the statement to its end so that the upsert is complete before the handle goes back.
  auto rest = (*st)->step();
  if (!rest) return platform::err(std::move(rest).error());
  return out;
}

// With used indices 0, 1 and 5 and a limit of 3, the three unused indices between 1 and 5 suffice
// and the result is 2. With a limit of 10 only the last used index qualifies, having no successor,
// and the result is 6.
Res<std::optional<std::uint32_t>> find_gap_start(sql::Connection& conn, std::int64_t account_id, std::int64_t key_scope,
                                                 std::uint32_t gap_limit) {
  if (key_scope < 0 || key_scope > 2) {
    dravo_keys::AddressGenerationError e;
    e.kind = dravo_keys::AddressGenerationError::Kind::UnsupportedTransparentKeyScope;
    e.value = static_cast<std::uint32_t>(key_scope);
    return platform::err(address_generation_error(e));
  }
  auto start = conn.query_optional<std::uint32_t>(R"(
WITH offsets AS (
    SELECT
        transparent_child_index,
        LEAD(transparent_child_index)
            OVER (ORDER BY transparent_child_index)
            AS next_child_index
    FROM v_address_first_use
    WHERE account_id = :account_id
    AND key_scope = :key_scope
    AND transparent_child_index IS NOT NULL
    AND first_use_height IS NOT NULL
)
SELECT
    transparent_child_index + 1,
    -- both neighbours are used, so the gap between them is one less than their difference
    next_child_index - transparent_child_index - 1 AS gap_len
FROM offsets
WHERE gap_len >= :gap_limit OR next_child_index IS NULL
ORDER BY transparent_child_index
LIMIT 1)",
      {{":account_id", account_id}, {":key_scope", key_scope}, {":gap_limit", gap_limit}},
      [](const sql::Row& r) { return r.get<std::uint32_t>(0); });
  if (!start) return platform::err(std::move(start).error());
  // No used address at all means the gap starts at index 0. This differs from the empty optional
  // below, which says that no index is left.
  if (!*start) return std::optional<std::uint32_t>(0);
  // Reached when the highest permitted index is itself in use, as the query adds one to it.
  if (**start > drp32::NonHardenedChildIndex::kMax) return std::optional<std::uint32_t>{};
  return std::optional<std::uint32_t>(**start);
}

// Covers the half-open range from `start` to `end`, so equal bounds store nothing.
MigrationResult store_address_range(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                                    std::int64_t account_id, const dravo_keys::UnifiedIncomingViewingKey& uivk,
                                    const std::optional<dravo_keys::UnifiedFullViewingKey>& ufvk, std::int64_t key_scope,
                                    const dravo_keys::ReceiverRequirements& request, std::uint32_t start,
                                    std::uint32_t end, bool key_required) {
  using GK = dravo_keys::AddressGenerationError::Kind;
  if (key_scope < 0 || key_scope > 2) {
    dravo_keys::AddressGenerationError e;
    e.kind = GK::UnsupportedTransparentKeyScope;
    e.value = static_cast<std::uint32_t>(key_scope);
    return platform::err(address_generation_error(e));
  }
  // Null when there is no full viewing key or when its transparent part holds another alternative.
  const dt::TransparentAccountPubKey* account_key =
      ufvk ? std::get_if<dt::TransparentAccountPubKey>(&ufvk->transparent) : nullptr;
  if (!account_key) {
    // `key_required` matters only for the non-external scopes; an external request without a
    // transparent key succeeds and stores nothing.
    if (key_required && key_scope != kScopeExternal) {
      dravo_keys::AddressGenerationError e;
      e.kind = GK::KeyNotAvailable;
      e.value = 0;  // the P2PKH typecode
      return platform::err(address_generation_error(e));
    }
    return platform::Unit{};
  }

  std::optional<dt::TransparentIncomingViewingKey> scope_ivk;
  // External addresses are derived from `uivk` in the loop, so only the other scopes need a key of
  // their own, derived once here for the whole range.
  if (key_scope != kScopeExternal) {
    auto ivk = key_scope == kScopeInternal ? dt::derive_transparent_internal_ivk(*account_key)
                                           : dt::derive_transparent_ephemeral_ivk(*account_key);
    if (!ivk) {
      dravo_keys::AddressGenerationError e;
      e.kind = GK::TransparentDerivationFailed;
      e.bip32 = ivk.error();
      return platform::err(address_generation_error(e));
    }
    scope_ivk = *ivk;
  }

  // `end` is exclusive, so it may be one past the largest index; clamping it keeps every `i`
  // within what a non-hardened index can hold.
  const std::uint32_t stop = std::min<std::uint32_t>(end, drp32::NonHardenedChildIndex::kMax + 1u);
  for (std::uint32_t i = start; i < stop; ++i) {
    const auto child = drp32::NonHardenedChildIndex::from_u32(i);
    std::string address_text;
    dt::TransparentAddress receiver;
    // The public-key-hash bit, kept for the non-external scopes and replaced by the full set of
    // receivers for external addresses.
    std::int64_t flags = 1;
    if (key_scope == kScopeExternal) {
      auto ua = dravo_keys::unified_address_at_transparent_index(uivk, request, child);
      if (!ua) return platform::err(address_generation_error(ua.error()));
      address_text = dravo_keys::encode_address_string(ua->first, network);
      receiver = ua->second;
      flags = unified_receiver_flags(ua->first);
    } else {
      auto a = dt::transparent_address_from_pubkey(*scope_ivk, child);
      if (!a) {
        dravo_keys::AddressGenerationError e;
        e.kind = GK::InvalidTransparentChildIndex;
        e.index = drp32::diversifier_index_from(child);
        return platform::err(address_generation_error(e));
      }
      receiver = *a;
      address_text = dt::encode_transparent_address(receiver, network);
    }
    // A row already present stays as it is, including its exposure height, and new rows are
    // written without one.
    auto st = conn.prepare_cached(R"(
INSERT INTO addresses (
    account_id, diversifier_index_be, key_scope, address, transparent_child_index,
    cached_transparent_receiver_address, receiver_flags
)
VALUES (
    :account_id, :diversifier_index_be, :key_scope, :address, :transparent_child_index,
    :transparent_address, :receiver_flags
)
ON CONFLICT (account_id, diversifier_index_be, key_scope) DO NOTHING)");
    if (!st) return platform::err(std::move(st).error());
    BRELM_TRY_VOID((*st)->bind_named({{":account_id", account_id},
                                      {":diversifier_index_be", diversifier_index_be(drp32::diversifier_index_from(child))},
                                      {":key_scope", key_scope},
                                      {":address", address_text},
                                      {":transparent_child_index", i},
                                      {":transparent_address", dt::encode_transparent_address(receiver, network)},
                                      {":receiver_flags", flags}}));
    BRELM_TRY_VOID((*st)->execute());
  }
  return platform::Unit{};
}

namespace {
// Holds one account's query result, so that the inserts can start after the query has finished.
struct DefaultRangeRow {
  std::int64_t account_id = 0;
  std::string uivk;
  std::optional<std::string> ufvk;
  std::optional<std::int64_t> min_child;
  std::optional<sql::Blob> min_index_be;
};
}  // namespace

// Fills in the external addresses below the lowest one an account already has, up to ten. A lowest
// child index of 4 stores 0 to 3, one of 25 stores 0 to 9, and one of 0 stores nothing. An account
// without addresses gets index 0 only.
MigrationResult ensure_default_transparent_range(sql::Connection& conn, const dravo_protocol::WalletNetwork& network) {
  constexpr std::uint32_t kCap = 10;
  std::vector<DefaultRangeRow> rows;
  // The scope condition belongs in the ON clause; in a WHERE clause it would drop accounts that
  // have no external address. Big-endian storage makes the bytewise MIN of equally long indices
  // the numeric one.
  BRELM_TRY_VOID(conn.query_each(R"(
SELECT accounts.id AS account_id, accounts.uivk, accounts.ufvk,
       MIN(addresses.transparent_child_index) AS transparent_child_index,
       MIN(addresses.diversifier_index_be) AS diversifier_index_be
FROM accounts
LEFT OUTER JOIN addresses
ON accounts.id = addresses.account_id
AND addresses.key_scope = :key_scope_external
GROUP BY accounts.id)",
                                 {{":key_scope_external", kScopeExternal}}, [&](const sql::Row& r) -> sql::SqlResult<sql::Unit> {
                                   DefaultRangeRow row;
                                   auto id = r.get<std::int64_t>(0);
                                   if (!id) return platform::err(std::move(id).error());
                                   auto uivk = r.get<std::string>(1);
                                   if (!uivk) return platform::err(std::move(uivk).error());
                                   auto ufvk = r.get<std::optional<std::string>>(2);
                                   if (!ufvk) return platform::err(std::move(ufvk).error());
                                   // 0..2^32-1 reads; a larger or negative value is the column's range error.
                                   auto child = r.get<std::optional<std::uint32_t>>(3);
                                   if (!child) return platform::err(std::move(child).error());
                                   auto be = r.get<std::optional<sql::Blob>>(4);
                                   if (!be) return platform::err(std::move(be).error());
                                   row.account_id = *id;
                                   row.uivk = std::move(*uivk);
                                   row.ufvk = std::move(*ufvk);
                                   if (*child) row.min_child = **child;
                                   row.min_index_be = std::move(*be);
                                   rows.push_back(std::move(row));
                                   return sql::Unit{};
                                 }));
  using R = dravo_keys::ReceiverRequirement;
  const auto request = dravo_keys::new_receiver_requirements(R::Allow, R::Allow, R::Allow);
  for (const auto& row : rows) {
    auto uivk = parse_stored_uivk(network, row.uivk);
    if (!uivk) return platform::err(std::move(uivk).error());
    auto ufvk = parse_stored_ufvk(network, row.ufvk);
    if (!ufvk) return platform::err(std::move(ufvk).error());
    // The column read admits any 32-bit value, so the upper half is rejected here.
    if (row.min_child && *row.min_child > drp32::NonHardenedChildIndex::kMax) {
      return platform::err(
          MigrationError::corrupted_data(std::to_string(*row.min_child) + " is not a valid transparent child index."));
    }
    auto min_index = diversifier_index_from_be(row.min_index_be);
    if (!min_index) return platform::err(migration_error_from_store_error(min_index.error()));
    // Stands when the account has no address, or when its lowest diversifier index has no child
    // index.
    std::uint32_t end = 1;
    if (row.min_child) {
      end = static_cast<std::uint32_t>(*row.min_child);
    } else if (*min_index) {
      // Used only if no row has a child index; the lowest diversifier index then sets the bound.
      if (auto c = drp32::diversifier_index_to_child_index(**min_index)) end = c->value();
    }
    end = std::min(end, kCap);
    BRELM_TRY_VOID(store_address_range(conn, network, row.account_id, *uivk, *ufvk, kScopeExternal, request, 0, end, false));
  }
  return platform::Unit{};
}

}  // namespace dravo_client_sqlite::wallet::init::migrations::m3
