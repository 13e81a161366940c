/*
 * Publishes the current chain tip through a watch channel and tells followers whether each new tip
 * extends the last one they took or forces a reset. The sender accepts finalized and best
 * non-finalized tips, lets the non-finalized side win until it is switched back, and skips
 * unchanged hashes. A watcher reads the newest value, while a change tracker also remembers the
 * last hash it handed out and compares it with the next tip's parent. Since a new tip replaces the
 * old one in the channel, a slow follower can miss tips and then gets a reset. The closing
 * functions wait for a height or feed tips to a sink.
 */
#include "norla_state/service/chain_tip.hpp"

#include <algorithm>

#include "norla_chain/parameters/schedule.hpp"
#include "platform/hex.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"

namespace norla_state::service::chain_tip {

namespace {

std::string hash_text(const std::optional<BlockHash>& hash) {
  return hash ? "Some(" + hash->debug() + ")" : std::string("None");
}
std::string height_text(const std::optional<Height>& height) {
  return height ? "Some(" + height->debug() + ")" : std::string("None");
}

// The block's transaction list, shared with the block itself.
std::shared_ptr<const TransactionList> shared_transactions(const std::shared_ptr<const norla_chain::block::Block>& b) {
  if (!b) return std::make_shared<const TransactionList>();
  // This is shared_ptr's aliasing constructor: the result points at the list but owns the whole
  // block. Nothing is copied, and holding the list keeps the block alive.
  return std::shared_ptr<const TransactionList>(b, &b->transactions);
}

// The setters' span; the fields are recorded once the old tip has been read.
platform::log::Span setter_span(std::string_view name) {
  using platform::log::Field;
  return platform::log::info_span(kChainTipTarget, name,
                                  {Field::empty("old_has_non_finalized_tip"), Field::empty("old_height"),
                                   Field::empty("old_hash"), Field::empty("new_height"), Field::empty("new_hash")});
}

}  // namespace

// Hash and height come from the verified wrapper, time and parent hash from the header. first_seen
// is not set here; ChainTipSender::update stamps it on publishing.
TipBlock TipBlock::from_contextually_verified(const ContextuallyVerifiedBlock& block) {
  BRELM_ASSERT(block.block != nullptr, "a contextually verified block has its block");
  TipBlock t;
  t.hash = block.hash;
  t.height = block.height;
  t.time = block.block->header->time;
  t.transactions = shared_transactions(block.block);
  // A missing hash list becomes an empty one, so readers of this tip get a pointer they can
  // follow.
  t.transaction_hashes = block.transaction_hashes ? block.transaction_hashes
                                                  : std::make_shared<const std::vector<norla_chain::transaction::Hash>>();
  t.previous_block_hash = block.block->header->previous_block_hash;
  return t;
}

TipBlock TipBlock::from_semantically_verified(const SemanticallyVerifiedBlock& block) {
  BRELM_ASSERT(block.block != nullptr, "a semantically verified block has its block");
  TipBlock t;
  t.hash = block.hash;
  t.height = block.height;
  t.time = block.block->header->time;
  t.transactions = shared_transactions(block.block);
  t.transaction_hashes = block.transaction_hashes;
  t.previous_block_hash = block.block->header->previous_block_hash;
  return t;
}

TipBlock TipBlock::from_checkpoint_verified(const CheckpointVerifiedBlock& block) {
  return from_semantically_verified(block.block);
}

// ---- LatestTipWatcher ----

std::optional<Height> LatestTipWatcher::chain_tip_height() const {
  auto v = receiver_.borrow();
  if (!v) return std::nullopt;
  return v->height;
}
// Both values come from one borrow and so belong to the same block. Calling the two single getters
// in turn could straddle a tip change.
std::optional<std::pair<Height, BlockHash>> LatestTipWatcher::chain_tip_height_and_hash() const {
  auto v = receiver_.borrow();
  if (!v) return std::nullopt;
  return std::pair{v->height, v->hash};
}
std::optional<std::pair<Height, DateTime>> LatestTipWatcher::chain_tip_height_and_time() const {
  auto v = receiver_.borrow();
  if (!v) return std::nullopt;
  return std::pair{v->height, v->time};
}
std::optional<BlockHash> LatestTipWatcher::chain_tip_hash() const {
  auto v = receiver_.borrow();
  if (!v) return std::nullopt;
  return v->hash;
}
std::optional<DateTime> LatestTipWatcher::chain_tip_block_time() const {
  auto v = receiver_.borrow();
  if (!v) return std::nullopt;
  return v->time;
}
std::shared_ptr<const std::vector<norla_chain::transaction::Hash>> LatestTipWatcher::chain_tip_transaction_ids() const {
  auto v = receiver_.borrow();
  if (!v) return nullptr;
  return v->transaction_hashes;
}
std::optional<TipBlock> LatestTipWatcher::chain_tip_block() const { return receiver_.borrow(); }

platform::Status<ChannelClosed> LatestTipWatcher::best_tip_changed() {
  const platform::log::Span span = platform::log::info_span(kChainTipTarget, "best_tip_changed");
  const platform::log::SpanGuard entered = span.enter();
  return receiver_.changed();
}

// An empty optional means that no change came in time; a held error means that the channel is
// closed.
std::optional<platform::Status<ChannelClosed>> LatestTipWatcher::best_tip_changed_for(std::chrono::nanoseconds timeout) {
  const platform::log::Span span = platform::log::info_span(kChainTipTarget, "best_tip_changed");
  const platform::log::SpanGuard entered = span.enter();
  return receiver_.changed_for(timeout);
}

std::optional<platform::Status<ChannelClosed>> LatestTipWatcher::best_tip_changed_for(std::chrono::nanoseconds timeout,
                                                                                     const std::stop_token& stop) {
  const platform::log::Span span = platform::log::info_span(kChainTipTarget, "best_tip_changed");
  const platform::log::SpanGuard entered = span.enter();
  return receiver_.changed_for(timeout, stop);
}
// Answers only for the current tip: an older tip's hash gives nothing, even if it was published
// before. The value is inspected in place, so the tip block is not copied.
std::optional<std::chrono::steady_clock::time_point> LatestTipWatcher::chain_tip_first_seen_instant(
    const BlockHash& hash) const {
  return receiver_.inspect([&](const TipValue& v) -> std::optional<std::chrono::steady_clock::time_point> {
    if (!v || v->hash != hash) return std::nullopt;
    return v->first_seen;
  });
}

// ---- ChainTipChange ----

TipChangeAction ChainTipChange::action(const TipBlock& block) const {
  // take_if_new filters out this case before it calls; any other caller has to do the same.
  if (last_change_hash_ && *last_change_hash_ == block.hash) {
    platform::panic("ChainTipSender and ChainTipChange ignore unchanged tips");
  }
  const auto next = block.height.next();
  if (!next) platform::panic("chain tip height is far below Height::MAX");

  const auto reset = TipChangeAction::reset(block.height, block.hash);
  if (!last_change_hash_) return reset;
  // The new tip is not a child of the last one handed out, through a chain switch or skipped tips.
  // If the last was block 100 and blocks 101 and 102 arrive before the next read, 102's parent is
  // 101, so the result is a reset.
  if (*last_change_hash_ != block.previous_block_hash) return reset;
  // The check uses the height after the tip, so the reset comes with the last block before an
  // activation. With an activation at 500, tip 499 resets, while tip 500 can advance again unless
  // 501 is special too.
  if (norla_chain::parameters::is_activation_height(network_, next->value)) return reset;
  // Stays empty when the network is not mainnet and has no parameters, or sets no such height;
  // then this rule causes no reset.
  std::optional<std::uint32_t> soft_fork;
  if (network_.is_mainnet()) {
    soft_fork = MAINNET_TEMPORARY_TESMARA_DISABLING_SOFT_FORK_HEIGHT;
  } else if (const auto* p = network_.parameters()) {
    soft_fork = p->temporary_tesmara_disabling_soft_fork_height();
  }
  if (soft_fork && *soft_fork == next->value) return reset;
  return TipChangeAction::advance(block);
}

std::optional<TipChangeAction> ChainTipChange::take_if_new(const TipValue& value) {
  // An emptied channel leaves last_change_hash_ as it was, so the same tip coming back later is
  // not reported again.
  if (!value) return std::nullopt;
  if (last_change_hash_ && *last_change_hash_ == value->hash) return std::nullopt;
  // Has to run before the hash is overwritten: action compares the new tip with the previous hash
  // and would panic on finding its own.
  auto a = action(*value);
  last_change_hash_ = value->hash;
  return a;
}

platform::log::Span ChainTipChange::span(std::string_view name) const {
  using platform::log::Field;
  const platform::log::Span s =
      platform::log::info_span(kChainTipTarget, name, {Field::empty("last_change_hash"), Field::empty("network")});
  // Skips building the texts when nobody records the span.
  if (s.is_enabled()) {
    // A configured network's debug form is long; it never changes, so it is made once.
    if (network_text_.empty()) network_text_ = network_.debug_string();
    s.record({{"last_change_hash", hash_text(last_change_hash_)}, {"network", network_text_}});
  }
  return s;
}

// Does not wait. A later waiting call may still wake for the tip taken here; take_if_new then
// drops it and the wait goes on.
std::optional<TipChangeAction> ChainTipChange::last_tip_change() {
  const platform::log::Span s = span("last_tip_change");
  const platform::log::SpanGuard entered = s.enter();
  // The copy is taken under the read lock, which is released before the action is worked out.
  const TipValue value = watcher_.receiver().borrow();
  return take_if_new(value);
}

platform::Result<TipChangeAction, ChannelClosed> ChainTipChange::wait_for_tip_change() {
  const platform::log::Span s = span("wait_for_tip_change");
  const platform::log::SpanGuard entered = s.enter();
  // A wake-up may carry an empty value or a tip already handed out, so the wait repeats until
  // there is an action or the channel closes.
  for (;;) {
    auto changed = watcher_.receiver().changed();
    if (!changed.ok()) return platform::err(changed.error());
    const TipValue value = watcher_.receiver().borrow();
    if (auto a = take_if_new(value)) return std::move(*a);
  }
}

std::optional<platform::Result<TipChangeAction, ChannelClosed>> ChainTipChange::wait_for_tip_change_for(
    std::chrono::nanoseconds timeout) {
  // A default-made stop token never reports a stop, which leaves the timeout as the only limit.
  return wait_for_tip_change_for(timeout, std::stop_token{});
}

std::optional<platform::Result<TipChangeAction, ChannelClosed>> ChainTipChange::wait_for_tip_change_for(
    std::chrono::nanoseconds timeout, const std::stop_token& stop) {
  const platform::log::Span s = span("wait_for_tip_change");
  const platform::log::SpanGuard entered = s.enter();
  // The deadline is fixed once so that wake-ups without an action do not extend the wait: with 10
  // seconds given and such a wake-up after 4, about 6 remain.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    // Timeout and stop both give an empty result; a caller that must tell them apart has to ask
    // the token. A timeout of zero ends here before the channel is looked at, which is why
    // try_tip_change polls the receiver itself.
    if (left <= std::chrono::nanoseconds::zero() || stop.stop_requested()) return std::nullopt;
    auto changed = watcher_.receiver().changed_for(left, stop);
    if (!changed) return std::nullopt;
    if (!changed->ok()) return platform::Result<TipChangeAction, ChannelClosed>(platform::err(changed->error()));
    const TipValue value = watcher_.receiver().borrow();
    if (auto a = take_if_new(value)) return platform::Result<TipChangeAction, ChannelClosed>(std::move(*a));
  }
}

std::optional<platform::Result<TipChangeAction, ChannelClosed>> ChainTipChange::try_tip_change() {
  const platform::log::Span s = span("try_tip_change");
  const platform::log::SpanGuard entered = s.enter();
  for (;;) {
    auto changed = watcher_.receiver().changed_for(std::chrono::nanoseconds::zero());
    if (!changed) return std::nullopt;
    if (!changed->ok()) return platform::Result<TipChangeAction, ChannelClosed>(platform::err(changed->error()));
    const TipValue value = watcher_.receiver().borrow();
    if (auto a = take_if_new(value)) return platform::Result<TipChangeAction, ChannelClosed>(std::move(*a));
  }
}

// ---- ChainTipSender ----

void ChainTipSender::record_fields(const platform::log::Span& span, const std::optional<TipBlock>& tip) const {
  if (!span.is_enabled()) return;
  std::optional<Height> old_height;
  std::optional<BlockHash> old_hash;
  // Copies out just the two fields needed for the log. The setters call this before they update,
  // so these are the values about to be replaced.
  sender_.inspect([&](const TipValue& v) {
    if (v) {
      old_height = v->height;
      old_hash = v->hash;
    }
    return 0;
  });
  span.record({{"old_has_non_finalized_tip", has_non_finalized_tip_},
               {"old_height", height_text(old_height)},
               {"old_hash", hash_text(old_hash)},
               {"new_height", height_text(tip ? std::optional<Height>(tip->height) : std::nullopt)},
               {"new_hash", hash_text(tip ? std::optional<BlockHash>(tip->hash) : std::nullopt)}});
}

void ChainTipSender::update(std::optional<TipBlock> tip) {
  if (!tip) return;
  const auto current_hash = sender_.inspect([](const TipValue& v) -> std::optional<BlockHash> {
    if (v) return v->hash;
    return std::nullopt;
  });
  // The same hash again is not sent, so followers are not woken for nothing and the tip keeps its
  // first_seen from the first publishing.
  if (current_hash && *current_hash == tip->hash) return;
  tip->first_seen = std::chrono::steady_clock::now();
  // With no receiver left nothing is stored; the replaced value is dropped outside the lock.
  (void)sender_.send(std::move(tip));
}

void ChainTipSender::set_finalized_tip(std::optional<TipBlock> tip) {
  const platform::log::Span span = setter_span("set_finalized_tip");
  const platform::log::SpanGuard entered = span.enter();
  record_fields(span, tip);
  // While a non-finalized tip is in charge, finalized tips are logged but not published;
  // switch_to_finalized_tip lifts this.
  if (!has_non_finalized_tip_) update(std::move(tip));
}

void ChainTipSender::set_best_non_finalized_tip(std::optional<TipBlock> tip) {
  const platform::log::Span span = setter_span("set_best_non_finalized_tip");
  const platform::log::SpanGuard entered = span.enter();
  record_fields(span, tip);
  // Has to come before the flag is set, or an empty argument would block finalized tips without
  // any non-finalized tip to show instead.
  if (!tip) return;
  has_non_finalized_tip_ = true;
  update(std::move(tip));
}

void ChainTipSender::switch_to_finalized_tip(std::optional<TipBlock> tip) {
  // The flag is cleared even when no tip is given, so later finalized tips are published again.
  has_non_finalized_tip_ = false;
  if (tip) {
    update(std::move(tip));
  } else {
    // An empty finalized state empties the channel, even when it was empty already.
    (void)sender_.send(std::nullopt);
  }
}

std::tuple<ChainTipSender, LatestTipWatcher, ChainTipChange> chain_tip_new(
    std::optional<TipBlock> initial_tip, const norla_chain::parameters::Network& network) {
  const platform::log::Span span = platform::log::info_span(
      kChainTipTarget, "new",
      {platform::log::Field::empty("network"), platform::log::Field::empty("new_height"),
       platform::log::Field::empty("new_hash")});
  const platform::log::SpanGuard entered = span.enter();
  if (span.is_enabled()) {
    span.record(
        {{"network", network.debug_string()},
         {"new_height", height_text(initial_tip ? std::optional<Height>(initial_tip->height) : std::nullopt)},
         {"new_hash", hash_text(initial_tip ? std::optional<BlockHash>(initial_tip->hash) : std::nullopt)}});
  }
  // The channel starts empty and the initial tip goes through update below, so it gets its
  // first_seen stamp like any later one.
  auto [sender, receiver] = watch_channel<TipValue>(std::nullopt);
  // Copies the receiver, which the next line moves away; the order of these two lines matters. The
  // watcher and the change tracker thus each have a receiver of their own.
  LatestTipWatcher watcher(receiver);
  ChainTipChange change(LatestTipWatcher(std::move(receiver)), network);
  ChainTipSender tip_sender(std::move(sender), network);
  tip_sender.update(std::move(initial_tip));
  return {std::move(tip_sender), std::move(watcher), std::move(change)};
}

platform::Status<ChannelClosed> wait_for_tip_height(ChainTipChange& change, std::optional<Height> enabling_height) {
  if (!enabling_height) {
    // Never completes while the node runs; a closed channel still ends the wait.
    for (;;) {
      auto r = change.wait_for_tip_change();
      if (!r.ok()) return platform::err(r.error());
    }
  }
  for (;;) {
    auto r = change.wait_for_tip_change();
    if (!r.ok()) return platform::err(r.error());
    // Compares with >= because tips can be skipped: with an enabling height of 200, a jump from
    // 198 to 203 still ends the wait. The changes read here are used up for the caller's tracker.
    if (r.value().height() >= *enabling_height) return {};
  }
}

void chain_tip_change_stream(LatestTipWatcher watcher, TipStreamSink& sink) {
  constexpr const char* target = "norla_rpc::indexer::methods";
  for (;;) {
    auto changed = watcher.best_tip_changed();
    if (!changed.ok()) {
      platform::log::warn(target, TIP_STREAM_CLOSED_MESSAGE);
      sink.send_unavailable(TIP_STREAM_CLOSED_MESSAGE);
      return;
    }
    const auto tip = watcher.chain_tip_height_and_hash();
    // An emptied chain has nothing to report, so the stream stays open and waits for the next tip.
    if (!tip) continue;
    BlockHashAndHeight message;
    message.hash = tip->second.bytes;
    // The sink gets the hash bytes in the reverse of their stored order: bytes stored as 01 02 ...
    // ff go out as ff ... 02 01.
    std::reverse(message.hash.begin(), message.hash.end());
    message.height = tip->first.value;
    // The break leaves only the switch, so a sent message leads back to waiting. The other two
    // results end the stream.
    switch (sink.send(message, TIP_STREAM_SEND_TIMEOUT)) {
      case TipStreamSink::SendResult::Sent: break;
      case TipStreamSink::SendResult::TimedOut:
        platform::log::warn(target, "slow consumer, dropping chain_tip_change stream after send timed out");
        return;
      case TipStreamSink::SendResult::Closed:
        platform::log::info(target, "client disconnected, dropping chain_tip_change task");
        return;
    }
  }
}

}  // namespace norla_state::service::chain_tip
