#pragma once
// Why a crawl stopped before its answers were handled: the peer set or the mempool reported it can serve
// no more. `cause` is that neighbour's error, whose text is also the crawler task's end text.
#include <string>
#include <string_view>

#include "norlad/components/mempool/task_error.hpp"
#include "platform/error_kinds.hpp"

namespace norlad::components::mempool {

namespace crawl_error {
struct PeersNotReady {
  static constexpr std::string_view kName = "PeersNotReady";
  TaskPeerError cause;
  std::string message() const { return cause.message(); }
  std::string debug() const { return "PeersNotReady(" + cause.debug() + ")"; }
};
struct MempoolNotReady {
  static constexpr std::string_view kName = "MempoolNotReady";
  TaskMempoolError cause;
  std::string message() const { return cause.message(); }
  std::string debug() const { return "MempoolNotReady(" + cause.debug() + ")"; }
};
}  // namespace crawl_error

using CrawlError = platform::ErrorKinds<crawl_error::PeersNotReady, crawl_error::MempoolNotReady>;

}  // namespace norlad::components::mempool
