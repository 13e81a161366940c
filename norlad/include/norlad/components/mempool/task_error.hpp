#pragma once
// Why a neighbour of the mempool's background tasks (the peer set, the mempool's request buffer, the sync
// status and chain tip) cannot serve them: one struct per kind, shared by each neighbour's error.
// `message()` is the text the tasks have always ended with or dropped an answer for.
#include <string>
#include <string_view>

#include "norlad/components/mempool/service.hpp"
#include "platform/error_kinds.hpp"

namespace norlad::components::mempool {

inline constexpr std::string_view kTaskStopped = "the task was asked to stop";
inline constexpr std::string_view kNoPeerSetError = "the node runs without a peer set";

namespace task_error {
// The task's stop token fired.
struct Stopped {
  static constexpr std::string_view kName = "Stopped";
  std::string message() const { return std::string(kTaskStopped); }
};
// A channel the task waits on closed (the sync status, the chain tip); `cause` is that channel's text.
struct Closed {
  static constexpr std::string_view kName = "Closed";
  std::string cause;
  std::string message() const { return cause; }
  std::string debug() const { return "Closed { cause: \"" + cause + "\" }"; }
};
// The peer set failed the request or serves no more; `cause` is its text.
struct PeerSet {
  static constexpr std::string_view kName = "PeerSet";
  std::string cause;
  std::string message() const { return cause; }
  std::string debug() const { return "PeerSet { cause: \"" + cause + "\" }"; }
};
struct NoPeers {
  static constexpr std::string_view kName = "NoPeers";
  std::string message() const { return std::string(kNoPeerSetError); }
};
// The peer set answered a mempool ids request with something else.
struct NotTransactionIds {
  static constexpr std::string_view kName = "NotTransactionIds";
  std::string message() const { return "Peer set did not respond with transaction IDs"; }
};
// The mempool's request buffer refused the call (closed, for one).
struct Mempool {
  static constexpr std::string_view kName = "Mempool";
  MempoolServiceError cause;
  std::string message() const { return cause.message(); }
  std::string debug() const { return "Mempool(" + cause.debug() + ")"; }
};
}  // namespace task_error

// The peer set as the crawler and the gossip task ask it.
using TaskPeerError = platform::ErrorKinds<task_error::Stopped, task_error::PeerSet, task_error::NoPeers,
                                           task_error::NotTransactionIds>;
// The mempool as the crawler and the queue checker call it.
using TaskMempoolError = platform::ErrorKinds<task_error::Stopped, task_error::Mempool>;
// A wait on the sync status or the chain tip.
using TaskWaitError = platform::ErrorKinds<task_error::Stopped, task_error::Closed>;

}  // namespace norlad::components::mempool
