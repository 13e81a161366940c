/*
 * Feeds integers, lengths and byte strings into a BLAKE2b state the caller owns, integers least
 * significant byte first so the digest does not depend on the host's byte order. A caller opens a
 * state with its personal string, puts the fields in their fixed order, and takes the 32 bytes
 * with finish at the end.
 */
#pragma once
// Feeding transaction fields into the personalised BLAKE2b digests of ids and signature hashes.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "norla_chain/transaction/transaction.hpp"
#include "platform/blake2.hpp"
#include "platform/panic.hpp"

namespace norla_chain::transaction::digest_feed {

using platform::Blake2b;

inline Blake2b state(std::string_view personal) { return Blake2b::with_personal(32, personal); }

inline Bytes32 finish(Blake2b& h) {
  Bytes32 out;
  h.finalize(out.data());
  return out;
}

inline void put_u32(Blake2b& h, std::uint32_t v) {
  std::uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  h.update(b, 4);
}

inline void put_u64(Blake2b& h, std::uint64_t v) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  h.update(b, 8);
}

// Picks the shortest of three forms: 252 gives one byte, 515 (0x0203) gives 253 3 2, and above
// 65535 it is 254 and four bytes.
inline void put_compact(Blake2b& h, std::uint64_t n) {
  // Lengths above the format's CompactSize bound cannot be read or written.
  if (n > 0x02000000) platform::panic("CompactSize too large");
  std::uint8_t b[5];
  std::size_t len;
  if (n < 253) {
    b[0] = static_cast<std::uint8_t>(n);
    len = 1;
  } else if (n <= 0xffff) {
    b[0] = 253;
    b[1] = static_cast<std::uint8_t>(n);
    b[2] = static_cast<std::uint8_t>(n >> 8);
    len = 3;
  } else {
    b[0] = 254;
    for (int i = 0; i < 4; ++i) b[1 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    len = 5;
  }
  h.update(b, len);
}

// The length goes first so that moving a byte between two adjacent strings changes the digest.
inline void put_bytes_prefixed(Blake2b& h, std::span<const std::uint8_t> s) {
  put_compact(h, s.size());
  h.update(s);
}

template <std::size_t N>
void put(Blake2b& h, const std::array<std::uint8_t, N>& a) {
  h.update(a.data(), N);
}

}  // namespace norla_chain::transaction::digest_feed
