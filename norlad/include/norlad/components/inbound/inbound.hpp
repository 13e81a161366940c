#pragma once
// The node's service for requests that come from remote peers. It is built empty, before the network, the
// verifiers and the mempool exist, and receives their handles once through a one-shot channel; until then it
// answers at once without them.
#include <cstddef>
#include <functional>
#include <future>
#include <semaphore>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "norla_chain/parameters/network.hpp"
#include "norla_network/peer_set/misbehavior.hpp"
#include "norlad/components/inbound/cached_peer_addr_response.hpp"
#include "norlad/components/inbound/neighbours.hpp"
#include "platform/error_kinds.hpp"

namespace norlad::components::inbound {

inline constexpr const char* STILL_STARTING = "the inbound service is still starting";
inline constexpr const char* COMPACT_UNAVAILABLE = "compact relay context is unavailable";
inline constexpr const char* COMPACT_NOT_ADMITTED = "compact advertisement was not admitted";
// The display text of a one-shot channel whose sender went away without sending.
inline constexpr const char* HANDLES_CHANNEL_CLOSED = "channel closed";
inline constexpr const char* NO_PERMITS = "no permits available";
inline constexpr const char* DEADLINE_ELAPSED = "deadline has elapsed";
inline constexpr const char* COMPACT_BODY_TOO_LARGE = "compact body exceeds the block byte limit";
// A compact request whose candidate or block is absent: malformed, never screened.
inline constexpr const char* COMPACT_EMPTY = "compact request carries no block";
inline constexpr std::ptrdiff_t COMPACT_PERMITS = 3;
inline constexpr std::chrono::seconds COMPACT_DEADLINE{5};

// Why the service can never become ready. Its only kind: the start command's one-shot channel closed
// without sending the handles.
namespace setup_error {
struct HandlesClosed {
  static constexpr std::string_view kName = "HandlesClosed";
  std::string message() const { return HANDLES_CHANNEL_CLOSED; }
};
}  // namespace setup_error
using InboundSetupError = platform::ErrorKinds<setup_error::HandlesClosed>;

using norla_network::peer_set::MisbehaviorReport;
using norla_network::peer_set::MisbehaviorSender;

// Builds the gossiped-block queue once the handles exist, given the clamped-later concurrency limit.
using BlockDownloadFactory = std::function<std::shared_ptr<BlockDownloadQueue>(std::size_t full_verify_concurrency_limit)>;

// The set-up record the start command sends once.
struct InboundHandles {
  std::shared_ptr<AddressSource> address_book;
  BlockDownloadFactory block_downloads;
  std::shared_ptr<InboundMempool> mempool;
  std::shared_ptr<InboundState> state;
  MisbehaviorSender misbehaviour;
};

// The report a failed gossiped block earns its peer, if any: none on success, without a peer, for unknown
// error kinds, and for a score of 0.
std::optional<MisbehaviorReport> gossiped_block_report(const BlockDownloadResult& result);

// The answer to a peer's request before the set-up handles arrive: a data request (addresses, blocks,
// transactions, block hashes, headers, mempool ids) is told at once that nothing is held; every other kind
// gets `Nil`.
[[nodiscard]] Answer answer_not_held(const NetworkRequest& request);
// The same, for a node whose state is already open: blocks, block hashes and headers are answered from it.
[[nodiscard]] Answer answer_before_setup(InboundState* state, const NetworkRequest& request);

class Inbound {
 public:
  struct AwaitingHandles {
    std::size_t full_verify_concurrency_limit = 0;
    std::future<InboundHandles> handles;
  };
  struct Ready {
    std::unique_ptr<cached_peer_addr_response::CachedPeerAddrResponse> cached_peers;
    std::shared_ptr<BlockDownloadQueue> block_downloads;
    std::shared_ptr<InboundMempool> mempool;
    std::shared_ptr<InboundState> state;
    MisbehaviorSender misbehaviour;
  };
  struct SetupFailed {
    InboundSetupError error;
  };
  struct Placeholder {};
  using Phase = std::variant<AwaitingHandles, Ready, SetupFailed, Placeholder>;

  // The transaction relay gate is armed on the production network only; `tx_gate_signal` opens it when it
  // delivers true. `open_state`, when given, is the state the node has already opened: before the set-up
  // it answers the peers' block, block-hash and header requests.
  Inbound(std::size_t full_verify_concurrency_limit, std::future<InboundHandles> handles,
          norla_chain::parameters::Network network, std::optional<std::future<bool>> tx_gate_signal,
          std::shared_ptr<CompactRelayContext> compact_state = nullptr,
          std::shared_ptr<const platform::Clock> clock = platform::system_clock(),
          std::shared_ptr<InboundState> open_state = nullptr);

  // Never "not ready": picks up the handles when they have arrived and drains finished block downloads,
  // without waiting. Fails, for good, once the handles channel closed without a record.
  [[nodiscard]] platform::Status<InboundSetupError> poll_ready();
  // Answers one peer request. Errors of the state and mempool pass through unchanged.
  [[nodiscard]] Answer call(NetworkRequest request);

  bool is_ready() const { return std::holds_alternative<Ready>(phase_); }
  bool tx_gate_armed() const { return tx_gate_armed_; }

 private:
  bool gate_refuses();
  Answer call_ready(Ready& ready, NetworkRequest request);
  void drain_downloads(Ready& ready);
  Answer call_compact(Ready& ready, NetworkRequest request);
  Answer compact_answer(Ready& ready, NetworkRequest request);

  bool tx_gate_armed_;
  std::optional<std::future<bool>> tx_gate_signal_;
  norla_chain::parameters::Network network_;
  std::shared_ptr<CompactRelayContext> compact_state_;
  // Limits concurrent compact screening across every caller of this service.
  std::shared_ptr<std::counting_semaphore<COMPACT_PERMITS>> compact_permits_;
  std::shared_ptr<const platform::Clock> clock_;
  std::shared_ptr<InboundState> open_state_;
  Phase phase_;
};

}  // namespace norlad::components::inbound
