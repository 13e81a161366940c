/*
 * Keeps the mempool in step with the chain tip and answers requests about it. enabled_ holds the
 * storage, the download queue and the last seen tip as one unit, and is empty while the mempool is
 * inactive. poll_ready drives changes: it activates the mempool, rebuilds it on a chain reset, or
 * runs process, which moves download outcomes into storage, applies a new block, expires old
 * transactions and then announces the differences. call dispatches requests to small handlers,
 * which read that state or queue new downloads.
 */
#include "norlad/components/mempool/service.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/log.hpp"
#include "platform/metrics.hpp"

namespace norlad::components::mempool {

namespace tx = norla_chain::transaction;
namespace tp = norla_chain::transparent;

namespace {

constexpr std::string_view kMempoolServiceTarget = "norlad::components::mempool";
// 7500 seconds is 2 hours and 5 minutes; a tip block exactly that old still counts as recent in
// may_activate.
constexpr std::chrono::seconds kRecentTipAge{7500};

// Consensus failures that only a misbehaving peer relays.
constexpr std::array<std::string_view, 39> kReportable = {
    "CoinbasePosition", "CoinbaseAfterFirst", "CoinbaseHasJoinSplit", "CoinbaseHasSpend",
    "CoinbaseHasOutputPreLunderset", "CoinbaseHasEnableSpendsTesmara", "CoinbaseHasEnableSpendsHarvenel",
    "CoinbaseHasTesmaraActions", "TesmaraHasEnableCrossAddress", "CoinbaseOutputsNotDecryptable",
    "CoinbaseInMempool", "NonCoinbaseHasCoinbaseInput", "CoinbaseExpiryBlockHeight", "Subsidy", "WrongVersion",
    "NoInputs", "NoOutputs", "BadBalance", "Script", "SmallOrder", "Groth16", "MalformedGroth16", "Ed25519",
    "RedTernak", "RedMoravi", "VelmontVerificationFailed", "Vird2VerificationFailed", "BothVPubsNonZero",
    "DisabledAddToMulvecPool", "NegativeTesmaraValueBalance", "IncorrectFee", "NotEnoughTesmaraFlags",
    "NotEnoughHarvenelFlags", "ImmatureTransparentCoinbaseSpend", "UnshieldedTransparentCoinbaseSpend",
    "WrongConsensusBranchId", "MissingConsensusBranchId", "TesmaraProofSize", "HarvenelProofSize",
};

// A failure that names no upgrade matches whichever upgrade is asked about.
bool upgrade_matches(const std::optional<NetworkUpgrade>& failure, NetworkUpgrade u) {
  return !failure || *failure == u;
}

// Transactions built for the previous or the next upgrade are expected close to an activation.
bool in_upgrade_grace_window(const NetworkView& network, std::uint32_t height,
                             const std::optional<NetworkUpgrade>& upgrade) {
  const auto& acts = network.activations;
  std::optional<std::size_t> at;
  // Finds the last activation at or below height, which relies on the list being sorted by
  // ascending height. A height before the first activation has no window.
  for (std::size_t i = 0; i < acts.size(); ++i)
    if (acts[i].height <= height) at = i;
  if (!at) return false;
  // Clamped to 1 so that a zero spacing cannot divide by zero. The window spans 3000 seconds of
  // blocks: a spacing of 75 gives 40.
  const auto spacing = std::max<std::uint32_t>(acts[*at].target_spacing_seconds, 1);
  const std::uint32_t blocks = 3000 / spacing;
  // With a window of 40 and an activation at 1000, heights 1000 to 1039 still excuse the previous
  // upgrade and 1040 does not. The subtraction cannot wrap, because the loop chose an activation
  // no higher than height.
  if (*at > 0 && upgrade_matches(upgrade, acts[*at - 1].upgrade) && height - acts[*at].height < blocks) return true;
  // The side before an activation is inclusive: with the next one at 1000 and a window of 40,
  // height 960 is already excused.
  if (*at + 1 < acts.size()) {
    const auto& next = acts[*at + 1];
    if (upgrade_matches(upgrade, next.upgrade) && next.height - height <= blocks) return true;
  }
  return false;
}

// Accepts a null reply, so callers need not check whether anyone is waiting.
void send_reply(const ReplySender& reply, QueueResult result) {
  if (!reply) return;
  try {
    reply->set_value(std::move(result));
  } catch (const std::future_error&) {
    // Already answered: the first answer stands.
  }
}

double seconds_since(const platform::Clock& clock, platform::Clock::time_point start) {
  return std::chrono::duration<double>(clock.now() - start).count();
}

}  // namespace

// Gives the reason label of the failed-verification counter. Timeouts are a separate outcome kind
// and get their label in process.
const char* TxDownloadVerifyError::kind_label() const {
  switch (kind) {
    case Kind::InState: return "in_state";
    case Kind::StateError: return "state_error";
    case Kind::DownloadFailed: return "download_failed";
    case Kind::Cancelled: return "cancelled";
    case Kind::Invalid: return "invalid";
    case Kind::NonStandard: return "non_standard";
  }
  return "cancelled";
}

// Decides whether a failed download is worth reporting to its advertiser's cost. Only Invalid
// failures with a known advertiser and a listed error name qualify, and failures that an upgrade
// near the current height can explain are excused.
std::optional<MisbehaviourReport> misbehaviour_report(const TxDownloadVerifyError& f, const UnminedTxKey& id,
                                                      const NetworkView& network) {
  if (f.kind != TxDownloadVerifyError::Kind::Invalid || !f.advertiser_addr) return std::nullopt;
  const std::string& name = f.error.name;
  // Matched by exact text, so renaming an error without updating kReportable silently stops its
  // reports.
  if (std::find(kReportable.begin(), kReportable.end(), name) == kReportable.end()) return std::nullopt;
  const bool wrong_branch = name == "WrongConsensusBranchId" && f.network_upgrade.has_value();
  // Script failures are considered for the window only when the upgrade is unknown; with a known
  // upgrade they are reported at any height.
  const bool script = name == "Script" && !f.network_upgrade.has_value();
  if ((wrong_branch || script) && f.height) {
    if (in_upgrade_grace_window(network, *f.height, f.network_upgrade)) return std::nullopt;
  }
  // A peer may already follow an upgrade that activates later or that this network does not list,
  // so outside the window too such a branch id is not held against it.
  if (wrong_branch && f.height) {
    // An upgrade that this network has not activated by that height.
    const auto it = std::find_if(network.activations.begin(), network.activations.end(),
                                 [&](const UpgradeActivation& a) { return a.upgrade == *f.network_upgrade; });
    if (it == network.activations.end() || it->height > *f.height) return std::nullopt;
  }
  return MisbehaviourReport{*f.advertiser_addr, 100,
                            "invalid mempool transaction " + id.display() + ": " + f.error.message};
}

Mempool::Mempool(Config config, NetworkView network, MempoolNeighbours neighbours, StorageOptions storage_options)
    : config_(std::move(config)),
      network_(std::move(network)),
      n_(std::move(neighbours)),
      storage_options_(std::move(storage_options)) {
  // Must precede the may_activate call below, which reads the clock when it judges the age of the
  // tip.
  if (!n_.clock) n_.clock = platform::system_clock();
  (void)may_activate();
}

Mempool::~Mempool() = default;

// An empty result means the mempool is inactive.
std::optional<BlockHash> Mempool::last_seen_tip_hash() const {
  if (!enabled_) return std::nullopt;
  return enabled_->last_seen_tip_hash;
}

// True when sync is close to the tip and the network is either configured or has a recent tip
// block. Otherwise the debug height decides, and without that setting or a known tip height the
// answer is no.
bool Mempool::may_activate() {
  if (n_.sync_status.is_close_to_tip()) {
    if (network_.configured) return true;
    if (auto t = n_.chain_tip.best_tip_block_time(); t && n_.clock->wall_now() - *t <= kRecentTipAge) return true;
  }
  if (config_.debug_enable_at_height) {
    if (auto h = n_.chain_tip.best_tip_height()) {
      const bool on = *h >= *config_.debug_enable_at_height;
      // Logged only while the mempool is inactive; otherwise each poll above the debug height
      // would repeat the message.
      if (on && !enabled_)
        platform::log::event(platform::log::Level::Info, kMempoolServiceTarget, "enabling mempool for debugging",
                             {{"best_tip_height", *h}, {"enable_at_height", *config_.debug_enable_at_height}});
      return on;
    }
  }
  return false;
}

// Builds a fresh queue and storage for the given tip. The new state is completed before it is
// placed in enabled_, so other methods do not see it half filled.
void Mempool::activate(const TipUpdate& update) {
  const std::uint32_t datacarrier = config_.max_datacarrier_bytes.value_or(kDefaultMaxDatacarrierBytes);
  auto state = std::make_unique<Enabled>();
  state->downloads = n_.downloads(DownloadSettings{config_.reject_shielded_pools, datacarrier,
                                                   network_.is_brelm_production()});
  state->storage = std::make_unique<Storage>(config_, n_.scripts, n_.zavi, storage_options_);
  // Uses the same production flag as the download settings, so the download checks and the stored
  // set agree on which rules apply.
  state->storage->verified_set().set_zavi_rules_enabled(network_.is_brelm_production());
  state->last_seen_tip_hash = update.hash;
  // Destroys any earlier state before the new one takes its place; both poll_ready and reset
  // arrive with enabled_ already empty.
  enabled_.reset();
  enabled_ = std::move(state);
}

// Rebuilds the mempool at a new tip and verifies its contents again, since earlier results may not
// hold on the new chain. Needs enabled_ to be set.
void Mempool::reset(const TipUpdate& update) {
  platform::log::event(platform::log::Level::Info, kMempoolServiceTarget,
                       "resetting mempool: switched best chain, skipped blocks, or activated network upgrade",
                       {{"tip_height", update.height}});
  // Everything to retry must be copied out before enabled_ is reset, because storage and queue are
  // destroyed with it. Stored members carry no reply, since their callers were answered on
  // admission.
  std::vector<PendingRequest> retries;
  for (const auto& [_, v] : enabled_->storage->verified_set().members())
    retries.push_back(PendingRequest{v.unmined(), nullptr});
  // Requests already refused stay refused: their callers were told so, and one verified again at the new
  // tip could be admitted after its sender was told it failed. A caller still waiting keeps waiting.
  for (auto& p : enabled_->downloads->take_pending_requests()) retries.push_back(std::move(p));
  // Comes after take_pending_requests, which marked the running tasks finished, so destroying the
  // old queue does not answer their callers with a cancellation.
  enabled_.reset();
  activate(update);
  platform::log::event(platform::log::Level::Info, kMempoolServiceTarget,
                       "re-verifying mempool transactions after a chain fork", {{"transactions", retries.size()}});
  // Retries have no source, so they use no peer slots. Former members come first, so if the new
  // queue fills up it is the pending requests that are refused.
  for (auto& r : retries) {
    auto queued = enabled_->downloads->download_if_needed_and_verify(std::move(r.request), std::nullopt, r.reply);
    // A refused request never became a task, so nobody else would answer its caller.
    if (!queued.ok()) send_reply(r.reply, platform::err(QueueError::of(queued.error())));
  }
}

// Advances the mempool by one step and should be called repeatedly. may_activate only controls
// switching on: once enabled, the mempool goes on processing even if the node falls behind again.
void Mempool::poll_ready() {
  const bool may = may_activate();
  if (!may && !enabled_) return;
  const auto update = n_.chain_tip.last_tip_change();
  bool just_changed = false;
  // Activation needs a tip update, because the new state records that tip's hash.
  if (may && update && !enabled_) {
    platform::log::event(platform::log::Level::Info, kMempoolServiceTarget,
                         "activating mempool: Norla is close to the tip", {{"tip_height", update->height}});
    activate(*update);
    just_changed = true;
  }
  if (!enabled_) return;
  // A Reset update that has just caused the activation needs no second rebuild, as the fresh state
  // already stands at that tip.
  if (update && update->kind == TipUpdate::Kind::Reset && !just_changed) {
    reset(*update);
    // process is skipped on this poll; outcomes of the retried transactions are taken on a later
    // one.
    return;
  }
  process(update);
}

// Drains the outcomes first, then applies a Grow block, then expires, and sends the collected
// changes last, when storage has settled. Needs enabled_ to be set.
void Mempool::process(const std::optional<TipUpdate>& update) {
  Storage& storage = *enabled_->storage;
  DownloadQueue& downloads = *enabled_->downloads;
  UnminedTxKeySet added, invalidated, mined;
  // Read once, so that all outcomes of this pass and the expiry step are judged against the same
  // height.
  const auto best = n_.chain_tip.best_tip_height();

  while (auto outcome = downloads.next_outcome()) {
    switch (outcome->kind) {
      case DownloadOutcome::Kind::VerifiedTx: {
        // For example, a transaction verified at tip 100 while best is 101 goes back to the queue.
        // next_outcome has already dropped its handle, so the new request is not a duplicate. The
        // sender hears nothing until the second result.
        if (best != outcome->tip_height) {
          // The chain moved during verification: verify again at the new tip, keeping the reply.
          GossipedTx again = outcome->tx->unmined();
          (void)downloads.download_if_needed_and_verify(std::move(again), std::nullopt, outcome->reply);
          break;
        }
        // Copied now because the next statement moves the transaction into storage.
        const UnminedTxKey id = outcome->tx->id();
        auto r = storage.insert_verified(std::move(*outcome->tx), outcome->spent_mempool_outpoints, best);
        if (r.ok()) {
          added.insert(id);
          // An empty result means success. Only this case answers callers here; failures and
          // timeouts were answered when their task ended.
          send_reply(outcome->reply, {});
        } else {
          invalidated.insert(id);
          send_reply(outcome->reply, platform::err(QueueError::of(r.error())));
        }
        break;
      }
      // Unlike a failure, a timeout is not stored as a download failure, because it says nothing
      // about the transaction itself.
      case DownloadOutcome::Kind::TimedOutTx:
        platform::log::event(platform::log::Level::Info, kMempoolServiceTarget,
                             "mempool transaction failed to verify due to timeout", {{"tx_id", outcome->id.display()}});
        invalidated.insert(outcome->id);
        platform::metrics::increment_counter("mempool.failed.verify.tasks.total", {{"reason", "timeout"}});
        break;
      case DownloadOutcome::Kind::FailedTx: {
        // The advertiser is reported only if the optional hook is set, and the hook's own result
        // does not affect the rest of the handling.
        if (auto report = misbehaviour_report(outcome->error, outcome->id, network_); report && n_.try_report_misbehaviour)
          (void)n_.try_report_misbehaviour(std::move(*report));
        platform::metrics::increment_counter("mempool.failed.verify.tasks.total",
                                             {{"reason", outcome->error.kind_label()}});
        invalidated.insert(outcome->id);
        // Failures other than Invalid and NonStandard, such as a cancelled download, keep the
        // default kind and carry no further reason.
        DownloadFailure failure;
        if (outcome->error.kind == TxDownloadVerifyError::Kind::Invalid) {
          failure.kind = DownloadFailure::Kind::Verification;
          failure.verification = outcome->error.error;
        } else if (outcome->error.kind == TxDownloadVerifyError::Kind::NonStandard) {
          failure.kind = DownloadFailure::Kind::NonStandard;
          failure.non_standard = outcome->error.non_standard;
        }
        storage.remember_download_failure(outcome->id, failure);
        break;
      }
    }
  }

  if (update && update->kind == TipUpdate::Kind::Grow) {
    const auto start = n_.clock->now();
    // Built before last_seen_tip_hash moves on, so it pairs the hash seen before this block with
    // the block's own hash and parent.
    const BlockContext ctx{enabled_->last_seen_tip_hash, update->block.hash, update->block.previous_block_hash};
    enabled_->last_seen_tip_hash = update->block.hash;
    TxHashSet mined_ids;
    for (const auto& t : update->block.transactions) mined_ids.insert(t->hash());
    // Runs after the outcome loop, so the outcomes of downloads cancelled here are taken on a
    // later pass.
    downloads.cancel_mined(mined_ids);
    storage.verified_set().dependency_graph().forget_mined_parents(mined_ids);
    auto removed = storage.remove_mined_and_conflicting(mined_ids, update->block.transactions, ctx);
    storage.prune_tip_rejections();
    storage.publish_rejection_gauges();
    platform::metrics::record_histogram("mempool.tip_cleanup.duration_seconds", {}, seconds_since(*n_.clock, start));
    mined.merge(removed.mined);
    invalidated.merge(removed.invalidated);
  }

  if (best) {
    const auto start = n_.clock->now();
    for (const auto& id : storage.expire_transactions(*best)) {
      // A transaction admitted in this pass may expire at once; removing it from added keeps it
      // from being announced as available.
      added.erase(id);
      invalidated.insert(id);
    }
    platform::metrics::record_histogram("mempool.expiry.duration_seconds", {}, seconds_since(*n_.clock, start));
  }

  // Empty sets send nothing. Added goes first, so if an id was admitted and then removed in the
  // same pass, a listener sees the removal last.
  if (n_.on_change) {
    if (!added.empty()) n_.on_change(MempoolChange{MempoolChange::Kind::Added, std::move(added)});
    if (!invalidated.empty()) n_.on_change(MempoolChange{MempoolChange::Kind::Invalidated, std::move(invalidated)});
    if (!mined.empty()) n_.on_change(MempoolChange{MempoolChange::Kind::Mined, std::move(mined)});
  }
}

// ---- requests ----

platform::Result<MempoolResponse, MempoolServiceError> Mempool::call(MempoolRequest req) {
  using R = platform::Result<MempoolResponse, MempoolServiceError>;
  const platform::log::Span span = platform::log::info_span(kMempoolServiceTarget, "mempool");
  const platform::log::SpanGuard entered = span.enter();
  // Each request type maps to one handler. Some handlers return an error while the mempool is
  // inactive and others an empty answer, and this dispatch passes either through unchanged.
  return std::visit(
      [&](auto&& r) -> R {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, request::TransactionIds>) {
          return MempoolResponse{response::TransactionIds{transaction_ids()}};
        } else if constexpr (std::is_same_v<T, request::TransactionsByUnminedId>) {
          return MempoolResponse{response::TransactionList{transactions_by_unmined_id(r.ids)}};
        } else if constexpr (std::is_same_v<T, request::TransactionsByMinedId>) {
          return MempoolResponse{response::TransactionList{transactions_by_mined_id(r.ids)}};
        } else if constexpr (std::is_same_v<T, request::VerifiedTransactionsForBlock>) {
          return MempoolResponse{response::VerifiedTransactionsForBlock{verified_transactions_for_block(r.ids, r.tip_hash)}};
        } else if constexpr (std::is_same_v<T, request::WaitForOutput>) {
          auto w = wait_for_output(r.outpoint);
          if (!w.ok()) return platform::err(w.error());
          return MempoolResponse{response::UnspentOutput{std::move(w).value()}};
        } else if constexpr (std::is_same_v<T, request::TransactionWithDependencies>) {
          auto d = transaction_with_dependencies(r.id);
          if (!d.ok()) return platform::err(d.error());
          return MempoolResponse{response::TransactionWithDependencies{std::move(d->first), std::move(d->second)}};
        } else if constexpr (std::is_same_v<T, request::FullTransactions>) {
          auto f = full_transactions();
          if (!f.ok()) return platform::err(f.error());
          return MempoolResponse{std::move(f).value()};
        } else if constexpr (std::is_same_v<T, request::RejectedIds>) {
          return MempoolResponse{response::RejectedIds{rejected_ids(r.ids)}};
        } else if constexpr (std::is_same_v<T, request::QueueWithReplies>) {
          return MempoolResponse{response::QueueResults{queue_with_replies(std::move(r.txs))}};
        } else if constexpr (std::is_same_v<T, request::QueueFromPeer>) {
          // Peers get an empty result list whatever happened; refusals are not reported back to
          // them.
          queue_from_peer(std::move(r.txs), r.advertiser);
          return MempoolResponse{response::QueueResults{}};
        } else if constexpr (std::is_same_v<T, request::CheckQueue>) {
          check_queue();
          return MempoolResponse{response::CheckedQueue{}};
        } else if constexpr (std::is_same_v<T, request::QueueStats>) {
          return MempoolResponse{queue_stats()};
        } else if constexpr (std::is_same_v<T, request::UnspentOutput>) {
          auto o = unspent_output(r.outpoint);
          if (!o.ok()) return platform::err(o.error());
          return MempoolResponse{std::move(o).value()};
        } else {
          // The last branch serves the one remaining request type, so a new alternative needs its
          // own branch above it.
          auto [spent, tip] = spent_outpoints(r.outpoints);
          return MempoolResponse{response::SpentOutpoints{std::move(spent), tip}};
        }
      },
      std::move(req));
}

UnminedTxKeySet Mempool::transaction_ids() const {
  UnminedTxKeySet ids;
  if (!enabled_) return ids;
  for (const auto& [_, v] : enabled_->storage->verified_set().members()) ids.insert(v.id());
  return ids;
}

// Walks the requested ids, so the result follows their order and leaves out unknown ones.
std::vector<tx::UnminedTx> Mempool::transactions_by_unmined_id(const UnminedTxKeySet& ids) const {
  std::vector<tx::UnminedTx> out;
  if (!enabled_) return out;
  const auto& verified = enabled_->storage->verified_set().members();
  for (const auto& id : ids)
    if (const tx::UnminedTx* held = verified_transaction_by_unmined_id(verified, id)) out.push_back(*held);
  return out;
}

std::vector<tx::UnminedTx> Mempool::transactions_by_mined_id(const TxHashSet& ids) const {
  std::vector<tx::UnminedTx> out;
  if (!enabled_) return out;
  // Walks the stored members instead, so the result follows storage order.
  for (const auto& [id, v] : enabled_->storage->verified_set().members())
    if (ids.contains(id)) out.push_back(v.unmined());
  return out;
}

// Works only for the tip the mempool itself last saw. Being inactive, asking for too many ids or
// naming another tip all give an empty map; an oversized request is not cut down to the limit.
// Unknown ids are left out, so callers should compare the result with what they asked for.
std::map<TxHash, VerifiedMempoolTx> Mempool::verified_transactions_for_block(const std::vector<TxHash>& ids,
                                                                             const BlockHash& tip_hash) const {
  std::map<TxHash, VerifiedMempoolTx> out;
  if (!enabled_ || ids.size() > kMaxBlockTransactionsRequest || tip_hash != enabled_->last_seen_tip_hash) return out;
  for (const auto& id : ids)
    if (const auto* v = enabled_->storage->verified_set().find(id)) out.emplace(id, *v);
  return out;
}

platform::Result<OutputWaiter, MempoolServiceError> Mempool::wait_for_output(const OutPoint& outpoint) {
  if (!enabled_) return platform::err(MempoolServiceError(mempool_service_error::NotActive{}));
  Storage& s = *enabled_->storage;
  // The waiter is queued before the lookup, so an output already in the mempool answers it through
  // the same path as one that arrives later.
  OutputWaiter waiter = s.pending_outputs().queue(outpoint);
  if (const auto* out = s.verified_set().created_output(outpoint)) s.pending_outputs().respond(outpoint, *out);
  return waiter;
}

platform::Result<std::pair<VerifiedMempoolTx, TxHashSet>, MempoolServiceError> Mempool::transaction_with_dependencies(
    const TxHash& id) const {
  if (!enabled_) return platform::err(MempoolServiceError(mempool_service_error::NotActive{}));
  const auto& set = enabled_->storage->verified_set();
  const auto* v = set.find(id);
  if (!v) return platform::err(MempoolServiceError(mempool_service_error::NotFound{}));
  const auto* parents = set.dependency_graph().parents(id);
  // A transaction with no recorded parents yields an empty set, not an error.
  return std::pair<VerifiedMempoolTx, TxHashSet>(*v, parents ? *parents : TxHashSet{});
}

platform::Result<FullTransactionList, MempoolServiceError> Mempool::full_transactions() const {
  if (!enabled_) return platform::err(MempoolServiceError(mempool_service_error::NotActive{}));
  const auto& set = enabled_->storage->verified_set();
  FullTransactionList list;
  for (const auto& [_, v] : set.members()) list.transactions.push_back(v);
  list.parents_of = set.dependency_graph().parents_of();
  list.children_of = set.dependency_graph().children_of();
  list.last_seen_tip_hash = enabled_->last_seen_tip_hash;
  return list;
}

// Returns the subset of ids that have a recorded rejection. While the mempool is inactive the set
// is empty, which does not mean that the ids are acceptable.
UnminedTxKeySet Mempool::rejected_ids(const UnminedTxKeySet& ids) const {
  UnminedTxKeySet out;
  if (!enabled_) return out;
  for (const auto& id : ids)
    if (enabled_->storage->lookup_rejection(id)) out.insert(id);
  return out;
}

// Returns one result per input in the same order, so entry i belongs to txs[i]. An error means the
// transaction was not queued; a receiver gives the final answer once verification and storage are
// done.
std::vector<platform::Result<ReplyReceiver, MempoolError>> Mempool::queue_with_replies(std::vector<GossipedTx> txs) {
  std::vector<platform::Result<ReplyReceiver, MempoolError>> out;
  out.reserve(txs.size());
  for (auto& g : txs) {
    if (!enabled_) {
      out.emplace_back(platform::err(MempoolError::of(MempoolError::Kind::Disabled)));
      continue;
    }
    // The id is read here, before g is moved into the queue below.
    if (auto checked = enabled_->storage->check_before_queueing(gossiped_id(g)); !checked.ok()) {
      out.emplace_back(platform::err(checked.error()));
      continue;
    }
    auto reply = std::make_shared<std::promise<QueueResult>>();
    // The future is taken before queueing, because the job may end and answer the promise before
    // the call returns.
    ReplyReceiver receiver = reply->get_future();
    auto queued = enabled_->downloads->download_if_needed_and_verify(std::move(g), std::nullopt, reply);
    if (!queued.ok()) {
      out.emplace_back(platform::err(queued.error()));
      continue;
    }
    out.emplace_back(std::move(receiver));
  }
  return out;
}

// Queues without replies and silently skips what is refused. Passing the advertiser makes each
// request count against that address's limit.
void Mempool::queue_from_peer(std::vector<GossipedTx> txs, std::optional<PeerSocketAddr> advertiser) {
  if (!enabled_) return;
  for (auto& g : txs) {
    if (!enabled_->storage->check_before_queueing(gossiped_id(g)).ok()) continue;
    (void)enabled_->downloads->download_if_needed_and_verify(std::move(g), advertiser, nullptr);
  }
}

// Only prunes waiting output requests; finished downloads are collected by poll_ready through
// process.
void Mempool::check_queue() {
  if (enabled_) enabled_->storage->pending_outputs().prune();
}

QueueStatistics Mempool::queue_stats() const {
  QueueStatistics s;
  if (!enabled_) return s;
  const auto& set = enabled_->storage->verified_set();
  s.transaction_count = set.size();
  s.total_serialized_size = set.serialized_bytes();
  // Repeats the serialized size, so usage does not include memory overhead.
  s.usage = set.serialized_bytes();
  return s;
}

platform::Result<OutputStatus, MempoolServiceError> Mempool::unspent_output(const OutPoint& outpoint) const {
  if (!enabled_) return platform::err(MempoolServiceError(mempool_service_error::NotActive{}));
  const auto& set = enabled_->storage->verified_set();
  OutputStatus status;
  // Checked first, so an output both created and spent inside the mempool is reported as Spent,
  // without its value or the tip hash.
  if (set.spends(outpoint)) {
    status.kind = OutputStatus::Kind::Spent;
    return status;
  }
  const auto* creator = set.find(outpoint.hash);
  const auto* out = set.created_output(outpoint);
  // An output unknown to the mempool keeps the default status; that is not an error.
  if (!creator || !out) return status;
  status.kind = OutputStatus::Kind::Created;
  status.output = *out;
  const auto v = creator->transaction().version();
  using VK = tx::TxVersion::Kind;
  // Kinds other than the four tested fall through to 6, so a newly added version kind would also
  // be reported as 6.
  status.version = v.kind == VK::Mulvec ? v.mulvec_number
                   : v.kind == VK::V3   ? 3
                   : v.kind == VK::V4   ? 4
                   : v.kind == VK::V5   ? 5
                                        : 6;
  status.tip_hash = enabled_->last_seen_tip_hash;
  return status;
}

// The tip hash tells two empty answers apart: without one the mempool is inactive, with one none
// of the outpoints is spent in it.
std::pair<std::unordered_set<OutPoint, tp::OutPointHasher>, std::optional<BlockHash>> Mempool::spent_outpoints(
    const std::vector<OutPoint>& outpoints) const {
  std::unordered_set<OutPoint, tp::OutPointHasher> spent;
  if (!enabled_) return {spent, std::nullopt};
  for (const auto& op : outpoints)
    if (enabled_->storage->verified_set().spends(op)) spent.insert(op);
  return {spent, enabled_->last_seen_tip_hash};
}

}  // namespace norlad::components::mempool
