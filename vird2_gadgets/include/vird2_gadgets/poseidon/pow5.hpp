#pragma once
// The Poseidon chip over the Moravi base field: width 3, rate 2, x^5 S-box, 8 full and 56 partial
// rounds. Three regions: the initial state of a constant-length domain, the pad-and-add of one input
// block, and the permutation (37 rows: the partial rounds go two per row through the inverse MDS
// matrix).
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "vird2_poseidon/poseidon.hpp"
#include "vird2_proofs/circuit/circuit_layer.hpp"

namespace vird2_gadgets::poseidon {

using vird2_proofs::AssignedCell;
using vird2_proofs::Column;
using vird2_proofs::ConstraintSystem;
using vird2_proofs::Fp;
using vird2_proofs::Layouter;
using vird2_proofs::PlonkResult;
using vird2_proofs::Selector;

inline constexpr std::size_t kWidth = 3;
inline constexpr std::size_t kRate = 2;
inline constexpr std::size_t kFullRoundsPerSide = 4;
inline constexpr std::size_t kPartialRoundPairs = 28;
inline constexpr std::size_t kPermutationRows = 2 * kFullRoundsPerSide + kPartialRoundPairs + 1;

using Matrix3 = vird2_poseidon::Matrix3;

struct Pow5Config {
  std::array<Column, kWidth> state{};  // advice, equality enabled
  Column partial_sbox{};               // advice
  std::array<Column, kWidth> rc_a{};   // fixed: the constants of a row's (first) round
  std::array<Column, kWidth> rc_b{};   // fixed, equality enabled: a pair's second constants, or padding
  Selector s_full{}, s_partial{}, s_pad_and_add{};
  std::array<std::array<Fp, kWidth>, 64> round_constants{};
  Matrix3 mds{};
  Matrix3 mds_inv{};
};

// Enables equality on the state and rc_b columns, creates the three simple selectors and the gates
// "full round", "partial rounds" and "pad-and-add", in this order.
Pow5Config pow5_configure(ConstraintSystem& cs, const std::array<Column, kWidth>& state, const Column& partial_sbox,
                          const std::array<Column, kWidth>& rc_a, const std::array<Column, kWidth>& rc_b);

// One state word of the sponge.
struct StateWord {
  AssignedCell<Fp> cell;
};
// StateWord(<the cell's debug form>)
std::string debug(const StateWord& w);
using State = std::array<StateWord, kWidth>;

// An input word: a message cell (copied in) or a padding value (placed in a fixed cell).
using InputWord = std::variant<AssignedCell<Fp>, Fp>;
using InputBlock = std::array<std::optional<InputWord>, kRate>;

class Pow5Chip {
 public:
  explicit Pow5Chip(Pow5Config config) : config_(std::move(config)) {}
  const Pow5Config& config() const noexcept { return config_; }

  // The initial state of the constant-length domain of `length` words: 0, 0, length * 2^64, each
  // assigned from a constant.
  [[nodiscard]] PlonkResult<State> initial_state(Layouter& layouter, std::uint64_t length) const;
  // Adds a full block to the rate words; the capacity word passes through.
  [[nodiscard]] PlonkResult<State> pad_and_add(Layouter& layouter, const State& initial,
                                               const InputBlock& block) const;
  [[nodiscard]] PlonkResult<State> permute(Layouter& layouter, const State& initial) const;

 private:
  Pow5Config config_;
};

}  // namespace vird2_gadgets::poseidon
