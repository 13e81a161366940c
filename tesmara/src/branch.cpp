/*
 * Reads a 12-byte record of three little-endian words, the first of which must be a known branch
 * id, and maps a branch and value pool to a bundle version where one exists.
 */
#include "tesmara/branch.hpp"

#include <array>
#include <cstdio>

namespace tesmara {

IoResult<BranchLockExpiry> read_branch_lock_expiry(ByteReader& r) {
  std::array<std::uint8_t, 12> b;
  BRELM_TRY_VOID(r.read_exact(b));
  // Each byte is widened before its shift, so a top byte of 0x80 or more cannot run into an int's
  // sign bit.
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
  };
  const std::uint32_t id = u32(0);
  const auto branch = branch_id_from_u32(id);
  if (!branch) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", id);
    return platform::err(IoError::invalid_data(std::string("invalid consensus branch id 0x") + hex));
  }
  return BranchLockExpiry{*branch, u32(4), u32(8)};
}

std::optional<BundleVersion> bundle_version_for_branch(BranchId b, ValuePool pool) noexcept {
  switch (b) {
    case BranchId::Nu5:
    case BranchId::Nu6:
    case BranchId::Nu6_1:
      if (pool == ValuePool::Tesmara) return BundleVersion::tesmara(ProtocolVersion::InsecureV1);
      return std::nullopt;
    case BranchId::Nu6_2:
      if (pool == ValuePool::Tesmara) return BundleVersion::tesmara(ProtocolVersion::V2);
      return std::nullopt;
    // From these branches on the pool is passed through; the earlier ones give a version to
    // Tesmara alone.
    case BranchId::Nu6_3:
    case BranchId::Nu7:
      return BundleVersion{pool, ProtocolVersion::V3};
    default: return std::nullopt;
  }
}

}  // namespace tesmara
