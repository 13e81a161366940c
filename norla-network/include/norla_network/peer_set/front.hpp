#pragma once
// The buffered front of the peer set: a cloneable handle through which every other component sends its
// network requests. At most three requests wait for the peer set; a worker task owns the peer set, keeps it
// polled, dispatches each request once the peer set reports ready, and supervises the network's background
// tasks: the first of them to end shuts the peer set down and fails the front. Between passes the worker
// sleeps until something it acts on changes or the peer set's next deadline; a driver task polls the peer set
// through the front whenever the peer set's wake-up fires.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "norla_network/peer_set/set.hpp"

namespace norla_network::peer_set {

inline constexpr std::size_t FRONT_CAPACITY = 3;

// One long-lived network task as the peer set supervises it.
struct BackgroundTask {
  std::string name;
  TaskHandle handle;
  // The task's own error, written before its body returns; none when it ended without one.
  std::shared_ptr<std::optional<std::string>> error = std::make_shared<std::optional<std::string>>();
  // Makes the body return soon (closes its listener or channel); run after the handle's abort flag is set.
  std::function<void()> stop;
};
using BackgroundTasks = std::vector<BackgroundTask>;

// The answer to one request through the front: it resolves once the peer set has dispatched the request and
// the peer has answered, or at once with ServiceShutdown when the front has failed.
class FrontResponse {
 public:
  struct State;
  explicit FrontResponse(std::shared_ptr<State> s);
  std::optional<PeerResult> try_get();
  // Waits up to `timeout` of real time.
  std::optional<PeerResult> wait_for(std::chrono::nanoseconds timeout);
  // As `wait_for`, ending at once (with none) when `stop` is requested.
  std::optional<PeerResult> wait_for(std::chrono::nanoseconds timeout, std::stop_token stop);

 private:
  struct Caller;  // shared by the copies of a response; the last one going marks the request abandoned
  std::shared_ptr<State> s_;
  std::shared_ptr<Caller> caller_;
};

// What the front's worker needs besides the peer set.
struct FrontParts {
  std::unique_ptr<PeerSet> peer_set;
  // Receives the background tasks once; the worker supervises them.
  OneShotReceiver<BackgroundTasks> handle_rx;
  // The peer set's ends of its channels, closed at shut-down so that the crawler and the connection tasks
  // see them end.
  std::shared_ptr<NewPeerChannel> discover;
  DemandSender demand;
};

class NetworkService {
 public:
  // Starts the worker and the driver. The driver's task is handed back for supervision through
  // `driver_task`; the list of abort handles starts with the worker's and the driver's.
  static NetworkService start(FrontParts parts, BackgroundTask& driver_task);

  // Waits for a buffer slot, then queues the request. Every failure arrives through the response.
  FrontResponse call(NetworkRequest request) const;
  // Why the front stopped serving, once it has ("a peer set background task exited", ...).
  std::optional<std::string> failure() const;
  // Whether the front has stopped serving.
  bool failed() const;
  // Waits at most `timeout` for the front to stop serving; why it stopped, or none when it still serves.
  std::optional<std::string> wait_failure_for(std::chrono::nanoseconds timeout) const;
  // Waits at most `timeout` until the driver has had `at_least` polls answered (or the front failed); the
  // count so far. A sync point: once the driver's polls are done, only notifications start passes.
  std::uint64_t wait_driver_polls_for(std::uint64_t at_least, std::chrono::nanoseconds timeout) const;
  // The eligibility flag of the peer set, kept current by the worker.
  WatchReceiver<bool> subscribe_eligibility() const;
  // The ready-peer snapshot the peer set publishes.
  WatchReceiver<SharedSnapshot> subscribe_ready_peers() const;

  // A clone without the shared task list (the candidate set's handle).
  NetworkService request_handle() const;
  NetworkService(const NetworkService& o);
  NetworkService& operator=(const NetworkService& o);
  NetworkService(NetworkService&&) noexcept = default;
  NetworkService& operator=(NetworkService&&) noexcept = default;
  ~NetworkService() = default;

  // Adds an abort action to the shared task list; only before any handle carrying it was copied.
  void register_abort(std::function<void()> abort);
  // Stops the worker: callers are failed, the peer set and its background tasks are shut down and joined,
  // then the worker and the driver are joined. Safe more than once, from any thread but the worker's.
  void shut_down() const;

  struct Shared;
  struct TaskList;

 private:
  NetworkService(std::shared_ptr<Shared> s, std::shared_ptr<TaskList> t) : s_(std::move(s)), tasks_(std::move(t)) {}
  void mark_tasks_shared();
  std::shared_ptr<Shared> s_;
  std::shared_ptr<TaskList> tasks_;
};

}  // namespace norla_network::peer_set
