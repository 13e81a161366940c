/*
 * Lets callers wait for a transparent output that has not arrived yet. Receivers for the same
 * outpoint share one broadcast record, which holds the value, a closed flag and a receiver count
 * behind its own lock. A response takes the record out of the map, fills it and wakes the waiters,
 * who still hold it through their shared pointers. Destroying or overwriting the map closes the
 * records left in it, so waiters end with an error instead of blocking.
 */
#include "norla_state/service/pending_utxos.hpp"
#include "platform/native_lock.hpp"

namespace norla_state::service {

using norla_chain::transparent::OutPoint;
using norla_chain::transparent::Utxo;

// ---- UtxoReceiver ----

UtxoReceiver::UtxoReceiver(std::shared_ptr<detail::UtxoBroadcast> b) : b_(std::move(b)) {
  platform::MutexLock g(b_->lock);
  // PendingUtxos::prune drops entries whose count is zero, so each receiver adds one here and
  // takes it off once in release.
  ++b_->receivers;
}

UtxoReceiver& UtxoReceiver::operator=(UtxoReceiver&& o) noexcept {
  if (this != &o) {
    release();
    b_ = std::move(o.b_);
  }
  return *this;
}

UtxoReceiver::~UtxoReceiver() { release(); }

void UtxoReceiver::release() {
  if (!b_) return;
  {
    // This scope must end before the reset below, which may destroy the record together with the
    // lock being held.
    platform::MutexLock g(b_->lock);
    --b_->receivers;
  }
  b_.reset();
}

platform::Result<Utxo, UtxoWaitError> UtxoReceiver::take() {
  // Called with a value present or the channel closed.
  std::optional<Utxo> v;
  {
    platform::MutexLock g(b_->lock);
    // Copied rather than moved, because other receivers of the same record read it too.
    v = b_->value;
  }
  release();
  // The value is tested before anything else, since respond also sets closed. After either result
  // the receiver is detached, and a further recv gives an error.
  if (v) return std::move(*v);
  return platform::err(UtxoWaitError{});
}

platform::Result<Utxo, UtxoWaitError> UtxoReceiver::recv() {
  if (!b_) return platform::err(UtxoWaitError{});
  {
    platform::NativeUniqueLock g(b_->lock);
    b_->ready.wait(g.native(), [&]() REQUIRES(b_->lock) { return b_->value.has_value() || b_->closed; });
  }
  return take();
}

std::optional<platform::Result<Utxo, UtxoWaitError>> UtxoReceiver::recv_for(std::chrono::nanoseconds timeout) {
  if (!b_) return platform::Result<Utxo, UtxoWaitError>(platform::err(UtxoWaitError{}));
  {
    platform::NativeUniqueLock g(b_->lock);
    // A timeout returns before take, so the receiver stays subscribed and can wait again.
    if (!b_->ready.wait_for(g.native(), timeout, [&]() REQUIRES(b_->lock) { return b_->value.has_value() || b_->closed; })) return std::nullopt;
  }
  return take();
}

// ---- PendingUtxos ----

PendingUtxos& PendingUtxos::operator=(PendingUtxos&& o) noexcept {
  if (this != &o) {
    close_all();
    entries_ = std::move(o.entries_);
  }
  return *this;
}

PendingUtxos::~PendingUtxos() { close_all(); }

void PendingUtxos::close_all() {
  for (auto& [outpoint, b] : entries_) {
    {
      platform::MutexLock g(b->lock);
      b->closed = true;
    }
    b->ready.notify_all();
  }
  entries_.clear();
}

UtxoReceiver PendingUtxos::wait_for_utxo(const OutPoint& outpoint) {
  auto& entry = entries_[outpoint];
  if (!entry) entry = std::make_shared<detail::UtxoBroadcast>();
  return UtxoReceiver(entry);
}

void PendingUtxos::respond(const OutPoint& outpoint, const Utxo& utxo) {
  // Extracting first means a second response for the same outpoint finds nothing, and a later
  // wait_for_utxo starts a fresh record.
  auto node = entries_.extract(outpoint);
  if (node.empty()) return;
  auto& b = node.mapped();
  {
    platform::MutexLock g(b->lock);
    // Without receivers the value is simply never read.
    b->value = utxo;
    b->closed = true;
  }
  b->ready.notify_all();
}

void PendingUtxos::check_against_ordered(const norla_chain::transparent::BlockOutputMap& new_outputs) {
  if (entries_.empty()) return;
  for (const auto& [outpoint, ordered] : new_outputs) {
    if (entries_.contains(outpoint)) respond(outpoint, ordered.utxo);
  }
}

void PendingUtxos::prune() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    bool unused = false;
    {
      platform::MutexLock g(it->second->lock);
      unused = it->second->receivers == 0;
    }
    if (unused) {
      {
        platform::MutexLock g(it->second->lock);
        it->second->closed = true;
      }
      it->second->ready.notify_all();
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace norla_state::service
