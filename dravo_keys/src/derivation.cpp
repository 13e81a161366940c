/*
 * Derives a Tesmara spending key by hashing the seed into a master node and walking three hardened
 * steps from it: 32, the coin type and the account. Each step expands the current key and chain
 * code into 64 bytes that replace both, and the walk ends with an error as soon as a step's key is
 * not a valid Tesmara spending key.
 */
#include "dravo_keys/derivation.hpp"

#include <algorithm>

#include "drp32/drp32.hpp"
#include "platform/blake2.hpp"
#include "tesmara/keys.hpp"

namespace dravo_keys {

namespace {

// Key and chain code of one step of the path; wiped when released.
struct Node {
  platform::SecretBytes<32> key, chain;
  // Splits 64 bytes into key (first half) and chain code (second half), then wipes the source,
  // which the caller refills for the next step.
  void take(platform::SecretBytes<64>& i) {
    std::copy(i.data(), i.data() + 32, key.data());
    std::copy(i.data() + 32, i.data() + 64, chain.data());
    i.wipe();
  }
};

bool valid_tesmara_key(const platform::SecretBytes<32>& key) {
  return tesmara::SpendingKey::from_bytes(key.expose()).has_value();
}

}  // namespace

platform::Result<platform::SecretBytes<32>, Drp32DerivationError> tesmara_spending_key_from_seed(
    std::span<const std::uint8_t> seed, std::uint32_t coin_type, std::uint32_t account) {
  using K = Drp32DerivationError::Kind;
  if (coin_type >= 0x80000000u) return platform::err(Drp32DerivationError{K::ChildIndexTooLarge, coin_type});
  static constexpr char kPersonal[] = "DravoIP32Tesmara";
  platform::SecretBytes<64> i;
  // The length 16 leaves out the string's terminating zero byte.
  platform::Blake2b(64, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kPersonal), 16))
      .update(seed)
      .finalize(i.data());
  Node node;
  node.take(i);
  if (!valid_tesmara_key(node.key)) return platform::err(Drp32DerivationError{K::DerivedKeyInvalid});
  for (const auto index : {drp32::hardened_child_index(32), drp32::hardened_child_index(coin_type),
                           drp32::hardened_child_index(account)}) {
    std::array<std::uint8_t, 4> le;
    // Little-endian: step 32 hardened is 0x80000020 and becomes 20 00 00 80.
    for (int k = 0; k < 4; ++k) le[k] = static_cast<std::uint8_t>(index.value() >> (8 * k));
    i = platform::SecretBytes<64>(drp32::prf_expand(node.chain.expose(), 0x81, {node.key.expose(), le}));
    node.take(i);
    if (!valid_tesmara_key(node.key)) return platform::err(Drp32DerivationError{K::DerivedKeyInvalid});
  }
  return std::move(node.key);
}

}  // namespace dravo_keys
