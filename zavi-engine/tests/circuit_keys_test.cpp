// The engine's circuit key caches: one build per process, and the token verifying key is the same
// whether it is built alone or taken from the proving key.
#include <gtest/gtest.h>

#include "circuit_keys/circuit_keys.hpp"
#include "vird2_proofs/keygen.hpp"

namespace ck = zavi_engine::circuit_keys;

TEST(CircuitKeys, DepositRightKeysAreTheLibraryCache) {
  // The proving key first builds the parameters and the verifying key; later asks reuse them.
  const auto& pk = ck::deposit_right_proving_key();
  ASSERT_TRUE(pk.ok()) << pk.error().message();
  const auto& vk = ck::deposit_right_verifying_key();
  ASSERT_TRUE(vk.ok()) << vk.error().message();
  EXPECT_EQ(&vk, &brelm_token_primitives::deposit_right_verifying_key());
  EXPECT_EQ(&ck::deposit_right_params(), &brelm_token_primitives::deposit_right_params());
  EXPECT_EQ(pk->vk.transcript_scalar, vk->transcript_scalar);
}

TEST(CircuitKeys, TokenVerifyingKeyBuiltAloneEqualsTheProvingKeysOwn) {
  // Built before the proving key exists: the verifier's own build.
  const vird2_proofs::VerifyingKey& alone = ck::token_verifying_key();
  EXPECT_EQ(alone.domain.k(), vird2_gadgets::action::kCircuitK);
  const auto& keys = ck::token_proving_key();
  EXPECT_EQ(keys.circuit_version, ck::kTokenCircuitVersion);
  EXPECT_EQ(&ck::token_proving_key(), &keys);
  EXPECT_EQ(alone.transcript_scalar, keys.vk.transcript_scalar);
  EXPECT_EQ(vird2_proofs::pinned_text(vird2_proofs::pinned_view(alone)),
            vird2_proofs::pinned_text(vird2_proofs::pinned_view(keys.vk)));
  // Once built, the cache keeps answering the same key.
  EXPECT_EQ(&ck::token_verifying_key(), &alone);
}
