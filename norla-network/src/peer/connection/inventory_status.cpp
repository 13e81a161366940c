/*
 * Spreads news of what peers have or lack to the live subscribers. A message passes through
 * register_inventory_status unchanged, while inventory_status_of distils it into a change that the
 * sender copies into each receiver's own bounded queue. Receivers poll that queue and may set a
 * notifier to be woken. The sender locks its own mutex first and a queue's mutex second; new code
 * must keep that order.
 */
#include "norla_network/peer/inventory_status.hpp"
#include "platform/native_lock.hpp"

namespace norla_network {

InventorySender::InventorySender(std::size_t capacity) : state_(std::make_shared<State>()) {
  // At least 1, because send() pops from a full queue before it pushes, and with capacity 0 that
  // pop could meet an empty queue.
  state_->capacity = capacity == 0 ? 1 : capacity;
}

bool InventorySender::send(const InventoryChange& change) const {
  std::vector<std::shared_ptr<platform::channel::Notifier>> told;
  platform::NativeUniqueLock lk(state_->mu);
  bool any = false;
  auto& qs = state_->queues;
  for (auto it = qs.begin(); it != qs.end();) {
    // Queues are held weakly, so one whose receiver is gone fails to lock and is erased here.
    auto q = it->lock();
    if (!q) {
      it = qs.erase(it);
      continue;
    }
    any = true;
    platform::MutexLock qlk(q->mu);
    // A full queue gives up its oldest change: at capacity 2, sending c to [a, b] leaves [b, c]
    // and raises lagged by 1.
    if (q->items.size() >= state_->capacity) {
      q->items.pop_front();
      ++q->lagged;
    }
    q->items.push_back(change);
    if (q->notifier) told.push_back(q->notifier);
    ++it;
  }
  lk.unlock();
  // Notified with both locks released, so a woken receiver does not run straight into them.
  for (const auto& n : told) n->notify();
  return any;
}

InventoryReceiver InventorySender::subscribe() const {
  InventoryReceiver r;
  r.queue_ = std::make_shared<Queue>();
  platform::MutexLock lk(state_->mu);
  state_->queues.push_back(r.queue_);
  return r;
}

std::optional<InventoryChange> InventoryReceiver::try_recv() {
  platform::MutexLock lk(queue_->mu);
  if (queue_->items.empty()) return std::nullopt;
  auto c = std::move(queue_->items.front());
  queue_->items.pop_front();
  return c;
}

void InventoryReceiver::set_notifier(std::shared_ptr<platform::channel::Notifier> n) {
  if (!queue_) return;
  platform::MutexLock lk(queue_->mu);
  queue_->notifier = std::move(n);
}

std::uint64_t InventoryReceiver::lagged() const {
  platform::MutexLock lk(queue_->mu);
  return queue_->lagged;
}

namespace {
bool is_tx(const InventoryHash& h) { return h.kind == InventoryHash::Kind::Tx || h.kind == InventoryHash::Kind::Wtx; }
}  // namespace

std::optional<InventoryChange> inventory_status_of(const Message& m, const PeerSocketAddr& addr) {
  InventoryChange c;
  c.addr = addr;
  if (const auto* inv = std::get_if<msg::Inv>(&m)) {
    c.status = InventoryStatus::Available;
    // A lone block hash is kept. An inv of three block hashes goes to the loop below, which keeps
    // only transactions, and so reports nothing.
    if (inv->items.size() == 1 && inv->items[0].kind == InventoryHash::Kind::Block) {
      c.hashes = inv->items;
    } else {
      for (const auto& h : inv->items) {
        if (c.hashes.size() == MAX_INV_PER_MAP) break;
        if (is_tx(h)) c.hashes.push_back(h);
      }
    }
  } else if (const auto* nf = std::get_if<msg::NotFound>(&m)) {
    c.status = InventoryStatus::Missing;
    for (const auto& h : nf->items) {
      if (c.hashes.size() == MAX_INV_PER_MAP) break;
      if (is_tx(h) || h.kind == InventoryHash::Kind::Block) c.hashes.push_back(h);
    }
  }
  if (c.hashes.empty()) return std::nullopt;
  return c;
}

InboundStreamItem register_inventory_status(InboundStreamItem item, const ConnectedAddr& addr,
                                            const InventorySender& collector) {
  if (!item.ok()) return item;
  const auto transient = addr.transient_addr();
  if (!transient) return item;
  if (auto c = inventory_status_of(*item, *transient)) (void)collector.send(*c);
  return item;
}

}  // namespace norla_network
