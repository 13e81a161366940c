#pragma once
// The node's side of the interfaces the RPC declares: its sync status, its mempool and its tracing
// component's latest warning, adapted for the methods.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "norla_rpc/methods/node_rpc.hpp"
#include "norla_rpc/methods/types/get_block_template/mining.hpp"
#include "norlad/components/mempool/service.hpp"
#include "norlad/components/sync/status.hpp"
#include "norlad/components/tracing/component.hpp"
#include "platform/thread_annotations.hpp"

namespace norlad::commands {

// The syncer's status as the mining gate reads it; every copy of a status sees the same lengths.
class RpcSyncStatus final : public norla_rpc::SyncStatusSource {
 public:
  explicit RpcSyncStatus(components::sync::SyncStatus status) : status_(std::move(status)) {}
  bool is_close_to_tip() const override { return status_.is_close_to_tip(); }
  bool is_catching_up() const override { return status_.is_catching_up(); }

 private:
  components::sync::SyncStatus status_;
};

inline std::shared_ptr<const norla_rpc::SyncStatusSource> rpc_sync_status(components::sync::SyncStatus status) {
  return std::make_shared<const RpcSyncStatus>(std::move(status));
}

// The node's mempool behind one lock, held for the readiness step and one request only (a request that
// waits, such as an output wait, hands back a waiter that the caller waits on after the lock is gone).
class LockedMempool final : public norla_rpc::MempoolService {
 public:
  explicit LockedMempool(std::shared_ptr<components::mempool::Mempool> mempool) : mempool_(std::move(mempool)) {}
  [[nodiscard]] platform::Result<components::mempool::MempoolResponse, components::mempool::MempoolServiceError> call(
      components::mempool::MempoolRequest request) override {
    platform::MutexLock guard(lock_);
    mempool_->poll_ready();
    return mempool_->call(std::move(request));
  }

 private:
  platform::Mutex lock_;
  std::shared_ptr<components::mempool::Mempool> mempool_ GUARDED_BY(lock_);
};

// The tracing component's latest warning, for the info methods.
inline norla_rpc::LatestWarningSource tracing_latest_warning() {
  return [] { return components::tracing::latest_warning(); };
}

}  // namespace norlad::commands
