#pragma once
// Batch runners: shielded outputs of one pool gathered from many transactions and trial-decrypted together,
// against every scanning key of the pool, in jobs on the data-parallel pool (a large flush is cut at
// transaction boundaries into a job per pool thread). Each transaction's results come back over its own
// result channel, which closes once all its outputs of the pool are processed.
//
// A result channel whose outputs were dropped unprocessed (the runner or its pending batch went away)
// closes with its `abandoned` flag set, so a collector never takes a closed channel for a complete one.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "dravo_client_backend/scanning/scan_keys.hpp"
#include "dravo_note_encryption/batch.hpp"
#include "dravo_primitives/transaction.hpp"
#include "dravo_protocol/network.hpp"
#include "platform/channel/mpsc.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"

namespace dravo_client_backend::scan {

using scanning::DecryptedOutput;
using scanning::KeyTag;
using scanning::TesmaraProtocol;
using scanning::VelmontProtocol;
using Bytes32 = std::array<std::uint8_t, 32>;

// Queued outputs own their bytes: a batch outlives the call that queued it.
struct VelmontQueuedOutput {
  dravo_note_encryption::VelmontDomain domain;
  Bytes32 cv{}, cmu{}, epk{};
  dravo_note_encryption::EncCiphertext enc{};
  dravo_note_encryption::OutCiphertext out{};
  dravo_note_encryption::VelmontOutput view() const { return {cv, cmu, epk, enc, out}; }
};
struct TesmaraQueuedOutput {
  dravo_note_encryption::TesmaraDomain domain;
  Bytes32 nf{}, cmx{}, epk{}, cv_net{};
  dravo_note_encryption::EncCiphertext enc{};
  dravo_note_encryption::OutCiphertext out{};
  dravo_note_encryption::TesmaraOutput view() const { return {nf, cmx, epk, enc, out, cv_net}; }
};

template <class P>
struct PoolBatch;
template <>
struct PoolBatch<VelmontProtocol> {
  using Queued = VelmontQueuedOutput;
  using Item = dravo_note_encryption::batch::VelmontBatchItem;
};
template <>
struct PoolBatch<TesmaraProtocol> {
  using Queued = TesmaraQueuedOutput;
  using Item = dravo_note_encryption::batch::TesmaraBatchItem;
};

// (output index within the transaction's bundle, what decrypted there)
template <class P>
using ResultMessage = std::pair<std::uint64_t, DecryptedOutput<P>>;

template <class P>
struct ResultReceiver {
  platform::channel::Receiver<ResultMessage<P>> rx;
  std::shared_ptr<std::atomic<bool>> abandoned;
};

template <class P>
struct OutputReplier {
  platform::channel::Sender<ResultMessage<P>> sender;
  std::uint64_t index = 0;
  std::shared_ptr<std::atomic<bool>> abandoned;
};

// Hands a job to a thread pool; the default is the process-wide data-parallel arena.
using Job = std::function<void()>;
using Executor = std::function<void(Job)>;
Executor data_parallel_executor();
// The threads the default executor runs jobs on.
std::size_t data_parallel_threads();

// One batched trial decryption per pool (the first key in order that opens an output wins).
std::vector<dravo_note_encryption::batch::VelmontBatchEntry> decrypt_items(
    std::span<const dravo_note_encryption::VelmontPreparedIvk> keys,
    std::span<const dravo_note_encryption::batch::VelmontBatchItem> items);
std::vector<dravo_note_encryption::batch::TesmaraBatchEntry> decrypt_items(
    std::span<const dravo_note_encryption::TesmaraPreparedIvk> keys,
    std::span<const dravo_note_encryption::batch::TesmaraBatchItem> items);

inline constexpr std::string_view kScanTarget = "dravo_client_backend::scan";

template <class P>
class PendingBatch {
 public:
  using Queued = typename PoolBatch<P>::Queued;
  using ScanKeys = std::vector<std::shared_ptr<const scanning::AccountScanKey<P>>>;
  // Tags, prepared keys and scanning keys run in step: entry i of each names the same key.
  PendingBatch(std::shared_ptr<const std::vector<KeyTag>> tags,
               std::shared_ptr<const std::vector<typename P::PreparedIvk>> keys,
               std::shared_ptr<const ScanKeys> scan_keys)
      : tags_(std::move(tags)), keys_(std::move(keys)), scan_keys_(std::move(scan_keys)) {
    if (tags_->size() != keys_->size() || tags_->size() != scan_keys_->size())
      platform::panic("key tags, prepared keys and scanning keys must have the same length");
  }
  PendingBatch(PendingBatch&& o) noexcept
      : tags_(std::move(o.tags_)), keys_(std::move(o.keys_)), scan_keys_(std::move(o.scan_keys_)),
        outputs_(std::move(o.outputs_)), repliers_(std::move(o.repliers_)), tx_starts_(std::move(o.tx_starts_)) {
    o.outputs_.clear();
    o.repliers_.clear();
    o.tx_starts_.clear();
  }
  PendingBatch& operator=(PendingBatch&& o) noexcept {
    if (this != &o) {
      abandon();
      tags_ = std::move(o.tags_);
      keys_ = std::move(o.keys_);
      scan_keys_ = std::move(o.scan_keys_);
      outputs_ = std::move(o.outputs_);
      repliers_ = std::move(o.repliers_);
      tx_starts_ = std::move(o.tx_starts_);
      o.outputs_.clear();
      o.repliers_.clear();
      o.tx_starts_.clear();
    }
    return *this;
  }
  PendingBatch(const PendingBatch&) = delete;
  PendingBatch& operator=(const PendingBatch&) = delete;
  ~PendingBatch() { abandon(); }

  // One transaction's outputs of the pool, kept together: a split never cuts inside them.
  void push_transaction(std::vector<Queued> outputs, const OutputReplier<P>& first) {
    if (outputs.empty()) return;
    tx_starts_.push_back(outputs_.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      outputs_.push_back(std::move(outputs[i]));
      OutputReplier<P> r = first;
      r.index = first.index + i;
      repliers_.push_back(std::move(r));
    }
  }
  std::size_t size() const { return outputs_.size(); }
  std::size_t transactions() const { return tx_starts_.size(); }
  bool empty() const { return outputs_.empty(); }
  PendingBatch fresh() const { return PendingBatch(tags_, keys_, scan_keys_); }

  // Moves the outputs into up to `parts` batches of about equal size, cut only between transactions (a part
  // never holds fewer than one transaction); this batch is left empty. Each output's result does not depend
  // on the others it is decrypted with, so the parts answer exactly what the whole would.
  std::vector<PendingBatch> split(std::size_t parts) {
    std::vector<PendingBatch> out;
    parts = std::clamp<std::size_t>(parts, 1, std::max<std::size_t>(1, tx_starts_.size()));
    const std::size_t n = outputs_.size();
    std::size_t begin = 0;
    std::size_t next_tx = 1;  // tx_starts_[0] is 0
    for (std::size_t j = 1; j <= parts && begin < n; ++j) {
      std::size_t end = n;
      if (j < parts) {
        const std::size_t target = n * j / parts;
        while (next_tx < tx_starts_.size() && tx_starts_[next_tx] < target) ++next_tx;
        if (next_tx >= tx_starts_.size()) end = n;
        else end = tx_starts_[next_tx++];
        if (end <= begin) continue;
      }
      PendingBatch part = fresh();
      part.outputs_.assign(std::make_move_iterator(outputs_.begin() + static_cast<std::ptrdiff_t>(begin)),
                           std::make_move_iterator(outputs_.begin() + static_cast<std::ptrdiff_t>(end)));
      part.repliers_.assign(std::make_move_iterator(repliers_.begin() + static_cast<std::ptrdiff_t>(begin)),
                            std::make_move_iterator(repliers_.begin() + static_cast<std::ptrdiff_t>(end)));
      for (std::size_t s : tx_starts_)
        if (s >= begin && s < end) part.tx_starts_.push_back(s - begin);
      out.push_back(std::move(part));
      begin = end;
    }
    outputs_.clear();
    repliers_.clear();
    tx_starts_.clear();
    return out;
  }

  // The job body: decrypts everything and answers each output's transaction. A nullifier that does not take
  // the note's position is derived here too, so that jobs on the pool's threads carry that per-note cost
  // rather than the scanner's single thread.
  void run() {
    if (outputs_.size() != repliers_.size()) platform::panic("outputs and repliers must have the same length");
    std::vector<typename PoolBatch<P>::Item> items;
    items.reserve(outputs_.size());
    for (const auto& o : outputs_) items.push_back({o.domain, o.view()});
    auto results = decrypt_items(std::span<const typename P::PreparedIvk>(*keys_), items);
    std::vector<OutputReplier<P>> repliers = std::move(repliers_);
    repliers_.clear();
    for (std::size_t i = 0; i < repliers.size(); ++i) {
      OutputReplier<P> replier = std::move(repliers[i]);
      if (!results[i]) continue;
      auto& entry = *results[i];
      if (entry.key_index >= tags_->size()) platform::panic("batch result names a key outside the runner's keys");
      DecryptedOutput<P> out{(*tags_)[entry.key_index], std::move(entry.output.note),
                             std::move(entry.output.recipient), entry.output.memo, std::nullopt};
      if constexpr (!P::kNullifierTakesPosition) out.nullifier = (*scan_keys_)[entry.key_index]->nullifier(out.note, 0);
      // A requester that stopped waiting loses only its own results; the rest of the batch is delivered.
      if (!replier.sender.send(ResultMessage<P>{replier.index, std::move(out)}))
        platform::log::debug(kScanTarget, "BatchRunner was dropped before batch finished");
    }
  }

 private:
  // Outputs dropped unprocessed: their channels close marked abandoned.
  void abandon() noexcept {
    for (auto& r : repliers_)
      if (r.abandoned) r.abandoned->store(true, std::memory_order_release);
    repliers_.clear();
    outputs_.clear();
    tx_starts_.clear();
  }

  std::shared_ptr<const std::vector<KeyTag>> tags_;
  std::shared_ptr<const std::vector<typename P::PreparedIvk>> keys_;
  std::shared_ptr<const ScanKeys> scan_keys_;
  std::vector<Queued> outputs_;
  std::vector<OutputReplier<P>> repliers_;
  std::vector<std::size_t> tx_starts_;  // where each transaction's outputs begin, ascending
};

template <class P>
class BatchRunner {
 public:
  using Queued = typename PoolBatch<P>::Queued;

  // A job of `batch_size` outputs for up to this many keys; with more keys, proportionally fewer outputs.
  static constexpr std::size_t kKeysPerFullBatch = 4;

  // Every output is tried with every key, so a job's cost is outputs x keys: a job of `batch_size` outputs
  // for a wallet of 100 accounts would take seconds and leave cores idle at the end of a range. Jobs keep
  // about `batch_size` x kKeysPerFullBatch trial decryptions each, at least one output.
  static std::size_t outputs_per_job(std::size_t batch_size, std::size_t keys) {
    if (keys <= kKeysPerFullBatch) return batch_size;
    return std::max<std::size_t>(1, batch_size * kKeysPerFullBatch / keys);
  }

  // A flush is cut into more jobs only while each keeps at least this many outputs: below it, the batch's
  // shared inversions stop paying for a job's overhead, and many-key wallets already flush small jobs often.
  static constexpr std::size_t kMinOutputsPerSplitJob = 16;

  // How many jobs a flush of `outputs` in `transactions` goes out as, for an executor of `threads`.
  static std::size_t jobs_per_flush(std::size_t outputs, std::size_t transactions, std::size_t threads) {
    return std::max<std::size_t>(1, std::min({threads, transactions, outputs / kMinOutputsPerSplitJob}));
  }

  // Keys in the map's iteration order, each prepared once for the runner's life. `threads` is how many jobs
  // the executor runs at once.
  BatchRunner(std::size_t batch_size, const scanning::ScanKeyMap<P>& keys, Executor executor = data_parallel_executor(),
              std::size_t threads = data_parallel_threads())
      : batch_size_(outputs_per_job(batch_size, keys.size())), threads_(std::max<std::size_t>(1, threads)),
        executor_(std::move(executor)), pending_(collect(keys)) {}
  BatchRunner(BatchRunner&&) noexcept = default;
  BatchRunner& operator=(BatchRunner&&) noexcept = default;

  // Queues one transaction's outputs of the pool (in bundle order, indices 0, 1, ...) and flushes once
  // afterwards if the batch has reached its size, so a transaction's outputs never straddle batches.
  ResultReceiver<P> add_outputs(std::vector<Queued> outputs) {
    auto [tx, rx] = platform::channel::unbounded_channel<ResultMessage<P>>();
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    pending_.push_transaction(std::move(outputs), OutputReplier<P>{tx, 0, abandoned});
    tx.reset();
    if (pending_.size() >= batch_size_) flush();
    return ResultReceiver<P>{std::move(rx), std::move(abandoned)};
  }

  // Hands the pending outputs to the pool, as one job per thread when they are many; returns at once.
  void flush() {
    if (pending_.empty()) return;
    const std::size_t jobs = jobs_per_flush(pending_.size(), pending_.transactions(), threads_);
    PendingBatch<P> taken = std::move(pending_);
    pending_ = taken.fresh();
    for (auto& part : taken.split(jobs)) {
      auto job = std::make_shared<PendingBatch<P>>(std::move(part));
      executor_([job] { job->run(); });
    }
  }

  std::size_t pending() const { return pending_.size(); }
  std::size_t batch_size() const { return batch_size_; }

 private:
  static PendingBatch<P> collect(const scanning::ScanKeyMap<P>& keys) {
    auto tags = std::make_shared<std::vector<KeyTag>>();
    auto prepared = std::make_shared<std::vector<typename P::PreparedIvk>>();
    auto scan_keys = std::make_shared<typename PendingBatch<P>::ScanKeys>();
    tags->reserve(keys.size());
    prepared->reserve(keys.size());
    scan_keys->reserve(keys.size());
    for (const auto& [tag, key] : keys) {
      tags->push_back(tag);
      prepared->push_back(key->prepare());
      scan_keys->push_back(key);
    }
    return PendingBatch<P>(std::move(tags), std::move(prepared), std::move(scan_keys));
  }

  std::size_t batch_size_;
  std::size_t threads_;
  Executor executor_;
  PendingBatch<P> pending_;
};

using VelmontRunner = BatchRunner<VelmontProtocol>;
using TesmaraRunner = BatchRunner<TesmaraProtocol>;

struct ScanRunners {
  VelmontRunner velmont;
  TesmaraRunner tesmara;
  TesmaraRunner harvenel;
};
ScanRunners new_scan_runners(const scanning::AccountScanKeys& keys, std::size_t velmont_batch_size,
                             std::size_t action_batch_size, const Executor& executor = data_parallel_executor(),
                             std::size_t threads = data_parallel_threads());

// The queued forms of one bundle's outputs with their decryption domains.
std::vector<VelmontQueuedOutput> velmont_queued_outputs(const dravo_primitives::VelmontBundle& bundle,
                                                        dravo_note_encryption::VelmontDomain domain);
std::vector<TesmaraQueuedOutput> action_queued_outputs(const dravo_primitives::ActionBundle& bundle,
                                                       tesmara::NoteVersion kind);

// One transaction's outputs queued into the three runners, with a receiver per pool it has a bundle of.
struct QueuedTransaction {
  std::shared_ptr<const dravo_primitives::Transaction> transaction;
  std::optional<ResultReceiver<VelmontProtocol>> velmont;
  std::optional<ResultReceiver<TesmaraProtocol>> tesmara;
  std::optional<ResultReceiver<TesmaraProtocol>> harvenel;
};
QueuedTransaction process_transaction(ScanRunners& runners, const dravo_protocol::WalletNetwork& network,
                                      scanning::BlockHeight height,
                                      std::shared_ptr<const dravo_primitives::Transaction> transaction);

}  // namespace dravo_client_backend::scan
