// Deletes every stored Velmont and Tesmara tree that equals the stored tree before it.
#include "norla_db/internal.hpp"
#include "norla_state/service/finalized_state/disk_format/upgrade.hpp"
#include "platform/hex.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"

namespace norla_state::service::finalized_state::disk_format::upgrade {

namespace {

constexpr const char* kPruneTreesTarget = "norla_state::service::finalized_state::disk_format::upgrade::prune_trees";

// Both overloads give 32 bytes, so find_duplicates can print the root of either tree type in the
// same way.
std::array<std::uint8_t, 32> root_of(const VelmontTree& t) { return ternak::ternak_base_to_bytes(t.root()); }
std::array<std::uint8_t, 32> root_of(const TesmaraTree& t) { return t.root().b; }

// The tree at height 0 must exist in the given column family; without it there is nothing to
// compare the first later tree with, and the call panics.
template <class Tree>
std::shared_ptr<const Tree> genesis_tree(const FinalizedDatabase& db, const char* family) {
  auto genesis = db.db().get<Height, std::shared_ptr<const Tree>>(expect_column_family(db.db(), family), Height(0));
  if (!genesis) platform::panic("Checked above that the genesis block is in the database.");
  return *genesis;
}

// Deletes each tree of `trees` (ascending, from height 1) that equals the one stored before it.
template <class Tree>
platform::Status<CancelFormatChange> dedupe(RangeIterator<Height, std::shared_ptr<const Tree>> trees,
                                            std::shared_ptr<const Tree> previous, const FinalizedDatabase& db,
                                            const CancelReceiver& cancel,
                                            void (*remove)(StateWriteBatch&, const StateDatabase&, Height),
                                            const char* delete_failed) {
  // With the trees A, A, A, B, A at heights 0 to 4, previous starts as the A of height 0, heights
  // 1 and 2 are deleted, and 3 and 4 stay. The last A is kept because a tree is compared with its
  // neighbour and not with all earlier trees.
  while (auto kv = trees.next()) {
    if (cancel.stop_requested()) return platform::err(CancelFormatChange{});
    // The pointer comparison comes first and spares a full tree comparison when both are the same
    // object.
    if (kv->second == previous || *kv->second == *previous) {
      // Each deletion has its own batch, so a cancel keeps the deletions made so far. A later run
      // continues with the trees that remain and reaches the same end state.
      StateWriteBatch batch;
      remove(batch, db.db(), kv->first);
      if (!db.db().apply_batch(std::move(batch)).ok()) platform::panic(delete_failed);
    }
    // Moves on after a deletion too: the deleted tree equals the one before it, so the next tree
    // is still compared with the right value.
    previous = std::move(kv->second);
  }
  return {};
}

// Read-only counterpart of dedupe, used by validate. It goes on after a finding, so each duplicate
// is logged and the last one met is returned.
template <class Tree>
platform::Result<CheckResult, CancelFormatChange> find_duplicates(RangeIterator<Height, std::shared_ptr<const Tree>> trees,
                                                                  const CancelReceiver& cancel,
                                                                  const char* duplicate_text) {
  CheckResult result;
  // Unset until one entry has been read: this walk starts at the lowest stored tree, which has
  // nothing before it.
  std::optional<std::pair<Height, std::shared_ptr<const Tree>>> previous;
  while (auto kv = trees.next()) {
    if (cancel.stop_requested()) return platform::err(CancelFormatChange{});
    if (previous && (previous->second == kv->second || *previous->second == *kv->second)) {
      std::string text = duplicate_text + std::to_string(kv->first.value) +
                         ", previous height: " + std::to_string(previous->first.value) +
                         ", tree root: " + platform::hex_encode(root_of(*kv->second));
      platform::log::error(kPruneTreesTarget, "", {{"result", check_result_debug(text)}});
      result = std::move(text);
    }
    // Done last, because the text above needs both the old previous and the current entry.
    previous = std::move(*kv);
  }
  return result;
}

class DeduplicateTrees final : public FormatUpgradeStep {
 public:
  platform::SemVer version() const override { return platform::SemVer(25, 1, 1); }
  std::string description() const override { return "deduplicate trees upgrade"; }
  platform::Status<CancelFormatChange> run(Height tip, const FinalizedDatabase& db,
                                           const CancelReceiver& cancel) const override {
    // The range starts at height 1 and the genesis tree seeds the comparison, so the tree at
    // height 0 is kept whatever follows it. Velmont is finished before Tesmara, and a cancel in
    // the first skips the second.
    if (!dedupe(db.velmont_trees_in_range(Height(1), tip), genesis_tree<VelmontTree>(db, "velmont_note_commitment_tree"),
                db, cancel, &norla_db::delete_velmont_tree, "Deleting Velmont note commitment trees should always succeed.")
             .ok())
      return platform::err(CancelFormatChange{});
    return dedupe(db.tesmara_trees_in_range(Height(1), tip), genesis_tree<TesmaraTree>(db, "tesmara_note_commitment_tree"),
                  db, cancel, &norla_db::delete_tesmara_tree, "Deleting Tesmara note commitment trees should always succeed.");
  }
  platform::Result<CheckResult, CancelFormatChange> validate(const FinalizedDatabase& db,
                                                             const CancelReceiver& cancel) const override {
    auto v = find_duplicates(db.velmont_tree_entries(), cancel,
                             "found duplicate velmont trees after running de-duplicate tree upgrade:height: ");
    // Returned at once, so that a cancelled walk is not taken for one that found no duplicates.
    if (!v.ok()) return v;
    auto t = find_duplicates(db.tesmara_tree_entries(), cancel,
                             "found duplicate tesmara trees after running de-duplicate tree upgrade:height: ");
    if (!t.ok()) return t;
    // One result for both pools: a later duplicate replaces the text of an earlier one.
    return *t ? *t : *v;
  }
};

}  // namespace

std::shared_ptr<const FormatUpgradeStep> deduplicate_trees_step() { return std::make_shared<DeduplicateTrees>(); }

}  // namespace norla_state::service::finalized_state::disk_format::upgrade
