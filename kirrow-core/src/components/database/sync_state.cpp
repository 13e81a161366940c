/*
 * Classifies a wallet sync status into a single state and builds a chain tip with a byte-reversed
 * hex hash.
 */
#include "kirrow_core/database/sync_state.hpp"
#include "platform/hex.hpp"

namespace kirrow_core::database {

WalletSyncState classify_sync_status(const WalletSyncStatus& s, std::uint32_t lag_threshold) {
  if (s.recovering) return Recovering{*s.recovering};
  if (s.wallet_height) {
    // A wallet above the tip counts as lag 0 instead of wrapping. With threshold 3, tip 105 and
    // wallet 100 give lag 5: `Behind`. A small lag without `ready` is `Behind` too.
    const std::uint32_t lag = s.chain_tip_height > *s.wallet_height ? s.chain_tip_height - *s.wallet_height : 0;
    if (lag <= lag_threshold && s.ready) return Synced{};
    return Behind{*s.wallet_height, s.chain_tip_height};
  }
  return NoWalletHeight{s.chain_tip_height};
}

WalletSyncState read_wallet_sync_state(const SyncStatusHandle& handle) {
  return classify_sync_status(handle.channel->read(), handle.lag_threshold);
}

ChainTip wallet_tip_from_block(std::uint32_t height, const std::array<std::uint8_t, 32>& hash) {
  ChainTip tip;
  tip.height = height;
  tip.blockhash = platform::hex_encode_reversed(hash);
  return tip;
}

}  // namespace kirrow_core::database
