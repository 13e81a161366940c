/*
 * Reads the accounts table and turns rows into accounts, keys, ids or aggregate values. Look-ups
 * by uuid or row id share one helper that decodes a single row, while the look-up by viewing key
 * compares cached incoming key items and insists on at most one account. The full-key look-up
 * first reduces its key to the incoming one, so both kinds of key take the same path. Finding no
 * row is an empty optional in the look-ups that return a whole account, but an account_unknown
 * error where an id or key kinds are asked for.
 */
#include "dravo_client_sqlite/wallet/accounts/queries.hpp"

#include <string>
#include <utility>

namespace dravo_client_sqlite::wallet {

namespace {

// Built once on first use and returned by reference, so repeated calls hand prepare_cached the
// same text. The column list is shared because decode_account_row reads the rows of all three
// account queries.
const std::string& by_uuid_sql() {
  static const std::string s = std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE uuid = :account_uuid";
  return s;
}

const std::string& by_id_sql() {
  static const std::string s = std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE id = :account_id";
  return s;
}

// The items are joined by OR, so one shared item is enough to match. A key holding velmont and
// p2pkh items finds an account that stores only the velmont one.
const std::string& by_ivk_items_sql() {
  static const std::string s = std::string("SELECT ") + kAccountColumns +
                               " FROM accounts WHERE tesmara_ivk_item_cache = :tesmara_ivk_item_cache"
                               " OR velmont_ivk_item_cache = :velmont_ivk_item_cache"
                               " OR p2pkh_ivk_item_cache = :p2pkh_ivk_item_cache";
  return s;
}

// Reads the first row and ignores any further ones, so the condition must identify one account.
// The outer result carries SQL and decoding failures; an empty optional inside it means that no
// row matched.
StoreResult<std::optional<Account>> one_account(sql::Connection& conn, const std::string& text, sql::Params params,
                                                const WalletNetwork& network) {
  auto st = conn.prepare_cached(text);
  if (!st) return platform::err(WalletStoreError(std::move(st).error()));
  if (auto b = (*st)->bind_named(params); !b) return platform::err(WalletStoreError(std::move(b).error()));
  auto more = (*st)->step();
  if (!more) return platform::err(WalletStoreError(std::move(more).error()));
  if (!*more) return std::optional<Account>{};
  auto a = decode_account_row((*st)->row(), network);
  if (!a) return platform::err(std::move(a).error());
  return std::optional<Account>(std::move(a).value());
}

}  // namespace

StoreResult<std::optional<Account>> get_account(sql::Connection& conn, const WalletNetwork& network,
                                                const AccountUuid& uuid) {
  return one_account(conn, by_uuid_sql(), {{":account_uuid", uuid}}, network);
}

StoreResult<std::optional<Account>> get_account_by_id(sql::Connection& conn, const WalletNetwork& network,
                                                      AccountRowId id) {
  return one_account(conn, by_id_sql(), {{":account_id", id}}, network);
}

StoreResult<std::optional<Account>> find_account_by_uivk(sql::Connection& conn, const WalletNetwork& network,
                                                         const UnifiedIncomingViewingKey& uivk) {
  const IvkItemCaches items = ivk_item_caches(uivk);
  // Prepared per call: the look-up is rare (account creation, key import).
  auto st = conn.prepare(by_ivk_items_sql());
  if (!st) return platform::err(WalletStoreError(std::move(st).error()));
  // NULL never compares equal, so an absent component matches nothing.
  if (auto b = st->bind_named({{":tesmara_ivk_item_cache", items.tesmara},
                               {":velmont_ivk_item_cache", items.velmont},
                               {":p2pkh_ivk_item_cache", items.p2pkh}});
      !b)
    return platform::err(WalletStoreError(std::move(b).error()));
  // Every row is collected instead of stopping at the first, because a second match is itself an
  // error. If the velmont item belongs to one account and the p2pkh item to another, two rows come
  // back and neither account can be chosen.
  std::vector<Account> found;
  for (;;) {
    auto more = st->step();
    if (!more) return platform::err(WalletStoreError(std::move(more).error()));
    if (!*more) break;
    auto a = decode_account_row(st->row(), network);
    if (!a) return platform::err(std::move(a).error());
    found.push_back(std::move(a).value());
  }
  if (found.empty()) return std::optional<Account>{};
  if (found.size() > 1)
    return platform::err(WalletStoreError::corrupted_data("Multiple account records matched the provided UIVK"));
  return std::optional<Account>(std::move(found.front()));
}

StoreResult<std::optional<Account>> find_account_by_ufvk(sql::Connection& conn, const WalletNetwork& network,
                                                         const UnifiedFullViewingKey& ufvk) {
  return find_account_by_uivk(conn, network, dravo_keys::ufvk_to_uivk(ufvk));
}

// The query has no ORDER BY, so callers must not read a meaning such as creation order into the
// sequence.
StoreResult<std::vector<AccountUuid>> get_account_ids(sql::Connection& conn) {
  std::vector<AccountUuid> out;
  auto r = conn.query_each("SELECT uuid FROM accounts", {}, [&](const sql::Row& row) -> sql::SqlResult<platform::Unit> {
    auto u = row.get_array<16>(0);
    if (!u) return platform::err(std::move(u).error());
    out.push_back(*u);
    return platform::Unit{};
  });
  if (!r) return platform::err(WalletStoreError(std::move(r).error()));
  return out;
}

StoreResult<AccountRowId> account_id_for_uuid(sql::Connection& conn, const AccountUuid& uuid) {
  auto id = conn.query_optional<std::int64_t>("SELECT id FROM accounts WHERE uuid = :account_uuid",
                                              {{":account_uuid", uuid}},
                                              [](const sql::Row& row) { return row.get<std::int64_t>(0); });
  if (!id) return platform::err(WalletStoreError(std::move(id).error()));
  // The outer check covers a failed query and this one a query that found nothing, so a caller can
  // tell an unknown account from a database error.
  if (!*id) return platform::err(WalletStoreError::account_unknown());
  return **id;
}

// Gives the highest account index stored for this seed, or nothing when the seed has no indexed
// account. Accounts under other seed fingerprints do not count, so each seed has its own
// numbering.
StoreResult<std::optional<std::uint32_t>> max_drp32_account_index(sql::Connection& conn,
                                                                  const std::array<std::uint8_t, 32>& seed_fingerprint) {
  auto st = conn.prepare("SELECT MAX(hd_account_index) FROM accounts WHERE hd_seed_fingerprint = :hd_seed");
  if (!st) return platform::err(WalletStoreError(std::move(st).error()));
  if (auto b = st->bind(1, sql::value_of(seed_fingerprint)); !b) return platform::err(WalletStoreError(std::move(b).error()));
  auto more = st->step();
  if (!more) return platform::err(WalletStoreError(std::move(more).error()));
  if (!*more) return std::optional<std::uint32_t>{};
  // MAX over no rows still yields one row holding NULL, so the value is read as an optional.
  // Reading a plain integer would turn the first account of a seed into an error.
  auto v = st->row().get<std::optional<std::uint32_t>>(0);
  if (!v) return platform::err(WalletStoreError(std::move(v).error()));
  // Hardened child indexes leave 31 bits for the number, so 2147483647 is still accepted and
  // 2147483648 is reported as out of range.
  if (*v && **v > 0x7FFFFFFFu) return platform::err(WalletStoreError::drp32_account_index_out_of_range());
  return *v;
}

// MAX skips NULL, so accounts without a recovery height do not affect the result; it is empty when
// no account has one.
StoreResult<std::optional<std::uint32_t>> max_recover_until_height(sql::Connection& conn) {
  auto v = conn.query_value<std::optional<std::uint32_t>>("SELECT MAX(recover_until_height) FROM accounts");
  if (!v) return platform::err(WalletStoreError(std::move(v).error()));
  return *v;
}

StoreResult<AccountKeyKinds> get_account_key_kinds(sql::Connection& conn, const WalletNetwork& network,
                                                   const AccountUuid& uuid) {
  auto a = get_account(conn, network, uuid);
  if (!a) return platform::err(std::move(a).error());
  if (!*a) return platform::err(WalletStoreError::account_unknown());
  // Working from the incoming key lets accounts without a full viewing key be answered in the same
  // way as the others.
  const UnifiedIncomingViewingKey uivk = account_uivk((*a)->viewing_key);
  AccountKeyKinds k;
  k.velmont = uivk.velmont ? 1 : 0;
  k.tesmara = uivk.tesmara ? 1 : 0;
  // The transparent code runs differently from the two above: 0 is a
  // TransparentIncomingViewingKey, 1 a multisig key and 2 neither, whereas 0 for velmont or
  // tesmara means absent.
  if (std::holds_alternative<dravo_transparent::TransparentIncomingViewingKey>(uivk.transparent))
    k.transparent = 0;
  else if (std::holds_alternative<dravo_transparent::MultisigIncomingViewingKey>(uivk.transparent))
    k.transparent = 1;
  else
    k.transparent = 2;
  return k;
}

}  // namespace dravo_client_sqlite::wallet
