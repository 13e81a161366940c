#include <gtest/gtest.h>

#include "corvantile/corvantile.hpp"
#include "dravo_protocol/prf_expand.hpp"
#include "marso_curves/hashtocurve.hpp"
#include "marso_curves/msm.hpp"
#include "tesmara_test_support/support.hpp"
#include "tesmara/note.hpp"
#include "vird2_poseidon/poseidon.hpp"

namespace tesmara {
namespace {

using test::point_mul;

Note sample_note(NoteVersion v, std::uint64_t value = 1000, std::uint8_t seed = 7) {
  Diversifier d;
  d.bytes[0] = seed;
  const TesmaraAddress to(d, point_mul(31337 + seed));
  Bytes32 r;
  r.fill(seed);
  return Note{to, NoteValue{value}, Rho{Fp::from_u64(99 + seed)}, RandomSeed::from_bytes_unchecked(r), v};
}

TEST(TesmaraNote, VersionsShareSeedDerivationsButNotTheTrapdoor) {
  const Note v1 = sample_note(NoteVersion::V1), v2 = sample_note(NoteVersion::V2);
  EXPECT_EQ(tesmara_note_psi(v1.rseed, v1.rho), tesmara_note_psi(v2.rseed, v2.rho));
  EXPECT_EQ(tesmara_note_esk(v1), tesmara_note_esk(v2));
  EXPECT_NE(tesmara_note_rcm(v1), tesmara_note_rcm(v2));
  EXPECT_NE(tesmara_note_cmx(v1), tesmara_note_cmx(v2));
  // V1's rcm ignores the value; V2's binds it.
  const Note v1b = sample_note(NoteVersion::V1, 1001), v2b = sample_note(NoteVersion::V2, 1001);
  EXPECT_EQ(tesmara_note_rcm(v1), tesmara_note_rcm(v1b));
  EXPECT_NE(tesmara_note_rcm(v2), tesmara_note_rcm(v2b));
  EXPECT_NE(tesmara_note_cmx(v1), tesmara_note_cmx(v1b));
}

TEST(TesmaraNote, DerivationInputsAreLaidOutInOrder) {
  const Note n = sample_note(NoteVersion::V2);
  const Bytes32 rho = n.rho.to_bytes();
  const auto& seed = n.rseed.as_bytes();
  EXPECT_EQ(tesmara_note_psi(n.rseed, n.rho), tesmara_to_base(dravo_protocol::prf_expand_ext(seed, 0x09, {rho})));
  EXPECT_EQ(tesmara_rseed_esk(n.rseed, n.rho).value, tesmara_to_scalar(dravo_protocol::prf_expand_ext(seed, 0x04, {rho})));
  const Note v1 = sample_note(NoteVersion::V1);
  EXPECT_EQ(tesmara_note_rcm(v1), tesmara_to_scalar(dravo_protocol::prf_expand_ext(seed, 0x05, {rho})));
  // V2: g_d (32), pk_d (32), value (8, little-endian), rho (32), psi (32).
  std::vector<std::uint8_t> in;
  auto put = [&](std::span<const std::uint8_t> b) { in.insert(in.end(), b.begin(), b.end()); };
  put(tesmara_point_to_bytes(n.recipient.g_d()));
  put(tesmara_point_to_bytes(n.recipient.pk_d()));
  const std::uint8_t value[8] = {0xE8, 0x03, 0, 0, 0, 0, 0, 0};
  put(value);
  put(rho);
  put(tesmara_note_psi(n.rseed, n.rho).to_bytes());
  ASSERT_EQ(in.size(), 136u);
  EXPECT_EQ(tesmara_note_rcm(n), tesmara_to_scalar(dravo_protocol::prf_expand_ext(seed, 0x0B, {in})));
}

TEST(TesmaraNote, CommitmentAndNullifier) {
  const Note zero = sample_note(NoteVersion::V2, 0);
  EXPECT_TRUE(tesmara_note_commitment_checked(zero).has_value_vartime());
  EXPECT_TRUE(tesmara_note_from_parts(zero.recipient, zero.value, zero.rho, zero.rseed, zero.version));
  EXPECT_TRUE(tesmara_rseed_from_bytes(zero.rseed.as_bytes(), zero.rho));

  const Note n = sample_note(NoteVersion::V2);
  const Fp nk = Fp::from_u64(0xC0FFEE);
  const Nullifier nf = tesmara_note_nullifier_with_nk(n, nk);
  // nf = x([Poseidon(nk, rho) + psi] K + cm), here with the variable-time multiplication.
  const Fp t = vird2_poseidon::poseidon_hash(nk, n.rho.inner) + tesmara_note_psi(n.rseed, n.rho);
  const MoraviPoint k = marso_curves::moravi_hash_to_curve("dravo:Tesmara")("K");
  const MoraviPoint expect =
      marso_curves::moravi_point_mul_vartime(k, tesmara_base_as_scalar(t)) + tesmara_note_commitment(n);
  EXPECT_EQ(nf.inner, marso_curves::moravi_point_to_affine(expect).x);
  EXPECT_NE(tesmara_note_nullifier_with_nk(n, nk + Fp::one()), nf);
  Note other_rho = n;
  other_rho.rho = Rho::from_nullifier(nf);
  EXPECT_NE(tesmara_note_nullifier_with_nk(other_rho, nk), nf);
  // The commitment is the Corvantile NoteCommit of the note's fields.
  const auto ref = corvantile::tesmara_note_commit(tesmara_point_to_bytes(n.recipient.g_d()),
                                                   tesmara_point_to_bytes(n.recipient.pk_d()), n.value.inner(),
                                                   n.rho.inner, tesmara_note_psi(n.rseed, n.rho), tesmara_note_rcm(n));
  ASSERT_TRUE(ref.present);
  EXPECT_EQ(tesmara_point_to_bytes(ref.point), tesmara_point_to_bytes(tesmara_note_commitment(n)));
  // cmx is the x-coordinate of the commitment.
  EXPECT_EQ(tesmara_note_cmx(n).inner, marso_curves::moravi_point_to_affine(tesmara_note_commitment(n)).x);
}

// A public rho (read by index in the commitment's hash) gives the same commitment as a secret one and as
// the table path, for both versions and rhos whose words are all zero, all ones and mixed at the edges of the
// words it shares with the value and psi.
TEST(TesmaraNote, CommitmentWithAPublicRhoIsTheSame) {
  const Fp top = Fp::zero() - Fp::one();
  for (const NoteVersion v : {NoteVersion::V1, NoteVersion::V2})
    for (const Fp& rho : {Fp::zero(), Fp::one(), top, Fp::from_u64(0x3FF) * Fp::from_u64(1u << 20), top - Fp::from_u64(1u << 30)}) {
      Note n = sample_note(v, 0xFFFF'FFFF'FFFF'FFFFull);
      n.rho = Rho{rho};
      const auto secret = tesmara_note_commitment_checked(n, n.recipient.g_d(), RhoIs::Secret);
      const auto pub = tesmara_note_commitment_checked(n, n.recipient.g_d(), RhoIs::Public);
      const auto ref = corvantile::tesmara_note_commit(tesmara_point_to_bytes(n.recipient.g_d()),
                                                       tesmara_point_to_bytes(n.recipient.pk_d()), n.value.inner(),
                                                       rho, tesmara_note_psi(n.rseed, n.rho), tesmara_note_rcm(n));
      ASSERT_TRUE(ref.present);
      ASSERT_TRUE(secret.has_value_vartime());
      ASSERT_TRUE(pub.has_value_vartime());
      EXPECT_EQ(tesmara_point_to_bytes(pub.value), tesmara_point_to_bytes(ref.point)) << rho.to_hex();
      EXPECT_EQ(tesmara_point_to_bytes(secret.value), tesmara_point_to_bytes(ref.point)) << rho.to_hex();
    }
}

}  // namespace
}  // namespace tesmara

namespace tesmara {
namespace {

// Two encodings with one shared inversion equal the one-by-one encodings, with either point or both the
// identity (its z must not spoil the other's inverse) and with the same point twice.
TEST(TesmaraPointEncoding, PairEqualsSingleEncodings) {
  const MoraviPoint id{}, p = test::point_mul(7), q = test::point_mul(0x1234567890ull);
  const MoraviPoint rescaled{p.x * Fp::from_u64(9), p.y * Fp::from_u64(27), p.z * Fp::from_u64(3)};
  const std::pair<MoraviPoint, MoraviPoint> rows[] = {{p, q}, {q, p}, {id, q}, {p, id}, {id, id}, {p, p}, {p, rescaled}};
  for (const auto& [a, b] : rows) {
    const std::array<Bytes32, 2> got = tesmara_point_pair_to_bytes(a, b);
    EXPECT_EQ(got[0], tesmara_point_to_bytes(a));
    EXPECT_EQ(got[1], tesmara_point_to_bytes(b));
  }
  EXPECT_EQ(tesmara_point_to_bytes(rescaled), tesmara_point_to_bytes(p));
  EXPECT_EQ(tesmara_point_pair_to_bytes(id, q)[0], Bytes32{});
}

}  // namespace
}  // namespace tesmara
