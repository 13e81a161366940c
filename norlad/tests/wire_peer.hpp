#pragma once
// A peer of the real program over the wire protocol, for the suites that speak to a running node as
// another node would.
#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "norla_chain/parameters/network.hpp"
#include "norla_network/constants.hpp"
#include "norla_network/protocol/external/codec.hpp"

namespace node_process_support {

// A peer of the node over the wire protocol, on a loopback connection of its own: the handshake, then
// requests, each message the node sends read in turn.
class WirePeer {
 public:
  explicit WirePeer(std::uint16_t port) : codec_(norla_chain::parameters::Network::default_regtest()) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~WirePeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  WirePeer(const WirePeer&) = delete;
  WirePeer& operator=(const WirePeer&) = delete;

  // Why the last `next` found nothing.
  const std::string& ended() const { return ended_; }

  bool send(const norla_network::Message& m) {
    std::vector<std::uint8_t> bytes;
    if (fd_ < 0 || !codec_.encode(m, bytes).ok()) return false;
    return send_bytes(bytes);
  }
  // Bytes as they are, for frames no codec would write.
  bool send_bytes(const std::vector<std::uint8_t>& bytes) {
    if (fd_ < 0) return false;
    for (std::size_t off = 0; off < bytes.size();) {
      const ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }
  // The next message, answering pings on the way; none once the node closed the connection, sent what
  // cannot be read, or `until` passed.
  std::optional<norla_network::Message> next(std::chrono::steady_clock::time_point until) {
    for (;;) {
      auto decoded = norla_network::decode_next(codec_, in_);
      if (!decoded.ok()) {
        ended_ = "a message that cannot be read: " + decoded.error().message();
        return std::nullopt;
      }
      if (auto& m = decoded.value()) {
        if (const auto* ping = std::get_if<norla_network::msg::Ping>(&*m)) {
          if (!send(norla_network::msg::Pong{ping->nonce})) return std::nullopt;
          continue;
        }
        return std::move(*m);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (fd_ < 0 || left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
        ended_ = "no message in time";
        return std::nullopt;
      }
      std::uint8_t buf[65536];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        ended_ = "the node closed the connection";
        return std::nullopt;
      }
      in_.append({buf, static_cast<std::size_t>(n)});
    }
  }
  // Version and verack both ways.
  bool handshake(std::chrono::steady_clock::time_point until) {
    norla_network::VersionMessage v;
    v.version = norla_network::CURRENT_PROTOCOL_VERSION;
    v.services = norla_network::PeerServices::from_bits_truncate(norla_network::PeerServices::NODE_NETWORK);
    v.timestamp = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    v.address_recv = {v.services, norla_network::PeerSocketAddr::v4(127, 0, 0, 1, 0)};
    v.address_from = {v.services, norla_network::PeerSocketAddr::v4(127, 0, 0, 1, 0)};
    v.nonce = std::random_device{}() | (std::uint64_t{std::random_device{}()} << 32);
    v.user_agent = "/state-damage-test:0.1/";
    if (!send(norla_network::msg::Version{v})) return false;
    bool version = false;
    bool verack = false;
    while (!version || !verack) {
      auto m = next(until);
      if (!m) return false;
      if (const auto* theirs = std::get_if<norla_network::msg::Version>(&*m)) {
        version = true;
        // Later messages are read at the version the two agree on, as the node writes them.
        codec_.set_version(std::min(v.version, theirs->body.version));
        if (!send(norla_network::msg::Verack{})) return false;
      }
      verack = verack || std::holds_alternative<norla_network::msg::Verack>(*m);
    }
    return true;
  }

 private:
  int fd_ = -1;
  std::string ended_;
  norla_network::Codec codec_;
  norla_network::InputBuffer in_;
};

}  // namespace node_process_support
