#pragma once

namespace platform {

// The bech32 alphabet, indexed by 5-bit value; the long-text path loads it as two 16-byte vectors.
inline constexpr char kBech32Charset[33] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

}  // namespace platform
