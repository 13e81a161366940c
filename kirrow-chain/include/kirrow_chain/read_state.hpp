#pragma once
// The node's state as the wallet reads it: the node-library network derived from the wallet's network,
// the start-up errors of the read-only state, and the handle on the node's read service over its
// database opened as a read-only secondary. The state engine stays behind the handle.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "dravo_protocol/network.hpp"
#include "norla_chain/parameters/network.hpp"
#include "platform/channel/notifier.hpp"
#include "platform/error_kinds.hpp"
#include "platform/result.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_state::service::read {
class ReadStateService;
}

namespace kirrow_chain {

struct ReadStateError {
  enum class Kind : std::uint8_t { GrpcAddress, StateVersion, MissingState, Wrapped };
  Kind kind = Kind::Wrapped;
  std::string address;                  // GrpcAddress
  std::optional<std::string> io_error;  // GrpcAddress (none: resolved to no address), StateVersion
  std::filesystem::path path;           // StateVersion, MissingState
  std::uint64_t major_version = 0;      // MissingState
  std::string wrapped;                  // Wrapped: the source's text

  static ReadStateError wrap(std::string text) {
    ReadStateError e;
    e.wrapped = std::move(text);
    return e;
  }
  std::string message() const;
};

// Main and test: the library's own networks. Regtest: the library's regtest with the wallet's activation
// heights. The pinned Brelm chain: the library's pinned network, whose identity the wallet's own
// construction (`configured_brelm_network`) reproduces.
[[nodiscard]] platform::Result<norla_chain::parameters::Network, ReadStateError> read_state_network(
    const dravo_protocol::WalletNetwork& wallet_network);

// `indexer.read_state_service.grpc_address` ("host:port", "[v6]:port") resolved to its first socket address,
// written back as "ip:port" ("[ip]:port" for IPv6). A text without a port, or a name that does not resolve,
// is a `GrpcAddress` error with the cause; a name that resolves to nothing is one without a cause.
[[nodiscard]] platform::Result<std::string, ReadStateError> resolve_grpc_address(std::string_view address);

// The pinned chain built from the wallet's parameters: difficulty limit of compact 200fffff, name "Brelm",
// magic "BRE2", the pinned genesis hash, every upgrade at height 1, a genesis-only checkpoint list, no
// funding streams and no lockbox disbursements.
[[nodiscard]] platform::Result<norla_chain::parameters::Network, ReadStateError> configured_brelm_network();

// How often a secondary instance fed by the chain follower catches up with the node's files. Each catch-up
// replays the node's manifest and opens its new table files (tens of milliseconds, more under load), and the
// blocks above the finality floor reach the wallet through the follower's stream, not through these files:
// catching up once per streamed block or per pinned view made the follower, and so every scan, crawl.
inline constexpr std::chrono::milliseconds CATCH_UP_INTERVAL{1000};

// Spaces out the catch-ups of one secondary instance, shared by every handle and the follower that read it.
class CatchUpGate {
 public:
  explicit CatchUpGate(std::chrono::milliseconds interval = CATCH_UP_INTERVAL) : interval_(interval) {}
  // True when a catch-up is due (none ran within the interval, or `force`); the caller then runs it.
  bool due(bool force = false);

 private:
  platform::Mutex mu_;
  std::chrono::milliseconds interval_;
  std::optional<std::chrono::steady_clock::time_point> last_ GUARDED_BY(mu_);
};

// Tells waiters that the local state published a new best tip: each `next_move` token is stopped by the
// first publication after it was taken, so a task waiting for its view to move wakes at once instead of
// sleeping out its time. `notifier` goes on the tip channel; the signal keeps it alive.
class TipMoves {
 public:
  TipMoves() : state_(std::make_shared<State>()) {
    notifier_ = std::make_shared<platform::channel::Notifier>([s = state_] {
      const platform::MutexLock lock(s->mu);
      s->moved.request_stop();
      s->moved = std::stop_source();
    });
  }
  std::stop_token next_move() const {
    const platform::MutexLock lock(state_->mu);
    return state_->moved.get_token();
  }
  const std::shared_ptr<platform::channel::Notifier>& notifier() const { return notifier_; }

 private:
  struct State {
    platform::Mutex mu;
    std::stop_source moved GUARDED_BY(mu);
  };
  std::shared_ptr<State> state_;
  std::shared_ptr<platform::channel::Notifier> notifier_;
};

// The follower's absences from the node: `left` counts the times its stream to the node broke or could not
// be opened, `returned` the times a subscription opened again after that (never more than `left`). A node
// that restarted in between answers as before, but with an empty mempool, and nothing else the wallet reads
// tells it so.
class NodeReturns {
 public:
  void leave() { left_.fetch_add(1, std::memory_order_relaxed); }
  void come_back() { returned_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t left() const { return left_.load(std::memory_order_relaxed); }
  std::uint64_t returned() const { return returned_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> left_{0};
  std::atomic<std::uint64_t> returned_{0};
};

namespace catch_up_error {
// The secondary instance could not catch up with the node's database; `text` is the database's own.
struct SecondaryBehind {
  static constexpr std::string_view kName = "SecondaryBehind";
  std::string text;
  std::string message() const { return text; }
  std::string debug() const { return "SecondaryBehind { text: \"" + text + "\" }"; }
};
}  // namespace catch_up_error

using CatchUpError = platform::ErrorKinds<catch_up_error::SecondaryBehind>;

// A shared handle on the node's read service. Every request goes through a fresh copy of the service;
// the opened state lives as long as any handle.
class ReadStateHandle {
 public:
  // Over a read service someone else owns (the node's own state in tests); `keep_alive` is held as long.
  // With a `gate`, catch-ups are spaced out by it (a handle over a follower's state).
  ReadStateHandle(std::shared_ptr<const norla_state::service::read::ReadStateService> service,
                  std::shared_ptr<const void> keep_alive, bool secondary,
                  std::shared_ptr<CatchUpGate> gate = nullptr);
  // The node's database under `cache_dir` opened read-only as a secondary instance.
  [[nodiscard]] static platform::Result<ReadStateHandle, ReadStateError> open_secondary(
      const std::filesystem::path& cache_dir, const norla_chain::parameters::Network& network);

  const norla_state::service::read::ReadStateService& service() const { return *service_; }
  // The local state's tip publications, for a handle over a follower's state (none otherwise).
  void set_tip_moves(std::shared_ptr<const TipMoves> moves) { tip_moves_ = std::move(moves); }
  const std::shared_ptr<const TipMoves>& tip_moves() const { return tip_moves_; }
  // The follower's returns to the node, for a handle over a follower's state (none otherwise).
  void set_node_returns(std::shared_ptr<const NodeReturns> returns) { node_returns_ = std::move(returns); }
  const std::shared_ptr<const NodeReturns>& node_returns() const { return node_returns_; }
  // Brings a secondary instance up to what the node has written (no-op otherwise, and when the gate says a
  // catch-up ran a moment ago).
  [[nodiscard]] platform::Result<platform::Unit, CatchUpError> catch_up() const;

 private:
  std::shared_ptr<const norla_state::service::read::ReadStateService> service_;
  std::shared_ptr<const void> keep_alive_;
  bool secondary_ = false;
  std::shared_ptr<CatchUpGate> gate_;
  std::shared_ptr<const TipMoves> tip_moves_;
  std::shared_ptr<const NodeReturns> node_returns_;
};

}  // namespace kirrow_chain
