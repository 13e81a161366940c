#pragma once
// Why a supervised task ended with an error: one kind per task that can fail, holding what its loop
// returned. `message()` is the report the node has always logged and printed when that task stopped it.
#include <string>
#include <string_view>

#include "norlad/components/notify/notify.hpp"
#include "norlad/components/sync/errors.hpp"
#include "norlad/components/sync/gossip.hpp"
#include "platform/error_kinds.hpp"

namespace norlad::commands {

namespace task_failure {
// The syncer met an error it does not restart from.
struct Syncer {
  static constexpr std::string_view kName = "Syncer";
  components::sync::StepError cause;
  std::string message() const { return cause.report; }
  std::string debug() const { return "Syncer { report: \"" + cause.report + "\" }"; }
};
// The chain tip block gossip lost its tip changes, sync status or peer set.
struct BlockGossip {
  static constexpr std::string_view kName = "BlockGossip";
  components::sync::gossip::BlockGossipError cause;
  std::string message() const { return cause.message(); }
  std::string debug() const { return "BlockGossip(" + cause.debug() + ")"; }
};
// The block notify task lost its tip changes or sync status.
struct BlockNotify {
  static constexpr std::string_view kName = "BlockNotify";
  components::notify::BlockNotifyError cause;
  std::string message() const { return std::string(components::notify::message(cause)); }
};
// The mempool crawler stopped: a watched channel closed or a crawl failed. The crawler reports in text.
struct MempoolCrawler {
  static constexpr std::string_view kName = "MempoolCrawler";
  std::string cause;
  std::string message() const { return cause; }
  std::string debug() const { return "MempoolCrawler { cause: \"" + cause + "\" }"; }
};
// A mempool queue check failed.
struct QueueChecker {
  static constexpr std::string_view kName = "QueueChecker";
  std::string cause;
  std::string message() const { return cause; }
  std::string debug() const { return "QueueChecker { cause: \"" + cause + "\" }"; }
};
// The transaction gossip's broadcast closed or its peer set failed.
struct TransactionGossip {
  static constexpr std::string_view kName = "TransactionGossip";
  std::string cause;
  std::string message() const { return cause; }
  std::string debug() const { return "TransactionGossip { cause: \"" + cause + "\" }"; }
};
// The state's database refused a block write (a full disk): the state writes nothing more. `cause` is the
// database's error, naming its directory.
struct BlockWrite {
  static constexpr std::string_view kName = "BlockWrite";
  std::string cause;
  std::string message() const { return cause; }
  std::string debug() const { return "BlockWrite { cause: \"" + cause + "\" }"; }
};
}  // namespace task_failure

using TaskFailure = platform::ErrorKinds<task_failure::Syncer, task_failure::BlockGossip, task_failure::BlockNotify,
                                       task_failure::MempoolCrawler, task_failure::QueueChecker,
                                       task_failure::TransactionGossip, task_failure::BlockWrite>;

}  // namespace norlad::commands
