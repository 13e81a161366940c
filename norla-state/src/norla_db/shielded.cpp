// Shielded indexes: nullifiers, anchors, note commitment trees and subtrees of the four pools.
#include "internal.hpp"
#include "norla_chain/transaction/mempool_views.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "platform/panic.hpp"

namespace norla_state::service::finalized_state {

namespace norla_db {

// Stores and reads back what the shielded pools leave in the finalized state: nullifiers, anchors,
// note commitment trees and completed subtrees. Writers only add to the caller's batch, so nothing
// they do is readable until that batch is written. Velmont, Tesmara and Harvenel trees get a row
// only at genesis and at heights where they changed, so a read at a height takes the nearest row
// at or below it, while Mulvec keeps its current tree under one key. The tip trees are also the
// baseline a new block is compared with when the caller hands none in.
void write_transaction_nullifiers(StateWriteBatch& batch, const FinalizedDatabase& database,
                                      const norla_chain::transaction::Transaction& transaction, Height height,
                                      std::uint16_t index) {
  using P = norla_chain::transaction::NullifierPool;
  const StateDatabase& sdb = database.db();
  // Every family exists from the database's creation; a missing one is a broken layout and panics here.
  const std::array<ColumnFamily, 4> families = {
      expect_column_family(sdb, norla_chain::transaction::nullifier_column_family(P::Mulvec)),
      expect_column_family(sdb, norla_chain::transaction::nullifier_column_family(P::Velmont)),
      expect_column_family(sdb, norla_chain::transaction::nullifier_column_family(P::Tesmara)),
      expect_column_family(sdb, norla_chain::transaction::nullifier_column_family(P::Harvenel))};
  const TransactionLocation loc{height, TransactionIndex(index)};
  norla_chain::transaction::for_each_transaction_nullifier(
      transaction, [&](P pool, const std::array<std::uint8_t, 32>& nf) {
        const bool action_pool = pool == P::Tesmara || pool == P::Harvenel;
        // The pool's numeric value picks the family, so the array above must keep the order of the
        // enumerators or nullifiers land in another pool's index. Tesmara and Harvenel nullifiers
        // are converted to their disk form first, the other two are stored as they come.
        batch.put(families[static_cast<std::size_t>(pool)], action_pool ? norla_chain::transaction::nullifier_disk_bytes(nf) : nf,
                  loc);
      });
}

namespace {
// Compares cheapest first: trees shared by pointer are equal without looking inside, a null
// differs from a tree, and only two distinct objects are compared by content. A block that leaves
// a pool alone can thus pass the same pointer on and skip the deep comparison.
template <class T>
bool differs(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b) {
  if (a == b) return false;
  if (!a || !b) return true;
  return !(*a == *b);
}

// The overloads bring each tree type's root to the 32 bytes used as anchor key, so the writers
// below can treat them alike. Velmont's root is a field element and has to be serialized first.
std::array<std::uint8_t, 32> root_bytes(const MulvecTree& t) { return t.root(); }
std::array<std::uint8_t, 32> root_bytes(const VelmontTree& t) { return ternak::ternak_base_to_bytes(t.root()); }
std::array<std::uint8_t, 32> root_bytes(const TesmaraTree& t) { return t.root().b; }
}  // namespace

void write_mulvec_tree(StateWriteBatch& batch, const StateDatabase& sdb, const MulvecTree& tree) {
  // Mulvec anchors carry the whole tree as their value, which mulvec_tree_by_anchor gives back;
  // the other pools store an empty value, as only the presence of their anchors is recorded.
  batch.put(expect_column_family(sdb, "mulvec_anchors"), root_bytes(tree), tree);
  // The unit key is the same for every block, so each write replaces the previous current tree and
  // no history by height is kept.
  batch.put(expect_column_family(sdb, "mulvec_note_commitment_tree"), platform::Unit{}, tree);
}

void write_velmont_tree(StateWriteBatch& batch, const StateDatabase& sdb, Height h, const VelmontTree& tree) {
  batch.put(expect_column_family(sdb, "velmont_anchors"), root_bytes(tree), platform::Unit{});
  batch.put(expect_column_family(sdb, "velmont_note_commitment_tree"), h, tree);
}

// Tesmara and Harvenel share the tree type; the caller names the pool's two column families.
void write_tesmara_type_tree(StateWriteBatch& batch, const StateDatabase& sdb, std::string_view anchors,
                             std::string_view trees, Height h, const TesmaraTree& tree) {
  batch.put(expect_column_family(sdb, anchors), root_bytes(tree), platform::Unit{});
  batch.put(expect_column_family(sdb, trees), h, tree);
}

void write_velmont_subtree(StateWriteBatch& batch, const StateDatabase& sdb,
                           const norla_chain::parallel::tree::NoteCommitmentSubtree<VelmontNode>& s) {
  // The index is the key and is not repeated in the value, so readers must put it back. The stored
  // record takes the end height before the root, the reverse of the order in
  // NoteCommitmentSubtree.
  batch.put(expect_column_family(sdb, "velmont_note_commitment_subtree"), static_cast<std::uint16_t>(s.index),
            NoteCommitmentSubtreeData<VelmontNode>{s.end_height, s.root});
}

void write_tesmara_type_subtree(StateWriteBatch& batch, const StateDatabase& sdb, std::string_view family,
                                const norla_chain::parallel::tree::NoteCommitmentSubtree<TesmaraNode>& s) {
  batch.put(expect_column_family(sdb, family), static_cast<std::uint16_t>(s.index),
            NoteCommitmentSubtreeData<TesmaraNode>{s.end_height, s.root});
}

// Only the tree row goes. The anchor written with it stays, so velmont_anchor_exists still finds
// that root afterwards.
void delete_velmont_tree(StateWriteBatch& batch, const StateDatabase& sdb, Height h) {
  batch.delete_key(expect_column_family(sdb, "velmont_note_commitment_tree"), h);
}

void delete_tesmara_tree(StateWriteBatch& batch, const StateDatabase& sdb, Height h) {
  batch.delete_key(expect_column_family(sdb, "tesmara_note_commitment_tree"), h);
}

// Works on keys that are heights, as older formats wrote them; write_mulvec_tree uses the unit key
// instead.
void delete_mulvec_tree_range(StateWriteBatch& batch, const StateDatabase& sdb, Height from, Height to) {
  batch.delete_range(expect_column_family(sdb, "mulvec_note_commitment_tree"), from, to);
}

void delete_velmont_subtree_range(StateWriteBatch& batch, const StateDatabase& sdb, NoteCommitmentSubtreeIndex from,
                                  NoteCommitmentSubtreeIndex to) {
  batch.delete_range(expect_column_family(sdb, "velmont_note_commitment_subtree"), from, to);
}

void delete_tesmara_subtree_range(StateWriteBatch& batch, const StateDatabase& sdb, NoteCommitmentSubtreeIndex from,
                                  NoteCommitmentSubtreeIndex to) {
  batch.delete_range(expect_column_family(sdb, "tesmara_note_commitment_subtree"), from, to);
}

void prepare_note_commitment_batch(StateWriteBatch& batch, const FinalizedDatabase& db, const FinalizedBlock& block,
                                   const std::optional<NoteCommitmentTrees>& previous) {
  const StateDatabase& sdb = db.db();
  // Without trees from the caller the stored tip is the baseline. That is right only while this
  // block's batch is unwritten; afterwards the block would be compared with itself and seem
  // unchanged.
  const NoteCommitmentTrees prev = previous ? *previous : db.note_commitment_trees_for_tip();
  const NoteCommitmentTrees& now = block.note_commitment_trees;
  const Height h = block.height;
  // On an empty database the baseline is a set of empty trees, so a genesis block that adds no
  // notes would look unchanged. Forcing the write gives every pool a first row, which later
  // lookups at or below a height fall back on.
  const bool genesis = h.value == 0;

  if (genesis || differs(now.mulvec, prev.mulvec)) write_mulvec_tree(batch, sdb, *now.mulvec);
  if (genesis || differs(now.velmont, prev.velmont)) {
    write_velmont_tree(batch, sdb, h, *now.velmont);
    // Nested in the changed-tree branch because a subtree can only be completed by appending a
    // note, which changes the tree too. The field must be empty unless this block completed one,
    // which is why the checkpoint commit resets it before updating the trees.
    if (now.velmont_subtree) write_velmont_subtree(batch, sdb, *now.velmont_subtree);
  }
  if (genesis || differs(now.tesmara, prev.tesmara)) {
    write_tesmara_type_tree(batch, sdb, "tesmara_anchors", "tesmara_note_commitment_tree", h, *now.tesmara);
    if (now.tesmara_subtree)
      write_tesmara_type_subtree(batch, sdb, "tesmara_note_commitment_subtree", *now.tesmara_subtree);
  }
  if (genesis || differs(now.harvenel, prev.harvenel)) {
    write_tesmara_type_tree(batch, sdb, "harvenel_anchors", "harvenel_note_commitment_tree", h, *now.harvenel);
    if (now.harvenel_subtree)
      write_tesmara_type_subtree(batch, sdb, "harvenel_note_commitment_subtree", *now.harvenel_subtree);
  }
  if (block.history_tree) put_history_tree(batch, db, *block.history_tree);
}

}  // namespace norla_db

// ---- reads ----

bool FinalizedDatabase::key_exists(std::string_view family, const std::array<std::uint8_t, 32>& key) const {
  // The key is looked up exactly as given, with no conversion, so callers must pass the bytes in
  // the form the writers stored. An unknown family name panics instead of answering false.
  return db().contains(expect_column_family(db(), family), key);
}

// The family names spelled out in these lookups have to match the ones nullifier_column_family
// gives the writer, or a spent nullifier would be reported as unseen.
bool FinalizedDatabase::mulvec_nullifier_exists(const std::array<std::uint8_t, 32>& nullifier) const {
  return key_exists("mulvec_nullifiers", nullifier);
}
bool FinalizedDatabase::velmont_nullifier_exists(const std::array<std::uint8_t, 32>& nullifier) const {
  return key_exists("velmont_nullifiers", nullifier);
}
bool FinalizedDatabase::tesmara_nullifier_exists(const std::array<std::uint8_t, 32>& nullifier) const {
  return key_exists("tesmara_nullifiers", nullifier);
}
bool FinalizedDatabase::harvenel_nullifier_exists(const std::array<std::uint8_t, 32>& nullifier) const {
  return key_exists("harvenel_nullifiers", nullifier);
}
bool FinalizedDatabase::velmont_anchor_exists(const std::array<std::uint8_t, 32>& root) const {
  return key_exists("velmont_anchors", root);
}
bool FinalizedDatabase::tesmara_anchor_exists(const std::array<std::uint8_t, 32>& root) const {
  return key_exists("tesmara_anchors", root);
}
bool FinalizedDatabase::harvenel_anchor_exists(const std::array<std::uint8_t, 32>& root) const {
  return key_exists("harvenel_anchors", root);
}

// An empty database answers with an empty tree, so the first block needs no special case. With a
// tip, the current entry is tried first and a missing tree is fatal.
std::shared_ptr<const MulvecTree> FinalizedDatabase::mulvec_tip_tree() const {
  if (!tip_height()) return std::make_shared<const MulvecTree>();
  if (auto t = current_mulvec_tree(db())) return t;
  // Older formats keyed the tree by height.
  if (auto last = db().last_entry<Bytes, std::shared_ptr<const MulvecTree>>(
          expect_column_family(db(), "mulvec_note_commitment_tree")))
    return last->second;
  platform::panic("Mulvec note commitment tree must exist if there is a finalized tip");
}

namespace {
// Null means the height is not finalized yet; a finalized height without any row at or below it is
// broken data and panics with the caller's message. With rows at 5 and 9 and the tip at 12, height
// 7 gives the tree of row 5, height 12 that of row 9, and height 13 null.
template <class Tree>
std::shared_ptr<const Tree> tree_at_or_below(const FinalizedDatabase& fdb, std::string_view family, Height h,
                                             const char* missing) {
  const auto tip = fdb.tip_height();
  if (!tip || h > *tip) return nullptr;
  auto e = note_commitment_tree_at_or_below<Tree>(fdb.db(), family, h);
  if (!e) platform::panic(missing);
  return e->second;
}
}  // namespace

std::shared_ptr<const VelmontTree> FinalizedDatabase::velmont_tree_at_height(Height h) const {
  return tree_at_or_below<VelmontTree>(*this, "velmont_note_commitment_tree", h,
                                       "Velmont note commitment trees must exist for all heights below the finalized tip");
}

std::shared_ptr<const TesmaraTree> FinalizedDatabase::tesmara_tree_at_height(Height h) const {
  return tree_at_or_below<TesmaraTree>(*this, "tesmara_note_commitment_tree", h,
                                       "Tesmara note commitment trees must exist for all heights below the finalized tip");
}

// Does not use tree_at_or_below, since a missing row is not always damage for this pool. Before
// NU6.3 activates, or when the network sets no activation height, it means an empty tree. With
// activation at 100 and no rows, height 99 gives the empty tree and height 100 panics.
std::shared_ptr<const TesmaraTree> FinalizedDatabase::harvenel_tree_at_height(Height h) const {
  const auto tip = tip_height();
  if (!tip || h > *tip) return nullptr;
  auto e = note_commitment_tree_at_or_below<TesmaraTree>(db(), "harvenel_note_commitment_tree", h);
  if (e) return e->second;
  const auto activation = norla_chain::parameters::network_upgrade_activation_height(
      norla_chain::parameters::NetworkUpgrade::Nu6_3, network());
  if (activation && h >= Height(*activation))
    platform::panic(
        "Harvenel note commitment tree must exist for all heights at or below the finalized tip from NU6.3 activation "
        "onward");
  return std::make_shared<const TesmaraTree>();
}

std::shared_ptr<const VelmontTree> FinalizedDatabase::velmont_tip_tree() const {
  const auto tip = tip_height();
  if (!tip) return std::make_shared<const VelmontTree>();
  auto t = velmont_tree_at_height(*tip);
  // A missing row has already panicked inside velmont_tree_at_height. Null gets here only if the
  // tip, which that call reads again, no longer covers the height read above.
  if (!t) platform::panic("Velmont note commitment tree must exist if there is a finalized tip");
  return t;
}

std::shared_ptr<const TesmaraTree> FinalizedDatabase::tesmara_tip_tree() const {
  const auto tip = tip_height();
  if (!tip) return std::make_shared<const TesmaraTree>();
  auto t = tesmara_tree_at_height(*tip);
  if (!t) platform::panic("Tesmara note commitment tree must exist if there is a finalized tip");
  return t;
}

std::shared_ptr<const TesmaraTree> FinalizedDatabase::harvenel_tip_tree() const {
  const auto tip = tip_height();
  if (!tip) return std::make_shared<const TesmaraTree>();
  auto t = harvenel_tree_at_height(*tip);
  if (!t) platform::panic("Harvenel note commitment tree must exist if there is a finalized tip");
  return t;
}

namespace {
// Gives the newest subtree only if the tip block itself completed it, matching what the subtree
// fields of NoteCommitmentTrees mean after a block is applied. A last subtree ending at height 100
// is returned while the tip is 100 and dropped once the tip is 101.
template <class Node>
std::optional<norla_chain::parallel::tree::NoteCommitmentSubtree<Node>> subtree_for_tip(const FinalizedDatabase& fdb,
                                                                                       std::string_view family) {
  auto last = last_subtree<Node>(fdb.db(), family);
  if (!last) return std::nullopt;
  const auto tip = fdb.tip_height();
  if (!tip || last->second.end_height != *tip) return std::nullopt;
  return norla_chain::parallel::tree::NoteCommitmentSubtree<Node>{last->first, last->second.root,
                                                                  last->second.end_height};
}
}  // namespace

std::shared_ptr<const MulvecTree> FinalizedDatabase::mulvec_tree_by_anchor(const std::array<std::uint8_t, 32>& root) const {
  auto t = db().get<std::array<std::uint8_t, 32>, std::shared_ptr<const MulvecTree>>(
      expect_column_family(db(), "mulvec_anchors"), root);
  // The lookup yields an optional around a shared pointer; an unknown anchor is flattened to a
  // null pointer, which callers must check.
  return t ? std::move(*t) : nullptr;
}

// Loads every stored Mulvec anchor with its full tree into memory at once, so the cost grows with
// the whole index.
std::map<std::array<std::uint8_t, 32>, std::shared_ptr<const MulvecTree>> FinalizedDatabase::mulvec_trees_by_anchor()
    const {
  return db().collect_range_sorted<std::array<std::uint8_t, 32>, std::shared_ptr<const MulvecTree>>(
      expect_column_family(db(), "mulvec_anchors"), KeyRange::all());
}

namespace {
template <class Node>
std::optional<norla_chain::parallel::tree::NoteCommitmentSubtree<Node>> stored_subtree(const FinalizedDatabase& fdb,
                                                                                        std::string_view family,
                                                                                        NoteCommitmentSubtreeIndex index) {
  auto data = fdb.db().get<NoteCommitmentSubtreeIndex, NoteCommitmentSubtreeData<Node>>(
      expect_column_family(fdb.db(), family), index);
  if (!data) return std::nullopt;
  // The index comes from the argument because the record holds only the root and end height.
  return norla_chain::parallel::tree::NoteCommitmentSubtree<Node>{index, data->root, data->end_height};
}
}  // namespace

std::optional<norla_chain::parallel::tree::NoteCommitmentSubtree<VelmontNode>> FinalizedDatabase::velmont_subtree_by_index(
    NoteCommitmentSubtreeIndex index) const {
  return stored_subtree<VelmontNode>(*this, "velmont_note_commitment_subtree", index);
}

std::optional<norla_chain::parallel::tree::NoteCommitmentSubtree<TesmaraNode>> FinalizedDatabase::tesmara_subtree_by_index(
    NoteCommitmentSubtreeIndex index) const {
  return stored_subtree<TesmaraNode>(*this, "tesmara_note_commitment_subtree", index);
}

RangeIterator<Height, std::shared_ptr<const VelmontTree>> FinalizedDatabase::velmont_tree_entries() const {
  return tree_entries<VelmontTree>("velmont_note_commitment_tree");
}
RangeIterator<Height, std::shared_ptr<const TesmaraTree>> FinalizedDatabase::tesmara_tree_entries() const {
  return tree_entries<TesmaraTree>("tesmara_note_commitment_tree");
}
// Both ends are included, but only heights with a row appear. With rows at 5 and 9, the range 6 to
// 8 is empty although the tree of row 5 is in force there; velmont_tree_at_height answers that
// question.
RangeIterator<Height, std::shared_ptr<const VelmontTree>> FinalizedDatabase::velmont_trees_in_range(Height from,
                                                                                                    Height to) const {
  return db().iterate_range<Height, std::shared_ptr<const VelmontTree>>(
      expect_column_family(db(), "velmont_note_commitment_tree"), KeyRange::inclusive(from, to));
}
RangeIterator<Height, std::shared_ptr<const TesmaraTree>> FinalizedDatabase::tesmara_trees_in_range(Height from,
                                                                                                    Height to) const {
  return db().iterate_range<Height, std::shared_ptr<const TesmaraTree>>(
      expect_column_family(db(), "tesmara_note_commitment_tree"), KeyRange::inclusive(from, to));
}
// Walks backwards from the height, so the first entry is the tree in force at it and the following
// ones are the earlier changes.
RangeIterator<Height, std::shared_ptr<const VelmontTree>> FinalizedDatabase::velmont_trees_down_from(Height h) const {
  return db().iterate_range<Height, std::shared_ptr<const VelmontTree>>(
      expect_column_family(db(), "velmont_note_commitment_tree"), KeyRange::at_or_before(h), true);
}
RangeIterator<Height, std::shared_ptr<const TesmaraTree>> FinalizedDatabase::tesmara_trees_down_from(Height h) const {
  return db().iterate_range<Height, std::shared_ptr<const TesmaraTree>>(
      expect_column_family(db(), "tesmara_note_commitment_tree"), KeyRange::at_or_before(h), true);
}
// Keys stay raw bytes so that the unit key and the height keys of older formats can both be
// iterated.
RangeIterator<Bytes, std::shared_ptr<const MulvecTree>> FinalizedDatabase::mulvec_tree_entries() const {
  return db().iterate_range<Bytes, std::shared_ptr<const MulvecTree>>(
      expect_column_family(db(), "mulvec_note_commitment_tree"), KeyRange::all());
}

// Each getter reads the tip for itself and no snapshot spans them, so the set is consistent only
// if no block is committed meanwhile. On an empty database the trees are empty and the subtrees
// unset.
NoteCommitmentTrees FinalizedDatabase::note_commitment_trees_for_tip() const {
  NoteCommitmentTrees t;
  t.mulvec = mulvec_tip_tree();
  t.velmont = velmont_tip_tree();
  t.velmont_subtree = subtree_for_tip<VelmontNode>(*this, "velmont_note_commitment_subtree");
  t.tesmara = tesmara_tip_tree();
  t.tesmara_subtree = subtree_for_tip<TesmaraNode>(*this, "tesmara_note_commitment_subtree");
  t.harvenel = harvenel_tip_tree();
  t.harvenel_subtree = subtree_for_tip<TesmaraNode>(*this, "harvenel_note_commitment_subtree");
  return t;
}

}  // namespace norla_state::service::finalized_state
