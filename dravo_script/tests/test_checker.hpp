/*
 * Signs and verifies against a digest that depends on the hash type alone, so sign and
 * FixedSighashChecker agree on it without any transaction or script. A signature made for key n
 * therefore verifies wherever public_key(n) and the same hash type byte are used.
 */
#pragma once
// A checker over a fixed signature hash with real secp256k1 verification, and signing helpers.
#include <secp256k1.h>

#include <array>
#include <string>

#include "dravo_script/interpreter.hpp"
#include "platform/bip32.hpp"
#include "platform/sha256.hpp"

namespace dravo_script::test {

inline std::array<std::uint8_t, 32> fixed_sighash(std::uint32_t hash_type) {
  const std::string s = "brelm script test sighash " + std::to_string(hash_type);
  return platform::sha256(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

class FixedSighashChecker final : public SignatureChecker {
 public:
  explicit FixedSighashChecker(std::int64_t tx_lock_time = 0) : lock_time_(tx_lock_time) {}
  bool check_sig(const DecodedSignature& sig, ByteView key, ByteView) const override {
    static secp256k1_context* const ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    secp256k1_pubkey pk;
    // The empty test comes first so that the library is not handed a view without data; a
    // malformed key counts as a failed check.
    if (key.empty() || !secp256k1_ec_pubkey_parse(ctx, &pk, key.data(), key.size())) return false;
    secp256k1_ecdsa_signature s;
    if (!secp256k1_ecdsa_signature_parse_compact(ctx, &s, sig.compact.data())) return false;
    // secp256k1_ecdsa_verify accepts low s values alone, so without this step signatures from
    // high_s would fail.
    secp256k1_ecdsa_signature_normalize(ctx, &s, &s);
    const auto digest = fixed_sighash(sig.hash_type.raw);
    return secp256k1_ecdsa_verify(ctx, &s, digest.data(), &pk) == 1;
  }
  bool check_lock_time(std::int64_t lt) const override { return lt <= lock_time_; }

 private:
  std::int64_t lock_time_;
};

inline std::array<std::uint8_t, 32> secret(std::uint8_t n) {
  std::array<std::uint8_t, 32> s{};
  s[31] = n;
  // A leading 0x11 keeps the key non-zero for n = 0 and below the group order, which starts with
  // 0xff.
  s[0] = 0x11;
  return s;
}
inline Bytes public_key(std::uint8_t n) {
  const auto pk = platform::secp256k1_public_key(secret(n)).value();
  return Bytes(pk.begin(), pk.end());
}
// DER signature of key n over the fixed sighash of `hash_type`, with the hash type byte appended.
inline Bytes sign(std::uint8_t n, std::uint8_t hash_type = 0x01) {
  Bytes sig = platform::secp256k1_sign_der(secret(n), fixed_sighash(hash_type)).value();
  sig.push_back(hash_type);
  return sig;
}
// The same signature with s replaced by n - s (high s), re-encoded in DER.
inline Bytes high_s(const Bytes& low) {
  static secp256k1_context* const ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  secp256k1_ecdsa_signature s;
  // The trailing hash type byte is not DER and is left out.
  secp256k1_ecdsa_signature_parse_der(ctx, &s, low.data(), low.size() - 1);
  std::array<std::uint8_t, 64> c{};
  secp256k1_ecdsa_signature_serialize_compact(ctx, c.data(), &s);
  static const std::uint8_t order[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                         0xff, 0xff, 0xff, 0xff, 0xfe, 0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48,
                                         0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};
  // Subtracts s, the big-endian second half of c, from the order, starting at the last byte: 0x41
  // - 0x42 gives -1, stored as 255 with a borrow of 1.
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    int d = order[i] - c[32 + i] - borrow;
    borrow = d < 0;
    c[32 + i] = static_cast<std::uint8_t>(d + (borrow ? 256 : 0));
  }
  secp256k1_ecdsa_signature h;
  secp256k1_ecdsa_signature_parse_compact(ctx, &h, c.data());
  // 72 bytes hold the longest DER form, two 33-byte integers with their headers; len then gives
  // the size used.
  Bytes der(72);
  std::size_t len = der.size();
  secp256k1_ecdsa_signature_serialize_der(ctx, der.data(), &len, &h);
  der.resize(len);
  der.push_back(low.back());
  return der;
}

}  // namespace dravo_script::test
