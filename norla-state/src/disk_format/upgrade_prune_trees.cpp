// Deletes every stored Velmont and Tesmara tree that equals the stored tree before it.
#include "norla_state/service/finalized_state/disk_format/upgrade.hpp"
#include "platform/hex.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"

namespace norla_state::service::finalized_state::disk_format::upgrade {

namespace {

constexpr const char* kPruneTreesTarget = "norla_state::service::finalized_state::disk_format::upgrade::prune_trees";

std::array<std::uint8_t, 32> root_of(const VelmontTree& t) { return ternak::ternak_base_to_bytes(t.root()); }
std::array<std::uint8_t, 32> root_of(const TesmaraTree& t) { return t.root().b; }

template <class Tree>
platform::Status<CancelFormatChange> dedupe(Height tip, const FinalizedDatabase& db, const CancelReceiver& cancel,
                                            const char* family, const char* delete_failed) {
  const ColumnFamily cf = expect_column_family(db.db(), family);
  auto genesis = db.db().get<Height, std::shared_ptr<const Tree>>(cf, Height(0));
  if (!genesis) platform::panic("Checked above that the genesis block is in the database.");
  std::shared_ptr<const Tree> previous = *genesis;
  auto it = db.db().iterate_range<Height, std::shared_ptr<const Tree>>(cf, KeyRange::inclusive(Height(1), tip));
  while (auto kv = it.next()) {
    if (cancel.stop_requested()) return platform::err(CancelFormatChange{});
    if (kv->second == previous || *kv->second == *previous) {
      StateWriteBatch batch;
      batch.delete_key(cf, kv->first);
      if (!db.db().apply_batch(std::move(batch)).ok()) platform::panic(delete_failed);
    }
    previous = std::move(kv->second);
  }
  return {};
}

template <class Tree>
platform::Result<CheckResult, CancelFormatChange> find_duplicates(const FinalizedDatabase& db,
                                                                  const CancelReceiver& cancel, const char* family,
                                                                  const char* duplicate_text) {
  CheckResult result;
  std::optional<std::pair<Height, std::shared_ptr<const Tree>>> previous;
  auto it = db.db().iterate_range<Height, std::shared_ptr<const Tree>>(expect_column_family(db.db(), family), KeyRange::all());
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
    if (!dedupe<VelmontTree>(tip, db, cancel, "velmont_note_commitment_tree",
                             "Deleting Velmont note commitment trees should always succeed.")
             .ok())
      return platform::err(CancelFormatChange{});
    return dedupe<TesmaraTree>(tip, db, cancel, "tesmara_note_commitment_tree",
                               "Deleting Tesmara note commitment trees should always succeed.");
  }
  platform::Result<CheckResult, CancelFormatChange> validate(const FinalizedDatabase& db,
                                                             const CancelReceiver& cancel) const override {
    auto v = find_duplicates<VelmontTree>(
        db, cancel, "velmont_note_commitment_tree",
        "found duplicate velmont trees after running de-duplicate tree upgrade:height: ");
    if (!v.ok()) return v;
    auto t = find_duplicates<TesmaraTree>(
        db, cancel, "tesmara_note_commitment_tree",
        "found duplicate tesmara trees after running de-duplicate tree upgrade:height: ");
    if (!t.ok()) return t;
    // One result for both pools: a later duplicate replaces the text of an earlier one.
    return *t ? *t : *v;
  }
};

}  // namespace

std::shared_ptr<const FormatUpgradeStep> deduplicate_trees_step() { return std::make_shared<DeduplicateTrees>(); }

}  // namespace norla_state::service::finalized_state::disk_format::upgrade
