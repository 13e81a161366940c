#include "dravo_keys/derivation.hpp"

#include <algorithm>

#include "drp32/drp32.hpp"
#include "platform/blake2.hpp"
#include "platform/secure.hpp"
#include "tesmara/keys.hpp"

namespace dravo_keys {

namespace {

// Key and chain code of one step of the path; wiped when released.
struct Node {
  std::array<std::uint8_t, 32> key{}, chain{};
  ~Node() {
    platform::secure_wipe(key.data(), key.size());
    platform::secure_wipe(chain.data(), chain.size());
  }
  void take(std::array<std::uint8_t, 64>& i) {
    std::copy(i.begin(), i.begin() + 32, key.begin());
    std::copy(i.begin() + 32, i.end(), chain.begin());
    platform::secure_wipe(i.data(), i.size());
  }
};

bool valid_tesmara_key(const std::array<std::uint8_t, 32>& key) {
  tesmara::Bytes32 b;
  std::copy(key.begin(), key.end(), b.begin());
  const bool ok = tesmara::SpendingKey::from_bytes(b).has_value();
  platform::secure_wipe(b.data(), b.size());
  return ok;
}

}  // namespace

platform::Result<std::array<std::uint8_t, 32>, Drp32DerivationError> tesmara_spending_key_from_seed(
    std::span<const std::uint8_t> seed, std::uint32_t coin_type, std::uint32_t account) {
  using K = Drp32DerivationError::Kind;
  if (coin_type >= 0x80000000u) return platform::err(Drp32DerivationError{K::ChildIndexTooLarge, coin_type});
  static constexpr char kPersonal[] = "DravoIP32Tesmara";
  std::array<std::uint8_t, 64> i;
  platform::Blake2b(64, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kPersonal), 16))
      .update(seed)
      .finalize(i.data());
  Node node;
  node.take(i);
  if (!valid_tesmara_key(node.key)) return platform::err(Drp32DerivationError{K::DerivedKeyInvalid});
  for (const auto index : {drp32::hardened_child_index(32), drp32::hardened_child_index(coin_type),
                           drp32::hardened_child_index(account)}) {
    std::array<std::uint8_t, 4> le;
    for (int k = 0; k < 4; ++k) le[k] = static_cast<std::uint8_t>(index.value() >> (8 * k));
    i = drp32::prf_expand(node.chain, 0x81, {node.key, le});
    node.take(i);
    if (!valid_tesmara_key(node.key)) return platform::err(Drp32DerivationError{K::DerivedKeyInvalid});
  }
  return node.key;
}

}  // namespace dravo_keys
