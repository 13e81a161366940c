#include "equihash/solver.hpp"

#include <gtest/gtest.h>

#include "equihash/verify.hpp"
#include "platform/hex.hpp"
#include "platform/sha256.hpp"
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

// The solver's table layout and loop order are free to change for speed, but which pairs it keeps
// when a bucket or rest list overflows decides the solution set: pin the set for the fixture.
TEST(SolvePow, FindsThePinnedSolutions) {
  const auto& s = test::solved_200_9();
  std::vector<std::uint8_t> all;
  for (const auto& sol : s.solutions) all.insert(all.end(), sol.begin(), sol.end());
  EXPECT_EQ(s.counter, 0u);
  EXPECT_EQ(s.solutions.size(), 1u);
  EXPECT_EQ(platform::hex_encode(platform::sha256(all)), "edf926d3a6f88c5adaa90736137c5e2e0599a887aade9dc47642289091964845");
}

// The discarded-work counters of each round of one run (the fixture's first attempt), pinned too:
// they change whenever the order in which pairs are found or slots claimed changes.
TEST(CollisionSolver, RoundStatisticsArePinned) {
  const auto& s = test::solved_200_9();
  ASSERT_EQ(s.counter, 0u);
  Blake2bState st = equihash_hash_state(200, 9, 50);
  st.update(s.input).update(s.nonce);
  CollisionSolver* solver = solver_new(blake2b_callbacks());
  solver_set_state(solver, &st);
  std::vector<std::uint64_t> equal_last;
  auto take = [&] {
    const SolverStats x = solver_stats(solver);
    EXPECT_EQ(x.full_bucket, 0u);
    EXPECT_EQ(x.full_rest_list, 0u);
    equal_last.push_back(x.equal_last_unit);
    solver_clear_counters(solver);
  };
  solver_round_zero(solver);
  take();
  for (std::uint32_t r = 1; r <= 8; ++r) {
    if (r % 2 == 1)
      solver_round_odd(solver, r);
    else
      solver_round_even(solver, r);
    take();
  }
  solver_round_final(solver);
  take();
  EXPECT_EQ(equal_last, (std::vector<std::uint64_t>{0, 0, 0, 9, 9, 12, 24, 45, 121, 0}));
  EXPECT_EQ(solver_solution_count(solver), 1u);
  solver_free(solver);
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
