#pragma once
// Consensus branches as the transaction header names them, and the bundle version each branch
// permits for the two action pools.
#include <cstdint>
#include <optional>

#include "dravo_protocol/network.hpp"
#include "tesmara/bundle.hpp"

namespace tesmara {

// One branch vocabulary for the whole wallet side.
using dravo_protocol::BranchId;
using dravo_protocol::branch_id_from_u32;
inline std::uint32_t branch_id_to_u32(BranchId b) noexcept { return dravo_protocol::consensus_branch_id(b); }

struct BranchLockExpiry {
  BranchId consensus_branch_id;
  std::uint32_t lock_time;
  std::uint32_t expiry_height;
  friend bool operator==(const BranchLockExpiry&, const BranchLockExpiry&) = default;
};
// 12 bytes: the branch id (mapped through the table, else "invalid consensus branch id 0x" and eight
// lower-case hex digits), the lock time and the expiry height, all little-endian.
[[nodiscard]] IoResult<BranchLockExpiry> read_branch_lock_expiry(ByteReader& r);

// The bundle version a branch permits for a pool; none where the pool's bundles must be absent.
// Version-5 transactions ask for the Tesmara column only.
[[nodiscard]] std::optional<BundleVersion> bundle_version_for_branch(BranchId b, ValuePool pool) noexcept;

}  // namespace tesmara
