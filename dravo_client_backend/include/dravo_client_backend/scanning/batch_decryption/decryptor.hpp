#pragma once
// The wallet's background batch decryptor: the sync tasks hand it every block they are about to scan and get
// back each transaction's trial-decryption results, made with the key set the answer carries. Outputs of
// many blocks are gathered per pool and decrypted in batches on the data-parallel pool; a partly filled
// batch waits at most one flush delay after the first request since the previous flush.
//
// The loop runs on a thread of the wallet's runtime (`run_batch_decryptor`); one collector thread per run
// gathers the results of each block and answers it once all its outputs are processed.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <variant>
#include <vector>

#include "dravo_client_backend/scanning/batch_decryption/batch_runner.hpp"
#include "dravo_client_backend/scanning/scan_keys.hpp"
#include "dravo_client_backend/wallet_error.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "dravo_protocol/network.hpp"
#include "platform/channel/mpsc.hpp"
#include "platform/channel/notifier.hpp"
#include "platform/channel/oneshot.hpp"
#include "platform/clock.hpp"
#include "platform/result.hpp"

namespace dravo_client_backend::sync::decryptor {

using scanning::AccountScanKeys;
using scanning::AccountUuid;
using scanning::BlockHeight;
using scanning::BlockRecord;
using scanning::TrialDecryptedTransaction;
using TransactionRef = std::shared_ptr<const dravo_primitives::Transaction>;

// ---- scanning keys ----

using ViewingKeys = std::map<AccountUuid, dravo_keys::UnifiedFullViewingKey>;

// Per account: Velmont external and internal keys; Tesmara external and internal keys, and the same two
// again for the Harvenel map. Transparent and Mulvec parts give nothing.
std::shared_ptr<const AccountScanKeys> build_account_scan_keys(const ViewingKeys& keys);

// ---- requests ----

struct DecryptedBlock {
  BlockRecord block;
  std::shared_ptr<const AccountScanKeys> keys;  // the set that produced the results
  std::vector<TrialDecryptedTransaction> transactions;  // request order
};

struct DecryptBlock {
  BlockRecord block;
  BlockHeight height = 0;
  TransactionRef first;
  std::vector<TransactionRef> rest;
  platform::channel::OneshotSender<DecryptedBlock> reply;
};
struct RefreshKeys {
  platform::channel::OneshotSender<platform::Unit> reply;
};
// The requester waits for everything it has sent: queued outputs go to the pool now, not at the flush delay.
struct FlushQueued {};
using DecryptorRequest = std::variant<DecryptBlock, RefreshKeys, FlushQueued>;

// The decryptor's receiving side is gone.
struct DecryptorGone {
  friend bool operator==(const DecryptorGone&, const DecryptorGone&) = default;
};

class BatchDecryptorHandle {
 public:
  BatchDecryptorHandle() = default;
  explicit BatchDecryptorHandle(platform::channel::Sender<DecryptorRequest> tx) : tx_(std::move(tx)) {}
  // Waits while the request channel is full; fails when the decryptor is gone.
  [[nodiscard]] platform::Result<platform::channel::OneshotReceiver<DecryptedBlock>, DecryptorGone> decrypt_block(
      BlockRecord block, BlockHeight height, TransactionRef first, std::vector<TransactionRef> rest = {});
  // None when the decryptor is gone.
  [[nodiscard]] std::optional<platform::channel::OneshotReceiver<platform::Unit>> refresh_keys();
  // Says that the blocks sent so far are all the caller will wait for; false when the decryptor is gone.
  bool flush_queued();

 private:
  platform::channel::Sender<DecryptorRequest> tx_;
};

// ---- the run ----

// What the loop has done so far, reported whenever it is about to wait: a test's sync point.
struct LoopProgress {
  std::uint64_t requests = 0;  // requests taken off the channel
  std::uint64_t flushes = 0;   // timer or refresh flushes of the three runners
  bool armed = false;
  platform::Clock::time_point now{};  // the clock as the loop last read it
};

struct DecryptorSettings {
  std::size_t channel_capacity = 1000;
  std::size_t velmont_batch_size = 200;
  std::size_t action_batch_size = 200;
  std::chrono::milliseconds flush_delay{500};
};
// 25 ms on regtest, 500 ms on every other network.
DecryptorSettings decryptor_settings_for(dravo_protocol::WalletNetwork::Kind kind);

struct BatchDecryptor {
  platform::channel::Receiver<DecryptorRequest> requests;
  DecryptorSettings settings;
};
std::pair<BatchDecryptorHandle, BatchDecryptor> new_batch_decryptor(dravo_protocol::WalletNetwork::Kind kind);
std::pair<BatchDecryptorHandle, BatchDecryptor> new_batch_decryptor(const DecryptorSettings& settings);

// Reads every account's unified full viewing key (on the decryptor's own connection).
using ViewingKeyReader = std::function<platform::Result<ViewingKeys, StoreError>()>;

struct RunOptions {
  // A test's manual clock wakes the loop at every move, so that a loop which read the time just before the
  // move looks again.
  std::shared_ptr<const platform::Clock> clock = platform::system_clock();
  scan::Executor executor = scan::data_parallel_executor();
  std::size_t executor_threads = scan::data_parallel_threads();  // how many jobs `executor` runs at once
  std::function<void(const LoopProgress&)> on_idle;  // tests only
};

// Runs until every handle is gone (success), the stop token is triggered (success), or reading the viewing
// keys fails, at the start or on a refresh (that error). Requests still queued are dropped unanswered, and
// a block whose outputs were not all decrypted is never answered as complete.
[[nodiscard]] platform::Result<platform::Unit, StoreError> run_batch_decryptor(
    BatchDecryptor decryptor, const dravo_protocol::WalletNetwork& network, const ViewingKeyReader& read_keys,
    std::stop_token stop, RunOptions options = {});

}  // namespace dravo_client_backend::sync::decryptor
