/*
 * Derives the keys and addresses that the early migration tests put into old tables, and reads
 * back what a migration left or reported. account_keys turns a seed and an account number into the
 * text forms used both in inserted rows and in expected results, so those tests compare derived
 * values instead of fixed strings. The SQL helpers run fixture statements with foreign keys off
 * and describe the schema as plain strings. The error helpers go through step_error, which
 * separates a failure inside a migration step from other failures of the run.
 */
#pragma once
// Keys, addresses and error checks for the tests of the oldest migrations of the chain.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "dravo_keys/address.hpp"
#include "dravo_keys/address_generation.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "dravo_transparent/address.hpp"
#include "dravo_transparent/keys.hpp"
#include "migration_fixture.hpp"
#include "platform/secret.hpp"
#include "velmont_crypto/drp32.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::testing::early {

namespace ids = wallet::init::migrations::ids;
using wallet::init::MigrationError;

// The bytes count up from `fill` and wrap at 256: seed_of(3) holds 3, 4, up to 34. Equal arguments
// give equal seeds, so a test can hand the migration the same seed from which it derived its
// expected keys.
inline platform::SecretVec seed_of(std::uint8_t fill, std::size_t length = 32) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(fill + i);
  return platform::SecretVec(std::span<const std::uint8_t>(bytes));
}

// Writes two lower-case digits per byte, high half first, and keeps leading zeros: 0x0a becomes
// "0a". The result can therefore stand directly inside an SQL x'..' literal.
inline std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

// The first requirement is the one for Tesmara. Omitting it is what makes AccountKeys::ua the
// address the migrations expect by default.
inline dravo_keys::ReceiverRequirements default_request() {
  using R = dravo_keys::ReceiverRequirement;
  return dravo_keys::new_receiver_requirements(R::Omit, R::Require, R::Require);
}

// What an account derived from a seed looks like in the old tables.
struct AccountKeys {
  dravo_keys::UnifiedFullViewingKey ufvk;
  std::string ufvk_text;
  std::string velmont_default;         // the Velmont default address
  dravo_keys::UnifiedAddress ua;       // default UA without Tesmara
  // The index find_unified_address returned along with ua. The Velmont and transparent defaults
  // are derived separately, so they need not belong to this index.
  dravo_keys::DiversifierIndex ua_index;
  std::string ua_text;
  std::string transparent_default;     // the external key's default P2PKH address
  std::string ua_transparent;          // the UA's transparent receiver
};

// Failed lookups are reported with EXPECT, because gtest's ASSERT macros can only be used in
// functions that return void.
inline AccountKeys account_keys(const dravo_protocol::WalletNetwork& network, const platform::SecretVec& seed,
                                std::uint32_t account) {
  AccountKeys k;
  auto usk = dravo_keys::usk_from_seed(network, seed.span(), account);
  EXPECT_TRUE(usk.ok());
  k.ufvk = dravo_keys::usk_to_ufvk(usk.value());
  // R0 is the encoding the migrated accounts table is expected to hold, whatever revision the key
  // was inserted in.
  k.ufvk_text = dravo_keys::encode_ufvk_for_network(k.ufvk, network, dravo_address::Revision::R0).value();
  const auto [vj, vaddr] = velmont_crypto::velmont_dfvk_default_address(*k.ufvk.velmont);
  (void)vj;
  k.velmont_default = dravo_keys::encode_address_for_network(dravo_keys::WalletAddress(vaddr), network);
  auto found = dravo_keys::find_unified_address(dravo_keys::ufvk_to_uivk(k.ufvk), {}, default_request());
  EXPECT_TRUE(found.ok());
  k.ua = found.value().first;
  k.ua_index = found.value().second;
  k.ua_text = dravo_keys::encode_address_string(k.ua, network);
  // std::get throws if the transparent part of the key holds another alternative, so this helper
  // needs a key with a transparent account public key.
  const auto& pub = std::get<dravo_transparent::TransparentAccountPubKey>(k.ufvk.transparent);
  const auto ivk = dravo_transparent::derive_transparent_external_ivk(pub).value();
  k.transparent_default =
      dravo_transparent::encode_transparent_address(dravo_transparent::transparent_default_address(ivk).first, network);
  // The receiver may be dereferenced because default_request requires a transparent receiver.
  k.ua_transparent = dravo_transparent::encode_transparent_address(*k.ua.transparent, network);
  return k;
}

// The 11 index bytes reversed, as a blob literal of dump_rows.
inline std::string index_be_text(const dravo_keys::DiversifierIndex& j) {
  // Index bytes 5, 0, 0 and so on become ten zero bytes followed by 05. In this order SQLite's
  // bytewise blob comparison sorts indices by their numeric value.
  std::vector<std::uint8_t> be(j.bytes.rbegin(), j.bytes.rend());
  return "x'" + hex(be) + "'";
}

// The migration error of a run that failed in a migration's up step.
inline const MigrationError* step_error(const wallet::init::MigrationRunResult& r) {
  // A successful run has no error to return, so callers must check for null before using the
  // result.
  if (r.ok()) return nullptr;
  EXPECT_EQ(r.error().kind(), wallet::init::MigrationRunError::Kind::Migration) << describe(r.error());
  return r.error().migration_error();
}

// The ASSERTs come first so that neither a successful run nor a null error is read further. The
// text must equal the whole detail, not just occur in it.
inline void expect_corrupted(const wallet::init::MigrationRunResult& r, const std::string& text) {
  ASSERT_FALSE(r.ok()) << "expected: " << text;
  const MigrationError* e = step_error(r);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind(), MigrationError::Kind::CorruptedData) << e->text();
  EXPECT_EQ(e->detail(), text);
}

inline void expect_kind(const wallet::init::MigrationRunResult& r, MigrationError::Kind kind) {
  ASSERT_FALSE(r.ok());
  const MigrationError* e = step_error(r);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind(), kind) << e->text();
}

// Runs seeding SQL with foreign-key enforcement off, as the migrations themselves run: fixtures hold
// rows whose parents the test does not need.
inline sql::SqlResult<platform::Unit> try_exec(sql::Connection& c, std::string_view sql) {
  if (auto off = c.execute_batch("PRAGMA foreign_keys = OFF;"); !off) return off;
  auto r = c.execute_batch(sql);
  if (auto on = c.execute_batch("PRAGMA foreign_keys = ON;"); !on) return on;
  return r;
}

inline void exec(sql::Connection& c, std::string_view sql) {
  auto r = try_exec(c, sql);
  ASSERT_TRUE(r.ok()) << r.error().text() << "\n" << sql;
}

inline std::vector<std::string> columns(sql::Connection& c, std::string_view table) {
  // notnull is quoted because it is an SQLite keyword. An unknown table gives an empty list, not
  // an error.
  return dump_rows(c, "SELECT name, type, \"notnull\", pk FROM pragma_table_info('" + std::string(table) + "')");
}

inline bool has_object(sql::Connection& c, std::string_view name) {
  // The type is not filtered, so a table, index, view or trigger of this name counts.
  return !dump_rows(c, "SELECT name FROM sqlite_master WHERE name = '" + std::string(name) + "'").empty();
}

}  // namespace dravo_client_sqlite::testing::early
