#pragma once
// BLAKE2b-256 helpers shared by the transaction-id and signature-hash code: personalised states and the
// little-endian field feeds both digests use.
#include <cstdint>
#include <span>

#include "dravo_primitives/io.hpp"
#include "platform/blake2.hpp"
#include "platform/panic.hpp"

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

// The writer's sink over a BLAKE2b state, for fields in their transaction encoding.
class HashSink final : public Sink {
 public:
  explicit HashSink(platform::Blake2b& h) : h_(h) {}
  void write(std::span<const std::uint8_t> b) override { h_.update(b); }

 private:
  platform::Blake2b& h_;
};

// Digests only see lengths of parsed or built transactions, which are within the CompactSize bound.
inline void put_compact_size(platform::Blake2b& h, std::uint64_t n) {
  HashSink sink(h);
  if (!write_compact_size(sink, n).ok()) platform::panic("CompactSize too large");
}

}  // namespace dravo_primitives::detail
