// Opening the finalized state and committing blocks in height order.
#include "norla_state/service/finalized_state/finalized_state.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <thread>

#include "norla_state/service/check/check.hpp"
#include "norla_state/service/finalized_state/disk_db/directories.hpp"
#include "norla_state/service/finalized_state/disk_format/upgrade.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"

namespace norla_state::service::finalized_state {

namespace block = norla_chain::block;

platform::SemVer state_database_format_version_in_code() {
  return platform::SemVer::parse("29.0.0+indexer").value();
}

namespace {
// Where operators are sent when the address index of an earlier release was damaged.
constexpr const char* kAddressIndexReleaseNotes = "https://github.com/brelm/norla/releases/tag/v2.4.1";

void warn_if_address_index_corrupt(const StateDatabase& db) {
  const OutputLocation genesis_first{TransactionLocation{Height(0), TransactionIndex(0)}, 0};
  const AddressUtxoKey from{genesis_first, genesis_first};
  const AddressUtxoKey to{genesis_first, OutputLocation{TransactionLocation{Height(0x7FFFFFFF), TransactionIndex(0xFFFF)},
                                                        0xFFFFFFFFu}};
  auto it = db.iterate_range_raw(expect_column_family(db, "utxo_loc_by_transparent_addr_loc"),
                                 KeyRange::inclusive(from, to), false);
  if (!it.next()) return;
  platform::log::warn(kFinalizedStateTarget,
                      std::string("You have been impacted by the Norla 2.4.0 address indexer corruption bug. If you "
                                  "rely on the data from the RPC interface, you will need to recover your database. "
                                  "Follow the instructions in the 2.4.1 release notes: ") +
                          kAddressIndexReleaseNotes +
                          " If you just run the node for consensus and don't use data from the RPC interface, you "
                          "can ignore this warning.");
}
// What the node reads of the finalized tip before it commits or checks anything on top of it. Stored data
// is trusted, so these reads stop with a panic when it is not there; at the open that is a database that
// lost data (RocksDB opens one whose MANIFEST ends early as it was at an earlier point, with some of its
// files forgotten), and it is refused before any task or commit runs on it.
std::optional<std::string> unreadable_tip(const FinalizedDatabase& fdb) {
  std::optional<std::pair<Height, block::Hash>> tip;
  const DamagedReadScope damage_answered;
  try {
    tip = fdb.tip_height_and_hash();
    if (!tip) return std::nullopt;
    auto body = fdb.block_at(tip->first);
    if (!body.ok()) return "its finalized tip at height " + std::to_string(tip->first.value) +
                           " has no complete stored body: " + body.error().message();
    if (!body.value()) return "its finalized tip at height " + std::to_string(tip->first.value) + " has no stored block";
    (void)fdb.note_commitment_trees_for_tip();
    (void)fdb.finalized_history_tree();
    (void)fdb.finalized_value_pool();
  } catch (const DamagedRead& d) {
    if (!tip) return "its finalized tip cannot be read: " + d.damage.what;
    return "its finalized tip at height " + std::to_string(tip->first.value) + " cannot be read: " + d.damage.what;
  } catch (const platform::Panic& e) {
    if (!tip) return std::string("its finalized tip cannot be read: ") + e.what();
    return "its finalized tip at height " + std::to_string(tip->first.value) + " cannot be read: " + e.what();
  }
  return std::nullopt;
}
}  // namespace

platform::Result<FinalizedDatabase, StateOpenError> FinalizedDatabase::open(
    const Config& config, std::string_view db_kind, const platform::SemVer& code_format_version,
    const norla_chain::parameters::Network& network, std::span<const std::string_view> column_families,
    bool read_only) {
  std::optional<platform::SemVer> disk_version;
  const std::uint64_t major = code_format_version.major;
  if (read_only) {
    if (config.ephemeral) return platform::err(StateOpenError{StateOpenError::Kind::ReadOnlyEphemeralConflict, {}, {}});
    std::error_code ec;
    std::filesystem::directory_iterator probe(config.cache_dir, ec);
    if (ec)
      return platform::err(StateOpenError{StateOpenError::Kind::ReadOnlyCacheDirUnreadable, config.cache_dir, ec.message()});
    auto v = read_disk_format_version(config, db_kind, major, network);
    if (!v.ok()) platform::panic("unable to read database format version file: " + v.error().message());
    disk_version = *v;
  } else if (!config.ephemeral) {
    // The majors that the upgrade steps reach: a cache of the major before one of them is upgraded from.
    std::vector<std::uint64_t> restorable;
    for (const auto& step : disk_format::upgrade::format_upgrade_steps(std::nullopt))
      if (step->is_major_version_step()) restorable.push_back(step->version().major);
    disk_version = reuse_previous_state_cache(restorable, code_format_version, config, db_kind, network);
    if (!disk_version) {
      auto v = read_disk_format_version(config, db_kind, major, network);
      if (!v.ok()) platform::panic("unable to read database format version file: " + v.error().message());
      disk_version = *v;
    }
  }

  const auto change = disk_format::upgrade::open_format_change(code_format_version, disk_version);
  if (read_only && change.kind == disk_format::upgrade::FormatChange::Kind::NewDatabase)
    return platform::err(StateOpenError{StateOpenError::Kind::ReadOnlyDatabaseNotFound,
                                        state_db_path(config, db_kind, major, network), {}});

  auto opened = StateDatabase::open(config, db_kind, code_format_version, network, column_families, read_only);
  if (!opened.ok()) return platform::err(opened.error());

  auto shared = std::make_shared<Shared>(Shared{std::move(*opened), std::make_shared<const Config>(config), read_only});
  FinalizedDatabase fdb(std::move(shared));

  warn_if_address_index_corrupt(fdb.db());

  if (network.is_configured() && network.is_production()) {
    if (auto stored = fdb.hash_at_height(Height(0)); stored && stored->bytes != network.genesis_hash()) {
      fdb.shutdown(false);
      return platform::err(StateOpenError{StateOpenError::Kind::BrelmGenesisMismatch, fdb.db().path(), {}});
    }
  }

  if (!read_only) {
    if (auto damage = unreadable_tip(fdb)) {
      fdb.shutdown(false);
      return platform::err(StateOpenError{StateOpenError::Kind::Damaged, fdb.db().path(), *damage});
    }
  }

  if (!fdb.debug_skip_format_upgrades()) {
    std::optional<Height> initial_tip = fdb.tip_height();
    // The task's clone holds no task handle, so the task never keeps itself alive.
    fdb.task_ = disk_format::upgrade::FormatChangeTask::start(change, fdb, initial_tip);
    fdb.task_owners_ = HandleCount::first();
  }
  return fdb;
}

namespace {
// Runs `close`, the closing of the state database at `path`. While an exception that was not already on
// its way at `unwinding` passes, that one ends the program and a panic of `close` is logged instead: the
// first wins. Otherwise a panic of `close` goes on as any panic does.
template <class Close>
void close_with_first_panic_winning(int unwinding, const std::filesystem::path& path, const Close& close) {
  if (std::uncaught_exceptions() == unwinding) {
    close();
    return;
  }
  platform::catch_panic(close, [&](const platform::Panic& p) {
    platform::log::error(kFinalizedStateTarget, p.what(), {{"path", path.string()}});
  });
}
}  // namespace

FinalizedDatabase::~FinalizedDatabase() {
  if (!task_ || !task_owners_.release()) return;
  // The last clone can go while a start-up refusal or another error unwinds: what the closing checks
  // find is logged here then.
  close_with_first_panic_winning(0, db().path(), [&] { shutdown_as(false, true); });
}

void FinalizedDatabase::shutdown(bool force) const { shutdown_as(force, task_ && task_owners_.count() == 1); }

namespace {
// Closes the state database when the closing checks end, however they end. A panic of the close itself
// is raised when the checks passed, and logged when one of theirs is already on its way: the first wins.
class CloseWhenDone {
 public:
  CloseWhenDone(const StateDatabase& db, bool force) : db_(db), force_(force) {}
  CloseWhenDone(const CloseWhenDone&) = delete;
  CloseWhenDone& operator=(const CloseWhenDone&) = delete;
  ~CloseWhenDone() noexcept(false) {
    close_with_first_panic_winning(unwinding_, db_.path(), [&] { db_.shutdown(force_); });
  }

 private:
  const StateDatabase& db_;
  bool force_;
  int unwinding_ = std::uncaught_exceptions();
};
}  // namespace

void FinalizedDatabase::shutdown_as(bool force, bool last_task_owner) const {
  // The database is closed whatever the checks find; what they find is raised afterwards.
  const CloseWhenDone close(db(), force);
  if ((force || last_task_owner) && !debug_skip_format_upgrades()) {
    if (task_) {
      task_->cancel_and_join();
      // A task that found the database broken leaves nothing for the closing check to learn.
      task_->propagate_task_panic();
    }
    auto disk = read_database_format_version(db());
    if (!disk.ok()) platform::panic("unexpected invalid or unreadable database version file: " + disk.error().message());
    if (*disk && **disk >= db().code_format_version()) {
      auto [sender, receiver] = disk_format::upgrade::CancelChannel::create();
      if (!disk_format::upgrade::perform_format_change(disk_format::upgrade::new_blocks_format_check(*this), *this,
                                                       std::nullopt, receiver)
               .ok())
        platform::panic("cancel handle is never used");
    }
  }
  if (task_) task_->propagate_task_panic();
}

// ---- the finalized state ----

platform::Result<FinalizedState, StateOpenError> FinalizedState::open(const Config& config,
                                                                      const norla_chain::parameters::Network& network,
                                                                      bool read_only) {
  auto db = FinalizedDatabase::open(config, STATE_DATABASE_KIND, state_database_format_version_in_code(), network,
                                    STATE_COLUMN_FAMILIES_IN_CODE, read_only);
  if (!db.ok()) return platform::err(db.error());
  FinalizedState state(std::move(*db), config.debug_stop_at_height);
  if (auto tip = state.db_.tip_height_and_hash(); tip && state.debug_stop_at_height_ &&
                                                  tip->first >= *state.debug_stop_at_height_) {
    const std::string stop = std::to_string(state.debug_stop_at_height_->value);
    const std::string height = std::to_string(tip->first.value);
    const std::string hash = tip->second.to_string();
    if (tip->first > *state.debug_stop_at_height_)
      platform::log::error(kFinalizedStateTarget, "previous state height is greater than the stop height",
                           {{"stop_height", stop}, {"previous_state_height", height}, {"previous_state_tip_hash", hash}});
    platform::log::info(kFinalizedStateTarget, "state is already at the configured height",
                        {{"stop_height", stop}, {"previous_state_height", height}, {"previous_state_tip_hash", hash}});
    // Dropping the state closes the database as any last clone does, so RocksDB finishes its clean-up.
    { const FinalizedState closing = std::move(state); }
    exit_process();
  }
  return state;
}

namespace {
[[noreturn]] void chain_order_panic(const std::string& what, std::string_view source, const std::string& left,
                                    const std::string& right) {
  platform::panic(what + std::string(source) + "\n  left: " + left + "\n right: " + right);
}
}  // namespace

void FinalizedState::check_chain_order(const block::Block& blk, Height height, std::string_view source) const {
  const block::Hash tip_hash = db_.tip_hash_or_zero();
  const auto tip_height = db_.tip_height();
  const block::Hash& parent = blk.header->previous_block_hash;
  if (!tip_height) {
    if (parent != tip_hash)
      chain_order_panic("the first block added to an empty state must be a genesis block, source: ", source,
                        parent.to_string(), tip_hash.to_string());
    if (height.value != 0)
      chain_order_panic("cannot commit genesis: invalid height, source: ", source, height.debug(), Height(0).debug());
  } else {
    if (tip_height->value >= 0x7FFFFFFF || height.value != tip_height->value + 1)
      chain_order_panic("committed block height must be 1 more than the finalized tip height, source: ", source,
                        height.debug(), tip_height->debug());
    if (parent != tip_hash)
      chain_order_panic("committed block must be a child of the finalized tip, source: ", source, parent.to_string(),
                        tip_hash.to_string());
  }
}

platform::Result<std::pair<block::Hash, NoteCommitmentTrees>, CommitError> FinalizedState::commit_finalized_block(
    const FinalizableBlock& input, const std::optional<NoteCommitmentTrees>& previous_trees, std::string_view source) {
  FinalizedBlock fb;
  std::optional<NoteCommitmentTrees> handed_on = previous_trees;
  std::optional<BlockWritePhases> phases;
  if (const auto* cv = std::get_if<CheckpointVerifiedBlock>(&input)) {
    const SemanticallyVerifiedBlock& b = cv->block;
    phases.emplace();
    auto history = db_.finalized_history_tree();
    NoteCommitmentTrees prev = previous_trees ? *previous_trees : db_.note_commitment_trees_for_tip();
    phases->record("checkpoint_history_tree_load");
    NoteCommitmentTrees trees = prev;
    trees.velmont_subtree.reset();
    trees.tesmara_subtree.reset();
    trees.harvenel_subtree.reset();
    if (auto st = norla_chain::parallel::tree::note_commitment_trees_update_with_block(trees, *b.block); !st.ok())
      return platform::err(CommitError{CommitError::Kind::NoteCommitmentTree, st.error().to_string(), {}});
    // Checkpoint verification checks no header commitment; contextually verified blocks had theirs checked
    // by the non-finalized state.
    if (auto st = check::block_commitment_is_valid_for_chain_history(*b.block, network(), history.get()); !st.ok())
      return platform::err(CommitError::contextual(CommitError::Kind::Commitment, std::move(st.error())));
    phases->record("checkpoint_trees_and_commitment");
    auto pushed = std::make_shared<HistoryTree>(*history);
    norla_chain::history_tree::TreeRoots roots;
    roots.velmont = ternak::ternak_base_to_bytes(trees.velmont->root());
    roots.tesmara = trees.tesmara->root().b;
    roots.harvenel = trees.harvenel->root().b;
    if (auto st = pushed->push(network(), *b.block, roots); !st.ok())
      return platform::err(CommitError{CommitError::Kind::HistoryTree, st.error().to_string(), {}});
    phases->record("checkpoint_history_tree_push");
    auto deferred = deferred_pool_balance_change(b.height, network(), db_.finalized_value_pool());
    if (!deferred.ok()) return platform::err(deferred.error());
    phases->record("checkpoint_value_pool");
    fb = FinalizedBlock{b.block, b.hash, b.height, b.new_outputs, b.transaction_hashes, std::move(trees),
                        std::move(pushed), *deferred};
    handed_on = std::move(prev);
  } else {
    const auto& cvt = std::get<ContextuallyVerifiedWithTrees>(input);
    auto deferred = deferred_pool_balance_change(cvt.block.height, network(), db_.finalized_value_pool());
    if (!deferred.ok()) return platform::err(deferred.error());
    norla_chain::transparent::BlockOutputMap outputs;
    if (cvt.block.new_outputs)
      for (const auto& [op, u] : *cvt.block.new_outputs) outputs.emplace(op, *u);
    fb = FinalizedBlock{cvt.block.block,
                        cvt.block.hash,
                        cvt.block.height,
                        std::move(outputs),
                        cvt.block.transaction_hashes
                            ? cvt.block.transaction_hashes
                            : std::make_shared<const std::vector<norla_chain::transaction::Hash>>(),
                        cvt.note_commitment_trees,
                        cvt.history_tree,
                        *deferred};
  }

  check_chain_order(*fb.block, fb.height, source);
  NoteCommitmentTrees result = fb.note_commitment_trees;
  if (phases) phases->record("checkpoint_tip_checks");
  auto written = db_.write_block(fb, handed_on, source, phases ? &*phases : nullptr);
  if (!written.ok()) return platform::err(written.error());

  if (debug_stop_at_height_ && fb.height >= *debug_stop_at_height_) {
    platform::log::info(kFinalizedStateTarget, "stopping at configured height, flushing database to disk",
                        {{"height", std::to_string(fb.height.value)}, {"hash", fb.hash.to_string()},
                         {"source", std::string(source)}});
    db_.shutdown(true);
    exit_process();
  }
  return std::pair<block::Hash, NoteCommitmentTrees>(*written, std::move(result));
}

void exit_process() {
  platform::log::info(kFinalizedStateTarget, "exiting Norla");
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::_Exit(0);
}

}  // namespace norla_state::service::finalized_state
