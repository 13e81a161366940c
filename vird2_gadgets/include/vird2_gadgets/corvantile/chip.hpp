#pragma once
// The Corvantile hash chip: from a domain point Q it folds in a message one 10-bit word m at a time
// by the incomplete double-and-add A <- (A + S(m)) + A, S(m) being the m-th generator, checked
// against a lookup table of the 1024 generators. One region holds the whole hash: one row per word
// and a final row with the result's y-coordinate. The same words and Q give the native hash's point.
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "marso_curves/curves.hpp"
#include "vird2_gadgets/ecc/chip.hpp"
#include "vird2_gadgets/utilities/lookup_range_check.hpp"
#include "vird2_proofs/circuit/circuit_layer.hpp"

namespace vird2_gadgets::corvantile {

using marso_curves::MoraviAffine;
using vird2_proofs::AssignedCell;
using vird2_proofs::Column;
using vird2_proofs::ConstraintSystem;
using vird2_proofs::Fp;
using vird2_proofs::Layouter;
using vird2_proofs::PlonkResult;
using vird2_proofs::PlonkStatus;
using vird2_proofs::Selector;
using vird2_proofs::TableColumn;
using vird2_proofs::Value;

inline constexpr std::size_t kWordBits = 10;
inline constexpr std::size_t kTableRows = std::size_t{1} << kWordBits;
// A message holds fewer words than this.
inline constexpr std::size_t kMaxWords = 253;
// Words of one piece: n * 10 < 255.
inline constexpr std::size_t kMaxPieceWords = 25;

struct GeneratorTableConfig {
  TableColumn table_idx, table_x, table_y;
  friend bool operator==(const GeneratorTableConfig&, const GeneratorTableConfig&) = default;
};

struct DoubleAndAdd {
  Column x_a, x_p, lambda_1, lambda_2;
  friend bool operator==(const DoubleAndAdd&, const DoubleAndAdd&) = default;
};

struct CorvantileConfig {
  Selector q_corvantile1;  // complex: every word row
  Column q_corvantile2;    // fixed: 1 inside a piece, 0 on a piece's last row, 2 after the final piece
  Selector q_corvantile4;  // simple: the row where the first word meets Q
  Column fixed_y_q;        // fixed: y(Q) on the initial row
  DoubleAndAdd double_and_add;
  Column bits;             // the running sum of each piece
  Column witness_pieces;   // where message pieces are witnessed
  GeneratorTableConfig generator_table;
  LookupRangeCheckConfig lookup_config;
  bool allow_init_from_private_point = false;
  // Tags the domain families the chip serves; holds nothing.
  [[no_unique_address]] TypeMarker _marker;
  friend bool operator==(const CorvantileConfig&, const CorvantileConfig&) = default;
};
std::string debug(const CorvantileConfig& c);

// advices = a0 .. a4 (x_a, x_p, bits, lambda_1, lambda_2). Enables equality on them, allocates
// q_corvantile1 (complex), then q_corvantile4 (simple) and the q_corvantile2 fixed column, then declares
// the generator lookup and the gates "Initial y_Q" and "Corvantile gate", in this order. Equality on
// witness_pieces is the circuit's business.
CorvantileConfig corvantile_configure(ConstraintSystem& cs, const std::array<Column, 5>& advices,
                                      const Column& witness_pieces, const Column& fixed_y_q,
                                      const GeneratorTableConfig& table, const LookupRangeCheckConfig& lookup_config,
                                      bool allow_init_from_private_point = false);

// Writes the 1024 rows (i, x(S(i)), y(S(i))). The index column doubles as the 10-bit range table.
[[nodiscard]] PlonkStatus load_generator_table(Layouter& layouter, const GeneratorTableConfig& table);

struct CorvantileChip {
  CorvantileConfig config;
  friend bool operator==(const CorvantileChip&, const CorvantileChip&) = default;
};
std::string debug(const CorvantileChip& c);

// One assigned field element v holding num_words 10-bit words, least significant first.
struct MessagePiece {
  AssignedCell<Fp> cell;
  std::size_t num_words = 0;
};

struct CorvantileMessage {
  CorvantileChip chip;
  std::vector<MessagePiece> pieces;
  std::size_t num_words() const noexcept;
};

struct HashToPoint {
  ecc::EccAssignedNonIdPoint point;
  // Per piece, its cells z_0 .. z_(n-1) (z_0 is the piece).
  std::vector<RunningSum> running_sums;
};

// Ten bits, bit i weighing 2^i, as a word.
std::uint16_t bits_to_word(const std::array<bool, kWordBits>& bits) noexcept;
// The words of a piece value: its low 10 * n bits cut into n words, least significant first.
std::vector<std::uint16_t> piece_words(const Fp& v, std::size_t num_words);
// The generators S(w) of the words; a word of 1024 or more is an index out of bounds.
std::vector<MoraviAffine> generator_of_word(std::span<const std::uint16_t> words);
// The Synthesis error when a known coordinate of the final point is zero; unknown values pass.
[[nodiscard]] PlonkStatus check_final_point(const Value<vird2_proofs::Assigned>& x, const Value<vird2_proofs::Assigned>& y);

// Lays out the hash of the message from Q (never the identity) in one region. A final point with a
// known zero coordinate is the Synthesis error. Panics on a message without pieces or an empty piece.
[[nodiscard]] PlonkResult<HashToPoint> hash_to_point(const CorvantileChip& chip, Layouter& layouter,
                                                     const MoraviAffine& q, const CorvantileMessage& message);

}  // namespace vird2_gadgets::corvantile
