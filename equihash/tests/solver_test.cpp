#include "equihash/solver.hpp"

#include <gtest/gtest.h>

#include "equihash/verify.hpp"
#include "support.hpp"

namespace equihash {
namespace {

TEST(SolvePow, SolutionsVerifyAreAscendingAndCounterWraps) {
  const auto& s = test::solved_200_9();
  ASSERT_FALSE(s.solutions.empty());
  // Started at 2^64 - 1: the first attempt used counter 0; a few more may have followed.
  EXPECT_LT(s.counter, 64u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(s.nonce[i], static_cast<std::uint8_t>(s.counter >> (8 * i))) << i;
  for (std::size_t i = 8; i < 32; ++i) EXPECT_EQ(s.nonce[i], 0xC0 + i) << i;  // untouched
  for (std::size_t i = 0; i < s.solutions.size(); ++i) {
    EXPECT_EQ(s.solutions[i].size(), kSolutionBytes200_9);
    EXPECT_TRUE(check_solution(200, 9, s.input, s.nonce, s.solutions[i]).ok()) << i;
    if (i > 0) {
      EXPECT_LT(s.solutions[i - 1], s.solutions[i]);
    }
  }
}

// The plain four-callback path (clone, update, finalize, free per block) finds the same solutions as
// the batch path the driver uses.
TEST(CollisionSolver, PlainCallbacksFindTheSameSolutions) {
  const auto& s = test::solved_200_9();
  Blake2bState st = equihash_hash_state(200, 9, 50);
  st.update(s.input).update(s.nonce);
  HashCallbacks plain = blake2b_callbacks();
  plain.hash_blocks = nullptr;
  CollisionSolver* solver = solver_new(plain);
  const auto found = run_solver(solver, st);
  // A second run on the same solver starts from clean counters and finds the same again.
  EXPECT_EQ(run_solver(solver, st), found);
  solver_free(solver);
  std::vector<std::vector<std::uint8_t>> minimal;
  for (const auto& f : found) minimal.push_back(solution_to_minimal(f));
  // Solutions come back ordered by index sequence; minimal forms compare in the same order, since
  // packing keeps every index at a fixed bit position most significant bit first.
  EXPECT_EQ(minimal, s.solutions);
}

TEST(CollisionSolver, BadRoundNumbersPanic) {
  CollisionSolver* solver = solver_new(blake2b_callbacks());
  EXPECT_THROW(solver_round_odd(solver, 2), platform::Panic);
  EXPECT_THROW(solver_round_even(solver, 9), platform::Panic);
  EXPECT_THROW(solver_round_zero(solver), platform::Panic);  // no hash state yet
  solver_free(solver);
}

}  // namespace
}  // namespace equihash
