#include "vird2_proofs_test_support/test_util.hpp"
#include "vird2_proofs/domain.hpp"
#include "vird2_proofs/query_sets.hpp"
#include "vird2_proofs/transcript.hpp"

using namespace vird2_proofs;
using vird2_test::fp;

namespace {
// Verifier queries over commitment objects A..D (kind 0).
int objects[4];
VerifierOpeningQuery vq(int obj, std::uint64_t point, std::uint64_t eval, std::uint8_t kind = 0) {
  return {fp(point), CommitmentRef{kind, &objects[obj]}, fp(eval)};
}
}  // namespace

TEST(QuerySets, GroupsCommitmentsByPointSet) {
  // Points: x = 10 (index 0), y = 20 (index 1).
  const std::vector<VerifierOpeningQuery> q = {vq(0, 10, 1), vq(1, 20, 2), vq(1, 10, 3),
                                               vq(2, 20, 4), vq(2, 10, 5), vq(3, 20, 6)};
  const auto r = build_query_sets(q);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->commitments.size(), 4u);
  struct Want {
    int obj;
    std::size_t set;
    std::vector<std::size_t> points;
    std::vector<Fp> evals;
  };
  const Want want[] = {{0, 0, {0}, {fp(1)}},
                       {1, 1, {1, 0}, {fp(3), fp(2)}},  // own query order, evaluations in point order
                       {2, 1, {1, 0}, {fp(5), fp(4)}},
                       {3, 2, {1}, {fp(6)}}};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& c = r->commitments[i];
    EXPECT_EQ(c.commitment.object, &objects[want[i].obj]);
    EXPECT_EQ(c.set_index, want[i].set);
    EXPECT_EQ(c.point_indices, want[i].points);
    EXPECT_EQ(c.evaluations, want[i].evals);
  }
  EXPECT_EQ(r->point_sets, (std::vector<std::vector<Fp>>{{fp(10)}, {fp(10), fp(20)}, {fp(20)}}));

  // Point numbering follows first appearance, not value: a larger point seen first is point 0.
  const std::vector<VerifierOpeningQuery> q2 = {vq(0, 99, 1), vq(0, 5, 2), vq(1, 5, 3)};
  const auto r2 = build_query_sets(q2);
  ASSERT_TRUE(r2.has_value());
  EXPECT_EQ(r2->commitments[0].point_indices, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(r2->commitments[1].set_index, 1u);
  EXPECT_EQ(r2->point_sets, (std::vector<std::vector<Fp>>{{fp(99), fp(5)}, {fp(5)}}));
}

TEST(QuerySets, EdgeCases) {
  const auto empty = build_query_sets(std::vector<VerifierOpeningQuery>{});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->commitments.empty());
  EXPECT_TRUE(empty->point_sets.empty());

  // A second query of one commitment at one point: absent, even with the same evaluation.
  EXPECT_FALSE(build_query_sets(std::vector{vq(0, 1, 7), vq(0, 2, 8), vq(0, 1, 7)}).has_value());
  // Separately produced equal points are one point.
  EXPECT_FALSE(build_query_sets(std::vector{vq(0, 3, 1), vq(0, 3, 2)}).has_value());
  // The same object under two kinds is two commitments.
  const auto kinds = build_query_sets(std::vector{vq(0, 1, 1, 0), vq(0, 1, 2, 1)});
  ASSERT_TRUE(kinds.has_value());
  EXPECT_EQ(kinds->commitments.size(), 2u);
  EXPECT_EQ(kinds->point_sets.size(), 1u);

  // Prover kind: the blind is no part of identity and the first one is kept.
  Polynomial<Fp, Coeff> p{{fp(1)}}, s{{fp(2)}};
  const std::vector<ProverOpeningQuery> pq = {{fp(4), {&p, fp(11)}}, {fp(5), {&p, fp(12)}}, {fp(4), {&s, fp(13)}}};
  const auto pr = build_query_sets(pq);
  ASSERT_TRUE(pr.has_value());
  ASSERT_EQ(pr->commitments.size(), 2u);
  EXPECT_EQ(pr->commitments[0].commitment.blind, fp(11));
  EXPECT_EQ(pr->commitments[0].evaluations.size(), 2u);
  EXPECT_EQ(pr->commitments[1].set_index, 1u);  // {4} is a subset of {4, 5} but a set of its own
  EXPECT_EQ(pr->point_sets, (std::vector<std::vector<Fp>>{{fp(4), fp(5)}, {fp(4)}}));
  const std::vector<ProverOpeningQuery> dup = {{fp(4), {&p, fp(11)}}, {fp(4), {&p, fp(12)}}};
  EXPECT_FALSE(build_query_sets(dup).has_value());
}

namespace {
// A query sequence that counts how often it is walked, as a lazily produced sequence would see it.
struct CountingQueries {
  using value_type = VerifierOpeningQuery;
  std::vector<VerifierOpeningQuery> items;
  mutable int walks = 0;
  auto begin() const {
    ++walks;
    return items.begin();
  }
  auto end() const { return items.end(); }
};
}  // namespace

TEST(QuerySets, WalksTheSequenceExactlyTwice) {
  const CountingQueries cases[] = {
      {{}},
      {{vq(0, 10, 1), vq(1, 20, 2), vq(1, 10, 3)}},
      {{vq(0, 1, 7), vq(0, 1, 7)}},  // absent result: the second walk stops early but still counts once
  };
  for (const CountingQueries& c : cases) {
    (void)build_query_sets(c);
    EXPECT_EQ(c.walks, 2) << c.items.size() << " queries";
  }
}

TEST(LookupEvaluations, ReadsFiveScalarsOrFailsAtTheFirstBadOne) {
  TranscriptWriter w;
  for (std::uint64_t v = 1; v <= 5; ++v) w.write_scalar(fp(v));
  const std::vector<std::uint8_t> proof = w.proof();
  const LookupCommittedView committed{};
  {
    TranscriptReader r(proof);
    auto e = lookup_read_evaluations(committed, r);
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e->product_at_x, fp(1));
    EXPECT_EQ(e->product_at_next, fp(2));
    EXPECT_EQ(e->input_at_x, fp(3));
    EXPECT_EQ(e->input_at_prev, fp(4));
    EXPECT_EQ(e->table_at_x, fp(5));
    EXPECT_EQ(r.remaining(), 0u);
  }
  // Truncated inside the third scalar.
  {
    const std::vector<std::uint8_t> cut(proof.begin(), proof.begin() + 64 + 10);
    TranscriptReader r(cut);
    auto e = lookup_read_evaluations(committed, r);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().kind, IoError::Kind::UnexpectedEof);
  }
  // A non-canonical third scalar (the modulus itself, and all ones), nothing read after it.
  for (int variant = 0; variant < 2; ++variant) {
    std::vector<std::uint8_t> bad = proof;
    for (std::size_t i = 0; i < 32; ++i) bad[64 + i] = 0xff;
    if (variant == 0) {
      const Fp m1 = fp(0) - fp(1);  // p - 1, plus one in the lowest byte gives p
      auto b = m1.to_bytes();
      b[0] = static_cast<std::uint8_t>(b[0] + 1);
      std::copy(b.begin(), b.end(), bad.begin() + 64);
    }
    TranscriptReader r(bad);
    auto e = lookup_read_evaluations(committed, r);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().message, "invalid field element encoding in proof");
    EXPECT_EQ(r.remaining(), 64u);
  }
  // The reader absorbs exactly what the writer did.
  TranscriptReader r(proof);
  ASSERT_TRUE(lookup_read_evaluations(committed, r).ok());
  EXPECT_EQ(r.state_digest(), w.state_digest());
}

TEST(CosetPowers, DependOnlyOnTheGlobalIndex) {
  const Fp c1 = fp(3), c2 = fp(5);
  std::vector<Fp> whole = {fp(1), fp(1), fp(1), fp(1), fp(1), fp(1), fp(1)};
  std::vector<Fp> split = whole;
  coset_power_chunk(whole, 0, c1, c2);
  EXPECT_EQ(whole, (std::vector<Fp>{fp(1), c1, c2, fp(1), c1, c2, fp(1)}));
  coset_power_chunk(std::span<Fp>(split).subspan(0, 4), 0, c1, c2);
  coset_power_chunk(std::span<Fp>(split).subspan(4), 4, c1, c2);
  EXPECT_EQ(split, whole);
}
