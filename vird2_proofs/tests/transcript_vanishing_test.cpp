/*
 * Follows proof data through the transcript and the vanishing argument. The first tests write
 * points and scalars, read them back and break the second lookup commitment in several ways. The
 * vanishing tests then go through commit, construct and evaluate, each stage taking the result of
 * the one before and writing to a transcript. Expected values are recomputed independently, from
 * replayed random draws, a quotient chosen in advance and direct polynomial evaluation.
 */
#include "marso_curves/hashtocurve.hpp"
#include "verifier_support.hpp"
#include "vird2_proofs_test_support/test_util.hpp"
#include "vird2_proofs/vanishing.hpp"

using namespace vird2_proofs;
using vird2_test::fp;

namespace {
using vird2_verifier_test::pt;
// A generator that yields the same word every time.
struct ConstRng {
  std::uint32_t w;
  std::uint32_t operator()() { return w; }
};
const CommitmentParams& small_params() {
  // Built on the first call and then shared by the tests. The argument 3 matches the domains'
  // second argument, giving 2^3 = 8 coefficients per polynomial.
  static const CommitmentParams p = new_commitment_params(3);
  return p;
}
}  // namespace

TEST(Transcript, WriterAndReaderAgree) {
  TranscriptWriter w;
  ASSERT_FALSE(w.write_point(pt("a")).has_value());
  w.write_scalar(fp(5));
  ASSERT_EQ(w.proof().size(), 64u);
  const auto enc = pt("a").to_bytes();
  EXPECT_TRUE(std::equal(enc.begin(), enc.end(), w.proof().begin()));

  // write_point reports failure through an engaged optional, so has_value() is the error case here
  // and in the ASSERT_FALSE checks above.
  const auto e = w.write_point(SornaAffine{});
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->message, "cannot write points at infinity to the transcript");
  EXPECT_EQ(w.proof().size(), 64u);  // nothing appended for the identity

  TranscriptReader r(w.proof());
  auto p = r.read_point();
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.value(), pt("a"));
  // The reader has taken only the point so far, so the comparison needs a writer that absorbed
  // just that; `w` has also absorbed the scalar 5.
  TranscriptWriter w2;
  ASSERT_FALSE(w2.absorb_point(pt("a")).has_value());
  EXPECT_EQ(r.state_digest(), w2.state_digest());  // reading absorbs exactly what writing absorbed
  EXPECT_EQ(debug(transcript_error(*e)),
            "Transcript(Custom { kind: Other, error: \"cannot write points at infinity to the transcript\" })");
}

TEST(LookupReading, ReadsTwoCommitmentsInOrder) {
  TranscriptWriter w;
  for (const char* t : {"in1", "tb1", "in2", "tb2"}) ASSERT_FALSE(w.write_point(pt(t)).has_value());
  TranscriptReader r(w.proof());
  const LookupArgument any;
  // Each call takes two points, input before table, and the second continues where the first
  // stopped. Swapping the calls would swap the results.
  auto first = read_permuted_lookup_commitments(any, r);
  auto second = read_permuted_lookup_commitments(any, r);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first.value().permuted_input_commitment, pt("in1"));
  EXPECT_EQ(first.value().permuted_table_commitment, pt("tb1"));
  EXPECT_EQ(second.value().permuted_input_commitment, pt("in2"));
  EXPECT_EQ(second.value().permuted_table_commitment, pt("tb2"));
  EXPECT_EQ(r.remaining(), 0u);
}

// The first commitment is valid in each case, so the error has to come from the second one and
// must still fail the whole read.
TEST(LookupReading, MalformedProofsAreErrors) {
  const auto good = pt("in1").to_bytes();
  struct Case {
    std::vector<std::uint8_t> proof;
    std::string message;
  };
  std::vector<Case> cases;
  {  // ends 10 bytes into the second commitment
    std::vector<std::uint8_t> b(good.begin(), good.end());
    // 32 + 10 = 42 bytes: the second read finds ten, takes them all and fails, which leaves
    // nothing remaining.
    b.insert(b.end(), 10, 0x11);
    cases.push_back({b, "Error { kind: UnexpectedEof, message: \"failed to fill whole buffer\" }"});
  }
  {  // identity
    std::vector<std::uint8_t> b(good.begin(), good.end());
    b.insert(b.end(), 32, 0);
    cases.push_back({b, "cannot write points at infinity to the transcript"});
  }
  {  // x not canonical: all ones below the sign bit
    std::vector<std::uint8_t> b(good.begin(), good.end());
    b.insert(b.end(), 32, 0xff);
    // Clearing the top bit leaves x = 2^255 - 1, which is above the modulus, so the range of x is
    // at fault and not the sign.
    b.back() = 0x7f;
    cases.push_back({b, "invalid point encoding in proof"});
  }
  for (const auto& c : cases) {
    TranscriptReader r(c.proof);
    auto res = read_permuted_lookup_commitments(LookupArgument{}, r);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().kind, PlonkError::Kind::Transcript);
    EXPECT_THAT(res.error().detail, ::testing::HasSubstr(c.message));
    EXPECT_EQ(r.remaining(), 0u);
  }
}

TEST(Vanishing, CommitDrawsCoefficientsThenBlind) {
  const CommitmentParams& params = small_params();
  const EvaluationDomain d(3, 3);
  ConstRng rng{7};
  TranscriptWriter t;
  auto c = vanishing_commit(params, d, rng, t);
  ASSERT_TRUE(c.ok());
  ConstRng again{7};
  // The generator never varies, so one replayed draw predicts all eight coefficients and the
  // blind.
  const Fp e = marso_curves::random_field_element<Fp>(again);
  EXPECT_EQ(c.value().random_poly.values, std::vector<Fp>(8, e));
  EXPECT_EQ(c.value().random_blind, e);
  EXPECT_EQ(t.proof().size(), 32u);
  // Recomputing the commitment from the returned polynomial and blind shows that the transcript's
  // only 32 bytes belong to them.
  const SornaAffine expect =
      marso_curves::sorna_point_to_affine(params_commit(params, c.value().random_poly.values, e));
  EXPECT_TRUE(std::equal(t.proof().begin(), t.proof().end(), expect.to_bytes().begin()));
}

TEST(Vanishing, ConstructCutsBlindsAndCommitsPieces) {
  const CommitmentParams& params = small_params();
  const EvaluationDomain d(4, 3);  // n = 8, three pieces
  // Combined polynomial (X^n - 1) * q on the coset, q of degree < 3n.
  std::vector<Fp> q = vird2_test::rand_fps(24);
  std::vector<Fp> p(32, Fp::zero());
  for (std::size_t i = 0; i < q.size(); ++i) {
    // Multiplies by X^8 - 1 term by term: q[0] is added to p[8] and subtracted from p[0]. The last
    // index is 23 + 8 = 31, so 32 slots are just enough.
    p[i + 8] += q[i];
    p[i] -= q[i];
  }
  Polynomial<Fp, ExtendedLagrangeCoeff> combined{std::vector<Fp>(32)};
  // Entry i is the value at coset_gen * extended_omega^i. X^n - 1 has no root on the coset, so
  // construct can divide by it there and recover q.
  for (std::size_t i = 0; i < 32; ++i)
    combined[i] = evaluate_coeffs_at(p, d.coset_gen() * d.extended_omega().pow_u64_vartime(i));
  // Equal seeds let `replay` predict the blinds. They match only if construct draws one blind per
  // piece, in piece order, with no other draw before or between.
  std::mt19937 rng(3), replay(3);
  TranscriptWriter t;
  VanishingCommitted committed{d.zero_coeff_form(), fp(1)};
  auto res = vanishing_construct_from_evaluated(std::move(committed), params, d, combined, rng, t);
  ASSERT_TRUE(res.ok());
  const VanishingConstructed& c = res.value();
  ASSERT_EQ(c.h_pieces.size(), 3u);
  EXPECT_EQ(t.proof().size(), 96u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Piece i holds coefficients 8i to 8i + 7 of q, so piece 1 is q[8] to q[15].
    EXPECT_EQ(c.h_pieces[i].values, std::vector<Fp>(q.begin() + 8 * i, q.begin() + 8 * (i + 1)));
    EXPECT_EQ(c.h_blinds[i], marso_curves::random_field_element<Fp>(replay));
    const auto enc = marso_curves::sorna_point_to_affine(params_commit(params, c.h_pieces[i].values, c.h_blinds[i]))
                         .to_bytes();
    EXPECT_TRUE(std::equal(enc.begin(), enc.end(), t.proof().begin() + 32 * static_cast<std::ptrdiff_t>(i)));
  }

  // Evaluation: pieces folded with x^n, the random polynomial's value written.
  const Fp x = fp(3), xn = x.pow_u64_vartime(8);
  TranscriptWriter t2;
  // Evaluate consumes its argument, and the original pieces and blinds are still needed for the
  // expected values.
  VanishingConstructed copy = c;
  // With x = 3 the polynomial 2X gives 6, the value looked for in the transcript below.
  copy.committed.random_poly.values[1] = fp(2);  // random poly 2X
  auto ev = vanishing_evaluate(std::move(copy), x, xn, d, t2);
  ASSERT_TRUE(ev.ok());
  const std::vector<Fp> h = ev.value().h_poly.values;
  // The fold is h0 + xn * (h1 + xn * h2) with xn = 3^8. The blinds must use the same powers, or
  // the folded blind would not match the folded polynomial's commitment.
  const Fp expect_at_x = evaluate_coeffs_at(c.h_pieces[0].values, x) +
                         xn * (evaluate_coeffs_at(c.h_pieces[1].values, x) +
                               xn * evaluate_coeffs_at(c.h_pieces[2].values, x));
  EXPECT_EQ(evaluate_coeffs_at(h, x), expect_at_x);
  EXPECT_EQ(ev.value().h_blind, c.h_blinds[0] + xn * (c.h_blinds[1] + xn * c.h_blinds[2]));
  const auto six = fp(6).to_bytes();
  EXPECT_TRUE(std::equal(six.begin(), six.end(), t2.proof().begin()));
}

TEST(Vanishing, EvaluateEdgeCases) {
  const EvaluationDomain d(2, 3);
  TranscriptWriter t;
  // With no pieces the fold is eight zero coefficients and a zero blind; the random polynomial's
  // blind, 4, does not enter it.
  auto none = vanishing_evaluate(VanishingConstructed{{}, {}, {d.zero_coeff_form(), fp(4)}}, fp(3), fp(9), d, t);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.value().h_poly.values, std::vector<Fp>(8, Fp::zero()));
  EXPECT_EQ(none.value().h_blind, Fp::zero());
  // Checked before the next call, which writes to the same transcript.
  EXPECT_EQ(t.proof(), std::vector<std::uint8_t>(32, 0));  // zero random polynomial: zero written
  const Polynomial<Fp, Coeff> piece{vird2_test::rand_fps(8)};
  // A single piece comes back unchanged with its own blind, so the power 9 passed for xn has no
  // influence on the result.
  auto one = vanishing_evaluate(VanishingConstructed{{piece}, {fp(5)}, {d.zero_coeff_form(), fp(4)}}, fp(3), fp(9),
                                d, t);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one.value().h_poly, piece);
  EXPECT_EQ(one.value().h_blind, fp(5));
}
