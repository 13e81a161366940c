/*
 * Writes wallet rows straight into a database connection with plain INSERTs and fails the running
 * test when one is refused. The caller picks the ids, and rows refer to each other by them, so
 * where foreign keys are enforced accounts and transactions go in before notes, and notes before
 * their spends. Txids, block hashes and nullifiers are built from the low byte of an id or height,
 * so values that differ by a multiple of 256 give the same blob. Viewing keys are derived once per
 * account index and then shared from a process-wide cache.
 */
#pragma once
// Rows for the tests of the later migrations of the chain: accounts with real viewing keys (the runner
// checks every stored key's network on each run), transactions, received notes, spends and sent notes,
// written with the column names of the schema at that point of the chain.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dravo_address/unified.hpp"
#include "dravo_keys/address.hpp"
#include "dravo_keys/address_generation.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "migration_fixture.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"

namespace dravo_client_sqlite::testing::late_chain {

// A fatal gtest assertion returns from the function it stands in, which must return void. A
// failure here ends this helper but not the calling test, which goes on with its next statement.
inline void exec(sql::Connection& conn, std::string_view sql, sql::Params params = {}) {
  auto r = conn.execute(sql, params);
  ASSERT_TRUE(r.ok()) << sql << ": " << r.error().text();
}

// For text that holds several statements; unlike exec it takes no parameters, so values have to be
// written into the SQL.
inline void batch(sql::Connection& conn, std::string_view sql) {
  auto r = conn.execute_batch(sql);
  ASSERT_TRUE(r.ok()) << sql << ": " << r.error().text();
}

// A 32-byte id ending in `n`.
inline sql::Blob txid(std::uint8_t n) {
  sql::Blob b(32, 0);
  b[31] = n;
  return b;
}

// The first byte tells accounts apart. Bytes 6 and 8 carry the version 4 and variant bits, so the
// result is a well-formed UUID.
inline std::array<std::uint8_t, 16> account_uuid(std::uint8_t n) {
  std::array<std::uint8_t, 16> u{};
  u[0] = n;
  u[6] = 0x40;
  u[8] = 0x80;
  return u;
}

struct Keys {
  dravo_keys::UnifiedFullViewingKey ufvk;
  dravo_keys::UnifiedIncomingViewingKey uivk;
  std::string ufvk_text;
  std::string uivk_text;
};

// The keys of account `account` of a fixed seed on the test network.
inline const Keys& keys_for(std::uint32_t account) {
  // Eight slots, filled on first use. at() throws for an account index of 8 or more, and the
  // vector is never resized, so the references handed out stay valid until the program ends.
  static std::vector<std::optional<Keys>> cache(8);
  if (!cache.at(account)) {
    const auto net = test_network();
    std::vector<std::uint8_t> seed(32, 0x5a);
    auto usk = dravo_keys::usk_from_seed(net, seed, account);
    // Throws instead of using a gtest assertion, because the function returns a reference and a
    // fatal assertion needs a void function.
    if (!usk) throw std::runtime_error("test keys do not derive");
    Keys k;
    k.ufvk = dravo_keys::usk_to_ufvk(*usk);
    k.uivk = dravo_keys::ufvk_to_uivk(k.ufvk);
    k.ufvk_text = dravo_keys::encode_ufvk_for_network(k.ufvk, net, dravo_address::Revision::R0).value();
    k.uivk_text = dravo_keys::encode_uivk_for_network(k.uivk, net, dravo_address::Revision::R0).value();
    cache[account] = std::move(k);
  }
  return *cache[account];
}

// An imported, view-only account row with real keys; its uuid is account_uuid(id).
inline void insert_account(sql::Connection& conn, std::int64_t id) {
  // The row id doubles as the account index of the derivation, so ids must lie in 0..7 and two
  // different ids never share keys.
  const Keys& k = keys_for(static_cast<std::uint32_t>(id));
  exec(conn,
       "INSERT INTO accounts (id, account_kind, ufvk, uivk, birthday_height, uuid) "
       "VALUES (:id, 1, :ufvk, :uivk, 1, :uuid)",
       {{":id", id},
        {":ufvk", k.ufvk_text},
        {":uivk", k.uivk_text},
        {":uuid", account_uuid(static_cast<std::uint8_t>(id))}});
}

inline void insert_block(sql::Connection& conn, std::int64_t height) {
  exec(conn, "INSERT INTO blocks (height, hash, time, velmont_tree) VALUES (:h, :hash, :t, x'00')",
       {{":h", height}, {":hash", txid(static_cast<std::uint8_t>(height))}, {":t", 1000 + height}});
}

struct Tx {
  std::int64_t id;
  std::optional<std::int64_t> mined_height;
  // A transaction has expiry height 0 unless told otherwise; passing nullopt stores NULL, which is
  // a different case for the code under test.
  std::optional<std::int64_t> expiry_height = 0;
  std::optional<std::int64_t> fee = std::nullopt;
};

inline void insert_tx(sql::Connection& conn, const Tx& t) {
  // The observed height is the mined height, or 1 when unmined. The schema refuses an observed
  // height above the mined one, so a transaction mined at 5 must not be stored as first observed
  // at 6.
  exec(conn,
       "INSERT INTO transactions (id_tx, txid, mined_height, expiry_height, fee, min_observed_height) "
       "VALUES (:id, :txid, :mined, :expiry, :fee, :observed)",
       {{":id", t.id},
        {":txid", txid(static_cast<std::uint8_t>(t.id))},
        {":mined", t.mined_height},
        {":expiry", t.expiry_height},
        {":fee", t.fee},
        {":observed", t.mined_height.value_or(1)}});
}

// Pool codes of the stored tables: 2 Velmont, 3 Tesmara, 4 Harvenel.
struct Note {
  int pool;
  std::int64_t id;
  std::int64_t tx;
  std::int64_t index;
  std::int64_t account;
  std::int64_t value;
  bool change = false;
  std::optional<sql::Blob> memo = std::nullopt;
  std::optional<std::int64_t> address_id = std::nullopt;
};

inline std::string note_table(int pool) {
  // A code other than 2 or 3 falls through to the Harvenel table, so a mistyped pool is not
  // reported here.
  return pool == 2 ? "velmont_received_notes" : pool == 3 ? "tesmara_received_notes" : "harvenel_received_notes";
}

inline void insert_note(sql::Connection& conn, const Note& n) {
  // The nullifier starts with the pool code and the note id, so note 7 of pool 3 begins 03 07.
  // Equal ids in different pools therefore still get different nullifiers.
  sql::Blob nf(32, 0);
  nf[0] = static_cast<std::uint8_t>(n.pool);
  nf[1] = static_cast<std::uint8_t>(n.id);
  if (n.pool == 2) {
    exec(conn,
         "INSERT INTO velmont_received_notes (id, transaction_id, output_index, account_id, diversifier, value, rcm, "
         "nf, is_change, memo, address_id) "
         "VALUES (:id, :tx, :idx, :account, zeroblob(11), :value, zeroblob(32), :nf, :change, :memo, :address)",
         {{":id", n.id},
          {":tx", n.tx},
          {":idx", n.index},
          {":account", n.account},
          {":value", n.value},
          {":nf", nf},
          {":change", n.change},
          {":memo", n.memo},
          {":address", n.address_id}});
  } else {
    // The Tesmara and Harvenel tables share one layout: an action index in place of the output
    // index, rho and rseed in place of rcm, and a note version, fixed at 2 here. The table must
    // already have that version column.
    exec(conn,
         "INSERT INTO " + note_table(n.pool) +
             " (id, transaction_id, action_index, account_id, diversifier, value, rho, rseed, nf, is_change, memo, "
             "address_id, note_version) "
             "VALUES (:id, :tx, :idx, :account, zeroblob(11), :value, zeroblob(32), zeroblob(32), :nf, :change, "
             ":memo, :address, 2)",
         {{":id", n.id},
          {":tx", n.tx},
          {":idx", n.index},
          {":account", n.account},
          {":value", n.value},
          {":nf", nf},
          {":change", n.change},
          {":memo", n.memo},
          {":address", n.address_id}});
  }
}

inline void insert_spend(sql::Connection& conn, int pool, std::int64_t note_id, std::int64_t tx) {
  const std::string prefix = pool == 2 ? "velmont" : pool == 3 ? "tesmara" : "harvenel";
  exec(conn,
       "INSERT INTO " + prefix + "_received_note_spends (" + prefix +
           "_received_note_id, transaction_id) VALUES (:note, :tx)",
       {{":note", note_id}, {":tx", tx}});
}

struct Sent {
  std::int64_t id;
  std::int64_t tx;
  int pool;
  std::int64_t index;
  std::int64_t from;
  // Either recipient field may be NULL: a payment to an outside address has no account, and a note
  // sent to a wallet account need not have an address text.
  std::optional<std::string> to_address;
  std::optional<std::int64_t> to_account;
  std::int64_t value;
  std::optional<sql::Blob> memo = std::nullopt;
};

inline void insert_sent(sql::Connection& conn, const Sent& s) {
  exec(conn,
       "INSERT INTO sent_notes (id, transaction_id, output_pool, output_index, from_account_id, to_address, "
       "to_account_id, value, memo) VALUES (:id, :tx, :pool, :idx, :from, :to_address, :to_account, :value, :memo)",
       {{":id", s.id},
        {":tx", s.tx},
        {":pool", s.pool},
        {":idx", s.index},
        {":from", s.from},
        {":to_address", s.to_address},
        {":to_account", s.to_account},
        {":value", s.value},
        {":memo", s.memo}});
}

// The names of a table's or view's columns, in order.
inline std::vector<std::string> columns_of(sql::Connection& conn, const std::string& name) {
  return dump_rows(conn, "SELECT name FROM pragma_table_info('" + name + "') ORDER BY cid");
}

inline bool object_exists(sql::Connection& conn, const std::string& type, const std::string& name) {
  return !dump_rows(conn, "SELECT 1 FROM sqlite_master WHERE type = '" + type + "' AND name = '" + name + "'").empty();
}

}  // namespace dravo_client_sqlite::testing::late_chain
