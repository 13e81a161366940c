/*
 * Decides whether a transaction's earlier mempool verification can stand in for a fresh one in a
 * block, and keeps a short, newest-first list of recent blocks. Reuse falls back to a null result
 * when the stored entry does not fit, so the caller verifies that transaction itself. The list is
 * guarded by mu_, while a change counter has its own mutex. An insert or a successful take edits
 * the list, releases mu_, then bumps the counter, so a woken waiter finds the change already in
 * place.
 */
#include "norla_consensus/block/mempool_reuse.hpp"

#include <cstring>

#include "platform/metrics.hpp"

namespace norla_consensus::block::mempool_reuse {

namespace tx = norla_chain::transaction;
using checks::BlockTxRequest;
using checks::check_block_transaction;
using checks::Network;
using checks::unmined_id_of;
using checks::VerificationEpoch;

std::size_t TxHashHasher::operator()(const tx::Hash& h) const noexcept {
  // Transaction ids are already uniform hashes.
  std::size_t v;
  // Copying the leading bytes avoids an unaligned or aliasing read of the byte array.
  std::memcpy(&v, h.bytes.data(), sizeof v);
  return v;
}

platform::Result<const MempoolVerifiedEntry*, TransactionError> reuse_mempool_verification(
    const MempoolSnapshot& snapshot, const tx::SharedTransaction& t, const tx::Hash& id, const VerificationEpoch& epoch,
    const BlockTxRequest& request, const Network& network, std::size_t& hits) {
  const MempoolVerifiedEntry* none = nullptr;
  auto it = snapshot.find(id);
  if (it == snapshot.end() || it->second.tx == nullptr) return none;
  if (t->is_coinbase()) return none;
  const auto& entry = it->second;
  // This bound keeps the next height within MAX_VALUE. A tip of 99 means the entry was verified
  // for height 100, which must lie in the epoch.
  if (!entry.tip_height || entry.tip_height->value > norla_chain::block::Height::MAX_VALUE - 1) return none;
  const std::uint32_t verified_for = entry.tip_height->value + 1;
  if (!epoch.contains(verified_for)) return none;
  const auto& mempool_tx = entry.tx->unmined.transaction;
  // A matching id alone is not enough: unless both pointers share one object, the unmined ids must
  // match too.
  if (mempool_tx.get() != t.get() && !(unmined_id_of(*t) == entry.tx->unmined.id)) return none;
  // A failure here is returned as an error, not a miss, and verify_transactions then rejects the
  // block.
  auto checked = check_block_transaction(*t, request, network);
  if (!checked.ok()) return platform::err(std::move(checked).error());
  ++hits;
  // Points into the snapshot, so the map must outlive its use.
  return &entry;
}

void record_mempool_reuse(MempoolReuseOutcome outcome, std::uint64_t hits, std::uint64_t non_coinbase) {
  switch (outcome) {
    case MempoolReuseOutcome::NotAttempted: return;
    case MempoolReuseOutcome::Failed:
      platform::metrics::counter("norla.consensus.block.mempool_reuse.error").increment();
      break;
    case MempoolReuseOutcome::TimedOut:
      platform::metrics::counter("norla.consensus.block.mempool_reuse.timeout").increment();
      break;
    case MempoolReuseOutcome::Answered: break;
  }
  platform::metrics::counter("norla.consensus.block.mempool_reuse.hit").increment(hits);
  // The guard stops unsigned wraparound: 10 non-coinbase with 7 hits gives 3 misses.
  platform::metrics::counter("norla.consensus.block.mempool_reuse.miss").increment(non_coinbase > hits ? non_coinbase - hits : 0);
}

bool headers_equal(const norla_chain::block::Header& a, const norla_chain::block::Header& b) {
  // Every field; solutions compare by form and bytes.
  return a == b;
}

bool blocks_equal(const norla_chain::block::Block& a, const norla_chain::block::Block& b) {
  if (!headers_equal(*a.header, *b.header) || a.transactions.size() != b.transactions.size()) return false;
  for (std::size_t i = 0; i < a.transactions.size(); ++i) {
    const auto& x = a.transactions[i];
    const auto& y = b.transactions[i];
    if (x.get() != y.get() && !(unmined_id_of(*x) == unmined_id_of(*y))) return false;
  }
  return true;
}

void RecentBlocks::insert(SharedBlock block) {
  {
    platform::WriterLock lock(mu_);
    // Dropping an equal header first keeps one block per header, the latest.
    std::erase_if(blocks_, [&](const SharedBlock& b) { return headers_equal(*b->header, *block->header); });
    blocks_.push_front(std::move(block));
    while (blocks_.size() > kCapacity) blocks_.pop_back();
  }
  announce();
}

bool recent_block_header_known(const RecentBlocks& recent, const norla_chain::block::Block& block) {
  platform::SharedLock lock(recent.mu_);
  for (const auto& b : recent.blocks_)
    if (headers_equal(*b->header, *block.header)) return true;
  return false;
}

RecentBlocks::SharedBlock take_recent_block(RecentBlocks& recent, const norla_chain::block::Block& block) {
  RecentBlocks::SharedBlock out;
  {
    // Search and erase share one exclusive lock, so two callers cannot take the same entry.
    platform::WriterLock lock(recent.mu_);
    for (auto it = recent.blocks_.begin(); it != recent.blocks_.end(); ++it) {
      if (blocks_equal(**it, block)) {
        out = *it;
        recent.blocks_.erase(it);
        break;
      }
    }
  }
  if (out) recent.announce();
  return out;
}

std::deque<RecentBlocks::SharedBlock> RecentBlocks::snapshot() const {
  platform::SharedLock lock(mu_);
  return blocks_;
}

std::uint64_t RecentBlocks::version() const {
  platform::MutexLock lock(version_mu_);
  return version_;
}

std::uint64_t RecentBlocks::wait_changed(std::uint64_t seen) const {
  platform::UniqueMutexLock lock(version_mu_);
  // Returns at once if the version already differs from seen; several changes may be covered by
  // one wake.
  version_cv_.wait(lock, [&]() REQUIRES(version_mu_) { return version_ != seen; });
  return version_;
}

void RecentBlocks::announce() {
  {
    platform::MutexLock lock(version_mu_);
    ++version_;
  }
  version_cv_.notify_all();
}

}  // namespace norla_consensus::block::mempool_reuse
