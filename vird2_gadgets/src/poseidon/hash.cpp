/*
 * Performs one sponge step: it adds the block to the state if there is one, permutes the state,
 * and returns the rate words. The caller's state is replaced in place and keeps its old value when
 * a call fails.
 */
#include "vird2_gadgets/poseidon/hash.hpp"

namespace vird2_gadgets::poseidon {

PlonkResult<OutputBlock> sponge_step(const PoseidonChip& chip, Layouter& layouter, State& state,
                                     const std::optional<AbsorbBlock>& block) {
  if (block) {
    auto added = poseidon_add_input(chip, layouter, state, *block);
    if (!added.ok()) return platform::err(std::move(added).error());
    state = std::move(added).value();
  }
  auto permuted = poseidon_permute_region(chip, layouter, state);
  if (!permuted.ok()) return platform::err(std::move(permuted).error());
  state = std::move(permuted).value();
  return read_rate_words(state);
}

}  // namespace vird2_gadgets::poseidon
