#pragma once
// Copy constraints recorded as cycles of cells, and the permutation argument's keys built from them.
#include <cstddef>
#include <vector>

#include "platform/result.hpp"
#include "vird2_proofs/commitment.hpp"
#include "vird2_proofs/domain.hpp"
#include "vird2_proofs/error.hpp"

namespace vird2_proofs {

// A cell of the argument: position of its column in the argument's list, and its row.
struct PermutationCell {
  std::size_t column = 0;
  std::size_t row = 0;
  friend bool operator==(const PermutationCell&, const PermutationCell&) = default;
};

class PermutationAssembly;
[[nodiscard]] platform::Status<PlonkError> permutation_assembly_copy(PermutationAssembly& a, const Column& left,
                                                                     std::size_t left_row, const Column& right,
                                                                     std::size_t right_row);

class PermutationAssembly {
 public:
  // Every cell of the argument's columns over n rows starts as a cycle of its own.
  PermutationAssembly(std::size_t n, const PermutationArgument& argument);

  // Joins the cycles of the two cells; the larger cycle absorbs the smaller (the left one on a tie).
  // Fails, changing nothing, on a column outside the argument or a row at or beyond n.
  friend platform::Status<PlonkError> permutation_assembly_copy(PermutationAssembly& a, const Column& left,
                                                               std::size_t left_row, const Column& right,
                                                               std::size_t right_row);

  std::size_t rows() const noexcept { return n_; }
  const std::vector<Column>& columns() const noexcept { return columns_; }
  const PermutationCell& next_in_cycle(std::size_t c, std::size_t r) const { return next_.at(c).at(r); }
  const PermutationCell& cycle_id(std::size_t c, std::size_t r) const { return id_.at(c).at(r); }
  // Meaningful at a cycle's distinguished cell only.
  std::size_t cycle_size(std::size_t c, std::size_t r) const { return size_.at(c).at(r); }

  // The permutation polynomial of each column position as n values: the label delta^c' * omega^r'
  // of the cell that follows (c, r) in its cycle.
  std::vector<std::vector<Fp>> permuted_labels(const EvaluationDomain& domain) const;

 private:
  std::size_t n_;
  std::vector<Column> columns_;
  std::vector<std::vector<PermutationCell>> next_, id_;
  std::vector<std::vector<std::size_t>> size_;
};

struct PermutationVerifyingKey {
  std::vector<SornaAffine> commitments;  // one per column position, blinding factor one
  friend bool operator==(const PermutationVerifyingKey&, const PermutationVerifyingKey&) = default;
};

struct PermutationProvingKey {
  std::vector<Polynomial<Fp, LagrangeCoeff>> permutation_values;
  std::vector<Polynomial<Fp, Coeff>> permutation_coefficients;
  std::vector<Polynomial<Fp, ExtendedLagrangeCoeff>> permutation_cosets;
};

PermutationVerifyingKey permutation_build_vk(PermutationAssembly assembly, const CommitmentParams& params,
                                             const EvaluationDomain& domain, const PermutationArgument& argument);
PermutationProvingKey permutation_build_pk(PermutationAssembly assembly, const CommitmentParams& params,
                                           const EvaluationDomain& domain, const PermutationArgument& argument);

std::string debug(const PermutationVerifyingKey& vk);

}  // namespace vird2_proofs
