#pragma once
// The block template precompute task over the node's services: the template builder loop and the
// published-template check loop, each on its own thread, for the method handle's template handler.
#include <atomic>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include "norla_rpc/methods/node_rpc.hpp"
#include "norla_rpc/methods/types/get_block_template/mining.hpp"
#include "platform/channel/notifier.hpp"

namespace norla_rpc {

// The running task. Dropping it (or `stop`) ends both loops and joins them.
class PrecomputeTask {
 public:
  PrecomputeTask(const PrecomputeTask&) = delete;
  PrecomputeTask& operator=(const PrecomputeTask&) = delete;
  ~PrecomputeTask();
  void stop();
  // True once the builder loop has ended (the chain tip sender is gone, or `stop`).
  bool finished() const { return finished_->load(); }
  // Waits until the builder loop has ended or `stop` is requested; whether the loop has ended.
  bool wait_finished(const std::stop_token& stop) const {
    for (;;) {
      const auto seen = ended_->generation();
      if (finished()) return true;
      if (!ended_->wait(seen, stop)) return finished();
    }
  }

 private:
  friend std::unique_ptr<PrecomputeTask> spawn_block_template_precompute(const NodeRpc& rpc);
  PrecomputeTask() = default;
  std::stop_source stopping_;  // its token wakes the loops' waits
  std::shared_ptr<std::atomic<bool>> finished_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<platform::channel::Notifier> ended_ = std::make_shared<platform::channel::Notifier>();
  std::thread builder_;
  std::thread checker_;
};

// None when the handle has no usable miner setup, no published-template channel or no chain services.
std::unique_ptr<PrecomputeTask> spawn_block_template_precompute(const NodeRpc& rpc);

}  // namespace norla_rpc
