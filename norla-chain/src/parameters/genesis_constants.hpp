#pragma once
// Genesis block hashes, in display order. The two family hashes are the published ones; the Brelm
// production and regtest hashes are those of the chain model's pinned genesis blocks.
#include <string_view>

#include "norla_chain/block/genesis.hpp"

namespace norla_chain::parameters::genesis {

inline constexpr std::string_view kMainnetGenesisHash =
    "00040fe8ec8471911baa1db1266ea15dd06b4a8a5c453883c000b031973dce08";
inline constexpr std::string_view kTestnetGenesisHash =
    "05a60a92d99d85997cce3b87616c089f6124d7342af37106edc76126334a2c38";
inline constexpr std::string_view kRegtestGenesisHash = block::REGTEST_GENESIS_HASH;
inline constexpr std::string_view kBrelmGenesisHash = block::BRELM_GENESIS_HASH;

}  // namespace norla_chain::parameters::genesis
