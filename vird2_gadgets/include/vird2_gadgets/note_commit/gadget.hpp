#pragma once
// The in-circuit Tesmara note commitment: the Corvantile commitment (note-commitment domain) of
//   x(g_d) | ytilde(g_d) | x(pk_d) | ytilde(pk_d) | value (64 bits) | rho | psi | 0000
// cut into the pieces a .. h, with gates that tie every note input to its message bits and exclude
// the non-canonical 255-bit encodings (p .. 2^255 - 1) of each base-field input.
#include <array>
#include <utility>

#include "vird2_gadgets/corvantile/message.hpp"
#include "vird2_gadgets/note_commit/pieces.hpp"
#include "vird2_gadgets/note_commit/y_canonical.hpp"

namespace vird2_gadgets::note_commit {

// Gates "NoteCommit input g_d", "... pk_d", "... value", "... rho", "... psi": each record holds its
// columns (advices 6 .. 9), then its selector.
struct GdXGate {
  std::array<Column, 4> columns;
  Selector q_gd_x;
  friend bool operator==(const GdXGate&, const GdXGate&) = default;
};
struct PkdXGate {
  std::array<Column, 4> columns;
  Selector q_pkd_x;
  friend bool operator==(const PkdXGate&, const PkdXGate&) = default;
};
struct ValueGate {
  std::array<Column, 4> columns;
  Selector q_value;
  friend bool operator==(const ValueGate&, const ValueGate&) = default;
};
struct RhoGate {
  std::array<Column, 4> columns;
  Selector q_rho;
  friend bool operator==(const RhoGate&, const RhoGate&) = default;
};
struct PsiGate {
  std::array<Column, 4> columns;
  Selector q_psi;
  friend bool operator==(const PsiGate&, const PsiGate&) = default;
};
struct InputGates {
  GdXGate gd_x;
  PkdXGate pkd_x;
  ValueGate value;
  RhoGate rho;
  PsiGate psi;
  friend bool operator==(const InputGates&, const InputGates&) = default;
};

struct NoteCommitGateConfig {
  PieceGates pieces;
  InputGates inputs;
  YLsbGate y;
  std::array<Column, 10> advices;
  corvantile::CorvantileConfig corvantile;
  friend bool operator==(const NoteCommitGateConfig&, const NoteCommitGateConfig&) = default;
};

// Declares the five piece gates, the five input gates and the y gate, in this order.
NoteCommitGateConfig note_commit_configure(ConstraintSystem& cs, const std::array<Column, 10>& advices,
                                           const corvantile::CorvantileConfig& corvantile);

// b_3 + 2^4 c + 2^140 - t_P in 14 words; e_1 + 2^4 f + 2^140 - t_P in 14 words; g_1 + 2^9 g_2 +
// 2^130 - t_P in 13 words. Each returns (first, last) running-sum cell, the last not forced to zero.
using BoundCells = std::pair<AssignedCell<Fp>, AssignedCell<Fp>>;
[[nodiscard]] PlonkResult<BoundCells> witness_bound_b3_c(const LookupRangeCheckConfig& lookup, Layouter& layouter,
                                                         const AssignedCell<Fp>& b_3, const AssignedCell<Fp>& c);
[[nodiscard]] PlonkResult<BoundCells> witness_bound_e1_f(const LookupRangeCheckConfig& lookup, Layouter& layouter,
                                                         const AssignedCell<Fp>& e_1, const AssignedCell<Fp>& f);
[[nodiscard]] PlonkResult<BoundCells> witness_bound_g1_g2(const LookupRangeCheckConfig& lookup, Layouter& layouter,
                                                          const AssignedCell<Fp>& g_1, const AssignedCell<Fp>& g_2);

// The commitment point (as the Corvantile commit returns it). value holds a 64-bit integer.
[[nodiscard]] PlonkResult<ecc::GadgetPoint> tesmara_note_commit_gadget(
    Layouter& layouter, const CorvantileChip& chip, const ecc::EccChip& ecc_chip, const NoteCommitGateConfig& config,
    const Point& g_d, const Point& pk_d, const AssignedCell<Fp>& value, const AssignedCell<Fp>& rho,
    const AssignedCell<Fp>& psi, const ecc::GadgetScalarFixed& rcm);

}  // namespace vird2_gadgets::note_commit
