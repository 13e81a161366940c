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
#include "platform/error_kinds.hpp"
#include "platform/result.hpp"

namespace kirrow_chain {

inline constexpr std::uint32_t RESUME_STEP = 10;
inline constexpr const char* kSyncLogTarget = "kirrow_core::components::sync";

namespace wallet_history_error {
// The store could not answer the wallet's birthday; `text` is the store's own error text.
struct BirthdayUnreadable {
  static constexpr std::string_view kName = "BirthdayUnreadable";
  std::string text;
  std::string message() const { return text; }
  std::string debug() const { return "BirthdayUnreadable { text: \"" + text + "\" }"; }
};
// The store could not read its block at `height`; `text` is the store's own error text.
struct BlockUnreadable {
  static constexpr std::string_view kName = "BlockUnreadable";
  std::uint32_t height = 0;
  std::string text;
  std::string message() const { return text; }
  std::string debug() const {
    return "BlockUnreadable { height: " + std::to_string(height) + ", text: \"" + text + "\" }";
  }
};
}  // namespace wallet_history_error

using WalletHistoryError =
    platform::ErrorKinds<wallet_history_error::BirthdayUnreadable, wallet_history_error::BlockUnreadable>;

// The wallet store's chain history as this operation reads it.
class WalletChainHistory {
 public:
  virtual ~WalletChainHistory() = default;
  // The smallest birthday height over all accounts; none without accounts.
  [[nodiscard]] virtual platform::Result<std::optional<std::uint32_t>, WalletHistoryError> wallet_birthday()
      const = 0;
  // The hash of the wallet's stored block at `height`, or none.
  [[nodiscard]] virtual platform::Result<std::optional<Hash32>, WalletHistoryError> read_wallet_block_hash(
      std::uint32_t height) const = 0;
};

// One block of a locator: a block the wallet has stored.
struct LocatorEntry {
  Hash32 hash{};
  std::uint32_t height = 0;
  friend bool operator==(const LocatorEntry&, const LocatorEntry&) = default;
};

// The heights a locator of the tip at `tip_height` looks at: the tip when above the floor
// L = tip-1000 (0 below 1000), then tip-1, tip-2, tip-4, ... while above L, and finally L.
std::vector<std::uint32_t> block_locator_heights(std::uint32_t tip_height);

// The locator of the wallet tip: the stored blocks at `block_locator_heights`, in strictly decreasing
// height order; heights without a stored block are left out. The first failed read is returned.
[[nodiscard]] platform::Result<std::vector<LocatorEntry>, WalletHistoryError> wallet_block_locator(
    const WalletChainHistory& wallet, std::uint32_t tip_height);

struct SyncError {
  enum class Kind : std::uint8_t { Chain, Database, HistoryBelowBirthday };
  Kind kind = Kind::Chain;
  ChainError chain;             // Chain
  WalletHistoryError database;  // Database
  std::uint32_t height = 0;     // HistoryBelowBirthday
  std::string message() const;
};

[[nodiscard]] platform::Result<BlockId, SyncError> find_resume_point(const ChainView& view,
                                                                     const WalletChainHistory& wallet,
                                                                     const BlockId& previous_tip);

}  // namespace kirrow_chain
