// The supervision loop over the node's task handles and the exit path that follows the first task's end.
#include <random>
#include <thread>

#include "norlad/commands/start.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"

namespace norlad::commands {

void TaskWaker::notify() {
  {
    std::lock_guard lock(mu_);
    pending_ = true;
  }
  cv_.notify_all();
}

void TaskWaker::wait(const std::stop_token& stop, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, stop, timeout, [this] { return pending_; });
  pending_ = false;
}

void TaskWaker::task_started() {
  std::lock_guard lock(mu_);
  ++live_;
}

void TaskWaker::task_ended() {
  {
    std::lock_guard lock(mu_);
    --live_;
    pending_ = true;
  }
  cv_.notify_all();
}

bool TaskWaker::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return live_ == 0; });
}

struct TaskHandle::State {
  std::string name;
  bool placeholder = false;
  std::stop_source stop;
  mutable std::mutex mu;
  std::optional<TaskOutcome> outcome;
};

TaskHandle TaskHandle::spawn(std::string name, Body body, std::stop_token runtime, std::shared_ptr<TaskWaker> waker) {
  TaskHandle h;
  h.state_ = std::make_shared<State>();
  h.state_->name = std::move(name);
  if (waker) waker->task_started();
  // The shared state outlives every handle, so a task whose handle goes first ends safely. The thread
  // belongs to the waker, which the task shares; without one, to itself.
  auto body_box = std::make_shared<Body>(std::move(body));
  platform::runtime::ThreadGroup* group = waker ? &waker->threads() : nullptr;
  auto run = [state = h.state_, body_box, runtime = std::move(runtime), waker = std::move(waker)]() mutable {
    Body& body = *body_box;
    std::stop_callback forward(runtime, [state] { state->stop.request_stop(); });
    TaskOutcome outcome;
    try {
      auto r = body(state->stop.get_token());
      if (state->stop.stop_requested()) {
        outcome = {TaskEnd::Cancelled, "task " + state->name + " was cancelled"};
      } else if (r.ok()) {
        outcome = {TaskEnd::Returned, std::move(r).value()};
      } else {
        outcome = {TaskEnd::Failed, r.error()};
      }
    } catch (const platform::Panic& e) {
      // The supervisor is where a task's broken invariant is caught: it becomes the task's outcome, which
      // the node logs before it stops.
      outcome = {TaskEnd::Panicked, std::string("task ") + state->name + " panicked with message \"" + e.what() + "\""};
    } catch (const std::exception& e) {
      outcome = {TaskEnd::Panicked, std::string("task ") + state->name + " panicked with message \"" + e.what() + "\""};
    } catch (...) {
      outcome = {TaskEnd::Panicked, "task " + state->name + " panicked"};
    }
    {
      std::lock_guard lock(state->mu);
      state->outcome = std::move(outcome);
    }
    body = nullptr;  // the task's captures go before it counts as ended
    if (waker) waker->task_ended();
  };
  if (group)
    group->spawn(std::move(run));
  else
    platform::runtime::spawn_self_owned(std::move(run));
  return h;
}

TaskHandle TaskHandle::placeholder() {
  TaskHandle h;
  h.state_ = std::make_shared<State>();
  h.state_->name = "placeholder";
  h.state_->placeholder = true;
  return h;
}

bool TaskHandle::is_placeholder() const { return state_ && state_->placeholder; }

std::optional<TaskOutcome> TaskHandle::try_outcome() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mu);
  return state_->outcome;
}

void TaskHandle::abort() {
  if (state_) state_->stop.request_stop();
}

const std::string& TaskHandle::name() const {
  static const std::string none = "none";
  return state_ ? state_->name : none;
}

EventSink log_event_sink() {
  return [](std::string_view message, std::optional<std::pair<std::string, std::string>> field) {
    if (field)
      platform::log::info(kStartTarget, message, {{field->first, field->second}});
    else
      platform::log::info(kStartTarget, message);
  };
}

namespace {

enum class Kind { Unit, UnitValue, Result, Never, Optional };

struct SlotRow {
  Kind kind;
  const char* event;        // normal end
  const char* value_field;  // UnitValue only
  const char* panic;        // panic or cancellation
};

constexpr std::array<SlotRow, kSlotCount> kSlots = {{
    {Kind::UnitValue, "rpc task exited", "rpc_server_result", "unexpected panic in the rpc task"},
    {Kind::Unit, "rpc transaction queue task exited", nullptr, "unexpected panic in the rpc transaction queue task"},
    {Kind::UnitValue, "indexer rpc task exited", "indexer_rpc_server_result", "unexpected panic in the indexer task"},
    {Kind::UnitValue, "glimmerd gRPC task exited", "glimmerd_rpc_server_result",
     "unexpected panic in the glimmerd gRPC task"},
    {Kind::Result, "syncer task exited", nullptr, "unexpected panic in the syncer task"},
    {Kind::Result, "chain tip block gossip task exited", nullptr, "unexpected panic in the chain tip block gossip task"},
    {Kind::Result, "block notify task exited", nullptr, "unexpected panic in the block notify task"},
    {Kind::Result, "mempool crawler task exited", nullptr, "unexpected panic in the mempool crawler"},
    {Kind::Result, "mempool queue checker task exited", nullptr, "unexpected panic in the mempool queue checker"},
    {Kind::Result, "transaction gossip task exited", nullptr, "unexpected panic in the transaction gossip task"},
    {Kind::Never, "chain progress task exited", nullptr, "unexpected panic in the chain progress task"},
    {Kind::Result, "end of support task exited", nullptr, "unexpected panic in the end of support task"},
    {Kind::Optional, nullptr, nullptr,
     "unexpected panic in checkpoint validation or Tesmara tree precomputation"},
    {Kind::Optional, nullptr, nullptr, "unexpected panic deleting old database directories"},
    {Kind::Unit, "block template updater task exited", nullptr, "unexpected panic in the block template updater task"},
}};

std::size_t random_start_index() {
  thread_local std::minstd_rand rng{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, kSlotCount - 1)(rng);
}

// The outcome of the loop: the exit status of the slot that ended it.
std::optional<platform::Status<std::string>> loop(SupervisedTasks& tasks, const std::stop_token& stop,
                                                  const EventSink& events) {
  std::array<bool, kSlotCount> disabled{};
  while (!stop.stop_requested()) {
    const std::size_t start = random_start_index();
    bool handled = false;
    for (std::size_t k = 0; k < kSlotCount && !handled; ++k) {
      const std::size_t i = (start + k) % kSlotCount;
      if (disabled[i] || tasks.slots[i].empty()) continue;
      auto outcome = tasks.slots[i].try_outcome();
      if (!outcome) continue;
      disabled[i] = true;
      handled = true;
      const SlotRow& row = kSlots[i];
      if (outcome->end == TaskEnd::Panicked || outcome->end == TaskEnd::Cancelled || row.kind == Kind::Never) {
        if (row.kind == Kind::Never) events(row.event, std::nullopt);
        platform::panic(std::string(row.panic) + ": " + outcome->text);
      }
      if (row.kind == Kind::Optional) {
        tasks.slots[i] = TaskHandle();  // emptied: the node keeps running
        disabled[i] = false;
        continue;
      }
      if (outcome->end == TaskEnd::Failed) {
        if (row.kind == Kind::Result) return platform::Status<std::string>(platform::err(outcome->text));
        // A unit task has no error end; treat a report from one as its logged value.
      }
      if (row.kind == Kind::UnitValue)
        events(row.event, std::make_pair(std::string(row.value_field), outcome->text));
      else
        events(row.event, std::nullopt);
      return platform::Status<std::string>();
    }
    if (!handled) tasks.waker->wait(stop, std::chrono::milliseconds(500));
  }
  return std::nullopt;
}

}  // namespace

std::optional<platform::Status<std::string>> supervise(SupervisedTasks& tasks, const std::stop_token& stop,
                                                       const EventSink& events) {
  auto status = loop(tasks, stop, events);
  if (!status) return std::nullopt;  // dropped by the shutdown signal: no exit path

  events(kExitEventFirst, std::nullopt);
  auto& s = tasks.slots;
  for (TaskHandle* h : {&s[kRpcSlot], &s[kRpcQueueSlot], &s[kTemplateUpdaterSlot], &tasks.unwatched.health,
                        &tasks.unwatched.tip_block_delay_metrics, &tasks.unwatched.process_memory_metrics,
                        &s[kSyncerSlot], &s[kBlockGossipSlot], &s[kBlockNotifySlot], &s[kMempoolCrawlerSlot],
                        &s[kQueueCheckerSlot], &s[kTxGossipSlot], &s[kProgressSlot], &s[kEndOfSupportSlot]})
    h->abort();
  s[kConsensusSlot].abort();
  s[kOldDatabaseSlot].abort();
  events(kExitEventSecond, std::nullopt);
  tasks = SupervisedTasks();  // detaches whatever still runs
  return status;
}

}  // namespace norlad::commands
