/*
 * Finds the account that belongs to a seed fingerprint and account index and decodes it into an
 * Account. The query matches on both values, so a missing row means no such account and is
 * returned as an empty optional, not an error. A row that is found must carry a full viewing key
 * that decodes for the given network, or the call fails with a corrupted-data error.
 */
#include "dravo_client_sqlite/wallet/accounts/derived.hpp"

#include <string>

#include "wallet/store_helpers.hpp"

namespace dravo_client_sqlite::wallet {

namespace {

// The value add_account writes for new accounts; the query text and the bound parameter both take
// it from here.
constexpr std::int64_t kNoLegacyAddressIndex = -1;

}  // namespace

StoreResult<std::optional<Account>> find_derived_account(sql::Connection& conn, const WalletNetwork& network,
                                                         const drp32::SeedFingerprint& seed,
                                                         std::uint32_t account_index) {
  // The sentinel is a fixed constant of the schema, formatted into the text; everything else is bound.
  const std::string sql =
      "SELECT id, name, key_source, uuid, ufvk, birthday_height, dravod_legacy_address_index FROM accounts "
      "WHERE hd_seed_fingerprint = :hd_seed_fingerprint AND hd_account_index = :hd_account_index "
      "AND ( :dravod_legacy_address_index = " +
      std::to_string(kNoLegacyAddressIndex) + " OR dravod_legacy_address_index = :dravod_legacy_address_index )";
  auto st = conn.prepare(sql);
  if (!st) return platform::err(std::move(st).error());
  // The sentinel itself is bound, so the first half of the OR reads -1 = -1 and holds. Rows
  // therefore match whatever legacy index they carry.
  BRELM_TRY_VOID(st->bind_named({{":hd_seed_fingerprint", seed.bytes},
                                 {":hd_account_index", account_index},
                                 {":dravod_legacy_address_index", kNoLegacyAddressIndex}}));
  BRELM_TRY(more, st->step());
  if (!more) return std::optional<Account>{};
  const sql::Row row = st->row();
  BRELM_TRY(c_id, required_column(row, "id"));
  BRELM_TRY(id, row.get<std::int64_t>(c_id));
  BRELM_TRY(c_name, required_column(row, "name"));
  BRELM_TRY(name, row.get<std::optional<std::string>>(c_name));
  BRELM_TRY(c_source, required_column(row, "key_source"));
  BRELM_TRY(key_source, row.get<std::optional<std::string>>(c_source));
  BRELM_TRY(c_uuid, required_column(row, "uuid"));
  BRELM_TRY(uuid, row.get_array<16>(c_uuid));
  BRELM_TRY(c_ufvk, required_column(row, "ufvk"));
  BRELM_TRY(ufvk_text, row.get<std::optional<std::string>>(c_ufvk));
  BRELM_TRY(c_birthday, required_column(row, "birthday_height"));
  BRELM_TRY(birthday, row.get<std::uint32_t>(c_birthday));
  // Unlike decode_account_row, there is no fallback to the incoming key.
  if (!ufvk_text)
    return platform::err(WalletStoreError::corrupted_data("Missing unified full viewing key for derived account " +
                                                          uuid_hyphenated(uuid)));
  auto ufvk = ufvk_from_encoding(network, *ufvk_text);
  if (!ufvk)
    return platform::err(WalletStoreError::corrupted_data("Could not decode unified full viewing key for account " +
                                                          uuid_hyphenated(uuid) + ": " + ufvk.error().message()));
  // The derivation is rebuilt from the arguments, which the query has already matched against the
  // row.
  return std::optional<Account>(Account{id, std::move(name), uuid,
                                        DerivedAccount{Drp32Derivation{seed, account_index}, std::move(key_source)},
                                        std::move(ufvk).value(), birthday});
}

}  // namespace dravo_client_sqlite::wallet
