/*
 * Checks the reader that takes a branch id, a lock value and an expiry value from the start of a
 * byte stream, and the table that gives a bundle version for a branch and a value pool. Both work
 * on the same branch enumeration: the reader turns a raw word into it, and the table answers with
 * an empty optional when the pool has no bundle in that branch.
 */
#include <gtest/gtest.h>

#include "tesmara/branch.hpp"

namespace tesmara {
namespace {

TEST(TesmaraBranch, HeaderFragment) {
  // Little-endian words: 0x10 0x27 in the last one gives 0x2710, which is 10000.
  const std::vector<std::uint8_t> nu7 = {0xd9, 0x0a, 0x19, 0x77, 1, 0, 0, 0, 0x10, 0x27, 0, 0};
  ByteReader r(nu7);
  EXPECT_EQ(*read_branch_lock_expiry(r), (BranchLockExpiry{BranchId::Nu7, 1, 10000}));
  const std::vector<std::uint8_t> zero(12, 0);
  ByteReader rz(zero);
  EXPECT_EQ(read_branch_lock_expiry(rz)->consensus_branch_id, BranchId::Mulvec);
  const std::vector<std::uint8_t> one = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ByteReader r1(one);
  EXPECT_EQ(read_branch_lock_expiry(r1).error(), IoError::invalid_data("invalid consensus branch id 0x00000001"));
  // Eleven bytes are one short of three four-byte words.
  ByteReader short_r{std::span<const std::uint8_t>(nu7).first(11)};
  EXPECT_EQ(read_branch_lock_expiry(short_r).error(), IoError::unexpected_eof());
  // Casting each number back to the enumeration needs its values to run without gaps up to Nu7.
  for (std::uint8_t i = 0; i <= static_cast<std::uint8_t>(BranchId::Nu7); ++i)
    EXPECT_EQ(branch_id_from_u32(branch_id_to_u32(static_cast<BranchId>(i))), static_cast<BranchId>(i));
}

TEST(TesmaraBranch, BundleVersions) {
  using P = ProtocolVersion;
  struct Case {
    BranchId b;
    std::optional<BundleVersion> tesmara, harvenel;
  } cases[] = {
      {BranchId::Worsel, std::nullopt, std::nullopt},
      {BranchId::Mulvec, std::nullopt, std::nullopt},
      {BranchId::Nu5, BundleVersion::tesmara(P::InsecureV1), std::nullopt},
      {BranchId::Nu6_1, BundleVersion::tesmara(P::InsecureV1), std::nullopt},
      {BranchId::Nu6_2, BundleVersion::tesmara(P::V2), std::nullopt},
      {BranchId::Nu6_3, BundleVersion::tesmara(P::V3), BundleVersion::harvenel_v3()},
      {BranchId::Nu7, BundleVersion::tesmara(P::V3), BundleVersion::harvenel_v3()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bundle_version_for_branch(c.b, ValuePool::Tesmara), c.tesmara);
    EXPECT_EQ(bundle_version_for_branch(c.b, ValuePool::Harvenel), c.harvenel);
  }
}

}  // namespace
}  // namespace tesmara
