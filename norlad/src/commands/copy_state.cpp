/*
 * Copies blocks from a source chain state, opened read-only, into a second target state and checks
 * that both agree. The entry point installs signal handling, takes the runtime and runs the copy
 * under a stop token. The copy opens the source, then the target, derives a height range from the
 * two tips, and moves one block at a time in ascending order. Each block is committed, read back
 * and compared before the next one starts. At the end the target's tip is looked up in the source
 * to confirm that it sits at the expected depth. Failures travel up as a CopyStateError and become
 * exit code 1.
 */
#include "norlad/commands/copy_state.hpp"

#include <chrono>

#include "norla_chain/serialization/dravo_serialize.hpp"
#include "norla_state/request.hpp"
#include "norla_state/config.hpp"
#include "norla_state/service/non_finalized_state/backup.hpp"
#include "norla_state/service/read_only.hpp"
#include "norla_state/service/state_service.hpp"
#include "norlad/components/runtime/runtime.hpp"
#include "norlad/components/runtime/signal.hpp"
#include "platform/log.hpp"

namespace norlad::commands {

namespace {

using norla_chain::block::Block;
using norla_chain::block::Hash;
using norla_chain::block::Height;
using norla_state::Request;
using norla_state::Response;
using norla_state::ReadRequest;
using norla_state::response::ReadResponse;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a long copy does not distort the
// figure. The cast truncates to whole milliseconds: 1.9 ms prints as "1ms".
std::string elapsed_since(Clock::time_point start) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return std::to_string(ms) + "ms";
}

// Renders an absent tip as "None" rather than failing, because the target may be empty when the
// tips are logged.
std::string tip_debug(const std::optional<std::pair<Height, Hash>>& tip) {
  if (!tip) return "None";
  return "Some((" + tip->first.debug() + ", " + tip->second.to_string() + "))";
}

// A value of 7 gives "Some(7)" and an absent one "None", so a limit of zero stays distinguishable
// from no limit in logs and errors.
std::string opt_debug(const std::optional<std::uint32_t>& v) {
  return v ? "Some(" + std::to_string(*v) + ")" : "None";
}

// A panic of the start-up thread carries on here, in the task that waited for it; a cancelled start-up
// ends the copy with an error.
CopyStateError join_error(const norla_chain::diagnostic::JoinError& e) {
  if (e.is_panic()) std::rethrow_exception(e.panic);
  return copy_state_error::SourceStartCancelled{};
}

// One source read.
platform::Result<ReadResponse, CopyStateError> ask_read(const norla_state::service::read::ReadStateService& source,
                                                        ReadRequest request) {
  auto result = source.call(std::move(request));
  // Only a failed call is turned into an error here. An answer of an unexpected kind passes
  // through as success, so callers must test it with get_if before use.
  if (!result.ok()) return platform::err(CopyStateError(copy_state_error::SourceRead{result.error().message}));
  return std::move(result).value();
}

// Gives the hash and transaction count only, which keeps a mismatch error readable however large
// the block is.
std::string block_debug(const Block& b) {
  return "Block { hash: " + b.hash().to_string() + ", transactions: " + std::to_string(b.transactions.size()) + " }";
}

// Compares the serialized bytes, so the whole encoded block counts and not just its hash. If
// either block fails to serialize the result is false, which the caller reports as a mismatch.
bool same_block(const Block& a, const Block& b) {
  auto x = norla_chain::dravo_serialize_to_vec(a);
  auto y = norla_chain::dravo_serialize_to_vec(b);
  return x.ok() && y.ok() && x.value() == y.value();
}

// The verifiers' own conversion: the height is the block's coinbase height.
norla_state::CheckpointVerifiedBlock checkpoint_verified(std::shared_ptr<const Block> block) {
  return norla_state::CheckpointVerifiedBlock{norla_state::request::semantically_verified_block_new(std::move(block))};
}

// One target request: call, then wait for the answer.
platform::Result<Response, CopyStateError> ask(norla_state::service::StateService& target, Request request) {
  target.poll_ready();
  // get() blocks until the target has answered, so requests from this copy never overlap: a
  // block's commit is answered before its read-back is sent. As with ask_read, the kind of answer
  // is left to the caller to check.
  auto result = target.call(std::move(request)).get();
  if (!result.ok()) return platform::err(CopyStateError(copy_state_error::TargetRequest{result.error().message()}));
  return std::move(result).value();
}

// Copies the block at `height` and reads it back: the source's block, the hash the target committed and
// the target's stored block must agree.
platform::Status<CopyStateError> copy_block(const norla_state::service::read::ReadStateService& src,
                                            norla_state::service::StateService& target, std::uint32_t height,
                                            std::uint32_t max_copy_height) {
  auto got = ask_read(src, ReadRequest::Block{norla_state::BlockRef(Height(height))});
  if (!got.ok()) return platform::err(got.error());
  // The pointer refers into `got`, which therefore has to stay alive while `sb` is used.
  const auto* sb = got.value().get_if<ReadResponse::Block>();
  if (!sb)
    return platform::err(CopyStateError(copy_state_error::SourceBlockResponse{height, got.value().debug()}));
  if (!sb->block) return platform::err(CopyStateError(copy_state_error::MissingSourceBlock{height}));
  // Shares ownership of the block, so it is still available for the comparison at the end after a
  // copy of the pointer has gone into the commit request.
  std::shared_ptr<const Block> source_block = sb->block;
  const Hash source_hash = source_block->hash();

  auto committed = ask(target, Request::CommitCheckpointVerifiedBlock{checkpoint_verified(source_block)});
  if (!committed.ok()) return platform::err(committed.error());
  const auto* c = committed.value().get_if<Response::Committed>();
  if (!c)
    return platform::err(CopyStateError(copy_state_error::CommitResponse{height, committed.value().debug()}));
  const Hash commit_hash = c->hash;

  auto back = ask(target, Request::Block{norla_state::BlockRef(Height(height))});
  if (!back.ok()) return platform::err(back.error());
  const auto* b = back.value().get_if<Response::Block>();
  if (!b)
    return platform::err(CopyStateError(copy_state_error::TargetBlockResponse{height, back.value().debug()}));
  // A block that was just committed but cannot be found at its height is an error, separate from
  // an answer of the wrong kind above.
  if (!b->block) return platform::err(CopyStateError(copy_state_error::MissingTargetBlock{height}));
  const Hash data_hash = b->block->hash();

  // All three hashes must match before the blocks are serialized, since && stops at the first
  // difference. The error carries every hash and both block summaries, so the log shows which side
  // diverged.
  if (!(source_hash == commit_hash && source_hash == data_hash && same_block(*source_block, *b->block)))
    return platform::err(CopyStateError(
        copy_state_error::BlockMismatch{max_copy_height, source_hash.to_string(), commit_hash.to_string(),
                                        data_hash.to_string(), block_debug(*source_block), block_debug(*b->block)}));
  return {};
}

// A read-only source reads its finalized blocks only; the blocks above them live in the source's
// non-finalized backup. When the copy was to reach the source's tip, say what it left there, so a copy
// that ends with fewer blocks than the source node holds does not pass for a complete one.
void report_uncopied_blocks(const norla_state::Config& source_config, const norla_chain::parameters::Network& network,
                            const norla_state::service::finalized_state::FinalizedDatabase& source_db,
                            std::uint32_t source_tip_height) {
  const auto dir = norla_state::non_finalized_backup_dir(source_config, network);
  // Without a backup directory there is nothing to inspect, so the report ends silently. It only
  // ever warns and cannot change the outcome of the copy.
  if (!dir) return;
  const auto left = norla_state::service::non_finalized_state::backup::backed_up_blocks_above(*dir, source_db);
  // This check also guards the dereferences of `lowest` and `highest` below, which are reached
  // only when at least one block was left behind.
  if (left.count == 0) return;
  platform::log::warn(kCopyStateTarget,
                      "copied only the source's finalized blocks: a read-only source does not read the blocks "
                      "above its finalized tip, so those of its non-finalized backup were not copied",
                      {{"copied_up_to", Height(source_tip_height).debug()},
                       {"not_copied_blocks", static_cast<std::uint64_t>(left.count)},
                       {"not_copied_heights", left.lowest->debug() + " to " + left.highest->debug()},
                       {"backup_dir", dir->string()}});
}

}  // namespace

// Runs the copy in phases: open both states, work out the range, copy, then verify the final tip.
// A stop request seen between phases or between blocks returns success early, so an ok status
// alone does not prove that the range was completed.
platform::Status<CopyStateError> copy_state_blocks(const CopyStateCmd& cmd, const config::NorladConfig& base,
                                                   std::stop_token stop) {
  const auto& network = base.network.network;
  const components::state::Config source_config = base.state;

  // Without a target config path the copy goes into an ephemeral state built from defaults. With a
  // path, the loaded state section replaces this one entirely, including the ephemeral flag set
  // here.
  components::state::Config target_config = components::state::Config::defaults();
  target_config.ephemeral = true;
  if (cmd.target_config_path) {
    auto loaded = config::NorladConfig::load(cmd.target_config_path, "NORLA_TARGET");
    if (!loaded.ok()) return platform::err(CopyStateError(copy_state_error::TargetConfig{loaded.error().to_string()}));
    target_config = loaded.value().state;
  }
  platform::log::info(kCopyStateTarget, "state copy base config", {{"base_config", base.debug()}});

  platform::log::info(kCopyStateTarget, "initializing source state service (old format)",
                      {{"source_config", source_config.state_config().debug()}});
  auto started = Clock::now();
  // The source opens read-only on a start-up thread of its own; its read service answers every query.
  auto opened = norla_state::service::spawn_init_read_only(source_config.state_config(), network).join();
  // Two layers of failure are unpacked in turn: the outer result says whether the start-up thread
  // finished, the inner one whether the state opened. join_error rethrows a panic instead of
  // returning.
  if (!opened.ok()) return platform::err(join_error(opened.error()));
  if (!opened.value().ok())
    return platform::err(CopyStateError(copy_state_error::SourceOpen{opened.value().error().message()}));
  norla_state::service::ReadOnlyState source = std::move(opened).value().value();
  // A reference into `source`, so `source` must outlive every read made through `src`.
  const auto& src = source.read_service;
  // A shutdown signal drops the copy: the states are released on the way out and the run ends as signalled.
  if (stop.stop_requested()) return {};
  platform::log::info(kCopyStateTarget, "finished initializing source state service",
                      {{"elapsed", elapsed_since(started)}});

  platform::log::info(kCopyStateTarget, "initializing target state service (new format)",
                      {{"target_config", target_config.state_config().debug()},
                       {"target_config_path",
                        cmd.target_config_path ? "Some(" + cmd.target_config_path->string() + ")" : "None"}});
  started = Clock::now();
  // The copy uses only `target`, but the other parts belong to the same bound object and stay
  // alive with it until this function returns. The casts just mark them as deliberately unused.
  auto [target, target_read, latest_tip, tip_change] =
      norla_state::service::StateService::init(target_config.state_config(), network, Height(Height::MAX_VALUE), 0);
  (void)target_read;
  (void)latest_tip;
  (void)tip_change;
  platform::log::info(kCopyStateTarget, "finished initializing target state service",
                      {{"elapsed", elapsed_since(started)}});

  if (stop.stop_requested()) return {};
  platform::log::info(kCopyStateTarget, "fetching source and target tip heights");
  auto source_tip_answer = ask_read(src, ReadRequest::Tip{});
  if (!source_tip_answer.ok()) return platform::err(source_tip_answer.error());
  const auto* st = source_tip_answer.value().get_if<ReadResponse::Tip>();
  if (!st)
    return platform::err(CopyStateError(copy_state_error::TipResponse{source_tip_answer.value().debug()}));
  // An empty source is an error because there is no tip to bound the range, whereas an empty
  // target is a normal start.
  if (!st->tip) return platform::err(CopyStateError(copy_state_error::EmptySource{}));
  const std::optional<std::pair<Height, Hash>> source_tip = std::make_pair(st->tip->height, st->tip->hash);
  auto target_tip_answer = ask(target, Request::Tip{});
  if (!target_tip_answer.ok()) return platform::err(target_tip_answer.error());
  const auto* tt = target_tip_answer.value().get_if<Response::Tip>();
  if (!tt)
    return platform::err(CopyStateError(copy_state_error::TipResponse{target_tip_answer.value().debug()}));
  std::optional<std::pair<Height, Hash>> initial_target_tip;
  if (tt->tip) initial_target_tip = std::make_pair(tt->tip->height, tt->tip->hash);

  // Copying resumes one above the target's tip: a tip at 99 gives 100, and an empty target gives
  // 0, so the genesis block is copied too.
  const std::uint32_t min_target_height = initial_target_tip ? initial_target_tip->first.value + 1 : 0;
  std::uint32_t max_copy_height = source_tip->first.value;
  // The limit can only lower the end of the range. With a source tip of 500, a limit of 300 stops
  // at 300, while a limit of 900 still stops at 500.
  if (cmd.max_source_height && *cmd.max_source_height < max_copy_height) max_copy_height = *cmd.max_source_height;
  const std::initializer_list<platform::log::Field> tip_fields = {
      {"min_target_height", min_target_height},
      {"max_copy_height", max_copy_height},
      {"max_source_height", opt_debug(cmd.max_source_height)},
      {"source_tip", tip_debug(source_tip)},
      {"initial_target_tip", tip_debug(initial_target_tip)}};
  // Also true when a limit was given but is at or above the source's tip, so the report on
  // uncopied blocks depends on the height reached and not on whether the option was used.
  const bool to_source_tip = max_copy_height == source_tip->first.value;
  // With the target's tip and the maximum both at 300, the minimum is 301 and nothing is left to
  // copy. This path succeeds without the final tip comparison.
  if (min_target_height > max_copy_height) {
    platform::log::info(kCopyStateTarget, "target is already at or after max copy height", tip_fields);
    if (to_source_tip) report_uncopied_blocks(source_config.state_config(), network, source.db, max_copy_height);
    return {};
  }
  platform::log::info(kCopyStateTarget, "starting copy from source to target", tip_fields);
  const auto copy_start = Clock::now();

  // The counter is 64-bit so that the loop ends even if the maximum is the largest 32-bit value; a
  // 32-bit counter would wrap to 0 and never exceed it.
  for (std::uint64_t h = min_target_height; h <= max_copy_height; ++h) {
    // Checked once per block, so a block already begun is committed and verified before the copy
    // stops.
    if (stop.stop_requested()) return {};
    const auto height = static_cast<std::uint32_t>(h);
    // The first failure ends the copy. Blocks committed earlier are not rolled back here.
    if (auto copied = copy_block(src, target, height, max_copy_height); !copied.ok()) return copied;
    // Logs at heights divisible by 5000, height 0 included, to show progress without a line for
    // every block.
    if (height % 5000 == 0)
      platform::log::info(kCopyStateTarget, "copied block from source to target",
                          {{"height", height}, {"max_copy_height", max_copy_height},
                           {"elapsed", elapsed_since(copy_start)}});
  }

  platform::log::info(kCopyStateTarget, "finished copying blocks",
                      {{"max_copy_height", max_copy_height}, {"elapsed", elapsed_since(copy_start)}});
  platform::log::info(kCopyStateTarget, "fetching final target tip", {{"max_copy_height", max_copy_height}});
  // Asks the target for its tip again instead of relying on the loop counter, so the check below
  // rests on what the state itself reports.
  auto final_answer = ask(target, Request::Tip{});
  if (!final_answer.ok()) return platform::err(final_answer.error());
  const auto* ft = final_answer.value().get_if<Response::Tip>();
  if (!ft) return platform::err(CopyStateError(copy_state_error::TipResponse{final_answer.value().debug()}));
  if (!ft->tip) return platform::err(CopyStateError(copy_state_error::EmptyTarget{}));
  const auto final_target_tip = std::make_pair(ft->tip->height, ft->tip->hash);
  // Looks up the target's tip by hash in the source, which ties the check to that particular block
  // and not merely to its height.
  auto depth_answer = ask_read(src, ReadRequest::Depth{final_target_tip.second});
  if (!depth_answer.ok()) return platform::err(depth_answer.error());
  const auto* da = depth_answer.value().get_if<ReadResponse::Depth>();
  if (!da) return platform::err(CopyStateError(copy_state_error::DepthResponse{depth_answer.value().debug()}));
  const std::optional<std::uint32_t> depth = da->depth;

  std::optional<std::uint32_t> expected;
  bool same = false;
  // A full copy must end on the source's own tip, with equal height and hash and a depth of 0. A
  // limited copy compares depth alone: a source tip of 1000 and a target tip of 400 require a
  // depth of 600.
  if (max_copy_height == source_tip->first.value) {
    expected = 0;
    same = final_target_tip == *source_tip && depth == std::optional<std::uint32_t>(0);
  } else {
    // Guards the unsigned subtraction, which would wrap to a huge number if the target's tip were
    // the higher one.
    if (source_tip->first.value >= final_target_tip.first.value)
      expected = source_tip->first.value - final_target_tip.first.value;
    same = depth == expected;
  }
  const std::initializer_list<platform::log::Field> end_fields = {
      {"max_copy_height", max_copy_height},
      {"source_tip", tip_debug(source_tip)},
      {"final_target_tip", tip_debug(final_target_tip)},
      {"target_tip_source_depth", opt_debug(depth)}};
  if (!same)
    return platform::err(CopyStateError(copy_state_error::TipMismatch{
        max_copy_height, tip_debug(source_tip), tip_debug(final_target_tip), opt_debug(depth), opt_debug(expected)}));
  platform::log::info(kCopyStateTarget,
                      max_copy_height == source_tip->first.value ? "source and target states contain the same blocks"
                                                                 : "target state reached the max copy height",
                      end_fields);
  if (to_source_tip) report_uncopied_blocks(source_config.state_config(), network, source.db, max_copy_height);
  return {};
}

// Wraps the copy in the runtime and maps its end to a process exit code. `take_runtime` must still
// be able to hand over a runtime; an empty result panics, since the copy cannot run without one.
int run_copy_state(const CopyStateCmd& cmd, const config::NorladConfig& base,
                   const std::function<std::optional<components::runtime::Runtime>()>& take_runtime) {
  namespace rt = components::runtime;
  // Installed first, so a signal that arrives once the copy has announced itself stops the copy instead of
  // killing the process.
  rt::ShutdownSignal::install();
  platform::log::info(kCopyStateTarget, "starting cached chain state copy",
                      {{"max_source_height", opt_debug(cmd.max_source_height)},
                       {"target_config_path",
                        cmd.target_config_path ? "Some(" + cmd.target_config_path->string() + ")" : "None"}});
  auto runtime = take_runtime();
  if (!runtime) platform::panic("runtime should not already be taken");
  auto result = rt::run_until_done(
      std::move(*runtime),
      [&](std::stop_token stop) -> platform::Status<rt::ErrorReport> {
        // The lambda borrows `cmd` and `base` by reference and passes on the stop token through
        // which a shutdown reaches the copy loop.
        auto s = copy_state_blocks(cmd, base, stop);
        if (!s.ok()) return platform::err(rt::ErrorReport{s.error().message(), s.error().message()});
        return {};
      },
      rt::process_signals(), rt::node_run_options());
  platform::log::info(kCopyStateTarget, "finished cached chain state copy");
  // Only a failed run gives 1. Any other end, including one that is not a normal completion, gives
  // 0.
  return result.end == rt::RunEnd::Failed ? 1 : 0;
}

}  // namespace norlad::commands
