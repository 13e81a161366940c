/*
 * Keeps one answer to peer address requests and renews it from the address book at most once per
 * refresh interval, without waiting for a busy lock.
 */
#include "norlad/components/inbound/cached_peer_addr_response.hpp"

#include <utility>

#include "platform/log.hpp"

namespace norlad::components::inbound::cached_peer_addr_response {

CachedPeerAddrResponse::CachedPeerAddrResponse(std::shared_ptr<AddressSource> address_book,
                                               std::shared_ptr<const platform::Clock> clock)
    : address_book_(std::move(address_book)),
      clock_(std::move(clock)),
      answer_(norla_network::rsp::Nil{}),
      refresh_time_(clock_->now()) {}

void CachedPeerAddrResponse::try_refresh() {
  const auto now = clock_->now();
  if (now < refresh_time_) return;
  // Based on the old refresh time, before a success moves it. An empty or busy result leaves that
  // time alone, so the next call tries again and staleness keeps growing.
  const auto expiry = refresh_time_ + EXPIRY_DELAY;
  auto fresh = address_book_->try_getaddr_answer();
  if (fresh) {
    if (!fresh->empty()) {
      refresh_time_ = now + REFRESH_INTERVAL;
      answer_ = norla_network::rsp::Peers{std::move(*fresh)};
    } else if (now > expiry) {
      answer_ = norla_network::rsp::Nil{};
    }
    return;
  }
  // Busy lock: keep serving the old list until it is too stale to be useful.
  if (now > expiry) {
    platform::log::warn("norlad::components::inbound::cached_peer_addr_response",
                        "getaddrs response hasn't been refreshed in some time");
    answer_ = norla_network::rsp::Nil{};
  }
}

}  // namespace norlad::components::inbound::cached_peer_addr_response
