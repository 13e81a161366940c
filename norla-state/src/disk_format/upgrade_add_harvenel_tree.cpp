// Databases created before the Harvenel pool gain its empty genesis tree and that tree's anchor.
#include "norla_db/internal.hpp"
#include "norla_state/service/finalized_state/disk_format/upgrade.hpp"
#include "platform/panic.hpp"

namespace norla_state::service::finalized_state::disk_format::upgrade {

// Stores an empty tree at height 0, with its anchor, in a database that has blocks but no Harvenel
// tree yet, and checks the result. The presence test here serves both halves of the step: run uses
// it to skip work already done, and validate reports a failed test as a finding. validate reads
// the tip tree only after that test has passed, then looks up the anchor for that tree's root.
bool harvenel_tree_stored(const FinalizedDatabase& db) {
  return db.db()
      .first_entry<Height, std::shared_ptr<const TesmaraTree>>(expect_column_family(db.db(), "harvenel_note_commitment_tree"))
      .has_value();
}

namespace {
class AddHarvenelTree final : public FormatUpgradeStep {
 public:
  platform::SemVer version() const override { return platform::SemVer(28, 0, 0); }
  std::string description() const override {
    return "add harvenel shielded pool state (genesis tree and anchor backfill)";
  }
  platform::Status<CancelFormatChange> run(Height, const FinalizedDatabase& db,
                                           const CancelReceiver& cancel) const override {
    if (cancel.stop_requested()) return platform::err(CancelFormatChange{});
    if (db.is_empty() || harvenel_tree_stored(db)) return {};
    StateWriteBatch batch;
    // Tree and anchor are prepared in one batch from the same empty tree.
    norla_db::write_tesmara_type_tree(batch, db.db(), "harvenel_anchors", "harvenel_note_commitment_tree", Height(0),
                                      TesmaraTree{});
    // Last chance to stop: nothing has been applied yet, so a cancelled step leaves no tree behind
    // and a later run starts afresh.
    if (cancel.stop_requested()) return platform::err(CancelFormatChange{});
    if (!db.db().apply_batch(std::move(batch)).ok())
      platform::panic("backfilling the genesis Harvenel tree should always succeed");
    return {};
  }
  platform::Result<CheckResult, CancelFormatChange> validate(const FinalizedDatabase& db,
                                                             const CancelReceiver&) const override {
    if (db.is_empty()) return CheckResult{};
    if (!harvenel_tree_stored(db)) return CheckResult("missing Harvenel note commitment tree for the genesis height");
    if (!db.harvenel_anchor_exists(db.harvenel_tip_tree()->root().b))
      return CheckResult("missing Harvenel anchor for the finalized tip's Harvenel tree");
    return CheckResult{};
  }
};
}  // namespace

std::shared_ptr<const FormatUpgradeStep> add_harvenel_tree_step() { return std::make_shared<AddHarvenelTree>(); }

}  // namespace norla_state::service::finalized_state::disk_format::upgrade
