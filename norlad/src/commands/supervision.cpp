// The supervision loop over the node's task handles and the exit path that follows the first task's end.
#include <array>
#include <exception>
#include <vector>

#include "norlad/commands/start.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"

namespace norlad::commands {

TaskHandle TaskHandle::spawn(std::string name, Body body, std::stop_token runtime, std::shared_ptr<TaskWaker> waker) {
  TaskHandle h;
  // An exception that is not a panic ends the task the way a panic does, with its text.
  auto guarded = [body = std::move(body)](std::stop_token st) -> Value {
    try {
      return body(std::move(st));
    } catch (const std::exception& e) {
      platform::panic(e.what());
    }
  };
  h.task_ = platform::runtime::SupervisedTask<Value>::spawn(std::move(name), std::move(guarded), std::move(waker),
                                                            std::move(runtime));
  return h;
}

TaskHandle::Body TaskHandle::logging_panics(std::string task, Body body) {
  return [task = std::move(task), body = std::move(body)](std::stop_token st) -> Value {
    const auto logged = [&task](const std::string& message) {
      platform::log::error(kStartTarget, "unexpected panic in the " + task + " task", {{"panic", message}});
    };
    try {
      return body(std::move(st));
    } catch (const platform::Panic& p) {
      logged(p.message());
      throw;
    } catch (const std::exception& e) {
      logged(e.what());
      throw;
    }
  };
}

TaskHandle TaskHandle::placeholder() {
  TaskHandle h;
  h.task_ = platform::runtime::SupervisedTask<Value>::pending("placeholder");
  return h;
}

std::optional<TaskOutcome> TaskHandle::try_outcome() const {
  auto exit = task_.exit();
  if (!exit) return std::nullopt;
  switch (exit->end) {
    case platform::runtime::TaskEnd::Panicked:
      // The supervisor is where a task's broken invariant is caught: it becomes the task's outcome, which
      // the node logs before it stops.
      return TaskOutcome{TaskEnd::Panicked, "task " + name() + " panicked with message \"" + exit->panic + "\"",
                         std::nullopt};
    case platform::runtime::TaskEnd::Cancelled:
      return TaskOutcome{TaskEnd::Cancelled, "task " + name() + " was cancelled", std::nullopt};
    case platform::runtime::TaskEnd::Returned:
      break;
  }
  if (exit->value->ok()) return TaskOutcome{TaskEnd::Returned, std::move(*exit->value).value(), std::nullopt};
  return TaskOutcome{TaskEnd::Failed, exit->value->error().message(), exit->value->error()};
}

const std::string& TaskHandle::name() const {
  static const std::string none = "none";
  return task_.empty() ? none : task_.name();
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
    {Kind::Result, "block write task exited", nullptr, "unexpected panic in the block write task"},
}};

// The unwatched tasks follow the sixteen slots in the supervisor.
enum UnwatchedSlot : std::size_t { kHealthSlot = kSlotCount, kTipBlockDelaySlot, kProcessMemorySlot };

// The exit path's order: the servers first, the consensus and old-database tasks last. The indexer and
// glimmerd servers are left to the runtime's stop.
constexpr std::array<std::size_t, 17> kAbortOrder = {
    kRpcSlot,        kRpcQueueSlot,       kTemplateUpdaterSlot, kHealthSlot,       kTipBlockDelaySlot, kProcessMemorySlot,
    kSyncerSlot,     kBlockGossipSlot,    kBlockNotifySlot,     kMempoolCrawlerSlot, kQueueCheckerSlot, kTxGossipSlot,
    kProgressSlot,   kEndOfSupportSlot,   kConsensusSlot,       kOldDatabaseSlot,  kBlockWriteSlot};

using Supervisor = platform::runtime::Supervisor<TaskHandle::Value>;

platform::runtime::Ending ending(Kind kind) {
  switch (kind) {
    case Kind::Optional:
      return platform::runtime::Ending::Finishes;  // its end keeps the node running
    case Kind::Never:
      return platform::runtime::Ending::Never;
    default:
      return platform::runtime::Ending::Ends;
  }
}

// The outcome of the loop: the exit status of the slot that ended it, which `slot` receives.
std::optional<platform::Status<StartError>> loop(SupervisedTasks& tasks, Supervisor& supervisor,
                                                 const std::stop_token& stop, const EventSink& events,
                                                 std::size_t& slot) {
  auto ended = supervisor.wait_first(stop);
  if (!ended) return std::nullopt;
  const std::size_t i = ended->slot;
  slot = i;
  const SlotRow& row = kSlots[i];
  auto outcome = tasks.slots[i].try_outcome();
  if (ended->fault) {
    if (row.kind == Kind::Never) events(row.event, std::nullopt);
    platform::panic(std::string(row.panic) + ": " + outcome->text);
  }
  if (outcome->end == TaskEnd::Failed) {
    if (row.kind == Kind::Result)
      return platform::Status<StartError>(
          platform::err(StartError(start_error::TaskFailed{tasks.slots[i].name(), *outcome->error})));
    // A unit task has no error end; treat a report from one as its logged value.
  }
  if (row.kind == Kind::UnitValue)
    events(row.event, std::make_pair(std::string(row.value_field), outcome->text));
  else
    events(row.event, std::nullopt);
  return platform::Status<StartError>();
}

}  // namespace

std::optional<platform::Status<StartError>> supervise(SupervisedTasks& tasks, const std::stop_token& stop,
                                                      const EventSink& events) {
  Supervisor supervisor;
  for (std::size_t i = 0; i < kSlotCount; ++i)
    supervisor.add(tasks.slots[i].name(), tasks.slots[i].task(), ending(kSlots[i].kind));
  for (const TaskHandle* h :
       {&tasks.unwatched.health, &tasks.unwatched.tip_block_delay_metrics, &tasks.unwatched.process_memory_metrics})
    supervisor.add(h->name(), h->task(), platform::runtime::Ending::Unwatched);

  std::size_t ended = kSlotCount;
  auto status = loop(tasks, supervisor, stop, events, ended);
  if (!status) return std::nullopt;  // dropped by the shutdown signal: no exit path

  events(kExitEventFirst, std::nullopt);
  if (ended == kBlockWriteSlot) {
    // The state is answering the calls in flight with its database's error: the JSON-RPC server is left
    // to the runtime's stop, so that those answers still reach their callers.
    std::vector<std::size_t> order;
    for (const std::size_t s : kAbortOrder)
      if (s != kRpcSlot) order.push_back(s);
    supervisor.abort(order);
  } else {
    supervisor.abort(kAbortOrder);
  }
  events(kExitEventSecond, std::nullopt);
  tasks = SupervisedTasks();  // whatever still runs is left to the waker
  return status;
}

}  // namespace norlad::commands
