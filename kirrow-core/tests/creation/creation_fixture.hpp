/*
 * Gives transaction-creation tests a funded wallet on disk and a short call that turns a proposal
 * into transactions. Constructing the fixture migrates the database, imports the account and
 * records a mined funding transaction. A test then adds notes, which go at once into the
 * received-note tables but only into memory as tree leaves, and commit_trees() writes those leaves
 * and the anchor checkpoint. That call has to come after the last added note and before create(),
 * which reads the same file through a separate pooled connection and signs with the fixture's
 * spending key.
 */
#pragma once
// A wallet database file with one account of a test seed, its notes placed in the store's own shard
// trees with a checkpoint, and the proving material of the project's test parameters.

#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/database/creation_store.hpp"
#include "dravo_address/unified.hpp"
#include "dravo_client_backend/data_api/wallet_create.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "dravo_transparent/keys.hpp"
#include "tesmara_prover/action_prover.hpp"
#include "velmont_crypto_test_support/builder_support.hpp"
#include "dravo_client_sqlite/wallet/accounts/creation.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/pool_shard_store.hpp"
#include "dravo_client_sqlite/wallet/common/received_notes.hpp"
#include "dravo_client_sqlite/wallet/init/runner.hpp"
#include "dravo_client_sqlite/wallet/accounts/key_import.hpp"
#include "dravo_client_sqlite/wallet/transactions/rows.hpp"
#include "dravo_client_sqlite/wallet/wallet_db.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace kirrow_core::creation_testing {

namespace ws = dravo_client_sqlite::wallet;
namespace sql = dravo_client_sqlite::sql;
namespace be = dravo_client_backend;
namespace da = dravo_client_backend::data_api;
namespace ct = dravo_client_sqlite::wallet::commitment_tree;

// Regtest with every upgrade active from height 1: targets take the NU7 branch and version 6.
inline dravo_protocol::WalletNetwork all_upgrades() {
  dravo_protocol::WalletNetwork::RegtestHeights h;
  h.fill(1u);
  return dravo_protocol::WalletNetwork::regtest(h);
}

// The fixture's account uses fill 0x42 and the foreign receiver 0x77, so a payment to the latter
// leaves the wallet.
inline std::vector<std::uint8_t> seed_of(std::uint8_t fill) { return std::vector<std::uint8_t>(32, fill); }

// The byte strings 0x11.., 0x12.., ... as transaction ids of the test's funding transactions.
inline std::array<std::uint8_t, 32> txid_of(std::uint8_t n) {
  // The funding transaction takes 0x11 and coin() builds its ids here too, so a coin with another
  // byte has an id distinct from the funding transaction's.
  std::array<std::uint8_t, 32> t{};
  t.fill(n);
  return t;
}

using be::Dribs;
using be::ValuePool;
using dravo_address::ParsedAddress;
using dravo_protocol::NetworkType;
inline Dribs D(std::uint64_t v) { return dravo_protocol::dribs_const_from_u64(v); }

// A unified address holding only the Tesmara-protocol receiver of another wallet's key.
inline ParsedAddress foreign_tesmara_receiver() {
  const auto other = dravo_keys::usk_to_ufvk(*dravo_keys::usk_from_seed(all_upgrades(), seed_of(0x77), 0));
  const auto raw = other.tesmara->address_at(tesmara::DiversifierIndex::from_u64(0), tesmara::TesmaraKeyScope::External)
                       .to_raw_bytes();
  // With a single receiver in the container, a payment to this address has no other pool to fall
  // back on.
  auto c = dravo_address::container_from_items(dravo_address::Revision::R0,
                                               std::vector{dravo_address::ReceiverItem::tesmara(raw)});
  return ParsedAddress::from_unified(NetworkType::Regtest, std::move(c).value());
}

// The hash is a repeated byte, not derived from a key, so the address serves as a recipient only.
// Different fills give different recipients.
inline ParsedAddress foreign_p2pkh(std::uint8_t fill) {
  std::array<std::uint8_t, 20> h{};
  h.fill(fill);
  return ParsedAddress::p2pkh(NetworkType::Regtest, h);
}

// Only the recipient and the amount are set; the optional parts stay empty.
inline drp321::Payment payment(ParsedAddress to, std::uint64_t value) {
  return drp321::Payment{std::move(to), D(value), std::nullopt, std::nullopt, std::nullopt, {}};
}

inline be::TransferBalance balance(std::vector<be::ChangeEntry> change, std::uint64_t fee) {
  return be::TransferBalance::create(std::move(change), D(fee)).value();
}

// Owns the temporary directory, the wallet's connection, the pool and the keys. Setup and the note
// helpers report failures as std::runtime_error, so a test stops at the step that broke and not
// later inside creation.
class WalletFixture {
 public:
  // The funding block is at height 5 whatever the offset, below the anchor. With offset 100 the
  // anchor is 110 and the target 120, while the notes are still received at 5.
  static constexpr std::uint32_t kAnchor = 10;
  static constexpr std::uint32_t kTarget = 20;

  // `offset` moves the anchor, the target and the scanned range up (Velmont outputs in PCDTs need heights
  // past the DRP 212 grace period).
  explicit WalletFixture(dravo_protocol::WalletNetwork network = all_upgrades(), std::uint32_t offset = 0)
      : network_(network), anchor_(kAnchor + offset), target_(kTarget + offset) {
    dir_ = tmp_->path();
    auto conn = sql::Connection::open((dir_ / "wallet.db").string());
    if (!conn) throw std::runtime_error(conn.error().text());
    db_ = std::make_unique<dravo_client_sqlite::WalletDb>(std::move(conn).value(), network_);
    // The migrations create the tables that the account import and the raw inserts below write to,
    // so they run first.
    auto migrated = ws::init::migrate_wallet_db({}, *db_, {});
    if (!migrated) throw std::runtime_error(migrated.error().text());
    // The viewing key is derived from this same spending key. Notes are addressed with the one and
    // spent with the other, so they have to stay a pair.
    auto usk = dravo_keys::usk_from_seed(network_, seed_of(0x42), 0);
    if (!usk.ok()) throw std::runtime_error("usk");
    usk_ = std::make_unique<dravo_keys::UnifiedSpendingKey>(std::move(usk).value());
    ufvk_ = dravo_keys::usk_to_ufvk(*usk_);
    auto imported = ws::add_account(db_->conn(), network_, db_->gap_limits(), ws::standalone_key_account_name("creation"),
                                    ws::ImportedAccount{ws::ImportedSpending{}, std::nullopt}, ufvk_,
                                    ws::AccountBirthday{0, 0, 0, {}}, ws::store_chain_state_steps(network_));
    if (!imported) throw std::runtime_error(imported.error().text());
    // The import has added the database's one account, so reading the first uuid in the table is
    // enough to find it.
    auto uuid = conn_query_uuid();
    uuid_ = uuid;
    // The chain tip the address reservations expose at.
    exec("INSERT INTO scan_queue (block_range_start, block_range_end, priority) VALUES (1, " +
         std::to_string(target_ + 10) + ", 10)");
    exec("INSERT INTO blocks (height, hash, time, velmont_tree) VALUES (5, x'05', 0, x'00')");
    // Every note added later is recorded as an output of this one transaction, with its tree
    // position as the output index, which keeps the notes of a pool apart.
    auto funding = ws::insert_mined_transaction(db_->conn(), ws::TxMeta{txid_of(0x11), 0}, 5);
    if (!funding) throw std::runtime_error(funding.error().text());
    funding_tx_ = *funding;
  }
  // The pooled connection goes before its pool, then the wallet's connection closes, and the
  // directory is deleted last. If the constructor throws, this body does not run, but the members'
  // declaration order produces the same sequence.
  ~WalletFixture() {
    pooled_.reset();
    pool_.reset();
    db_.reset();
    tmp_.reset();
  }
  WalletFixture(const WalletFixture&) = delete;
  WalletFixture& operator=(const WalletFixture&) = delete;

  std::uint32_t anchor() const { return anchor_; }
  std::uint32_t target() const { return target_; }
  dravo_client_sqlite::WalletDb& db() { return *db_; }
  // A connection of the wallet's own pool over the same file: what production creation runs on.
  database::DbConnection& connection() {
    // The pool is built on first use, and its connection is then kept, so later calls return the
    // same one.
    if (!pooled_) {
      pool_.emplace(database::build_pool(file(), network_, 2));
      auto c = database::get_connection(*pool_);
      if (!c.ok()) throw std::runtime_error(c.error().text());
      pooled_.emplace(std::move(c).value());
    }
    // The first dereference opens the optional, the second reaches the connection behind the
    // pooled handle.
    return **pooled_;
  }
  // Another connection of the same pool, as the sync or another call takes one.
  database::PooledConnection other_connection() {
    // Called for its effect: it makes sure the pool exists and that the fixture holds its own
    // connection, so the one taken next is a different one.
    connection();
    auto c = database::get_connection(*pool_);
    if (!c.ok()) throw std::runtime_error(c.error().text());
    return std::move(c).value();
  }
  const dravo_protocol::WalletNetwork& network() const { return network_; }
  std::filesystem::path file() const { return dir_ / "wallet.db"; }
  const dravo_keys::UnifiedSpendingKey& usk() const { return *usk_; }
  const dravo_keys::UnifiedFullViewingKey& ufvk() const { return ufvk_; }
  const ws::AccountUuid& uuid() const { return uuid_; }

  // Runs on the wallet's own connection, not a pooled one. The SQL goes into the exception text,
  // so a failing statement can be recognised.
  void exec(const std::string& text) {
    auto r = db_->conn().execute_batch(text);
    if (!r) throw std::runtime_error(text + ": " + r.error().text());
  }
  // Returns the first column of each row as text, in query order: rows 7, NULL and 'ab' give "7",
  // "NULL" and "ab". A stored text 'NULL' looks the same as a null.
  std::vector<std::string> column(const std::string& text) {
    std::vector<std::string> out;
    auto st = db_->conn().prepare(text);
    if (!st) throw std::runtime_error(st.error().text());
    for (;;) {
      auto more = st->step();
      if (!more) throw std::runtime_error(more.error().text());
      if (!*more) return out;
      // The integer read comes first; a value it refuses falls through to the text read below. A
      // value that the text read refuses as well comes out as "NULL".
      if (auto n = st->row().get<std::optional<std::int64_t>>(0); n) {
        out.push_back(*n ? std::to_string(**n) : "NULL");
        continue;
      }
      auto v = st->row().get<std::optional<std::string>>(0);
      out.push_back(v && *v ? **v : "NULL");
    }
  }

  // A Velmont note to the account's default address, stored as received at `position` of the tree.
  std::int64_t add_velmont_note(std::uint64_t value, std::uint8_t seed, std::uint64_t position, bool internal = false) {
    // The address, the scope of the nullifier key and the key scope in the stored row all follow
    // `internal`. They have to agree, or the row would describe a note that its key does not
    // match.
    const auto addr = internal ? velmont_crypto::velmont_dfvk_change_address(*ufvk_.velmont).second
                               : velmont_crypto::velmont_dfvk_default_address(*ufvk_.velmont).second;
    const auto scope = internal ? velmont_crypto::Scope::Internal : velmont_crypto::Scope::External;
    std::array<std::uint8_t, 32> s{};
    s.fill(seed);
    velmont_crypto::Note note(addr, velmont_crypto::NoteValue::from_raw(value), velmont_crypto::Rseed::after_drp212(s));
    velmont_leaves_.push_back(velmont_crypto::velmont_note_cmu(note).to_node());
    // The position must be the number of Velmont notes added before: 0 for the first, where the
    // size is now 1, then 1. The tree is built from the vector's order while the row and the
    // nullifier use `position`, so a gap would tie the note to another leaf.
    if (velmont_leaves_.size() != position + 1) throw std::runtime_error("velmont positions are consecutive");
    // The real nullifiers, so that the store links the created spends to these notes.
    const ws::Nullifier32 nf = velmont_crypto::velmont_note_nullifier(
                                   note, velmont_crypto::velmont_dfvk_scoped_nk(*ufvk_.velmont, scope), position)
                                   .bytes;
    auto r = ws::put_velmont_received_note(db_->conn(), network_,
                                           ws::ScannedNoteOutput<velmont_crypto::Note>{
                                               uuid_, note, static_cast<std::uint32_t>(position), nf, false, position,
                                               internal ? ws::KeyScope::Internal : ws::KeyScope::External},
                                           funding_tx_, 5, std::nullopt);
    if (!r) throw std::runtime_error(r.error().text());
    return last_id("velmont_received_notes");
  }

  // A Tesmara-protocol note to the account's external address at index 0: a Harvenel note (note version
  // 2) or a Tesmara one (version 1).
  std::int64_t add_action_note(be::ShieldedProtocol pool, std::uint64_t value, std::uint8_t seed,
                               std::uint64_t position) {
    const auto addr =
        ufvk_.tesmara->address_at(tesmara::DiversifierIndex::from_u64(0), tesmara::TesmaraKeyScope::External);
    // The version, the leaf vector and the table are each chosen by testing for Harvenel alone, so
    // `pool` has to be Harvenel or Tesmara.
    const auto version = pool == be::ShieldedProtocol::Harvenel ? tesmara::NoteVersion::V2 : tesmara::NoteVersion::V1;
    std::array<std::uint8_t, 32> rb{};
    // Only the first byte carries the seed, so notes with different seeds get a different rho.
    rb[0] = seed;
    const auto rho = tesmara::Rho::from_bytes(rb).value;
    std::optional<tesmara::Note> note;
    // Not every seed is accepted together with a given rho, so the last byte counts up from 0
    // until one yields a note. With seed 0x21 the first try is 31 bytes of 0x21 and then 0, the
    // next ends in 1. The search draws no randomness, so the same arguments give the same note.
    for (std::uint8_t k = 0; !note; ++k) {
      std::array<std::uint8_t, 32> sb{};
      sb.fill(seed);
      sb[31] = k;
      auto rseed = tesmara::tesmara_rseed_from_bytes(sb, rho);
      if (rseed)
        note = tesmara::tesmara_note_from_parts(addr, tesmara::NoteValue::from_raw(value), rho, *rseed, version);
    }
    // Each pool counts its own positions, so the first Harvenel note and the first Tesmara note
    // are both at 0.
    auto& leaves = pool == be::ShieldedProtocol::Harvenel ? harvenel_leaves_ : tesmara_leaves_;
    leaves.push_back(tesmara::MerkleHashTesmara::from_fp(tesmara::tesmara_note_cmx(*note).inner));
    if (leaves.size() != position + 1) throw std::runtime_error("action note positions are consecutive");
    // Unlike the Velmont nullifier, this one is computed from the note and the key without the
    // tree position.
    const ws::Nullifier32 nf = tesmara::tesmara_note_nullifier_with_nk(*note, ufvk_.tesmara->nk()).to_bytes();
    auto r = ws::put_received_tesmara_note(
        db_->conn(), network_, pool,
        ws::ScannedNoteOutput<tesmara::Note>{uuid_, *note, static_cast<std::uint32_t>(position), nf, false, position,
                                             ws::KeyScope::External},
        funding_tx_, 5, std::nullopt);
    if (!r) throw std::runtime_error(r.error().text());
    return last_id(pool == be::ShieldedProtocol::Harvenel ? "harvenel_received_notes" : "tesmara_received_notes");
  }
  std::int64_t add_harvenel_note(std::uint64_t value, std::uint8_t seed, std::uint64_t position) {
    return add_action_note(be::ShieldedProtocol::Harvenel, value, seed, position);
  }

  // The leaves so far, each marked, with the checkpoint at the anchor at the last one.
  void commit_trees() {
    // A pool without notes is left untouched. Tesmara and Harvenel share a hash type, so only the
    // prefix keeps their stored trees apart. A note added after this call has a row but no leaf in
    // the stored tree.
    insert_leaves<ct::VelmontNodeHash>(ct::kVelmontPrefix, velmont_leaves_);
    insert_leaves<tesmara::MerkleHashTesmara>(ct::kTesmaraPrefix, tesmara_leaves_);
    insert_leaves<tesmara::MerkleHashTesmara>(ct::kHarvenelPrefix, harvenel_leaves_);
  }

  // The account's default external transparent address and a coin paying it.
  dravo_transparent::TransparentAddress transparent_address() const {
    // std::get throws if the viewing key holds another alternative for its transparent part.
    const auto& pub = std::get<dravo_transparent::TransparentAccountPubKey>(ufvk_.transparent);
    return dravo_transparent::transparent_default_address(*dravo_transparent::derive_transparent_external_ivk(pub))
        .first;
  }
  // Nothing is stored: the coin is a value for a proposal's inputs, always output 0 of its
  // transaction. Its script pays the account's own address, so the fixture's spending key can sign
  // for it.
  be::SpendableTransparentOutput coin(std::uint8_t txid_byte, std::uint64_t value) const {
    return {dravo_transparent::OutPoint{txid_of(txid_byte), 0}, dravo_protocol::dribs_const_from_u64(value),
            dravo_transparent::transparent_address_script_bytes(transparent_address()), std::nullopt};
  }

  static const tesmara::ActionProvingKeys& action_keys() { return tesmara::process_action_proving_keys(); }
  static const velmont_crypto::VelmontProver& velmont_prover() {
    // A function-local static, so the prover is set up on the first call and shared by all
    // fixtures in the process.
    static const velmont_crypto::VelmontProver p = builder_test::prover();
    return p;
  }

 private:
  ws::AccountUuid conn_query_uuid() {
    auto st = db_->conn().prepare("SELECT uuid FROM accounts");
    if (!st || !*st->step()) throw std::runtime_error("no account");
    auto blob = st->row().get<sql::Blob>(0);
    ws::AccountUuid u{};
    std::copy(blob->begin(), blob->end(), u.begin());
    return u;
  }
  // Relies on the row just inserted having the highest id. The table name is joined into the SQL,
  // which works because the callers pass fixed names.
  std::int64_t last_id(const std::string& table) {
    auto st = db_->conn().prepare("SELECT MAX(id) FROM " + table);
    if (!st || !*st->step()) throw std::runtime_error("no row");
    return *st->row().get<std::int64_t>(0);
  }
  template <class H>
  void insert_leaves(std::string_view prefix, const std::vector<H>& leaves) {
    // Without a last leaf there is nothing to carry the checkpoint.
    if (leaves.empty()) return;
    using Ret = incrementalmerkletree::Retention<std::uint32_t>;
    std::vector<std::pair<H, Ret>> items;
    // Each leaf is marked so that its witness stays available for spending. With three leaves, 0
    // and 1 are only marked, while 2 also carries the checkpoint, so the tree at the anchor covers
    // all three.
    for (std::size_t i = 0; i < leaves.size(); ++i)
      items.emplace_back(leaves[i], i + 1 == leaves.size()
                                        ? Ret::checkpoint(anchor_, incrementalmerkletree::LeafMarking::Marked)
                                        : Ret::marked());
    // The range runs from position 0 up to 1 << 16, that is 65536, which bounds the number of
    // notes a pool can hold here.
    auto built = shardtree::build_from_leaves<H, std::uint32_t>(
        incrementalmerkletree::Position(0), incrementalmerkletree::Position(std::uint64_t{1} << 16),
        incrementalmerkletree::Level(ct::kShardHeight), items.begin(), items.end());
    if (!built) throw std::runtime_error("no leaves");
    // The tree object is temporary, but its store writes through the wallet's connection, so the
    // shards and the checkpoint stay in the file for creation to read.
    ct::PoolShardTree<H> tree(ct::PoolShardStore<H>(db_->conn(), prefix), ct::kCheckpointLimit);
    auto r = tree.insert_tree(std::move(built->subtree), built->checkpoints);
    if (!r.ok()) throw std::runtime_error("insert_tree");
  }

  // Removed only after the database closes (the destructor resets it last).
  std::optional<platform::test_support::TempDir> tmp_{std::in_place, "kirrow-creation"};
  std::filesystem::path dir_;
  dravo_protocol::WalletNetwork network_;
  std::uint32_t anchor_, target_;
  std::unique_ptr<dravo_client_sqlite::WalletDb> db_;
  // Declared before the connection taken from it, so that the connection is destroyed first.
  std::optional<database::Database> pool_;
  std::optional<database::PooledConnection> pooled_;
  std::unique_ptr<dravo_keys::UnifiedSpendingKey> usk_;
  dravo_keys::UnifiedFullViewingKey ufvk_;
  ws::AccountUuid uuid_{};
  std::int64_t funding_tx_ = 0;
  // The index in each vector is the leaf's tree position. The add methods append, and
  // commit_trees() reads the whole vector.
  std::vector<ct::VelmontNodeHash> velmont_leaves_;
  std::vector<tesmara::MerkleHashTesmara> tesmara_leaves_, harvenel_leaves_;
};

// Runs the production path with a seeded generator, so a repeated run draws the same randomness;
// pass another rng_seed where two calls must differ. Failures of creation itself come back in the
// result, while a failure to get the connection throws.
inline platform::Result<std::vector<dravo_primitives::TxId>, be::WalletBackendError> create(
    WalletFixture& w, const be::Proposal& p, std::optional<std::uint32_t> expiry = std::nullopt,
    std::uint64_t rng_seed = 91) {
  database::WalletCreationStore store(w.connection());
  builder_test::SeededRng rng(rng_seed);
  // The context is given the store and the generator declared above, which both outlive the call
  // below.
  const da::CreationContext ctx{store, w.network(), WalletFixture::velmont_prover(), WalletFixture::action_keys(), rng};
  return da::create_from_proposal(ctx, w.usk(), da::OutgoingKeyPolicy::from_account(), p, expiry);
}

}  // namespace kirrow_core::creation_testing
