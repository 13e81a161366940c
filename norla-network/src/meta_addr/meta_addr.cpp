#include "norla_network/meta_addr.hpp"

namespace norla_network {

bool is_recently_seen(const MetaAddr& a, norla_chain::DateTime now) {
  if (a.is_inbound) return false;
  const auto& seen = a.last_response ? a.last_response : a.untrusted_last_seen;
  if (!seen) return false;
  return seen->saturating_elapsed(now) <= RECENTLY_SEEN_SECONDS;
}

bool is_recently_live(const MetaAddr& a, norla_chain::DateTime now) {
  if (a.last_connection_state != PeerAddrState::Responded) return false;
  if (!a.last_response) return false;
  return a.last_response->saturating_elapsed(now) < RECENTLY_LIVE_SECONDS;
}

std::vector<MetaAddr> recently_seen(std::span<const MetaAddr> addrs, norla_chain::DateTime now) {
  std::vector<MetaAddr> out;
  for (const MetaAddr& a : addrs)
    if (is_recently_seen(a, now)) out.push_back(a);
  return out;
}

std::vector<MetaAddr> recently_live(std::span<const MetaAddr> addrs, norla_chain::DateTime now) {
  std::vector<MetaAddr> out;
  for (const MetaAddr& a : addrs)
    if (is_recently_live(a, now)) out.push_back(a);
  return out;
}

}  // namespace norla_network
