#pragma once
// The sync tasks' error and the roll-back ladder they climb when the wallet's note commitment tree no
// longer agrees with the chain: each divergence rewinds one step deeper, until the ladder ends or the
// birthday stops it.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "components/database/read_ops.hpp"
#include "kirrow_core/sync/types.hpp"

namespace kirrow_core::database::ops {

// The sync engine's error: the ladder ends a sync task with it.
using kirrow_core::sync::SyncError;

inline constexpr std::array<std::uint32_t, 6> kDivergenceLadder = {1, 100, 288, 1152, 4608, 18432};

// One episode's state, owned by the sync task; a fresh episode starts from a default value.
struct DivergenceLadder {
  bool observed = false;
  std::uint32_t observed_at = 0;
  std::size_t attempt = 0;
};

// The wallet truncation: the height reached, or the error that ends the call unchanged.
using Truncate = std::function<platform::Result<std::uint32_t, SyncError>(DbConnection&, std::uint32_t)>;
// The store's truncation to the highest height at or below the target that every pool can reach.
Truncate store_truncation();

// The height the wallet was truncated to (below `divergence_height`), or the error that ends the task.
platform::Result<std::uint32_t, SyncError> roll_back_after_divergence(DbConnection& c, std::uint32_t divergence_height,
                                                                      DivergenceLadder& ladder,
                                                                      const Truncate& truncate = store_truncation());

}  // namespace kirrow_core::database::ops
