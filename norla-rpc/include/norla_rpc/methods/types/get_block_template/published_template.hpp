#pragma once
// The latest precomputed template, as a latest-value channel with "seen" marks, and the pending template
// that waits for the best tip to reach the mining candidate it was built on.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "norla_rpc/methods/types/get_block_template/parameters.hpp"
#include "platform/channel/notifier.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_rpc {

using SharedTemplate = std::shared_ptr<const BlockTemplate>;

// One writer (the precompute task), any number of readers; every publication bumps the version.
class PublishedTemplate {
 public:
  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<PublishedTemplate> channel);
    // The current value, marked as seen.
    SharedTemplate borrow_and_mark_seen();
    bool has_changed() const;
    // Waits until a publication after the last mark; false once the sender is gone or the wait timed out.
    bool wait_changed_for(std::chrono::milliseconds limit);
    // As `wait_changed_for`, also ending at once (false) when `stop` is requested.
    bool wait_changed_for(std::chrono::nanoseconds limit, const std::stop_token& stop);
    // Also tells `n` of every publication and of the close.
    void add_notifier(const std::shared_ptr<platform::channel::Notifier>& n) const { channel_->add_notifier(n); }

   private:
    std::shared_ptr<PublishedTemplate> channel_;
    std::uint64_t seen_ = 0;
  };

  void publish(BlockTemplate t);
  SharedTemplate current() const;
  // True exactly when a template is held and its previous block hash is `parent`.
  bool is_for_parent(const Hash32& parent) const;
  void close();  // the sender is gone
  // Also tells `n` of every publication and of the close, for a waiter on several sources.
  void add_notifier(const std::shared_ptr<platform::channel::Notifier>& n) { notifiers_.add(n); }

 private:
  mutable platform::Mutex m_;
  std::condition_variable cv_;
  SharedTemplate value_ GUARDED_BY(m_);
  std::uint64_t version_ GUARDED_BY(m_) = 0;
  bool closed_ GUARDED_BY(m_) = false;
  platform::channel::NotifierList notifiers_;
};

struct PendingTemplate {
  BlockTemplate template_;
  std::optional<Hash32> expected_tip;  // the best tip when the build started
};

// Publishes, keeps or drops the pending template by the current best tip (see the implementation).
void publish_pending_template(std::optional<PendingTemplate>& slot, const std::optional<Hash32>& tip, PublishedTemplate& channel);

}  // namespace norla_rpc
