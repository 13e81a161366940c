/*
 * Builds what the pool-migration tests run on: sample plans in memory, a wallet database to store
 * them in, and a capture of log events. The fixture's constructor prepares the schema and one
 * account, so a test body can insert plans at once. The database helpers report problems through
 * EXPECT and still return a value, so a test runs on after a failed helper and its later failures
 * may only be consequences. Two counters in the fixture number the accounts and the note
 * transactions, which keeps their uuids and txids apart.
 */
#include "pool_migration_fixture.hpp"

#include "wallet/pool_migration/store.hpp"

namespace dravo_client_sqlite::wallet::pool_migration::testing {

namespace plog = platform::log;

// Unwraps without a check, so it is meant for constants that lie within the money range.
Dribs dribs(std::uint64_t v) { return dravo_protocol::dribs_from_u64(v).value(); }

Bytes32 bytes32(std::uint8_t fill) {
  Bytes32 b{};
  b.fill(fill);
  return b;
}

// Every derived field follows from the transfer id: id 5 gives txid bytes of 0xA5, scheduled
// height 105 and expiry height 205. The txid and the last blob byte keep only eight bits, so two
// ids that are 256 apart would share both.
MigrationTransaction transaction(std::uint32_t transfer_id, MigrationTransactionKind kind,
                                 MigrationTransactionState state) {
  MigrationTransaction tx;
  tx.transfer_id = transfer_id;
  tx.kind = kind;
  tx.state = state;
  tx.pcdt = {'P', 'C', 'D', 'T', static_cast<std::uint8_t>(transfer_id)};
  tx.txid = bytes32(static_cast<std::uint8_t>(0xA0 + transfer_id));
  tx.scheduled_height = 100 + transfer_id;
  tx.expiry_height = 200 + transfer_id;
  return tx;
}

// The transfer ids 0, 1, 2, 5, 9 and 10 leave gaps, so a reader that took a transaction's position
// for its id would not give this plan back.
PoolMigrationPlan rich_plan() {
  PoolMigrationPlan p;
  // The amounts agree with the rest of the plan: 400,000 is the sum of the two wallet inputs
  // below, 150,000 is the sum of the two denominations, and 3,000 is what the first preparation
  // transaction spends beyond its outputs (400,000 - 397,000).
  p.note_split = NoteSplit{{dribs(100'000), dribs(50'000)}, dribs(10'000), dribs(777), dribs(3'000),
                           dribs(400'000), dribs(150'000)};
  PreparationTransaction split;
  split.inputs = {WalletInput{7, dribs(200'000)}, WalletInput{8, dribs(200'000)}};
  split.outputs = {PrepOutput{PrepOutputRole::Intermediate, dribs(260'000)},
                   PrepOutput{PrepOutputRole::Funding, dribs(110'000)},
                   PrepOutput{PrepOutputRole::Change, dribs(27'000)}};
  // Inputs and outputs are stored in separate tables. A transaction with rows in just one of them
  // shows whether a read rebuilds the layer from both.
  PreparationTransaction outputs_only;
  outputs_only.outputs = {PrepOutput{PrepOutputRole::Funding, dribs(1)}};
  PreparationTransaction second;
  // The indexes lead to layer 0, transaction 0, output 0, which is the intermediate output of
  // 260,000 above; the amount has to match it.
  second.inputs = {PriorInput{0, 0, 0, dribs(260'000)}};
  second.outputs = {PrepOutput{PrepOutputRole::Funding, dribs(60'000)},
                    PrepOutput{PrepOutputRole::Funding, dribs(199'000)}};
  PreparationTransaction inputs_only;
  inputs_only.inputs = {PriorInput{0, 1, 0, dribs(1)}};
  p.grid.layers = {{split, outputs_only}, {second, inputs_only}};
  // 9 comes before 3, so a read that sorted by this number would return a different plan.
  p.direct_funding = {DirectFunding{9, dribs(5)}, DirectFunding{3, dribs(6)}};

  auto t0 = transaction(0, PreparationKind{0, 0}, MigrationTransactionState::mined(90));
  t0.lock_owner = bytes32(0x11);
  t0.spend_nullifiers = {bytes32(0x01), bytes32(0x02)};
  auto t1 = transaction(1, PreparationKind{1, 0}, MigrationTransactionState::broadcast());
  t1.depends_on = {0};
  t1.broadcast_failure_at = 95;
  auto t2 = transaction(2, TransferKind{0}, MigrationTransactionState::proved());
  // Descending, because plans compare their dependencies in order and a sorted copy would not be
  // equal.
  t2.depends_on = {1, 0};
  t2.anchor_boundary = 88;
  t2.lock_owner = bytes32(0x22);
  t2.unsatisfiable = Unsatisfiable{96, UnsatisfiableKind::AnchorInvalidated};
  auto t3 = transaction(5, TransferKind{1}, MigrationTransactionState::signed_());
  t3.unsatisfiable = Unsatisfiable{97, UnsatisfiableKind::Inherited};
  t3.pcdt.clear();  // any blob is kept, even an empty one
  auto t4 = transaction(9, TransferKind{1}, MigrationTransactionState::awaiting_signature());
  // Height 0 is the lowest marker there can be. It is the one marker that survives a rewind to
  // height 0, since it does not lie above it.
  t4.unsatisfiable = Unsatisfiable{0, UnsatisfiableKind::InputsSpent};
  auto t5 = transaction(10, PreparationKind{0, 1}, MigrationTransactionState::awaiting_signature());
  // The largest 32-bit height, which a column read as a signed 32-bit number would not return
  // unchanged.
  t5.unsatisfiable = Unsatisfiable{4'294'967'295u, UnsatisfiableKind::InputsInvalidated};
  p.transactions = {t0, t1, t2, t3, t4, t5};
  p.anchor_bucket_interval = 288;
  p.status = MigrationStatus::InProgress;
  p.replan_threshold = 100;
  return p;
}

PoolMigrationDb::PoolMigrationDb() {
  db_.migrate_ok({});
  // Durability is not under test; without it each statement does not wait for the disk.
  EXPECT_TRUE(conn().execute_batch("PRAGMA synchronous = OFF"));
  // The first account gets number 1 and thus a uuid of sixteen 01 bytes, which the view test
  // spells out in its expected rows.
  account_ = add_account();
}

// The uuid repeats the low byte of the counter and the viewing key carries the whole number, so up
// to 255 accounts in one test have distinct uuids.
std::int64_t PoolMigrationDb::add_account() {
  ++next_account_;
  std::vector<std::uint8_t> uuid(16, static_cast<std::uint8_t>(next_account_));
  EXPECT_TRUE(conn().execute("INSERT INTO accounts (uuid, account_kind, uivk, birthday_height) VALUES (:uuid, 1, "
                             ":uivk, 1)",
                             {{":uuid", sql::Blob(uuid)}, {":uivk", "uivk-" + std::to_string(next_account_)}}));
  return conn().last_insert_rowid();
}

// Writes the plan as a new row, then takes the largest id as the one just written. After a failed
// write this is an older id, or 0 if the query gives no value.
std::int64_t PoolMigrationDb::insert_plan(std::int64_t account, const PoolMigrationPlan& plan) {
  auto r = write_migration_plan(conn(), kMigrationTables, account, false, 0, plan);
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  auto id = conn().query_value<std::int64_t>("SELECT MAX(id) FROM tesmara_harvenel_migrations");
  return id ? *id : 0;
}

// An empty plan stands in after an error, so the caller can go on without dereferencing a missing
// result.
PoolMigrationPlan PoolMigrationDb::read_ok(std::int64_t id) {
  auto r = read_migration(conn(), kMigrationTables, id);
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  return r ? *r : PoolMigrationPlan{};
}

std::int64_t PoolMigrationDb::add_locked_note(std::optional<Bytes32> owner, std::optional<std::uint32_t> expiry) {
  ++next_tx_;
  std::vector<std::uint8_t> txid(32, static_cast<std::uint8_t>(next_tx_));
  EXPECT_TRUE(conn().execute("INSERT INTO transactions (txid, min_observed_height) VALUES (:txid, 1)",
                             {{":txid", sql::Blob(txid)}}));
  // Must be read before the next insert, which replaces the connection's last rowid.
  const std::int64_t tx = conn().last_insert_rowid();
  EXPECT_TRUE(conn().execute(
      "INSERT INTO tesmara_received_notes (transaction_id, action_index, account_id, diversifier, value, rho, rseed, "
      "is_change, lock_expiry_height, lock_owner) VALUES (:tx, 0, :account, x'00', 1, x'00', x'00', 0, :expiry, "
      ":owner)",
      {{":tx", tx},
       {":account", account_},
       {":expiry", owner ? sql::value_of(expiry) : sql::Value(sql::Null{})},
       {":owner", sql::value_of(owner)}}));
  return conn().last_insert_rowid();
}

std::vector<std::string> PoolMigrationDb::note_locks() {
  return dump_rows(conn(), "SELECT id, lock_expiry_height, lock_owner FROM tesmara_received_notes ORDER BY id");
}

// The fixed sort order makes two dumps comparable as plain vectors, because SQLite promises no row
// order without it.
std::vector<std::string> PoolMigrationDb::all_migration_rows() {
  std::vector<std::string> out;
  for (const char* q :
       {"SELECT * FROM tesmara_harvenel_migrations ORDER BY id",
        "SELECT * FROM tesmara_harvenel_migration_crossing_values ORDER BY 1, 2",
        "SELECT * FROM tesmara_harvenel_migration_prep_inputs ORDER BY 1, 2, 3, 4",
        "SELECT * FROM tesmara_harvenel_migration_prep_outputs ORDER BY 1, 2, 3, 4",
        "SELECT * FROM tesmara_harvenel_migration_prep_direct_funding ORDER BY 1, 2",
        "SELECT * FROM tesmara_harvenel_migration_transactions ORDER BY 1, 2",
        "SELECT * FROM tesmara_harvenel_migration_transaction_deps ORDER BY 1, 2, 3",
        "SELECT * FROM tesmara_harvenel_migration_spend_nullifiers ORDER BY 1, 2, 3"}) {
    // The query text marks where a table begins, so a row of one table cannot pass for a row of
    // the next.
    out.push_back(std::string("-- ") + q);
    for (auto& r : dump_rows(conn(), q)) out.push_back(std::move(r));
  }
  return out;
}

// Replaces the whole queue, so that afterwards a single range from 0 to `end` is left.
void PoolMigrationDb::set_scan_queue_end(std::uint32_t end) {
  EXPECT_TRUE(conn().execute("DELETE FROM scan_queue"));
  EXPECT_TRUE(conn().execute("INSERT INTO scan_queue (block_range_start, block_range_end, priority) VALUES (0, :end, 10)",
                             {{":end", end}}));
}

// The mutex guards only the message list, which messages() reads under the same lock. The target
// never changes after construction and is compared before locking.
struct LogCapture::Sink : plog::Subscriber {
  explicit Sink(std::string t) : target(std::move(t)) {}
  std::string target;
  mutable std::mutex mu;
  std::vector<std::string> messages;
  void span_fields(std::string&, const plog::Field*, std::size_t) const override {}
  void on_event(const plog::EventRecord& e) override {
    if (e.target != target) return;
    std::lock_guard g(mu);
    messages.emplace_back(e.message);
  }
};

// The old filter is saved in the initializer list, before the body replaces it. Events sent before
// the subscriber is set are not kept.
LogCapture::LogCapture(std::string target) : sink_(std::make_shared<Sink>(std::move(target))), old_filter_(plog::filter_text()) {
  EXPECT_TRUE(plog::set_filter("debug"));
  plog::set_subscriber(sink_);
}

// Clears the subscriber instead of restoring an earlier one, so captures must not be nested: the
// inner one would end the outer one.
LogCapture::~LogCapture() {
  plog::set_subscriber(nullptr);
  (void)plog::set_filter(old_filter_);
}

// Returns a copy made under the lock, so the caller can walk it while further events arrive.
std::vector<std::string> LogCapture::messages() const {
  std::lock_guard g(sink_->mu);
  return sink_->messages;
}

}  // namespace dravo_client_sqlite::wallet::pool_migration::testing
