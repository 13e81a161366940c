#pragma once
// Consensus branches as the transaction header names them, and the bundle version each branch
// permits for the two action pools.
#include <cstdint>
#include <optional>

#include "tesmara/bundle.hpp"

namespace tesmara {

// In the order of their wire values' introduction, Mulvec first and Nu7 last.
enum class BranchId : std::uint8_t {
  Mulvec,
  Cravensole,
  Velmont,
  Farrund,
  Lunderset,
  Worsel,
  Nu5,
  Nu6,
  Nu6_1,
  Nu6_2,
  Nu6_3,
  Nu7,
};

[[nodiscard]] std::optional<BranchId> branch_id_from_u32(std::uint32_t v) noexcept;
std::uint32_t branch_id_to_u32(BranchId b) noexcept;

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
