/*
 * Admits gossiped block hashes into a bounded set of download tasks and turns finished tasks into
 * results that name the peer to hold to account, if there is one. download_and_verify checks a
 * hash against the records of rejected blocks, queued blocks and busy IPs before handing it to the
 * spawner. run_block_task holds the steps of one task, from download through the height screen to
 * verification. try_next_result collects a finished task and frees its place. The queue map and
 * the IP set have to change together: admission fills both and collection clears both.
 */
#include "norlad/components/inbound/downloads.hpp"

#include <algorithm>
#include <chrono>

#include "norla_network/peer_services.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "platform/panic.hpp"

namespace norlad::components::inbound::downloads {

namespace {
void count(std::string_view name) { platform::metrics::increment_counter(name, {}); }
}  // namespace

// A configured 0 becomes 1, so one download can still be admitted and height_window can subtract 1
// from the limit without wrapping.
std::size_t clamp_full_verify_concurrency_limit(std::size_t configured) noexcept {
  return std::clamp<std::size_t>(configured, 1, MAX_FULL_VERIFY_CONCURRENCY_LIMIT);
}

std::string GossipedBlockHeightError::message() const {
  const char* where = kind == Kind::AboveLookahead ? " too far ahead of the tip: " : " behind the finalized tip: ";
  return "gossiped block height " + height.debug() + where + hash.debug();
}

HeightWindow height_window(std::optional<Height> best_tip, std::size_t limit) {
  // The limit is at most 200, so the upper bound stays far inside the height range.
  const auto lim = static_cast<std::uint32_t>(clamp_full_verify_concurrency_limit(limit));
  // Without a tip the window starts at the first block: a limit of 20 gives heights 0 to 19.
  if (!best_tip) return {Height(0), Height(lim - 1)};
  BRELM_ASSERT(best_tip->value <= Height::MAX_VALUE - lim, "tip is much lower than Height::MAX");
  // The subtraction is unsigned, so a tip at or below BEHIND_TIP_LIMIT takes 0 as its lower bound
  // instead of wrapping. The upper bound is tip plus limit: tip 1000 with limit 20 accepts up to
  // 1020.
  const std::uint32_t lower = best_tip->value > BEHIND_TIP_LIMIT ? best_tip->value - BEHIND_TIP_LIMIT : 0;
  return {Height(lower), Height(best_tip->value + lim)};
}

// Both bounds are inclusive; a height equal to either one passes.
std::optional<GossipedBlockHeightError> screen_height(const HeightWindow& window, Height height, const BlockHash& hash) {
  if (height > window.upper) return GossipedBlockHeightError{GossipedBlockHeightError::Kind::AboveLookahead, height, hash};
  if (height < window.lower) return GossipedBlockHeightError{GossipedBlockHeightError::Kind::BehindTip, height, hash};
  return std::nullopt;
}

std::string AuthenticatedBlockRejected::message() const {
  return "block failed later validation after it was authenticated for early relay: " + error.message;
}

// Gives one key per host: the port is dropped, and an IPv4-mapped IPv6 address becomes plain IPv4
// by moving bytes 12 to 15 to the front and zeroing the rest. try_next_result relies on this to
// recognise a returning peer.
PeerSocketAddr canonical_ip(const PeerSocketAddr& addr) noexcept {
  PeerSocketAddr out = addr;
  if (addr.is_v6 && norla_network::is_v4_mapped(addr.ip)) {
    out.is_v6 = false;
    out.ip = {};
    std::copy(addr.ip.begin() + 12, addr.ip.end(), out.ip.begin());
  }
  out.port = 0;
  return out;
}

// A height outside the window does not prove a fault, since our own tip may be the one that lags.
// The peer is returned only when the parent's header is known and contradicts the claim: with the
// parent at 500, a claim of 501 blames nobody and a claim of 900 blames the peer. A parent with no
// next height counts as a contradiction too.
std::optional<PeerSocketAddr> parent_contradiction_peer(BlockTaskServices& services,
                                                        const std::optional<PeerSocketAddr>& peer,
                                                        const BlockHash& parent, Height height) {
  if (!peer) return std::nullopt;
  auto parent_height = services.header_height(parent);
  if (!parent_height) return std::nullopt;
  auto next = parent_height->next();
  if (!next || *next != height) return peer;
  return std::nullopt;
}

TaskOutcome run_block_task(BlockTaskServices& services, const BlockHash& hash, const Advertiser& advertiser,
                           std::size_t limit) {
  // Failures built here carry kind Other, score 0 and, as called below, no peer, so they lead to
  // no misbehaviour report.
  const auto fail = [&](std::string message, std::optional<PeerSocketAddr> peer = std::nullopt) {
    return TaskOutcome{hash, BlockFailure{BlockFailureKind::Other, 0, std::move(message)}, peer, std::nullopt};
  };
  auto known = services.is_known(hash);
  if (!known) return fail(std::move(known).error());
  if (known.value()) return fail("already present");

  const auto started = std::chrono::steady_clock::now();
  auto downloaded = services.download(hash, advertiser);
  if (!downloaded) return fail(std::move(downloaded).error());
  platform::metrics::record_histogram(
      "gossip.block.download.duration_seconds", {},
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  count("gossip.downloaded.block.count");
  const auto& block = downloaded.value();

  // The tip is read after the download, so a block is judged against the chain as it stands now
  // and not as it stood when the hash was advertised.
  const auto window = height_window(services.best_tip_height(), limit);
  if (!block.coinbase_height) {
    count("gossip.no.height.dropped.block.count");
    return fail("gossiped block with no height");
  }
  if (auto wrong = screen_height(window, *block.coinbase_height, hash)) {
    count(wrong->kind == GossipedBlockHeightError::Kind::AboveLookahead ? "gossip.max.height.limit.dropped.block.count"
                                                                         : "gossip.min.height.limit.dropped.block.count");
    auto peer = parent_contradiction_peer(services, block.served_by, block.previous_block_hash, *block.coinbase_height);
    return TaskOutcome{hash, BlockFailure{BlockFailureKind::HeightWindow, 100, wrong->message()}, peer, std::nullopt};
  }

  const auto verify_started = std::chrono::steady_clock::now();
  auto failure = services.verify_and_commit(block);
  if (!failure) {
    platform::metrics::record_histogram(
        "gossip.block.verify_commit.duration_seconds", {},
        std::chrono::duration<double>(std::chrono::steady_clock::now() - verify_started).count());
    platform::log::info("norlad::components::inbound::downloads", "downloaded and verified gossiped block",
                        {{"height", block.coinbase_height->value}});
    count("gossip.verified.block.count");
    return TaskOutcome{hash, std::nullopt, std::nullopt, std::nullopt};
  }
  // An authenticated early-relay block that fails is not blamed on its sender here: the peer field
  // stays empty and the details travel in the last member, for try_next_result to decide. The
  // served_by test has to come before the dereference in the branch.
  if (block.early_relay && services.has_read_state() && block.served_by && failure->genuine_fault &&
      services.authenticated_for_early_relay(block)) {
    return TaskOutcome{hash, failure->error, std::nullopt,
                       AuthenticatedBlockRejected{*block.served_by, failure->error, block.previous_block_hash}};
  }
  return TaskOutcome{hash, failure->error, block.served_by, std::nullopt};
}

InboundDownloads::InboundDownloads(std::size_t full_verify_concurrency_limit, std::shared_ptr<BlockTaskSpawner> tasks)
    : limit_(clamp_full_verify_concurrency_limit(full_verify_concurrency_limit)), tasks_(std::move(tasks)) {}

// The checks run in a fixed order, and the first that matches decides the outcome: rejected,
// queued, full, then per-IP. A hash that is already queued is therefore reported as such even when
// the queue is full.
QueueOutcome InboundDownloads::download_and_verify(const BlockHash& hash, const Advertiser& advertiser) {
  const platform::log::Span span = platform::log::info_span(
      "norlad::components::inbound::downloads", "download_and_verify",
      {platform::log::Field::empty("hash"), platform::log::Field::empty("advertiser")});
  // The fields are formatted only for an enabled span, and the advertiser's address is redacted
  // before it is logged.
  if (span.is_enabled()) {
    span.record({{"hash", hash.to_string()},
                 {"advertiser", advertiser ? "Some(" + norla_network::redacted_addr(*advertiser) + ")" : std::string("None")}});
  }
  const platform::log::SpanGuard entered = span.enter();
  if (rejected_.contains(hash.bytes)) {
    count("gossip.already.rejected.dropped.block.hash.count");
    return QueueOutcome::AlreadyRejected;
  }
  const auto set_gauge = [this] {
    platform::metrics::set_gauge("gossip.queued.block.count", {}, static_cast<double>(queued_.size()));
  };
  if (queued_.count(hash.bytes)) {
    set_gauge();
    count("gossip.already.queued.dropped.block.hash.count");
    return QueueOutcome::AlreadyQueued;
  }
  if (queued_.size() >= limit_) {
    set_gauge();
    count("gossip.full.queue.dropped.block.hash.count");
    return QueueOutcome::FullQueue;
  }
  // The per-IP cap keeps the address exactly as the peer connected: no IPv4-mapped folding here.
  std::optional<IpKey> ip;
  // The key leaves out the port, so several connections from one IP share a single download slot.
  // A hash without an advertiser is bound only by the total limit.
  if (advertiser) ip = IpKey{advertiser->is_v6, advertiser->ip};
  if (ip && in_flight_ips_.count(*ip)) {
    count("gossip.peer.limit.dropped.block.hash.count");
    return QueueOutcome::PeerLimit;
  }
  // Spawning comes before the bookkeeping, so if it throws, neither the queue nor the IP set has
  // been touched.
  tasks_->spawn(hash, advertiser, limit_);
  // The IP is stored with the hash so that try_next_result can release exactly the key that was
  // taken.
  const bool queued = queued_.emplace(hash.bytes, ip).second;
  BRELM_ASSERT(queued, "blocks are only queued once");
  if (ip) {
    const bool tracked = in_flight_ips_.insert(*ip).second;
    BRELM_ASSERT(tracked, "the per-IP cap check above rejects any IP already in flight");
  }
  set_gauge();
  return QueueOutcome::Queued;
}

std::optional<BlockDownloadResult> InboundDownloads::try_next_result() {
  auto finished = tasks_->try_next_finished();
  if (!finished) return std::nullopt;
  auto entry = queued_.find(finished->hash.bytes);
  BRELM_ASSERT(entry != queued_.end(), "every finished block task was queued");
  if (entry->second) {
    BRELM_ASSERT(in_flight_ips_.erase(*entry->second) == 1,
                 "every tracked IP was inserted when its download was queued");
  }
  // Until its result is collected here, a finished task still counts towards limit_.
  queued_.erase(entry);

  BlockDownloadResult result{finished->hash, std::move(finished->failure), finished->peer};
  if (finished->authenticated) {
    auto& rej = *finished->authenticated;
    // From now on download_and_verify turns this hash away before any download.
    rejected_.insert(finished->hash.bytes);
    const auto canon = canonical_ip(rej.peer);
    // insert succeeds only for a new pair of address and parent. A peer's first rejected block on
    // parent A comes back as kind Other without a peer; its second on A brings the real error and
    // the peer, which can then be scored.
    if (reported_.insert({IpKey{canon.is_v6, canon.ip}, rej.parent.bytes})) {
      // The first offence per peer address and parent block is excused.
      result.failure = BlockFailure{BlockFailureKind::Other, 0, rej.message()};
      result.peer = std::nullopt;
    } else {
      result.failure = rej.error;
      result.peer = rej.peer;
    }
  }
  return result;
}

}  // namespace norlad::components::inbound::downloads
