/*
 * Finds addresses to dial and learns new ones from peers, pacing both jobs. CandidateSet reaches
 * the address book through ReconnectRateLimit, which spaces out the peers it hands over, and runs
 * CrawlService behind CrawlRateLimit, which lets one crawl run at a time. A crawl asks for an
 * address list, corrects its times and sends it to the address book in batches, all under one
 * deadline. The free function crawl then turns a finished crawl into one PeerDemand. Neither
 * limiter holds its mutex while it calls its service or sleeps.
 */
#include "norla_network/peer_set/candidate_set.hpp"

#include <algorithm>
#include <thread>

#include "peer_set/crawl_error_debug.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_network {

using norla_chain::DateTime32;

namespace {
constexpr std::string_view kCrawlTarget = "norla_network::peer_set::candidate_set::crawl";
constexpr std::string_view kInitTarget = "norla_network::peer_set::initialize";

bool gives_peer(const AddressBookResponse& r) {
  const auto* n = std::get_if<response::NextReconnectPeer>(&r);
  return n != nullptr && n->peer.has_value();
}
}  // namespace

SleepUntil real_sleep_until() {
  return [](Instant t) { std::this_thread::sleep_until(t); };
}

// Shifts the whole list back when its newest time lies in the future, so that the newest becomes
// now and the gaps between entries stay. With now at 1000 and times 1030 and 990, the offset is 30
// and they become 1000 and 960.
void adjust_gossiped_last_seen(std::vector<MetaAddr>& list, DateTime32 now) {
  if (list.empty()) return;
  std::uint32_t newest = 0, oldest = UINT32_MAX;
  for (const MetaAddr& m : list) {
    if (!m.untrusted_last_seen) platform::panic("unexpected missing last seen: should be provided by deserialization");
    newest = std::max(newest, m.untrusted_last_seen->timestamp());
    oldest = std::min(oldest, m.untrusted_last_seen->timestamp());
  }
  if (newest <= now.timestamp()) return;
  const std::uint32_t offset = newest - now.timestamp();
  // A peer that claims times so far ahead that shifting them would go below zero is not believed at all.
  if (oldest < offset) {
    // With now at 10 and times 100 and 50 the offset is 90, and 50 - 90 would wrap around in
    // unsigned arithmetic.
    list.clear();
    return;
  }
  for (MetaAddr& m : list) {
    const std::uint32_t t = m.untrusted_last_seen->timestamp();
    if (t < offset) platform::panic("unexpected underflow: just checked oldest_seen");
    m.untrusted_last_seen = DateTime32(t - offset);
  }
}

CrawlRateLimit::CrawlRateLimit(Inner inner, std::chrono::nanoseconds interval, std::shared_ptr<const platform::Clock> clock)
    : inner_(std::move(inner)), interval_(interval), clock_(std::move(clock)), state_(std::make_shared<State>()) {
  state_->next_allowed = clock_->now();
}

// An empty next_allowed means a crawl is running, so a second caller gets false at once, as it
// does before the interval has passed. The check and the reset share one lock, so two callers
// cannot both start a crawl.
platform::Result<bool, CrawlError> CrawlRateLimit::call(std::optional<std::size_t> peer_limit) const {
  {
    platform::MutexLock lk(state_->mu);
    if (!state_->next_allowed || clock_->now() < *state_->next_allowed) return false;
    state_->next_allowed.reset();
  }
  // Whatever the outcome (a panic included), the next crawl waits a full interval from now.
  struct Finish {
    const CrawlRateLimit& self;
    ~Finish() {
      const Instant end = self.clock_->now();
      platform::MutexLock lk(self.state_->mu);
      self.state_->next_allowed = end + self.interval_;
    }
  } finish{*this};
  // The result is built before finish is destroyed, so the interval counts from the end of the
  // crawl.
  return inner_(peer_limit);
}

ReconnectRateLimit::ReconnectRateLimit(AddressBookService inner, std::chrono::nanoseconds interval,
                                       std::shared_ptr<const platform::Clock> clock, SleepUntil sleep)
    : inner_(std::move(inner)),
      interval_(interval),
      clock_(std::move(clock)),
      sleep_(std::move(sleep)),
      state_(std::make_shared<State>()) {
  state_->next_slot = clock_->now();
}

// Asks the address book first; only an answer with a peer takes a slot and waits, while errors and
// empty answers come back at once.
platform::Result<AddressBookResponse, ServiceError> ReconnectRateLimit::call(AddressBookRequest request) const {
  auto answer = inner_.call(std::move(request));
  if (!answer.ok() || !gives_peer(answer.value())) return answer;
  Instant slot;
  {
    platform::MutexLock lk(state_->mu);
    // With an interval of 100 ms, two callers at time 0 reserve slots 0 and 100, and next_slot
    // becomes 200.
    slot = std::max(clock_->now(), state_->next_slot);
    state_->next_slot = slot + interval_;
  }
  sleep_(slot);
  {
    platform::MutexLock lk(state_->mu);
    // A late wake-up pushes the next slot back: slot 0 woken at 30 moves next_slot from 100 to
    // 130. Slots already reserved stay as they are.
    const Instant woke = clock_->now() + interval_;
    if (woke > state_->next_slot) state_->next_slot = woke;
  }
  return answer;
}

platform::Result<bool, CrawlError> CrawlService::call(std::optional<std::size_t> peer_limit) const {
  const Instant deadline = clock_->now() + PEER_GOSSIP_TIMEOUT;
  auto timed_out = [&] {
    platform::log::info(kCrawlTarget, "timeout waiting for peer service readiness or peer responses");
    return platform::Result<bool, CrawlError>(false);
  };
  // A limit of 0 asks nobody; any other limit, or none, means one request.
  const std::size_t requests = peer_limit ? std::min<std::size_t>(*peer_limit, 1) : 1;
  if (requests == 0) return false;

  auto answer = peers_(deadline);
  // Checked before the answer is looked at, so a late error counts as a timeout and gives false,
  // not an error that would end the crawler.
  if (clock_->now() >= deadline) return timed_out();
  if (!answer.ok()) return platform::err(std::move(answer).error());
  std::optional<std::vector<MetaAddr>> list = std::move(answer).value();
  if (!list) return false;  // the peer's request failed: dropped

  adjust_gossiped_last_seen(*list, datetime32_or_panic(clock_->wall_now()));
  std::vector<MetaAddrChange> changes;
  changes.reserve(list->size());
  for (MetaAddr& m : *list) {
    auto c = to_gossiped_change(std::move(m));
    if (!c) platform::panic("Received gossiped peers always have services set");
    changes.push_back(std::move(*c));
  }
  // An empty list sends nothing and still counts as a finished crawl. A timeout between batches
  // leaves the earlier ones sent.
  for (std::size_t start = 0; start < changes.size(); start += GOSSIP_BATCH_SIZE) {
    if (clock_->now() >= deadline) return timed_out();
    const std::size_t end = std::min(changes.size(), start + GOSSIP_BATCH_SIZE);
    request::ChangeBatch batch{std::vector<MetaAddrChange>(changes.begin() + static_cast<std::ptrdiff_t>(start),
                                                           changes.begin() + static_cast<std::ptrdiff_t>(end))};
    if (!address_book_.call(std::move(batch)).ok()) break;  // the rest of this list is dropped
  }
  if (clock_->now() >= deadline) return timed_out();
  return true;
}

CandidateSet::CandidateSet(AddressBookService address_book, PeersRequester peers, std::shared_ptr<const platform::Clock> clock,
                           SleepUntil sleep)
    : reconnect_(address_book, MIN_PEER_RECONNECTION_DELAY, clock, std::move(sleep)),
      crawler_(
          [svc = std::make_shared<CrawlService>(std::move(peers), address_book, clock)](std::optional<std::size_t> l) {
            return svc->call(l);
          },
          MIN_PEER_GET_ADDR_INTERVAL, clock) {}

// May sleep until the reserved slot. A failed address book call looks the same as having no peer
// to offer.
std::optional<MetaAddr> CandidateSet::next_reconnect_peer() const {
  auto answer = reconnect_.call(request::NextReconnectPeer{});
  if (!answer.ok()) return std::nullopt;
  auto* r = std::get_if<response::NextReconnectPeer>(&answer.value());
  if (r == nullptr)
    platform::panic(
        "internal error: entered unreachable code: NextReconnectPeer requests always return NextReconnectPeer");
  return std::move(r->peer);
}

std::size_t CandidateSet::ready_peer_count() const {
  // Goes to the address book directly, so counting neither waits nor uses up a reconnect slot.
  auto answer = reconnect_.inner().call(request::ReadyPeerCount{});
  if (!answer.ok()) return 0;
  const auto* r = std::get_if<response::ReadyPeerCount>(&answer.value());
  if (r == nullptr)
    platform::panic("internal error: entered unreachable code: ReadyPeerCount requests always return ReadyPeerCount");
  return r->count;
}

platform::Result<bool, CrawlError> CandidateSet::crawl_peers(std::optional<std::size_t> peer_limit) const {
  return crawler_.call(peer_limit);
}

// Adds demand only after a crawl that returned true; a skipped or timed-out one is a success
// without demand. An error means the crawl failed or the demand receiver has gone.
platform::Status<CrawlError> crawl(const CandidateSet& candidates, BoundedSender<PeerDemand>& demand) {
  const platform::log::Span span = platform::log::info_span(kInitTarget, "crawl");
  const platform::log::SpanGuard entered = span.enter();
  auto result = candidates.crawl_peers(std::nullopt);
  if (!result.ok()) {
    platform::log::info(kInitTarget, "crawl service returned an error, is Norla shutting down?",
                        {{"e", peer_set::crawl_error_debug(result.error())}});
    return platform::err(std::move(result).error());
  }
  if (!result.value()) return {};
  if (demand.try_send(PeerDemand{})) return {};
  if (demand.is_closed()) return platform::err(CrawlError{"send failed because receiver is gone"});
  return {};  // full: the crawler already has enough demand
}

}  // namespace norla_network
