#pragma once
// The in-circuit Poseidon hash of a message of constant length L: the domain's capacity word is
// L * 2^64, the message is padded with zeros to a multiple of the rate, and the blocks go through
// the sponge two words at a time; the hash is state word 0 of the last permutation.
#include <array>
#include <cstddef>

#include "vird2_gadgets/poseidon/pow5.hpp"

namespace vird2_gadgets::poseidon {

using OutputBlock = std::array<std::optional<StateWord>, kRate>;

// The rate words of the state: copies of state words 0 and 1.
inline OutputBlock read_rate_words(const State& state) { return OutputBlock{state[0], state[1]}; }

// Pad-and-add of a full block (when given), then the permutation; returns the rate words.
[[nodiscard]] PlonkResult<OutputBlock> sponge_step(const PoseidonChip& chip, Layouter& layouter, State& state,
                                                   const std::optional<AbsorbBlock>& block);

template <std::size_t L>
struct PoseidonHash {
  static_assert(L >= 1, "a message has at least one word");
  PoseidonChip chip_handle;
  State state_words;
  AbsorbBlock input_block{};
};

// Lays out the initial-state region of the L-word domain; the hash in progress starts with both input
// slots empty.
template <std::size_t L>
[[nodiscard]] PlonkResult<PoseidonHash<L>> poseidon_hash_init(PoseidonChip chip, Layouter& layouter) {
  auto state = poseidon_initial_state(chip, layouter, L);
  if (!state.ok()) return platform::err(std::move(state).error());
  return PoseidonHash<L>{std::move(chip), std::move(state).value(), AbsorbBlock{}};
}

// Absorbs the message and the domain's zero padding, a block going through the sponge only when a
// further word arrives or at the finish; the hash is state word 0 of the last permutation.
template <std::size_t L>
[[nodiscard]] PlonkResult<AssignedCell<Fp>> poseidon_hash(PoseidonHash<L> hasher, Layouter& layouter,
                                                          const std::array<AssignedCell<Fp>, L>& message) {
  AbsorbBlock& block = hasher.input_block;
  auto absorb = [&](AbsorbWord w) -> vird2_proofs::PlonkStatus {
    for (auto& slot : block)
      if (!slot) {
        slot = std::move(w);
        return {};
      }
    auto out = sponge_step(hasher.chip_handle, layouter, hasher.state_words, block);
    if (!out.ok()) return platform::err(std::move(out).error());
    block = AbsorbBlock{};
    block[0] = std::move(w);
    return {};
  };
  for (const AssignedCell<Fp>& m : message) BRELM_TRY_VOID(absorb(m));
  for (std::size_t n = L; n % kRate != 0; ++n) BRELM_TRY_VOID(absorb(Fp::zero()));
  auto out = sponge_step(hasher.chip_handle, layouter, hasher.state_words, block);
  if (!out.ok()) return platform::err(std::move(out).error());
  for (const auto& slot : out.value())
    if (slot) return slot->cell;
  platform::panic("a sponge step fills its output block");
}

}  // namespace vird2_gadgets::poseidon
