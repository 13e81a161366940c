/*
 * Records which cells must be equal and turns that record into permutation keys. The assembly
 * keeps equal cells in cycles, and permutation_assembly_copy merges two cycles per new equality.
 * permuted_labels then gives each cell the label of its successor. permutation_build_vk commits to
 * those label columns, and permutation_build_pk keeps them as values, coefficients and extended
 * evaluations. Copies must be in place before either build, as both take the assembly as it
 * stands.
 */
#include "vird2_proofs/permutation.hpp"

#include <algorithm>

#include "marso_curves/msm.hpp"

namespace vird2_proofs {

// Starts with each cell as its own cycle: it is its own successor in next_, its own representative
// in id_, and has size 1.
PermutationAssembly::PermutationAssembly(std::size_t n, const PermutationArgument& argument)
    : n_(n), columns_(argument.columns) {
  const std::size_t m = columns_.size();
  next_.resize(m);
  id_.resize(m);
  size_.assign(m, std::vector<std::size_t>(n, 1));
  for (std::size_t c = 0; c < m; ++c) {
    next_[c].resize(n);
    for (std::size_t r = 0; r < n; ++r) next_[c][r] = {c, r};
    id_[c] = next_[c];
  }
}

// Merges the cycles of two cells, relabelling the smaller one. A relabelled cell ends up in a
// cycle at least twice as large, so the relabelling of any one cell grows only with the logarithm
// of the cell count. Both columns and rows are checked before the assembly changes, so an error
// leaves it as it was.
platform::Status<PlonkError> permutation_assembly_copy(PermutationAssembly& a, const Column& left,
                                                       std::size_t left_row, const Column& right,
                                                       std::size_t right_row) {
  const std::vector<Column>& columns = a.columns_;
  auto& id = a.id_;
  auto& next = a.next_;
  auto& size = a.size_;
  const std::size_t n = a.n_;
  const auto position = [&columns](const Column& col) {
    return static_cast<std::size_t>(std::find(columns.begin(), columns.end(), col) - columns.begin());
  };
  const std::size_t lc = position(left);
  if (lc == columns.size()) return platform::err(PlonkError::column_not_in_permutation(left));
  const std::size_t rc = position(right);
  if (rc == columns.size()) return platform::err(PlonkError::column_not_in_permutation(right));
  if (left_row >= n || right_row >= n) return platform::err(PlonkError::of(PlonkError::Kind::BoundsFailure));

  PermutationCell x = id[lc][left_row];
  PermutationCell y = id[rc][right_row];
  // Cells already in one cycle must stop here, because swapping their successors would split that
  // cycle in two.
  if (x == y) return {};
  // From here x represents the larger cycle. Sizes are read and updated at representatives, so
  // entries at other cells may be stale.
  if (size[x.column][x.row] < size[y.column][y.row]) std::swap(x, y);
  size[x.column][x.row] += size[y.column][y.row];
  PermutationCell cur = y;
  // The walk relies on y's cycle still being closed, so it has to finish before the successors are
  // swapped.
  do {
    id[cur.column][cur.row] = x;
    cur = next[cur.column][cur.row];
  } while (cur != y);
  // Exchanging two successors joins the cycles: with A -> B -> A and C -> C, joining A and C gives
  // A -> C -> B -> A.
  std::swap(next[lc][left_row], next[rc][right_row]);
  return {};
}

std::vector<std::vector<Fp>> PermutationAssembly::permuted_labels(const EvaluationDomain& domain) const {
  // Labels delta^c * omega^r, each row from the previous by one multiplication.
  std::vector<Fp> omega_powers(n_);
  Fp w = Fp::one();
  for (std::size_t r = 0; r < n_; ++r) {
    omega_powers[r] = w;
    w *= domain.omega();
  }
  std::vector<std::vector<Fp>> labels(columns_.size());
  Fp mult = Fp::one();
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    labels[c].resize(n_);
    for (std::size_t r = 0; r < n_; ++r) labels[c][r] = omega_powers[r] * mult;
    mult *= marso_curves::fp_consts::kDelta;
  }
  std::vector<std::vector<Fp>> out(columns_.size());
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    out[c].resize(n_);
    for (std::size_t r = 0; r < n_; ++r) {
      // If cell (0, 2) is followed by (1, 5), its entry is delta * omega^5; a cell in no copy gets
      // its own label.
      const PermutationCell& nx = next_[c][r];
      out[c][r] = labels[nx.column][nx.row];
    }
  }
  return out;
}

PermutationVerifyingKey permutation_build_vk(PermutationAssembly assembly, const CommitmentParams& params,
                                             const EvaluationDomain& domain, const PermutationArgument&) {
  assert_eq(assembly.rows(), params.n, "vird2_proofs/src/plonk/permutation");
  const std::vector<std::vector<Fp>> polys = assembly.permuted_labels(domain);
  std::vector<SornaPoint> proj;
  proj.reserve(polys.size());
  const std::size_t n = assembly.rows();
  // With a single row, values over the domain cannot represent X, so the shortcut below does not
  // apply and the column is committed directly.
  if (n < 2) {
    for (const auto& v : polys) proj.push_back(params_commit_lagrange_public(params, v, Fp::one()));
  } else {
    // A cell in no copy keeps its own label delta^c * omega^r, and the values omega^r over the domain are
    // those of the polynomial X, whose commitment is the second generator. So a column commits to
    // delta^c times that generator plus its moved cells' label differences against the Lagrange generators:
    // the same point as committing every value, from a multiplication over the copied cells alone.
    Fp delta_c = Fp::one();
    for (std::size_t c = 0; c < polys.size(); ++c) {
      // The scalar 1 on the blinding generator equals the blind of the direct branch and the one
      // that permutation_key_opening_queries supplies. These must stay equal for the openings to
      // match the commitments.
      std::vector<Fp> scalars{delta_c, Fp::one()};
      std::vector<SornaAffine> bases{params.generators[1], params.blinding_generator};
      Fp own = delta_c;  // delta^c * omega^r
      for (std::size_t r = 0; r < n; ++r) {
        if (assembly.next_in_cycle(c, r) != PermutationCell{c, r}) {
          scalars.push_back(polys[c][r] - own);
          bases.push_back(params.lagrange_generators[r]);
        }
        own *= domain.omega();
      }
      proj.push_back(public_multiexp(scalars, bases));
      delta_c *= marso_curves::fp_consts::kDelta;
    }
  }
  PermutationVerifyingKey vk;
  vk.commitments.assign(proj.size(), SornaAffine{});
  marso_curves::sorna_batch_normalize(proj, vk.commitments);
  return vk;
}

// Holds the same label columns that permutation_build_vk commits to, in three parallel lists
// indexed by column. The extended form is taken from the coefficients before they are moved away.
PermutationProvingKey permutation_build_pk(PermutationAssembly assembly, const CommitmentParams& params,
                                           const EvaluationDomain& domain, const PermutationArgument&) {
  assert_eq(assembly.rows(), params.n, "vird2_proofs/src/plonk/permutation");
  std::vector<std::vector<Fp>> polys = assembly.permuted_labels(domain);
  PermutationProvingKey pk;
  for (auto& v : polys) {
    Polynomial<Fp, LagrangeCoeff> values = domain.lagrange_form_from_values(std::move(v));
    Polynomial<Fp, Coeff> coeffs = domain.lagrange_to_coeff_form(values);
    pk.permutation_cosets.push_back(domain.coeff_to_extended_form(coeffs));
    pk.permutation_coefficients.push_back(std::move(coeffs));
    pk.permutation_values.push_back(std::move(values));
  }
  return pk;
}

// pinned_text includes this string, so its exact characters affect the verifying key digest.
std::string debug(const PermutationVerifyingKey& vk) {
  std::string s = "VerifyingKey { commitments: [";
  for (std::size_t i = 0; i < vk.commitments.size(); ++i) {
    if (i) s += ", ";
    s += debug_point(vk.commitments[i]);
  }
  return s + "] }";
}

}  // namespace vird2_proofs
