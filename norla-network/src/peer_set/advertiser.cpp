#include "norla_network/peer_set/advertiser.hpp"

#include <algorithm>
#include <random>

namespace norla_network::peer_set {

DedicatedAdvertiser::DedicatedAdvertiser(WatchReceiver<SharedSnapshot> snapshot, WatchReceiver<BanSnapshot> bans,
                                         std::function<Version()> minimum_peer_version,
                                         norla_chain::parameters::Network network, std::shared_ptr<const Clock> clock)
    : snapshot_(std::move(snapshot)),
      bans_(std::move(bans)),
      minimum_peer_version_(std::move(minimum_peer_version)),
      network_(std::move(network)),
      clock_(std::move(clock)) {}

platform::Result<AdvertFanOut, AdvertError> DedicatedAdvertiser::call(const NetworkRequest& request) {
  std::optional<BlockHash> hash;
  bool to_all = false;
  if (const auto* a = std::get_if<req::AdvertiseBlock>(&request)) hash = a->hash;
  if (const auto* a = std::get_if<req::AdvertiseBlockToAll>(&request)) {
    hash = a->hash;
    to_all = true;
  }
  if (!hash) return platform::err(AdvertError{"not a block advertisement"});

  const Version min = minimum_peer_version_ ? minimum_peer_version_() : 0;
  const BanSnapshot bans = bans_.borrow();
  const SharedSnapshot snap = snapshot_.borrow();
  const Instant now = clock_->now();
  std::vector<const ReadyPeerEntry*> eligible;
  std::vector<PeerSocketAddr> keys;
  if (snap) {
    for (const auto& [key, e] : *snap) {
      if (!e.info || e.info->remote.version < min || !e.advert || e.advert->is_closed()) continue;
      if (bans && ip_is_banned(*bans, IpAddr::of(key), now)) continue;
      eligible.push_back(&e);
    }
  }
  thread_local std::mt19937_64 rng{std::random_device{}()};
  if (eligible.size() >= 2) std::shuffle(eligible.begin(), eligible.end(), rng);
  const auto* params = network_.parameters();
  const bool broadcast = params != nullptr && params->node_policies().broadcast_to_all_peers;
  const std::size_t quota = broadcast ? eligible.size() : (eligible.size() + 2) / 3;

  std::vector<AdvertFanOut::Part> parts;
  std::size_t used = 0;
  for (const ReadyPeerEntry* e : eligible) {
    if (!to_all && !e->is_sidecar) {
      if (used >= quota) continue;
      ++used;
    }
    auto [tx, rx] = oneshot<platform::Status<SharedPeerError>>();
    AdvertFanOut::Part part;
    if (e->advert->try_send(BlockAdvert{*hash, std::move(tx)})) {
      part.reply.emplace(std::move(rx));
    } else {
      part.send_error = e->advert->is_closed() ? "channel closed" : "no available capacity";
    }
    parts.push_back(std::move(part));
  }
  std::optional<std::string> immediate;
  if (parts.empty()) immediate = "no eligible peers for block advertisement";
  return AdvertFanOut(std::move(parts), std::move(immediate));
}

platform::Status<AdvertError> AdvertFanOut::wait(const TaskClock& clock) {
  if (immediate_) return platform::err(AdvertError{*immediate_});
  std::optional<std::string> first;
  const Instant deadline = clock.now() + ADVERT_REPLY_TIMEOUT;
  for (auto& p : parts_) {
    if (p.send_error) {
      if (!first) first = *p.send_error;
      continue;
    }
    std::optional<platform::Status<SharedPeerError>> out;
    auto st = p.reply->recv_until(clock, deadline, out);
    if (st == OneShotReceiver<platform::Status<SharedPeerError>>::Status::Value) {
      if (!out->ok() && !first) first = out->error().message();
    } else if (!first) {
      first = st == OneShotReceiver<platform::Status<SharedPeerError>>::Status::Closed ? "channel closed"
                                                                                        : "deadline has elapsed";
    }
  }
  if (first) return platform::err(AdvertError{*first});
  return {};
}

}  // namespace norla_network::peer_set
