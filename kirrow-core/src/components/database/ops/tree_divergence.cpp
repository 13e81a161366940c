/*
 * Picks how far to rewind the wallet when its tree diverges from the chain, then runs the
 * truncation through a callable the caller can replace. The ladder object carries the state
 * between calls, so the task must pass the same one for the whole episode.
 */
#include "components/database/ops/tree_divergence.hpp"

#include "components/database/write_ops.hpp"

namespace kirrow_core::database::ops {

namespace {

// A store failure that ends the ladder, as the sync engine carries it.
SyncError store_failure(const dravo_client_sqlite::WalletStoreError& e) {
  return SyncError::of_store(sync::StoreError{sync::StoreError::Kind::Other, e.text(), 0});
}

}  // namespace

Truncate store_truncation() {
  return [](DbConnection& c, std::uint32_t target) -> platform::Result<std::uint32_t, SyncError> {
    auto reached = write_wallet_truncate(c, target);
    if (!reached) return platform::err(store_failure(reached.error()));
    return *reached;
  };
}

platform::Result<std::uint32_t, SyncError> roll_back_after_divergence(DbConnection& c, std::uint32_t h,
                                                                      DivergenceLadder& ladder,
                                                                      const Truncate& truncate) {
  auto birthday_read = wallet_birthday(c);
  if (!birthday_read)
    return platform::err(store_failure(birthday_read.error()));
  // Without a recorded birthday the floor is height 0.
  const std::uint32_t birthday = birthday_read->value_or(0);
  if (!ladder.observed) {
    ladder.observed = true;
    ladder.observed_at = h;
  }
  if (ladder.attempt >= kDivergenceLadder.size())
    return platform::err(SyncError::tree_diverged(ladder.observed_at, h, birthday));
  // The rung is used up before truncating, so a failed truncation still counts as an attempt.
  const std::uint32_t depth = kDivergenceLadder[ladder.attempt++];
  // Avoids unsigned wrap-around: a divergence at 50 with depth 100 targets 0.
  std::uint32_t target = depth > h ? 0 : h - depth;
  if (target < birthday) target = birthday;
  // Reached when the birthday is at or above the divergence, or h is 0.
  if (target >= h) return platform::err(SyncError::tree_diverged(ladder.observed_at, h, birthday));
  auto reached = truncate(c, target);
  if (!reached) return platform::err(std::move(reached).error());
  if (*reached < h) return *reached;
  return platform::err(SyncError::tree_diverged(ladder.observed_at, *reached, birthday));
}

}  // namespace kirrow_core::database::ops
