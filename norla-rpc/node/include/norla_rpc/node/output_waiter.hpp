#pragma once
// Waiters for transparent outputs that a mempool transaction may still create. Each outpoint has one
// shared slot; every waiter of that outpoint receives the same output once it is delivered, or a closed
// error when the slot is dropped first.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "norla_chain/transparent/transparent.hpp"
#include "platform/result.hpp"

namespace norla_rpc::node::mempool {

struct OutputChannelClosed {
  const char* message() const { return "channel closed"; }
  friend bool operator==(const OutputChannelClosed&, const OutputChannelClosed&) = default;
};

namespace detail {
struct OutputSlot;
}

// The receiving side held by one waiter; dropping it unsubscribes.
class OutputWaiter {
 public:
  explicit OutputWaiter(std::shared_ptr<detail::OutputSlot> slot);
  OutputWaiter(OutputWaiter&& other) noexcept;
  OutputWaiter& operator=(OutputWaiter&& other) noexcept;
  OutputWaiter(const OutputWaiter&) = delete;
  OutputWaiter& operator=(const OutputWaiter&) = delete;
  ~OutputWaiter();

  // None while nothing was delivered and the slot is still open.
  std::optional<platform::Result<norla_chain::transparent::Output, OutputChannelClosed>> try_take() const;
  // Blocks until delivery or closure.
  platform::Result<norla_chain::transparent::Output, OutputChannelClosed> wait() const;
  // Like wait, but gives up after the time-out (none then).
  std::optional<platform::Result<norla_chain::transparent::Output, OutputChannelClosed>> wait_for(
      std::chrono::milliseconds timeout) const;

 private:
  void release();
  std::shared_ptr<detail::OutputSlot> slot_;
};

class PendingOutputs {
 public:
  PendingOutputs() = default;
  PendingOutputs(const PendingOutputs&) = delete;
  PendingOutputs& operator=(const PendingOutputs&) = delete;
  ~PendingOutputs();

  OutputWaiter queue(const norla_chain::transparent::OutPoint& outpoint);
  // Delivers to every current waiter of the outpoint and forgets it; nothing without an entry.
  void respond(const norla_chain::transparent::OutPoint& outpoint, const norla_chain::transparent::Output& output);
  // Forgets outpoints that no waiter waits for any more.
  void prune();
  // Forgets everything; remaining waiters wake with the closed error.
  void clear();
  std::size_t size() const { return slots_.size(); }

 private:
  std::unordered_map<norla_chain::transparent::OutPoint, std::shared_ptr<detail::OutputSlot>,
                     norla_chain::transparent::OutPointHasher>
      slots_;
};

}  // namespace norla_rpc::node::mempool
