#pragma once
// Checks the compact-block relay of a connection runs on whole blocks: the body check of a block rebuilt
// from a compact block, and the byte budget of a reply carrying requested transactions.
#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "norla_chain/block/block.hpp"
#include "norla_chain/block/header.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_network/meta_addr.hpp"
#include "norla_network/protocol/external/compact.hpp"
#include "platform/result.hpp"

namespace norla_network {

// The block errors of the coinbase-position and Merkle-root checks, with the consensus layer's texts.
struct ConsensusBlockError {
  enum class Kind : std::uint8_t {
    NoTransactions,
    CoinbasePosition,    // a transaction error inside the block
    CoinbaseAfterFirst,  // a transaction error inside the block
    BadMerkleRoot,
    DuplicateTransaction,
    WrongTransactionConsensusBranchId,
  };
  Kind kind = Kind::NoTransactions;
  norla_chain::block::MerkleRoot actual, expected;  // BadMerkleRoot
  std::string message() const;
  // The inner transaction error's text for the two transaction kinds, else empty.
  std::string transaction_message() const;
};

// The body check's error: the size text, or a consensus block error.
struct CompactBodyError {
  bool too_large = false;
  ConsensusBlockError block;
  // "compact body exceeds the block byte limit" or the block error's text.
  std::string message() const;
};

// The first transaction is a coinbase and no later one is.
[[nodiscard]] platform::Status<ConsensusBlockError> check_coinbase_position(const norla_chain::block::Block& block);
// The root of the ids equals the header's, no id repeats, every v5/v6 transaction names the block's upgrade.
[[nodiscard]] platform::Status<ConsensusBlockError> check_merkle_and_transactions(
    const norla_chain::parameters::Network& network, const norla_chain::block::Block& block);

// The body check of a block rebuilt from a compact block: at most 2,000,000 serialized bytes (checked before
// any consensus rule), then the coinbase position, then the Merkle root and transaction list.
[[nodiscard]] platform::Status<CompactBodyError> check_compact_body(const norla_chain::block::Block& block,
                                                                    const norla_chain::parameters::Network& network);
// The same check as one job off the caller's thread; the block is shared read-only.
std::future<platform::Status<CompactBodyError>> spawn_compact_body_check(
    std::shared_ptr<const norla_chain::block::Block> block, norla_chain::parameters::Network network);

struct RelayBudget {
  bool fits = false;
  std::uint64_t remaining = 0;  // the new budget when it fits, else the budget as given
};

// The fixed part of a blocktxn reply: the 32-byte hash and the CompactSize of the count.
std::uint64_t block_transactions_fixed_size(std::uint64_t count);

// Whether the requested transactions fit the budget left after the fixed part. An index outside the block's
// transaction list never fits (the caller should have refused it already).
RelayBudget relay_budget_fits(bool fixed_part_fits, std::uint64_t budget_after_fixed,
                              std::span<const std::uint64_t> requested,
                              std::span<const norla_chain::block::TransactionPtr> transactions);

// ---- the per-connection relay cache and the node-wide permit pools ----

inline constexpr std::chrono::seconds RELAY_ENTRY_LIFETIME{15};
inline constexpr std::chrono::seconds ADMISSION_SPACING{15};
inline constexpr std::chrono::seconds INBOUND_CALL_LIMIT{20};
inline constexpr std::chrono::seconds FETCH_DEADLINE{20};
inline constexpr std::size_t RECENT_ANNOUNCEMENTS = 4;
inline constexpr std::size_t ADMISSION_PERMITS = 6;
inline constexpr std::size_t SERVING_PERMITS = 6;
inline constexpr std::uint64_t SERVE_BYTE_BUDGET = 2'000'000;
inline constexpr std::uint64_t SERVE_REQUEST_BUDGET = 2;

// One unit of a permit pool; returned when the last holder lets go.
using RelayPermit = std::shared_ptr<void>;
// Take a permit without waiting; null when none is free.
RelayPermit try_admission_permit();
RelayPermit try_serving_permit();
std::size_t free_admission_permits();
std::size_t free_serving_permits();

struct RelayCache {
  struct Received {
    Instant deadline;
    std::shared_ptr<const CompactBlock> compact;
    RelayPermit permit;
  };
  struct Rebuilt {
    Instant deadline;
    std::shared_ptr<const norla_chain::block::Block> block;
    RelayPermit permit;
  };
  struct Serving {
    std::optional<Instant> deadline;  // none until the cmpctblock is delivered
    std::shared_ptr<const norla_chain::block::Block> block;
    RelayPermit permit;
  };

  std::deque<norla_chain::block::Hash> recent_announcements;
  std::optional<Received> received;
  std::optional<Rebuilt> rebuilt;
  std::optional<Serving> serving;
  std::optional<Instant> last_admission;
  std::uint64_t serve_byte_budget = 0;
  std::uint64_t serve_request_budget = 0;

  // Drops the entries whose deadline is at or before `now` (a serving entry only once delivered).
  void expire_relay_cache(Instant now);
  // The earliest entry deadline, or now + 15 s when none has one.
  Instant relay_cache_deadline(Instant now) const;
  bool empty() const noexcept { return !received && !rebuilt && !serving; }
  // The hash is the received compact block's or the rebuilt block's.
  bool relay_cache_matches(const norla_chain::block::Hash& h) const;
  // The peer announced it lately, or it is the received or rebuilt block.
  bool is_known_to_peer(const norla_chain::block::Hash& h) const;
  void remember_announcement(const norla_chain::block::Hash& h);
  // Drops the three entries; announcements, the admission time and the budgets stay.
  void clear_relay_cache();
  // The delivered snapshot: deadline now + 15 s and fresh budgets.
  void mark_delivered(Instant now);
  // Drops the serving snapshot and with it its permit.
  void clear_serving() { serving.reset(); }
};

}  // namespace norla_network
