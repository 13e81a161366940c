#pragma once
// The genesis blocks the node can start from without a peer: the pinned Brelm production chain and the
// regression-test chain. Each call decodes its embedded constant again.
#include <memory>
#include <string_view>

#include "norla_chain/block/block.hpp"

namespace norla_chain::block {

// Display form of the production genesis hash.
inline constexpr std::string_view BRELM_GENESIS_HASH = "014a8ad469ad3830cd915f7031d14dcfaf5d5e8d29f92dae437a1d77a7e7b2b8";
// Display form of the regression-test genesis hash.
inline constexpr std::string_view REGTEST_GENESIS_HASH = "899dfc31dc372f576e1f5165987739f27dead797bf259c0aadc3fbf2e2eb00c5";

std::shared_ptr<const Block> brelm_genesis_block();
std::shared_ptr<const Block> regtest_genesis_block();
// The embedded hex texts (with their trailing line break).
std::string_view brelm_genesis_hex();
std::string_view regtest_genesis_hex();

}  // namespace norla_chain::block
