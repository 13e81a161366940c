/*
 * Turns a row of the accounts table into an Account and derives from its viewing key what other
 * code stores or shows. decode_account_row reads the columns by name, hands those that describe
 * the key's origin to decode_account_source, then decodes the full viewing key or, when there is
 * none, the incoming one. Failures come back as results: SQL errors for missing columns or blobs
 * of the wrong size, corrupted-data errors for values that contradict each other or do not decode.
 * The remaining functions reduce either kind of viewing key to an incoming key and build the
 * default address and per-component cache blobs from that.
 */
#include "dravo_client_sqlite/wallet/accounts/account.hpp"

#include <string_view>
#include <utility>

#include "tesmara/keys.hpp"
#include "velmont_crypto/keys.hpp"

namespace dravo_client_sqlite::wallet {

namespace {

// The largest value that fits in 31 bits, so an index with the top bit set, such as 0x80000000, is
// refused.
constexpr std::uint32_t kMaxDrp32Index = 0x7FFFFFFF;

// Column positions by name, so the decoder does not depend on the select list's order.
class Columns {
 public:
  explicit Columns(const sql::Row& row) : row_(row) {}

  // Scans the columns from the left, so the first one wins if two share a name. A name that is not
  // in the row gives InvalidColumnIndex with the name filled in, which tells the maintainer which
  // select list lacks it.
  template <class T>
  sql::SqlResult<T> get(std::string_view name) const {
    const int n = row_.column_count();
    for (int i = 0; i < n; ++i)
      if (row_.column_is(i, name)) return row_.get<T>(i);
    sql::SqlError e = sql::SqlError::of_kind(sql::SqlError::Kind::InvalidColumnIndex);
    e.column_name = std::string(name);
    e.message = std::string(name);
    return platform::err(std::move(e));
  }

  // Keeps three cases apart: a NULL column is a success holding an empty optional, a blob of
  // another length is InvalidColumnType, and exactly N bytes give the array.
  template <std::size_t N>
  sql::SqlResult<std::optional<std::array<std::uint8_t, N>>> get_optional_array(std::string_view name) const {
    auto b = get<std::optional<sql::Blob>>(name);
    if (!b) return platform::err(std::move(b).error());
    if (!*b) return std::optional<std::array<std::uint8_t, N>>{};
    // Has to come before the copy, which writes as many bytes as the blob holds into an array of
    // N.
    if ((*b)->size() != N) {
      sql::SqlError e = sql::SqlError::of_kind(sql::SqlError::Kind::InvalidColumnType);
      e.column_name = std::string(name);
      return platform::err(std::move(e));
    }
    std::array<std::uint8_t, N> out{};
    std::copy((*b)->begin(), (*b)->end(), out.begin());
    return std::optional(out);
  }

 private:
  // Held by reference, so a Columns must not outlive the row it was built from.
  const sql::Row& row_;
};

// Leaves the whole result in var, so later code reads the value as *var. It expands to two
// statements and declares a name, so it cannot be the unbraced body of an if.
#define DCS_TRY_SQL(var, expr)            \
  auto var = (expr);                      \
  if (!var) return platform::err(WalletStoreError(std::move(var).error()))

}  // namespace

// Points into the account itself, so the pointer lasts only while the account lives and its kind
// is not replaced. An imported account gives null even when its spending purpose carries a
// derivation.
const Drp32Derivation* Account::derivation() const {
  if (const auto* d = std::get_if<DerivedAccount>(&kind)) return &d->derivation;
  return nullptr;
}

// Fingerprint and index count only as a pair. With just one of them there is no derivation, which
// is an error for a derived account, while an imported one is decoded without it.
StoreResult<AccountOrigin> decode_account_source(std::uint32_t account_kind,
                                                 const std::optional<std::array<std::uint8_t, 32>>& fingerprint,
                                                 std::optional<std::uint32_t> account_index, bool has_spend_key,
                                                 std::optional<std::string> key_source) {
  std::optional<Drp32Derivation> derivation;
  if (fingerprint && account_index) {
    // Checked before the kind, so it wins over the kind errors.
    if (*account_index > kMaxDrp32Index)
      return platform::err(WalletStoreError::corrupted_data("DRP-32 account ID is out of range."));
    derivation = Drp32Derivation{drp32::SeedFingerprint{*fingerprint}, *account_index};
  }
  switch (account_kind) {
    case kAccountKindDerived:
      if (!derivation) return platform::err(WalletStoreError::corrupted_data("Wallet DB account_kind constraint violated"));
      return AccountOrigin(DerivedAccount{*derivation, std::move(key_source)});
    case kAccountKindImported: {
      // The spend-key flag matters for imported accounts only. A view-only import has no place for
      // a derivation, so one found in the row is dropped here.
      ImportedKeyUse purpose = has_spend_key ? ImportedKeyUse(ImportedSpending{derivation}) : ImportedViewOnly{};
      return AccountOrigin(ImportedAccount{std::move(purpose), std::move(key_source)});
    }
    default: return platform::err(WalletStoreError::corrupted_data("Unrecognized account_kind"));
  }
}

// The UUID is decoded early because the key errors further down name the account by it. The uivk
// column is looked up only when ufvk is NULL, so a row with a full key decodes without it.
StoreResult<Account> decode_account_row(const sql::Row& row, const WalletNetwork& network) {
  const Columns c(row);
  DCS_TRY_SQL(id, c.get<std::int64_t>("id"));
  DCS_TRY_SQL(name, c.get<std::optional<std::string>>("name"));
  DCS_TRY_SQL(uuid_blob, c.get<sql::Blob>("uuid"));
  // The copy below fills a 16-byte array, so any other blob length has to be turned away first.
  if (uuid_blob->size() != 16) {
    sql::SqlError e = sql::SqlError::of_kind(sql::SqlError::Kind::InvalidColumnType);
    e.column_name = "uuid";
    return platform::err(WalletStoreError(std::move(e)));
  }
  AccountUuid uuid{};
  std::copy(uuid_blob->begin(), uuid_blob->end(), uuid.begin());
  DCS_TRY_SQL(kind, c.get<std::uint32_t>("account_kind"));
  DCS_TRY_SQL(fingerprint, c.get_optional_array<32>("hd_seed_fingerprint"));
  DCS_TRY_SQL(index, c.get<std::optional<std::uint32_t>>("hd_account_index"));
  DCS_TRY_SQL(has_spend_key, c.get<bool>("has_spend_key"));
  DCS_TRY_SQL(key_source, c.get<std::optional<std::string>>("key_source"));
  auto origin = decode_account_source(*kind, *fingerprint, *index, *has_spend_key, std::move(*key_source));
  if (!origin) return platform::err(std::move(origin).error());

  DCS_TRY_SQL(ufvk_text, c.get<std::optional<std::string>>("ufvk"));
  std::optional<AccountViewingKey> viewing_key;
  if (*ufvk_text) {
    auto k = ufvk_from_encoding(network, **ufvk_text);
    if (!k)
      return platform::err(WalletStoreError::corrupted_data("Could not decode unified full viewing key for account " +
                                                            uuid_hyphenated(uuid) + ": " + k.error().message()));
    viewing_key.emplace(std::move(k).value());
  } else {
    DCS_TRY_SQL(uivk_text, c.get<std::string>("uivk"));
    auto k = uivk_from_encoding(network, *uivk_text);
    if (!k)
      return platform::err(WalletStoreError::corrupted_data(
          "Could not decode unified incoming viewing key for account " + uuid_hyphenated(uuid) + ": " +
          k.error().message()));
    viewing_key.emplace(std::move(k).value());
  }
  DCS_TRY_SQL(birthday, c.get<std::uint32_t>("birthday_height"));
  return Account{*id, std::move(*name), uuid, std::move(origin).value(), std::move(*viewing_key), *birthday};
}

#undef DCS_TRY_SQL

// A full key is reduced to the incoming key it derives, and an incoming key is returned as a copy,
// so callers can compare accounts without caring which kind they hold.
UnifiedIncomingViewingKey account_uivk(const AccountViewingKey& key) {
  if (const auto* f = std::get_if<UnifiedFullViewingKey>(&key)) return dravo_keys::ufvk_to_uivk(*f);
  return std::get<UnifiedIncomingViewingKey>(key);
}

AddressSearchResult account_default_address(const AccountViewingKey& key, const AddressRequest& request) {
  return uivk_default_address(account_uivk(key), request);
}

// Only components the key has are filled in. A multisig transparent item leaves p2pkh unset, since
// that field takes just the single-key form.
IvkItemCaches ivk_item_caches(const UnifiedIncomingViewingKey& uivk) {
  IvkItemCaches out;
  if (uivk.tesmara) {
    const auto b = uivk.tesmara->to_bytes();
    out.tesmara = sql::Blob(b.begin(), b.end());
  }
  if (uivk.velmont) {
    const auto b = velmont_crypto::velmont_ivk_to_bytes64(*uivk.velmont);
    out.velmont = sql::Blob(b.begin(), b.end());
  }
  if (const auto* p = std::get_if<dravo_transparent::TransparentIncomingViewingKey>(&uivk.transparent)) {
    const auto b = p->to_bytes();
    out.p2pkh = sql::Blob(b.begin(), b.end());
  }
  return out;
}

}  // namespace dravo_client_sqlite::wallet
