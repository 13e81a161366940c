#pragma once
// The Poseidon chip over the Moravi base field: width 3, rate 2, x^5 S-box, 8 full and 56 partial
// rounds. Three regions: the initial state of a constant-length domain, the addition of one input
// block, and the permutation (37 rows: the partial rounds go two per row through the inverse MDS
// matrix).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "vird2_poseidon/poseidon.hpp"
#include "vird2_proofs/circuit/circuit_layer.hpp"

namespace vird2_gadgets::poseidon {

using vird2_proofs::AssignedCell;
using vird2_proofs::Column;
using vird2_proofs::ConstraintSystem;
using vird2_proofs::Fp;
using vird2_proofs::Layouter;
using vird2_proofs::PlonkResult;
using vird2_proofs::RegionHandle;
using vird2_proofs::Selector;

inline constexpr std::size_t kWidth = 3;
inline constexpr std::size_t kRate = 2;
inline constexpr std::size_t kFullRoundsPerHalf = 4;
inline constexpr std::size_t kPartialRoundPairs = 28;
inline constexpr std::size_t kPermutationRows = 2 * kFullRoundsPerHalf + kPartialRoundPairs + 1;

using Matrix3 = vird2_poseidon::Matrix3;

struct PoseidonChipConfig {
  std::array<Column, kWidth> state_columns{};            // advice, equality enabled
  Column sbox_column{};                                  // advice: word 0's S-box output of a pair's first round
  std::array<Column, kWidth> first_constant_columns{};   // fixed: the constants of the round starting on a row
  std::array<Column, kWidth> second_constant_columns{};  // fixed, equality enabled: a pair's second constants, or padding
  Selector full_round_selector{}, partial_rounds_selector{}, pad_and_add_selector{};
  std::uint64_t full_rounds_per_half = kFullRoundsPerHalf;
  std::uint64_t partial_round_pairs = kPartialRoundPairs;
  std::array<std::uint64_t, 4> sbox_exponent{5, 0, 0, 0};
  std::vector<std::array<Fp, kWidth>> round_constant_rows;
  Matrix3 mds{};
};

// Enables equality on the state and second-constant columns, creates the three simple selectors and
// the gates "full round", "partial rounds" and "pad-and-add", in this order.
PoseidonChipConfig configure_poseidon_chip(ConstraintSystem& cs, const std::array<Column, kWidth>& state_columns,
                                           const Column& sbox_column,
                                           const std::array<Column, kWidth>& first_constant_columns,
                                           const std::array<Column, kWidth>& second_constant_columns);

// One state word of the sponge.
struct StateWord {
  AssignedCell<Fp> cell;
};
using State = std::array<StateWord, kWidth>;

// An input slot's content: a message word (copied in) or a padding value (placed in a fixed cell).
using AbsorbWord = std::variant<AssignedCell<Fp>, Fp>;
using AbsorbBlock = std::array<std::optional<AbsorbWord>, kRate>;

struct PoseidonChip {
  PoseidonChipConfig config;
};

// The initial state of the constant-length domain of `length` words: 0, 0, length * 2^64, each
// assigned from a constant.
[[nodiscard]] PlonkResult<State> poseidon_initial_state(const PoseidonChip& chip, Layouter& layouter,
                                                        std::uint64_t length);
// Adds a full block to the rate words; the capacity word passes through. An empty slot panics.
[[nodiscard]] PlonkResult<State> poseidon_add_input(const PoseidonChip& chip, Layouter& layouter, const State& state,
                                                    const AbsorbBlock& block);
[[nodiscard]] PlonkResult<State> poseidon_permute_region(const PoseidonChip& chip, Layouter& layouter,
                                                         const State& state);

}  // namespace vird2_gadgets::poseidon
