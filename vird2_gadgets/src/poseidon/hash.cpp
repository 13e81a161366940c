#include "vird2_gadgets/poseidon/hash.hpp"

namespace vird2_gadgets::poseidon {

PlonkResult<OutputBlock> sponge_step(const Pow5Chip& chip, Layouter& layouter, State& state,
                                     const std::optional<InputBlock>& block) {
  if (block) {
    auto added = chip.pad_and_add(layouter, state, *block);
    if (!added.ok()) return platform::err(std::move(added).error());
    state = std::move(added).value();
  }
  auto permuted = chip.permute(layouter, state);
  if (!permuted.ok()) return platform::err(std::move(permuted).error());
  state = std::move(permuted).value();
  return read_rate_words(state);
}

}  // namespace vird2_gadgets::poseidon
