/*
 * Checks blocks rebuilt from compact relay and limits the work spent on relaying them.
 * check_compact_body() tests size, coinbase position, and then merkle root and transactions,
 * stopping at the first error; spawn_compact_body_check() runs the same checks on another thread.
 * Permits from two process-wide pools cap how much admission and serving happens at once, while
 * RelayCache holds the received, rebuilt and serving entries with their deadlines.
 */
#include "norla_network/peer/compact_relay.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "norla_chain/block/merkle.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain/transaction/transaction.hpp"

namespace norla_network {

using norla_chain::block::Block;
using norla_chain::block::TransactionPtr;

// Gives the detail behind the general "invalid transactions" text of message(); it is empty for
// kinds that do not concern the coinbase.
std::string ConsensusBlockError::transaction_message() const {
  if (kind == Kind::CoinbasePosition) return "first transaction must be coinbase";
  if (kind == Kind::CoinbaseAfterFirst) return "coinbase input found in non-coinbase transaction";
  return {};
}

std::string ConsensusBlockError::message() const {
  switch (kind) {
    case Kind::NoTransactions: return "block has no transactions";
    case Kind::CoinbasePosition:
    case Kind::CoinbaseAfterFirst: return "block contains invalid transactions";
    case Kind::BadMerkleRoot: return "block has mismatched merkle root";
    case Kind::DuplicateTransaction: return "block contains duplicate transactions";
    case Kind::WrongTransactionConsensusBranchId:
      return "transaction has wrong consensus branch id for block network upgrade";
  }
  return {};
}

std::string CompactBodyError::message() const {
  return too_large ? "compact body exceeds the block byte limit" : block.message();
}

// The empty block is refused first because front() needs an element. After that, the first
// transaction must be a coinbase and no later one may be.
platform::Status<ConsensusBlockError> check_coinbase_position(const Block& block) {
  if (block.transactions.empty()) return platform::err(ConsensusBlockError{ConsensusBlockError::Kind::NoTransactions, {}, {}});
  if (!block.transactions.front()->is_coinbase())
    return platform::err(ConsensusBlockError{ConsensusBlockError::Kind::CoinbasePosition, {}, {}});
  for (std::size_t i = 1; i < block.transactions.size(); ++i)
    if (block.transactions[i]->is_coinbase())
      return platform::err(ConsensusBlockError{ConsensusBlockError::Kind::CoinbaseAfterFirst, {}, {}});
  return {};
}

// Expects check_coinbase_position() to have passed. It still tests for an empty block and a
// missing coinbase height itself, so a call out of order gets an error.
platform::Status<ConsensusBlockError> check_merkle_and_transactions(const norla_chain::parameters::Network& network,
                                                                    const Block& block) {
  if (block.transactions.empty()) return platform::err(ConsensusBlockError{ConsensusBlockError::Kind::NoTransactions, {}, {}});
  std::vector<norla_chain::block::Bytes32> ids;
  ids.reserve(block.transactions.size());
  for (const TransactionPtr& tx : block.transactions) ids.push_back(tx->hash().bytes);
  const auto root = norla_chain::block::merkle_root_from_ids(ids);
  // The error carries the computed root first and the header's root second.
  if (root != block.header->merkle_root)
    return platform::err(ConsensusBlockError{ConsensusBlockError::Kind::BadMerkleRoot, root, block.header->merkle_root});
  // Sorting puts equal ids side by side for adjacent_find. It must come after the root, which is
  // computed from the ids in block order.
  std::sort(ids.begin(), ids.end());
  if (std::adjacent_find(ids.begin(), ids.end()) != ids.end())
    return platform::err(ConsensusBlockError{ConsensusBlockError::Kind::DuplicateTransaction, {}, {}});
  // The consistency check needs a coinbase height, which the coinbase-position check has established.
  if (!block.coinbase_height())
    return platform::err(ConsensusBlockError{ConsensusBlockError::Kind::CoinbasePosition, {}, {}});
  if (!norla_chain::block::check_transaction_network_upgrade_consistency(block, network).ok())
    return platform::err(ConsensusBlockError{ConsensusBlockError::Kind::WrongTransactionConsensusBranchId, {}, {}});
  return {};
}

// The size limit comes first, so an oversized block is refused before its transactions are hashed
// for the merkle root.
platform::Status<CompactBodyError> check_compact_body(const Block& block, const norla_chain::parameters::Network& network) {
  if (block.dravo_serialized_size() > norla_chain::block::MAX_BLOCK_BYTES) return platform::err(CompactBodyError{true, {}});
  auto position = check_coinbase_position(block);
  if (!position.ok()) return platform::err(CompactBodyError{false, position.error()});
  auto merkle = check_merkle_and_transactions(network, block);
  if (!merkle.ok()) return platform::err(CompactBodyError{false, merkle.error()});
  return {};
}

// The task owns its share of the block and its own network value, so the caller may let go of
// both. The future comes from std::async, so destroying it unread blocks until the check is done.
std::future<platform::Status<CompactBodyError>> spawn_compact_body_check(std::shared_ptr<const Block> block,
                                                                         norla_chain::parameters::Network network) {
  return std::async(std::launch::async, [block = std::move(block), network = std::move(network)] {
    return check_compact_body(*block, network);
  });
}

// 32 bytes plus a length prefix for count: 252 gives 33, 253 and 65535 give 35, and 65536 gives
// 37.
std::uint64_t block_transactions_fixed_size(std::uint64_t count) {
  return 32 + (count < 253 ? 1 : count <= 0xffff ? 3 : 5);
}

// All or nothing: any refusal returns the budget as it came in. With 1000 bytes left, sizes 300
// and 500 leave 200; a further 250 does not fit, and the result is false with 1000. An index
// listed twice is charged twice.
RelayBudget relay_budget_fits(bool fixed_part_fits, std::uint64_t budget_after_fixed,
                              std::span<const std::uint64_t> requested, std::span<const TransactionPtr> transactions) {
  if (!fixed_part_fits) return {false, budget_after_fixed};
  std::uint64_t left = budget_after_fixed;
  for (std::uint64_t index : requested) {
    // The caller checks the indexes; one outside the block is still refused rather than read.
    if (index >= transactions.size()) return {false, budget_after_fixed};
    auto size = norla_chain::transaction::serialized_size(transactions[index]->data());
    if (!size.ok()) platform::panic("writer should never fail");
    // Compared before subtracting, because the unsigned budget would wrap around instead of going
    // negative.
    if (*size > left) return {false, budget_after_fixed};
    left -= *size;
  }
  return {true, left};
}

namespace {
// Counts free permits without a lock. A permit is a pointer to the pool whose deleter adds one
// back, so releasing it is automatic, and the pool must outlive its permits.
struct PermitPool {
  std::atomic<std::size_t> free;
  explicit PermitPool(std::size_t n) : free(n) {}
  RelayPermit try_acquire() {
    // A failed exchange reloads n, so the loop retries with the current count and stops at 0
    // instead of going below it.
    std::size_t n = free.load();
    while (n > 0)
      if (free.compare_exchange_weak(n, n - 1)) return RelayPermit(this, [](PermitPool* p) { p->free.fetch_add(1); });
    return nullptr;
  }
};
// The pool is built on first use, and the language makes that initialisation thread-safe.
PermitPool& admission_pool() {
  static PermitPool p(ADMISSION_PERMITS);
  return p;
}
PermitPool& serving_pool() {
  static PermitPool p(SERVING_PERMITS);
  return p;
}
}  // namespace

RelayPermit try_admission_permit() { return admission_pool().try_acquire(); }
RelayPermit try_serving_permit() { return serving_pool().try_acquire(); }
// A snapshot only: another thread may take or return a permit before the caller acts on it, so
// try_admission_permit() decides.
std::size_t free_admission_permits() { return admission_pool().free.load(); }
std::size_t free_serving_permits() { return serving_pool().free.load(); }

// An entry expires at its deadline, not after it. A serving entry without a deadline is kept,
// which is its state until mark_delivered() sets one.
void RelayCache::expire_relay_cache(Instant now) {
  if (received && received->deadline <= now) received.reset();
  if (rebuilt && rebuilt->deadline <= now) rebuilt.reset();
  if (serving && serving->deadline && *serving->deadline <= now) serving.reset();
}

// Returns the earliest deadline among the entries: 30 s and 20 s give 20 s. It may already have
// passed if expire_relay_cache() has not run. With no deadlines set, it falls back to one entry
// lifetime from now.
Instant RelayCache::relay_cache_deadline(Instant now) const {
  std::optional<Instant> d;
  auto take = [&](Instant x) { d = d ? std::min(*d, x) : x; };
  if (received) take(received->deadline);
  if (rebuilt) take(rebuilt->deadline);
  if (serving && serving->deadline) take(*serving->deadline);
  return d.value_or(now + RELAY_ENTRY_LIFETIME);
}

// Looks at the received and rebuilt entries only; a block held just for serving does not match.
bool RelayCache::relay_cache_matches(const norla_chain::block::Hash& h) const {
  return (received && received->compact->header->hash() == h) || (rebuilt && rebuilt->block->hash() == h);
}

bool RelayCache::is_known_to_peer(const norla_chain::block::Hash& h) const {
  return std::find(recent_announcements.begin(), recent_announcements.end(), h) != recent_announcements.end() ||
         relay_cache_matches(h);
}

// Keeps the newest distinct hashes and drops the oldest when full. Repeating a known hash does not
// move it to the back, so it still leaves in its original order.
void RelayCache::remember_announcement(const norla_chain::block::Hash& h) {
  if (std::find(recent_announcements.begin(), recent_announcements.end(), h) != recent_announcements.end()) return;
  if (recent_announcements.size() == RECENT_ANNOUNCEMENTS) recent_announcements.pop_front();
  recent_announcements.push_back(h);
}

// The announcement history and the serving budgets are left as they are.
void RelayCache::clear_relay_cache() {
  received.reset();
  rebuilt.reset();
  serving.reset();
}

// Needs a serving entry. Its lifetime starts at delivery rather than when it was stored, and both
// serving budgets go back to their full values with each delivery.
void RelayCache::mark_delivered(Instant now) {
  BRELM_ASSERT(serving.has_value(), "a delivered compact announcement retains its serving snapshot");
  serving->deadline = now + RELAY_ENTRY_LIFETIME;
  serve_byte_budget = SERVE_BYTE_BUDGET;
  serve_request_budget = SERVE_REQUEST_BUDGET;
}

}  // namespace norla_network
