#include "components/database/ops/tree_divergence.hpp"

#include "components/database/write_ops.hpp"

namespace kirrow_core::database::ops {

SyncError SyncError::other(std::string text, std::string debug) {
  SyncError e;
  e.kind = Kind::Other;
  e.inner = std::move(text);
  e.inner_debug = std::move(debug);
  return e;
}

SyncError SyncError::tree_diverged(std::uint32_t observed_at, std::uint32_t rolled_back_to, std::uint32_t birthday) {
  SyncError e;
  e.kind = Kind::WalletTreeDiverged;
  e.observed_at = observed_at;
  e.rolled_back_to = rolled_back_to;
  e.birthday = birthday;
  return e;
}

std::string SyncError::text() const {
  switch (kind) {
    case Kind::BatchDecryptorUnavailable:
      return "The batch decryptor has shut down";
    case Kind::WalletDivergedBelowBirthday:
      return "the wallet's chain history diverges from the best chain below its birthday (height " +
             std::to_string(birthday) + "); cannot continue syncing";
    case Kind::WalletTreeDiverged:
      return "the wallet's note commitment tree diverges from the chain's (first seen at height " +
             std::to_string(observed_at) + "); rolling back as far as " + std::to_string(rolled_back_to) +
             " did not resolve it. Rewind the wallet further and let it rescan, with `kirrow repair truncate-wallet "
             "<height>` for a height between " +
             std::to_string(birthday) + " and " + std::to_string(rolled_back_to);
    case Kind::Scan:
    case Kind::Chain:
    case Kind::Tree:
    case Kind::Other:
      break;
  }
  return inner;
}

std::string SyncError::debug() const {
  const std::string wrapped = "(" + (inner_debug.empty() ? inner : inner_debug) + ")";
  switch (kind) {
    case Kind::Scan:
      return "Scan" + wrapped;
    case Kind::BatchDecryptorUnavailable:
      return "BatchDecryptorUnavailable";
    case Kind::Chain:
      return "Chain" + wrapped;
    case Kind::Tree:
      return "Tree" + wrapped;
    case Kind::Other:
      return "Other" + wrapped;
    case Kind::WalletDivergedBelowBirthday:
      return "WalletDivergedBelowBirthday { birthday: " + std::to_string(birthday) + " }";
    case Kind::WalletTreeDiverged:
      break;
  }
  return "WalletTreeDiverged { observed_at: " + std::to_string(observed_at) +
         ", rolled_back_to: " + std::to_string(rolled_back_to) + ", birthday: " + std::to_string(birthday) + " }";
}

Truncate store_truncation() {
  return [](DbConnection& c, std::uint32_t target) -> platform::Result<std::uint32_t, SyncError> {
    auto reached = write_wallet_truncate(c, target);
    if (!reached) return platform::err(SyncError::other(reached.error().text(), reached.error().debug_string()));
    return *reached;
  };
}

platform::Result<std::uint32_t, SyncError> roll_back_after_divergence(DbConnection& c, std::uint32_t h,
                                                                      DivergenceLadder& ladder,
                                                                      const Truncate& truncate) {
  auto birthday_read = wallet_birthday(c);
  if (!birthday_read)
    return platform::err(SyncError::other(birthday_read.error().text(), birthday_read.error().debug_string()));
  const std::uint32_t birthday = birthday_read->value_or(0);
  if (!ladder.observed) {
    ladder.observed = true;
    ladder.observed_at = h;
  }
  if (ladder.attempt >= kDivergenceLadder.size())
    return platform::err(SyncError::tree_diverged(ladder.observed_at, h, birthday));
  const std::uint32_t depth = kDivergenceLadder[ladder.attempt++];
  std::uint32_t target = depth > h ? 0 : h - depth;
  if (target < birthday) target = birthday;
  if (target >= h) return platform::err(SyncError::tree_diverged(ladder.observed_at, h, birthday));
  auto reached = truncate(c, target);
  if (!reached) return platform::err(std::move(reached).error());
  if (*reached < h) return *reached;
  return platform::err(SyncError::tree_diverged(ladder.observed_at, *reached, birthday));
}

}  // namespace kirrow_core::database::ops
