#pragma once
// What a connection needs of the node's other services: the inbound request service, the chain tip, the
// peer set's connection tracker, and the inventory collector channel.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "norla_chain/block/hash.hpp"
#include "norla_chain/serialization/date_time32.hpp"
#include "norla_network/protocol/internal/request.hpp"
#include "platform/channel/notifier.hpp"
#include "platform/result.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_network {

// How the inbound service refused a request. The connection treats Overloaded and Timeout (its load-shedding
// and time-out layers) apart from every other error; NotReady means it has shut down or failed.
struct InboundError {
  enum class Kind : std::uint8_t { Overloaded, Timeout, NotReady, Other };
  Kind kind = Kind::Other;
  std::string message;
};

// The chance that a connection closes itself after an inbound overload or time-out: 0.05 for a first one,
// else 0.5 - 0.45 t^2 for t seconds since the previous one, within [0.05, 0.5].
float overload_drop_probability(Instant now, std::optional<Instant> previous);

// The node's inbound service, one handle shared by every connection.
class InboundService {
 public:
  virtual ~InboundService() = default;
  // Waits for readiness, then answers one request; `deadline` bounds both (Timeout once it passes).
  [[nodiscard]] virtual platform::Result<NetworkResponse, InboundError> call(const NetworkRequest& request,
                                                                           std::optional<Instant> deadline) = 0;
};
using SharedInboundService = std::shared_ptr<InboundService>;

// The state's best chain tip, read without blocking.
struct LatestChainTip {
  std::function<std::optional<norla_chain::block::Height>()> best_tip_height = [] {
    return std::optional<norla_chain::block::Height>();
  };
  std::function<std::optional<norla_chain::DateTime>()> best_tip_block_time = [] {
    return std::optional<norla_chain::DateTime>();
  };
};

// The peer set's count of one open connection: `mark_established` once the handshake succeeds; releasing the
// tracker (destroying it) tells the peer set that the connection has closed.
class ConnectionTracker {
 public:
  virtual ~ConnectionTracker() = default;
  virtual void mark_established() = 0;
};
using ConnectionTrackerPtr = std::unique_ptr<ConnectionTracker>;

enum class InventoryStatus : std::uint8_t { Available, Missing };

// What one peer has or lacks: at most MAX_INV_PER_MAP hashes, never empty.
struct InventoryChange {
  InventoryStatus status = InventoryStatus::Available;
  std::vector<InventoryHash> hashes;
  PeerSocketAddr addr;
};
inline constexpr std::size_t MAX_INV_PER_MAP = 1000;

class InventoryReceiver;

// The sending half of the inventory broadcast channel: every receiver present at a send gets a copy; a
// receiver that falls `capacity` items behind loses the oldest ones.
class InventorySender {
 public:
  explicit InventorySender(std::size_t capacity = 100);
  // False when there is no receiver.
  bool send(const InventoryChange& change) const;
  InventoryReceiver subscribe() const;

 private:
  friend class InventoryReceiver;
  struct Queue {
    platform::Mutex mu;
    std::deque<InventoryChange> items GUARDED_BY(mu);
    std::uint64_t lagged GUARDED_BY(mu) = 0;
    std::shared_ptr<platform::channel::Notifier> notifier;  // told of each item pushed
  };
  struct State {
    platform::Mutex mu;
    std::vector<std::weak_ptr<Queue>> queues GUARDED_BY(mu);
    std::size_t capacity;
  };
  std::shared_ptr<State> state_;
};

class InventoryReceiver {
 public:
  std::optional<InventoryChange> try_recv();
  // Items lost because this receiver fell behind.
  std::uint64_t lagged() const;
  // Also tells `n` whenever an item arrives, for a thread that waits on several sources.
  void set_notifier(std::shared_ptr<platform::channel::Notifier> n);

 private:
  friend class InventorySender;
  std::shared_ptr<InventorySender::Queue> queue_;
};

}  // namespace norla_network
