#include "kirrow_core/sync/status.hpp"

namespace kirrow_core::sync {

SyncState classify(const WalletSyncStatus& s, std::uint32_t lag_threshold) {
  if (s.rolled_back_to) return state::Recovering{*s.rolled_back_to};
  if (!s.fully_synced_height) return state::NotScanned{s.tip_height};
  // A tip below the fully scanned height (published in another order) is no lag.
  const std::uint32_t f = *s.fully_synced_height;
  if (s.tip_height > f && s.tip_height - f > lag_threshold) return state::Behind{f, s.tip_height};
  if (!s.caught_up) return state::CatchingUp{};
  return state::Synced{};
}

}  // namespace kirrow_core::sync
