/*
 * Repeats one byte to make a seed or spending key and derives the pool's keys and address from it,
 * so equal arguments give equal results in all the tests.
 */
#pragma once
// Valid pool receivers for the key tests, derived from fixed seeds.
#include <array>
#include <vector>

#include "tesmara/keys.hpp"
#include "velmont_crypto/drp32.hpp"

namespace dravo_keys_test {

inline velmont_crypto::ExtendedSpendingKey velmont_key(std::uint8_t seed_byte = 1) {
  const std::vector<std::uint8_t> seed(32, seed_byte);
  return *velmont_crypto::velmont_extsk_master(seed);
}

inline velmont_crypto::PaymentAddress velmont_address(std::uint8_t seed_byte = 1) {
  return velmont_crypto::velmont_extsk_default_address(velmont_key(seed_byte)).second;
}

inline tesmara::FullViewingKey tesmara_fvk(std::uint8_t b = 1) {
  // from_bytes may refuse a byte pattern, so the loop counts up until one is accepted.
  // Neighbouring arguments can therefore yield the same key.
  for (;; ++b) {
    tesmara::Bytes32 sk{};
    sk.fill(b);
    if (auto k = tesmara::SpendingKey::from_bytes(sk)) return tesmara::FullViewingKey::from_spending_key(*k);
  }
}

inline tesmara::TesmaraAddress tesmara_address(std::uint8_t b = 1) {
  return tesmara_fvk(b).address_at(tesmara::DiversifierIndex::from_u64(0), tesmara::TesmaraKeyScope::External);
}

}  // namespace dravo_keys_test
