#pragma once
// BLAKE2b-256 helpers shared by the transaction-id and signature-hash code: personalised states and the
// little-endian field feeds both digests use.
#include <cstdint>
#include <span>

#include "dravo_primitives/io.hpp"
#include "platform/blake2.hpp"

namespace dravo_primitives::detail {

inline platform::Blake2b hasher(const char (&personal)[17]) {
  return platform::Blake2b(32, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(personal), 16));
}

inline Bytes32 finish(platform::Blake2b& h) {
  Bytes32 out;
  h.finalize(out.data());
  return out;
}

inline Bytes32 empty(const char (&personal)[17]) {
  auto h = hasher(personal);
  return finish(h);
}

inline void put_u32(platform::Blake2b& h, std::uint32_t v) {
  std::uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  h.update(b, 4);
}

inline void put_u64(platform::Blake2b& h, std::uint64_t v) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  h.update(b, 8);
}

}  // namespace dravo_primitives::detail
