#pragma once
// Addresses and notes for the note and note-encryption tests.
#include <array>
#include <cstdint>
#include <optional>
#include <random>

#include "velmont_crypto/address.hpp"
#include "velmont_crypto/note.hpp"

namespace vnotes_test {

inline std::array<std::uint8_t, 32> bytes32(std::mt19937_64& rng) {
  std::array<std::uint8_t, 32> b;
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

inline velmont_crypto::IncomingViewingKey random_ivk(std::mt19937_64& rng) {
  for (;;) {
    auto b = bytes32(rng);
    b[31] &= 0x07;
    if (auto ivk = velmont_crypto::velmont_ivk_from_bytes32(b)) return *ivk;
  }
}

// The first valid diversifier from a random start, with the address it makes under ivk.
inline velmont_crypto::PaymentAddress address_of(const velmont_crypto::IncomingViewingKey& ivk, std::mt19937_64& rng) {
  for (;;) {
    velmont_crypto::Diversifier d;
    for (auto& x : d.bytes) x = static_cast<std::uint8_t>(rng());
    if (auto a = velmont_crypto::velmont_ivk_address(ivk, d)) return *a;
  }
}

// A diversifier without a g_d.
inline velmont_crypto::Diversifier invalid_diversifier(std::mt19937_64& rng) {
  for (;;) {
    velmont_crypto::Diversifier d;
    for (auto& x : d.bytes) x = static_cast<std::uint8_t>(rng());
    if (!velmont_crypto::velmont_diversify_hash(d)) return d;
  }
}

inline velmont_crypto::Rseed drp212_seed(std::mt19937_64& rng) {
  return velmont_crypto::Rseed::after_drp212(bytes32(rng));
}

}  // namespace vnotes_test
