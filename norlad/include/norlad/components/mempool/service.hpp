#pragma once
// The mempool service: a readiness step that does all background work (finished verifications, chain tip
// changes, expiry, change announcements) and request handlers that only read or queue. It starts disabled
// and enables itself once the node is close to the chain tip. The runtime around it (the buffered handle,
// the tasks) belongs to the node; every neighbour is an interface here.
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "norla_chain/block/hash.hpp"
#include "norla_chain/parameters/network_upgrade.hpp"
#include "norla_network/peer_services.hpp"
#include "norla_rpc/node/mempool_requests.hpp"
#include "norlad/components/mempool/config.hpp"
#include "norlad/components/mempool/storage.hpp"

namespace norlad::components::mempool {

using norla_network::PeerSocketAddr;
using norla_chain::parameters::NetworkUpgrade;
using BlockHash = norla_chain::block::Hash;

// ---- chain, sync and network views ----

struct TipBlock {
  BlockHash hash;
  std::uint32_t height = 0;
  BlockHash previous_block_hash;
  std::vector<norla_chain::transaction::SharedTransaction> transactions;
};

struct TipUpdate {
  enum class Kind : std::uint8_t { Grow, Reset };
  Kind kind = Kind::Grow;
  TipBlock block;           // Grow
  std::uint32_t height = 0;  // Reset (Grow: the block's)
  BlockHash hash;            // Reset (Grow: the block's)
  static TipUpdate grow(TipBlock b) {
    TipUpdate u{Kind::Grow, std::move(b), 0, {}};
    u.height = u.block.height;
    u.hash = u.block.hash;
    return u;
  }
  static TipUpdate reset(std::uint32_t height, BlockHash hash) { return {Kind::Reset, {}, height, hash}; }
};

class ChainTipView {
 public:
  virtual ~ChainTipView() = default;
  // At most one change since the previous call.
  virtual std::optional<TipUpdate> last_tip_change() = 0;
  virtual std::optional<std::uint32_t> best_tip_height() const = 0;
  virtual std::optional<std::chrono::system_clock::time_point> best_tip_block_time() const = 0;
};

class SyncStatusView {
 public:
  virtual ~SyncStatusView() = default;
  virtual bool is_close_to_tip() const = 0;
};

struct UpgradeActivation {
  std::uint32_t height = 0;
  NetworkUpgrade upgrade = NetworkUpgrade::Genesis;
  std::uint32_t target_spacing_seconds = 75;  // positive
};

struct NetworkView {
  bool configured = false;  // a configured network rather than the default main network
  std::array<char, 4> magic{};
  std::vector<UpgradeActivation> activations;  // in height order
  bool is_brelm_production() const { return configured && magic == std::array<char, 4>{'B', 'R', 'E', '2'}; }
};

// ---- queueing and downloads ----

struct TxDownloadVerifyError {
  enum class Kind : std::uint8_t { InState, StateError, DownloadFailed, Cancelled, Invalid, NonStandard };
  Kind kind = Kind::Cancelled;
  std::string detail;                       // StateError, DownloadFailed: the foreign error's text
  VerificationError error;                  // Invalid
  std::optional<PeerSocketAddr> advertiser_addr;  // Invalid
  std::optional<std::uint32_t> height;             // Invalid
  std::optional<NetworkUpgrade> network_upgrade;   // Invalid
  NonStandardTransactionError non_standard;        // NonStandard
  // "in_state", "state_error", "download_failed", "cancelled", "invalid", "non_standard"
  const char* kind_label() const;
};

struct DownloadOutcome {
  enum class Kind : std::uint8_t { VerifiedTx, FailedTx, TimedOutTx };
  Kind kind = Kind::VerifiedTx;
  std::optional<VerifiedMempoolTx> tx;       // VerifiedTx
  std::vector<OutPoint> spent_mempool_outpoints;
  std::optional<std::uint32_t> tip_height;   // read before verification
  ReplySender reply;                         // may be empty
  TxDownloadVerifyError error;               // FailedTx
  UnminedTxKey id;                           // FailedTx, TimedOutTx
};

// A request a reset hands to the fresh queue: its caller, if any, still waits for the answer.
struct PendingRequest {
  GossipedTx request;
  ReplySender reply;  // may be empty
};

class DownloadQueue {
 public:
  virtual ~DownloadQueue() = default;  // cancels every download
  [[nodiscard]] virtual platform::Status<MempoolError> download_if_needed_and_verify(
      GossipedTx tx, std::optional<PeerSocketAddr> advertiser, ReplySender reply) = 0;
  virtual std::optional<DownloadOutcome> next_outcome() = 0;
  virtual void cancel_mined(const TxHashSet& mined_ids) = 0;
  // Hands over every request whose caller has no answer yet (running, or verified and not yet taken): this
  // queue no longer answers them, not even with a cancellation. A request already refused is not among
  // them: its refusal was answered and stands.
  virtual std::vector<PendingRequest> take_pending_requests() = 0;
};

struct DownloadSettings {
  std::vector<ShieldedPool> reject_shielded_pools;
  std::uint32_t max_datacarrier_bytes = kDefaultMaxDatacarrierBytes;
  bool brelm_production = false;
};
using DownloadQueueFactory = std::function<std::unique_ptr<DownloadQueue>(const DownloadSettings&)>;

// ---- broadcasts and reports ----

struct MisbehaviourReport {
  PeerSocketAddr addr;
  std::uint32_t score = 100;
  std::string reason;  // "invalid mempool transaction {id}: {message}"
};

// Whether a failed advertised transaction earns its peer a report, with the grace window around upgrades.
std::optional<MisbehaviourReport> misbehaviour_report(const TxDownloadVerifyError& failure, const UnminedTxKey& id,
                                                      const NetworkView& network);

// ---- answers ----

struct MempoolNeighbours {
  ChainTipView& chain_tip;
  const SyncStatusView& sync_status;
  const ScriptPolicy& scripts;
  const ZaviRules& zavi;
  DownloadQueueFactory downloads;
  std::function<void(const MempoolChange&)> on_change;             // the change broadcast
  std::function<bool(MisbehaviourReport)> try_report_misbehaviour;  // false when full or closed
  std::shared_ptr<const platform::Clock> clock;                     // the system clock when null
};

class Mempool {
 public:
  Mempool(Config config, NetworkView network, MempoolNeighbours neighbours, StorageOptions storage_options = {});
  ~Mempool();

  // The readiness step; never fails, never waits.
  void poll_ready();
  bool is_enabled() const { return enabled_ != nullptr; }

  // One request, answered at once (a waiter for WaitForOutput); errors say the mempool is not active or lacks the transaction.
  [[nodiscard]] platform::Result<MempoolResponse, MempoolServiceError> call(MempoolRequest request);

  // Requests.
  UnminedTxKeySet transaction_ids() const;
  std::vector<norla_chain::transaction::UnminedTx> transactions_by_unmined_id(const UnminedTxKeySet& ids) const;
  std::vector<norla_chain::transaction::UnminedTx> transactions_by_mined_id(const TxHashSet& ids) const;
  std::map<TxHash, VerifiedMempoolTx> verified_transactions_for_block(const std::vector<TxHash>& ids,
                                                                      const BlockHash& tip_hash) const;
  [[nodiscard]] platform::Result<OutputWaiter, MempoolServiceError> wait_for_output(const OutPoint& outpoint);
  [[nodiscard]] platform::Result<std::pair<VerifiedMempoolTx, TxHashSet>, MempoolServiceError> transaction_with_dependencies(
      const TxHash& id) const;
  [[nodiscard]] platform::Result<FullTransactionList, MempoolServiceError> full_transactions() const;
  UnminedTxKeySet rejected_ids(const UnminedTxKeySet& ids) const;
  std::vector<platform::Result<ReplyReceiver, MempoolError>> queue_with_replies(std::vector<GossipedTx> txs);
  void queue_from_peer(std::vector<GossipedTx> txs, std::optional<PeerSocketAddr> advertiser);
  void check_queue();
  QueueStatistics queue_stats() const;
  [[nodiscard]] platform::Result<OutputStatus, MempoolServiceError> unspent_output(const OutPoint& outpoint) const;
  std::pair<std::unordered_set<OutPoint, norla_chain::transparent::OutPointHasher>, std::optional<BlockHash>>
  spent_outpoints(const std::vector<OutPoint>& outpoints) const;

  // Reads for tests and the node.
  const Storage* storage() const { return enabled_ ? enabled_->storage.get() : nullptr; }
  std::optional<BlockHash> last_seen_tip_hash() const;

 private:
  struct Enabled {
    std::unique_ptr<Storage> storage;
    std::unique_ptr<DownloadQueue> downloads;
    BlockHash last_seen_tip_hash;
  };
  bool may_activate();
  void activate(const TipUpdate& update);
  void reset(const TipUpdate& update);
  void process(const std::optional<TipUpdate>& update);

  Config config_;
  NetworkView network_;
  MempoolNeighbours n_;
  StorageOptions storage_options_;
  std::unique_ptr<Enabled> enabled_;
};

}  // namespace norlad::components::mempool
