#pragma once
// The node's peer-to-peer TCP listener: binding the configured listen address, the listening socket as the
// accept loop sees it, and the inbound handshaker over the connection layer's handshake.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "norla_network/peer/handshake.hpp"
#include "norla_network/peer_set/inbound_listener.hpp"

namespace norla_network::peer_set {

// A bound, listening TCP socket. Accepts wait in short slices, so `shut_down` from another task ends a
// waiting accept promptly.
class TcpInboundListener final : public InboundListener {
 public:
  explicit TcpInboundListener(int fd) : fd_(fd) {}
  ~TcpInboundListener() override;
  TcpInboundListener(const TcpInboundListener&) = delete;
  TcpInboundListener& operator=(const TcpInboundListener&) = delete;

  std::optional<platform::Result<AcceptedConnection, norla_chain::IoError>> accept() override;
  void close(AcceptedConnection& c) override;
  // Makes every later (and the current) accept return none. Safe from any thread.
  void shut_down() { closed_.store(true); }
  // Stops listening; only from the task that accepts, once it has stopped.
  void close_socket();

 private:
  int fd_;
  std::atomic<bool> closed_{false};
};

struct OpenedListener {
  std::shared_ptr<TcpInboundListener> listener;
  PeerSocketAddr local_addr;  // carries the actual port when the configured one is 0
};

struct ListenerError {
  std::string message;
};

// Binds `config.listen_addr` (a port of another network or coin is only warned about). Errors carry the
// texts that stop the node: "Opening Dravo network protocol listener ... failed: ...", or "unexpected missing
// local addr for open listener: ...".
[[nodiscard]] platform::Result<OpenedListener, ListenerError> open_listener(const Config& config);

// The inbound handshake of one accepted connection, bounded by `timeout` ("request timed out" beyond it).
InboundHandshaker tcp_inbound_handshaker(Handshake handshake, std::chrono::nanoseconds timeout);

}  // namespace norla_network::peer_set
