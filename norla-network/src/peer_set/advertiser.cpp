/*
 * Sends block advertisements to ready peers and collects their answers. Each call must be preceded
 * by a maintenance round trip with the peer set: poll_ready or wait_ready sends a request and
 * turns ready once it is answered, and call() uses that readiness up. call() then picks peers from
 * the current snapshot, leaving out banned and outdated ones, and queues the advert on each peer's
 * channel without blocking. The AdvertFanOut it returns holds the reply receivers, and its wait()
 * reduces them to success or the first error.
 */
#include "norla_network/peer_set/advertiser.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <random>

#include "platform/random.hpp"

namespace norla_network::peer_set {

DedicatedAdvertiser::DedicatedAdvertiser(WatchReceiver<SharedSnapshot> snapshot, WatchReceiver<BanSnapshot> bans,
                                         std::function<Version()> minimum_peer_version,
                                         norla_chain::parameters::Network network, std::shared_ptr<const platform::Clock> clock,
                                         std::optional<MaintenanceLink> link)
    : snapshot_(std::move(snapshot)),
      bans_(std::move(bans)),
      minimum_peer_version_(std::move(minimum_peer_version)),
      network_(std::move(network)),
      clock_(std::move(clock)),
      link_(std::move(link)) {}

// pending_ and ready_ are deliberately not copied: a reply receiver belongs to one advertiser, so
// the copy starts unready and makes its own round trip.
DedicatedAdvertiser::DedicatedAdvertiser(const DedicatedAdvertiser& o)
    : snapshot_(o.snapshot_),
      bans_(o.bans_),
      minimum_peer_version_(o.minimum_peer_version_),
      network_(o.network_),
      clock_(o.clock_),
      link_(o.link_) {}

DedicatedAdvertiser::Send DedicatedAdvertiser::try_request() {
  if (!link_ || link_->sender.is_closed()) return Send::Closed;
  auto [tx, rx] = oneshot<MaintenanceDone>();
  // A failed send means either a full or a closed channel, so the channel is asked again. pending_
  // stays empty in both cases and the receiver is dropped.
  if (!link_->sender.try_send(std::move(tx))) return link_->sender.is_closed() ? Send::Closed : Send::Full;
  pending_.emplace(std::move(rx));
  if (link_->wakeup) link_->wakeup->wake();  // so that the peer set polls soon
  return Send::Sent;
}

platform::Result<Readiness, AdvertError> DedicatedAdvertiser::settle(MaintenanceReply::Status status) {
  switch (status) {
    // pending_ is kept, so the next poll or wait goes on with the same request instead of sending
    // another.
    case MaintenanceReply::Status::Empty: return Readiness::Pending;
    case MaintenanceReply::Status::Value:
      pending_.reset();
      ready_ = true;
      return Readiness::Ready;
    case MaintenanceReply::Status::Closed: break;
  }
  // The answering side went away without replying. Clearing pending_ lets a later poll start with
  // a new request.
  pending_.reset();
  return platform::err(AdvertError{std::string(kMaintenanceDropped)});
}

platform::Result<Readiness, AdvertError> DedicatedAdvertiser::poll_ready() {
  if (ready_) return Readiness::Ready;
  if (!pending_) {
    switch (try_request()) {
      case Send::Sent: break;
      // Nothing was queued, so the next poll tries to send again.
      case Send::Full: return Readiness::Pending;
      case Send::Closed: return platform::err(AdvertError{std::string(kMaintenanceStopped)});
    }
  }
  std::optional<MaintenanceDone> answer;
  return settle(pending_->try_recv(answer));
}

platform::Result<Readiness, AdvertError> DedicatedAdvertiser::wait_ready(const platform::Clock& clock,
                                                                         std::optional<Instant> deadline) {
  // Same steps as poll_ready, but it blocks both for room in the channel and for the answer, under
  // one deadline. Running out of time is reported as Pending, not as an error.
  if (ready_) return Readiness::Ready;
  if (!pending_) {
    if (!link_) return platform::err(AdvertError{std::string(kMaintenanceStopped)});
    auto [tx, rx] = oneshot<MaintenanceDone>();
    // Room appears when the peer set takes a request (it takes them on every poll), which wakes the wait;
    // a request not sent by the deadline is dropped.
    const auto sent = link_->sender.send_with(
        std::move(tx), [&](std::condition_variable& cv, std::unique_lock<std::mutex>& lk, const auto& room) {
          return clock.wait_until(cv, lk, deadline, room);
        });
    switch (sent) {
      case platform::channel::SendStatus::Sent: break;
      case platform::channel::SendStatus::TimedOut: return Readiness::Pending;
      case platform::channel::SendStatus::Closed: return platform::err(AdvertError{std::string(kMaintenanceStopped)});
    }
    pending_.emplace(std::move(rx));
    if (link_->wakeup) link_->wakeup->wake();
  }
  std::optional<MaintenanceDone> answer;
  return settle(pending_->recv_until(clock, deadline, answer));
}

platform::Result<AdvertFanOut, AdvertError> DedicatedAdvertiser::call(const NetworkRequest& request) {
  std::optional<BlockHash> hash;
  bool to_all = false;
  if (const auto* a = std::get_if<req::AdvertiseBlock>(&request)) hash = a->hash;
  if (const auto* a = std::get_if<req::AdvertiseBlockToAll>(&request)) {
    hash = a->hash;
    to_all = true;
  }
  // Cleared before the request is checked, so even a rejected request uses up the readiness.
  ready_ = false;  // every call needs its own round trip
  if (!hash) return platform::err(AdvertError{"not a block advertisement"});

  const Version min = minimum_peer_version_ ? minimum_peer_version_() : 0;
  const BanSnapshot bans = bans_.borrow();
  // Must stay alive to the end of the function, because `eligible` points into the map it holds.
  const SharedSnapshot snap = snapshot_.borrow();
  const Instant now = clock_->now();
  std::vector<const ReadyPeerEntry*> eligible;
  std::vector<PeerSocketAddr> keys;
  if (snap) {
    for (const auto& [key, e] : *snap) {
      // Without peer info there is no version to compare, and a closed advert channel cannot
      // deliver, so such peers do not count towards the quota either.
      if (!e.info || e.info->remote.version < min || !e.advert || e.advert->is_closed()) continue;
      if (bans && ip_is_banned(*bans, IpAddr::of(key), now)) continue;
      eligible.push_back(&e);
    }
  }
  thread_local std::mt19937_64 rng{platform::os_random_u64()};
  if (eligible.size() >= 2) std::shuffle(eligible.begin(), eligible.end(), rng);
  const auto* params = network_.parameters();
  const bool broadcast = params != nullptr && params->node_policies().broadcast_to_all_peers;
  // A third of the eligible peers, rounded up: 1 gives 1, 4 gives 2, 7 gives 3. The shuffle above
  // makes it a different random third on each call.
  const std::size_t quota = broadcast ? eligible.size() : (eligible.size() + 2) / 3;

  std::vector<AdvertFanOut::Part> parts;
  std::size_t used = 0;
  for (const ReadyPeerEntry* e : eligible) {
    // Sidecars are sent to without using the quota, although they are counted when it is computed.
    // With four ordinary peers and one sidecar the quota is (5 + 2) / 3 = 2, so three peers get
    // the advert.
    if (!to_all && !e->is_sidecar) {
      if (used >= quota) continue;
      ++used;
    }
    auto [tx, rx] = oneshot<platform::Status<SharedPeerError>>();
    AdvertFanOut::Part part;
    if (e->advert->try_send(BlockAdvert{*hash, std::move(tx)})) {
      part.reply.emplace(std::move(rx));
    } else {
      // A refused send still occupies its place in the quota and is kept as a failed part; no
      // other peer is tried in its stead.
      part.send_error = e->advert->is_closed() ? "channel closed" : "no available capacity";
    }
    parts.push_back(std::move(part));
  }
  std::optional<std::string> immediate;
  if (parts.empty()) immediate = "no eligible peers for block advertisement";
  return AdvertFanOut(std::move(parts), std::move(immediate));
}

// Waits for every reply or the deadline even after an error is known, and returns only the first
// error.
platform::Status<AdvertError> AdvertFanOut::wait(const platform::Clock& clock) {
  if (immediate_) return platform::err(AdvertError{*immediate_});
  using Reply = OneShotReceiver<platform::Status<SharedPeerError>>;
  // The first error in completion order wins: refused sends are finished at once, then replies as they come.
  std::optional<std::string> first;
  std::vector<Reply*> waiting;
  auto wake = std::make_shared<Wakeup>();
  for (auto& p : parts_) {
    if (p.send_error) {
      if (!first) first = *p.send_error;
    } else {
      // Registered before the first try_recv, so that a reply arriving at any later point moves
      // the wakeup's generation.
      p.reply->watch(wake);
      waiting.push_back(&*p.reply);
    }
  }
  const Instant deadline = clock.now() + ADVERT_REPLY_TIMEOUT;
  while (!waiting.empty()) {
    // Read before the replies are polled. A reply that lands after its own try_recv has then
    // changed the generation, and the wait below returns instead of sleeping through it.
    const std::uint64_t seen = wake->generation();
    std::erase_if(waiting, [&](Reply* r) {
      std::optional<platform::Status<SharedPeerError>> out;
      switch (r->try_recv(out)) {
        case Reply::Status::Empty: return false;
        case Reply::Status::Value:
          if (!out->ok() && !first) first = out->error().message();
          return true;
        case Reply::Status::Closed:
          if (!first) first = "channel closed";  // the connection dropped the reply unanswered
          return true;
      }
      return true;
    });
    if (waiting.empty()) break;
    // Checked after the polling pass, so replies already there when time runs out are still
    // counted.
    if (clock.now() >= deadline) {
      if (!first) first = "deadline has elapsed";  // every silent peer times out together
      break;
    }
    wake->wait(clock, seen, deadline);
  }
  for (auto& p : parts_)
    if (p.reply) p.reply->watch(nullptr);
  if (first) return platform::err(AdvertError{*first});
  return {};
}

}  // namespace norla_network::peer_set
