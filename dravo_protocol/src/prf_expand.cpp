/*
 * Derives 64 bytes from a key, a one-byte tag and optional extra parts with personalised BLAKE2b.
 */
#include "dravo_protocol/prf_expand.hpp"

#include "platform/blake2.hpp"

namespace dravo_protocol {

std::array<std::uint8_t, 64> prf_expand(std::span<const std::uint8_t> key, std::uint8_t t) {
  return prf_expand_ext(key, t, {});
}

std::array<std::uint8_t, 64> prf_expand_ext(std::span<const std::uint8_t> key, std::uint8_t t,
                                            std::initializer_list<std::span<const std::uint8_t>> parts) {
  auto h = platform::Blake2b::with_personal(64, "Dravo_ExpandSeed");
  h.update(key);
  h.update(&t, 1);
  // Bytes are hashed back to back, so how they are split into parts does not change the output.
  for (auto p : parts) h.update(p);
  std::array<std::uint8_t, 64> out;
  h.finalize(out.data());
  return out;
}

}  // namespace dravo_protocol
