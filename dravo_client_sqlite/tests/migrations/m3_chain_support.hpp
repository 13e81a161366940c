/*
 * Derives account keys from fixed seeds, writes account rows for migration tests and turns
 * migration failures into test expectations. A test gets its keys from keys_of, may drop their
 * transparent part with shielded_only, stores the texts through add_account and reads tables back
 * as text rows. Migrations are reached in two ways: through the fixture's runner, whose result
 * goes to expect_error, or through run_up, which calls one step directly and whose result goes to
 * expect_step_error. The helpers keep no state between calls; what they write lives in the
 * database they are handed.
 */
#pragma once
// Keys, rows and checks for the tests of the migrations from the Tesmara note tables to the default
// transparent address range.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dravo_keys/address.hpp"
#include "dravo_keys/address_generation.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "dravo_transparent/address.hpp"
#include "dravo_transparent/keys.hpp"
#include "migration_fixture.hpp"
#include "platform/secret.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::testing::m3t {

namespace ids = wallet::init::migrations::ids;
using wallet::init::MigrationError;
using Rows = std::vector<std::string>;

// Two lower-case digits per byte, high half first, so 0xF6 gives f6; an empty span gives an empty
// string.
inline std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}
// Same spelling that expected rows use for a blob column: the bytes 01 ab become x'01ab'.
inline std::string blob_text(std::span<const std::uint8_t> bytes) { return "x'" + hex(bytes) + "'"; }

// The stored (most significant byte first) form of a small diversifier index.
inline sql::Blob index_be(std::uint32_t i) {
  // Eleven zero bytes of which the last four are filled: 258 gives nine zero bytes followed by 01
  // 02.
  sql::Blob b(11, 0);
  b[7] = static_cast<std::uint8_t>(i >> 24);
  b[8] = static_cast<std::uint8_t>(i >> 16);
  b[9] = static_cast<std::uint8_t>(i >> 8);
  b[10] = static_cast<std::uint8_t>(i);
  return b;
}
// The index type keeps its bytes in the opposite order, so copying them in reverse yields the
// stored form.
inline sql::Blob index_be(const drp32::DiversifierIndex& j) { return sql::Blob(j.bytes.rbegin(), j.bytes.rend()); }

inline platform::SecretVec seed_of(std::uint8_t fill) {
  std::vector<std::uint8_t> bytes(32);
  // Bytes count up from fill and wrap past 255: fill 1 gives 1, 2 and so on to 32. Different fills
  // differ from the first byte, so they give different seeds.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(fill + i);
  return platform::SecretVec(std::span<const std::uint8_t>(bytes));
}

// One account's keys and their stored texts.
struct Keys {
  dravo_keys::UnifiedFullViewingKey ufvk;
  dravo_keys::UnifiedIncomingViewingKey uivk;
  std::string ufvk_text;
  std::string uivk_text;

  // std::get throws std::bad_variant_access when the transparent part is absent, so this method
  // and the address helpers that use it need keys that have not been through shielded_only.
  const dravo_transparent::TransparentAccountPubKey& account_pubkey() const {
    return std::get<dravo_transparent::TransparentAccountPubKey>(ufvk.transparent);
  }
  // The P2PKH address of one scope at a child index.
  std::string transparent(const dravo_protocol::WalletNetwork& n, dravo_transparent::TransparentKeyScope scope,
                          std::uint32_t i) const {
    // The account key is narrowed to a scope first and to a child second, so an index identifies
    // an address only together with its scope.
    auto ivk = dravo_transparent::derive_transparent_scope_ivk(account_pubkey(), scope).value();
    auto a = dravo_transparent::transparent_address_from_pubkey(ivk, drp32::NonHardenedChildIndex::from_u32(i)).value();
    return dravo_transparent::encode_transparent_address(a, n);
  }
  std::string external(const dravo_protocol::WalletNetwork& n, std::uint32_t i) const {
    return transparent(n, dravo_transparent::TransparentKeyScope::EXTERNAL, i);
  }
  std::string unified(const dravo_protocol::WalletNetwork& n, const drp32::DiversifierIndex& j,
                      const dravo_keys::ReceiverRequirements& req) const {
    // Starts from uivk, whereas the transparent helpers start from ufvk, so the two members must
    // describe the same account.
    return dravo_keys::encode_address_string(dravo_keys::unified_address_at_index(uivk, j, req).value(), n);
  }
};

inline Keys keys_of(const dravo_protocol::WalletNetwork& n, std::uint8_t seed_fill, std::uint32_t account) {
  Keys k;
  auto usk = dravo_keys::usk_from_seed(n, seed_of(seed_fill).span(), account);
  // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
  // that returns Keys.
  EXPECT_TRUE(usk.ok());
  k.ufvk = dravo_keys::usk_to_ufvk(usk.value());
  k.uivk = dravo_keys::ufvk_to_uivk(k.ufvk);
  k.ufvk_text = dravo_keys::encode_ufvk_for_network(k.ufvk, n, dravo_address::Revision::R0).value();
  k.uivk_text = dravo_keys::encode_uivk_for_network(k.uivk, n, dravo_address::Revision::R0).value();
  return k;
}

// The same keys without their transparent part.
inline Keys shielded_only(const dravo_protocol::WalletNetwork& n, Keys k) {
  // Only ufvk is edited. The incoming key and both texts are derived again from it, since the old
  // ones would still carry the transparent part.
  k.ufvk.transparent = std::monostate{};
  k.uivk = dravo_keys::ufvk_to_uivk(k.ufvk);
  k.ufvk_text = dravo_keys::encode_ufvk_for_network(k.ufvk, n, dravo_address::Revision::R0).value();
  k.uivk_text = dravo_keys::encode_uivk_for_network(k.uivk, n, dravo_address::Revision::R0).value();
  return k;
}

inline void exec(sql::Connection& c, std::string_view sql, sql::Params params = {}) {
  auto r = c.execute(sql, params);
  // A failed ASSERT leaves this helper, not the calling test, which carries on with the failure
  // recorded.
  ASSERT_TRUE(r.ok()) << r.error().text() << "\n" << sql;
}
inline void batch(sql::Connection& c, std::string_view sql) {
  auto r = c.execute_batch(sql);
  ASSERT_TRUE(r.ok()) << r.error().text() << "\n" << sql;
}

// An account row of the layout the full account identifiers leave (imported kind, so no seed is needed).
inline void add_account(sql::Connection& c, std::int64_t id, const std::optional<std::string>& ufvk,
                        const std::string& uivk, std::int64_t birthday = 1) {
  exec(c,
       "INSERT INTO accounts (id, account_kind, ufvk, uivk, birthday_height) "
       "VALUES (:id, 1, :ufvk, :uivk, :birthday)",
       {{":id", id}, {":ufvk", ufvk}, {":uivk", uivk}, {":birthday", birthday}});
}

// All 32 bytes equal n, so the first byte is enough to tell these ids apart in a query.
inline sql::Blob txid_of(std::uint8_t n) { return sql::Blob(32, n); }

inline std::vector<std::string> columns(sql::Connection& c, std::string_view table) {
  return dump_rows(c, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + std::string(table) + "')");
}
inline std::vector<std::string> column_names(sql::Connection& c, std::string_view table) {
  return dump_rows(c, "SELECT name FROM pragma_table_info('" + std::string(table) + "')");
}
inline bool has_object(sql::Connection& c, std::string_view name) {
  return !dump_rows(c, "SELECT name FROM sqlite_master WHERE name = '" + std::string(name) + "'").empty();
}

// Null for a successful run, so callers must test the pointer before using it.
inline const MigrationError* step_error(const wallet::init::MigrationRunResult& r) {
  if (r.ok()) return nullptr;
  EXPECT_EQ(r.error().kind(), wallet::init::MigrationRunError::Kind::Migration) << r.error().text();
  return r.error().migration_error();
}
inline void expect_error(const wallet::init::MigrationRunResult& r, MigrationError::Kind kind,
                         std::optional<std::string> detail = std::nullopt) {
  ASSERT_FALSE(r.ok());
  const MigrationError* e = step_error(r);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind(), kind) << e->text();
  // The detail is compared only when given, which lets a test pin down the kind alone.
  if (detail) {
    EXPECT_EQ(e->detail(), *detail) << e->text();
  }
}

}  // namespace dravo_client_sqlite::testing::m3t

namespace dravo_client_sqlite::testing::m3t {

// Runs one migration's up step directly on a transaction of the fixture's connection, bypassing the
// runner (whose key check refuses undecodable keys before any migration); committed on success.
template <class Make>
wallet::init::MigrationResult run_up(TempWalletDb& db, Make make) {
  auto m = make(wallet::init::MigrationContext{test_network(), nullptr, std::make_shared<wallet::init::RandomSource>()});
  auto tx = db.conn().transaction();
  EXPECT_TRUE(tx.ok());
  auto r = m->up(*tx);
  if (r.ok()) {
    EXPECT_TRUE(tx->commit().ok());
  }
  return r;
}

// Takes the step's own error directly, without the runner's wrapper that expect_error has to
// unpack first.
inline void expect_step_error(const wallet::init::MigrationResult& r, MigrationError::Kind kind,
                              std::optional<std::string> detail = std::nullopt) {
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), kind) << r.error().text();
  if (detail) {
    EXPECT_EQ(r.error().detail(), *detail) << r.error().text();
  }
}

}  // namespace dravo_client_sqlite::testing::m3t
