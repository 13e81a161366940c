#pragma once
// Waiters for transparent outputs that do not exist yet: the transaction verifier asks the state for an
// output, and the state answers as soon as a block that creates it is queued, sent or committed.
//
// Each awaited outpoint has one single-value broadcast channel; every waiter of that outpoint holds its own
// receiver, so one delivery answers them all.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "norla_chain/transparent/transparent.hpp"
#include "norla_chain/transparent/utxo.hpp"
#include "norla_state/service/check/validate_context_error.hpp"
#include "platform/result.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_state::service {

// The wait failures are the contextual errors' `UtxoWaitError`.
using norla_state::UtxoWaitError;
using AwaitUtxoError = UtxoWaitError;

namespace detail {
struct UtxoBroadcast {
  platform::Mutex lock;
  std::condition_variable ready;
  std::optional<norla_chain::transparent::Utxo> value GUARDED_BY(lock);
  bool closed GUARDED_BY(lock) = false;
  std::size_t receivers GUARDED_BY(lock) = 0;
};
}  // namespace detail

// One waiter's receiver.
class UtxoReceiver {
 public:
  explicit UtxoReceiver(std::shared_ptr<detail::UtxoBroadcast> b);
  UtxoReceiver(UtxoReceiver&& o) noexcept : b_(std::move(o.b_)) {}
  UtxoReceiver& operator=(UtxoReceiver&& o) noexcept;
  UtxoReceiver(const UtxoReceiver&) = delete;
  UtxoReceiver& operator=(const UtxoReceiver&) = delete;
  ~UtxoReceiver();

  // Waits for the output; `Cancelled` when its sender went away without one.
  [[nodiscard]] platform::Result<norla_chain::transparent::Utxo, UtxoWaitError> recv();
  // None when nothing arrived in time.
  [[nodiscard]] std::optional<platform::Result<norla_chain::transparent::Utxo, UtxoWaitError>> recv_for(
      std::chrono::nanoseconds timeout);

 private:
  platform::Result<norla_chain::transparent::Utxo, UtxoWaitError> take();
  void release();
  std::shared_ptr<detail::UtxoBroadcast> b_;
};

class PendingUtxos {
 public:
  PendingUtxos() = default;
  PendingUtxos(PendingUtxos&&) noexcept = default;
  PendingUtxos& operator=(PendingUtxos&&) noexcept;
  PendingUtxos(const PendingUtxos&) = delete;
  PendingUtxos& operator=(const PendingUtxos&) = delete;
  // Dropping the table ends every wait with `Cancelled`.
  ~PendingUtxos();

  // Subscribes a new waiter for the outpoint (creating its entry); it sees only outputs sent from now on.
  UtxoReceiver wait_for_utxo(const norla_chain::transparent::OutPoint& outpoint);
  // Delivers the output to every waiter of the outpoint and removes its entry.
  void respond(const norla_chain::transparent::OutPoint& outpoint, const norla_chain::transparent::Utxo& utxo);
  // Answers the waiters of every output the block creates.
  void check_against_ordered(const norla_chain::transparent::BlockOutputMap& new_outputs);
  // Drops the entries nobody waits on any more.
  void prune();

  std::size_t len() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }

 private:
  void close_all();
  std::unordered_map<norla_chain::transparent::OutPoint, std::shared_ptr<detail::UtxoBroadcast>,
                     norla_chain::transparent::OutPointHasher>
      entries_;
};

}  // namespace norla_state::service
