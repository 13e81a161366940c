/*
 * Pins the exact debug text of a lookup argument, and the state a transcript reader is left in
 * when a proof ends early.
 */
#include "vird2_proofs_test_support/test_util.hpp"
#include "vird2_proofs/verifier.hpp"

using namespace vird2_proofs;
using vird2_test::fp;

TEST(VerifierSupport, LookupArgumentDebugViewIsPartOfTheKeyText) {
  LookupArgument l;
  l.input_expressions.push_back(Expression::query(ColumnType::Advice, 0, 1, 0));
  l.table_expressions.push_back(Expression::query(ColumnType::Fixed, 2, 3, -1));
  EXPECT_EQ(debug(l),
            "Argument { input_expressions: [Advice { query_index: 0, column_index: 1, rotation: Rotation(0) }], "
            "table_expressions: [Fixed { query_index: 2, column_index: 3, rotation: Rotation(-1) }] }");
}

TEST(VerifierSupport, LookupEvaluationsCutInsideTheThirdKeepTwoAbsorbed) {
  TranscriptWriter w;
  for (std::uint64_t v = 1; v <= 5; ++v) w.write_scalar(fp(v));
  // A scalar takes 32 bytes, so 64 + 5 bytes hold scalars 1 and 2 whole and five bytes of scalar
  // 3.
  const std::vector<std::uint8_t> cut(w.proof().begin(), w.proof().begin() + 64 + 5);
  TranscriptReader r(cut);
  auto e = read_lookup_evaluations(LookupCommitments{}, r);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().kind, PlonkError::Kind::Transcript);
  EXPECT_EQ(e.error().message_text, "failed to fill whole buffer");
  // The broken third scalar must leave no trace in the digest, though its five bytes are consumed
  // and nothing remains.
  TranscriptWriter two;
  two.absorb_scalar(fp(1));
  two.absorb_scalar(fp(2));
  EXPECT_EQ(r.state_digest(), two.state_digest());
  EXPECT_EQ(r.remaining(), 0u);
}
