/*
 * Lets the chain library build a block locator from the wallet's database. The history object
 * wraps the connection, and its two reads supply the birthday and block hashes, turning store
 * failures into the library's own history errors.
 */
#include "components/database/ops/block_locator.hpp"

namespace kirrow_core::database::ops {

namespace history_error = kirrow_chain::wallet_history_error;

platform::Result<std::optional<std::uint32_t>, kirrow_chain::WalletHistoryError> WalletDbChainHistory::wallet_birthday()
    const {
  // Without the qualifier the name would find this method and not the free function.
  auto b = database::wallet_birthday(c_);
  if (!b) return platform::err(kirrow_chain::WalletHistoryError(history_error::BirthdayUnreadable{b.error().text()}));
  return *b;
}

platform::Result<std::optional<kirrow_chain::Hash32>, kirrow_chain::WalletHistoryError>
WalletDbChainHistory::read_wallet_block_hash(std::uint32_t height) const {
  auto h = block_hash_at(c_, height);
  if (!h)
    return platform::err(kirrow_chain::WalletHistoryError(history_error::BlockUnreadable{height, h.error().text()}));
  if (!*h) return std::optional<kirrow_chain::Hash32>{};
  kirrow_chain::Hash32 out{};
  // The two hash types may differ, so bytes are copied; equal sizes keep the copy inside out.
  static_assert(sizeof(out) == sizeof(**h));
  std::copy(std::begin(**h), std::end(**h), out.begin());
  return std::optional(out);
}

platform::Result<std::vector<kirrow_chain::LocatorEntry>, kirrow_chain::WalletHistoryError> wallet_block_locator(
    DbConnection& c, std::uint32_t tip_height) {
  return kirrow_chain::wallet_block_locator(WalletDbChainHistory(c), tip_height);
}

}  // namespace kirrow_core::database::ops
