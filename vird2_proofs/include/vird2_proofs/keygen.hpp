#pragma once
// Verifying- and proving-key generation: the circuit is laid out without witnesses against a
// recorder of fixed values, selector activations and copy constraints, its selectors are compressed
// and its fixed and permutation columns committed. The verifying key's pinned text is hashed into
// the scalar that every proof transcript absorbs first.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "vird2_proofs/circuit.hpp"
#include "vird2_proofs/commitment.hpp"
#include "vird2_proofs/domain.hpp"
#include "vird2_proofs/error.hpp"
#include "vird2_proofs/permutation.hpp"

namespace vird2_proofs {

// The assignment target a floor planner drives while it lays a circuit out. Rows are absolute
// (the planner has already added the region's start row). A value callback returns nothing for a
// value that needs an unknown witness.
class Assignment {
 public:
  using ValueFn = std::function<std::optional<Assigned>()>;
  virtual ~Assignment() = default;
  [[nodiscard]] virtual platform::Status<PlonkError> record_selector(const Selector& s, std::size_t row) = 0;
  // The instance value, or nothing when it is unknown.
  [[nodiscard]] virtual platform::Result<std::optional<Fp>, PlonkError> read_instance(const Column& c,
                                                                                      std::size_t row) = 0;
  [[nodiscard]] virtual platform::Status<PlonkError> record_advice(const Column& c, std::size_t row,
                                                                   const ValueFn& value) = 0;
  [[nodiscard]] virtual platform::Status<PlonkError> record_fixed(const Column& c, std::size_t row,
                                                                  const ValueFn& value) = 0;
  [[nodiscard]] virtual platform::Status<PlonkError> record_copy(const Column& left, std::size_t left_row,
                                                                 const Column& right, std::size_t right_row) = 0;
  [[nodiscard]] virtual platform::Status<PlonkError> fill_fixed_from_row(const Column& c, std::size_t from_row,
                                                                         std::optional<Assigned> value) = 0;
};

// A half-open range of rows, start .. end - 1.
struct RowRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool contains(std::size_t row) const noexcept { return row >= start && row < end; }
  friend bool operator==(const RowRange&, const RowRange&) = default;
};

// max(3, m) + 2, m the most distinct rotations of one advice column (at least 1).
std::size_t blinding_count(const ConstraintSystem& cs);
// blinding_count + 3.
std::size_t minimum_rows(const ConstraintSystem& cs);

// Key generation's assignment target: keeps fixed values, selector activations and copies, and
// ignores everything that depends on a witness.
class KeygenRecorder final : public Assignment {
 public:
  KeygenRecorder(std::uint32_t k, const ConstraintSystem& cs);

  platform::Status<PlonkError> record_selector(const Selector& s, std::size_t row) override;
  platform::Result<std::optional<Fp>, PlonkError> read_instance(const Column& c, std::size_t row) override;
  platform::Status<PlonkError> record_advice(const Column& c, std::size_t row, const ValueFn& value) override;
  platform::Status<PlonkError> record_fixed(const Column& c, std::size_t row, const ValueFn& value) override;
  platform::Status<PlonkError> record_copy(const Column& left, std::size_t left_row, const Column& right,
                                           std::size_t right_row) override;
  platform::Status<PlonkError> fill_fixed_from_row(const Column& c, std::size_t from_row,
                                                   std::optional<Assigned> value) override;

  std::uint32_t k;
  std::vector<std::vector<Assigned>> fixed;
  PermutationAssembly permutation;
  std::vector<std::vector<bool>> selectors;
  RowRange usable_range;  // 0 .. n - blinding_count - 1

 private:
  bool usable(std::size_t row) const noexcept { return usable_range.contains(row); }
};

// Every Assigned value as a field element, with one batch inversion of all denominators; a zero
// denominator gives 0.
std::vector<std::vector<Fp>> invert_fixed_fractions(const std::vector<std::vector<Assigned>>& columns);

struct VerifyingKey {
  EvaluationDomain domain;
  std::vector<SornaAffine> fixed_commitments;
  PermutationVerifyingKey permutation;
  ConstraintSystem cs;  // after selector compression
  std::size_t cs_degree = 0;
  Fp transcript_scalar{};
};

struct ProvingKey {
  VerifyingKey vk;
  Polynomial<Fp, ExtendedLagrangeCoeff> first_row_selector;
  Polynomial<Fp, ExtendedLagrangeCoeff> blinding_rows_selector;
  Polynomial<Fp, ExtendedLagrangeCoeff> last_row_selector;
  std::vector<Polynomial<Fp, LagrangeCoeff>> fixed_column_values;
  std::vector<Polynomial<Fp, Coeff>> fixed_column_coefficients;
  std::vector<Polynomial<Fp, ExtendedLagrangeCoeff>> fixed_column_cosets;
  PermutationProvingKey permutation;
};

// Runs the circuit's floor planner against the assignment target with the circuit's constant
// columns.
using LayOut = std::function<platform::Status<PlonkError>(Assignment&, std::vector<Column> constants)>;

// A circuit as key generation sees it: a configuration step and a witness-free layout by the
// circuit's own floor planner.
template <class C>
concept KeygenCircuit = requires(const C& c, ConstraintSystem& cs, Assignment& a, std::vector<Column> k) {
  typename C::Config;
  { C::configure(cs) } -> std::same_as<typename C::Config>;
  { c.lay_out(std::declval<const typename C::Config&>(), a, k) } -> std::same_as<platform::Status<PlonkError>>;
};

// cs: freshly configured by the circuit; lay_out: its floor planner run.
[[nodiscard]] platform::Result<VerifyingKey, PlonkError> generate_verifying_key_with(const CommitmentParams& params,
                                                                                   ConstraintSystem cs,
                                                                                   const LayOut& lay_out);
[[nodiscard]] platform::Result<ProvingKey, PlonkError> generate_proving_key_with(const CommitmentParams& params,
                                                                               VerifyingKey vk, ConstraintSystem cs,
                                                                               const LayOut& lay_out);

template <KeygenCircuit C>
[[nodiscard]] platform::Result<VerifyingKey, PlonkError> generate_verifying_key(const CommitmentParams& params,
                                                                              const C& circuit) {
  ConstraintSystem cs;
  const typename C::Config config = C::configure(cs);
  return generate_verifying_key_with(params, std::move(cs), [&](Assignment& a, std::vector<Column> constants) {
    return circuit.lay_out(config, a, std::move(constants));
  });
}

// vk must be a key of the same circuit and parameters; it is moved into the proving key.
template <KeygenCircuit C>
[[nodiscard]] platform::Result<ProvingKey, PlonkError> generate_proving_key(const CommitmentParams& params,
                                                                          VerifyingKey vk, const C& circuit) {
  ConstraintSystem cs;
  const typename C::Config config = C::configure(cs);
  return generate_proving_key_with(params, std::move(vk), std::move(cs),
                                   [&](Assignment& a, std::vector<Column> constants) {
                                     return circuit.lay_out(config, a, std::move(constants));
                                   });
}

// ---- Pinned text and digest ----

inline constexpr std::string_view kBaseModulus = "0x40000000000000000000000000000000224698fc0994a8dd8c46eb2100000001";
inline constexpr std::string_view kScalarModulus = "0x40000000000000000000000000000000224698fc094cf91b992d30ed00000001";
inline constexpr std::string_view kVerifyKeyPersonal = "Vird2-Verify-Key";

// One commitment per fixed column (its row values, blind one), in column order, as a verifying key
// holds them.
std::vector<SornaAffine> fixed_commitments(std::span<const std::vector<Fp>> columns, const CommitmentParams& params);

// A read-only view of a finished key's parts, in the order they are printed.
struct PinnedVerificationKey {
  std::string_view base_modulus;
  std::string_view scalar_modulus;
  const EvaluationDomain& domain;  // printed as its pinned view
  const ConstraintSystem& cs;
  std::span<const SornaAffine> fixed_commitments;
  const PermutationVerifyingKey& permutation;
};
PinnedVerificationKey pinned_view(const VerifyingKey& vk);
std::string pinned_text(const PinnedVerificationKey& view);
// BLAKE2b-512 ("Vird2-Verify-Key") of the text's length (u64 little-endian) and the text, reduced into Fp.
Fp verifying_key_digest(const EvaluationDomain& domain, std::span<const SornaAffine> fixed_commitments,
                        const PermutationVerifyingKey& permutation, const ConstraintSystem& cs);

}  // namespace vird2_proofs
