// Genesis trees that carry their cached roots, and the single Mulvec and history trees under the empty key.
#include "norla_db/internal.hpp"
#include "norla_state/service/finalized_state/disk_format/upgrade.hpp"
#include "platform/debug_text.hpp"
#include "platform/hex.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"

namespace norla_state::service::finalized_state::disk_format::upgrade {

namespace {

// The two fixes of this step log under their own module names.
constexpr const char* kCacheGenesisRootsTarget =
    "norla_state::service::finalized_state::disk_format::upgrade::cache_genesis_roots";
constexpr const char* kFixTreeKeyTypeTarget =
    "norla_state::service::finalized_state::disk_format::upgrade::fix_tree_key_type";

// Reads the height 0 trees and the Mulvec tip tree and puts them back through one batch, so a
// cancel before apply_batch leaves the stored trees as they were. The database must already hold
// the genesis block: a missing height 0 tree panics instead of being reported as a status.
platform::Status<CancelFormatChange> fix_genesis_roots(const FinalizedDatabase& db, const CancelReceiver& cancel) {
  // A default-constructed tree serves as the genesis Mulvec tree. genesis_roots_quick_check looks
  // for the same tree through the root of an empty MulvecTree.
  const MulvecTree genesis;
  auto tip = db.mulvec_tip_tree();
  auto velmont = db.velmont_tree_at_height(Height(0));
  auto tesmara = db.tesmara_tree_at_height(Height(0));
  if (!velmont || !tesmara) platform::panic("caller has checked for genesis block");
  StateWriteBatch batch;
  const StateDatabase& sdb = db.db();
  // The tip tree's put under the empty key replaces the genesis tree's within the batch.
  norla_db::write_mulvec_tree(batch, sdb, genesis);
  norla_db::write_mulvec_tree(batch, sdb, *tip);
  norla_db::write_velmont_tree(batch, sdb, Height(0), *velmont);
  norla_db::write_tesmara_type_tree(batch, sdb, "tesmara_anchors", "tesmara_note_commitment_tree", Height(0), *tesmara);
  // Last point where a cancel leaves nothing written; once the batch is applied the fix reports
  // success.
  if (cancel.stop_requested()) return platform::err(CancelFormatChange{});
  if (!sdb.apply_batch(std::move(batch)).ok()) platform::panic("updating tree cached roots should always succeed");
  return {};
}

// Works in two batches: the first writes the tip Mulvec tree and the history tree, the second
// removes the entries under height keys. The new entries have to be stored before the old ones go,
// because deleting first would leave the trees in memory alone if the work stopped in between.
platform::Status<CancelFormatChange> fix_tree_keys(const FinalizedDatabase& db, const CancelReceiver& cancel) {
  const StateDatabase& sdb = db.db();
  auto tip = db.mulvec_tip_tree();
  auto history = db.finalized_history_tree();
  StateWriteBatch batch;
  norla_db::write_mulvec_tree(batch, sdb, *tip);
  norla_db::put_history_tree(batch, db, *history);
  if (cancel.stop_requested()) return platform::err(CancelFormatChange{});
  if (!sdb.apply_batch(std::move(batch)).ok()) platform::panic("updating tree key formats should always succeed");
  StateWriteBatch cleanup;
  norla_db::delete_mulvec_tree_range(cleanup, sdb, Height(0), Height(0xFFFFFF));
  norla_db::delete_history_trees_between(cleanup, db, Height(0), Height(0xFFFFFF));
  // A cancel here leaves the new entries beside any old ones, which tree_key_format_check then
  // reports. Another run writes the tip trees again and goes on to this cleanup.
  if (cancel.stop_requested()) return platform::err(CancelFormatChange{});
  if (!sdb.apply_batch(std::move(cleanup)).ok()) platform::panic("cleaning up old tree key formats should always succeed");
  return {};
}

template <class R>
std::string result_debug(const std::optional<R>& root, const char* missing) {
  // A 32-byte root gives Ok( ) around 64 hex digits; an empty optional gives Err( ) around the
  // quoted text of what is missing.
  return root ? "Ok(" + platform::hex_encode(*root) + ")" : "Err(" + platform::debug_quoted(missing) + ")";
}

// run applies the two fixes in sequence, and validate inspects the stored data with the two
// matching checks. Callers of run must make sure that the database has a genesis block, since
// fix_genesis_roots panics without one.
class TreeKeysAndCaches final : public FormatUpgradeStep {
 public:
  platform::SemVer version() const override { return platform::SemVer(25, 3, 0); }
  std::string description() const override { return "tree keys and caches upgrade"; }
  platform::Status<CancelFormatChange> run(Height initial_tip_height, const FinalizedDatabase& db,
                                           const CancelReceiver& cancel) const override {
    {
      // The inner braces close this span and its guard before the second span is opened, so the
      // key fix is not logged as nested inside the genesis fix.
      const platform::log::Span span = platform::log::info_span(
          kCacheGenesisRootsTarget, "run", {{"_initial_tip_height", initial_tip_height.value}});
      const platform::log::SpanGuard entered = span.enter();
      if (!fix_genesis_roots(db, cancel).ok()) return platform::err(CancelFormatChange{});
    }
    const platform::log::Span span =
        platform::log::info_span(kFixTreeKeyTypeTarget, "run", {{"_initial_tip_height", initial_tip_height.value}});
    const platform::log::SpanGuard entered = span.enter();
    return fix_tree_keys(db, cancel);
  }
  platform::Result<CheckResult, CancelFormatChange> validate(const FinalizedDatabase& db,
                                                             const CancelReceiver& cancel) const override {
    // The outer result tells a cancelled check from a completed one; the inner value holds the
    // finding, if there is one.
    auto roots = genesis_roots_detailed_check(db, cancel);
    if (!roots.ok()) return platform::err(CancelFormatChange{});
    // Takes no cancel receiver, so once started it runs to its end.
    const CheckResult keys = tree_key_format_check(db);
    // No text from either check means the format is valid. Otherwise both results go into the
    // list, also the one that found nothing, so that the position tells which check failed.
    if (!*roots && !keys) return CheckResult{};
    return CheckResult("[" + check_debug(*roots) + ", " + check_debug(keys) + "]");
  }

 private:
  static std::string check_debug(const CheckResult& r) { return check_result_debug(r); }
};

// A finding of the detailed checks: logged, and it replaces the result found so far.
void finding(const char* target, CheckResult& result, std::string text) {
  // The log call has to come before the move below, which takes the contents out of text.
  platform::log::error(target, text, {{"result", check_result_debug(text)}});
  result = std::move(text);
}

std::string history_root_debug(const HistoryTree& tree) {
  const auto root = tree.root();
  return root ? "Some(" + norla_chain::history_tree::chain_history_root_debug(*root) + ")" : std::string("None");
}

// One single-tree column family's entries (key bytes, tree shown by its root): every entry belongs under the
// empty key, and there is only one.
void check_single_entries(const std::vector<std::pair<Bytes, std::string>>& entries, const char* wrong_key_text,
                          const char* duplicate_text, CheckResult& result) {
  const char* const target = kFixTreeKeyTypeTarget;
  // Points into entries, so the vector must not change during the loop. It is null for the first
  // entry, which therefore cannot be a duplicate.
  const std::pair<Bytes, std::string>* previous = nullptr;
  // One entry can give two findings. With an empty key followed by key 000001, the second entry is
  // reported for its key and then as a duplicate of the first, and the duplicate text is the one
  // left in result. An empty list gives no finding.
  for (const auto& entry : entries) {
    const std::string key = platform::hex_encode(entry.first);
    if (!entry.first.empty()) finding(target, result, wrong_key_text + key + ", tree: " + entry.second);
    if (previous)
      finding(target, result, duplicate_text + key + ", tree: " + entry.second + "\nprev key: " +
                          platform::hex_encode(previous->first) + ", prev_tree: " + previous->second + "\n");
    previous = &entry;
  }
}

}  // namespace

platform::Result<CheckResult, CancelFormatChange> genesis_roots_detailed_check(const FinalizedDatabase& db,
                                                                                const CancelReceiver& cancel) {
  // Starting from the quick check's result means a missing genesis root is still returned when the
  // walks below find nothing; a finding in a walk replaces it, and the earlier text stays in the
  // log.
  CheckResult result = genesis_roots_quick_check(db);
  auto anchors = db.db().iterate_range<std::array<std::uint8_t, 32>, std::shared_ptr<const MulvecTree>>(
      expect_column_family(db.db(), "mulvec_anchors"), KeyRange::all());
  while (auto kv = anchors.next()) {
    // Polled at each entry because the walk covers the whole column family.
    if (cancel.stop_requested()) return platform::err(CancelFormatChange{});
    if (!kv->second->cached_root())
      finding(kCacheGenesisRootsTarget, result,
              "found un-cached mulvec tree root after running genesis tree root fix " + platform::hex_encode(kv->first));
  }
  auto velmont = db.velmont_tree_entries();
  while (auto kv = velmont.next()) {
    if (cancel.stop_requested()) return platform::err(CancelFormatChange{});
    if (!kv->second->cached_root())
      finding(kCacheGenesisRootsTarget, result,
              "found un-cached velmont tree root after running genesis tree root fix " + kv->first.debug());
  }
  auto tesmara = db.tesmara_tree_entries();
  while (auto kv = tesmara.next()) {
    if (cancel.stop_requested()) return platform::err(CancelFormatChange{});
    if (!kv->second->cached_root())
      finding(kCacheGenesisRootsTarget, result,
              "found un-cached tesmara tree root after running genesis tree root fix " + kv->first.debug());
  }
  return result;
}

// Both calls of check_single_entries write to the same result, so a history finding replaces a
// Mulvec one.
CheckResult tree_key_format_check(const FinalizedDatabase& db) {
  CheckResult result;
  std::vector<std::pair<Bytes, std::string>> mulvec;
  auto it = db.mulvec_tree_entries();
  while (auto kv = it.next()) mulvec.emplace_back(std::move(kv->first), platform::hex_encode(kv->second->root()));
  check_single_entries(mulvec, "found incorrect mulvec tree key format after running key format upgrade key: ",
                       "found duplicate mulvec trees after running key format upgrade\nkey: ", result);
  std::vector<std::pair<Bytes, std::string>> history;
  for (auto& [key, tree] : db.all_history_trees()) history.emplace_back(std::move(key), history_root_debug(*tree));
  check_single_entries(history, "found incorrect history tree key format after running key format upgrade key: ",
                       "found duplicate history trees after running key format upgrade\nkey: ", result);
  return result;
}

// An empty database has no genesis block to check and must leave before the lookups, because an
// absent genesis tree panics below.
CheckResult genesis_roots_quick_check(const FinalizedDatabase& db) {
  if (db.is_empty()) return std::nullopt;
  const MulvecTree empty;
  // The genesis Mulvec tree is the empty one, so its anchor can be computed here instead of being
  // read.
  auto genesis = db.mulvec_tree_by_anchor(empty.root());
  auto tip = db.mulvec_tip_tree();
  auto velmont = db.velmont_tree_at_height(Height(0));
  auto tesmara = db.tesmara_tree_at_height(Height(0));
  if (!genesis || !velmont || !tesmara) platform::panic("just checked for genesis block");
  const auto m0 = genesis->cached_root();
  const auto mt = tip->cached_root();
  const auto v0 = velmont->cached_root();
  const auto t0 = tesmara->cached_root();
  // One missing root out of the four is enough to fail. The text then lists all four, with those
  // that are cached shown as Ok.
  if (m0 && mt && v0 && t0) return std::nullopt;
  // Velmont and Tesmara roots are converted to 32 bytes here for result_debug, which prints hex;
  // the Mulvec roots are passed to it as they are.
  const std::optional<std::array<std::uint8_t, 32>> v0b =
      v0 ? std::optional(ternak::ternak_base_to_bytes(*v0)) : std::nullopt;
  const std::optional<std::array<std::uint8_t, 32>> t0b = t0 ? std::optional(t0->b) : std::nullopt;
  std::string text = "missing cached genesis root: mulvec: " + result_debug(m0, "no cached root in mulvec genesis tree") +
                     ", " + result_debug(mt, "no cached root in mulvec tip tree") +
                     " velmont: " + result_debug(v0b, "no cached root in velmont genesis tree") +
                     ", tesmara: " + result_debug(t0b, "no cached root in tesmara genesis tree");
  platform::log::warn(kCacheGenesisRootsTarget, "", {{"err", text}});
  return text;
}

std::shared_ptr<const FormatUpgradeStep> tree_keys_and_caches_step() { return std::make_shared<TreeKeysAndCaches>(); }

}  // namespace norla_state::service::finalized_state::disk_format::upgrade
