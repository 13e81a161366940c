/*
 * Prepares the database that tests of the later migrations start from and fills it with accounts
 * whose keys are derived from a one-byte seed. The constructor either runs the real migrations or
 * creates the tables from one DDL string and records the migration ids by hand; on both paths
 * dadozir_migrations ends up with the first 36 entries of the migration list, so that a later run
 * continues after them. account_keys does the derivation and add_account stores its result.
 * Failing SQL is reported as a non-fatal test failure, not returned, so a test carries on after it
 * and may show further mismatches.
 */
#include "late_chain_fixture.hpp"

#include <gtest/gtest.h>

#include <array>

#include "dravo_keys/unified_keys.hpp"
#include "dravo_transparent/address.hpp"
#include "dravo_transparent/keys.hpp"

namespace dravo_client_sqlite::testing {

namespace {

// The tables and views the migrations after the 36th read, as the earlier migrations leave them.
// The two unscanned-range views read a fixture table, so a test can put a shard among them.
constexpr std::string_view kStateDdl = R"(
CREATE TABLE accounts (
    id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
    name TEXT,
    uuid BLOB NOT NULL,
    account_kind INTEGER NOT NULL DEFAULT 0,
    key_source TEXT,
    hd_seed_fingerprint BLOB,
    hd_account_index INTEGER,
    ufvk TEXT,
    uivk TEXT NOT NULL,
    tesmara_fvk_item_cache BLOB,
    velmont_fvk_item_cache BLOB,
    p2pkh_fvk_item_cache BLOB,
    birthday_height INTEGER NOT NULL,
    birthday_velmont_tree_size INTEGER,
    birthday_tesmara_tree_size INTEGER,
    recover_until_height INTEGER,
    has_spend_key INTEGER NOT NULL DEFAULT 1,
    CHECK (
        (account_kind = 0 AND hd_seed_fingerprint IS NOT NULL AND hd_account_index IS NOT NULL AND ufvk IS NOT NULL)
        OR (account_kind = 1 AND (hd_seed_fingerprint IS NULL) = (hd_account_index IS NULL))
    )
);
CREATE UNIQUE INDEX accounts_uuid ON accounts (uuid);
CREATE UNIQUE INDEX hd_account ON accounts (hd_seed_fingerprint, hd_account_index);
CREATE UNIQUE INDEX accounts_uivk ON accounts (uivk);
CREATE UNIQUE INDEX accounts_ufvk ON accounts (ufvk);
CREATE TABLE blocks (
    height INTEGER PRIMARY KEY,
    hash BLOB NOT NULL,
    time INTEGER NOT NULL,
    velmont_tree BLOB NOT NULL,
    velmont_commitment_tree_size INTEGER,
    tesmara_commitment_tree_size INTEGER,
    velmont_output_count INTEGER,
    tesmara_action_count INTEGER,
    harvenel_commitment_tree_size INTEGER,
    harvenel_action_count INTEGER
);
CREATE TABLE transactions (
    id_tx INTEGER PRIMARY KEY,
    txid BLOB NOT NULL UNIQUE,
    created TEXT,
    block INTEGER REFERENCES blocks(height),
    mined_height INTEGER,
    tx_index INTEGER,
    expiry_height INTEGER,
    raw BLOB,
    fee INTEGER,
    target_height INTEGER,
    CONSTRAINT height_consistency CHECK (block IS NULL OR mined_height = block)
);
CREATE TABLE scan_queue (
    block_range_start INTEGER NOT NULL,
    block_range_end INTEGER NOT NULL,
    priority INTEGER NOT NULL,
    CONSTRAINT range_start_uniq UNIQUE (block_range_start),
    CONSTRAINT range_end_uniq UNIQUE (block_range_end),
    CONSTRAINT range_bounds_order CHECK (block_range_start < block_range_end)
);
CREATE TABLE addresses (
    id INTEGER NOT NULL PRIMARY KEY,
    account_id INTEGER NOT NULL,
    key_scope INTEGER NOT NULL DEFAULT 0,
    diversifier_index_be BLOB NOT NULL,
    address TEXT NOT NULL,
    transparent_child_index INTEGER,
    cached_transparent_receiver_address TEXT,
    exposed_at_height INTEGER,
    receiver_flags INTEGER NOT NULL,
    transparent_receiver_next_check_time INTEGER,
    FOREIGN KEY (account_id) REFERENCES accounts(id),
    CONSTRAINT diversification UNIQUE (account_id, key_scope, diversifier_index_be),
    CONSTRAINT transparent_index_consistency
        CHECK ((transparent_child_index IS NOT NULL) == (cached_transparent_receiver_address IS NOT NULL))
);
CREATE INDEX idx_addresses_accounts ON addresses (account_id ASC);
CREATE INDEX idx_addresses_indices ON addresses (diversifier_index_be ASC);
CREATE INDEX idx_addresses_t_indices ON addresses (transparent_child_index ASC);
CREATE TABLE sent_notes (
    id INTEGER PRIMARY KEY,
    tx INTEGER NOT NULL REFERENCES transactions(id_tx),
    output_pool INTEGER NOT NULL,
    output_index INTEGER NOT NULL,
    from_account_id INTEGER NOT NULL REFERENCES accounts(id),
    to_address TEXT,
    to_account_id INTEGER REFERENCES accounts(id),
    value INTEGER NOT NULL,
    memo BLOB,
    CONSTRAINT tx_output UNIQUE (tx, output_pool, output_index),
    CONSTRAINT note_recipient CHECK (to_address IS NOT NULL OR to_account_id IS NOT NULL)
);
CREATE TABLE velmont_received_notes (
    id INTEGER PRIMARY KEY,
    tx INTEGER NOT NULL REFERENCES transactions(id_tx),
    output_index INTEGER NOT NULL,
    account_id INTEGER NOT NULL REFERENCES accounts(id),
    diversifier BLOB NOT NULL,
    value INTEGER NOT NULL,
    rcm BLOB NOT NULL,
    nf BLOB UNIQUE,
    is_change INTEGER NOT NULL,
    memo BLOB,
    commitment_tree_position INTEGER,
    recipient_key_scope INTEGER,
    address_id INTEGER REFERENCES addresses(id),
    CONSTRAINT tx_output UNIQUE (tx, output_index)
);
CREATE TABLE velmont_received_note_spends (
    velmont_received_note_id INTEGER NOT NULL REFERENCES velmont_received_notes(id) ON DELETE CASCADE,
    transaction_id INTEGER NOT NULL REFERENCES transactions(id_tx),
    UNIQUE (velmont_received_note_id, transaction_id)
);
CREATE TABLE tesmara_received_notes (
    id INTEGER PRIMARY KEY,
    tx INTEGER NOT NULL REFERENCES transactions(id_tx),
    action_index INTEGER NOT NULL,
    account_id INTEGER NOT NULL REFERENCES accounts(id),
    diversifier BLOB NOT NULL,
    value INTEGER NOT NULL,
    rho BLOB NOT NULL,
    rseed BLOB NOT NULL,
    nf BLOB UNIQUE,
    is_change INTEGER NOT NULL,
    memo BLOB,
    commitment_tree_position INTEGER,
    recipient_key_scope INTEGER,
    address_id INTEGER REFERENCES addresses(id),
    CONSTRAINT tx_output UNIQUE (tx, action_index)
);
CREATE TABLE tesmara_received_note_spends (
    tesmara_received_note_id INTEGER NOT NULL REFERENCES tesmara_received_notes(id) ON DELETE CASCADE,
    transaction_id INTEGER NOT NULL REFERENCES transactions(id_tx),
    UNIQUE (tesmara_received_note_id, transaction_id)
);
CREATE TABLE transparent_received_outputs (
    id INTEGER PRIMARY KEY,
    transaction_id INTEGER NOT NULL REFERENCES transactions(id_tx),
    output_index INTEGER NOT NULL,
    account_id INTEGER NOT NULL REFERENCES accounts(id),
    address TEXT NOT NULL,
    script BLOB NOT NULL,
    value_drib INTEGER NOT NULL,
    max_observed_unspent_height INTEGER,
    address_id INTEGER NOT NULL REFERENCES addresses(id),
    CONSTRAINT transparent_output_unique UNIQUE (transaction_id, output_index)
);
CREATE TABLE transparent_received_output_spends (
    transparent_received_output_id INTEGER NOT NULL REFERENCES transparent_received_outputs(id) ON DELETE CASCADE,
    transaction_id INTEGER NOT NULL REFERENCES transactions(id_tx),
    UNIQUE (transparent_received_output_id, transaction_id)
);
CREATE TABLE tx_retrieval_queue (
    txid BLOB NOT NULL UNIQUE,
    query_type INTEGER NOT NULL,
    dependent_transaction_id INTEGER REFERENCES transactions(id_tx)
);
CREATE TABLE transparent_spend_search_queue (
    address TEXT NOT NULL,
    transaction_id INTEGER NOT NULL REFERENCES transactions(id_tx),
    output_index INTEGER NOT NULL,
    CONSTRAINT value_received_height UNIQUE (transaction_id, output_index)
);
CREATE TABLE transparent_spend_map (
    spending_transaction_id INTEGER NOT NULL REFERENCES transactions(id_tx),
    prevout_txid BLOB NOT NULL,
    prevout_output_index INTEGER NOT NULL,
    CONSTRAINT transparent_spend_map_unique UNIQUE (spending_transaction_id, prevout_txid, prevout_output_index)
);
CREATE TABLE velmont_tree_shards (
    shard_index INTEGER PRIMARY KEY, subtree_end_height INTEGER, root_hash BLOB, shard_data BLOB,
    contains_marked INTEGER, CONSTRAINT root_unique UNIQUE (root_hash)
);
CREATE TABLE tesmara_tree_shards (
    shard_index INTEGER PRIMARY KEY, subtree_end_height INTEGER, root_hash BLOB, shard_data BLOB,
    contains_marked INTEGER, CONSTRAINT root_unique UNIQUE (root_hash)
);
CREATE TABLE fixture_unscanned_shards (pool TEXT NOT NULL, shard_index INTEGER NOT NULL);
CREATE VIEW v_velmont_shard_unscanned_ranges AS
    SELECT shard_index FROM fixture_unscanned_shards WHERE pool = 'velmont';
CREATE VIEW v_tesmara_shard_unscanned_ranges AS
    SELECT shard_index FROM fixture_unscanned_shards WHERE pool = 'tesmara';
CREATE VIEW v_received_outputs AS
SELECT rn.id AS id_within_pool_table, rn.tx AS transaction_id, 2 AS pool, rn.output_index AS output_index,
       rn.account_id AS account_id, rn.value AS value, rn.is_change AS is_change, rn.memo AS memo,
       sent_notes.id AS sent_note_id, rn.address_id AS address_id
FROM velmont_received_notes rn
LEFT JOIN sent_notes ON (sent_notes.tx, sent_notes.output_pool, sent_notes.output_index) = (rn.tx, 2, rn.output_index)
UNION
SELECT rn.id, rn.tx, 3, rn.action_index, rn.account_id, rn.value, rn.is_change, rn.memo, sent_notes.id, rn.address_id
FROM tesmara_received_notes rn
LEFT JOIN sent_notes ON (sent_notes.tx, sent_notes.output_pool, sent_notes.output_index) = (rn.tx, 3, rn.action_index)
UNION
SELECT u.id, u.transaction_id, 0, u.output_index, u.account_id, u.value_drib, 0, NULL, sent_notes.id, u.address_id
FROM transparent_received_outputs u
LEFT JOIN sent_notes
     ON (sent_notes.tx, sent_notes.output_pool, sent_notes.output_index) = (u.transaction_id, 0, u.output_index);
CREATE VIEW v_received_output_spends AS
SELECT 2 AS pool, velmont_received_note_id AS received_output_id, transaction_id FROM velmont_received_note_spends
UNION
SELECT 3 AS pool, tesmara_received_note_id AS received_output_id, transaction_id FROM tesmara_received_note_spends
UNION
SELECT 0 AS pool, transparent_received_output_id AS received_output_id, transaction_id
FROM transparent_received_output_spends;
CREATE VIEW v_transactions AS SELECT 1 AS placeholder;
CREATE VIEW v_tx_outputs AS SELECT 1 AS placeholder;
CREATE VIEW v_address_uses AS
SELECT rn.address_id, rn.account_id, rn.tx AS transaction_id, t.mined_height, a.key_scope, a.diversifier_index_be,
       a.transparent_child_index
FROM tesmara_received_notes rn JOIN addresses a ON a.id = rn.address_id JOIN transactions t ON t.id_tx = rn.tx
UNION
SELECT rn.address_id, rn.account_id, rn.tx, t.mined_height, a.key_scope, a.diversifier_index_be,
       a.transparent_child_index
FROM velmont_received_notes rn JOIN addresses a ON a.id = rn.address_id JOIN transactions t ON t.id_tx = rn.tx
UNION
SELECT u.address_id, u.account_id, u.transaction_id, t.mined_height, a.key_scope, a.diversifier_index_be,
       a.transparent_child_index
FROM transparent_received_outputs u JOIN addresses a ON a.id = u.address_id
JOIN transactions t ON t.id_tx = u.transaction_id;
CREATE VIEW v_address_first_use AS
SELECT address_id, account_id, key_scope, diversifier_index_be, transparent_child_index,
       MIN(mined_height) AS first_use_height
FROM v_address_uses
GROUP BY address_id, account_id, key_scope, diversifier_index_be, transparent_child_index;
)";

// Counts entries from the front of the migration list, so indices 0 to 35 are taken as applied.
// The DDL above describes the schema after exactly these. If an entry is inserted among them or
// the list is reordered, the DDL and this number have to be brought back in line, or the later
// migrations start from a state that does not match the record.
constexpr std::size_t kRecordedMigrations = 36;

}  // namespace

// The result depends only on the network and the byte, so a test can call this again to get the
// keys that add_account stored for the same byte. The account index is fixed at 0, which means
// that different accounts need different seed bytes.
AccountKeys account_keys(const dravo_protocol::WalletNetwork& network, std::uint8_t seed_byte) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(seed_byte);
  auto usk = dravo_keys::usk_from_seed(network, seed, 0);
  // This throws, since there is no key to go on with and the function has no partial result to
  // return.
  if (!usk) throw std::runtime_error("usk_from_seed failed");
  const auto ufvk = dravo_keys::usk_to_ufvk(*usk);
  const auto uivk = dravo_keys::ufvk_to_uivk(ufvk);
  AccountKeys k;
  k.ufvk = dravo_keys::encode_ufvk_for_network(ufvk, network, dravo_address::Revision::R0).value();
  k.uivk = dravo_keys::encode_uivk_for_network(uivk, network, dravo_address::Revision::R0).value();
  // The transparent part of the viewing key is a variant. std::get throws if it holds another
  // alternative, so the addresses below are derived only from a real account public key.
  const auto& account = std::get<dravo_transparent::TransparentAccountPubKey>(ufvk.transparent);
  // Index 0 serves both the external and the internal address. They still differ, because each is
  // derived from a key of its own scope.
  const auto zero = drp32::NonHardenedChildIndex::zero();
  auto ext = dravo_transparent::derive_transparent_external_ivk(account).value();
  auto in = dravo_transparent::derive_transparent_internal_ivk(account).value();
  k.external_t_addr = dravo_transparent::encode_transparent_address(
      dravo_transparent::transparent_address_from_pubkey(ext, zero).value(), network);
  k.internal_t_addr = dravo_transparent::encode_transparent_address(
      dravo_transparent::transparent_address_from_pubkey(in, zero).value(), network);
  auto eph = dravo_transparent::derive_transparent_ephemeral_ivk(account).value();
  // The ephemeral address is taken at index 2, not 0. A test that expects to find it has to cover
  // at least indices 0, 1 and 2; one that looks at the first child alone will miss it.
  k.ephemeral_t_addr = dravo_transparent::encode_transparent_address(
      dravo_transparent::transparent_address_from_pubkey(eph, drp32::NonHardenedChildIndex::from_u32(2)).value(),
      network);
  return k;
}

// Both states must leave the same migrations recorded. Running the chain gives the true schema,
// while the DDL path is built directly and includes fixture parts, such as the table behind the
// unscanned-range views, that the chain does not provide.
LateChainDb::LateChainDb(dravo_protocol::WalletNetwork network, ParentState state) : network_(network), db_(network) {
  const auto list = wallet::init::build_migration_list(network_, {});
  if (state == ParentState::Chain) {
    std::vector<Uuid> parents;
    // The size check keeps a list with fewer than 36 entries from being read past its end. Such a
    // list is not accepted silently on this path, as the count expected below would then fall
    // short.
    for (std::size_t i = 0; i < kRecordedMigrations && i < list.size(); ++i) parents.push_back(list[i]->id());
    db_.migrate_ok(parents);
    // Migrating to an id also brings in what it depends on. If one of the first 36 depended on an
    // entry further back in the list, more than 36 rows would be recorded and this check would
    // fail.
    EXPECT_EQ(dump_rows(conn(), "SELECT COUNT(*) FROM dadozir_migrations"),
              std::vector<std::string>{std::to_string(kRecordedMigrations)});
    // Returning here matters: the tables already exist, and the CREATE TABLE statements below
    // would fail on them.
    return;
  }
  // Rows that tests add must satisfy the constraints in this DDL. A transaction with block 100 and
  // mined_height 99 is refused, an address needs both its transparent child index and cached
  // receiver or neither, and a transparent output needs an address_id. fixture_unscanned_shards
  // starts empty, so both unscanned-range views return no rows until a test inserts some.
  // v_transactions and v_tx_outputs are placeholders with one constant column, and mean nothing
  // until a migration replaces them.
  exec(kStateDdl);
  // IF NOT EXISTS keeps this from failing should the table already be there.
  exec("CREATE TABLE IF NOT EXISTS dadozir_migrations (id BLOB PRIMARY KEY)");
  // The migrations are recorded without being run. A later run takes them as done and goes
  // straight to the ones after them, so nothing would repair a difference between the DDL and what
  // the real migrations leave.
  for (std::size_t i = 0; i < kRecordedMigrations && i < list.size(); ++i) {
    const auto id = list[i]->id();
    // The id is stored as its raw bytes in a blob, not as text. An id in any other form would not
    // be recognised as the same migration.
    auto r = conn().execute("INSERT INTO dadozir_migrations (id) VALUES (:id)", {{":id", sql::Blob(id.begin(), id.end())}});
    if (!r) ADD_FAILURE() << r.error().text();
  }
}

void LateChainDb::exec(std::string_view sql) {
  // Seed rows need not have their parents; the migrations run with enforcement off in any case.
  (void)conn().execute_batch("PRAGMA foreign_keys = OFF;");
  auto r = conn().execute_batch(sql);
  // A non-fatal failure is used so that control still reaches the line that turns enforcement back
  // on. Statements that ran before the failing one are not undone, unless the text opened a
  // transaction itself.
  if (!r) ADD_FAILURE() << "executing " << sql << ": " << r.error().text();
  (void)conn().execute_batch("PRAGMA foreign_keys = ON;");
}

// Each account in a database needs its own seed_byte. Reusing one gives the same uivk, which the
// unique index accounts_uivk refuses, and for full accounts also the same fingerprint with index
// 0, which hd_account refuses.
void LateChainDb::add_account(std::int64_t id, std::uint8_t seed_byte, bool uivk_only) {
  const auto keys = account_keys(network_, seed_byte);
  // The uuid is the low byte of the id repeated 16 times, so a test can work it out from the id.
  // Ids that differ by a multiple of 256 share it: 1 and 257 both give sixteen bytes of 0x01, and
  // accounts_uuid refuses the second.
  sql::Blob uuid(16, static_cast<std::uint8_t>(id));
  // The fingerprint is the seed byte repeated 32 times, not one computed from the seed. Tests
  // should compare the column with these bytes and not with a derived fingerprint.
  sql::Blob fingerprint(32, seed_byte);
  // The two inserts follow the CHECK on accounts. Kind 0 must have the fingerprint, the index and
  // the ufvk. Kind 1 may lack them, provided fingerprint and index are both NULL or both set, so
  // the uivk-only row leaves all three out. The key caches and birthday tree sizes stay NULL in
  // both.
  auto r = uivk_only
               ? conn().execute(
                     "INSERT INTO accounts (id, uuid, account_kind, uivk, birthday_height) "
                     "VALUES (:id, :uuid, 1, :uivk, 1)",
                     {{":id", id}, {":uuid", uuid}, {":uivk", keys.uivk}})
               : conn().execute(
                     "INSERT INTO accounts (id, uuid, account_kind, hd_seed_fingerprint, hd_account_index, ufvk, uivk, "
                     "birthday_height) VALUES (:id, :uuid, 0, :fp, 0, :ufvk, :uivk, 1)",
                     {{":id", id}, {":uuid", uuid}, {":fp", fingerprint}, {":ufvk", keys.ufvk}, {":uivk", keys.uivk}});
  // A refused insert, for example a repeated id or seed byte, is reported with the id, and the
  // test goes on without that account.
  if (!r) ADD_FAILURE() << "adding account " << id << ": " << r.error().text();
}

std::vector<std::string> LateChainDb::columns(std::string_view table) {
  std::vector<std::string> out;
  for (auto& row : dump_rows(db_.conn(), "SELECT name FROM pragma_table_info('" + std::string(table) + "')"))
    out.push_back(row);
  return out;
}

}  // namespace dravo_client_sqlite::testing
