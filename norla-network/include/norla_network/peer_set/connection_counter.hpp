#pragma once
// Counting the open connections of one kind (outbound, inbound, sidecar inbound). The counter belongs to one
// task; each counted connection carries a slot that reports back when its handshake completes and when it
// closes. Slots may outlive the counter.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "norla_network/peer/inbound.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_network::peer_set {

namespace detail {
// The notice channel: false = established, true = closed. Unbounded, so a slot never waits.
struct SlotNotices {
  platform::Mutex mu;
  std::deque<bool> notices GUARDED_BY(mu);
};
}  // namespace detail

class ConnectionSlot final : public ConnectionTracker {
 public:
  ConnectionSlot(std::weak_ptr<detail::SlotNotices> notices, std::shared_ptr<const std::string> label)
      : notices_(std::move(notices)), label_(std::move(label)) {}
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  ~ConnectionSlot() override;
  void mark_established() override;
  const std::string& label() const noexcept { return *label_; }

 private:
  void send(bool closed);
  std::weak_ptr<detail::SlotNotices> notices_;
  std::shared_ptr<const std::string> label_;
  bool established_sent_ = false;
};

class OpenConnectionCounter {
 public:
  OpenConnectionCounter(std::size_t limit, std::string label);
  // One more connection, counted at once as pending.
  std::unique_ptr<ConnectionSlot> start_tracking();
  // Applies the notices received so far; established plus pending.
  std::size_t refresh_count();
  std::size_t limit() const noexcept { return limit_; }
  const std::string& label() const noexcept { return *label_; }

 private:
  std::shared_ptr<const std::string> label_;
  std::shared_ptr<detail::SlotNotices> notices_;
  std::size_t established_ = 0;
  std::size_t pending_ = 0;
  std::size_t limit_;
};

}  // namespace norla_network::peer_set
