/*
 * Checks polynomial openings from the verifier's side, first a single inner-product opening and
 * then several polynomials opened at several points. The prover writes proof bytes, the verifier
 * reads them through a TranscriptReader into a guard, into_msm turns the guard into an Msm, and
 * evaluating that Msm gives the verdict. A proof can therefore fail in two ways: as an
 * OpeningFailure while it is read, or as a false result from the final sum. The fixtures are built
 * once and shared as constants, so tests alter copies of the proof bytes.
 */
#include <random>

#include "marso_curves/hashtocurve.hpp"
#include "verifier_support.hpp"
#include "vird2_proofs_test_support/test_util.hpp"
#include "vird2_proofs/multiopen.hpp"
#include "vird2_proofs/multiopen_verifier.hpp"

using namespace vird2_proofs;
using vird2_test::fp;
using vird2_test::rand_fp;
using vird2_test::rand_fps;

namespace {
using vird2_verifier_test::params;
// Commits to the leading coefficients given, the rest of the n coefficients zero.
SornaAffine commit(std::vector<Fp> coeffs, const Fp& blind) {
  coeffs.resize(static_cast<std::size_t>(params().n), Fp::zero());
  return marso_curves::sorna_point_to_affine(params_commit(params(), coeffs, blind));
}

// An inner-product opening of a random polynomial at x, with the polynomial's commitment and value.
struct Opening {
  // The member order matters: commitment is computed from poly and blind, and value from poly and
  // x, so those must be declared first. The constructor body runs after them and makes the proof.
  std::vector<Fp> poly = rand_fps(8);
  Fp blind = rand_fp();
  Fp x = rand_fp();
  SornaAffine commitment = commit(poly, blind);
  Fp value = evaluate_coeffs_at(poly, x);
  std::vector<std::uint8_t> proof;
  Opening() {
    std::mt19937_64 rng(17);
    TranscriptWriter w;
    // The prover returns something that tests true on failure, so a set result stops the tests
    // here.
    if (prove_inner_product(params(), rng, w, poly, blind, x)) platform::panic("opening failed");
    proof = std::move(w).finish();
  }
};
// Built on first use and then shared, so each test sees the same polynomial, point and proof.
const Opening& opening() {
  static const Opening o;
  return o;
}

// The result has two levels: an error means the proof could not be read, while false means it was
// read but the final sum is not the identity. The commitment enters the Msm with scalar one before
// the opening is verified.
platform::Result<bool, OpeningFailure> check(std::span<const std::uint8_t> proof, const Fp& value) {
  const Opening& o = opening();
  TranscriptReader r(proof);
  Msm m(params());
  m.add_term(Fp::one(), o.commitment);
  auto g = verify_commitment_opening(params(), std::move(m), r, o.x, value);
  if (!g.ok()) return platform::err(g.error());
  return into_msm(std::move(g).value()).evaluate();
}
}  // namespace

TEST(VerifierOpening, InnerProductOpeningsVerifyAndWrongValuesDoNot) {
  const Opening& o = opening();
  // Nine items of 32 bytes, 288 in all: S, two points for each of the 3 = log2(8) rounds, then the
  // scalars c and f.
  ASSERT_EQ(o.proof.size(), 32u * (2 * 3 + 3));
  // The reader advances this external cursor, which lets the test confirm that the proof is
  // consumed to its last byte.
  ProofCursor cursor{o.proof, 0};
  TranscriptReader r(cursor);
  Msm m(params());
  m.add_term(Fp::one(), o.commitment);
  auto g = verify_commitment_opening(params(), std::move(m), r, o.x, o.value);
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(cursor.position, o.proof.size());
  EXPECT_EQ(g.value().rounds.size(), 3u);
  EXPECT_EQ(g.value().neg_value, -o.value);
  EXPECT_TRUE(into_msm(std::move(g).value()).evaluate());

  // A wrong value does not disturb reading, so the result is present and holds false.
  EXPECT_FALSE(check(o.proof, o.value + Fp::one()).value());

  // Scalars of W and U already held are added to.
  TranscriptReader r2(o.proof);
  Msm held(params());
  held.blinding_scalar() = fp(5);
  held.inner_product_scalar() = fp(7);
  auto g2 = verify_commitment_opening(params(), std::move(held), r2, o.x, o.value);
  ASSERT_TRUE(g2.ok());
  std::array<std::uint8_t, 32> f_bytes{};
  // f is the last item of the proof. The verifier subtracts it from the W scalar already held,
  // giving 5 - f here.
  std::copy(o.proof.end() - 32, o.proof.end(), f_bytes.begin());
  const Fp f = Fp::from_bytes(f_bytes).value;
  EXPECT_EQ(*g2.value().msm.blinding_scalar(), fp(5) - f);
  EXPECT_NE(*g2.value().msm.inner_product_scalar(), fp(7));
  // Every changed item fails.
  for (std::size_t i = 0; i < o.proof.size(); i += 32) {
    std::vector<std::uint8_t> t = o.proof;
    // Depending on the item, the flipped bit either stops decoding or gives another valid item
    // that spoils the final sum, so both outcomes are accepted below.
    t[i + 3] ^= 0x10;
    auto res = check(t, o.value);
    EXPECT_TRUE(!res.ok() || !res.value()) << i;
  }
}

TEST(VerifierOpening, UnreadableProofsGiveTheirFailureKind) {
  const Opening& o = opening();
  using F = OpeningFailure;
  // S, then L_j, R_j for three rounds, then c and f.
  struct Case {
    const char* name;
    std::size_t length;
    std::size_t zero_item;  // an item replaced by zero bytes, or SIZE_MAX
    F failure;
  };
  // Items count from S = 0, so L_1 is item 3, R_2 is item 6, c is item 7 and f is item 8. A
  // missing or infinite point gives Rejected, while a missing scalar gives Unreadable.
  const std::vector<Case> cases = {
      {"empty", 0, SIZE_MAX, F::Rejected},
      {"inside S", 20, SIZE_MAX, F::Rejected},
      {"inside L_1", 32 * 3 + 5, SIZE_MAX, F::Rejected},
      {"inside R_2", 32 * 6 + 31, SIZE_MAX, F::Rejected},
      {"inside c", 32 * 7 + 1, SIZE_MAX, F::Unreadable},
      {"inside f", 32 * 8 + 31, SIZE_MAX, F::Unreadable},
      {"L_0 at infinity", 32 * 9, 1, F::Rejected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> t(o.proof.begin(), o.proof.begin() + static_cast<std::ptrdiff_t>(c.length));
    // Needs a length that covers the whole item; the one case that uses it keeps all nine items.
    if (c.zero_item != SIZE_MAX) std::fill_n(t.begin() + static_cast<std::ptrdiff_t>(32 * c.zero_item), 32, 0);
    auto res = check(t, o.value);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error(), c.failure);
  }
  // A non-canonical c.
  std::vector<std::uint8_t> t = o.proof;
  // Byte 31 is the most significant byte of c, so setting its top bit lifts the value to at least
  // 2^255, above the field modulus.
  t[32 * 7 + 31] |= 0x80;
  EXPECT_EQ(check(t, o.value).error(), F::Unreadable);
}

TEST(VerifierOpening, ChallengePolynomial) {
  const Fp u0 = fp(3), x = fp(5), init = fp(7);
  const Fp one_round[1] = {u0};
  // With u0 = 3 and x = 5 the evaluation is 1 + 15 = 16, and the coefficients scaled by 7 are 7
  // and 21.
  EXPECT_EQ(challenge_poly_eval(x, one_round), Fp::one() + u0 * x);
  EXPECT_EQ(challenge_poly_coeffs(one_round, init), (std::vector<Fp>{init, init * u0}));
  const std::vector<Fp> u = rand_fps(4);
  const std::vector<Fp> s = challenge_poly_coeffs(u, init);
  ASSERT_EQ(s.size(), 16u);
  // Bit i of the index selects u[3 - i], so the first challenge belongs to the highest bit. For
  // example s[1] = init * u[3], s[8] = init * u[0] and s[5] = init * u[3] * u[1].
  for (std::size_t m = 0; m < 16; ++m) {
    Fp want = init;
    for (std::size_t i = 0; i < 4; ++i)
      if ((m >> i) & 1) want *= u[4 - 1 - i];
    EXPECT_EQ(s[m], want) << m;
  }
  // Ties the expanded coefficients to the product form: both must describe the same polynomial up
  // to the factor init.
  EXPECT_EQ(evaluate_coeffs_at(s, x), init * challenge_poly_eval(x, u));
  EXPECT_PANIC((void)challenge_poly_coeffs({}, init), "assertion failed: !u.is_empty()");
}

TEST(VerifierOpening, GuardTermsAddToWhatTheMsmHeld) {
  // L1 and R0 are used again in round 2, so their contributions must add up under one key.
  const SornaAffine L0 = commit({fp(1)}, fp(2)), R0 = commit({fp(3)}, fp(4));
  const SornaAffine L1 = commit({fp(5)}, fp(6)), R1 = commit({fp(7)}, fp(8));
  Msm m(params());
  m.blinding_scalar() = fp(1);
  // A zero round challenge stays zero in the inverted copy.
  Guard g{m, {{L0, R0}, {L1, R1}, {L1, R0}}, {Fp::zero(), fp(2), fp(4)}, fp(10), fp(3)};
  const Msm out = into_msm(std::move(g));
  // The lookup goes by x and throws if the entry is missing, so L0 must still have an entry
  // although its scalar is zero.
  auto scalar_of = [&out](const SornaAffine& p) { return out.point_terms().at(TermKey{p.x, p.x.to_bytes()}).scalar; };
  EXPECT_EQ(scalar_of(L0), Fp::zero());
  EXPECT_EQ(scalar_of(R0), fp(4));  // 0 from round 0, 4 from round 2
  // Left points take the inverse of their round challenge and right points the challenge itself,
  // so L1 gets 1/2 + 1/4 from rounds 1 and 2.
  EXPECT_EQ(scalar_of(L1), fp(2).invert().value + fp(4).invert().value);
  EXPECT_EQ(scalar_of(R1), fp(2));
  ASSERT_TRUE(out.generator_scalars().has_value());
  // Index 0 has no bit set and so picks up no challenge: both guard scalars arrive unchanged, 3 +
  // 10 = 13.
  EXPECT_EQ((*out.generator_scalars())[0], fp(3) + fp(10));
  EXPECT_EQ(*out.blinding_scalar(), fp(1));
}

TEST(VerifierOpening, QueriesGroupByPointSetInQueryOrder) {
  const SornaAffine A = commit({fp(1)}, fp(1)), B = commit({fp(2)}, fp(1)), C = commit({fp(3)}, fp(1));
  // Equal in value to A but at another address, which is what tells commitments apart when queries
  // are grouped.
  const SornaAffine A_copy = A;
  Msm M(params());
  const Fp z = fp(10), zw = fp(20), zz = fp(30);
  {
    // (A, z), (B, zw), (A, zw), (B, z): z is point 0, zw point 1; both share set [z, zw].
    const std::vector<VerifierQuery> q = {query_at_point(A, z, fp(1)), query_at_point(B, zw, fp(2)),
                                          query_at_point(A, zw, fp(3)), query_at_point(B, z, fp(4))};
    auto g = group_opening_queries(q);
    ASSERT_TRUE(g.ok());
    ASSERT_EQ(g.value().point_sets, (std::vector<std::vector<Fp>>{{z, zw}}));
    ASSERT_EQ(g.value().commitments.size(), 2u);
    // The record points at the caller's own object, so that object must outlive the grouped
    // result.
    EXPECT_EQ(g.value().commitments[0].commitment.object, &A);
    EXPECT_EQ(g.value().commitments[0].evaluations, (std::vector<Fp>{fp(1), fp(3)}));
    // Evaluations follow the order of the point set, not of the queries: B was asked at zw first
    // with 2 and then at z with 4, yet the set [z, zw] gives 4, 2.
    EXPECT_EQ(g.value().commitments[1].evaluations, (std::vector<Fp>{fp(4), fp(2)}));
  }
  {
    // Sets numbered by first occurrence among the records; equal points at two addresses, and an
    // Msm, are separate commitments.
    const std::vector<VerifierQuery> q = {query_at_point(C, zz, fp(1)), query_at_point(A, z, fp(2)),
                                          query_at_point(A, zz, fp(3)), query_at_point(A_copy, zz, fp(4)),
                                          query_at_msm(M, zz, fp(5))};
    auto g = group_opening_queries(q);
    ASSERT_TRUE(g.ok());
    // zz is met first and becomes point 0, z becomes point 1. C needs zz alone and so opens set 0;
    // A needs both and opens set 1.
    EXPECT_EQ(g.value().point_sets, (std::vector<std::vector<Fp>>{{zz}, {zz, z}}));
    ASSERT_EQ(g.value().commitments.size(), 4u);
    EXPECT_EQ(g.value().commitments[1].set_index, 1u);
    EXPECT_EQ(g.value().commitments[1].evaluations, (std::vector<Fp>{fp(3), fp(2)}));
    EXPECT_EQ(g.value().commitments[2].set_index, 0u);
    EXPECT_EQ(g.value().commitments[3].commitment.kind, 1);
  }
  // The same commitment twice at one point is refused, even with equal values.
  const std::vector<VerifierQuery> twice = {query_at_point(A, z, fp(1)), query_at_point(A, z, fp(1))};
  EXPECT_EQ(group_opening_queries(twice).error(), OpeningFailure::Rejected);
  EXPECT_TRUE(group_opening_queries({}).value().commitments.empty());
}

namespace {
// Several polynomials opened at several points by the prover; the matching verifier queries.
struct MultiProof {
  std::vector<std::vector<Fp>> polys;
  std::vector<Fp> blinds;
  std::vector<SornaAffine> commitments;
  std::vector<Polynomial<Fp, Coeff>> holders;
  std::vector<std::pair<std::size_t, Fp>> opened;  // (poly, point)
  std::vector<std::uint8_t> proof;
  Msm as_msm = Msm(params());  // polynomial 3 given to the verifier as an Msm of two pieces
  MultiProof() {
    for (int i = 0; i < 4; ++i) {
      polys.push_back(rand_fps(8));
      blinds.push_back(rand_fp());
      commitments.push_back(commit(polys.back(), blinds.back()));
      holders.push_back({polys.back()});
    }
    const Fp x = rand_fp(), xw = rand_fp(), xv = rand_fp();
    // The order interleaves polynomials and points on purpose, and queries() walks this same list,
    // so prover and verifier see the claims in one order.
    opened = {{0, x}, {1, x}, {0, xw}, {2, xv}, {3, x}, {1, xw}, {2, x}};
    std::vector<ProverOpeningQuery> pq;
    // Takes addresses into holders, so that vector must be complete by now; a later push_back
    // could move its elements.
    for (const auto& [i, p] : opened) pq.push_back({p, {&holders[i], blinds[i]}, {}});
    std::mt19937_64 rng(5);
    TranscriptWriter w;
    if (prove_multi_opening(params(), rng, w, pq)) platform::panic("opening failed");
    proof = std::move(w).finish();
    // 3 = half + half, as an Msm of two commitments.
    std::vector<Fp> half = polys[3];
    // Halving both the coefficients and the blind makes h half of commitment 3, because the
    // commitment is linear in them.
    for (Fp& c : half) c *= fp(2).invert().value;
    const SornaAffine h = commit(half, blinds[3] * fp(2).invert().value);
    as_msm.add_term(fp(1), h);
    // The same point again merges into the first entry, so as_msm holds one term with scalar 2.
    as_msm.add_term(fp(1), h);
  }
  std::vector<VerifierQuery> queries(std::vector<Fp>& evals_store, bool msm_for_3) const {
    std::vector<VerifierQuery> q;
    evals_store.clear();
    // The values are stored in full before the first query is built, so none of them moves while
    // the queries are made.
    for (const auto& [i, p] : opened) evals_store.push_back(evaluate_coeffs_at(polys[i], p));
    for (std::size_t k = 0; k < opened.size(); ++k) {
      const auto& [i, p] = opened[k];
      q.push_back(msm_for_3 && i == 3 ? query_at_msm(as_msm, p, evals_store[k])
                                      : query_at_point(commitments[i], p, evals_store[k]));
    }
    return q;
  }
};
const MultiProof& multi() {
  static const MultiProof m;
  return m;
}
// Starts from an empty Msm, so the verdict depends on the queries and the proof alone. As with
// check, an error means unreadable and false means a failed sum.
platform::Result<bool, OpeningFailure> verify_multi(std::span<const std::uint8_t> proof,
                                                    std::span<const VerifierQuery> q) {
  TranscriptReader r(proof);
  auto g = multiopen_verify(params(), r, q, Msm(params()));
  if (!g.ok()) return platform::err(g.error());
  return into_msm(std::move(g).value()).evaluate();
}
}  // namespace

TEST(VerifierOpening, MultiPointOpeningsVerify) {
  const MultiProof& m = multi();
  std::vector<Fp> evals;
  for (bool as_msm : {false, true}) {
    SCOPED_TRACE(as_msm);
    const std::vector<VerifierQuery> q = m.queries(evals, as_msm);
    const std::size_t terms_before = m.as_msm.point_terms().size();
    auto ok = verify_multi(m.proof, q);
    ASSERT_TRUE(ok.ok());
    EXPECT_TRUE(ok.value());
    EXPECT_EQ(m.as_msm.point_terms().size(), terms_before);  // the referenced Msm is not modified
    EXPECT_EQ(m.as_msm.point_terms().begin()->second.scalar, fp(2));

    // A wrong claimed value, or two queries swapped within a point set, fails.
    std::vector<VerifierQuery> wrong = q;
    // Query 3 is polynomial 2 at xv.
    wrong[3].eval += Fp::one();
    EXPECT_FALSE(verify_multi(m.proof, wrong).value());
    std::vector<VerifierQuery> swapped = q;
    // Both claims remain true, but polynomials 0 and 1 share a point set and their order decides
    // how they are combined, so the sum no longer closes.
    std::swap(swapped[0], swapped[1]);
    EXPECT_FALSE(verify_multi(m.proof, swapped).value());
  }
  const std::vector<VerifierQuery> q = m.queries(evals, false);
  // Point sets here: {x, xw} for 0 and 1, {xv, x} for 2, {x} for 3: q' then three values.
  const std::size_t opening_start = 32 * (1 + 3);
  struct Case {
    const char* name;
    std::size_t length;
    OpeningFailure failure;
  };
  // A cut at 96 bytes loses the third set's value. Faults before byte 128 are Unreadable, even for
  // the point q', while a cut inside S comes from the inner-product part and is Rejected.
  for (const Case& c : std::vector<Case>{{"ends before q'", 0, OpeningFailure::Unreadable},
                                         {"one value short", opening_start - 32, OpeningFailure::Unreadable},
                                         {"ends inside S", opening_start + 10, OpeningFailure::Rejected}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verify_multi(std::span(m.proof.data(), c.length), q).error(), c.failure);
  }
  std::vector<std::uint8_t> t = m.proof;
  std::fill_n(t.begin(), 32, 0);  // q' at infinity
  EXPECT_EQ(verify_multi(t, q).error(), OpeningFailure::Unreadable);
  std::vector<VerifierQuery> dup = q;
  dup.push_back(q[0]);
  ProofCursor cursor{m.proof, 0};
  TranscriptReader r(cursor);
  EXPECT_EQ(multiopen_verify(params(), r, dup, Msm(params())).error(), OpeningFailure::Rejected);
  EXPECT_EQ(cursor.position, 0u);  // refused before anything is read
}

TEST(VerifierOpening, EmptyQueryListOpensTheCallersMsmPlusQPrimeAtX3) {
  // With no queries the claim is M + q' at x3 with value 0; here M is empty and q' = r W commits
  // to the zero polynomial.
  std::mt19937_64 rng(3);
  // The writer replays the verifier's steps by hand: two challenges, q', x3, no set values, one
  // more challenge, then the inner-product proof. The unused challenges must still be drawn to
  // keep both transcripts in step.
  TranscriptWriter w;
  (void)w.challenge_scalar();
  (void)w.challenge_scalar();
  const Fp r = rand_fp();
  const std::vector<Fp> zero(8, Fp::zero());
  ASSERT_FALSE(w.write_point(commit(zero, r)).has_value());
  const Fp x3 = w.challenge_scalar();
  (void)w.challenge_scalar();
  // Opens the zero polynomial with blind r, the same pair that q' commits to, at the x3 drawn
  // after q' was written.
  ASSERT_FALSE(prove_inner_product(params(), rng, w, zero, r, x3).has_value());
  const std::vector<std::uint8_t> proof = std::move(w).finish();
  auto res = verify_multi(proof, {});
  ASSERT_TRUE(res.ok());
  EXPECT_TRUE(res.value());
}
