#include "dravo_client_backend/scanning/batch_decryption/decryptor.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <list>
#include <random>
#include <thread>

#include "platform/random.hpp"
#include "platform/thread_name.hpp"

namespace dravo_client_backend::sync::decryptor {
namespace {

using platform::channel::Notifier;
using platform::channel::TryRecv;
using scan::QueuedTransaction;
using scan::ResultReceiver;
using scanning::DecryptionResults;

// Waits until a source notifies past `seen`, the clock reaches `deadline` or `stop` is requested. A manual
// clock moved since the loop read `observed` ends the wait too.
void wait_for_event(const platform::Clock& clock, Notifier& wake, std::uint64_t seen, platform::Clock::time_point observed,
                    platform::Clock::time_point deadline, const std::stop_token& stop) {
  const auto* manual = dynamic_cast<const platform::ManualClock*>(&clock);
  // A far deadline is cut short; the loop looks again and waits once more.
  const platform::Clock::time_point cap = clock.now() + std::chrono::hours(1);
  const std::stop_callback on_stop(stop, [&] { wake.notify(); });
  (void)wake.wait_with(seen, [&](std::condition_variable& cv, std::unique_lock<std::mutex>& lk, const auto& changed) {
    return clock.wait_until(cv, lk, std::min(deadline, cap), [&] {
      return changed() || stop.stop_requested() || (manual != nullptr && manual->now() != observed);
    });
  });
}

// Drains what the receiver holds into the map; true once the channel has closed. A closed channel whose
// outputs were dropped unprocessed marks the block lost.
template <class P>
bool drain(std::optional<ResultReceiver<P>>& receiver, DecryptionResults<P>& into, bool& lost) {
  if (!receiver) return true;
  for (;;) {
    std::optional<scan::ResultMessage<P>> msg;
    const TryRecv got = receiver->rx.try_recv(msg);
    if (got == TryRecv::Value) {
      into.insert_or_assign(msg->first, std::move(msg->second));
      continue;
    }
    if (got == TryRecv::Empty) return false;
    if (receiver->abandoned->load(std::memory_order_acquire)) lost = true;
    receiver.reset();
    return true;
  }
}

// One block's results being gathered, transaction by transaction.
struct PendingBlock {
  BlockRecord block;
  std::shared_ptr<const AccountScanKeys> keys;
  std::vector<QueuedTransaction> queued;
  std::vector<TrialDecryptedTransaction> results;
  platform::channel::OneshotSender<DecryptedBlock> reply;
  std::size_t next = 0;
  bool lost = false;

  void watch(const std::shared_ptr<Notifier>& n) {
    for (auto& q : queued) {
      if (q.velmont) q.velmont->rx.set_notifier(n);
      if (q.tesmara) q.tesmara->rx.set_notifier(n);
      if (q.harvenel) q.harvenel->rx.set_notifier(n);
    }
  }
  // True once every transaction's three channels have closed.
  bool advance() {
    while (next < queued.size()) {
      QueuedTransaction& q = queued[next];
      TrialDecryptedTransaction& r = results[next];
      if (!drain(q.velmont, r.velmont, lost)) return false;
      if (!drain(q.tesmara, r.tesmara, lost)) return false;
      if (!drain(q.harvenel, r.harvenel, lost)) return false;
      ++next;
    }
    return true;
  }
  void answer() {
    // A block missing results would be stored as scanned without its notes: leave it unanswered instead,
    // which its requester sees as the decryptor having shut down.
    if (lost) return;
    (void)reply.send(DecryptedBlock{std::move(block), std::move(keys), std::move(results)});
  }
};

// Gathers the results of every block in flight on one thread and answers each block when it is complete,
// in whatever order blocks complete. Ends once its inbox is closed and every block is answered.
class Collector {
 public:
  Collector() : notifier_(std::make_shared<Notifier>()) {
    auto [tx, rx] = platform::channel::unbounded_channel<PendingBlock>();
    inbox_tx_ = std::move(tx);
    inbox_rx_ = std::move(rx);
    inbox_rx_.set_notifier(notifier_);
    thread_ = std::thread([this] {
      platform::set_thread_name("batch decrypt");
      run();
    });
  }
  ~Collector() {
    inbox_tx_.reset();
    if (thread_.joinable()) thread_.join();
  }
  void submit(PendingBlock block) {
    block.watch(notifier_);
    (void)inbox_tx_.send(std::move(block));
  }

 private:
  void run() {
    std::list<PendingBlock> pending;
    bool inbox_open = true;
    for (;;) {
      const std::uint64_t seen = notifier_->generation();
      while (inbox_open) {
        std::optional<PendingBlock> b;
        const TryRecv got = inbox_rx_.try_recv(b);
        if (got == TryRecv::Value) {
          pending.push_back(std::move(*b));
        } else {
          inbox_open = got == TryRecv::Empty;
          break;
        }
      }
      for (auto it = pending.begin(); it != pending.end();) {
        if (it->advance()) {
          it->answer();
          it = pending.erase(it);
        } else {
          ++it;
        }
      }
      if (!inbox_open && pending.empty()) return;
      // Every source notifies: the inbox and each watched result channel.
      while (!notifier_->wait_until(seen, std::chrono::steady_clock::now() + std::chrono::hours(1))) {
      }
    }
  }

  std::shared_ptr<Notifier> notifier_;
  platform::channel::Sender<PendingBlock> inbox_tx_;
  platform::channel::Receiver<PendingBlock> inbox_rx_;
  std::thread thread_;
};

}  // namespace

// ---- handle ----

platform::Result<platform::channel::OneshotReceiver<DecryptedBlock>, DecryptorGone> BatchDecryptorHandle::decrypt_block(
    BlockRecord block, BlockHeight height, TransactionRef first, std::vector<TransactionRef> rest) {
  auto [reply, rx] = platform::channel::oneshot<DecryptedBlock>();
  if (!tx_.send(DecryptorRequest(DecryptBlock{std::move(block), height, std::move(first), std::move(rest),
                                              std::move(reply)})))
    return platform::err(DecryptorGone{});
  return std::move(rx);
}

std::optional<platform::channel::OneshotReceiver<platform::Unit>> BatchDecryptorHandle::refresh_keys() {
  auto [reply, rx] = platform::channel::oneshot<platform::Unit>();
  if (!tx_.send(DecryptorRequest(RefreshKeys{std::move(reply)}))) return std::nullopt;
  return std::move(rx);
}

bool BatchDecryptorHandle::flush_queued() { return tx_.send(DecryptorRequest(FlushQueued{})); }

// ---- settings and creation ----

DecryptorSettings decryptor_settings_for(dravo_protocol::WalletNetwork::Kind kind) {
  DecryptorSettings s;
  s.flush_delay = kind == dravo_protocol::WalletNetwork::Kind::Regtest ? std::chrono::milliseconds(25)
                                                                       : std::chrono::milliseconds(500);
  return s;
}

std::pair<BatchDecryptorHandle, BatchDecryptor> new_batch_decryptor(const DecryptorSettings& settings) {
  auto [tx, rx] = platform::channel::channel<DecryptorRequest>(settings.channel_capacity);
  return {BatchDecryptorHandle(std::move(tx)), BatchDecryptor{std::move(rx), settings}};
}

std::pair<BatchDecryptorHandle, BatchDecryptor> new_batch_decryptor(dravo_protocol::WalletNetwork::Kind kind) {
  return new_batch_decryptor(decryptor_settings_for(kind));
}

// ---- the run ----

platform::Result<platform::Unit, StoreError> run_batch_decryptor(BatchDecryptor decryptor,
                                                                 const dravo_protocol::WalletNetwork& network,
                                                                 const ViewingKeyReader& read_keys,
                                                                 std::stop_token stop, RunOptions options) {
  const DecryptorSettings settings = decryptor.settings;
  platform::channel::Receiver<DecryptorRequest> requests = std::move(decryptor.requests);

  auto first_keys = read_keys();
  if (!first_keys) return platform::err(std::move(first_keys).error());
  std::shared_ptr<const AccountScanKeys> keys = build_account_scan_keys(first_keys.value());

  // Declared before the runners, so on every way out the runners go first (their unprocessed outputs mark
  // their blocks lost), then the collector answers or drops what it holds and is joined.
  Collector collector;
  std::optional<scan::ScanRunners> runners = scan::new_scan_runners(
      *keys, settings.velmont_batch_size, settings.action_batch_size, options.executor, options.executor_threads);

  auto notifier = std::make_shared<Notifier>();
  requests.set_notifier(notifier);
  const std::stop_callback wake_on_stop(stop, [notifier] { notifier->notify(); });

  auto flush_all = [&] {
    runners->velmont.flush();
    runners->tesmara.flush();
    runners->harvenel.flush();
  };

  LoopProgress progress;
  bool armed = false;
  platform::Clock::time_point deadline{};
  std::minstd_rand coin(static_cast<std::minstd_rand::result_type>(platform::os_random_u64()));

  for (;;) {
    if (stop.stop_requested()) return platform::Unit{};
    const std::uint64_t seen = notifier->generation();
    const platform::Clock::time_point now = options.clock->now();
    progress.now = now;
    const bool timer_due = armed && now >= deadline;
    // Neither source starves the other: they are looked at in a random order each turn.
    const bool timer_first = (coin() & 1) != 0;
    if (timer_due && timer_first) {
      flush_all();
      armed = false;
      ++progress.flushes;
      continue;
    }

    std::optional<DecryptorRequest> request;
    const TryRecv got = requests.try_recv(request);
    if (got == TryRecv::Value) {
      ++progress.requests;
      if (auto* block = std::get_if<DecryptBlock>(&*request)) {
        PendingBlock pending;
        pending.block = std::move(block->block);
        pending.keys = keys;
        pending.reply = std::move(block->reply);
        pending.queued.reserve(1 + block->rest.size());
        pending.queued.push_back(scan::process_transaction(*runners, network, block->height, std::move(block->first)));
        for (auto& t : block->rest)
          pending.queued.push_back(scan::process_transaction(*runners, network, block->height, std::move(t)));
        pending.results.resize(pending.queued.size());
        for (std::size_t i = 0; i < pending.queued.size(); ++i) pending.results[i].transaction = pending.queued[i].transaction;
        collector.submit(std::move(pending));
        if (!armed) {
          armed = true;
          deadline = options.clock->now() + settings.flush_delay;
        }
      } else if (std::holds_alternative<FlushQueued>(*request)) {
        flush_all();
        armed = false;
        ++progress.flushes;
      } else {
        auto& refresh = std::get<RefreshKeys>(*request);
        // Everything queued so far is decrypted with the keys it was queued under.
        flush_all();
        ++progress.flushes;
        auto fresh = read_keys();
        if (!fresh) return platform::err(std::move(fresh).error());
        keys = build_account_scan_keys(fresh.value());
        runners = scan::new_scan_runners(*keys, settings.velmont_batch_size, settings.action_batch_size,
                                         options.executor, options.executor_threads);
        armed = false;
        (void)refresh.reply.send(platform::Unit{});
      }
      continue;
    }
    if (timer_due) {
      flush_all();
      armed = false;
      ++progress.flushes;
      continue;
    }
    if (got == TryRecv::Closed) return platform::Unit{};

    progress.armed = armed;
    if (options.on_idle) options.on_idle(progress);
    wait_for_event(*options.clock, *notifier, seen, now, armed ? deadline : platform::Clock::time_point::max(), stop);
  }
}

}  // namespace dravo_client_backend::sync::decryptor
