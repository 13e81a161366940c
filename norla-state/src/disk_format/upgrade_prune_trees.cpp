// Deletes every stored Velmont and Tesmara tree that equals the stored tree before it.
#include "norla_db/internal.hpp"
#include "norla_state/service/finalized_state/disk_format/upgrade.hpp"
#include "platform/hex.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"

namespace norla_state::service::finalized_state::disk_format::upgrade {

namespace {

constexpr const char* kPruneTreesTarget = "norla_state::service::finalized_state::disk_format::upgrade::prune_trees";

std::array<std::uint8_t, 32> root_of(const VelmontTree& t) { return ternak::ternak_base_to_bytes(t.root()); }
std::array<std::uint8_t, 32> root_of(const TesmaraTree& t) { return t.root().b; }

struct VelmontTrees {
  using Tree = VelmontTree;
  static constexpr const char* trees = "velmont_note_commitment_tree";
  static auto in_range(const FinalizedDatabase& db, Height from, Height to) { return db.velmont_trees_in_range(from, to); }
  static auto entries(const FinalizedDatabase& db) { return db.velmont_tree_entries(); }
  static void remove(StateWriteBatch& batch, const FinalizedDatabase& db, Height h) {
    norla_db::delete_velmont_tree(batch, db.db(), h);
  }
};

struct TesmaraTrees {
  using Tree = TesmaraTree;
  static constexpr const char* trees = "tesmara_note_commitment_tree";
  static auto in_range(const FinalizedDatabase& db, Height from, Height to) { return db.tesmara_trees_in_range(from, to); }
  static auto entries(const FinalizedDatabase& db) { return db.tesmara_tree_entries(); }
  static void remove(StateWriteBatch& batch, const FinalizedDatabase& db, Height h) {
    norla_db::delete_tesmara_tree(batch, db.db(), h);
  }
};

template <class P>
platform::Status<CancelFormatChange> dedupe(Height tip, const FinalizedDatabase& db, const CancelReceiver& cancel,
                                            const char* delete_failed) {
  using Tree = typename P::Tree;
  auto genesis = db.db().get<Height, std::shared_ptr<const Tree>>(expect_column_family(db.db(), P::trees), Height(0));
  if (!genesis) platform::panic("Checked above that the genesis block is in the database.");
  std::shared_ptr<const Tree> previous = *genesis;
  auto it = P::in_range(db, Height(1), tip);
  while (auto kv = it.next()) {
    if (cancel.stop_requested()) return platform::err(CancelFormatChange{});
    if (kv->second == previous || *kv->second == *previous) {
      StateWriteBatch batch;
      P::remove(batch, db, kv->first);
      if (!db.db().apply_batch(std::move(batch)).ok()) platform::panic(delete_failed);
    }
    previous = std::move(kv->second);
  }
  return {};
}

template <class P>
platform::Result<CheckResult, CancelFormatChange> find_duplicates(const FinalizedDatabase& db,
                                                                  const CancelReceiver& cancel,
                                                                  const char* duplicate_text) {
  using Tree = typename P::Tree;
  CheckResult result;
  std::optional<std::pair<Height, std::shared_ptr<const Tree>>> previous;
  auto it = P::entries(db);
  while (auto kv = it.next()) {
    if (cancel.stop_requested()) return platform::err(CancelFormatChange{});
    if (previous && (previous->second == kv->second || *previous->second == *kv->second)) {
      std::string text = duplicate_text + std::to_string(kv->first.value) +
                         ", previous height: " + std::to_string(previous->first.value) +
                         ", tree root: " + platform::hex_encode(root_of(*kv->second));
      platform::log::error(kPruneTreesTarget, "", {{"result", "Err(\"" + text + "\")"}});
      result = std::move(text);
    }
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
    if (!dedupe<VelmontTrees>(tip, db, cancel, "Deleting Velmont note commitment trees should always succeed.")
             .ok())
      return platform::err(CancelFormatChange{});
    return dedupe<TesmaraTrees>(tip, db, cancel, "Deleting Tesmara note commitment trees should always succeed.");
  }
  platform::Result<CheckResult, CancelFormatChange> validate(const FinalizedDatabase& db,
                                                             const CancelReceiver& cancel) const override {
    auto v = find_duplicates<VelmontTrees>(
        db, cancel, "found duplicate velmont trees after running de-duplicate tree upgrade:height: ");
    if (!v.ok()) return v;
    auto t = find_duplicates<TesmaraTrees>(
        db, cancel, "found duplicate tesmara trees after running de-duplicate tree upgrade:height: ");
    if (!t.ok()) return t;
    // One result for both pools: a later duplicate replaces the text of an earlier one.
    return *t ? *t : *v;
  }
};

}  // namespace

std::shared_ptr<const FormatUpgradeStep> deduplicate_trees_step() { return std::make_shared<DeduplicateTrees>(); }

}  // namespace norla_state::service::finalized_state::disk_format::upgrade
