#pragma once
// Secret buffers that zero themselves on destruction, as the key and builder code holds them (not installed).
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/wipe.hpp"
#include "velmont_crypto/primitives.hpp"

namespace velmont_crypto::wiped_detail {

template <std::size_t N>
using WipedBytes = platform::Wiped<std::array<std::uint8_t, N>>;
using WipedScalar = platform::Wiped<TernakScalar>;

}  // namespace velmont_crypto::wiped_detail
