#pragma once
// The outbound connector of the crawler and the initial peers: a TCP connect that gives up at its deadline
// (an address that drops SYNs would otherwise hold a dial for the kernel's two minutes), then the handshake,
// the whole attempt within one time limit.
#include <chrono>

#include "norla_network/peer/handshake.hpp"
#include "norla_network/peer_set/crawler.hpp"

namespace norla_network::peer_set {

// A TCP connection (close-on-exec, no-delay) opened within `timeout`; past it the error is "deadline has
// elapsed" (os error ETIMEDOUT), else the operating system's error.
[[nodiscard]] platform::Result<SharedPeerStream, IoError> tcp_connect_within(const PeerSocketAddr& addr,
                                                                             std::chrono::nanoseconds timeout);

// Connect and handshake; past `timeout` the attempt ends with "request timed out" and its stream is closed.
Dialer bounded_outbound_dialer(Handshake handshake, std::chrono::nanoseconds timeout);

}  // namespace norla_network::peer_set
