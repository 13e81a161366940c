// The Velmont tree moved from legacy trees and witnesses into the shard store, and the key scopes of
// received notes, which read that store back.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "incrementalmerkletree/legacy.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/pool_shard_store.hpp"
#include "migration_fixture.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet_keys_and_notes.hpp"

namespace dravo_client_sqlite::testing {
namespace velmont_shard_tree_test {

namespace ids = wallet::init::migrations::ids;
using Rows = std::vector<std::string>;
using wallet::init::MigrationError;
using VelmontHash = wallet::commitment_tree::VelmontNodeHash;
using VelmontSubtree = shardtree::PrunableSubtree<VelmontHash>;
using VelmontShards = wallet::commitment_tree::PoolShardStore<VelmontHash>;
using incrementalmerkletree::Level;
using Tree = incrementalmerkletree::CommitmentTree<VelmontHash>;
using Witness = incrementalmerkletree::IncrementalWitness<VelmontHash>;

// Gives distinct, easily recognised node hashes: the first byte is k and the rest are zero. Read
// as a little-endian number this is far below the field modulus, so the shard decoder accepts it
// as canonical.
VelmontHash h(std::uint8_t k) {
  VelmontHash v;
  v.repr[0] = k;
  return v;
}

// Encodes a tree in the legacy layout that the blocks.velmont_tree column holds before the shard
// store exists.
sql::Blob tree_bytes(const Tree& t) {
  std::vector<std::uint8_t> out;
  incrementalmerkletree::write_legacy_commitment_tree(out, t);
  return out;
}
sql::Blob witness_bytes(const Witness& w) {
  std::vector<std::uint8_t> out;
  incrementalmerkletree::write_incremental_witness(out, w);
  return out;
}
// Without parents the tree holds just its last one or two leaves, so tree_of(h(1)) has size 1 and
// tree_of(h(1), h(2)) has size 2.
Tree tree_of(std::optional<VelmontHash> left, std::optional<VelmontHash> right = std::nullopt) {
  return *Tree::from_parts(left, right, {});
}

// A regtest network with each upgrade active at height 1 except Velmont, which gets the given
// height; nullopt means it never activates.
dravo_protocol::WalletNetwork velmont_at(std::optional<std::uint32_t> height) {
  dravo_protocol::WalletNetwork::RegtestHeights heights;
  heights.fill(1u);
  heights[static_cast<std::size_t>(dravo_protocol::NetworkUpgrade::Velmont)] = height;
  return dravo_protocol::WalletNetwork::regtest(heights);
}

// Hash and time are fixed fillers, since these tests look at the height and the tree alone.
void insert_block(TempWalletDb& w, std::uint32_t height, const sql::Blob& tree) {
  auto r = w.conn().execute("INSERT INTO blocks (height, hash, time, velmont_tree) VALUES (:h, x'00', 0, :t)",
                            {{":h", height}, {":t", tree}});
  ASSERT_TRUE(r.ok()) << r.error().text();
}

// Account 0 of seed 1, a transaction row and received notes with their witnesses.
void insert_account_and_tx(TempWalletDb& w) {
  ASSERT_TRUE(w.conn()
                  .execute("INSERT INTO accounts (account, ufvk) VALUES (0, :k)",
                           {{":k", test_ufvk_text(test_network(), 1, 0)}})
                  .ok());
  ASSERT_TRUE(w.conn().execute_batch("INSERT INTO transactions (id_tx, txid) VALUES (1, zeroblob(32));").ok());
}

// The note always belongs to transaction 1 and account 0, so insert_account_and_tx has to run
// first. The id doubles as the nullifier, which keeps nullifiers distinct between notes.
void insert_note(TempWalletDb& w, std::int64_t id, std::int64_t output_index, const sql::Blob& diversifier,
                 std::int64_t value, const sql::Blob& rcm) {
  auto r = w.conn().execute(
      "INSERT INTO velmont_received_notes (id_note, tx, output_index, account, diversifier, value, rcm, nf, "
      "is_change) VALUES (:id, 1, :i, 0, :d, :v, :r, :id, 0)",
      {{":id", id}, {":i", output_index}, {":d", diversifier}, {":v", value}, {":r", rcm}});
  ASSERT_TRUE(r.ok()) << r.error().text();
}

// The block is the height at which the witness was current, so one note can have several rows, one
// per height.
void insert_witness(TempWalletDb& w, std::int64_t note, std::uint32_t block, const Witness& wit) {
  auto r = w.conn().execute("INSERT INTO velmont_witnesses (note, block, witness) VALUES (:n, :b, :w)",
                            {{":n", note}, {":b", block}, {":w", witness_bytes(wit)}});
  ASSERT_TRUE(r.ok()) << r.error().text();
}

// Builds two blocks of one leaf each in the old format, then checks every table that the migration
// fills from them: tree sizes, note positions, checkpoints, scan ranges and the shard itself.
TEST(ShardTreeSupportMigration, MovesTreesAndWitnessesIntoTheShardStore) {
  TempWalletDb w;
  w.migrate_ok({ids::velmont_received_notes_rename});
  insert_account_and_tx(w);
  insert_block(w, 1000, tree_bytes(tree_of(h(1))));
  insert_block(w, 1001, tree_bytes(tree_of(h(1), h(2))));
  insert_note(w, 1, 0, sql::Blob(11, 0), 5, sql::Blob(32, 0));
  insert_note(w, 2, 1, sql::Blob(11, 0), 6, sql::Blob(32, 0));
  // Note 1 has a witness at each block; its position is written once.
  insert_witness(w, 1, 1000, *Witness::from_parts(tree_of(h(1)), {}, std::nullopt));
  // The same note seen one block later: the witness still starts from the one-leaf tree, and h(2),
  // appended since, is its filled right sibling. The position therefore stays 0.
  insert_witness(w, 1, 1001, *Witness::from_parts(tree_of(h(1)), {h(2)}, std::nullopt));
  // A witness is for the last leaf of its tree, here h(2) at position 1.
  insert_witness(w, 2, 1001, *Witness::from_parts(tree_of(h(1), h(2)), {}, std::nullopt));

  w.migrate_ok({ids::shardtree_support});
  EXPECT_EQ(dump_rows(w.conn(), "SELECT height, velmont_commitment_tree_size, tesmara_commitment_tree_size FROM blocks"),
            (Rows{"1000|1|NULL", "1001|2|NULL"}));
  EXPECT_EQ(dump_rows(w.conn(), "SELECT id_note, commitment_tree_position FROM velmont_received_notes ORDER BY id_note"),
            (Rows{"1|0", "2|1"}));
  // A checkpoint points at the last leaf of its block's tree, so its position is the size minus
  // one: sizes 1 and 2 give positions 0 and 1.
  EXPECT_EQ(dump_rows(w.conn(), "SELECT checkpoint_id, position FROM velmont_tree_checkpoints ORDER BY checkpoint_id"),
            (Rows{"1000|0", "1001|1"}));
  // Regtest activates Velmont at 1: the blocks before the first stored one are ignored.
  EXPECT_EQ(dump_rows(w.conn(), "SELECT * FROM scan_queue ORDER BY block_range_start"),
            (Rows{"1|1000|0", "1000|1002|10"}));

  // The shard written back reads as a tree holding both leaves, the witnessed ones marked.
  const VelmontShards shards(w.conn(), wallet::commitment_tree::kVelmontPrefix);
  // A level-16 subtree spans 65,536 leaves, so index 0 covers positions 0 to 65535 and holds both
  // notes.
  auto shard = shards.get_shard(incrementalmerkletree::Address(Level(16), 0));
  ASSERT_TRUE(shard.ok()) << shard.error().debug_string();
  ASSERT_TRUE(shard->has_value());
  for (std::uint64_t p : {0u, 1u}) {
    const auto* leaf = (*shard)->leaf_value_at(shardtree::Position(p));
    ASSERT_NE(leaf, nullptr) << p;
    // Leaf p was made as h(p + 1), so position 0 must hold h(1) and position 1 must hold h(2).
    EXPECT_EQ(leaf->hash, h(static_cast<std::uint8_t>(p + 1)));
    EXPECT_TRUE(leaf->flags.contains(shardtree::RetentionFlags::MARKED));
  }
}

// Wallet files in the old format, their tree within the first shard or across two: the rows written are
// those of the stored format (recorded bytes), and the root at each checkpoint is the legacy tree's root
// at that block.
TEST(ShardTreeSupportMigration, WritesTheStoredFormat) {
  const VelmontHash first_shard = h(7);  // the root of a full first shard, as a legacy ommer holds it
  // Builds a legacy tree from its last leaves and its ommers. parents[i] is the root of a full
  // subtree of 2^(i+1) leaves, so parents[0] stands for 2 leaves and parents[15] for 65,536, a
  // whole shard. With second_shard set, every leaf given here thus lands 65,536 positions later.
  auto tree_at = [&](bool second_shard, std::optional<VelmontHash> left, std::optional<VelmontHash> right,
                     std::optional<VelmontHash> level1) {
    std::vector<std::optional<VelmontHash>> parents(second_shard ? 16 : 1);
    parents[0] = level1;
    if (second_shard) parents[15] = first_shard;
    return *Tree::from_parts(left, right, parents);
  };
  // Each Rows field is the expected dump of one table after the migration, in the order in which
  // the checks below read them.
  struct Case {
    const char* name;
    bool second_shard;
    Rows sizes, positions, shards, cap, checkpoints;
  };
  // The shard holding leaves h(1), h(2) (marked) and h(3) (checkpointed), its position-0 form.
  const std::string leaves =
      "010200020002000200020002000200020002000200020002000200020002000201837FE4EFE700AAB3058490AAA615AD699E2792"
      "E3AB6BBC3FB4942FB9CE7B8F14010100000000000000000000000000000000000000000000000000000000000000020102000000"
      "00000000000000000000000000000000000000000000000000000000070200010300000000000000000000000000000000000000"
      "00000000000000000000000005000000000000000000000000000000";
  // In the second case the legacy data knows the first shard only by its root. Its row therefore
  // holds the empty tree, and the root h(7) appears in the cap instead. Shard 1 has the very same
  // bytes as the sole shard of the first case, because a shard blob carries no absolute positions.
  // Block 900 gets a tree size but no checkpoint.
  const Case cases[] = {
      {"within the first shard", false, {"900|1", "1000|2", "1001|3"}, {"1|0", "2|1"},
       // The cap row is written even while the cap is empty (the empty tree, 01 00).
       {"0|NULL||" + leaves + "|NULL"}, {"0|0100"}, {"1000|1", "1001|2"}},
      {"across two shards", true, {"900|65537", "1000|65538", "1001|65539"}, {"1|65536", "2|65537"},
       {"0|NULL||0100|NULL", "1|NULL||" + leaves + "|NULL"},
       {"0|"
        "01020002000200020002000200020002000200020002000200020002000200020001070000000000000000000000000000000000"
        "00000000000000000000000000000000000000000000000000000000000000"},
       {"1000|65537", "1001|65538"}},
  };
  namespace ct = wallet::commitment_tree;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Three stages of one growing tree: one leaf, two leaves, then a third. At 1001 the first two
    // leaves have been folded into their level-1 parent, so the size is 2 + 1 = 3, or 65,539 with
    // a full shard before them.
    const std::map<std::uint32_t, Tree> blocks = {
        {900, tree_at(c.second_shard, h(1), std::nullopt, std::nullopt)},
        {1000, tree_at(c.second_shard, h(1), h(2), std::nullopt)},
        {1001, tree_at(c.second_shard, h(3), std::nullopt, VelmontHash::combine(Level(0), h(1), h(2)))},
    };
    TempWalletDb w;
    w.migrate_ok({ids::velmont_received_notes_rename});
    insert_account_and_tx(w);
    for (const auto& [height, tree] : blocks) insert_block(w, height, tree_bytes(tree));
    insert_note(w, 1, 0, sql::Blob(11, 0), 5, sql::Blob(32, 0));
    insert_note(w, 2, 1, sql::Blob(11, 0), 6, sql::Blob(32, 0));
    // Note 1 is the last leaf of the tree at 900. Adding h(2) as its filled sibling brings that
    // witness up to block 1000.
    insert_witness(w, 1, 1000, *Witness::from_parts(blocks.at(900), {h(2)}, std::nullopt));
    // Note 2 is the last leaf at 1000, so nothing is filled yet. No witness covers h(3), which is
    // why that leaf is checkpointed but not marked.
    insert_witness(w, 2, 1000, *Witness::from_parts(blocks.at(1000), {}, std::nullopt));

    w.migrate_ok({ids::shardtree_support});
    EXPECT_EQ(dump_rows(w.conn(), "SELECT height, velmont_commitment_tree_size FROM blocks ORDER BY height"), c.sizes);
    EXPECT_EQ(dump_rows(w.conn(), "SELECT id_note, commitment_tree_position FROM velmont_received_notes ORDER BY id_note"),
              c.positions);
    EXPECT_EQ(dump_rows(w.conn(), "SELECT shard_index, subtree_end_height, hex(root_hash), hex(shard_data), contains_marked "
                                  "FROM velmont_tree_shards ORDER BY shard_index"),
              c.shards);
    EXPECT_EQ(dump_rows(w.conn(), "SELECT cap_id, hex(cap_data) FROM velmont_tree_cap"), c.cap);
    EXPECT_EQ(dump_rows(w.conn(), "SELECT checkpoint_id, position FROM velmont_tree_checkpoints ORDER BY checkpoint_id"),
              c.checkpoints);
    // The migration adds checkpoints without removing any marks, so this table has to stay empty.
    EXPECT_TRUE(dump_rows(w.conn(), "SELECT * FROM velmont_tree_checkpoint_marks_removed").empty());
    for (const std::uint32_t height : {1000u, 1001u}) {
      SCOPED_TRACE(height);
      // Reads the tree back through the store rather than comparing bytes, which shows that
      // shards, cap and checkpoints fit together.
      auto root = ct::root_at_checkpoint(ct::PoolShardStore<ct::VelmontNodeHash>(w.conn(), ct::kVelmontPrefix), height);
      ASSERT_TRUE(root.ok()) << root.error().debug_string();
      ASSERT_TRUE(root.value().has_value());
      // The legacy side is computed on its own, from the block's frontier extended to depth 32.
      // take() can be dereferenced because none of these trees is empty.
      EXPECT_EQ(root.value()->repr, blocks.at(height).to_frontier().take()->root(Level(32)).repr);
    }
  }
}

TEST(ShardTreeSupportMigration, KeepsOnlyTheNewestHundredCheckpoints) {
  TempWalletDb w;
  w.migrate_ok({ids::velmont_received_notes_rename});
  // These are 201 blocks with the same one-leaf tree. Keeping 100 of them leaves heights 1101 to
  // 1200.
  for (std::uint32_t height = 1000; height <= 1200; ++height) insert_block(w, height, tree_bytes(tree_of(h(1))));
  // An empty tree (the three bytes 00 00 00) has size 0 and no frontier.
  insert_block(w, 999, blob({0, 0, 0}));
  w.migrate_ok({ids::shardtree_support});
  EXPECT_EQ(dump_rows(w.conn(), "SELECT COUNT(*), MIN(checkpoint_id), MAX(checkpoint_id) FROM velmont_tree_checkpoints"),
            (Rows{"100|1101|1200"}));
  // Neither height has a checkpoint left, yet both have a size: the limit on checkpoints must not
  // stop the sizes from being filled in.
  EXPECT_EQ(dump_rows(w.conn(), "SELECT velmont_commitment_tree_size FROM blocks WHERE height IN (999, 1000)"),
            (Rows{"0", "1"}));
}

// Scan ranges include their start and exclude their end. Blocks already stored form a range of
// priority 10, and the gap between activation and the first stored block gets priority 0.
TEST(ShardTreeSupportMigration, ScanQueueFollowsTheActivationAndBadTreesFail) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> velmont;
    std::vector<std::uint32_t> blocks;
    Rows queue;
  };
  // With activation at 2000, or none, there is no gap before the blocks and so no priority 0 row.
  // At height 4294967295 the exclusive end would be one more than 32 bits can hold, so just the
  // earlier range is written. Without blocks the queue stays empty even though an activation
  // height is set.
  const std::vector<Case> cases = {
      {"activation below the blocks", 500, {1000, 1001}, {"500|1000|0", "1000|1002|10"}},
      {"activation above the blocks", 2000, {1000}, {"1000|1001|10"}},
      {"no activation", std::nullopt, {1000}, {"1000|1001|10"}},
      {"top height", 500, {4294967295u}, {"500|4294967295|0"}},
      {"no blocks", 500, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempWalletDb w(velmont_at(c.velmont));
    w.migrate_ok({ids::velmont_received_notes_rename});
    for (auto b : c.blocks) insert_block(w, b, tree_bytes(tree_of(h(1))));
    w.migrate_ok({ids::shardtree_support});
    EXPECT_EQ(dump_rows(w.conn(), "SELECT * FROM scan_queue ORDER BY block_range_start"), c.queue);
  }

  // A legacy tree with the non-canonical option byte 2 is the column's conversion failure; nothing stays.
  TempWalletDb w;
  w.migrate_ok({ids::velmont_received_notes_rename});
  // The first byte says whether the left leaf is present, and 0 and 1 are its valid values.
  insert_block(w, 1000, blob({2, 0, 0}));
  auto r = w.migrate({ids::shardtree_support});
  const auto* e = failed_step(r);
  ASSERT_NE(e, nullptr);
  // A column that cannot be converted is reported as a database error, unlike the CorruptedData
  // kind that the key scope tests below expect.
  EXPECT_EQ(e->kind(), MigrationError::Kind::DbError);
  EXPECT_NE(e->text().find("non-canonical Option<T>"), std::string::npos) << e->text();
  // The migration creates scan_queue, so its absence shows that the schema change was rolled back
  // along with the data.
  EXPECT_TRUE(dump_rows(w.conn(), "SELECT name FROM sqlite_master WHERE name = 'scan_queue'").empty());
}

// Stored shard blobs are outside input: every malformed one is an error value with its text.
TEST(VelmontShardBlobs, DecodeRefusesMalformedBlobs) {
  auto read_tree_blob = [](std::span<const std::uint8_t> b) { return wallet::commitment_tree::decode_shard<VelmontHash>(b); };
  auto write_tree_blob = [](const VelmontSubtree& t) { return wallet::commitment_tree::encode_shard<VelmontHash>(t); };
  // A blob with a single leaf: version 1, leaf tag 1, 32 zero hash bytes at offsets 2 to 33, and
  // the flags at offset 34, which makes 35 bytes.
  auto leaf_bytes = [](std::uint8_t flags) {
    sql::Blob b(35, 0);
    b[0] = 1;
    b[1] = 1;
    b[34] = flags;
    return b;
  };
  // The Ternak base field modulus, little-endian: not canonical.
  const std::array<std::uint8_t, 32> q = {0x01, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xfe, 0x5b, 0xfe,
                                          0xff, 0x02, 0xa4, 0xbd, 0x53, 0x05, 0xd8, 0xa1, 0x09, 0x08, 0xd8,
                                          0x39, 0x33, 0x48, 0x7d, 0x9d, 0x29, 0x53, 0xa7, 0xed, 0x73};
  // The same layout as leaf_bytes with flags 0, so the hash is the one thing wrong with it.
  sql::Blob modulus_leaf(35, 0);
  modulus_leaf[0] = 1;
  modulus_leaf[1] = 1;
  std::copy(q.begin(), q.end(), modulus_leaf.begin() + 2);
  // After the version byte come 100 parents of two bytes each, tag 2 and annotation byte 0, giving
  // 1 + 2 * 100 = 201 bytes. The children are missing, so the depth has to be refused before the
  // input runs out; otherwise the error would be the one for a short buffer.
  sql::Blob deep(201, 0);
  deep[0] = 1;
  for (std::size_t i = 0; i < 100; ++i) deep[1 + 2 * i] = 2;
  struct Case {
    const char* name;
    sql::Blob blob;
    std::string error;  // empty: decodes
  };
  // A leading 1 is the version; then tag 0 is nil, 1 a leaf and 2 a parent. Bytes after a complete
  // tree are ignored. Flags 7 sets all three known bits, while 8 is a bit outside them. The short
  // hash offers 2 of its 32 bytes.
  const std::vector<Case> cases = {
      {"empty", {}, "failed to fill whole buffer"},
      {"version only", {1}, "failed to fill whole buffer"},
      {"version 0", {0, 0}, "Shard serialization version not recognized: 0"},
      {"version 2", {2, 0}, "Shard serialization version not recognized: 2"},
      {"nil", {1, 0}, ""},
      {"nil with trailing bytes", {1, 0, 9, 9}, ""},
      {"flags 7", leaf_bytes(7), ""},
      {"flags 8", leaf_bytes(8), "Byte value 8 does not correspond to a valid set of retention flags"},
      {"short hash", {1, 1, 0, 0}, "failed to fill whole buffer"},
      {"annotation byte 2", {1, 2, 2}, "non-canonical Option<T>"},
      {"tag 3", {1, 3}, "Node tag not recognized: 3"},
      {"non-canonical hash", modulus_leaf, "Non-canonical encoding of Ternak base field value."},
      {"nested beyond any tree", deep, std::string(wallet::commitment_tree::kNestingTooDeep)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_tree_blob(c.blob);
    // An empty text marks a blob that must decode, so there is no error to compare.
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message;
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.error);
  }
  // A parent with an annotation and both leaf kinds reads back as written.
  const auto t = VelmontSubtree::parent(h(9), VelmontSubtree::leaf({h(1), shardtree::RetentionFlags(2)}),
                                        VelmontSubtree::parent(std::nullopt, VelmontSubtree(),
                                                               VelmontSubtree::leaf({h(3), shardtree::RetentionFlags(5)})));
  // The annotation h(9) is not the combined hash of the children. Getting it back shows that the
  // codec stores annotations as given and does not recompute them. The tree also covers a nil
  // child and a parent without an annotation.
  auto back = read_tree_blob(write_tree_blob(t));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), t);
}

// --- key scopes ---

struct Keys {
  // Both addresses derive from this one key, so a note's scope depends on which of the two it was
  // paid to.
  velmont_crypto::DiversifiableFullViewingKey dfvk;
  velmont_crypto::PaymentAddress external;
  velmont_crypto::PaymentAddress internal;
};
// Uses the same seed and account as insert_account_and_tx, so that the migration finds these
// addresses under the stored viewing key.
Keys keys() {
  const auto dfvk = *test_ufvk(test_network(), 1, 0).velmont;
  return {dfvk, velmont_crypto::velmont_dfvk_default_address(dfvk).second,
          velmont_crypto::velmont_dfvk_change_address(dfvk).second};
}

sql::Blob diversifier_of(const velmont_crypto::PaymentAddress& a) {
  return sql::Blob(a.diversifier().bytes.begin(), a.diversifier().bytes.end());
}
// The number v in the form of the rcm column. It has to equal the last argument given to
// velmont_output for the row and the output to describe the same note.
sql::Blob rcm_of(std::uint8_t v) {
  sql::Blob b(32, 0);
  b[0] = v;
  return b;
}

// A level-16 shard holding these level-0 leaves.
VelmontSubtree shard_with(const std::map<std::uint64_t, shardtree::PrunableValue<VelmontHash>>& leaves,
                          std::uint8_t level = 16, std::uint64_t index = 0) {
  // At level 0 the index is the leaf's position within the shard. A position missing from the map
  // becomes nil.
  if (level == 0) {
    auto it = leaves.find(index);
    return it == leaves.end() ? VelmontSubtree() : VelmontSubtree::leaf(it->second);
  }
  // The children of node index are index * 2 and index * 2 + 1 one level down, so starting from
  // level 16 every one of the 65,536 positions is looked up.
  auto l = shard_with(leaves, level - 1, index * 2);
  auto r = shard_with(leaves, level - 1, index * 2 + 1);
  // Folds an empty region into a single nil. With leaves at 0, 1 and 2, only the path down to
  // those positions keeps parent nodes, and the encoded shard stays small.
  if (l.is_nil() && r.is_nil()) return VelmontSubtree();
  return VelmontSubtree::parent(std::nullopt, std::move(l), std::move(r));
}

// Always writes shard 0, so the leaves serve note positions 0 to 65535.
void store_shard(TempWalletDb& w, const VelmontSubtree& shard) {
  auto r = w.conn().execute("INSERT INTO velmont_tree_shards (shard_index, shard_data) VALUES (0, :d)",
                            {{":d", wallet::commitment_tree::encode_shard<VelmontHash>(shard)}});
  ASSERT_TRUE(r.ok()) << r.error().text();
}

// Sets by hand what the tree migration would take from a witness. The note has to be inserted
// first, because an UPDATE that matches no row still succeeds.
void set_position(TempWalletDb& w, std::int64_t note, std::int64_t position) {
  ASSERT_TRUE(w.conn()
                  .execute("UPDATE velmont_received_notes SET commitment_tree_position = :p WHERE id_note = :n",
                           {{":p", position}, {":n", note}})
                  .ok());
}

// Builds a whole output and keeps its commitment. A leaf matches a stored note when address, value
// and rcm are the same in both.
std::array<std::uint8_t, 32> cmu_at(const velmont_crypto::PaymentAddress& to, std::int64_t value, std::uint8_t rcm) {
  return velmont_output(to, static_cast<std::uint64_t>(value), empty_memo(), rcm).cmu;
}

// The note-plaintext rule follows the mined height, else the expiry height, else the scan queue's tip;
// with none of them it is on, and a note without a DRP 212 seed no longer decrypts.
TEST(ReceivingKeyScopesMigration, TrialDecryptionFindsTheChangeKey) {
  // The heights stand in the order in which the migration consults them; queue_end becomes the
  // exclusive end of a scan range.
  struct Case {
    const char* name;
    std::optional<std::uint32_t> block;
    std::optional<std::uint32_t> expiry;
    std::optional<std::uint32_t> queue_end;
    Rows expected;
  };
  // Scope 1 is internal and 0 is external. Note 1 shows the effect of the height: it ends as 1
  // when it decrypts and keeps 0 when it does not. Note 2 reads 0 either way. An expiry of 0 does
  // not count as a height, so the last three cases go on to the queue.
  const std::vector<Case> cases = {
      {"mined in the grace period", 100, std::nullopt, std::nullopt, {"1|1", "2|0"}},
      {"unmined, expiring in the grace period", std::nullopt, 200, std::nullopt, {"1|1", "2|0"}},
      {"unmined, the tip in the grace period", std::nullopt, 0, 300, {"1|1", "2|0"}},
      {"unmined, the tip past the grace period", std::nullopt, 0, 40000, {"1|0", "2|0"}},
      {"unmined, no height at all", std::nullopt, 0, std::nullopt, {"1|0", "2|0"}},
  };
  const auto k = keys();
  // The output order fixes the indexes used below: 0 is the change output and 1 the external one.
  const auto tx = velmont_transaction({velmont_output(k.internal, 100, empty_memo(), 1),
                                       velmont_output(k.external, 200, empty_memo(), 2)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempWalletDb w;
    // Stops before the scope migration, because the transaction, the notes and the queue must be
    // in place when it runs.
    w.migrate_ok({ids::shardtree_support});
    insert_account_and_tx(w);
    if (c.block) insert_block(w, *c.block, tree_bytes(tree_of(h(1))));
    if (c.queue_end) {
      ASSERT_TRUE(w.conn().execute("INSERT INTO scan_queue VALUES (1, :e, 10)", {{":e", *c.queue_end}}).ok());
    }
    // insert_account_and_tx leaves raw, block and expiry unset; they are filled in here, after the
    // block row exists.
    ASSERT_TRUE(w.conn()
                    .execute("UPDATE transactions SET raw = :raw, block = :b, expiry_height = :x WHERE id_tx = 1",
                             {{":raw", tx.raw}, {":b", c.block}, {":x", c.expiry}})
                    .ok());
    // Diversifier, value and rcm repeat those of the outputs. No position or shard is stored, so a
    // scope of 1 can come from decryption alone.
    insert_note(w, 1, 0, diversifier_of(k.internal), 100, rcm_of(1));
    insert_note(w, 2, 1, diversifier_of(k.external), 200, rcm_of(2));
    w.migrate_ok({ids::receiving_key_scopes});
    EXPECT_EQ(dump_rows(w.conn(), "SELECT id_note, recipient_key_scope FROM velmont_received_notes ORDER BY id_note"),
              c.expected);
    // The new column is NOT NULL with default 0, which means that a note whose scope cannot be
    // found counts as external.
    EXPECT_EQ(dump_rows(w.conn(), "SELECT \"notnull\", dflt_value FROM pragma_table_info('velmont_received_notes') "
                                  "WHERE name = 'recipient_key_scope'"),
              (Rows{"1|0"}));
  }
}

// The transaction row has no raw bytes here, so the scope has to come from rebuilding the note and
// comparing it with its leaf in the shard.
TEST(ReceivingKeyScopesMigration, WithoutTheTransactionTheMarkedLeafDecides) {
  const auto k = keys();
  TempWalletDb w;
  w.migrate_ok({ids::shardtree_support});
  insert_account_and_tx(w);
  // Note 1 at the internal address, note 2 external, note 3 internal but its leaf is not marked, note
  // 4 at a position of a shard that is not stored.
  insert_note(w, 1, 0, diversifier_of(k.internal), 100, rcm_of(1));
  insert_note(w, 2, 1, diversifier_of(k.external), 200, rcm_of(2));
  insert_note(w, 3, 2, diversifier_of(k.internal), 300, rcm_of(3));
  insert_note(w, 4, 3, diversifier_of(k.internal), 400, rcm_of(4));
  set_position(w, 1, 0);
  set_position(w, 2, 1);
  set_position(w, 3, 2);
  // 70000 / 65536 is 1, and store_shard writes only shard 0. A missing shard is no error: the note
  // keeps the default.
  set_position(w, 4, 70000);
  using F = shardtree::RetentionFlags;
  // All three leaves are the true commitments of their notes. Leaf 2 carries the checkpoint flag
  // alone, so note 3 stays 0 because of the missing mark and not because of a wrong hash.
  store_shard(w, shard_with({{0, {VelmontHash{cmu_at(k.internal, 100, 1)}, F(F::MARKED)}},
                             {1, {VelmontHash{cmu_at(k.external, 200, 2)}, F(F::MARKED)}},
                             {2, {VelmontHash{cmu_at(k.internal, 300, 3)}, F(F::CHECKPOINT)}}}));
  w.migrate_ok({ids::receiving_key_scopes});
  EXPECT_EQ(dump_rows(w.conn(), "SELECT id_note, recipient_key_scope FROM velmont_received_notes ORDER BY id_note"),
            (Rows{"1|1", "2|0", "3|0", "4|0"}));
}

// The shard the tree migration writes is what the scope migration reads: a witnessed note at the
// change address ends internal.
TEST(ReceivingKeyScopesMigration, ReadsTheShardsTheTreeMigrationWrote) {
  const auto k = keys();
  TempWalletDb w;
  // Starts from the old format, so the shard and the position are produced by the tree migration
  // and not by store_shard and set_position.
  w.migrate_ok({ids::velmont_received_notes_rename});
  insert_account_and_tx(w);
  // A real commitment rather than h(k), because the scope migration compares the leaf with the
  // note it rebuilds.
  const VelmontHash leaf{cmu_at(k.internal, 100, 1)};
  insert_block(w, 1000, tree_bytes(tree_of(leaf)));
  insert_note(w, 1, 0, diversifier_of(k.internal), 100, rcm_of(1));
  // The witness is what gives the note its position 0 and its leaf the mark; the scope lookup
  // depends on both.
  insert_witness(w, 1, 1000, *Witness::from_parts(tree_of(leaf), {}, std::nullopt));
  // Naming the later migration also runs shardtree_support before it, as the filled position below
  // shows.
  w.migrate_ok({ids::receiving_key_scopes});
  EXPECT_EQ(dump_rows(w.conn(), "SELECT commitment_tree_position, recipient_key_scope FROM velmont_received_notes"),
            (Rows{"0|1"}));
}

TEST(ReceivingKeyScopesMigration, ContradictoryRowsAreCorruptedData) {
  const auto k = keys();
  // One row per case. The unbroken values are the internal diversifier, value 100, rcm 1 and
  // position 0, which agree with the marked leaf stored below.
  struct Case {
    const char* name;
    sql::Blob diversifier;
    std::int64_t value;
    sql::Blob rcm;
    std::int64_t position;
    std::optional<sql::Blob> raw;
    std::string text;
  };
  const sql::Blob d = diversifier_of(k.internal);
  // Each case spoils one input. The value 2'100'000'000'000'001 is one above the allowed maximum,
  // and 101 is a valid value that no longer matches the leaf. In the last two cases the leaf would
  // settle the scope, yet they fail: once raw bytes exist, they are used and there is no falling
  // back to the shard.
  const std::vector<Case> cases = {
      {"short diversifier", sql::Blob(10, 1), 100, rcm_of(1), 0, std::nullopt, "Invalid diversifier length"},
      {"negative value", d, -1, rcm_of(1), 0, std::nullopt, "Note values must be nonnegative"},
      {"value above the money supply", d, 2'100'000'000'000'001, rcm_of(1), 0, std::nullopt,
       "Note values must be nonnegative"},
      {"short rcm", d, 100, sql::Blob(31, 1), 0, std::nullopt, "Note 1 is invalid"},
      {"non-canonical rcm", d, 100, sql::Blob(32, 0xff), 0, std::nullopt, "Note 1 is invalid"},
      {"negative position", d, 100, rcm_of(1), -1, std::nullopt, "Note commitment tree position invalid."},
      {"marked leaf of another note", d, 101, rcm_of(1), 0, std::nullopt, "Unable to reconstruct note."},
      {"raw bytes that do not parse", d, 100, rcm_of(1), 0, blob({5, 0, 0, 0}), "Unable to parse raw transaction: "},
      {"output index past the bundle", d, 100, rcm_of(1), 0,
       velmont_transaction({velmont_output(k.internal, 100, empty_memo(), 1)}).raw,
       "Transaction of note 1 has no Velmont output at index 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempWalletDb w;
    w.migrate_ok({ids::shardtree_support});
    insert_account_and_tx(w);
    // The output index is 3, whereas the transaction in the last case has a single output at index
    // 0.
    insert_note(w, 1, 3, c.diversifier, c.value, c.rcm);
    set_position(w, 1, c.position);
    if (c.raw) {
      ASSERT_TRUE(w.conn().execute("UPDATE transactions SET raw = :r", {{":r", *c.raw}}).ok());
    }
    using F = shardtree::RetentionFlags;
    // The leaf belongs to a note of value 100 at the internal address, so the shard is right and
    // the fault lies in the row under test.
    store_shard(w, shard_with({{0, {VelmontHash{cmu_at(k.internal, 100, 1)}, F(F::MARKED)}}}));
    auto r = w.migrate({ids::receiving_key_scopes});
    const auto* e = failed_step(r);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind(), MigrationError::Kind::CorruptedData);
    // Compares the beginning only, since the parse error is followed by the decoder's own words.
    EXPECT_EQ(e->detail().rfind(c.text, 0), 0u) << e->detail();
  }
}

// A shard row that does not decode stops the migration with the store's own error, whatever the depth
// at which the row goes wrong.
TEST(ReceivingKeyScopesMigration, UndecodableShardRowsAreCorruptedData) {
  const auto k = keys();
  // Builds a complete blob: the version, a chain of parents without annotations going down the
  // left side, a nil at the bottom, and one nil right child per parent. nested(1) is 1, 2, 0, 0,
  // 0. No bytes are missing, so a refusal has to come from the depth.
  auto nested = [](int parents) {
    sql::Blob b{1};
    for (int i = 0; i < parents; ++i) b.insert(b.end(), {2, 0});
    b.push_back(0);
    b.insert(b.end(), static_cast<std::size_t>(parents), 0);
    return b;
  };
  const std::string prefix = "Error querying note commitment tree: Serialization(";
  struct Case {
    const char* name;
    sql::Blob blob;
    std::string text;
  };
  // The shard root sits at level 16, so the 17th parent of the chain falls on level 0, where only
  // a leaf or nil may stand. That blob still passes the decoder and fails in the tree lookup,
  // which names the address. Chains of 40 and 70 are refused while decoding.
  const std::vector<Case> cases = {
      {"nested deeper than the tree", nested(40), prefix + std::string(wallet::commitment_tree::kNestingTooDeep) + ")"},
      {"nested far deeper than the tree", nested(70), prefix + std::string(wallet::commitment_tree::kNestingTooDeep) + ")"},
      {"a parent below the leaves", nested(17), prefix + "Tree contained invalid data at address Address { level: Level(0), index: 0 })"},
      {"unknown version", {2, 0}, prefix + "Shard serialization version not recognized: 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempWalletDb w;
    w.migrate_ok({ids::shardtree_support});
    insert_account_and_tx(w);
    insert_note(w, 1, 3, diversifier_of(k.internal), 100, rcm_of(1));
    // Position 0 leads the migration to shard 0. With no raw transaction bytes, it has to read
    // that row.
    set_position(w, 1, 0);
    auto put = w.conn().execute("INSERT INTO velmont_tree_shards (shard_index, shard_data) VALUES (0, :d)",
                                {{":d", c.blob}});
    ASSERT_TRUE(put.ok()) << put.error().text();
    auto r = w.migrate({ids::receiving_key_scopes});
    const auto* e = failed_step(r);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind(), MigrationError::Kind::CorruptedData);
    // The whole text is compared here, unlike the prefix tests above, because each of these
    // messages is fixed to its last character.
    EXPECT_EQ(e->detail(), c.text);
  }
}

}  // namespace velmont_shard_tree_test
}  // namespace dravo_client_sqlite::testing
