/*
 * Builds a scratch wallet database for account tests and fills it with the rows they need. The
 * constructor copies the schema, but no rows, from an already migrated template. Accounts then go
 * in through the real creation code, while the chain-state steps it is given read real checkpoints
 * but only log rewinds, rescans and ignored ranges. An account must be added before address_row
 * can find one of its addresses, and the id found there is what receive_at takes. Setup that fails
 * throws, except in try_add, which hands the result back to the test.
 */
#include "store_fixture.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "dravo_client_sqlite/wallet/chain/rewind.hpp"

namespace dravo_client_sqlite::testing {

// The steps keep a reference to the log, so the log must outlive them.
wallet::ChainStateSteps recording_steps(StepLog& log) {
  wallet::ChainStateSteps s;
  s.min_checkpoint_at_or_above = [](sql::Connection& c, ShieldedPool pool, std::uint32_t floor) {
    return wallet::min_checkpoint_at_or_above(c, pool, floor);
  };
  // Nothing is rewound. Returning the target tells the caller that the rewind landed exactly
  // there.
  s.truncate_to_height = [&log](sql::Connection&, std::uint32_t target,
                                std::uint32_t notes) -> StoreResult<std::uint32_t> {
    log.truncations.emplace_back(target, notes);
    return target;
  };
  s.queue_historic_rescan = [&log](sql::Connection&, std::uint32_t a, std::uint32_t b) -> StoreResult<platform::Unit> {
    log.historic.emplace_back(a, b);
    return platform::Unit{};
  };
  s.ignore_range = [&log](sql::Connection&, std::uint32_t a, std::uint32_t b) -> StoreResult<platform::Unit> {
    log.ignored.emplace_back(a, b);
    return platform::Unit{};
  };
  return s;
}


// Failures throw because gtest's ASSERT macros cannot be used in a constructor.
AccountStoreFixture::AccountStoreFixture(dravo_protocol::WalletNetwork network) : network_(network), db_(network) {
  // Tables first, then indexes, views and triggers, so every object finds what it names.
  std::vector<std::string> ddl;
  // Rows without SQL are indexes SQLite makes by itself for constraints, and names starting with
  // sqlite_ are reserved, so neither can be created by hand. Within one type the rowid keeps the
  // template's order.
  auto r = migrated_template().conn().query_each(
      "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%' "
      "ORDER BY CASE type WHEN 'table' THEN 0 WHEN 'index' THEN 1 WHEN 'view' THEN 2 ELSE 3 END, rowid",
      {}, [&](const sql::Row& row) -> sql::SqlResult<platform::Unit> {
        auto text = row.get<std::string>(0);
        if (!text) return platform::err(text.error());
        ddl.push_back(*text);
        return platform::Unit{};
      });
  if (!r) throw std::runtime_error(r.error().text());
  // A scratch file: no need to wait for the disk.
  std::string batch = "PRAGMA synchronous = OFF; BEGIN;";
  for (const auto& statement : ddl) batch += statement + ";";
  batch += "COMMIT;";
  auto e = conn().execute_batch(batch);
  if (!e) throw std::runtime_error(e.error().text());
}

StoreResult<wallet::Account> AccountStoreFixture::try_add(const wallet::AccountOrigin& source,
                                                   const wallet::AccountViewingKey& key,
                                                   const wallet::AccountBirthday& birthday, std::string_view name) {
  return wallet::add_account(conn(), network_, TransparentGapLimits{}, name, source, key, birthday,
                             recording_steps(log_));
}

// The keys depend only on the network, seed_fill and index, so a test can derive them again to
// compare. The account's birthday is the block after prior_height: 10 gives 11.
wallet::Account AccountStoreFixture::add_derived(std::uint8_t seed_fill, std::uint32_t prior_height, std::uint32_t index) {
  const auto seed = test_seed(seed_fill);
  const TestKeys keys = derive_keys(network_, seed, index);
  wallet::DerivedAccount d{wallet::Drp32Derivation{drp32::SeedFingerprint{keys.fingerprint}, index}, std::nullopt};
  auto a = try_add(d, keys.ufvk, wallet::AccountBirthday{prior_height, 0, 0, std::nullopt});
  if (!a) throw std::runtime_error(a.error().text());
  return std::move(a).value();
}

// The counter's two low bytes start the txid, so each call gets its own: the 258th call writes 2,
// 1. The same number serves as the output index.
std::int64_t AccountStoreFixture::receive_at(std::int64_t address_id, std::optional<std::uint32_t> mined_height) {
  std::array<std::uint8_t, 32> txid{};
  txid[0] = static_cast<std::uint8_t>(next_tx_);
  txid[1] = static_cast<std::uint8_t>(next_tx_ >> 8);
  const int n = next_tx_++;
  // Without a mined height the column is NULL, and COALESCE sets the observed height to 1.
  auto id = conn().query_value<std::int64_t>(
      "INSERT INTO transactions (txid, mined_height, min_observed_height) VALUES (:txid, :h, COALESCE(:h, 1)) "
      "RETURNING id_tx",
      {{":txid", txid}, {":h", mined_height}});
  if (!id) throw std::runtime_error(id.error().text());
  // The account and receiver are copied from the address row, taking the cached transparent
  // receiver before the address itself. An address_id that matches no row inserts no output.
  check_written(conn().execute(
      "INSERT INTO transparent_received_outputs (transaction_id, output_index, account_id, address, script, value_drib, "
      "address_id) SELECT :tx, :n, account_id, COALESCE(cached_transparent_receiver_address, address), x'00', 5000, id "
      "FROM addresses WHERE id = :address_id",
      {{":tx", *id}, {":n", n}, {":address_id", address_id}}),
                "output");
  return *id;
}

std::int64_t AccountStoreFixture::address_row(std::int64_t account_id, std::int64_t key_scope, std::uint32_t child_index) {
  auto id = conn().query_value<std::int64_t>(
      "SELECT id FROM addresses WHERE account_id = :a AND key_scope = :s AND transparent_child_index = :i",
      {{":a", account_id}, {":s", key_scope}, {":i", child_index}});
  if (!id) throw std::runtime_error("no address row: " + id.error().text());
  return *id;
}

void AccountStoreFixture::queue_range(std::uint32_t start, std::uint32_t end, std::int64_t priority_code) {
  check_written(conn().execute("INSERT INTO scan_queue (block_range_start, block_range_end, priority) VALUES (:s, :e, :p)",
                       {{":s", start}, {":e", end}, {":p", priority_code}}),
                "scan range");
}

// Every block gets the same all-zero hash, so tests must tell blocks apart by height.
void AccountStoreFixture::add_block(std::uint32_t height) {
  check_written(conn().execute("INSERT INTO blocks (height, hash, time, velmont_tree) VALUES (:h, zeroblob(32), 0, x'00')",
                       {{":h", height}}),
                "block");
}

// A table name cannot be bound as a parameter, so the prefix is joined into the SQL: "velmont"
// gives velmont_tree_checkpoints.
void AccountStoreFixture::add_checkpoint(const char* pool_prefix, std::uint32_t id) {
  check_written(conn().execute(std::string("INSERT INTO ") + pool_prefix + "_tree_checkpoints (checkpoint_id, position) VALUES (:id, NULL)",
                       {{":id", id}}),
                "checkpoint");
}

}  // namespace dravo_client_sqlite::testing
