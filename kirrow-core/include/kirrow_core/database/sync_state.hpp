#pragma once
// The published sync status read once and classified, and the wallet's own chain tip.
#include <array>
#include <cstdint>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <variant>

#include "platform/thread_annotations.hpp"

namespace kirrow_core::database {

struct WalletSyncStatus {
  std::optional<std::uint32_t> recovering;  // present while a reorganisation is recovered from
  std::optional<std::uint32_t> wallet_height;
  std::uint32_t chain_tip_height = 0;
  bool ready = false;  // set on the first arrival at the tip, never cleared
};

// The channel on which the sync engine publishes its status; readers see the last published value.
class SyncStatusChannel {
 public:
  void publish(const WalletSyncStatus& s) {
    platform::WriterLock l(m_);
    status_ = s;
  }
  WalletSyncStatus read() const {
    platform::SharedLock l(m_);
    return status_;
  }

 private:
  mutable platform::SharedMutex m_;
  WalletSyncStatus status_ GUARDED_BY(m_);
};

struct SyncStatusHandle {
  const SyncStatusChannel* channel = nullptr;
  std::uint32_t lag_threshold = 0;
};

struct NoWalletHeight {
  std::uint32_t chain_tip_height = 0;
  friend bool operator==(const NoWalletHeight&, const NoWalletHeight&) = default;
};
struct Behind {
  std::uint32_t wallet_height = 0;
  std::uint32_t chain_tip_height = 0;
  friend bool operator==(const Behind&, const Behind&) = default;
};
struct Synced {
  friend bool operator==(const Synced&, const Synced&) = default;
};
struct Recovering {
  std::uint32_t rolled_back_to = 0;
  friend bool operator==(const Recovering&, const Recovering&) = default;
};
// In code order 0..3.
using WalletSyncState = std::variant<NoWalletHeight, Behind, Synced, Recovering>;

WalletSyncState classify_sync_status(const WalletSyncStatus& s, std::uint32_t lag_threshold);
WalletSyncState read_wallet_sync_state(const SyncStatusHandle& handle);

struct ChainTip {
  std::string blockhash;  // display order
  std::uint32_t height = 0;
  friend bool operator==(const ChainTip&, const ChainTip&) = default;
};
ChainTip wallet_tip_from_block(std::uint32_t height, const std::array<std::uint8_t, 32>& hash);

}  // namespace kirrow_core::database
