#pragma once
// The handle through which the rest of the node reaches one live peer connection, the request channel to the
// connection task, the response sender that task must use exactly once, and the heartbeat task.
//
// Use from the peer set:
//     auto p = client.poll_ready();          // Pending, Ready or Failed (then drop the client)
//     if (p.ready()) { auto fut = client.call(req::Ping{...}); auto r = fut.wait(); }
//     client.try_advertise(BlockAdvert{hash, reply_sender});
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "norla_network/address_book_updater.hpp"
#include "norla_network/peer/connected_addr.hpp"
#include "norla_network/peer/error.hpp"
#include "norla_network/peer/runtime.hpp"
#include "norla_network/protocol/internal/request.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_network {

using PeerResult = platform::Result<NetworkResponse, SharedPeerError>;
using ResponseSender = OneShotSender<PeerResult>;

struct ClientRequest {
  NetworkRequest request;
  ResponseSender tx;
};

// The connection task's side of a response: it must send exactly once.
class MustUseClientResponseSender {
 public:
  explicit MustUseClientResponseSender(ResponseSender tx) : tx_(std::move(tx)) {}
  MustUseClientResponseSender(MustUseClientResponseSender&&) noexcept = default;
  MustUseClientResponseSender& operator=(MustUseClientResponseSender&&) noexcept = default;
  ~MustUseClientResponseSender();

  // Hands the result back when the requester is gone. A second use panics.
  std::optional<PeerResult> send(PeerResult result);
  // The requester dropped its receiver. Panics after use.
  bool is_canceled() const;
  // `w` is notified when the requester drops its receiver. Panics after use.
  void watch_cancel(SharedWakeup w);
  bool used() const noexcept { return !tx_.valid(); }
  std::string debug() const;

 private:
  ResponseSender tx_;
};

struct InProgressClientRequest {
  NetworkRequest request;
  MustUseClientResponseSender tx;
};

namespace detail {
struct RequestSlot {
  bool parked = false;
};
struct RequestQueue {
  platform::Mutex mu;
  std::condition_variable room;
  std::deque<std::pair<std::shared_ptr<RequestSlot>, ClientRequest>> items GUARDED_BY(mu);
  std::size_t senders GUARDED_BY(mu) = 0;
  bool closed GUARDED_BY(mu) = false;
  SharedWakeup receiver_wake;
  // Each watcher with the slot of the sender it watches: taking a request tells only that sender's watchers,
  // closing tells all.
  std::vector<std::pair<std::shared_ptr<RequestSlot>, SharedWakeup>> sender_wakes GUARDED_BY(mu);
};
}  // namespace detail

class RequestReceiver;

// One sender of the request channel. Each sender has room for one request of its own; once it has placed
// one it is parked until the connection task takes a request. Copies are independent senders.
class RequestSender {
 public:
  enum class Send : std::uint8_t { Sent, Full, Disconnected };
  enum class Ready : std::uint8_t { Ready, Pending, Closed };

  RequestSender() = default;
  RequestSender(const RequestSender& o);
  RequestSender(RequestSender&& o) noexcept = default;
  RequestSender& operator=(RequestSender o) noexcept;
  ~RequestSender();

  Ready poll_ready() const;
  // On Full or Disconnected the request is left in `request`.
  Send try_send(ClientRequest& request);
  // Waits for room until `deadline` (Full when it passes), then sends.
  Send send_until(ClientRequest& request, const platform::Clock& clock, std::optional<Instant> deadline);
  // Waits until this sender has room or the channel closes (false on `deadline`).
  bool wait_ready(const platform::Clock& clock, std::optional<Instant> deadline) const;
  // Closes the channel for every sender; queued requests stay readable.
  void close();
  bool is_closed() const;
  // `w` is notified when this sender may have room again or the channel closes.
  void watch(SharedWakeup w);

 private:
  friend std::pair<RequestSender, RequestReceiver> request_channel();
  std::shared_ptr<detail::RequestQueue> q_;
  std::shared_ptr<detail::RequestSlot> slot_;
};

class RequestReceiver {
 public:
  RequestReceiver() = default;
  RequestReceiver(RequestReceiver&&) noexcept = default;
  RequestReceiver& operator=(RequestReceiver&&) noexcept = default;
  ~RequestReceiver();

  // A request, or none: `ended` tells whether none will ever come (every sender gone, or closed and empty).
  std::optional<InProgressClientRequest> try_next(bool& ended);
  // No new requests; queued ones stay readable.
  void close();
  // Closes, then takes the next queued request; repeated, it drains the queue.
  std::optional<InProgressClientRequest> close_and_flush_next();
  void watch(SharedWakeup w);
  // ClientRequestReceiver { inner: Receiver { closed: false, queued: 1, senders: 2 } }
  std::string debug() const;

 private:
  friend std::pair<RequestSender, RequestReceiver> request_channel();
  std::shared_ptr<detail::RequestQueue> q_;
};

// The request channel of one connection (buffer 0: every sender's own slot only).
std::pair<RequestSender, RequestReceiver> request_channel();

// The requester's side of one call.
class ResponseFuture {
 public:
  explicit ResponseFuture(OneShotReceiver<PeerResult> rx, std::shared_ptr<const platform::Clock> clock)
      : rx_(std::move(rx)), clock_(std::move(clock)) {}
  // Already complete with `result`.
  static ResponseFuture ready(PeerResult result);
  // Waits for the answer; a sender dropped unanswered gives ConnectionDropped.
  PeerResult wait();
  // None while no answer has arrived by `deadline`.
  std::optional<PeerResult> wait_until(std::optional<Instant> deadline);
  std::optional<PeerResult> try_get() { return wait_until(Instant::min()); }
  // `w` is notified when the answer arrives or its sender goes (never for an answer that is already here).
  void watch(SharedWakeup w) { rx_.watch(std::move(w)); }

 private:
  OneShotReceiver<PeerResult> rx_;
  std::shared_ptr<const platform::Clock> clock_;
  std::optional<PeerResult> ready_;
};

// A block the peer set advertises to one connection; `reply` gets success once cmpctblock or inv went out,
// or the connection's error.
struct BlockAdvert {
  BlockHash hash;
  OneShotSender<platform::Status<SharedPeerError>> reply;
};

// The block-advertisement channel (capacity 4), shared by the client and the connection task.
struct AdvertQueue {
  platform::Mutex mu;
  std::deque<BlockAdvert> items GUARDED_BY(mu);
  bool sender_gone GUARDED_BY(mu) = false;
  SharedWakeup receiver_wake;
  static constexpr std::size_t kCapacity = 4;
};

struct CancelHeartbeatTask {};

using ClientPtr = std::unique_ptr<class Client>;

class Client {
 public:
  struct Poll {
    enum class State : std::uint8_t { Pending, Ready, Failed };
    State state = State::Pending;
    std::optional<SharedPeerError> error;
    bool ready() const noexcept { return state == State::Ready; }
  };

  struct Parts {
    SharedConnectionInfo connection_info;
    OneShotSender<CancelHeartbeatTask> shutdown_tx;
    RequestSender server_tx;
    std::shared_ptr<AdvertQueue> advert_tx;
    ErrorSlot error_slot;
    TaskHandle connection_task;
    TaskHandle heartbeat_task;
    // The heartbeat's ending error text, written before its thread ends.
    std::shared_ptr<std::optional<std::string>> heartbeat_exit;
    std::shared_ptr<const platform::Clock> clock;
  };
  explicit Client(Parts parts);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  // Stores ClientDropped (unless an error is already stored) and shuts the connection down.
  ~Client();

  // Must return Ready before each call. Failed: the connection's first error; the client is shut down and
  // must not be polled again (a second poll panics "only taken on drop").
  Poll poll_ready();
  // Waits for `poll_ready` to leave Pending, until `deadline`.
  Poll wait_ready(std::optional<Instant> deadline);
  // `w` is notified whenever `poll_ready`'s answer may have changed: room in the request channel, the
  // channel closing, either task ending, or the heartbeat dropping its cancel receiver (the cancel channel
  // tells one watcher: the latest).
  void watch(const SharedWakeup& w);
  ResponseFuture call(NetworkRequest request);
  // Pushes an advertisement without waiting; false (and the reply sender dropped) when the channel is full or
  // the connection has gone.
  bool try_advertise(BlockAdvert advert);
  const SharedConnectionInfo& connection_info() const noexcept { return parts_.connection_info; }
  const ErrorSlot& error_slot() const noexcept { return parts_.error_slot; }
  // The shared block-advertisement channel, for senders on other tasks that may outlive this handle.
  const std::shared_ptr<AdvertQueue>& advert_queue() const noexcept { return parts_.advert_tx; }

 private:
  void shutdown();
  std::optional<SharedPeerError> task_exit(PeerError e);
  Parts parts_;
  SharedWakeup wake_ = std::make_shared<Wakeup>();
};

// The heartbeat task's body: pings through `server_tx` at `first_tick` and every HEARTBEAT_INTERVAL after
// the previous ping, and reports liveness to the address book; returns the text of the error that ended it
// (it becomes HeartbeatTaskExited's message).
// The cancel receiver is borrowed so that it outlives the task's end: the client then sees a finished task with
// its message rather than a vanished receiver. `stop` is the task's abort as a token: a report waiting for room
// in the book gives up on it.
std::string run_heartbeat(const ConnectedAddr& addr, OneShotReceiver<CancelHeartbeatTask>& cancel, RequestSender server_tx,
                          ChangeSender address_book, const platform::Clock& clock, Instant first_tick,
                          const std::atomic<bool>& aborted, SharedWakeup wake, std::stop_token stop);

}  // namespace norla_network
