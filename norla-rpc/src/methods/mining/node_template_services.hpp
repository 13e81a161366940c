#pragma once
// The node's services behind one getblocktemplate call, shared by the method handle's members and the
// precompute task: the state and mempool reads, the DRP-317 selection over the mempool, the proposal check
// through the router, the waits on the published template and the long-poll events.
#include <chrono>
#include <memory>
#include <optional>

#include "norla_rpc/methods/types/get_block_template/mining.hpp"
#include "norla_rpc/methods/mining/template_serving.hpp"
#include "norla_rpc/methods/node_rpc.hpp"
#include "norla_rpc/methods/types/get_block_template/drp317.hpp"
#include "norla_rpc/methods/types/get_block_template/request.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_consensus/router/router.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "platform/panic.hpp"

namespace norla_rpc::mining_detail {

namespace tx = norla_chain::transaction;
using Clock = std::chrono::steady_clock;
using norla_state::ReadRequest;
using norla_state::response::ReadResponse;

class TipSource final : public ChainTipSource {
 public:
  explicit TipSource(const std::optional<ChainTipHandle>& tip) : tip_(tip) {}
  std::optional<BestTip> best_tip() const override {
    if (!tip_) return std::nullopt;
    auto t = tip_->chain_tip_height_and_time();
    if (!t) return std::nullopt;
    return BestTip{t->first.value, norla_chain::datetime_unix_seconds(t->second)};
  }

 private:
  const std::optional<ChainTipHandle>& tip_;
};

class SyncSource final : public SyncStatusSource {
 public:
  explicit SyncSource(const std::shared_ptr<const SyncStatusSource>& s) : s_(s) {}
  // A handle without a syncer (tests, a node that does not sync) counts as at the tip.
  bool is_close_to_tip() const override { return !s_ || s_->is_close_to_tip(); }
  bool is_catching_up() const override { return s_ && s_->is_catching_up(); }

 private:
  const std::shared_ptr<const SyncStatusSource>& s_;
};

inline TemplateChainInfo chain_info_of(const norla_state::response::GetBlockTemplateChainInfo& c) {
  TemplateChainInfo t;
  t.tip_hash = c.tip_hash.bytes;
  t.tip_height = c.tip_height.value;
  t.chain_history_root = c.chain_history_root;
  t.expected_difficulty = c.expected_difficulty;
  t.cur_time = c.cur_time.timestamp();
  t.min_time = c.min_time.timestamp();
  t.max_time = c.max_time.timestamp();
  t.nsm_pool = static_cast<std::uint64_t>(c.chain_value_pools.nsm().value());
  return t;
}

// The services of one getblocktemplate call (and of the template requests of block generation).
class NodeTemplateServices final : public TemplateRequestServices,
                                   public ProposalServices,
                                   public PrecomputedTemplateServices,
                                   public LongPollEvents {
 public:
  explicit NodeTemplateServices(const NodeRpc& rpc)
      : rpc_(rpc), handler_(rpc.block_template_handler()), mempool_deadline_(Clock::now() + std::chrono::seconds(1)) {
    if (rpc.latest_chain_tip()) {
      tip_.emplace(*rpc.latest_chain_tip());
      tip_->add_notifier(wake_);
    }
  }

  // ---- template requests ----
  std::uint32_t now_seconds() override {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  }
  std::optional<BlockTemplate> precomputed_template(const std::optional<LongPollId>& client,
                                                    std::uint32_t request_started) override {
    return serve_precomputed_template(handler_.published_template, handler_.miner_setup, rpc_.network(), *this, client,
                                      request_started);
  }
  void mark_tip_seen() override {
    // A change seen before the mark is in what the caller reads next; only a later one counts.
    tip_changed_ = false;
    if (tip_) tip_->mark_best_tip_seen();
  }
  ChainInfoAnswer chain_info() override {
    ChainInfoAnswer a;
    if (!rpc_.read_state()) {
      a.error = ServiceError{"the state service is not available", "\"the state service is not available\""};
      return a;
    }
    auto r = rpc_.read_state()->call(ReadRequest::ChainInfo{});
    if (!r.ok()) {
      a.error = ServiceError{r.error().message, debug_quote(r.error().message)};
      return a;
    }
    const auto* info = r->get_if<ReadResponse::ChainInfo>();
    if (info == nullptr) platform::panic("internal error: entered unreachable code: unmatched response to a chain info request");
    a.info = chain_info_of(info->info);
    return a;
  }
  MempoolAnswer full_transactions(bool subscribe) override {
    // One subscription for the whole call, taken before its first template is built, and the one-second
    // deadline of its start: an addition while a later template is being built is still queued for the
    // wait after it, and ends that wait at once once the call is a second old.
    if (subscribe && !notices_ && rpc_.mempool_change_sender()) {
      notices_.emplace(rpc_.mempool_change_sender()->subscribe());
      notices_->add_notifier(wake_);
    }
    MempoolAnswer a;
    if (!rpc_.mempool()) {
      a.error = ServiceError{std::string(node_mempool::kNotActiveError), ""};
      return a;
    }
    auto r = rpc_.mempool()->call(node_mempool::request::FullTransactions{});
    if (!r.ok()) {
      a.error = ServiceError{r.error().message(), debug_quote(r.error().message())};
      return a;
    }
    const auto* list = std::get_if<node_mempool::FullTransactionList>(&*r);
    if (list == nullptr)
      platform::panic("internal error: entered unreachable code: unmatched response to a mempool::FullTransactions request");
    for (const auto& v : list->transactions) a.transactions.push_back(v.accepted);
    for (const auto& [id, parents] : list->parents_of)
      for (const auto& p : parents) a.dependencies.parents[id.bytes].push_back(p.bytes);
    for (const auto& [id, children] : list->children_of)
      for (const auto& c : children) a.dependencies.dependents[id.bytes].push_back(c.bytes);
    a.last_seen_tip = list->last_seen_tip_hash.bytes;
    return a;
  }
  LongPollWake wait(std::optional<std::uint32_t> max_time_wait) override {
    std::optional<std::chrono::seconds> timer;
    if (max_time_wait) timer = std::chrono::seconds(*max_time_wait);
    return template_long_poll_wait(*this, mempool_deadline_, timer);
  }
  platform::Result<std::vector<tx::AcceptedMempoolTx>, SelectionError> select(std::uint32_t next_height,
                                                                              const MempoolAnswer& offered,
                                                                              const ReissuanceInputs& reissuance) override {
    if (!handler_.miner_setup) return platform::err(SelectionError(selection_error::NoMinerSetup{}));
    const CoinbaseCache::ReserveKey reserve =
        reissuance.active ? CoinbaseCache::ReserveKey(reissuance.nsm_reserve) : std::nullopt;
    auto selected = select_mempool_transactions(rpc_.network(), next_height, *handler_.miner_setup,
                                                offered.transactions, offered.dependencies,
                                                handler_.coinbase_cache.get(), reissuance.active, reserve,
                                                handler_.provers);
    if (!selected.ok()) return platform::err(SelectionError(selection_error::Coinbase{std::move(selected).error()}));
    return std::move(*selected);
  }
  std::optional<Hash32> zavi_state_value(const Hash32& reference) override {
    // Pinned to the reference: the state answers only at that tip, and its answer names the tip it read.
    if (!rpc_.read_state()) return std::nullopt;
    norla_state::zavi::ZaviStateQuery query;
    query.at_blockhash = norla_chain::block::Hash{reference};
    auto r = rpc_.read_state()->call(ReadRequest::ZaviState{std::move(query)});
    if (!r.ok()) return std::nullopt;
    const auto* state = r->get_if<ReadResponse::ZaviState>();
    if (state == nullptr)
      platform::panic("internal error: entered unreachable code: unmatched response to a zAVI state request");
    return state->reading.tip.hash.bytes;
  }
  void record_build_duration(double seconds) override {
    platform::metrics::record_histogram("rpc.getblocktemplate.build.duration_seconds", {}, seconds);
  }

  // ---- proposals ----
  std::optional<ServiceError> verifier_ready() override {
    if (!handler_.router) return ServiceError{"the block verifier router is not available", ""};
    return std::nullopt;
  }
  std::optional<ServiceError> verify_proposal(std::shared_ptr<const norla_chain::block::Block> block) override {
    if (!handler_.router) return ServiceError{"the block verifier router is not available", ""};
    auto answer = handler_.router->verify(norla_consensus::router::Request::proposal(std::move(block)));
    if (answer.ok()) return std::nullopt;
    return ServiceError{answer.error().message(), answer.error().debug()};
  }

  // ---- precomputed templates ----
  std::optional<Hash32> state_tip_hash() override {
    if (!rpc_.read_state()) return std::nullopt;
    auto r = rpc_.read_state()->call(ReadRequest::Tip{});
    if (!r.ok()) return std::nullopt;
    const auto* tip = r->get_if<ReadResponse::Tip>();
    if (tip == nullptr) platform::panic("internal error: entered unreachable code: unmatched response to a tip request");
    if (!tip->tip) return std::nullopt;
    return tip->tip->hash.bytes;
  }
  bool wait_template_changed(PublishedTemplate::Receiver& receiver, std::chrono::nanoseconds limit) override {
    return receiver.wait_changed_for(std::chrono::duration_cast<std::chrono::milliseconds>(limit) + std::chrono::milliseconds(1));
  }
  TemplateEvent wait_template_event(PublishedTemplate::Receiver& receiver,
                                    std::optional<std::chrono::nanoseconds> timer) override {
    const auto deadline = timer ? std::optional<Clock::time_point>(Clock::now() + *timer) : std::nullopt;
    receiver.add_notifier(wake_);
    for (;;) {
      const auto seen = wake_->generation();
      if (tip_) {
        auto changed = tip_->best_tip_changed_for(std::chrono::nanoseconds::zero());
        if (changed) return changed->ok() ? TemplateEvent::TipChanged : TemplateEvent::Closed;
      }
      if (receiver.has_changed()) return TemplateEvent::TemplatePublished;
      if (deadline && Clock::now() >= *deadline) return TemplateEvent::Timer;
      if (deadline) {
        wake_->wait_until(seen, *deadline);
      } else {
        wake_->wait(seen, std::stop_token{});
      }
    }
  }

  // ---- long-poll events ----
  bool mempool_addition_received() override {
    // The long-poll wait looks at this event first on each turn: what is told from here on ends the idle.
    idle_seen_ = wake_->generation();
    if (!notices_) return false;
    bool addition = false;
    while (auto item = notices_->try_recv()) {
      if (const auto* change = std::get_if<node_mempool::MempoolChange>(&*item)) {
        if (change->kind == node_mempool::MempoolChange::Kind::Added) addition = true;
      } else if (std::holds_alternative<node_mempool::ChangeLagged>(*item)) {
        addition = true;
      } else {
        notices_.reset();  // closed: this event never happens
        break;
      }
    }
    return addition;
  }
  bool tip_changed() override {
    if (!tip_) return false;
    auto changed = tip_->best_tip_changed_for(std::chrono::nanoseconds(0));
    if (changed && changed->ok()) {
      tip_changed_ = true;
      return true;
    }
    return tip_changed_;
  }
  Clock::time_point now() override { return Clock::now(); }
  void idle(Clock::time_point until) override {
    if (until <= Clock::now()) return;
    wake_->wait_until(idle_seen_, until);
  }

 private:
  const NodeRpc& rpc_;
  const TemplateHandler& handler_;
  std::optional<ChainTipHandle> tip_;
  std::optional<node_mempool::ChangeReceiver> notices_;
  Clock::time_point mempool_deadline_;
  bool tip_changed_ = false;  // a tip change taken from the watch since the last `mark_tip_seen`
  // Told by the tip, the mempool notices and the published template, so that waits end when one changes.
  std::shared_ptr<platform::channel::Notifier> wake_ = std::make_shared<platform::channel::Notifier>();
  std::uint64_t idle_seen_ = 0;
};


}  // namespace norla_rpc::mining_detail
