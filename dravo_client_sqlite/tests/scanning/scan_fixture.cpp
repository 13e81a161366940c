/*
 * Fills wallet databases for the scanning tests by writing rows straight into the tables with SQL,
 * so a test can store states the production code would not write. Each database starts as a copy
 * of a migrated template, and each write passes through check_written with a label for the failing
 * step. Two counters, for accounts and notes, supply distinct keys and indexes, which makes the
 * order of the add calls part of a test's setup. A note needs the row id that add_tx returns,
 * while a missing account is created on demand.
 */
#include "scan_fixture.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>

#include "dravo_client_sqlite/wallet/commitment_tree/shard_heights.hpp"
#include "dravo_client_sqlite/wallet/chain/rewind.hpp"

namespace dravo_client_sqlite::testing {

ScanDb::ScanDb(dravo_protocol::WalletNetwork network) : network_(network), db_(network) {
  // SQLite refuses VACUUM INTO when the target already holds data, so the path must name a missing
  // or empty file here.
  check_written(migrated_template(network).conn().execute("VACUUM INTO :path", {{":path", db_.path()}}), "copy");
}

void ScanDb::exec(const std::string& sql) { check_written(conn().execute(sql), sql); }

// Replaces the whole queue with the rows exactly as given: nothing is merged and no priority is
// checked, so unknown codes such as 35 can be stored.
void ScanDb::set_queue(const std::vector<QueueRow>& rows) {
  exec("DELETE FROM scan_queue");
  for (const auto& [s, e, p] : rows)
    check_written(conn().execute("INSERT INTO scan_queue (block_range_start, block_range_end, priority) VALUES (:s, :e, :p)",
                         {{":s", s}, {":e", e}, {":p", p}}),
          "queue row");
}

std::vector<QueueRow> ScanDb::queue() {
  std::vector<QueueRow> out;
  // Sorting by start makes the result independent of insertion order, so tests can compare it with
  // a literal list.
  auto r = conn().query_each(
      "SELECT block_range_start, block_range_end, priority FROM scan_queue ORDER BY block_range_start", {},
      [&](const sql::Row& row) -> sql::SqlResult<platform::Unit> {
        out.emplace_back(row.get<std::uint32_t>(0).value(), row.get<std::uint32_t>(1).value(),
                         row.get<std::int64_t>(2).value());
        return platform::Unit{};
      });
  // Throwing makes a failed read end the test instead of passing off a partial list as the queue.
  if (!r) throw std::runtime_error(r.error().text());
  return out;
}

void ScanDb::add_account(std::uint32_t birthday, std::optional<std::uint32_t> recover_until) {
  ++accounts_;
  std::vector<std::uint8_t> uuid(16, 0);
  // The running number keeps accounts apart: it is the first uuid byte, which repeats after 256
  // accounts, and also the uivk text.
  uuid[0] = static_cast<std::uint8_t>(accounts_);
  check_written(conn().execute("INSERT INTO accounts (uuid, account_kind, uivk, birthday_height, recover_until_height, "
                       "has_spend_key) VALUES (:uuid, 1, :uivk, :b, :r, 0)",
                       {{":uuid", uuid}, {":uivk", std::to_string(accounts_)}, {":b", birthday},
                        {":r", recover_until}}),
        "account");
}

void ScanDb::add_block(std::uint32_t height, std::optional<std::uint32_t> velmont_size,
                       std::optional<std::uint32_t> tesmara_size, std::uint32_t velmont_count,
                       std::uint32_t tesmara_count) {
  std::vector<std::uint8_t> hash(32, 0);
  // The low three height bytes, lowest first, make the hash: 400000 is 0x061A80 and gives 80 1A
  // 06. Heights below 2^24 therefore never share one.
  hash[0] = static_cast<std::uint8_t>(height);
  hash[1] = static_cast<std::uint8_t>(height >> 8);
  hash[2] = static_cast<std::uint8_t>(height >> 16);
  check_written(conn().execute("INSERT INTO blocks (height, hash, time, velmont_tree, velmont_commitment_tree_size, "
                       "velmont_output_count, tesmara_commitment_tree_size, tesmara_action_count, "
                       "harvenel_commitment_tree_size, harvenel_action_count) "
                       "VALUES (:h, :hash, 0, x'00', :vs, :vc, :ts, :tc, 0, 0)",
                       {{":h", height}, {":hash", hash}, {":vs", velmont_size}, {":vc", velmont_count},
                        {":ts", tesmara_size}, {":tc", tesmara_count}}),
        "block");
}

void ScanDb::add_shard(ShieldedPool pool, std::uint64_t index, std::optional<std::uint32_t> end_height) {
  std::vector<std::uint8_t> root(32, 0);
  // Only the low two index bytes enter the root, so indexes 65536 apart would get equal roots.
  root[0] = static_cast<std::uint8_t>(index);
  root[1] = static_cast<std::uint8_t>(index >> 8);
  // A table name cannot be a bound parameter, so the pool's prefix is joined into the statement
  // text.
  check_written(conn().execute("INSERT INTO " + std::string(wallet::commitment_tree::pool_table_prefix(pool)) +
                           "_tree_shards (shard_index, subtree_end_height, root_hash, shard_data, contains_marked) "
                           "VALUES (:i, :e, :root, x'0100', 0)",
                       {{":i", index}, {":e", end_height}, {":root", root}}),
        "shard");
}

void ScanDb::add_checkpoint(ShieldedPool pool, std::uint32_t id, std::optional<std::uint64_t> position) {
  check_written(conn().execute("INSERT INTO " + std::string(wallet::commitment_tree::pool_table_prefix(pool)) +
                           "_tree_checkpoints (checkpoint_id, position) VALUES (:id, :p)",
                       {{":id", id}, {":p", position}}),
        "checkpoint");
}

std::int64_t ScanDb::add_tx(std::uint8_t txid_byte, std::optional<std::uint32_t> mined_height) {
  std::vector<std::uint8_t> txid(32, txid_byte);
  check_written(conn().execute("INSERT INTO transactions (txid, mined_height, min_observed_height) VALUES (:t, :m, 0)",
                       {{":t", txid}, {":m", mined_height}}),
        "transaction");
  // Must be read before the connection inserts anything else, as the next insert replaces this
  // value.
  return conn().last_insert_rowid();
}

void ScanDb::add_note(ShieldedPool pool, std::int64_t tx, std::optional<std::uint64_t> position,
                      std::uint8_t nf_byte) {
  // One counter serves all pools and becomes the output or action index, so a Velmont note
  // followed by a Tesmara note get indexes 1 and 2.
  ++notes_;
  // The inserts below name account 1, so one must exist. Only accounts made through add_account
  // are counted here.
  if (accounts_ == 0) add_account(1);
  // A zero nf_byte means "derive it": the third note gets 32 bytes of 03. A nonzero value fills
  // all 32 bytes, so two notes given the same nf_byte share one nf.
  std::vector<std::uint8_t> nf(32, nf_byte ? nf_byte : static_cast<std::uint8_t>(notes_));
  nf[31] = static_cast<std::uint8_t>(notes_);
  if (nf_byte) nf[31] = nf_byte;
  std::string sql;
  if (pool == ShieldedPool::Velmont) {
    sql = "INSERT INTO velmont_received_notes (transaction_id, output_index, account_id, diversifier, value, rcm, nf, "
          "is_change, commitment_tree_position) VALUES (:tx, :i, 1, zeroblob(11), 1, zeroblob(32), :nf, 0, :pos)";
  } else {
    sql = "INSERT INTO " + std::string(wallet::commitment_tree::pool_table_prefix(pool)) +
          "_received_notes (transaction_id, action_index, account_id, diversifier, value, rho, rseed, nf, is_change, "
          "commitment_tree_position, note_version) VALUES (:tx, :i, 1, zeroblob(11), 1, zeroblob(32), zeroblob(32), "
          ":nf, 0, :pos, 2)";
  }
  check_written(conn().execute(sql, {{":tx", tx}, {":i", notes_}, {":nf", nf}, {":pos", position}}), "note");
}

std::int64_t ScanDb::count(const std::string& table) {
  return conn().query_value<std::int64_t>("SELECT COUNT(*) FROM " + table).value();
}

// Gives failure messages a readable form: {0, 50, 10} and {50, 100, 20} become "(0, 50, 10) (50,
// 100, 20)", and no rows give an empty string.
std::string show_rows(const std::vector<QueueRow>& rows) {
  std::string out;
  for (const auto& [s, e, p] : rows) {
    if (!out.empty()) out += ' ';
    out += '(';
    out += std::to_string(s);
    out += ", ";
    out += std::to_string(e);
    out += ", ";
    out += std::to_string(p);
    out += ')';
  }
  return out;
}

}  // namespace dravo_client_sqlite::testing
