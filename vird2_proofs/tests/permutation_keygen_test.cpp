/*
 * Joins cells through permutation_assembly_copy and checks the cycles that result, then the
 * labels, commitments and proving forms computed from those cycles. A cell is a pair of column
 * position and row, and each test makes its copies first, since permuted_labels,
 * permutation_build_vk and permutation_build_pk read the assembly as it stands when called. The
 * cycles are checked by walking next_in_cycle and against a separate union-find; the keys are
 * checked by recomputing each commitment from the labels.
 */
#include <map>
#include <random>

#include "vird2_proofs_test_support/test_util.hpp"
#include "vird2_proofs/permutation.hpp"
#include "test_columns.hpp"

using namespace vird2_proofs;
using vird2_test::fp;

namespace {

using vird2_columns_test::A0;
using vird2_columns_test::A1;
using vird2_columns_test::F0;
using vird2_columns_test::I0;

// A column's position in this list is the column number in every PermutationCell below: A0 is 0,
// F0 is 1 and I0 is 2. A1 is left out on purpose, so that it can stand for a column the argument
// does not know.
PermutationArgument three_columns() { return PermutationArgument{{A0, F0, I0}}; }

// Walks every cycle: it closes after cycle_size steps of its distinguished cell, every cell on the way
// carries the same id, and the id's cell lies on it.
void expect_cycle_invariants(const PermutationAssembly& a) {
  for (std::size_t c = 0; c < a.columns().size(); ++c)
    for (std::size_t r = 0; r < a.rows(); ++r) {
      const PermutationCell id = a.cycle_id(c, r);
      // The size is asked of the id's cell rather than of (c, r), because the id is the cell that
      // speaks for the whole cycle.
      const std::size_t size = a.cycle_size(id.column, id.row);
      PermutationCell cur{c, r};
      bool saw_id = false;
      // Bounding the walk by the size keeps a broken successor chain from looping forever; it
      // shows up afterwards as a walk that did not return to its start.
      for (std::size_t step = 0; step < size; ++step) {
        // ASSERT macros return from the enclosing function, so a failure here ends this void
        // helper but not the test that called it.
        ASSERT_EQ(a.cycle_id(cur.column, cur.row), id);
        saw_id |= cur == id;
        cur = a.next_in_cycle(cur.column, cur.row);
      }
      ASSERT_EQ(cur, (PermutationCell{c, r})) << "cycle of (" << c << ", " << r << ") does not close";
      ASSERT_TRUE(saw_id);
    }
}

}  // namespace

TEST(PermutationAssembly, MergesSmallerIntoLarger) {
  PermutationAssembly a(8, three_columns());
  // Equal sizes: the left cell's cycle absorbs the right one and the two cells point at each other.
  ASSERT_TRUE(permutation_assembly_copy(a, A0, 1, F0, 2).ok());
  // Both cells start as cycles of size one. On this tie the left cell (0, 1) gives the id, and the
  // joined size is 2.
  EXPECT_EQ(a.cycle_id(0, 1), (PermutationCell{0, 1}));
  EXPECT_EQ(a.cycle_id(1, 2), (PermutationCell{0, 1}));
  EXPECT_EQ(a.cycle_size(0, 1), 2u);
  EXPECT_EQ(a.next_in_cycle(0, 1), (PermutationCell{1, 2}));
  EXPECT_EQ(a.next_in_cycle(1, 2), (PermutationCell{0, 1}));

  // A one-cell cycle on the left copied into the larger cycle on the right: the right id wins.
  ASSERT_TRUE(permutation_assembly_copy(a, I0, 5, F0, 2).ok());
  // Size decides before side does: (2, 5) is the left argument but has size 1 against 2, so it
  // takes the id (0, 1) and the size grows to 3.
  EXPECT_EQ(a.cycle_id(2, 5), (PermutationCell{0, 1}));
  EXPECT_EQ(a.cycle_size(0, 1), 3u);

  // Copies of joined cells, and of a cell to itself, change nothing.
  const PermutationAssembly before = a;
  // Both cells already carry the id (0, 1). Joining works by exchanging successors, and exchanging
  // them inside one cycle would split it, so a copy within a cycle must leave everything as it
  // was.
  ASSERT_TRUE(permutation_assembly_copy(a, A0, 1, I0, 5).ok());
  ASSERT_TRUE(permutation_assembly_copy(a, F0, 2, F0, 2).ok());
  ASSERT_TRUE(permutation_assembly_copy(a, A0, 7, A0, 7).ok());
  for (std::size_t c = 0; c < 3; ++c)
    for (std::size_t r = 0; r < 8; ++r) {
      EXPECT_EQ(a.next_in_cycle(c, r), before.next_in_cycle(c, r));
      EXPECT_EQ(a.cycle_id(c, r), before.cycle_id(c, r));
    }
  expect_cycle_invariants(a);
}

TEST(PermutationAssembly, RejectsForeignColumnsAndRowsWithoutChange) {
  PermutationAssembly a(8, three_columns());
  ASSERT_TRUE(permutation_assembly_copy(a, A0, 0, F0, 0).ok());
  // l and lr are the left column and row, r and rr the right ones. The reported column is compared
  // just for ColumnNotInPermutation, so the bounds cases leave it empty.
  struct Case {
    Column l;
    std::size_t lr;
    Column r;
    std::size_t rr;
    PlonkError::Kind kind;
    Column reported;
  };
  // With 8 rows the valid ones are 0 to 7, so row 8 is the first one out of range; it is tried
  // once on the right and once on the left.
  const Case cases[] = {
      {A1, 0, A0, 0, PlonkError::Kind::ColumnNotInPermutation, A1},
      {A0, 0, A1, 0, PlonkError::Kind::ColumnNotInPermutation, A1},
      {fixed_column(7), 0, A1, 0, PlonkError::Kind::ColumnNotInPermutation, fixed_column(7)},  // left first
      {advice_column(0), 0, Column{0, ColumnType::Instance}, 8, PlonkError::Kind::BoundsFailure, {}},
      {A0, 8, F0, 0, PlonkError::Kind::BoundsFailure, {}},
  };
  for (const Case& c : cases) {
    auto r = permutation_assembly_copy(a, c.l, c.lr, c.r, c.rr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind);
    if (c.kind == PlonkError::Kind::ColumnNotInPermutation) {
      EXPECT_EQ(r.error().column, c.reported);
    }
  }
  // The cycle made before the failed copies still has its 2 cells, and (2, 7) is still its own id,
  // so no rejected copy left a partial join behind.
  EXPECT_EQ(a.cycle_size(0, 0), 2u);
  EXPECT_EQ(a.cycle_id(2, 7), (PermutationCell{2, 7}));
  ASSERT_TRUE(permutation_assembly_copy(a, I0, 7, A0, 0).ok());  // still usable
  EXPECT_EQ(a.cycle_size(0, 0), 3u);
  expect_cycle_invariants(a);
}

TEST(PermutationAssembly, RandomCopiesKeepThePartitionOfAUnionFind) {
  const std::uint64_t seed = 0xc0ffee;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  const std::size_t n = 16, cols = 3;
  PermutationAssembly a(n, three_columns());
  std::vector<std::size_t> parent(n * cols);
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  // Finds the root while halving the path: each step points x at its grandparent. It writes to
  // parent, but never changes which root a cell has.
  auto find = [&](std::size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  const Column columns[] = {A0, F0, I0};
  for (int i = 0; i < 40; ++i) {
    // The four draws are separate declarators and so run left to right, which makes the seed alone
    // fix the sequence of copies.
    const std::size_t lc = rng() % cols, lr = rng() % n, rc = rng() % cols, rr = rng() % n;
    ASSERT_TRUE(permutation_assembly_copy(a, columns[lc], lr, columns[rc], rr).ok());
    // A cell is flattened to column * n + row. The roots chosen here need not match the assembly's
    // ids, so the loop below compares whether two cells belong together, not which cell represents
    // them.
    parent[find(lc * n + lr)] = find(rc * n + rr);
  }
  expect_cycle_invariants(a);
  for (std::size_t x = 0; x < n * cols; ++x)
    for (std::size_t y = 0; y < n * cols; ++y)
      ASSERT_EQ(a.cycle_id(x / n, x % n) == a.cycle_id(y / n, y % n), find(x) == find(y));
}

TEST(PermutationKeys, LabelsCommitmentsAndProvingForms) {
  const std::uint32_t k = 3;
  const CommitmentParams params = new_commitment_params(k);
  const EvaluationDomain domain(3, k);
  const PermutationArgument arg = three_columns();

  // Without copies column c's polynomial is delta^c * omega^r.
  const PermutationAssembly identity(8, arg);
  const auto id_labels = identity.permuted_labels(domain);
  // The powers of omega repeat from column to column, so the factor delta^c is what keeps the
  // labels of different columns apart.
  const Fp delta = marso_curves::fp_consts::kDelta;
  for (std::size_t c = 0; c < 3; ++c)
    for (std::size_t r = 0; r < 8; ++r)
      EXPECT_EQ(id_labels[c][r], delta.pow_u64_vartime(c) * domain.omega().pow_u64_vartime(r)) << c << "," << r;

  PermutationAssembly a(8, arg);
  ASSERT_TRUE(permutation_assembly_copy(a, A0, 1, I0, 3).ok());
  ASSERT_TRUE(permutation_assembly_copy(a, F0, 0, I0, 3).ok());
  const auto labels = a.permuted_labels(domain);
  // sigma maps each copied cell to the next cell of its cycle; the labels follow.
  for (std::size_t c = 0; c < 3; ++c)
    for (std::size_t r = 0; r < 8; ++r) {
      const PermutationCell nx = a.next_in_cycle(c, r);
      EXPECT_EQ(labels[c][r], id_labels[nx.column][nx.row]);
    }
  // Guards the loop above, which would also pass if the copies had been ignored: (0, 1) now lies
  // in a cycle of three, so its label must be that of another cell.
  EXPECT_NE(labels[0][1], id_labels[0][1]);

  const PermutationVerifyingKey vk = permutation_build_vk(a, params, domain, arg);
  ASSERT_EQ(vk.commitments.size(), 3u);
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(vk.commitments[c], marso_curves::sorna_point_to_affine(params_commit_lagrange(params, labels[c], fp(1))));
    // Blinding factor one: the same values with blind zero differ by exactly the blinding generator.
    const SornaPoint unblinded = params_commit_lagrange(params, labels[c], fp(0));
    EXPECT_EQ(vk.commitments[c],
              marso_curves::sorna_point_to_affine(unblinded + params.blinding_generator.to_projective()));
  }
  EXPECT_THAT(debug(vk), ::testing::StartsWith("VerifyingKey { commitments: [("));

  const PermutationProvingKey pk = permutation_build_pk(a, params, domain, arg);
  ASSERT_EQ(pk.permutation_values.size(), 3u);
  // The three stored forms are tied together: the values are the labels, the coefficients give
  // those labels at omega^r, and the coset form is the extension of the same coefficients.
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(pk.permutation_values[c].values, labels[c]);
    for (std::size_t r = 0; r < 8; ++r)
      EXPECT_EQ(evaluate_coeffs_at(pk.permutation_coefficients[c].values, domain.omega().pow_u64_vartime(r)), labels[c][r]);
    EXPECT_EQ(pk.permutation_cosets[c], domain.coeff_to_extended_form(pk.permutation_coefficients[c]));
    // The coefficient form commits (against the plain generators) to the verifying key's point.
    EXPECT_EQ(vk.commitments[c],
              marso_curves::sorna_point_to_affine(params_commit(params, pk.permutation_coefficients[c].values, fp(1))));
  }
}

TEST(PermutationKeys, CopyOrderChangesSigmaButNotThePartition) {
  const EvaluationDomain domain(3, 3);
  const PermutationArgument arg = three_columns();
  PermutationAssembly x(8, arg), y(8, arg), z(8, arg);
  ASSERT_TRUE(permutation_assembly_copy(x, A0, 0, F0, 0).ok());
  ASSERT_TRUE(permutation_assembly_copy(x, F0, 0, I0, 0).ok());
  ASSERT_TRUE(permutation_assembly_copy(y, F0, 0, I0, 0).ok());
  ASSERT_TRUE(permutation_assembly_copy(y, A0, 0, F0, 0).ok());
  ASSERT_TRUE(permutation_assembly_copy(z, A0, 0, F0, 0).ok());
  ASSERT_TRUE(permutation_assembly_copy(z, F0, 0, I0, 0).ok());
  EXPECT_EQ(x.permuted_labels(domain), z.permuted_labels(domain));  // same sequence, same sigma
  // Three cells have just two cyclic orders, so x and y run through the same cells in opposite
  // directions. As the verifying key commits to the labels, the order of copies matters to it.
  EXPECT_NE(x.permuted_labels(domain), y.permuted_labels(domain));
  // The ids themselves may differ: x keeps (0, 0), while in y the pair F0, I0 is joined first and
  // its id (1, 0) wins over the single A0 cell. Membership is therefore compared, not ids.
  for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(x.cycle_id(c, 0) == x.cycle_id(0, 0), y.cycle_id(c, 0) == y.cycle_id(0, 0));
}

// The verifying key commits to a column from its copied cells alone (the others follow from the identity
// labels): whatever the copies, the commitments must be those of every value against the Lagrange generators.
TEST(PermutationKeys, CommitmentsEqualThoseOfEveryValueWhateverTheCopies) {
  struct Copy {
    Column left;
    std::size_t left_row;
    Column right;
    std::size_t right_row;
  };
  struct Case {
    const char* name;
    std::uint32_t k;
    std::vector<Copy> copies;
    std::size_t random_copies = 0;  // on top, seeded
  };
  // Each case has 2^k rows, and its row numbers must stay below that: k = 1 allows rows 0 and 1.
  // The 200 random copies fall on 3 * 16 = 48 cells.
  const std::vector<Case> cases = {
      {"no copy", 3, {}},
      {"first and last rows", 3, {{A0, 0, I0, 7}, {F0, 7, A0, 0}}},
      {"one cycle through every column", 2, {{A0, 1, F0, 2}, {F0, 2, I0, 3}, {I0, 3, A0, 0}}},
      {"two rows only", 1, {{A0, 0, F0, 1}, {I0, 1, A0, 1}}},
      {"every cell copied", 4, {}, 200},
      {"a few random copies", 4, {}, 5},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    const CommitmentParams params = new_commitment_params(t.k);
    const EvaluationDomain domain(3, t.k);
    const PermutationArgument arg = three_columns();
    const std::size_t n = std::size_t{1} << t.k;
    PermutationAssembly a(n, arg);
    for (const Copy& c : t.copies) ASSERT_TRUE(permutation_assembly_copy(a, c.left, c.left_row, c.right, c.right_row).ok());
    // The seed depends on k alone, so the two random cases, both with k = 4, start from the same
    // stream and the five copies are the first five of the 200.
    std::mt19937_64 rng(0x5eed + t.k);
    const Column columns[] = {A0, F0, I0};
    for (std::size_t i = 0; i < t.random_copies; ++i)
      ASSERT_TRUE(permutation_assembly_copy(a, columns[rng() % 3], rng() % n, columns[rng() % 3], rng() % n).ok());
    const auto labels = a.permuted_labels(domain);
    const PermutationVerifyingKey vk = permutation_build_vk(a, params, domain, arg);
    ASSERT_EQ(vk.commitments.size(), 3u);
    for (std::size_t c = 0; c < 3; ++c)
      EXPECT_EQ(vk.commitments[c], marso_curves::sorna_point_to_affine(params_commit_lagrange(params, labels[c], fp(1))))
          << "column " << c;
  }
}
