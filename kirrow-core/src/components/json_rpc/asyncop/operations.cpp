// The asynchronous operation queue, its runner threads and the status records.

#include <algorithm>
#include <array>
#include <deque>
#include <thread>

#include "age/wallet_helpers.hpp"
#include "kirrow_core/json_rpc/asyncop.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/random.hpp"
#include "platform/uuid.hpp"
#include "platform/native_lock.hpp"

namespace kirrow_core::json_rpc {

using namespace platform::json;
using OperationTime = platform::Clock::wall_time;

namespace {

// A negative span, as when the wall clock is set back between start and end, counts as 0 instead
// of wrapping to a huge unsigned number. Parts of a second are cut off, so 2.9 s gives 2.
std::uint64_t whole_secs(OperationTime::duration d) {
  return d.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

OperationId OperationId::generate() { return OperationId("opid-" + platform::uuid_hyphenated(platform::uuid_v4())); }

platform::Result<OperationId, ErrorObject> OperationId::parse(std::string_view text) {
  auto id = age::parse_operation_id(text);
  if (!id.ok()) return platform::err(legacy_rpc_error(LegacyCode::BadParameter, std::string(age::InvalidOperationId::kMessage)));
  return OperationId(std::move(id).value());
}

// list_ids compares a caller's filter with these words, so changing one changes the accepted
// filters as well as the reports. The last return serves a value outside the enumerators.
std::string_view wire_name(OperationState s) {
  switch (s) {
    case OperationState::Ready: return "queued";
    case OperationState::Executing: return "executing";
    case OperationState::Cancelled: return "cancelled";
    case OperationState::Failed: return "failed";
    case OperationState::Success: return "success";
  }
  return "queued";
}

JsonValue OperationStatus::to_json() const {
  std::vector<std::pair<std::string, JsonValue>> m;
  m.reserve(8);  // every member below, so no growth
  m.emplace_back("id", json_string(id));
  if (method) m.emplace_back("method", json_string(*method));
  if (params) m.emplace_back("params", *params);
  m.emplace_back("status", json_string(std::string(wire_name(status))));
  m.emplace_back("creation_time", json_uint(creation_time));
  if (error) {
    std::vector<std::pair<std::string, JsonValue>> e;
    JsonValue code;
    // json_uint takes an unsigned value, so a negative code is built by hand as a signed Int; cast
    // to 64 unsigned bits, -28 would read 18446744073709551588.
    if (error->code < 0) {
      code.kind = JsonValue::Kind::Int;
      code.sint = error->code;
    } else {
      code = json_uint(static_cast<std::uint64_t>(error->code));
    }
    e.emplace_back("code", std::move(code));
    e.emplace_back("message", json_string(error->message));
    if (error->data) e.emplace_back("data", json_string(*error->data));
    m.emplace_back("error", json_object(std::move(e)));
  }
  if (result) m.emplace_back("result", *result);
  if (execution_secs) m.emplace_back("execution_secs", json_uint(*execution_secs));
  return json_object(std::move(m));
}

// One queue entry; `mutex` guards the progress fields, shared with the runner that executes it.
struct OperationQueue::Entry {
  // add() fills id, creation_time and context before the entry is shared and nothing here writes
  // them afterwards, so they can be read without the mutex.
  std::string id;
  OperationTime creation_time;
  std::optional<OperationContext> context;

  mutable platform::Mutex mutex;
  mutable std::condition_variable changed;
  OperationState state GUARDED_BY(mutex) = OperationState::Ready;
  std::optional<OperationTime> start_time GUARDED_BY(mutex);
  std::optional<OperationTime> end_time GUARDED_BY(mutex);
  std::optional<OperationResult> outcome GUARDED_BY(mutex);

  OperationState current_state() const {
    platform::MutexLock lock(mutex);
    return state;
  }

  OperationStatus to_status() const {
    // One lock spans every progress field, so the copy can't pair a finished state with a missing
    // outcome or end time.
    platform::MutexLock lock(mutex);
    OperationStatus s;
    s.id = id;
    if (context) {
      s.method = context->method;
      s.params = context->params;
    }
    s.status = state;
    s.creation_time = whole_secs(creation_time.time_since_epoch());
    if (outcome) {
      if (outcome->ok()) {
        s.result = outcome->value();
      } else {
        const auto& e = outcome->error();
        s.error = OperationError{e.code, e.message, e.data};
      }
    }
    // Failed work has run too, so it reports its time as well.
    if (start_time && end_time) s.execution_secs = whole_secs(*end_time - *start_time);
    return s;
  }
};

// The threads that run admitted work, at most one operation each.
struct OperationQueue::Runners {
  struct Job {
    std::shared_ptr<Entry> entry;
    OperationWork work;
  };

  const platform::Clock& clock;  // the queue's, which outlives its runners
  platform::Mutex mutex;
  std::condition_variable wake;
  std::deque<Job> jobs GUARDED_BY(mutex);
  bool stopping GUARDED_BY(mutex) = false;
  std::vector<std::thread> threads;

  Runners(std::size_t n, const platform::Clock& c) : clock(c) {
    threads.reserve(n);
    for (std::size_t i = 0; i < n; ++i) threads.emplace_back([this] { loop(); });
  }

  ~Runners() {
    {
      platform::MutexLock lock(mutex);
      // Set under the mutex, so a runner can't test the flag, miss the notification and then sleep
      // for good. Jobs not yet taken are dropped; a running one is not interrupted, and join waits
      // for it.
      stopping = true;
      jobs.clear();
    }
    wake.notify_all();
    for (auto& t : threads) t.join();
  }

  void push(Job job) {
    {
      platform::MutexLock lock(mutex);
      jobs.push_back(std::move(job));
    }
    wake.notify_one();
  }

  void loop() {
    for (;;) {
      Job job;
      {
        platform::NativeUniqueLock lock(mutex);
        // The predicate is tested under the lock before each sleep, so a job pushed while every
        // runner was busy is still seen, and spurious wakeups do no harm.
        wake.wait(lock.native(), [&]() REQUIRES(mutex) { return stopping || !jobs.empty(); });
        if (stopping) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      run_operation(*job.entry, std::move(job.work));
    }
  }

  // Takes one entry from Ready through Executing to Success or Failed. The entry's mutex is held
  // for the updates but not while the work runs, so status readers don't wait for a long
  // operation.
  void run_operation(Entry& e, OperationWork work) {
    {
      platform::MutexLock lock(e.mutex);
      if (e.state == OperationState::Cancelled) return;  // dropped unrun: no times, no outcome
      e.state = OperationState::Executing;
      e.start_time = clock.wall_now();
    }
    e.changed.notify_all();
    OperationResult outcome = platform::catch_panic(
        [&]() -> OperationResult { return work(); },
        [&](const platform::Panic& p) -> OperationResult {
          // The one place a panic inside an operation is caught: its owner records it as the operation's
          // failure, writes the panic record and keeps the wallet serving.
          platform::log::error(kAsyncOpLogTarget, "panic",
                               {{"id", e.id}, {"panic", p.message()}, {"file", p.file()}, {"line", p.line()}});
          const std::string text = p.message().empty() ? std::string("unknown panic") : p.message();
          return platform::err(legacy_rpc_error(LegacyCode::General, "Async operation panicked: " + text));
        });
    work = nullptr;  // whatever the work holds (a database connection) goes before the outcome is published
    const auto end = clock.wall_now();
    {
      platform::MutexLock lock(e.mutex);
      e.state = outcome.ok() ? OperationState::Success : OperationState::Failed;
      e.end_time = end;
      e.outcome = std::move(outcome);
    }
    e.changed.notify_all();
  }
};

OperationQueue::OperationQueue(std::uint64_t limit, std::size_t max_running,
                               std::shared_ptr<const platform::Clock> clock)
    : limit_(limit), clock_(std::move(clock)) {
  // At least one runner, since with max_running 0 admitted work would never start. Built in the
  // body, after clock_ is set, because the runners keep a reference to it.
  runners_ = std::make_unique<Runners>(std::max<std::size_t>(1, max_running), *clock_);
}

// Joins the runners first, while the clock they refer to and the rest of the queue still exist;
// this blocks until running operations return.
OperationQueue::~OperationQueue() { runners_.reset(); }

// Tells whether add() could take one more operation: there is room, or at least one finished entry
// could be evicted. Nothing is reserved, so add() decides again under the writer lock.
platform::Status<ErrorObject> OperationQueue::check_capacity() const {
  std::vector<std::shared_ptr<Entry>> copy;
  {
    platform::SharedLock lock(list_mutex_);
    if (entries_.size() < limit_) return {};
    copy = entries_;
  }
  for (const auto& e : copy)
    if (is_finished(e->current_state())) return {};
  return platform::err(too_many_pending_error());
}

std::set<std::string> OperationQueue::finished_operation_ids() const {
  std::vector<std::shared_ptr<Entry>> copy;
  {
    platform::SharedLock lock(list_mutex_);
    copy = entries_;
  }
  std::set<std::string> out;
  for (const auto& e : copy)
    if (is_finished(e->current_state())) out.insert(e->id);
  return out;
}

platform::Result<OperationId, ErrorObject> OperationQueue::add(std::optional<OperationContext> context,
                                                              OperationWork work) {
  // Gathered before the writer lock, because finished_operation_ids locks list_mutex_ itself. An
  // operation that finishes in between is not evicted this time.
  const auto finished = finished_operation_ids();
  platform::WriterLock lock(list_mutex_);
  if (entries_.size() >= limit_) {
    // Enough to free one place: limit 100 with 100 entries gives 100 - 100 + 1 = 1. The oldest
    // finished entries go first, and their results can no longer be collected.
    std::size_t to_remove = entries_.size() - static_cast<std::size_t>(limit_) + 1;
    for (auto it = entries_.begin(); it != entries_.end() && to_remove > 0;) {
      if (finished.count((*it)->id)) {
        it = entries_.erase(it);
        --to_remove;
      } else {
        ++it;
      }
    }
  }
  if (entries_.size() >= limit_) return platform::err(too_many_pending_error());
  auto entry = std::make_shared<Entry>();
  entry->creation_time = clock_->wall_now();
  OperationId id = OperationId::generate();
  entry->id = id.text();
  entry->context = std::move(context);
  entries_.push_back(entry);
  // The list and the job share the entry, so eviction or collection can't free it under a runner.
  // Pushing under the list lock keeps jobs in list order.
  runners_->push(Runners::Job{std::move(entry), std::move(work)});
  return id;
}

std::vector<std::string> OperationQueue::list_ids(std::optional<std::string_view> status) const {
  platform::SharedLock lock(list_mutex_);
  std::vector<std::string> out;
  // Entry mutexes are taken inside the list lock; run_operation takes them without it, so the
  // order can't invert. A status word that wire_name doesn't produce gives an empty list.
  for (const auto& e : entries_)
    if (!status || wire_name(e->current_state()) == *status) out.push_back(e->id);
  return out;
}

std::vector<OperationStatus> OperationQueue::statuses(const std::set<std::string>& ids) const {
  platform::SharedLock lock(list_mutex_);
  std::vector<OperationStatus> out;
  // An empty set selects every entry. Unknown ids are skipped without an error, and the answer
  // follows the list order, not the order asked for.
  for (const auto& e : entries_)
    if (ids.empty() || ids.count(e->id)) out.push_back(e->to_status());
  return out;
}

std::vector<OperationStatus> OperationQueue::collect(const std::set<std::string>& ids) {
  // The writer lock covers both the snapshots and the removal, so two callers can't collect the
  // same result.
  platform::WriterLock lock(list_mutex_);
  std::vector<OperationStatus> out;
  std::set<std::string> taken;
  for (const auto& e : entries_) {
    if (!ids.empty() && !ids.count(e->id)) continue;
    OperationStatus s = e->to_status();
    // Decided on the snapshot, not on a second read: an operation that finishes just after it
    // stays out of `taken` and is kept for a later call.
    if (!is_finished(s.status)) continue;
    taken.insert(s.id);
    out.push_back(std::move(s));
  }
  std::erase_if(entries_, [&](const auto& e) { return taken.count(e->id) > 0; });
  return out;
}

std::size_t OperationQueue::size() const {
  platform::SharedLock lock(list_mutex_);
  return entries_.size();
}

void OperationQueue::wait_finished(const std::string& id) const {
  // An own reference lets the wait survive the entry being evicted or collected, and the list lock
  // is dropped before waiting so that add and collect can go on. An id not in the list returns at
  // once.
  std::shared_ptr<Entry> entry;
  {
    platform::SharedLock lock(list_mutex_);
    for (const auto& e : entries_)
      if (e->id == id) entry = e;
  }
  if (!entry) return;
  platform::NativeUniqueLock lock(entry->mutex);
  entry->changed.wait(lock.native(), [&]() REQUIRES(entry->mutex) { return is_finished(entry->state); });
}

namespace {

// Repeated ids collapse into one, and an empty request stays empty, which the queue reads as every
// operation.
std::set<std::string> id_set(const std::vector<OperationId>& ids) {
  std::set<std::string> out;
  for (const auto& id : ids) out.insert(id.text());
  return out;
}

JsonValue status_array(const std::vector<OperationStatus>& statuses) {
  std::vector<JsonValue> out;
  out.reserve(statuses.size());
  for (const auto& s : statuses) out.push_back(s.to_json());
  return json_array(std::move(out));
}

}  // namespace

JsonValue z_listoperationids(const OperationQueue& queue, const std::optional<std::string>& status) {
  std::vector<JsonValue> out;
  for (auto& id : queue.list_ids(status ? std::optional<std::string_view>(*status) : std::nullopt))
    out.push_back(json_string(std::move(id)));
  return json_array(std::move(out));
}

JsonValue z_getoperationstatus(const OperationQueue& queue, const std::vector<OperationId>& ids) {
  return status_array(queue.statuses(id_set(ids)));
}

// Takes the finished entries off the queue, so asking again for the same id gives an empty array;
// unfinished ones are left out of the answer and stay in the queue.
JsonValue z_getoperationresult(OperationQueue& queue, const std::vector<OperationId>& ids) {
  return status_array(queue.collect(id_set(ids)));
}

}  // namespace kirrow_core::json_rpc
