// A transfer proposal over a wallet holding 5,000 spendable Velmont notes: the driver's store reads,
// its change computations and the assembly of the proposal.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "dravo_client_backend/data_api/wallet/input_selection/transfer.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "dravo_client_sqlite/wallet/accounts/account.hpp"
#include "dravo_client_sqlite/wallet/init/runner.hpp"
#include "dravo_client_sqlite/wallet/creation/proposal_read.hpp"
#include "dravo_client_sqlite/wallet/accounts/viewing_keys.hpp"

namespace {
// Its own namespace keeps these file-local names apart from the other files of a batched build.
namespace transfer_bench {

using namespace dravo_client_sqlite;
using namespace dravo_client_sqlite::wallet;
namespace dcb = dravo_client_backend;
namespace is = dcb::data_api::input_selection;

// The generated notes are spread evenly over the blocks, 50 to each, so changing either number
// also shifts the heights that the proposal below is computed from.
constexpr int kNotes = 5000;
constexpr int kBlocks = 100;

// With every height set to 1, the generated blocks, which start at 1, all lie at or past it.
dravo_protocol::WalletNetwork network() {
  dravo_protocol::WalletNetwork::RegtestHeights heights;
  heights.fill(1u);
  return dravo_protocol::WalletNetwork::regtest(heights);
}

// Turns a store error into an exception, so a failed setup step stops the run instead of leaving a
// half-filled wallet to be measured.
void check(const sql::SqlResult<platform::Unit>& r) {
  if (!r) throw std::runtime_error(r.error().text());
}

// The inserted account row and the proposal request both take their UUID from here; they must
// agree for the request to name the stored account.
AccountUuid account_uuid() {
  AccountUuid u{};
  u.fill(7);
  return u;
}

struct Wallet {
  dravo_protocol::WalletNetwork net = network();
  // Connection has no default constructor, so this opens an empty database that the constructor
  // replaces with the migrated one.
  sql::Connection conn = sql::Connection::open_in_memory().value();

  Wallet() {
    WalletDb db(sql::Connection::open_in_memory().value(), net);
    auto migrated = init::migrate_wallet_db(init::MigrationSettings{}, db, {});
    if (!migrated) throw std::runtime_error(migrated.error().text());
    conn = std::move(db.conn());
    // A real key, so that the account's receivers can be read back.
    std::vector<std::uint8_t> seed(32, 0x5a);
    auto usk = dravo_keys::usk_from_seed(net, seed, 0);
    if (!usk) throw std::runtime_error("seed");
    const auto ufvk = dravo_keys::usk_to_ufvk(usk.value());
    auto ufvk_text = encode_ufvk_string(ufvk, net);
    auto uivk_text = encode_uivk_string(dravo_keys::ufvk_to_uivk(ufvk), net);
    if (!ufvk_text || !uivk_text) throw std::runtime_error("keys");
    // Inserts made through conn also belong to this transaction, which points at conn; conn must
    // not be moved while it is open. A throw before the commit rolls everything back.
    auto tx = conn.transaction().value();
    // The notes below refer to account_id 1, which relies on this being the first account in the
    // new database.
    if (!conn.execute("INSERT INTO accounts (uuid, account_kind, ufvk, uivk, birthday_height, has_spend_key) "
                      "VALUES (:uuid, 1, :ufvk, :uivk, 1, 1)",
                      {{":uuid", account_uuid()}, {":ufvk", ufvk_text.value()}, {":uivk", uivk_text.value()}}))
      throw std::runtime_error("account");
    const std::string blocks = std::to_string(kBlocks);
    // The batch takes no parameters, so the numbers are spliced in as text. Printing i with 32
    // digits gives distinct 32-byte hashes, transaction ids and nullifier values. Multiplying
    // before the integer division spreads the notes: i = 49 gives transaction 1, i = 50 gives 2,
    // and i = 4999 gives 1 + 499900 / 5000 = 100, the last one inserted.
    check(conn.execute_batch(
        "WITH RECURSIVE h(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM h WHERE i < " + blocks +
        ") INSERT INTO blocks (height, hash, time, velmont_tree, velmont_commitment_tree_size, velmont_output_count,"
        " tesmara_commitment_tree_size, tesmara_action_count) SELECT i, CAST(printf('%032d', i) AS BLOB), 0, x'00',"
        " i * 100, 100, i * 100, 100 FROM h;"
        "WITH RECURSIVE h(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM h WHERE i < " + blocks +
        ") INSERT INTO transactions (id_tx, txid, block, mined_height, min_observed_height, tx_index)"
        " SELECT i, CAST(printf('%032d', i) AS BLOB), i, i, i, 1 FROM h;"
        "INSERT INTO scan_queue VALUES (1, " + std::to_string(kBlocks + 11) + ", 10);"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kNotes - 1) +
        ") INSERT INTO velmont_received_notes (transaction_id, output_index, rcm, account_id, diversifier, value, nf,"
        " is_change, commitment_tree_position, recipient_key_scope)"
        " SELECT 1 + i * " + blocks + " / " + std::to_string(kNotes) + ", i, zeroblob(32), 1, zeroblob(11),"
        " 10000 + (i % 1000) * 10, CAST(printf('%032d', i) AS BLOB), 0, i, 0 FROM n;"
        "INSERT INTO velmont_tree_shards (shard_index, subtree_end_height, contains_marked) VALUES (0, NULL, 0);"
        "INSERT INTO tesmara_tree_shards (shard_index, subtree_end_height, contains_marked) VALUES (0, NULL, 0);"
        "INSERT INTO velmont_tree_checkpoints (checkpoint_id, position) VALUES (" + std::to_string(kBlocks - 5) +
        ", NULL);"));
    check(tx.commit());
  }
};

// Paying `amount` to a Velmont address: the notes the running sum needs, one change computation per
// candidate set, the note counts above the split threshold.
void BM_SelectAndPropose(benchmark::State& state) {
  // Built before the loop, so migration and inserts stay out of the measured time.
  Wallet w;
  std::array<std::uint8_t, 43> to{};
  to.fill(3);
  const auto recipient = dravo_address::ParsedAddress::velmont(dravo_address::NetworkType::Regtest, to);
  // Notes hold 10,000 to 19,990 each, so before any fee 100,000 needs at least 6 of them and
  // 10,000,000 at least 501.
  const auto amount = dravo_protocol::dribs_const_from_u64(static_cast<std::uint64_t>(state.range(0)));
  const auto request = drp321::transaction_request_new({drp321::Payment{recipient, amount, {}, {}, {}, {}}}).value();
  const dcb::ConfirmationsPolicy policy{3, 10, false};
  for (auto _ : state) {
    // Created in each iteration, so its construction is timed and no reader object is reused.
    ProposalReader reader(w.conn, w.net);
    // The target is height 101 and the anchor 98, three blocks apart like the first number of the
    // policy.
    auto p = is::select_and_propose({}, w.net, reader,
                                    {.target_height = kBlocks + 1,
                                     .anchor_height = kBlocks - 2,
                                     .rule = dcb::fees::AnchorBucketRule::for_network(w.net),
                                     .policy = policy,
                                     .account = account_uuid(),
                                     .payments = request,
                                     .strategy = {},
                                     .funding = {},
                                     .proposed_version = std::nullopt});
    // SkipWithError does not leave the loop by itself, hence the break.
    if (!p.ok()) {
      state.SkipWithError(p.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(p);
  }
}
// All notes together hold 74,975,000, well above the largest amount here.
BENCHMARK(BM_SelectAndPropose)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

}  // namespace transfer_bench
}  // namespace
