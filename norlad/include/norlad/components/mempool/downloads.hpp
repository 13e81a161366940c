#pragma once
// The download queue: turns advertised ids and pushed transactions into verified mempool transactions. Each
// accepted request becomes one task that checks the state, downloads the transaction when only its id is
// known, applies the relay policy and asks the verifier. Queueing never waits; finished work comes back
// through `next_outcome`.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "norlad/components/mempool/service.hpp"
#include "norlad/components/mempool/task_error.hpp"
#include "platform/error_kinds.hpp"
#include "platform/runtime/thread_group.hpp"
#include "platform/thread_annotations.hpp"

namespace norlad::components::mempool {

inline constexpr std::size_t kMaxQueuedDownloads = 500;
inline constexpr std::size_t kMaxQueuedDownloadsPerIp = 5;
inline constexpr std::chrono::seconds kDownloadTaskDeadline{73};

// The neighbours a task calls; each call may block (the node's adapters apply the 20-second peer and the
// 480-second verifier time-outs and report them as errors).
// Why the state gave a download task no answer; the text becomes the task's state-error detail.
namespace download_state_error {
struct NoService {
  static constexpr std::string_view kName = "NoService";
  std::string message() const { return "no state service"; }
};
// The state service's own failure, as its text.
struct Failed {
  static constexpr std::string_view kName = "Failed";
  std::string cause;
  std::string message() const { return cause; }
  std::string debug() const { return "Failed(\"" + cause + "\")"; }
};
struct WrongResponse {
  static constexpr std::string_view kName = "WrongResponse";
  std::string message() const { return "wrong response"; }
};
}  // namespace download_state_error

using DownloadStateError = platform::ErrorKinds<download_state_error::NoService, download_state_error::Failed,
                                                download_state_error::WrongResponse>;

class DownloadStateService {
 public:
  virtual ~DownloadStateService() = default;
  // Whether the best chain's state holds a transaction with this mined id.
  virtual platform::Result<bool, DownloadStateError> contains_transaction(const TxHash& id) = 0;
  virtual platform::Result<std::optional<std::uint32_t>, DownloadStateError> tip_height() = 0;
};

struct DownloadedTx {
  norla_chain::transaction::UnminedTx tx;
  std::optional<PeerSocketAddr> from;
};

// Why the peers gave a download task no transaction; the text becomes the task's download-failure detail.
namespace download_peer_error {
struct NoPeers {
  static constexpr std::string_view kName = "NoPeers";
  std::string message() const { return std::string(kNoPeerSetError); }
};
// The peer set's own failure (a time-out, a dropped connection), as its text.
using Failed = download_state_error::Failed;
struct WrongResponse {
  static constexpr std::string_view kName = "WrongResponse";
  std::string message() const { return "wrong response to transaction request"; }
};
// The peer set reports a transaction it could not get as an error, never as a missing entry.
struct MissingStatus {
  static constexpr std::string_view kName = "MissingStatus";
  std::string message() const { return "unexpected missing tx status: single tx failures should be errors"; }
};
}  // namespace download_peer_error

using DownloadPeerError = platform::ErrorKinds<download_peer_error::NoPeers, download_peer_error::Failed,
                                               download_peer_error::WrongResponse, download_peer_error::MissingStatus>;

class DownloadPeerSet {
 public:
  virtual ~DownloadPeerSet() = default;
  // None when the peers answered with an empty list.
  virtual platform::Result<std::optional<DownloadedTx>, DownloadPeerError> transaction_by_id(const UnminedTxKey& id) = 0;
};

struct VerifiedForMempool {
  VerifiedMempoolTx tx;
  std::vector<OutPoint> spent_mempool_outpoints;
};

class MempoolTransactionVerifier {
 public:
  virtual ~MempoolTransactionVerifier() = default;
  virtual platform::Result<VerifiedForMempool, VerificationError> verify(const norla_chain::transaction::UnminedTx& tx,
                                                                        std::uint32_t height) = 0;
  // The upgrade named by the transaction's consensus branch id; none without one.
  virtual std::optional<NetworkUpgrade> network_upgrade_of(const norla_chain::transaction::Transaction& tx) const = 0;
};

// Wakes the queue checker when a verification finished.
class ResultsNotify {
 public:
  void notify();
  // True when notified (and consumes the notice), false on time-out.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  platform::Mutex mutex_;
  std::condition_variable cv_;
  bool pending_ GUARDED_BY(mutex_) = false;
};

struct DownloadServices {
  std::shared_ptr<DownloadStateService> state;
  std::shared_ptr<DownloadPeerSet> peers;
  std::shared_ptr<MempoolTransactionVerifier> verifier;
  std::shared_ptr<ScriptPolicy> scripts;
  std::shared_ptr<ZaviRules> zavi;
  std::shared_ptr<ResultsNotify> notify;
  // Runs one task; when empty, a thread per task owned by the downloads, which join them when they go.
  // Tests run tasks by hand.
  std::function<void(std::function<void()>)> spawn;
  std::shared_ptr<const platform::Clock> clock;  // the system clock when null
};

// "in_state" ... texts of a task failure.
std::string download_error_message(const TxDownloadVerifyError& e);

class TransactionDownloads final : public DownloadQueue {
 public:
  TransactionDownloads(DownloadSettings settings, DownloadServices services);
  ~TransactionDownloads() override;

  [[nodiscard]] platform::Status<MempoolError> download_if_needed_and_verify(GossipedTx tx,
                                                                            std::optional<PeerSocketAddr> source,
                                                                            ReplySender reply) override;
  std::optional<DownloadOutcome> next_outcome() override;
  void cancel_mined(const TxHashSet& mined_ids) override;
  std::vector<PendingRequest> take_pending_requests() override;

  std::size_t in_flight() const { return in_flight_; }
  std::size_t ip_slots_in_use() const;

  struct Task;  // shared with the task's thread
  struct Shared;

 private:
  struct Entry {
    std::shared_ptr<Task> task;
    GossipedTx request;
    std::optional<PeerSocketAddr> source;
  };
  static std::array<std::uint8_t, 17> ip_key(const PeerSocketAddr& a);
  void release_peer_slot(const std::optional<PeerSocketAddr>& source);
  void expire_deadlines();
  void cancel_all_downloads();
  void set_gauge() const;

  DownloadSettings settings_;
  DownloadServices services_;
  std::shared_ptr<Shared> shared_;
  std::unordered_map<UnminedTxKey, Entry, UnminedTxKeyHasher> cancel_handles_;
  std::map<std::array<std::uint8_t, 17>, std::uint64_t> per_ip_in_flight_;
  std::size_t in_flight_ = 0;
  platform::runtime::ThreadGroup threads_;  // last: the cancelled tasks are joined first
};

}  // namespace norlad::components::mempool
