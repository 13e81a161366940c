/*
 * Gives each test its own wallet database, copied from a migrated template, and fills it with one
 * row per call through plain SQL. The methods that add accounts, transactions, notes, addresses
 * and outputs return row ids, which the caller passes on to later calls: an account and a
 * transaction come before a note, an address before an output, and both sides before a spend. Key
 * texts, nullifiers, hashes and txids are patterns made from small numbers, not real cryptographic
 * data. Failed setup throws in the constructor and exec, while the inserts hand their result to
 * check_written with a label for the step.
 */
#include "store_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "platform/test_support/temp_dir.hpp"

namespace dravo_client_sqlite::testing {

// Members are destroyed in reverse order, so the connection closes before the temporary directory
// that holds its file goes away. Keep dir declared ahead of conn.
struct StoreFixture::Impl {
  platform::test_support::TempDir dir{"dravo-balance"};
  std::optional<sql::Connection> conn;
  dravo_protocol::WalletNetwork network = test_network();
  // The position for the next note that names none; one counter serves all pools, so default
  // positions do not repeat between them.
  std::int64_t next_position = 0;
  std::uint8_t next_nf = 0;
};

StoreFixture::StoreFixture() : impl_(std::make_unique<Impl>()) {
  const std::string path = (impl_->dir.path() / "wallet.db").string();
  // VACUUM INTO writes a full copy of the template to a new file, so changes made by one test
  // never reach the template or another fixture. The copy has to exist before the connection below
  // opens the path.
  check_written(migrated_template().conn().execute("VACUUM INTO :path", {{":path", path}}), "copying the template");
  auto c = sql::Connection::open(path);
  if (!c) throw std::runtime_error(c.error().text());
  impl_->conn.emplace(std::move(c).value());
}

// Defaulted here and not in the header because unique_ptr needs the complete Impl to delete it.
StoreFixture::~StoreFixture() = default;

// The optional is always filled once construction succeeds, since the constructor throws if the
// open fails.
sql::Connection& StoreFixture::conn() { return *impl_->conn; }
const dravo_protocol::WalletNetwork& StoreFixture::network() const { return impl_->network; }

// Runs SQL text as it stands, without bound values, and puts that text in the exception so that a
// failing statement can be identified.
void StoreFixture::exec(const std::string& text) {
  auto r = conn().execute_batch(text);
  if (!r) throw std::runtime_error(text + ": " + r.error().text());
}

// Every byte is n except byte 6, whose high half is set to 4, the UUID version. For n = 0x52 that
// byte becomes 0x42. Different n give different ids, and a test can work out an id again without a
// query.
wallet::AccountUuid StoreFixture::uuid(std::uint8_t n) const {
  wallet::AccountUuid u{};
  u.fill(n);
  u[6] = 0x40 | (n & 0x0F);
  return u;
}

// With full false the ufvk column is NULL and only the uivk text remains. Both texts are
// placeholders such as "ufvk-1" and do not decode as keys. The returned row id is what the note
// and address methods take as the account; uuid(n) is the same account's public id.
std::int64_t StoreFixture::account(std::uint8_t n, bool full, std::uint32_t birthday) {
  check_written(conn().execute("INSERT INTO accounts (uuid, account_kind, ufvk, uivk, birthday_height, has_spend_key) "
                       "VALUES (:uuid, 1, :ufvk, :uivk, :birthday, 1)",
                       {{":uuid", uuid(n)},
                        {":ufvk", full ? std::optional<std::string>("ufvk-" + std::to_string(n)) : std::nullopt},
                        {":uivk", "uivk-" + std::to_string(n)},
                        {":birthday", birthday}}),
        "account");
  return conn().last_insert_rowid();
}

// OR IGNORE lets several transactions share a height: the first call stores the block and later
// ones change nothing. The hash holds the low three bytes of the height, lowest first, so 1000
// gives E8 03 00 and heights below 2^24 have distinct hashes.
void StoreFixture::block(std::uint32_t height) {
  std::array<std::uint8_t, 32> hash{};
  hash[0] = static_cast<std::uint8_t>(height);
  hash[1] = static_cast<std::uint8_t>(height >> 8);
  hash[2] = static_cast<std::uint8_t>(height >> 16);
  check_written(conn().execute("INSERT OR IGNORE INTO blocks (height, hash, time, velmont_tree) VALUES (:h, :hash, 0, x'00')",
                       {{":h", height}, {":hash", hash}}),
        "block");
}

// The fixed last byte makes the id differ from its own reverse for any n but 0xA5, so a mix-up of
// byte order shows up as a mismatch.
std::array<std::uint8_t, 32> StoreFixture::txid(std::uint8_t n) const {
  std::array<std::uint8_t, 32> t{};
  t.fill(n);
  t[31] = 0xA5;
  return t;
}

std::int64_t StoreFixture::tx(std::uint8_t n, const TxFields& s) {
  // The block row is stored before the transaction that refers to its height.
  if (s.mined) block(*s.mined);
  // A transaction mined at 80 counts as first observed at 80, an unmined one at 1, unless the test
  // sets the height itself.
  const std::uint32_t observed = s.observed.value_or(s.mined.value_or(1));
  check_written(conn().execute("INSERT INTO transactions (txid, block, mined_height, expiry_height, min_observed_height, "
                       "trust_status, tx_index) VALUES (:txid, :h, :h, :expiry, :observed, :trust, :tx_index)",
                       {{":txid", txid(n)},
                        {":h", s.mined},
                        {":expiry", s.expiry},
                        {":observed", observed},
                        {":trust", s.trust},
                        {":tx_index", s.tx_index}}),
        "transaction");
  return conn().last_insert_rowid();
}

std::int64_t StoreFixture::note(ShieldedPool pool, const NoteFields& s) {
  const std::int64_t position = s.position.value_or(impl_->next_position);
  // The counter only moves forward. An explicit position 50 makes the next default 51, and a later
  // explicit 3 leaves it at 51.
  impl_->next_position = std::max(impl_->next_position, position + 1);
  std::array<std::uint8_t, 32> nf{};
  // The counter is raised first, so the first note gets 1. It is a single byte shared by all
  // pools, so patterns repeat after 256 notes in one fixture.
  nf.fill(++impl_->next_nf);
  // The pool number in the last byte keeps nullifiers of different pools apart even when the fill
  // byte is equal.
  nf[31] = static_cast<std::uint8_t>(pool);
  // The Tesmara-protocol nullifier is a field element: keep the top byte small.
  nf[30] = 0;
  const std::vector<std::uint8_t> diversifier(11, 7);
  const std::vector<std::uint8_t> bytes32(32, 9);
  // Shared by all fixtures in the process, so no two notes of a transaction clash on their output
  // index. Its value depends on which tests ran earlier, so tests should not rely on it.
  static int index = 0;
  ++index;
  std::optional<std::array<std::uint8_t, 32>> nf_value;
  // Without with_nf the column is NULL, though the nullifier counter has still moved on.
  if (s.with_nf) nf_value = nf;
  // The lambda lets each pool family return its own insert: Velmont rows have output_index and
  // rcm, the others action_index, rho, rseed and note_version.
  sql::SqlResult<std::size_t> r = [&] {
    if (pool == ShieldedPool::Velmont)
      return conn().execute(
          "INSERT INTO velmont_received_notes (transaction_id, output_index, account_id, diversifier, value, rcm, nf, "
          "is_change, commitment_tree_position, recipient_key_scope, witness_stabilized, lock_expiry_height, "
          "lock_owner) VALUES (:tx, :idx, :account, :d, :value, :b, :nf, :change, :pos, :scope, :stab, :lock, :owner)",
          {{":tx", s.tx},
           {":idx", index},
           {":account", s.account},
           {":d", diversifier},
           {":value", s.value},
           {":b", bytes32},
           {":nf", nf_value},
           {":change", s.change},
           {":pos", position},
           {":scope", s.scope},
           {":stab", s.stabilized},
           {":lock", s.lock_expiry},
           {":owner", s.lock_owner}});
    const std::string p = pool == ShieldedPool::Tesmara ? "tesmara" : "harvenel";
    // Table names cannot be bound as parameters, so the prefix is joined into the text. The single
    // :b value fills both rho and rseed.
    return conn().execute(
        "INSERT INTO " + p +
            "_received_notes (transaction_id, action_index, account_id, diversifier, value, rho, rseed, nf, "
            "is_change, commitment_tree_position, recipient_key_scope, witness_stabilized, lock_expiry_height, "
            "lock_owner, note_version) VALUES (:tx, :idx, :account, :d, :value, :b, :b, :nf, :change, :pos, :scope, "
            ":stab, :lock, :owner, :version)",
        {{":tx", s.tx},
         {":idx", index},
         {":account", s.account},
         {":d", diversifier},
         {":value", s.value},
         {":b", bytes32},
         {":nf", nf_value},
         {":change", s.change},
         {":pos", position},
         {":scope", s.scope},
         {":stab", s.stabilized},
         {":lock", s.lock_expiry},
         {":owner", s.lock_owner},
         {":version", pool == ShieldedPool::Tesmara ? 2 : 3}});
  }();
  check_written(r, "note");
  return conn().last_insert_rowid();
}

// The note row itself stays unchanged; a spend is only this link between the note and the spending
// transaction. The note id must come from the same pool, because each pool numbers its rows in its
// own table.
void StoreFixture::note_spend(ShieldedPool pool, std::int64_t note, std::int64_t tx) {
  const std::string p = pool == ShieldedPool::Velmont ? "velmont" : pool == ShieldedPool::Tesmara ? "tesmara" : "harvenel";
  check_written(conn().execute("INSERT INTO " + p + "_received_note_spends (" + p +
                           "_received_note_id, transaction_id) VALUES (:n, :tx)",
                       {{":n", note}, {":tx", tx}}),
        "note spend");
}

// The range is inserted exactly as given; nothing here merges it with ranges already queued or
// splits them.
void StoreFixture::scan_range(std::uint32_t start, std::uint32_t end, std::int64_t priority) {
  check_written(conn().execute("INSERT INTO scan_queue (block_range_start, block_range_end, priority) VALUES (:s, :e, :p)",
                       {{":s", start}, {":e", end}, {":p", priority}}),
        "scan range");
}

// An absent end_height is stored as NULL, which leaves the shard without a recorded end.
void StoreFixture::shard(ShieldedPool pool, std::int64_t index, std::optional<std::uint32_t> end_height) {
  const std::string p = pool == ShieldedPool::Velmont ? "velmont" : pool == ShieldedPool::Tesmara ? "tesmara" : "harvenel";
  check_written(conn().execute("INSERT INTO " + p +
                           "_tree_shards (shard_index, subtree_end_height, contains_marked) VALUES (:i, :h, 0)",
                       {{":i", index}, {":h", end_height}}),
        "shard");
}

// The height serves as the checkpoint id, and the position is left NULL.
void StoreFixture::checkpoint(ShieldedPool pool, std::uint32_t height) {
  const std::string p = pool == ShieldedPool::Velmont ? "velmont" : pool == ShieldedPool::Tesmara ? "tesmara" : "harvenel";
  check_written(conn().execute("INSERT INTO " + p + "_tree_checkpoints (checkpoint_id, position) VALUES (:h, NULL)",
                       {{":h", height}}),
        "checkpoint");
}

// Depends on n alone, so the same n under two accounts yields the same address.
dravo_transparent::TransparentAddress StoreFixture::taddr(std::uint8_t n) const {
  std::array<std::uint8_t, 20> h{};
  h.fill(n);
  return dravo_transparent::TransparentAddress::public_key_hash(h);
}

std::int64_t StoreFixture::address(std::int64_t account, std::uint8_t n, std::int64_t scope,
                                   std::optional<std::vector<std::uint8_t>> imported_pubkey,
                                   std::optional<std::vector<std::uint8_t>> imported_script) {
  const std::string text = dravo_transparent::encode_transparent_address(taddr(n), network());
  std::optional<std::vector<std::uint8_t>> div;
  std::optional<std::int64_t> child;
  // Derived addresses store n both as the child index and as an 11-byte big-endian diversifier
  // index, so n = 5 is ten zero bytes followed by 5. For scope -1 both columns stay NULL.
  if (scope != -1) {
    std::vector<std::uint8_t> be(11, 0);
    be[10] = n;
    div = be;
    child = n;
  }
  check_written(conn().execute("INSERT INTO addresses (account_id, key_scope, diversifier_index_be, address, "
                       "transparent_child_index, cached_transparent_receiver_address, receiver_flags, "
                       "imported_transparent_receiver_pubkey, imported_transparent_receiver_script) "
                       "VALUES (:account, :scope, :div, :address, :child, :address, 1, :pubkey, :script)",
                       {{":account", account},
                        {":scope", scope},
                        {":div", div},
                        {":address", text},
                        {":child", child},
                        {":pubkey", imported_pubkey},
                        {":script", imported_script}}),
        "address");
  return conn().last_insert_rowid();
}

std::int64_t StoreFixture::utxo(const UtxoFields& s) {
  // The account and the address text are read from the address row, so the output cannot disagree
  // with the address_id it stores.
  auto address = conn().query_row<std::pair<std::int64_t, std::string>>(
      "SELECT account_id, cached_transparent_receiver_address FROM addresses WHERE id = :id", {{":id", s.address}},
      [](const sql::Row& r) -> sql::SqlResult<std::pair<std::int64_t, std::string>> {
        auto a = r.get<std::int64_t>(0);
        auto t = r.get<std::string>(1);
        if (!a) return platform::err(a.error());
        if (!t) return platform::err(t.error());
        return std::make_pair(*a, *t);
      });
  if (!address) throw std::runtime_error("utxo address: " + address.error().text());
  auto decoded = dravo_transparent::decode_transparent_address(network(), address->second);
  if (!decoded) throw std::runtime_error("utxo address does not decode");
  // The script is built from the decoded address, so it matches the address text stored beside it.
  const auto script = dravo_transparent::transparent_address_script_bytes(*decoded).bytes;
  check_written(conn().execute("INSERT INTO transparent_received_outputs (transaction_id, output_index, account_id, address, "
                       "script, value_drib, max_observed_unspent_height, address_id, lock_expiry_height, lock_owner) "
                       "VALUES (:tx, :idx, :account, :address, :script, :value, :mou, :address_id, :lock, :owner)",
                       {{":tx", s.tx},
                        {":idx", s.index},
                        {":account", address->first},
                        {":address", address->second},
                        {":script", script},
                        {":value", s.value},
                        {":mou", s.max_observed_unspent},
                        {":address_id", s.address},
                        {":lock", s.lock_expiry},
                        {":owner", s.lock_owner}}),
        "utxo");
  return conn().last_insert_rowid();
}

// As with notes, the output row is left as it is and the spend is a separate link row.
void StoreFixture::utxo_spend(std::int64_t utxo, std::int64_t tx) {
  check_written(conn().execute("INSERT INTO transparent_received_output_spends (transparent_received_output_id, "
                       "transaction_id) VALUES (:u, :tx)",
                       {{":u", utxo}, {":tx", tx}}),
        "utxo spend");
}

}  // namespace dravo_client_sqlite::testing
