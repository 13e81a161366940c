/*
 * Supplies accounts for the store's tests in steps: a seed, the keys derived from it, a row
 * describing an account, and its insertion. The row is a plain struct, so a test can change fields
 * between building and inserting it. Failures to derive, encode or insert throw
 * std::runtime_error, which also works in helpers that return a value and in fixture member
 * initializers, where gtest's ASSERT macros cannot be used.
 */
#include "account_fixture.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "dravo_client_sqlite/wallet/accounts/viewing_keys.hpp"

namespace dravo_client_sqlite::testing {

// Each byte is the fill XORed with seven times its index, cut to 8 bits: fill 0x51 gives 0x51,
// 0x56, 0x5F. Two fills differ at every position, because the same value is mixed in at the same
// index.
std::vector<std::uint8_t> test_seed(std::uint8_t fill, std::size_t len) {
  std::vector<std::uint8_t> s(len, fill);
  for (std::size_t i = 0; i < len; ++i) s[i] = static_cast<std::uint8_t>(fill ^ (i * 7));
  return s;
}

// The fingerprint depends on the seed alone, so keys of one seed at different account indexes
// share it, while the keys and their texts depend on the index too.
TestKeys derive_keys(const dravo_protocol::WalletNetwork& network, std::span<const std::uint8_t> seed,
                     std::uint32_t account_index) {
  auto usk = dravo_keys::usk_from_seed(network, seed, account_index);
  if (!usk) throw std::runtime_error("test seed does not derive");
  TestKeys k;
  k.ufvk = dravo_keys::usk_to_ufvk(usk.value());
  k.uivk = dravo_keys::ufvk_to_uivk(k.ufvk);
  auto ft = wallet::encode_ufvk_string(k.ufvk, network);
  auto it = wallet::encode_uivk_string(k.uivk, network);
  if (!ft || !it) throw std::runtime_error("test keys do not encode");
  k.ufvk_text = ft.value();
  k.uivk_text = it.value();
  k.fingerprint = drp32::seed_fingerprint_from_seed(seed)->bytes;
  return k;
}

// Byte 6 keeps only the low four bits of n, 0x12 giving 0x42, but the other bytes hold n whole, so
// different n give different ids.
AccountUuid test_uuid(std::uint8_t n) {
  AccountUuid u{};
  u.fill(n);
  u[6] = 0x40 | (n & 0x0F);  // version 4
  return u;
}

void create_accounts_table(TempWalletDb& db) { db.migrate_ok({}); }

// The index is stored as given and not compared with the one the keys were derived at, so a test
// may pair them freely.
AccountRow derived_row(const TestKeys& keys, std::uint32_t index, std::uint8_t uuid_n) {
  AccountRow r;
  r.uuid = test_uuid(uuid_n);
  r.kind = wallet::kAccountKindDerived;
  r.fingerprint = keys.fingerprint;
  r.index = index;
  r.ufvk = keys.ufvk_text;
  r.uivk = keys.uivk_text;
  r.cache_key = keys.uivk;
  return r;
}

// Leaves fingerprint, index and UFVK without a value; only the incoming key identifies this
// account.
AccountRow imported_uivk_row(const TestKeys& keys, std::uint8_t uuid_n, bool has_spend_key) {
  AccountRow r;
  r.uuid = test_uuid(uuid_n);
  r.kind = wallet::kAccountKindImported;
  r.uivk = keys.uivk_text;
  r.has_spend_key = has_spend_key;
  r.cache_key = keys.uivk;
  return r;
}

std::int64_t insert_account(sql::Connection& conn, const AccountRow& row) {
  wallet::IvkItemCaches caches;
  // The caches come from cache_key, not from the uivk text. A test that replaces one must replace
  // the other, or the row will describe two different keys.
  if (row.cache_key) caches = wallet::ivk_item_caches(*row.cache_key);
  auto r = conn.execute(
      "INSERT INTO accounts (name, uuid, account_kind, key_source, hd_seed_fingerprint, hd_account_index, ufvk, uivk, "
      "tesmara_ivk_item_cache, velmont_ivk_item_cache, p2pkh_ivk_item_cache, birthday_height, recover_until_height, "
      "has_spend_key) VALUES (:name, :uuid, :kind, :key_source, :fp, :idx, :ufvk, :uivk, :t, :v, :p, :birthday, "
      ":recover, :spend)",
      {{":name", row.name},
       {":uuid", row.uuid},
       {":kind", row.kind},
       {":key_source", row.key_source},
       {":fp", row.fingerprint},
       {":idx", row.index},
       {":ufvk", row.ufvk},
       {":uivk", row.uivk},
       {":t", caches.tesmara},
       {":v", caches.velmont},
       {":p", caches.p2pkh},
       {":birthday", row.birthday},
       {":recover", row.recover_until},
       {":spend", row.has_spend_key}});
  if (!r) throw std::runtime_error("inserting account: " + r.error().text());
  // Must be read before anything else is inserted on this connection, as SQLite keeps only the
  // latest row id.
  return conn.last_insert_rowid();
}

}  // namespace dravo_client_sqlite::testing
