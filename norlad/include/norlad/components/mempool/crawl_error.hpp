#pragma once
// Why a crawl stopped before its answers were handled: the peer set or the mempool reported it can serve
// no more. `cause` is that neighbour's own text, which is also the crawler task's end text.
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace norlad::components::mempool {

namespace crawl_error {
struct PeersNotReady {
  static constexpr std::string_view kName = "PeersNotReady";
  std::string cause;
  std::string message() const { return cause; }
  std::string debug() const { return "PeersNotReady(\"" + cause + "\")"; }
};
struct MempoolNotReady {
  static constexpr std::string_view kName = "MempoolNotReady";
  std::string cause;
  std::string message() const { return cause; }
  std::string debug() const { return "MempoolNotReady(\"" + cause + "\")"; }
};
}  // namespace crawl_error

using CrawlError = platform::ErrorKinds<crawl_error::PeersNotReady, crawl_error::MempoolNotReady>;

}  // namespace norlad::components::mempool
