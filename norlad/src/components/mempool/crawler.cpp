/*
 * Asks several peers at a time for the transaction ids in their mempools and queues those ids in
 * our own. mempool_crawler_task waits until crawling is allowed, runs crawl_once and sleeps, over
 * and over. crawl_once puts each request on its own spawned job, takes the answers as they arrive
 * and passes each non-empty one to queue_within. One deadline covers both the answers and the
 * queueing. The boxes are shared pointers, so a job that outlives its crawl still writes to valid
 * memory.
 */
#include "norlad/components/mempool/crawler.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/channel/stop_wake.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/native_lock.hpp"
#include "platform/thread_annotations.hpp"

namespace norlad::components::mempool {

namespace {
constexpr std::string_view kCrawlerTarget = "norlad::components::mempool::crawler";

using Answer = platform::Result<std::vector<UnminedTxKey>, TaskPeerError>;

// Answers in completion order; outlives the crawl so that late answers of abandoned requests land nowhere.
struct AnswerBox {
  platform::Mutex mutex;
  std::condition_variable cv;
  std::deque<Answer> answers GUARDED_BY(mutex);
};

// The queueing of one answer, handed to a request thread so that the crawl's deadline bounds it too.
struct QueueBox {
  platform::Mutex mutex;
  std::condition_variable cv;
  std::optional<platform::Status<TaskMempoolError>> result GUARDED_BY(mutex);
  std::optional<platform::Panic> panic GUARDED_BY(mutex);
  bool abandoned GUARDED_BY(mutex) = false;
};

// Queues `ids` unless the crawl gives up first: Finished, TimedOut (the ids are dropped; a queueing that
// is still waiting for the mempool's readiness sends nothing), or the readiness error.
platform::Result<CrawlEnd, CrawlError> queue_within(const Crawler& c, std::vector<UnminedTxKey> ids,
                                                    std::chrono::steady_clock::time_point deadline) {
  auto box = std::make_shared<QueueBox>();
  c.requests->spawn([box, mempool = c.mempool, ids = std::move(ids)] {
    // Asked by queue_crawled_ids after its readiness wait, which may well have outlasted the
    // crawl.
    auto still_wanted = [&] {
      platform::MutexLock lock(box->mutex);
      return !box->abandoned;
    };
    std::optional<platform::Status<TaskMempoolError>> r;
    std::optional<platform::Panic> panic;
    // The panic is carried over to the crawling thread, which raises it again below, so that it
    // ends the crawler task and not just this job.
    platform::catch_panic([&] { r = queue_crawled_ids(*mempool, ids, still_wanted); },
                          [&](const platform::Panic& p) { panic = p; });
    {
      // The test of abandoned and the storing of the result share one lock. Either the crawl sees
      // the panic in the box, or this thread sees that the crawl is gone and throws it itself.
      platform::MutexLock lock(box->mutex);
      // Nobody is left to raise it: a broken invariant must not pass unseen.
      if (panic && box->abandoned) throw *panic;
      box->result = std::move(r);
      box->panic = std::move(panic);
    }
    box->cv.notify_all();
  });
  platform::NativeUniqueLock lock(box->mutex);
  // The predicate is tested before waiting, so a result that was stored early is not missed.
  if (!box->cv.wait_until(lock.native(), deadline, [&]() REQUIRES(box->mutex) { return box->result || box->panic; })) {
    box->abandoned = true;
    return CrawlEnd::TimedOut;
  }
  if (box->panic) throw *box->panic;
  if (!box->result->ok()) return platform::err(CrawlError(crawl_error::MempoolNotReady{box->result->error()}));
  return CrawlEnd::Finished;
}
}  // namespace

// With no open peers this still gives one request; above kCrawlFanOut the count is capped.
std::size_t initial_crawl_fan_out(std::size_t open) { return std::clamp<std::size_t>(open, 1, kCrawlFanOut); }

platform::Status<TaskMempoolError> queue_crawled_ids(CrawlMempool& mempool, const std::vector<UnminedTxKey>& ids,
                                                     const std::function<bool()>& still_wanted) {
  // Duplicates are removed first: ids A, B, A queue two transactions. An empty set returns before
  // the mempool's readiness is asked for.
  UnminedTxKeySet unique(ids.begin(), ids.end());
  if (unique.empty()) return {};
  std::vector<GossipedTx> txs;
  txs.reserve(unique.size());
  for (const auto& id : unique) txs.emplace_back(id);
  if (auto ready = mempool.ready(); !ready.ok()) return ready;
  if (still_wanted && !still_wanted()) return {};
  (void)mempool.queue_with_replies(std::move(txs));  // a failed call is not the crawler's failure
  return {};
}

platform::Result<CrawlEnd, CrawlError> crawl_once(const Crawler& c, std::size_t fan_out,
                                                  std::chrono::milliseconds timeout, CrawlReadiness readiness) {
  // Fixed before the first readiness call, so time spent there is taken from the time left for
  // answers.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto box = std::make_shared<AnswerBox>();
  const bool ready_in_request = readiness == CrawlReadiness::InsideEachRequest;
  for (std::size_t i = 0; i < fan_out; ++i) {
    // In this mode readiness is awaited on the crawling thread and an error ends the whole crawl.
    // Inside a request, the same error becomes that request's answer and is skipped like any
    // failed peer.
    if (!ready_in_request) {
      if (i > 0) std::this_thread::yield();
      if (auto ready = c.peers->ready(); !ready.ok())
        return platform::err(CrawlError(crawl_error::PeersNotReady{ready.error()}));
    }
    c.requests->spawn([box, peers = c.peers, ready_in_request] {
      Answer a = [&]() -> Answer {
        if (ready_in_request)
          if (auto ready = peers->ready(); !ready.ok()) return platform::err(ready.error());
        return peers->mempool_transaction_ids();
      }();
      {
        platform::MutexLock lock(box->mutex);
        box->answers.push_back(std::move(a));
      }
      box->cv.notify_all();
    });
  }
  // Each job pushes one answer, so fan_out rounds take them all. If two of three arrive in time,
  // both are queued and the third round returns TimedOut.
  for (std::size_t taken = 0; taken < fan_out; ++taken) {
    platform::NativeUniqueLock lock(box->mutex);
    if (!box->cv.wait_until(lock.native(), deadline, [&]() REQUIRES(box->mutex) { return !box->answers.empty(); })) return CrawlEnd::TimedOut;
    Answer a = std::move(box->answers.front());
    box->answers.pop_front();
    // Released before queue_within, which can block until the deadline; the other jobs need this
    // mutex to deliver their answers.
    lock.unlock();
    if (!a.ok()) {
      // Another kind of answer is a broken invariant; it ends this task, not the request thread.
      if (a.error().is<task_error::NotTransactionIds>())
        platform::panic("internal error: entered unreachable code: Peer set did not respond with transaction IDs to "
                        "mempool crawler");
      continue;  // a failed or slow peer is dropped silently
    }
    if (a->empty()) continue;  // costs no mempool call and no request thread
    auto queued = queue_within(c, std::move(*a), deadline);
    if (!queued.ok() || *queued == CrawlEnd::TimedOut) return queued;
  }
  return CrawlEnd::Finished;
}

// Returns only when the task is over, with the reason as text: an error from a wait or a crawl, or
// the stop message. A crawl that times out does not end it.
std::string mempool_crawler_task(Crawler c) {
  platform::log::event(platform::log::Level::Info, kCrawlerTarget, "initializing mempool crawler task");
  if (!c.sleep) c.sleep = [stop = c.stop](std::chrono::milliseconds d) { (void)platform::channel::sleep_for(d, stop); };
  // The exchange empties the hook, so the initial crawl runs at most once. It waits for its own
  // sync condition and sizes its fan-out by the number the hook returns.
  if (auto hook = std::exchange(c.initial_crawl_hook, nullptr)) {
    if (auto idle = c.sync->wait_until_close_to_tip_and_idle(); !idle.ok()) return idle.error().message();
    const std::size_t open = hook();
    auto r = crawl_once(c, initial_crawl_fan_out(open), kInitialCrawlTimeout, CrawlReadiness::InsideEachRequest);
    if (!r.ok()) return r.error().message();
    c.sleep(kCrawlInterval);
    if (c.stop.stop_requested()) return std::string(kCrawlerStopped);
  }
  for (;;) {
    if (auto enabled = c.sync->wait_until_crawl_enabled(c.debug_enable_at_height); !enabled.ok())
      return enabled.error().message();
    auto r = crawl_once(c, kCrawlFanOut, kCrawlInterval);
    if (!r.ok()) return r.error().message();
    if (*r == CrawlEnd::TimedOut)
      platform::log::event(platform::log::Level::Info, kCrawlerTarget, "mempool crawl timed out: Elapsed(())");
    // The default sleep is tied to the stop token, so the stop check belongs directly after it.
    c.sleep(kCrawlInterval);
    if (c.stop.stop_requested()) return std::string(kCrawlerStopped);
  }
}

}  // namespace norlad::components::mempool
