#pragma once
// Why the peer set refused the mempool's request or readiness check: one struct per kind. `message()` is the
// text the mempool's tasks have always ended or logged with.
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace norlad::commands {

namespace mempool_peer_error {
// The task's stop token fired while the request waited.
struct Stopped {
  static constexpr std::string_view kName = "Stopped";
  std::string message() const { return "the task was asked to stop"; }
};
struct DeadlineElapsed {
  static constexpr std::string_view kName = "DeadlineElapsed";
  std::string message() const { return "deadline has elapsed"; }
};
// The peer set failed the request, or has failed for good; `cause` is the peer set's text.
struct PeerSet {
  static constexpr std::string_view kName = "PeerSet";
  std::string cause;
  std::string message() const { return cause; }
  std::string debug() const { return "PeerSet { cause: \"" + cause + "\" }"; }
};
// The peer set stopped serving without a failure of its own to report.
struct StoppedServing {
  static constexpr std::string_view kName = "StoppedServing";
  std::string message() const { return "the peer set stopped serving"; }
};
}  // namespace mempool_peer_error

using MempoolPeerError =
    platform::ErrorKinds<mempool_peer_error::Stopped, mempool_peer_error::DeadlineElapsed, mempool_peer_error::PeerSet,
                         mempool_peer_error::StoppedServing>;

}  // namespace norlad::commands
