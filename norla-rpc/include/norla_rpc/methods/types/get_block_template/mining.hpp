#pragma once
// The mining gate (is the node on the current chain?) and block proposals: the check of a complete block a
// client proposes, the kebab-form rejection reasons, and the small cache of verified proposal bodies.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norla_chain/block/block.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_rpc/methods/types/get_block_template/construction.hpp"
#include "platform/result.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_rpc {

inline constexpr std::int64_t kMaxMainnetTipAgeSeconds = 7500;

struct BestTip {
  std::uint32_t height = 0;
  std::int64_t block_time = 0;  // Unix seconds
};

// The state's chain tip watcher, as the gate reads it.
class ChainTipSource {
 public:
  virtual ~ChainTipSource() = default;
  virtual std::optional<BestTip> best_tip() const = 0;
};

// The synchroniser's status handle.
class SyncStatusSource {
 public:
  virtual ~SyncStatusSource() = default;
  virtual bool is_close_to_tip() const = 0;
  // Whether the syncer is still catching up with the network, whatever the network's policy says of
  // closeness: its recent steps found many new blocks and it has not run out of them. A handle that cannot
  // tell answers false.
  virtual bool is_catching_up() const { return false; }
};

// "TimeDelta { secs: S, nanos: N }": S is the floor of the signed age, N in 0..999999999.
std::string time_since_tip_debug(std::chrono::nanoseconds age);

// Succeeds, or gives -1 "no chain tip available yet" or -10 with the not-synced message.
[[nodiscard]] platform::Status<RpcError> ensure_synced_for_mining(const norla_chain::parameters::Network& network,
                                                                 const ChainTipSource& tip, const SyncStatusSource& sync,
                                                                 std::chrono::system_clock::time_point now);
// The template precompute task's gate: `ensure_synced_for_mining`, and not while the syncer is catching up
// (-10 "the node is catching up with the network's chain tip"), on every network: a template for a tip that
// the next synced block replaces at once is never served.
[[nodiscard]] platform::Status<RpcError> ensure_synced_for_precompute(const norla_chain::parameters::Network& network,
                                                                     const ChainTipSource& tip,
                                                                     const SyncStatusSource& sync,
                                                                     std::chrono::system_clock::time_point now);

// A debug rendering in lower-case kebab form: non-alphanumerics become "-", runs collapse, ends trimmed.
std::string proposal_rejection_reason(std::string_view debug_rendering);
// A plain text error renders with surrounding double quotes before the conversion.
std::string proposal_rejection_reason_for_text(std::string_view text);

inline constexpr std::size_t kProposalCacheEntries = 8;
inline constexpr std::size_t kMaxProposalBytes = 2'000'000;

// The last verified proposal bodies (the bytes after the header) with their blocks, oldest first.
class ProposalCache {
 public:
  // A block of the fresh header and the cached transactions when the body matches a cached one.
  std::optional<norla_chain::block::Block> lookup(std::span<const std::uint8_t> proposal) const;
  void remember(const norla_chain::block::Block& block, std::span<const std::uint8_t> proposal);
  std::size_t size() const;

 private:
  struct Entry {
    std::shared_ptr<const std::vector<std::uint8_t>> body;
    std::vector<norla_chain::block::TransactionPtr> transactions;
  };
  mutable platform::SharedMutex lock_;
  std::deque<Entry> entries_ GUARDED_BY(lock_);
};

// An error of a service the proposal check waits on: `display` is its text, `debug` its debug rendering.
struct ServiceError {
  std::string display;
  std::string debug;
};

// The state's chain information read; `timed_out` stands for the 10 second limit passing.
struct ChainInfoAnswer {
  std::optional<TemplateChainInfo> info;
  std::optional<ServiceError> error;
  bool timed_out = false;
};

class ProposalServices {
 public:
  virtual ~ProposalServices() = default;
  virtual ChainInfoAnswer chain_info() = 0;
  // Readiness of the block verifier router.
  virtual std::optional<ServiceError> verifier_ready() = 0;
  // The router's answer to a proposal check: nothing when accepted.
  virtual std::optional<ServiceError> verify_proposal(std::shared_ptr<const norla_chain::block::Block> block) = 0;
};

struct ProposalContext {
  const norla_chain::parameters::Network& network;
  const ChainTipSource& tip;
  const SyncStatusSource& sync;
  ProposalServices& services;
  ProposalCache& cache;
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
};

[[nodiscard]] platform::Result<ProposalResult, RpcError> check_block_proposal(const ProposalContext& ctx,
                                                                            std::span<const std::uint8_t> proposal);

}  // namespace norla_rpc
