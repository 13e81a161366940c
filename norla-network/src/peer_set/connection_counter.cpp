#include "norla_network/peer_set/connection_counter.hpp"

#include "platform/panic.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_network::peer_set {

void ConnectionSlot::send(bool closed) {
  // Once the counter is gone nobody counts any more: the notice is dropped.
  if (auto n = notices_.lock()) {
    platform::MutexLock lk(n->mu);
    n->notices.push_back(closed);
  }
}

void ConnectionSlot::mark_established() {
  if (!established_sent_) send(false);
  established_sent_ = true;
}

ConnectionSlot::~ConnectionSlot() {
  // A connection that never completed its handshake still passes through "established" on its way out, so
  // the counter's two counts stay balanced.
  mark_established();
  send(true);
}

OpenConnectionCounter::OpenConnectionCounter(std::size_t limit, std::string label)
    : label_(std::make_shared<const std::string>(std::move(label))),
      notices_(std::make_shared<detail::SlotNotices>()),
      limit_(limit) {}

std::unique_ptr<ConnectionSlot> OpenConnectionCounter::start_tracking() {
  ++pending_;
  return std::make_unique<ConnectionSlot>(notices_, label_);
}

std::size_t OpenConnectionCounter::refresh_count() {
  std::deque<bool> taken;
  {
    platform::MutexLock lk(notices_->mu);
    taken.swap(notices_->notices);
  }
  for (bool closed : taken) {
    if (closed) {
      BRELM_ASSERT(established_ > 0, "connection counter: a close notice without an established connection");
      --established_;
    } else {
      BRELM_ASSERT(pending_ > 0, "connection counter: an established notice without a pending connection");
      --pending_;
      ++established_;
    }
  }
  return established_ + pending_;
}

}  // namespace norla_network::peer_set
