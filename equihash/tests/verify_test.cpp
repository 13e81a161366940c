/*
 * Tests check_solution from the parameter rules up to a solved (200, 9) fixture. The fast check is
 * compared with reference_check, which walks the tree plainly, on solutions damaged in seven ways.
 * Most of that runs on tiny (48, 5) trees, found once by an exhaustive search and shared through
 * tiny(); a shorter run uses the (200, 9) solution. Index lists are edited in unpacked form and
 * packed again with solution_to_minimal before each check.
 */
#include "equihash/verify.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "support.hpp"

namespace equihash {
namespace {

using test::fast_check;
using test::reference_check;
using K = SolutionErrorKind;

// Both strings are compared in full, so rewording an error fails here.
TEST(SolutionError, Texts) {
  const std::pair<K, const char*> cases[] = {
      {K::BadParameters, "invalid parameters"},
      {K::NoCollision, "invalid collision length between StepRows"},
      {K::WrongOrder, "Index tree incorrectly ordered"},
      {K::RepeatedIndex, "duplicate indices"},
      {K::NonZeroRoot, "root hash of tree is non-zero"},
  };
  for (const auto& [kind, text] : cases) {
    EXPECT_STREQ(SolutionError{kind}.kind_text(), text);
    EXPECT_EQ(SolutionError{kind}.message(), std::string("Invalid solution: ") + text);
  }
}

// The width c is n / (k + 1), and must be a whole number from 8 to 24. For (200, 9) it is 200 / 10
// = 20.
TEST(CheckSolution, ParameterTest) {
  const std::vector<std::uint8_t> in(108), nonce(32);
  // Boundary shapes of each rule.
  EXPECT_TRUE(params_valid(200, 9));
  EXPECT_TRUE(params_valid(48, 5));    // c = 8, smallest width
  EXPECT_TRUE(params_valid(144, 5));   // c = 24, largest width
  EXPECT_TRUE(params_valid(512, 31));  // n at its bound, c = 16
  // 200 does not divide by k + 1 = 3; two lines down it does not divide by 9 either.
  EXPECT_FALSE(params_valid(200, 2));
  EXPECT_FALSE(params_valid(201, 9));
  EXPECT_FALSE(params_valid(200, 8));
  EXPECT_FALSE(params_valid(520, 12));  // n above 512 (c = 40 too)
  EXPECT_FALSE(params_valid(528, 21));  // n above 512 with c = 24
  EXPECT_FALSE(params_valid(56, 7));    // c = 7
  EXPECT_FALSE(params_valid(200, 7));   // c = 25
  EXPECT_FALSE(params_valid(0, 3));
  EXPECT_FALSE(params_valid(8, 7));
  // Every rejected shape reaches check_solution as BadParameters, never an assertion.
  for (const auto& [n, k] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {200, 2}, {201, 9}, {200, 8}, {520, 12}, {528, 21}, {56, 7}, {200, 7}, {1024, 127}, {0, 3}, {16, 1}}) {
    // 36 and 1344 bytes are the correct lengths for (48, 5) and (200, 9), so a plausible length
    // must not hide bad parameters.
    for (const std::size_t len : {0u, 36u, 1344u}) {
      const std::vector<std::uint8_t> sol(len);
      EXPECT_EQ(fast_check(n, k, in, nonce, sol), K::BadParameters) << n << "," << k << " len " << len;
    }
  }
}

TEST(CheckSolution, WrongLengthIsBadParameters) {
  const std::vector<std::uint8_t> in(108), nonce(32);
  // The right length is 512 indices of 21 bits, 10752 bits or 1344 bytes; the list includes one
  // byte less and one byte more.
  for (const std::size_t len : {0u, 1343u, 1345u, 2048u})
    EXPECT_EQ(fast_check(200, 9, in, nonce, std::vector<std::uint8_t>(len)), K::BadParameters) << len;
  // Huge k with valid widths: the expected length does not overflow into a match.
  EXPECT_EQ(fast_check(512, 63, in, nonce, std::vector<std::uint8_t>(0)), K::BadParameters);
}

// With every index 0, both halves of each node hash alike and XOR to zero, so the collisions hold.
// Equal first indices must be reported as a repeat, not as wrong order.
TEST(CheckSolution, AllZeroSolutionIsRepeatedIndex) {
  const std::vector<std::uint8_t> in(108, 1), nonce(32, 2), sol(1344, 0);
  EXPECT_EQ(fast_check(200, 9, in, nonce, sol), K::RepeatedIndex);
  EXPECT_EQ(reference_check(200, 9, in, nonce, sol), K::RepeatedIndex);
}

// ---- Tiny parameters: every kind, including a tree whose collisions hold but whose root is not zero.

struct Tiny {
  std::vector<std::uint8_t> input, nonce;
  test::TinyTrees trees;
};

// Tries nonces in a fixed order until one search yields both kinds of tree, so each run of the
// tests sees the same fixture. The static keeps the search to once per binary.
const Tiny& tiny() {
  static const Tiny t = [] {
    Tiny r;
    r.input = {'t', 'i', 'n', 'y'};
    for (std::uint8_t attempt = 0;; ++attempt) {
      r.nonce = {attempt, 0x55};
      r.trees = test::wagner(Params{48, 5}, r.input, r.nonce);
      if (!r.trees.valid.empty() && !r.trees.nonzero.empty()) return r;
    }
  }();
  return t;
}

TEST(CheckSolution, TinyParametersEveryKind) {
  const Tiny& t = tiny();
  const Params p{48, 5};
  const auto valid = t.trees.valid[0];
  const auto ok = solution_to_minimal(p, valid);
  // 32 indices of c + 1 = 9 bits are 288 bits, or 36 bytes.
  ASSERT_EQ(ok.size(), 36u);
  EXPECT_EQ(fast_check(48, 5, t.input, t.nonce, ok), std::nullopt);

  EXPECT_EQ(fast_check(48, 5, t.input, t.nonce, solution_to_minimal(p, t.trees.nonzero[0])), K::NonZeroRoot);

  auto swapped = valid;  // halves of the root exchanged
  // Each half stays a valid subtree and XOR does not care about order, so only the ordering test
  // at the root can fail.
  std::rotate(swapped.begin(), swapped.begin() + 16, swapped.end());
  EXPECT_EQ(fast_check(48, 5, t.input, t.nonce, solution_to_minimal(p, swapped)), K::WrongOrder);

  auto copied = valid;  // left subtree copied over the right one: collisions hold, indices repeat
  std::copy(copied.begin(), copied.begin() + 16, copied.begin() + 16);
  EXPECT_EQ(fast_check(48, 5, t.input, t.nonce, solution_to_minimal(p, copied)), K::RepeatedIndex);

  auto other_nonce = t.nonce;
  other_nonce[1] ^= 1;
  // No kind is named: with digits of only 8 bits some collisions can still hold by chance, so the
  // first failing test depends on the data.
  EXPECT_NE(fast_check(48, 5, t.input, other_nonce, ok), std::nullopt);
  EXPECT_EQ(fast_check(48, 5, t.input, std::vector<std::uint8_t>{}, ok), reference_check(48, 5, t.input, {}, ok));
}

// Mutations of valid trees: the fast check must report what the plain check reports.
void compare_on_mutations(const Params& p, std::span<const std::uint8_t> input, std::span<const std::uint8_t> nonce,
                          const std::vector<std::uint32_t>& base, int rounds, unsigned seed) {
  // The base must be a valid solution with 2^k indices, since the counts at the end require some
  // rounds to pass.
  SCOPED_TRACE(seed);
  std::mt19937 rng(seed);
  const std::uint32_t count = static_cast<std::uint32_t>(base.size());
  // The index count is a power of two, so subtracting one gives a mask: 512 - 1 = 511 for (48, 5).
  // Masked values still fit the packed index width.
  const std::uint32_t mask = static_cast<std::uint32_t>(p.index_count() - 1);
  std::map<K, int> seen;
  int passes = 0;
  for (int round = 0; round < rounds; ++round) {
    auto v = base;
    const int kind = round % 7;
    // The two positions may coincide, in which case an exchange or a copy leaves the tree as it
    // was.
    const std::uint32_t a = rng() % count, b = rng() % count;
    const std::uint32_t level = 1 + rng() % p.k;  // a node of 2^level leaves
    // Aligning start to size makes the range exactly one node: with 32 leaves and level 3, size is
    // 8 and start is 0, 8, 16 or 24.
    const std::uint32_t size = 1u << level, start = (rng() % (count / size)) * size;
    switch (kind) {
      case 0: v[a] = rng() & mask; break;                   // one index changed
      case 1: std::swap(v[a], v[b]); break;                 // two indices exchanged
      case 2: std::rotate(v.begin() + start, v.begin() + start + size / 2, v.begin() + start + size); break;
      case 3: std::copy(v.begin() + start, v.begin() + start + size / 2, v.begin() + start + size / 2); break;
      case 4: v[a] = v[b]; break;                           // a repeat anywhere
      case 5: v[a] ^= 1; break;                             // the neighbour sharing its digest
      case 6: v[a] = v[b] = v[(a + b / 2 + 1) % count]; break;  // one index three times
    }
    // Rounds 0, 13, 26 and so on drop the mutation, so acceptance is compared too and passes
    // cannot stay at zero for a valid base.
    if (round % 13 == 0) v = base;
    const auto sol = solution_to_minimal(p, v);
    const auto want = reference_check(p.n, p.k, input, nonce, sol);
    ASSERT_EQ(fast_check(p.n, p.k, input, nonce, sol), want) << "round " << round;
    if (want) ++seen[*want]; else ++passes;
  }
  // The mutations reach the tree's three node tests, not just the first.
  EXPECT_GT(seen[K::NoCollision], 0);
  EXPECT_GT(seen[K::WrongOrder], 0);
  EXPECT_GT(seen[K::RepeatedIndex], 0);
  EXPECT_GT(passes, 0);
}

TEST(CheckSolution, FastCheckAgreesWithPlainCheckTiny) {
  const Tiny& t = tiny();
  for (std::size_t i = 0; i < std::min<std::size_t>(t.trees.valid.size(), 3); ++i)
    compare_on_mutations(Params{48, 5}, t.input, t.nonce, t.trees.valid[i], 3000, 100 + i);
  // These trees are not used as a base for mutations, because their unchanged rounds would fail at
  // the root instead of passing.
  for (std::size_t i = 0; i < std::min<std::size_t>(t.trees.nonzero.size(), 3); ++i) {
    const auto sol = solution_to_minimal(Params{48, 5}, t.trees.nonzero[i]);
    EXPECT_EQ(reference_check(48, 5, t.input, t.nonce, sol), K::NonZeroRoot);
  }
}

TEST(CheckSolution, FastCheckAgreesWithPlainCheckAt200_9) {
  const auto& s = test::solved_200_9();
  ASSERT_FALSE(s.solutions.empty());
  const auto base = *minimal_to_indices(200, 9, s.solutions[0]);
  // 240 rounds reach each of the seven mutations 34 or 35 times, counting the rounds that then
  // restore the base.
  compare_on_mutations(kParams200_9, s.input, s.nonce, base, 240, 9);
}

TEST(CheckSolution, SolvedHeaderKinds) {
  const auto& s = test::solved_200_9();
  ASSERT_FALSE(s.solutions.empty());
  const auto& sol = s.solutions[0];
  EXPECT_TRUE(check_solution(200, 9, s.input, s.nonce, sol).ok());

  auto idx = *minimal_to_indices(200, 9, sol);
  auto changed = idx;
  // Bit 16 lies inside the 21-bit index, so packing keeps the change. The leaf now takes its hash
  // from another digest and no longer collides with its sibling.
  changed[300] ^= 0x10000;  // one 21-bit index changed
  EXPECT_EQ(fast_check(200, 9, s.input, s.nonce, solution_to_minimal(changed)), K::NoCollision);

  // Exchanging the halves of any node is caught, at every level.
  for (std::uint32_t level = 1; level <= 9; ++level) {
    auto v = idx;
    // Picks the last node of the level: start is 510 for size 2, 256 for size 256 and 0 for the
    // whole tree.
    const std::uint32_t size = 1u << level, start = (511 / size) * size % 512;
    std::rotate(v.begin() + start, v.begin() + start + size / 2, v.begin() + start + size);
    EXPECT_EQ(fast_check(200, 9, s.input, s.nonce, solution_to_minimal(v)), K::WrongOrder) << level;
  }

  auto other_nonce = s.nonce;
  // The nonce enters every leaf hash, so one flipped bit disturbs the whole tree; the input byte
  // below does the same.
  other_nonce[31] ^= 0x80;
  EXPECT_EQ(fast_check(200, 9, s.input, other_nonce, sol), K::NoCollision);
  auto other_input = s.input;
  other_input[0] ^= 1;
  EXPECT_EQ(fast_check(200, 9, other_input, s.nonce, sol), K::NoCollision);

  EXPECT_EQ(fast_check(200, 9, s.input, s.nonce, std::span(sol).first(1343)), K::BadParameters);
  auto longer = sol;
  longer.push_back(0);
  EXPECT_EQ(fast_check(200, 9, s.input, s.nonce, longer), K::BadParameters);
  EXPECT_EQ(fast_check(200, 8, s.input, s.nonce, sol), K::BadParameters);
}

}  // namespace
}  // namespace equihash
