/*
 * Decides whether an inbound connection gets a slot, and of which kind. One total limit is split
 * into a reserve for sidecar addresses and a regular part, each with its own counter. A decision
 * tests bans first, then the reserve, then the regular part, where a sliding-window limiter keyed
 * by address group must also agree.
 */
#include "norla_network/peer_set/inbound_admission.hpp"

#include <algorithm>

namespace norla_network::peer_set {

RecentInboundByIp::RecentInboundByIp(std::optional<std::chrono::nanoseconds> window,
                                     std::optional<std::size_t> max_per_group)
    : window_(window.value_or(RECENT_INBOUND_WINDOW)), max_(max_per_group.value_or(1)) {}

bool RecentInboundByIp::over_limit_or_record(const IpAddr& ip, Instant now) {
  if (now.time_since_epoch() >= window_) {
    const Instant cutoff = now - window_;
    // An entry exactly one window old has expired.
    while (!queue_.empty() && queue_.front().second <= cutoff) {
      auto it = counts_.find(queue_.front().first);
      if (it != counts_.end() && --it->second == 0) counts_.erase(it);
      queue_.pop_front();
    }
  }
  const IpAddr group = address_group(ip);
  auto& n = counts_[group];
  // A refused attempt is not recorded, so it does not prolong the wait: with a maximum of 1, an
  // entry made at time t blocks its group until t plus the window.
  if (n >= max_) return true;
  ++n;
  queue_.emplace_back(group, now);
  return false;
}

InboundAdmission::InboundAdmission(std::size_t target, std::size_t max_per_ip, const std::vector<IpAddr>& sidecar_ips)
    : limit_(5 * target),
      max_per_ip_(max_per_ip),
      recent_(std::nullopt, max_per_ip),
      regular_(0, "Inbound Connections"),
      sidecar_(0, "dravod-compat Inbound Connections") {
  for (const auto& ip : sidecar_ips) sidecar_ips_.insert(canonicalize_ip_addr(ip));
  // A non-zero limit keeps at least one regular slot: target 1 gives limit 5, so seven distinct
  // sidecar addresses reserve 4 and leave 1.
  reservation_ = std::min(limit_ == 0 ? 0 : limit_ - 1, sidecar_ips_.size());
  regular_limit_ = limit_ - reservation_;
  regular_ = OpenConnectionCounter(regular_limit_, "Inbound Connections");
  sidecar_ = OpenConnectionCounter(reservation_, "dravod-compat Inbound Connections");
}

InboundDecision InboundAdmission::decide(const PeerSocketAddr& addr, const BannedIps* bans, Instant now) {
  const IpAddr ip = canonicalize_ip_addr(IpAddr::of(addr));
  InboundDecision d;
  if (bans != nullptr && ip_is_banned(*bans, ip, now)) {
    d.rejection = "banned";
    return d;
  }
  const std::size_t n = regular_.refresh_count();
  const std::size_t c = sidecar_.refresh_count();
  const std::size_t total = n + c;
  // This path skips the limiter; once the reserve is full, a sidecar address competes as a regular
  // one.
  if (!sidecar_ips_.empty() && sidecar_ips_.count(ip) && c < reservation_ && total < limit_) {
    d.slot = sidecar_.start_tracking();
    d.sidecar = true;
    return d;
  }
  // The limiter records the address only when both count tests pass.
  if (n < regular_limit_ && total < limit_) {
    if (!recent_.over_limit_or_record(ip, now)) {
      d.slot = regular_.start_tracking();
      return d;
    }
    d.address_rate_limited = true;
  }
  d.rejection = "capacity_or_rate_limited";
  return d;
}

}  // namespace norla_network::peer_set
