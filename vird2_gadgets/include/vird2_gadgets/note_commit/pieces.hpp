#pragma once
// The message pieces of the in-circuit Tesmara note commitment that are cut from several inputs:
//   b = g_d.x[250..254] | g_d.x[254] | g_d.y[0] | pk_d.x[0..4]            (1 word)
//   d = pk_d.x[254] | pk_d.y[0] | v[0..8] | v[8..58]                       (6 words)
//   e = v[58..64] | rho[0..4]                                              (1 word)
//   g = rho[254] | psi[0..9] | psi[9..249]                                 (25 words)
//   h = psi[249..254] | psi[254] | 0000                                    (1 word)
// (a = g_d.x[0..250], c = pk_d.x[4..254] and f = rho[4..254] are single ranges.) The short
// sub-pieces are range-checked as they are cut; each piece's decomposition region, laid out after
// the hash, lets the piece's gate tie the piece to its sub-pieces and check the one-bit ones.
#include <array>

#include "vird2_gadgets/corvantile/message.hpp"

namespace vird2_gadgets::note_commit {

using corvantile::CorvantileChip;
using corvantile::MessagePiece;
using vird2_proofs::AssignedCell;
using vird2_proofs::Column;
using vird2_proofs::ConstraintSystem;
using vird2_proofs::Fp;
using vird2_proofs::Layouter;
using vird2_proofs::PlonkResult;
using vird2_proofs::RegionHandle;
using vird2_proofs::Selector;
using vird2_proofs::Value;

// A cell that a short range check has proved to fit in num_bits bits.
struct BoundedCell {
  AssignedCell<Fp> cell;
  std::size_t num_bits = 0;
};

struct PieceB {
  MessagePiece piece;
  BoundedCell b_0;         // 4 bits
  RangeConstrained b_1;    // 1 bit
  RangeConstrained b_2;    // 1 bit
  BoundedCell b_3;         // 4 bits
};
struct PieceD {
  MessagePiece piece;
  RangeConstrained d_0, d_1;  // 1 bit each
  BoundedCell d_2;            // 8 bits
};
struct PieceE {
  MessagePiece piece;
  BoundedCell e_0;  // 6 bits
  BoundedCell e_1;  // 4 bits
};
struct PieceG {
  MessagePiece piece;
  RangeConstrained g_0;  // 1 bit
  BoundedCell g_1;       // 9 bits
};
struct PieceH {
  MessagePiece piece;
  BoundedCell h_0;       // 5 bits
  RangeConstrained h_1;  // 1 bit
};

using Point = ecc::EccAssignedNonIdPoint;

[[nodiscard]] PlonkResult<PieceB> decompose_piece_b(const LookupRangeCheckConfig& lookup, const CorvantileChip& chip,
                                                    Layouter& layouter, const Point& g_d, const Point& pk_d);
[[nodiscard]] PlonkResult<PieceD> decompose_piece_d(const LookupRangeCheckConfig& lookup, const CorvantileChip& chip,
                                                    Layouter& layouter, const Point& pk_d,
                                                    const Value<std::uint64_t>& value);
[[nodiscard]] PlonkResult<PieceE> decompose_piece_e(const LookupRangeCheckConfig& lookup, const CorvantileChip& chip,
                                                    Layouter& layouter, const Value<std::uint64_t>& value,
                                                    const AssignedCell<Fp>& rho);
[[nodiscard]] PlonkResult<PieceG> decompose_piece_g(const LookupRangeCheckConfig& lookup, const CorvantileChip& chip,
                                                    Layouter& layouter, const AssignedCell<Fp>& rho,
                                                    const AssignedCell<Fp>& psi);
[[nodiscard]] PlonkResult<PieceH> decompose_piece_h(const LookupRangeCheckConfig& lookup, const CorvantileChip& chip,
                                                    Layouter& layouter, const AssignedCell<Fp>& psi);

// What the region of piece b uses of the pieces' configuration.
struct PieceBConfig {
  Column left_column;    // piece b
  Column middle_column;  // b_0 (row 0), b_2 (row 1)
  Column right_column;   // b_1 (row 0), b_3 (row 1)
  Selector piece_b_selector;
};

// The piece gates' records: the columns each gate reads, in this order, then its selector. The g gate
// reads two of the three shared advice columns (equality enabled by the circuit).
struct PieceBGate {
  std::array<Column, 3> columns;
  Selector q_b;
  PieceBConfig piece_b() const { return {columns[0], columns[1], columns[2], q_b}; }
  friend bool operator==(const PieceBGate&, const PieceBGate&) = default;
};
struct PieceDGate {
  std::array<Column, 3> columns;
  Selector q_d;
  friend bool operator==(const PieceDGate&, const PieceDGate&) = default;
};
struct PieceEGate {
  std::array<Column, 3> columns;
  Selector q_e;
  friend bool operator==(const PieceEGate&, const PieceEGate&) = default;
};
struct PieceGGate {
  std::array<Column, 2> columns;
  Selector q_g;
  friend bool operator==(const PieceGGate&, const PieceGGate&) = default;
};
struct PieceHGate {
  std::array<Column, 3> columns;
  Selector q_h;
  friend bool operator==(const PieceHGate&, const PieceHGate&) = default;
};
struct PieceGates {
  PieceBGate b;
  PieceDGate d;
  PieceEGate e;
  PieceGGate g;
  PieceHGate h;
  friend bool operator==(const PieceGates&, const PieceGates&) = default;
};
// Creates the gates "NoteCommit MessagePiece b", "... d", "... e", "... g" and "... h" in this order,
// each selector just before its gate.
PieceGates configure_pieces(ConstraintSystem& cs, const std::array<Column, 3>& columns);

// The body of piece b's region: two rows placing b and its sub-fields under the gate's selector;
// returns the b_1 cell (row 0 of the right column).
[[nodiscard]] PlonkResult<AssignedCell<Fp>> assign_piece_b(RegionHandle& region, const PieceBConfig& config,
                                                           const AssignedCell<Fp>& b, const AssignedCell<Fp>& b_0,
                                                           const Value<Fp>& b_1, const AssignedCell<Fp>& b_2,
                                                           const AssignedCell<Fp>& b_3);
// The decomposition regions. Each returns the cell it witnesses (b_1, d_0, g_0, h_1).
[[nodiscard]] PlonkResult<AssignedCell<Fp>> assign_piece_b_region(const PieceBGate& gate, Layouter& layouter,
                                                                  const AssignedCell<Fp>& b,
                                                                  const AssignedCell<Fp>& b_0, const Value<Fp>& b_1,
                                                                  const AssignedCell<Fp>& b_2,
                                                                  const AssignedCell<Fp>& b_3);
[[nodiscard]] PlonkResult<AssignedCell<Fp>> assign_piece_d_region(const PieceDGate& gate, Layouter& layouter,
                                                                  const AssignedCell<Fp>& d, const Value<Fp>& d_0,
                                                                  const AssignedCell<Fp>& d_1,
                                                                  const AssignedCell<Fp>& d_2,
                                                                  const AssignedCell<Fp>& z1_d);
[[nodiscard]] vird2_proofs::PlonkStatus assign_piece_e_region(const PieceEGate& gate, Layouter& layouter,
                                                              const AssignedCell<Fp>& e, const AssignedCell<Fp>& e_0,
                                                              const AssignedCell<Fp>& e_1);
[[nodiscard]] PlonkResult<AssignedCell<Fp>> assign_piece_g_region(const PieceGGate& gate, Layouter& layouter,
                                                                  const AssignedCell<Fp>& g, const Value<Fp>& g_0,
                                                                  const AssignedCell<Fp>& g_1,
                                                                  const AssignedCell<Fp>& z1_g);
[[nodiscard]] PlonkResult<AssignedCell<Fp>> assign_piece_h_region(const PieceHGate& gate, Layouter& layouter,
                                                                  const AssignedCell<Fp>& h,
                                                                  const AssignedCell<Fp>& h_0, const Value<Fp>& h_1);

}  // namespace vird2_gadgets::note_commit
