// The node's byte-level action bundle and the Tesmara library's typed bundle digest alike.
#include <gtest/gtest.h>

#include "marso_curves/ctmul.hpp"
#include "norla_chain/transaction/txid.hpp"
#include "tesmara/bundle.hpp"

namespace {

using namespace norla_chain::transaction;

// Multiplies the generator by a small scalar, so a given k yields the same valid curve point on
// each run. The callers use k from 100, 200 and 300 upward, which keeps the ephemeral key, the
// verification key and the value commitment distinct; two of them swapped in one digest would show
// up.
marso_curves::MoraviPoint pt(std::uint64_t k) {
  return marso_curves::moravi_point_mul(marso_curves::moravi_generator(), marso_curves::Fq::from_u64(k));
}

TEST(TxTesmaraLibrary, NodeAndLibraryBundleDigestsAgree) {
  for (const bool harvenel : {false, true}) {
    std::vector<tesmara::Action<tesmara::Signature>> typed;
    std::vector<Action> node;
    // Three actions whose contents depend on i, so a digest that dropped, repeated or reordered an
    // action would differ from its counterpart.
    for (std::uint64_t i = 0; i < 3; ++i) {
      tesmara::TransmittedNoteCiphertext note;
      note.epk_bytes = tesmara::tesmara_point_to_bytes(pt(100 + i));
      // The cast keeps the low byte, so the pattern wraps after 255. Adding i shifts it by one for
      // the next action.
      for (std::size_t j = 0; j < note.enc_ciphertext.size(); ++j) note.enc_ciphertext[j] = static_cast<std::uint8_t>(j + i);
      for (std::size_t j = 0; j < note.out_ciphertext.size(); ++j) note.out_ciphertext[j] = static_cast<std::uint8_t>(3 * j + i);
      std::array<std::uint8_t, 64> sig;
      sig.fill(static_cast<std::uint8_t>(0x30 + i));
      typed.push_back({tesmara::Nullifier::from_fp(marso_curves::Fp::from_u64(7 + i)),
                       tesmara::SpendAuthVerificationKey::from_point(pt(200 + i)),
                       tesmara::ExtractedNoteCommitment::from_fp(marso_curves::Fp::from_u64(9 + i)), note,
                       tesmara::ValueCommitment(pt(300 + i)), tesmara::Signature::from_bytes(sig)});
      // The node's action is filled from the typed action's own encodings, so a mismatch further
      // down points at the digest code and not at the input. The reference is used before the next
      // push_back, which could reallocate the vector and leave it dangling.
      const auto& t = typed.back();
      Action a;
      a.nf = t.nf.to_bytes();
      a.rk = t.rk.bytes().bytes;
      a.cmx = t.cmx.to_bytes();
      a.ephemeral_key = note.epk_bytes;
      a.enc_ciphertext = note.enc_ciphertext;
      a.out_ciphertext = note.out_ciphertext;
      a.cv_net = t.cv_net.to_bytes();
      a.spend_auth_sig = sig;
      node.push_back(a);
    }
    Bytes64 binding;
    binding.fill(0x77);
    const std::vector<std::uint8_t> proof = {1, 2, 3, 4};
    const tesmara::Anchor anchor{marso_curves::Fp::from_u64(4242)};
    const tesmara::BundleVersion version = harvenel ? tesmara::BundleVersion::harvenel_v3()
                                                    : tesmara::BundleVersion::tesmara(tesmara::ProtocolVersion::V3);
    // Both bundles get the same flags, balance, anchor, proof and binding signature. The balance
    // is negative so that its signed encoding is hashed too.
    const auto lib = tesmara::Bundle<tesmara::Authorized>::from_parts(
        typed, {true, false, harvenel}, -123, anchor,
        tesmara::Authorized{proof, tesmara::Signature::from_bytes(binding)}, version);
    const auto nb = ActionBundle::from_parts(node, Flags{true, false, harvenel}, -123, anchor.to_bytes(), proof, binding,
                                             harvenel ? ActionPool::Harvenel : ActionPool::Tesmara, 3);
    ASSERT_TRUE(lib && nb);
    // Both digest layouts are compared for both pools. On failure the two trailing bools print as
    // digits, for example 10 for harvenel set and v6 clear.
    for (const bool v6 : {false, true}) {
      EXPECT_EQ(action_bundle_txid_digest(*nb, v6), tesmara::tesmara_bundle_txid_digest(*lib, v6)) << harvenel << v6;
      EXPECT_EQ(action_bundle_auth_digest(*nb, v6), tesmara::tesmara_bundle_auth_digest(*lib, v6)) << harvenel << v6;
    }
    EXPECT_EQ(nb->flags_byte(), lib->flags_byte());
  }
}

}  // namespace
