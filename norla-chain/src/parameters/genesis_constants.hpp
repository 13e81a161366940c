#pragma once
// Genesis block hashes, in display order. The two family hashes are the published ones; the regtest
// and Brelm production values stand in until the solved Brelm genesis blocks are pinned here (this is
// the only place that holds them).
#include <string_view>

namespace norla_chain::parameters::genesis {

inline constexpr std::string_view kMainnetGenesisHash =
    "00040fe8ec8471911baa1db1266ea15dd06b4a8a5c453883c000b031973dce08";
inline constexpr std::string_view kTestnetGenesisHash =
    "05a60a92d99d85997cce3b87616c089f6124d7342af37106edc76126334a2c38";
inline constexpr std::string_view kRegtestGenesisHash =
    "029f11d80ef9765602235e1bc9727e3eb6ba20839319f761fee920d63401e327";
// Placeholder for the pinned production genesis hash.
inline constexpr std::string_view kBrelmGenesisHash =
    "00000b7e1a4c0d3e2f5a6b8c9d0e1f2a3b4c5d6e7f8091a2b3c4d5e6f708192a";

}  // namespace norla_chain::parameters::genesis
