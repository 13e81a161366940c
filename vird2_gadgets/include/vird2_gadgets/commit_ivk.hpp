#pragma once
// In-circuit derivation of the incoming viewing key:
//   ivk = x( CommitIvk_rivk( ak (255 bits) | nk (255 bits) ) )
// as four pieces a (ak 0..249), b (ak 250..254, nk 0..4), c (nk 5..244), d (nk 245..254), with one
// gate that ties ak and nk to the pieces and excludes their non-canonical encodings.
#include <array>
#include <utility>

#include "vird2_gadgets/corvantile/message.hpp"
#include "vird2_gadgets/ecc.hpp"

namespace vird2_gadgets {

using vird2_proofs::AssignedCell;
using vird2_proofs::Column;
using vird2_proofs::ConstraintSystem;
using vird2_proofs::Fp;
using vird2_proofs::Layouter;
using vird2_proofs::PlonkResult;
using vird2_proofs::Selector;

// Gate "CommitIvk canonicity check" over advices 0 .. 8.
struct CommitIvkConfig {
  Selector q_commit_ivk_canon{};
  std::array<Column, 10> advices{};
  friend bool operator==(const CommitIvkConfig&, const CommitIvkConfig&) = default;
};
CommitIvkConfig commit_ivk_configure(ConstraintSystem& cs, const std::array<Column, 10>& advices);

// b_2 + 2^5 c + 2^140 - t_P in 14 words (not strict): (first, last) running-sum cell.
[[nodiscard]] PlonkResult<std::pair<AssignedCell<Fp>, AssignedCell<Fp>>> witness_bound_b2_c(
    const LookupRangeCheckConfig& lookup, Layouter& layouter, const AssignedCell<Fp>& b_2, const AssignedCell<Fp>& c);

// The ivk cell (the commitment's x-coordinate).
[[nodiscard]] PlonkResult<AssignedCell<Fp>> tesmara_commit_ivk_gadget(const corvantile::CorvantileChip& chip,
                                                                      const ecc::EccChip& ecc_chip,
                                                                      const CommitIvkConfig& config, Layouter& layouter,
                                                                      const AssignedCell<Fp>& ak,
                                                                      const AssignedCell<Fp>& nk,
                                                                      const ecc::GadgetScalarFixed& rivk);

}  // namespace vird2_gadgets
