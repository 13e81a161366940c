#pragma once
// Numbered secp256k1 test keys, their P2PKH lock scripts and the unlock script of a signed spend, for the
// suites and benchmarks that sign spends of mined outputs. Each suite picks its own `tag` (the secret's first
// byte), so no two suites share a key.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/bip32.hpp"

namespace norla_chain_test_support {

struct TestKeys {
  std::uint8_t tag;

  std::array<std::uint8_t, 32> secret(std::uint32_t n) const {
    std::array<std::uint8_t, 32> s{};
    s[0] = tag;
    s[30] = static_cast<std::uint8_t>(n >> 8);
    s[31] = static_cast<std::uint8_t>(n);
    return s;
  }
  std::array<std::uint8_t, 33> public_key(std::uint32_t n) const {
    return platform::secp256k1_public_key(secret(n)).value();
  }
  std::array<std::uint8_t, 20> key_hash(std::uint32_t n) const { return platform::hash160(public_key(n)); }
  // OP_DUP OP_HASH160 <20 bytes> OP_EQUALVERIFY OP_CHECKSIG
  std::vector<std::uint8_t> p2pkh(std::uint32_t n) const {
    const auto h = key_hash(n);
    std::vector<std::uint8_t> s(25);
    s[0] = 0x76;
    s[1] = 0xa9;
    s[2] = 0x14;
    std::copy(h.begin(), h.end(), s.begin() + 3);
    s[23] = 0x88;
    s[24] = 0xac;
    return s;
  }
  // The unlock script of a P2PKH spend: the DER signature with its hash type byte, then the key.
  std::vector<std::uint8_t> p2pkh_unlock(std::span<const std::uint8_t> signature, std::uint32_t n) const {
    const auto key = public_key(n);
    std::vector<std::uint8_t> script{static_cast<std::uint8_t>(signature.size())};
    script.insert(script.end(), signature.begin(), signature.end());
    script.push_back(static_cast<std::uint8_t>(key.size()));
    script.insert(script.end(), key.begin(), key.end());
    return script;
  }
};

}  // namespace norla_chain_test_support
