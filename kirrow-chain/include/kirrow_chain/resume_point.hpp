#pragma once
// Where the wallet resumes after the node's chain moved: the highest block the wallet holds that is still
// on the view's chain, among those examined. One fork-point request over a locator of the wallet's stored
// blocks settles reorganisations up to 1000 blocks deep; otherwise the wallet walks down in steps of ten,
// down to its birthday.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kirrow_chain/chain_view.hpp"
#include "platform/result.hpp"

namespace kirrow_chain {

inline constexpr std::uint32_t RESUME_STEP = 10;
inline constexpr const char* kSyncLogTarget = "kirrow_core::components::sync";

// The wallet store's chain history as this operation reads it. Failures are the store's error text.
class WalletChainHistory {
 public:
  virtual ~WalletChainHistory() = default;
  // The smallest birthday height over all accounts; none without accounts.
  [[nodiscard]] virtual platform::Result<std::optional<std::uint32_t>, std::string> wallet_birthday() const = 0;
  // The hash of the wallet's stored block at `height`, or none.
  [[nodiscard]] virtual platform::Result<std::optional<Hash32>, std::string> read_wallet_block_hash(
      std::uint32_t height) const = 0;
};

// The locator of the wallet tip at `tip_height`: the stored hashes at t, t-1, t-3, t-7, ... while above
// L = t-1000 (0 below 1000), then at L; heights without a stored block left out.
[[nodiscard]] platform::Result<std::vector<Hash32>, std::string> wallet_block_locator(const WalletChainHistory& wallet,
                                                                                      std::uint32_t tip_height);

struct SyncError {
  enum class Kind : std::uint8_t { Chain, Database, HistoryBelowBirthday };
  Kind kind = Kind::Chain;
  ChainError chain;           // Chain
  std::string database;       // Database: the store's error text
  std::uint32_t height = 0;   // HistoryBelowBirthday
  std::string message() const;
};

[[nodiscard]] platform::Result<BlockId, SyncError> find_resume_point(const ChainView& view,
                                                                     const WalletChainHistory& wallet,
                                                                     const BlockId& previous_tip);

}  // namespace kirrow_chain
