#include <gtest/gtest.h>

#include <random>

#include "circuits.hpp"
#include "groth16/generator.hpp"
#include "groth16/prover.hpp"
#include "groth16/verifier.hpp"

using namespace groth16;
using namespace testcircuits;
using bls12_381::scalar_from_u64;

namespace {

const Groth16Parameters& params() {
  static Groth16Parameters* p = [] {
    Cubic c(std::nullopt);
    auto r = generate_random_parameters(std::move(c));
    EXPECT_TRUE(r.ok());
    return new Groth16Parameters(r.value());
  }();
  return *p;
}

template <class T>
std::string err_of(const ReadResult<T>& r) {
  return r.ok() ? std::string("ok") : r.error().message;
}

TEST(ParamFiles, WriterAndReadersRoundTrip) {
  const auto& p = params();
  auto vkb = write_groth16_verifying_key(p.vk);
  EXPECT_EQ(vkb.size(), 868 + 96 * p.vk.ic.size());
  vkb.push_back(0xAA);  // trailing bytes stay unread
  ByteReader r(vkb);
  auto vk = read_groth16_verifying_key(r);
  ASSERT_TRUE(vk.ok());
  EXPECT_EQ(r.position(), vkb.size() - 1);
  EXPECT_EQ(write_groth16_verifying_key(vk.value()), write_groth16_verifying_key(p.vk));

  auto pb = write_groth16_params(p);
  for (bool verify : {true, false}) {
    ByteReader rp(pb);
    auto back = read_groth16_params(rp, verify);
    ASSERT_TRUE(back.ok()) << err_of(back);
    EXPECT_EQ(rp.position(), pb.size());
    EXPECT_EQ(write_groth16_params(back.value()), pb);
    // The read parameters prove, and the proof verifies under the read key.
    Cubic c(scalar_from_u64(4));
    auto proof = prove_groth16(std::move(c), back.value());
    ASSERT_TRUE(proof.ok());
    auto pvk = prepare_groth16_key(back.value().vk);
    EXPECT_TRUE(verify_groth16_proof(pvk, proof.value(), std::vector<Scalar>{Cubic::output(scalar_from_u64(4))}).ok());
  }
}

TEST(ParamFiles, RejectsMalformedData) {
  const auto& p = params();
  auto vkb = write_groth16_verifying_key(p.vk);
  auto read_vk = [](std::vector<std::uint8_t> b) {
    ByteReader r(b);
    return err_of(read_groth16_verifying_key(r));
  };
  // Short data at every boundary.
  for (std::size_t cut : {0u, 95u, 96u, 500u, 867u, 868u, 900u}) {
    std::vector<std::uint8_t> b(vkb.begin(), vkb.begin() + static_cast<std::ptrdiff_t>(std::min(cut, vkb.size() - 1)));
    EXPECT_EQ(read_vk(b), "failed to fill whole buffer") << cut;
  }
  // A huge count with few points fails on data, without reserving by the count.
  {
    auto b = vkb;
    b[864] = 0xff;
    b[865] = 0xff;
    b[866] = 0xff;
    b[867] = 0xff;
    EXPECT_EQ(read_vk(b), "failed to fill whole buffer");
  }
  // Flags: compression, sort, infinity with coordinates; a coordinate equal to p.
  struct Case {
    std::size_t offset;  // point start
    std::uint8_t flag_or;
    const char* msg;
  };
  for (const Case& c : {Case{0, 0x80, "invalid G1"}, Case{0, 0x20, "invalid G1"}, Case{0, 0x40, "invalid G1"},
                        Case{192, 0x80, "invalid G2"}, Case{868, 0x20, "invalid G1"}}) {
    auto b = vkb;
    b[c.offset] |= c.flag_or;
    EXPECT_EQ(read_vk(b), c.msg) << c.offset;
  }
  {
    auto b = vkb;
    static const std::uint8_t kP[48] = {0x1a, 0x01, 0x11, 0xea, 0x39, 0x7f, 0xe6, 0x9a, 0x4b, 0x1b, 0xa7, 0xb6,
                                        0x43, 0x4b, 0xac, 0xd7, 0x64, 0x77, 0x4b, 0x84, 0xf3, 0x85, 0x12, 0xbf,
                                        0x67, 0x30, 0xd2, 0xa0, 0xf6, 0xb0, 0xf6, 0x24, 0x1e, 0xab, 0xff, 0xfe,
                                        0xb1, 0x53, 0xff, 0xff, 0xb9, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xaa, 0xab};
    std::copy(kP, kP + 48, b.begin() + 48);  // y of alpha = p
    EXPECT_EQ(read_vk(b), "invalid G1");
  }
  // An identity IC point is rejected; identity fixed points are accepted.
  {
    Groth16VerifyingKey vk = p.vk;
    vk.ic[0] = bls12_381::g1_identity();
    EXPECT_EQ(read_vk(write_groth16_verifying_key(vk)), "point at infinity");
    Groth16VerifyingKey vk2 = p.vk;
    vk2.alpha_g1 = bls12_381::g1_identity();
    vk2.gamma_g2 = bls12_381::g2_identity();
    EXPECT_EQ(read_vk(write_groth16_verifying_key(vk2)), "ok");
    auto prepared = prepare_groth16_key(vk2);
    EXPECT_TRUE(prepared.neg_gamma.infinity.to_bool_vartime());
  }
  // A zero-count key is 868 bytes.
  {
    Groth16VerifyingKey vk = p.vk;
    vk.ic.clear();
    auto b = write_groth16_verifying_key(vk);
    EXPECT_EQ(b.size(), 868u);
    EXPECT_EQ(read_vk(b), "ok");
  }
}

TEST(ParamFiles, PointChecksInListsFollowTheFlag) {
  const auto& p = params();
  // A point on the curve outside G1 ((0, 2)) and a point off the curve, placed in the H list.
  bls12_381::AffineG1 off_sub{bls12_381::Fp381::zero(), bls12_381::Fp381::one() + bls12_381::Fp381::one(),
                              bls12_381::Choice::from_bit(0)};
  bls12_381::AffineG1 off_curve{bls12_381::Fp381::one(), bls12_381::Fp381::one(), bls12_381::Choice::from_bit(0)};
  for (const auto& bad : {off_sub, off_curve}) {
    Groth16Parameters q = p;
    auto h = std::make_shared<std::vector<bls12_381::AffineG1>>(*p.h_query);
    (*h)[0] = bad;
    q.h_query = h;
    auto bytes = write_groth16_params(q);
    ByteReader r1(bytes), r2(bytes);
    EXPECT_EQ(err_of(read_groth16_params(r1, true)), "invalid G1");
    EXPECT_EQ(err_of(read_groth16_params(r2, false)), "ok");
    // In the embedded key the full checks always apply.
    Groth16Parameters k = p;
    k.vk.beta_g1 = bad;
    auto kb = write_groth16_params(k);
    ByteReader r3(kb);
    EXPECT_EQ(err_of(read_groth16_params(r3, false)), "invalid G1");
  }
  // Identity in a list; a list count beyond the data.
  Groth16Parameters q = p;
  auto l = std::make_shared<std::vector<bls12_381::AffineG1>>(*p.l_query);
  (*l)[0] = bls12_381::g1_identity();
  q.l_query = l;
  auto bytes = write_groth16_params(q);
  ByteReader r(bytes);
  EXPECT_EQ(err_of(read_groth16_params(r, false)), "point at infinity");
  // The last list's count claims far more points than follow: the data runs out.
  auto good = write_groth16_params(p);
  good[good.size() - 192 * p.b_g2_query->size() - 4] = 0x7f;
  ByteReader r2(good);
  EXPECT_EQ(err_of(read_groth16_params(r2, false)), "failed to fill whole buffer");
  // A G2 list entry with a bad flag.
  auto g2bad = write_groth16_params(p);
  std::size_t g2start = g2bad.size() - 192 * p.b_g2_query->size();
  g2bad[g2start] |= 0x80;
  ByteReader r3(g2bad);
  EXPECT_EQ(err_of(read_groth16_params(r3, true)), "invalid G2");
}

}  // namespace

namespace {
// Random corruption and truncation of a parameter file and of proofs: every read either succeeds or
// returns an error; nothing crashes.
TEST(ParamFiles, RandomCorruptionNeverCrashes) {
  const auto& p = params();
  auto good = write_groth16_params(p);
  std::mt19937_64 rng(77);
  int errors = 0;
  for (int i = 0; i < 300; ++i) {
    auto b = good;
    int flips = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < flips; ++k) b[rng() % b.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    if (i % 5 == 0) b.resize(rng() % b.size());
    ByteReader r(b);
    auto res = read_groth16_params(r, i % 2 == 0);
    if (!res.ok()) ++errors;
  }
  EXPECT_GT(errors, 0);
  Cubic c(scalar_from_u64(3));
  auto proof = prove_groth16(std::move(c), p).value();
  ProofBytes pb = proof_to_bytes(proof);
  auto pvk = prepare_groth16_key(p.vk);
  std::vector<Scalar> in = {Cubic::output(scalar_from_u64(3))};
  for (int i = 0; i < 60; ++i) {
    ProofBytes b = pb;
    b[rng() % b.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    auto dec = read_groth16_proof(b);
    if (dec.ok()) {
      EXPECT_FALSE(verify_groth16_proof(pvk, dec.value(), in).ok());
    }
  }
}
}  // namespace
