#include <gtest/gtest.h>

#include "norla_chain/tesmara/anchor.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "platform/panic.hpp"
#include "norla_chain_test_support/tx_fixtures.hpp"

namespace {

using namespace norla_chain;
using namespace norla_chain::transaction;

ActionBundle with_anchor(const ActionBundle& b, const Bytes32& anchor) {
  return *ActionBundle::from_parts(b.actions(), b.flags(), b.value_balance(), anchor, b.proof(), b.binding_sig(),
                                   b.pool(), b.bundle_version());
}

TEST(ChainAnchor, TesmaraAnchorRoot) {
  tx_fixtures::Rng r(11);
  EXPECT_FALSE(tesmara::tesmara_anchor_root(Transaction::from_data(tx_fixtures::v4(r))));

  auto d = tx_fixtures::v5(r, 1);
  const auto root = marso_curves::Fp::from_u64(123456789);
  d.tesmara_bundle = with_anchor(*d.tesmara_bundle, root.to_bytes());
  auto got = tesmara::tesmara_anchor_root(Transaction::from_data(d));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->to_bytes(), root.to_bytes());

  Bytes32 ff;
  ff.fill(0xff);
  d.tesmara_bundle = with_anchor(*d.tesmara_bundle, ff);
  EXPECT_FALSE(tesmara::tesmara_anchor_root(Transaction::from_data(d)));
}

TEST(ChainAnchor, VelmontRootFromBytes) {
  const auto x = ternak::TernakBase(bls12_381::scalar_from_u64(42));
  EXPECT_EQ(ternak::ternak_base_to_bytes(velmont::velmont_root_from_bytes(ternak::ternak_base_to_bytes(x))),
            ternak::ternak_base_to_bytes(x));
  std::array<std::uint8_t, 32> ff;
  ff.fill(0xff);
  EXPECT_THROW((void)velmont::velmont_root_from_bytes(ff), platform::Panic);
}

}  // namespace
