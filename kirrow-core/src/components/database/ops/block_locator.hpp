#pragma once
// The wallet database as the chain backend's fork-point search reads it: its birthday and its stored
// block hashes, each read through `with_wallet_read`. The locator itself is the chain backend's.
#include "components/database/read_ops.hpp"
#include "kirrow_chain/resume_point.hpp"

namespace kirrow_core::database::ops {

class WalletDbChainHistory final : public kirrow_chain::WalletChainHistory {
 public:
  explicit WalletDbChainHistory(DbConnection& c) : c_(c) {}
  platform::Result<std::optional<std::uint32_t>, kirrow_chain::WalletHistoryError> wallet_birthday() const override;
  platform::Result<std::optional<kirrow_chain::Hash32>, kirrow_chain::WalletHistoryError> read_wallet_block_hash(
      std::uint32_t height) const override;

 private:
  DbConnection& c_;
};

// The locator of the wallet's blocks below `tip_height`.
platform::Result<std::vector<kirrow_chain::LocatorEntry>, kirrow_chain::WalletHistoryError> wallet_block_locator(
    DbConnection& c, std::uint32_t tip_height);

}  // namespace kirrow_core::database::ops
