#pragma once
// The operating system's socket address of a peer address (inside the network library only).
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "norla_network/peer_services.hpp"

namespace norla_network {

// Fills `ss` and returns the length the socket calls take.
inline socklen_t to_sockaddr(const PeerSocketAddr& addr, sockaddr_storage& ss) {
  ss = sockaddr_storage{};
  if (addr.is_v6) {
    auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
    s6->sin6_family = AF_INET6;
    s6->sin6_port = htons(addr.port);
    std::memcpy(&s6->sin6_addr, addr.ip.data(), 16);
    return sizeof(sockaddr_in6);
  }
  auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
  s4->sin_family = AF_INET;
  s4->sin_port = htons(addr.port);
  std::memcpy(&s4->sin_addr, addr.ip.data(), 4);
  return sizeof(sockaddr_in);
}

}  // namespace norla_network
