// Rebuilds the Velmont and Tesmara note commitment subtree records of blocks committed before the records
// existed, from the stored trees and, for subtrees that end inside a block, that block's commitments.
#include <functional>

#include "norla_chain/parallel/tree.hpp"
#include "norla_db/internal.hpp"
#include "norla_state/service/finalized_state/disk_format/upgrade.hpp"
#include "platform/hex.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"

namespace norla_state::service::finalized_state::disk_format::upgrade {

namespace add_subtrees {

namespace {

// Recreates subtree records by comparing neighbouring stored trees of a pool: where the later tree
// has passed a subtree boundary, the subtree's root is taken from that tree or found by replaying
// part of the block. The templates are written once and take Velmont or Tesmara as the pool
// description. A step first drops records that an earlier format may have left, then run writes
// new ones from the tip downward, one batch per subtree. validate compares records with trees in
// both directions and, on the main network, also recalculates the first subtree of a pool.
constexpr const char* kTarget = "norla_state::service::finalized_state::disk_format::upgrade::add_subtrees";

template <class Node>
using Subtree = norla_chain::parallel::tree::NoteCommitmentSubtree<Node>;

template <class Node>
std::string debug(const Subtree<Node>& s) {
  return "NoteCommitmentSubtree { index: " + std::to_string(s.index) + ", end_height: Height(" +
         std::to_string(s.end_height.value) + "), root: " + platform::hex_encode(s.root.b) + " }";
}

std::string debug(const CheckResult& r) { return check_result_debug(r); }

// Compile-time description of a pool. The templates below take it as P and read column names,
// messages, the known first subtree and the note operations from it, so Velmont and Tesmara must
// offer the same members.
struct Velmont {
  using Tree = VelmontTree;
  using Node = VelmontNode;
  static constexpr const char* trees = "velmont_note_commitment_tree";
  static constexpr const char* subtrees = "velmont_note_commitment_subtree";
  static constexpr const char* span = "calculate_velmont_subtree";
  static constexpr const char* write_failed = "writing velmont note commitment subtrees should always succeed.";
  static constexpr const char* added = "calculated and added velmont subtree";
  static constexpr const char* bad_end_height = "bad velmont subtree end height";
  static constexpr const char* missing_or_bad = "missing or bad velmont subtrees";
  // Used together with first_root and index 0 as the expected record in first_pool_subtree_check.
  static constexpr std::uint32_t first_end_height = 558'822;
  // The first completed subtree of the built-in main network.
  static constexpr std::array<std::uint8_t, 32> first_root = {
      0x5a, 0x1e, 0xd3, 0x8c, 0x4f, 0x27, 0x90, 0x6b, 0x13, 0xe8, 0x7d, 0x42, 0xa6, 0x0c, 0xf1, 0x95,
      0x3b, 0xc7, 0x28, 0x64, 0xde, 0x0a, 0x81, 0x5f, 0x76, 0xb2, 0x19, 0xe4, 0x3d, 0x50, 0x9c, 0x07};
  // The block's first `limit` commitments of the pool.
  static std::vector<Node> notes(const norla_chain::block::Block& b, std::size_t limit) {
    auto all = norla_chain::parallel::tree::block_note_commitments(b).velmont;
    // Cuts off the notes behind the boundary: with a limit of 10 and 25 notes in the block, the
    // first 10 remain. A block with fewer notes is returned whole.
    if (all.size() > limit) all.resize(limit);
    return all;
  }
  static std::optional<Node> parse(const std::array<std::uint8_t, 32>& b) {
    // The decoded value serves as a validity test; the node itself keeps the original bytes.
    if (!ternak::ternak_base_from_bytes(b)) return std::nullopt;
    return Node{b};
  }
  // Changes t in place. On success the result holds an optional, which is empty when the leaves
  // did not complete a subtree and otherwise carries its index and root.
  static auto append(Tree& t, std::span<const Node> leaves) {
    return norla_chain::velmont::tree::velmont_append_batch(t, leaves);
  }
};

// Counterpart of Velmont with the same member names. Its notes have to be decoded from bytes one
// by one, which can fail, so notes stops the process on an invalid commitment.
struct Tesmara {
  using Tree = TesmaraTree;
  using Node = TesmaraNode;
  static constexpr const char* trees = "tesmara_note_commitment_tree";
  static constexpr const char* subtrees = "tesmara_note_commitment_subtree";
  static constexpr const char* span = "calculate_tesmara_subtree";
  static constexpr const char* write_failed = "writing tesmara note commitment subtrees should always succeed.";
  static constexpr const char* added = "calculated and added tesmara subtree";
  static constexpr const char* bad_end_height = "bad tesmara subtree end height";
  static constexpr const char* missing_or_bad = "missing or bad tesmara subtrees";
  static constexpr std::uint32_t first_end_height = 1'707'429;
  static constexpr std::array<std::uint8_t, 32> first_root = {
      0xc4, 0x08, 0x6e, 0x91, 0x2a, 0xf5, 0x37, 0x4d, 0x80, 0x1b, 0xe6, 0x59, 0x0f, 0xa3, 0x72, 0xcd,
      0x14, 0x98, 0x5e, 0x2b, 0xf0, 0x67, 0xa9, 0x33, 0xd8, 0x4c, 0x01, 0x7e, 0x95, 0x26, 0xbb, 0x1a};
  // Commitments past the subtree's last leaf are never decoded.
  static std::vector<Node> notes(const norla_chain::block::Block& b, std::size_t limit) {
    std::vector<Node> out;
    for (const auto& cmx : norla_chain::parallel::tree::block_note_commitments(b).tesmara) {
      // Tested before decoding, so a limit of 0 decodes nothing and a limit of 3 leaves the fourth
      // commitment untouched.
      if (out.size() == limit) break;
      auto n = Node::from_bytes(cmx);
      if (!n) platform::panic("tesmara note commitment is a valid moravi::Base");
      out.push_back(*n);
    }
    return out;
  }
  static std::optional<Node> parse(const std::array<std::uint8_t, 32>& b) { return Node::from_bytes(b); }
  static auto append(Tree& t, std::span<const Node> leaves) {
    return norla_chain::tesmara::tree::batch::append_batch(t, leaves);
  }
};

template <class P>
using TreePtr = std::shared_ptr<const typename P::Tree>;

// The untaken branch is discarded at compile time, so the return type is deduced from the chosen
// pool's call alone. An ordinary if would need both calls to return the same type. The helpers
// below follow the same pattern.
template <class P>
auto subtree_by_index(const FinalizedDatabase& db, NoteCommitmentSubtreeIndex i) {
  if constexpr (std::is_same_v<P, Velmont>)
    return db.velmont_subtree_by_index(i);
  else
    return db.tesmara_subtree_by_index(i);
}

template <class P>
auto tree_entries(const FinalizedDatabase& db) {
  if constexpr (std::is_same_v<P, Velmont>)
    return db.velmont_tree_entries();
  else
    return db.tesmara_tree_entries();
}

template <class P>
auto trees_down_from(const FinalizedDatabase& db, Height h) {
  if constexpr (std::is_same_v<P, Velmont>)
    return db.velmont_trees_down_from(h);
  else
    return db.tesmara_trees_down_from(h);
}

template <class P>
TreePtr<P> tree_at_height(const FinalizedDatabase& db, Height h) {
  if constexpr (std::is_same_v<P, Velmont>)
    return db.velmont_tree_at_height(h);
  else
    return db.tesmara_tree_at_height(h);
}

template <class P>
TreePtr<P> tip_tree(const FinalizedDatabase& db) {
  if constexpr (std::is_same_v<P, Velmont>)
    return db.velmont_tip_tree();
  else
    return db.tesmara_tip_tree();
}

// An empty tree has no subtree index, which is shown as None in messages.
std::string index_text(const std::optional<NoteCommitmentSubtreeIndex>& i) {
  return i ? std::to_string(*i) : std::string("None");
}

// The subtree completed by the block at `end_height`, given the stored trees before and after it.
template <class P>
Subtree<typename P::Node> calculate_subtree(const FinalizedDatabase& db, Height prev_end_height,
                                            const typename P::Tree& prev_tree, Height end_height,
                                            const typename P::Tree& tree) {
  const platform::log::Span span = platform::log::info_span(
      kTarget, P::span, {{"prev_end_height", prev_end_height.value}, {"end_height", end_height.value}});
  // The guard has to live until the function returns, so that the log lines written during the
  // calculation fall inside the span.
  const platform::log::SpanGuard entered = span.enter();
  // The block's last note is also the subtree's last leaf, so the tree itself yields index and
  // root and no block has to be read.
  if (auto done = tree.completed_subtree()) return {done->first, done->second, end_height};

  // A note in the middle of the block completed the subtree: replay the block up to it.
  const auto ph = std::to_string(prev_end_height.value), h = std::to_string(end_height.value);
  // The replay continues a subtree that was already begun, so an empty previous tree gives it
  // nothing to start from.
  if (!prev_tree.non_empty())
    platform::panic("previous block must have a partial subtree:\nprevious subtree:\nheight: " + ph +
                    "\ncurrent subtree:\nheight: " + h);
  const auto prev_position = prev_tree.non_empty()->position().value();
  const auto prev_index = prev_tree.subtree_index();
  if (!prev_index) platform::panic("previous block must have a partial subtree");
  // Number of leaves still needed to finish the previous tree's subtree. It becomes the limit for
  // the notes taken from the block.
  const auto prev_remaining = prev_tree.subtree_leaves_left();
  const std::string prev_text = "\nheight: " + ph + "\nindex: " + std::to_string(*prev_index) +
                                "\nposition: " + std::to_string(prev_position) +
                                "\nremaining: " + std::to_string(prev_remaining);
  if (!tree.non_empty())
    platform::panic("current block must have a subtree:\nprevious subtree:" + prev_text + "\ncurrent subtree:\nheight: " +
                    h);
  const auto position = tree.non_empty()->position().value();
  const auto index = tree.subtree_index();
  if (!index) platform::panic("current block must have a subtree");
  const std::string cur_text = "\nheight: " + h + "\nindex: " + std::to_string(*index) +
                               "\nposition: " + std::to_string(position) +
                               "\nremaining: " + std::to_string(tree.subtree_leaves_left());
  // The replay can finish one subtree, so the block must have moved the index by exactly one. With
  // the previous tree in subtree 4, the current tree must be in subtree 5, and the record
  // calculated here is the one for subtree 4.
  if (*index != static_cast<NoteCommitmentSubtreeIndex>(*prev_index + 1))
    platform::panic("assertion `left == right` failed: subtree must have been completed by the current block:\n"
                    "previous subtree:" + prev_text + "\ncurrent subtree:" + cur_text +
                    "\n  left: " + std::to_string(*index) + "\n right: " + std::to_string(*prev_index + 1));

  // Only this one block is replayed, so prev_tree must already contain the pool's notes from all
  // earlier blocks. A failed read and an absent block are told apart below, and both end in a
  // panic.
  auto block = db.block_at(BlockSelector(end_height));
  if (!block.ok())
    platform::panic("subtree reconstruction requires complete stored block bodies: " + block.error().message());
  if (!*block) platform::panic("height with note commitment tree should have block");
  // Example: with 10 leaves left in subtree 4 and 25 notes in the block, the first 10 are taken.
  // The other 15 belong to subtree 5 and would move the tree past the boundary whose root is
  // wanted.
  const auto notes = P::notes(**block, static_cast<std::size_t>(prev_remaining));

  // Works on a copy, because prev_tree belongs to the caller and is the state the replay starts
  // from.
  typename P::Tree updated = prev_tree;
  auto appended = P::append(updated, notes);
  if (!appended.ok()) platform::panic("finalized notes should append successfully: " + appended.error().to_string());
  // The append worked but reached no boundary, for instance because the block holds fewer notes
  // than were left. That contradicts the index check above, so the message shows the tree before,
  // after and as stored.
  if (!*appended) {
    const auto up = updated.non_empty() ? updated.non_empty()->position().value() : 0;
    platform::panic("already checked that the block completed a subtree:\nupdated subtree:\nindex: " +
                    index_text(updated.subtree_index()) + "\nposition: " + std::to_string(up) +
                    "\nremaining notes: " + std::to_string(updated.subtree_leaves_left()) +
                    "\noriginal previous subtree:" + prev_text + "\noriginal current subtree:" + cur_text);
  }
  return {(*appended)->first, (*appended)->second, end_height};
}

// Production reaches the template through the named operations only.
template <class P>
Subtree<typename P::Node> calculate(const FinalizedDatabase& db, Height prev_end_height, const typename P::Tree& prev_tree,
                                    Height end_height, const typename P::Tree& tree) {
  if constexpr (std::is_same_v<P, Velmont>)
    return calculate_velmont_subtree(db, prev_end_height, prev_tree, end_height, tree);
  else
    return calculate_tesmara_subtree(db, prev_end_height, prev_tree, end_height, tree);
}

// Walks the stored trees from the initial tip downward and looks at neighbouring pairs. Trees at
// heights 30, 20 and 10 give the pairs 20 to 30 and 10 to 20, and a pair that crosses a boundary
// yields one record. Subtrees are therefore written newest first.
template <class P>
platform::Status<CancelFormatChange> run_pool(Height initial_tip_height, const FinalizedDatabase& db,
                                              const CancelPoll& cancelled) {
  const StateDatabase& sdb = db.db();
  // The tree seen in the previous round, which lies above the current one. It is empty in the
  // first round, when there is no pair to compare yet.
  std::optional<std::pair<Height, TreePtr<P>>> higher;
  auto it = trees_down_from<P>(db, initial_tip_height);
  while (auto lower = it.next()) {
    if (higher && higher->second->has_new_subtree_since(*lower->second)) {
      // Polled before a subtree is calculated rather than for each tree. Since subtrees are
      // applied one at a time, those written before a cancellation stay in the database.
      if (cancelled()) return platform::err(CancelFormatChange{});
      const auto s = calculate<P>(db, lower->first, *lower->second, higher->first, *higher->second);
      StateWriteBatch batch;
            // The two writers take different arguments: the Tesmara one is told which column
            // family to use.
            if constexpr (std::is_same_v<P, Velmont>)
        norla_db::write_velmont_subtree(batch, sdb, s);
      else
        norla_db::write_tesmara_type_subtree(batch, sdb, P::subtrees, s);
      if (auto st = sdb.apply_batch(std::move(batch)); !st.ok())
        platform::panic(std::string(P::write_failed) + ": " + st.error().message);
      // Reports progress for indexes 0, 100, 200 and so on, to keep the log short.
      if (s.index % 100 == 0)
        platform::log::info(kTarget, P::added,
                            {{"end_height", s.end_height.value}, {"index", s.index}});
    }
    // Must come last, because the calculation above still needs lower. The tree that ended this
    // pair is the upper one of the next.
    higher = std::move(lower);
  }
  return {};
}

// Compares the first completed subtree of a built-in main network database with the known one.
template <class P>
CheckResult first_pool_subtree_check(const FinalizedDatabase& db) {
  // The tip decides whether a first subtree should exist at all; a pool without one has nothing to
  // compare and passes.
  const auto tip = tip_tree<P>(db);
  if (!tip->non_empty()) return std::nullopt;
  // Index 0 alone is ambiguous. If subtree 0 is still being filled there is nothing to check, but
  // if its last leaf is the tip's last note it is complete and must be compared.
  if (tip->subtree_index() == NoteCommitmentSubtreeIndex{0} && !tip->is_complete_subtree()) return std::nullopt;
  std::optional<std::pair<Height, TreePtr<P>>> prev;
  std::optional<Subtree<typename P::Node>> found;
  auto it = tree_entries<P>(db);
  while (auto e = it.next()) {
    // Here the walk goes upward, so prev is the lower tree. The first entry just sets prev, and
    // the search ends at the first boundary, since later subtrees are not compared here.
    if (prev && e->second->has_new_subtree_since(*prev->second)) {
      found = calculate<P>(db, prev->first, *prev->second, e->first, *e->second);
      break;
    }
    prev = std::move(e);
  }
  // The tip tree has shown that a completed subtree exists, so a walk that finds none means that
  // the stored trees disagree with the tip.
  if (!found) {
    CheckResult r = "iterator did not find complete subtree, but the tree has it";
    platform::log::error(kTarget, *r, {{"result", debug(r)}});
    return r;
  }
  auto root = P::parse(P::first_root);
  if (!root) platform::panic("test vector is valid");
  const Subtree<typename P::Node> expected{0, *root, Height(P::first_end_height)};
  // The subtree is recalculated from trees and blocks, not read from its record, so a mismatch
  // points at the stored chain data. Index, root and end height must all agree.
  if (found->index != expected.index || !(found->root == expected.root) || found->end_height != expected.end_height) {
    CheckResult r = "first subtree did not match expected test vector";
    platform::log::error(kTarget, *r,
                         {{"result", debug(r)}, {"db_subtree", debug(*found)}, {"expected_subtree", debug(expected)}});
    return r;
  }
  return std::nullopt;
}

// Checks a pool in two directions: first from the expected indexes to their records and trees,
// then from the trees back to the records. Findings are logged and the checks go on, so one pass
// can report several. An error result means cancellation, not a bad database.
template <class P>
platform::Result<CheckResult, CancelFormatChange> check_pool_subtrees(const FinalizedDatabase& db,
                                                                     const CancelPoll& cancelled) {
  const auto tip = tip_tree<P>(db);
  if (!tip->non_empty()) return CheckResult{};
  CheckResult result;
  // Overwrites the earlier text, so the caller receives the last finding while the log keeps the
  // others.
  auto finding = [&](const char* text, std::initializer_list<platform::log::Field> fields) {
    result = text;
    platform::log::event(platform::log::Level::Error, kTarget, text, fields);
  };
  // Number of completed subtrees. With the tip partway through subtree 7 this is 7 and records 0
  // to 6 are required; if the tip's last note completes subtree 7 it is 8 and record 7 is required
  // too.
  const NoteCommitmentSubtreeIndex first_incomplete =
      static_cast<NoteCommitmentSubtreeIndex>(*tip->subtree_index() + (tip->is_complete_subtree() ? 1 : 0));

  // Every index below the tip's subtree has a record that the stored trees agree with.
  for (std::uint32_t i = 0; i < first_incomplete; ++i) {
    if (cancelled()) return platform::err(CancelFormatChange{});
    const auto index = static_cast<NoteCommitmentSubtreeIndex>(i);
    auto subtree = subtree_by_index<P>(db, index);
    if (!subtree) {
      finding("missing subtree", {{"result", "Err(\"missing subtree\")"}, {"index", i}});
      continue;
    }
    // The tree at the recorded end height should show the boundary, either by ending exactly on it
    // or by having moved into the next subtree.
    auto tree = tree_at_height<P>(db, subtree->end_height);
    if (!tree) {
      finding("missing note commitment tree at subtree completion height",
              {{"result", "Err(\"missing note commitment tree at subtree completion height\")"},
               {"subtree.end_height", subtree->end_height.value}});
      continue;
    }
    // The block ended exactly on the boundary, so index and root can be compared directly and the
    // tree below is not needed.
    if (auto done = tree->completed_subtree()) {
      if (done->first != index)
        finding("completed subtree indexes should match", {{"result", "Err(\"completed subtree indexes should match\")"}});
      if (!(done->second == subtree->root))
        finding("completed subtree roots should match", {{"result", "Err(\"completed subtree roots should match\")"}});
      continue;
    }
    // Has to precede the lookup below, where height 0 minus 1 would wrap around to the largest
    // unsigned value.
    if (subtree->end_height.value == 0) {
      finding("Note commitment subtrees should not end at the minimal height",
              {{"result", "Err(\"Note commitment subtrees should not end at the minimal height\")"},
               {"subtree.end_height", subtree->end_height.value}});
      continue;
    }
    auto prev = tree_at_height<P>(db, Height(subtree->end_height.value - 1));
    if (!prev) {
      finding("missing note commitment tree below subtree completion height",
              {{"result", "Err(\"missing note commitment tree below subtree completion height\")"},
               {"subtree.end_height", subtree->end_height.value}});
      continue;
    }
    // An empty tree counts as -1, which is why the type is signed: going from no notes to subtree
    // 0 is then a rise from -1 to 0.
    const std::int32_t si = tree->subtree_index() ? *tree->subtree_index() : -1;
    const std::int32_t pi = prev->subtree_index() ? *prev->subtree_index() : -1;
    // The boundary fell inside the block, so this tree holds no finished root to compare. What can
    // be seen is that the index rose between the two heights, such as from 4 to 5.
    if (si <= pi)
      finding("note commitment tree at end height should have incremented subtree index",
              {{"result", "Err(\"note commitment tree at end height should have incremented subtree index\")"},
               {"subtree_index", index_text(tree->subtree_index())},
               {"prev_subtree_index", index_text(prev->subtree_index())}});
  }

  // Every point where the stored trees pass a subtree boundary has a record ending there.
  NoteCommitmentSubtreeIndex count = 0;
  const std::string bad_end = P::bad_end_height;
  auto it = tree_entries<P>(db);
  while (auto e = it.next()) {
    const auto& tree = *e->second;
    if (!tree.non_empty()) continue;
    const bool complete = tree.is_complete_subtree();
    // With count 0, a partial tree in subtree 0 is skipped. A complete tree in subtree 0, or a
    // partial one already in subtree 1, marks the end of subtree 0. After that count is 1, so
    // partial trees in subtree 1 are skipped in turn.
    if (!complete && !(*tree.subtree_index() > count)) continue;
    // Counted before the record is looked up, so a missing record does not shift the indexes
    // expected for later boundaries.
    const NoteCommitmentSubtreeIndex index = count++;
    if (cancelled()) return platform::err(CancelFormatChange{});
    auto subtree = subtree_by_index<P>(db, index);
    if (!subtree) {
      finding("missing subtree", {{"result", "Err(\"missing subtree\")"}, {"index", index}});
      continue;
    }
    // No continue here: a wrong end height does not keep the root from being compared as well.
    if (subtree->end_height != e->first) {
      result = bad_end;
      platform::log::error(kTarget, bad_end,
                           {{"result", debug(result)},
                            {"subtree.end_height", subtree->end_height.value},
                            {"height", e->first.value},
                            {"index", index},
                            {"is_complete", complete ? "true" : "false"}});
    }
    // Applies where the block ended on the boundary; after a boundary inside a block the tree has
    // no completed root to offer.
    if (auto done = tree.completed_subtree(); done && !(done->second == subtree->root))
      finding("completed subtree roots should match", {{"result", "Err(\"completed subtree roots should match\")"}});
  }

  // Closing summary for the pool, logged in addition to the single findings above.
  if (result)
    platform::log::error(kTarget, P::missing_or_bad,
                         {{"result", debug(result)},
                          {"subtree_count", count},
                          {"first_incomplete_subtree_index", first_incomplete}});
  return result;
}

// Removes the old records of both pools, so that run does not leave stale ones beside its own.
// Each pool has its own batch, and a cancellation between them leaves the second pool's records in
// place.
platform::Status<CancelFormatChange> reset(const FinalizedDatabase& db, const CancelReceiver& cancel) {
  const StateDatabase& sdb = db.db();
  // Pairs the delete function of a pool with its panic text. Both functions must keep this
  // signature to fit in the table.
  const struct {
    void (*remove)(StateWriteBatch&, const StateDatabase&, NoteCommitmentSubtreeIndex, NoteCommitmentSubtreeIndex);
    const char* failure;
  } pools[] = {
      {&norla_db::delete_velmont_subtree_range,
       "deleting old velmont note commitment subtrees is a valid database operation"},
      {&norla_db::delete_tesmara_subtree_range,
       "deleting old tesmara note commitment subtrees is a valid database operation"},
  };
  for (const auto& p : pools) {
    if (cancel.stop_requested()) return platform::err(CancelFormatChange{});
    StateWriteBatch batch;
    p.remove(batch, sdb, NoteCommitmentSubtreeIndex{0}, NoteCommitmentSubtreeIndex{65535});
    if (auto st = sdb.apply_batch(std::move(batch)); !st.ok()) platform::panic(std::string(p.failure) + ": " + st.error().message);
  }
  return {};
}

// Adapts the functions of this namespace to the upgrade interface by wrapping the cancel receiver
// in a polling callback. before_run must finish before run, since it would otherwise delete
// freshly written records.
class AddSubtrees final : public FormatUpgradeStep {
 public:
  platform::SemVer version() const override { return platform::SemVer(25, 2, 2); }
  std::string description() const override { return "add subtrees upgrade"; }
  platform::Status<CancelFormatChange> before_run(Height initial_tip_height, const FinalizedDatabase& db,
                                                  const CancelReceiver& cancel,
                                                  const platform::SemVer& older_disk_version) const override {
    // Databases older than 25.2.0 never held records, so there is nothing stale to drop.
    if (older_disk_version < platform::SemVer(25, 2, 0)) return {};
    const platform::log::Span span =
        platform::log::info_span(kTarget, "reset", {{"_initial_tip_height", initial_tip_height.value}});
    const platform::log::SpanGuard entered = span.enter();
    return reset(db, cancel);
  }
  platform::Status<CancelFormatChange> run(Height initial_tip_height, const FinalizedDatabase& db,
                                           const CancelReceiver& cancel) const override {
    // The namespace must be spelled out, because a plain run would find this member function
    // instead.
    return add_subtrees::run(initial_tip_height, db, [&] { return cancel.stop_requested(); });
  }
  platform::Result<CheckResult, CancelFormatChange> validate(const FinalizedDatabase& db,
                                                             const CancelReceiver& cancel) const override {
    return add_subtrees::validate(db, [&] { return cancel.stop_requested(); });
  }
};

}  // namespace

platform::Status<CancelFormatChange> run(Height initial_tip_height, const FinalizedDatabase& db,
                                         const CancelPoll& cancelled) {
  // Velmont is finished before Tesmara starts. Cancellation is the sole error a pool can return,
  // so nothing is lost by creating it anew.
  if (!run_pool<Velmont>(initial_tip_height, db, cancelled).ok()) return platform::err(CancelFormatChange{});
  return run_pool<Tesmara>(initial_tip_height, db, cancelled);
}

CheckResult first_subtree_check(const FinalizedDatabase& db) {
  // Only the built-in main network has known first subtrees.
  if (!db.network().is_mainnet()) return std::nullopt;
  // Both pools are checked before the decision, so the message can give the state of each.
  const CheckResult velmont = first_pool_subtree_check<Velmont>(db);
  const CheckResult tesmara = first_pool_subtree_check<Tesmara>(db);
  if (!velmont && !tesmara) return std::nullopt;
  std::string text = "missing or bad first subtree: velmont: " + debug(velmont) + ", tesmara: " + debug(tesmara);
  platform::log::warn(kTarget, text, {{"err", text}});
  return text;
}

platform::Result<CheckResult, CancelFormatChange> validate(const FinalizedDatabase& db, const CancelPoll& cancelled) {
  // Takes no cancel callback, and a finding here does not stop the full checks; its text is merged
  // into the final message.
  const CheckResult quick = first_subtree_check(db);
  auto velmont = pool_subtrees_check(db, SubtreePool::Velmont, cancelled);
  // Cancellation discards the findings gathered so far, because a partial check gives no verdict.
  if (!velmont.ok()) return platform::err(CancelFormatChange{});
  auto tesmara = pool_subtrees_check(db, SubtreePool::Tesmara, cancelled);
  if (!tesmara.ok()) return platform::err(CancelFormatChange{});
  if (!quick && !*velmont && !*tesmara) return CheckResult{};
  std::string text = "missing or invalid subtree(s): quick: " + debug(quick) + ", velmont: " + debug(*velmont) +
                     ", tesmara: " + debug(*tesmara);
  platform::log::warn(kTarget, text, {{"err", text}});
  return CheckResult(text);
}

Subtree<VelmontNode> calculate_velmont_subtree(const FinalizedDatabase& db, Height prev_end_height,
                                               const VelmontTree& prev_tree, Height end_height, const VelmontTree& tree) {
  return calculate_subtree<Velmont>(db, prev_end_height, prev_tree, end_height, tree);
}

Subtree<TesmaraNode> calculate_tesmara_subtree(const FinalizedDatabase& db, Height prev_end_height,
                                               const TesmaraTree& prev_tree, Height end_height, const TesmaraTree& tree) {
  return calculate_subtree<Tesmara>(db, prev_end_height, prev_tree, end_height, tree);
}

platform::Result<CheckResult, CancelFormatChange> pool_subtrees_check(const FinalizedDatabase& db, SubtreePool pool,
                                                                      const CancelPoll& cancelled) {
  // A value other than Velmont selects Tesmara, so a further pool would need its own branch here.
  return pool == SubtreePool::Velmont ? check_pool_subtrees<Velmont>(db, cancelled)
                                      : check_pool_subtrees<Tesmara>(db, cancelled);
}

}  // namespace add_subtrees

std::shared_ptr<const FormatUpgradeStep> add_subtrees_step() { return std::make_shared<add_subtrees::AddSubtrees>(); }

}  // namespace norla_state::service::finalized_state::disk_format::upgrade
