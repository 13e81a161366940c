#pragma once
// BIP 32 hierarchical deterministic keys on secp256k1 (libsecp256k1 underneath), with HASH160 and ECDSA
// signing for the transparent key code. Private keys and chain codes are wiped when released.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace platform {

inline constexpr std::uint32_t kBip32Hardened = 0x80000000u;

struct Bip32Error {
  enum class Kind : std::uint8_t { SeedLength, ChildNumber, MaxDepth, Crypto };
  Kind kind = Kind::Crypto;
  // "seed length invalid", "invalid child number", "maximum derivation depth exceeded", "cryptographic error"
  std::string_view message() const;
  friend bool operator==(const Bip32Error&, const Bip32Error&) = default;
};

using Fingerprint = std::array<std::uint8_t, 4>;

struct ExtendedPublicKey {
  std::array<std::uint8_t, 33> public_key{};  // compressed SEC1
  std::array<std::uint8_t, 32> chain_code{};
  std::uint8_t depth = 0;
  Fingerprint parent_fingerprint{};
  std::uint32_t child_number = 0;
  friend bool operator==(const ExtendedPublicKey&, const ExtendedPublicKey&) = default;
};

class ExtendedPrivateKey {
 public:
  ExtendedPrivateKey() = default;
  ExtendedPrivateKey(const ExtendedPrivateKey&) = default;
  ExtendedPrivateKey& operator=(const ExtendedPrivateKey&) = default;
  ~ExtendedPrivateKey();

  std::span<const std::uint8_t, 32> secret_key() const { return secret_; }
  const std::array<std::uint8_t, 32>& chain_code() const { return chain_code_; }
  std::uint8_t depth() const { return depth_; }
  const Fingerprint& parent_fingerprint() const { return parent_fp_; }
  std::uint32_t child_number() const { return child_number_; }

 private:
  friend struct Bip32Access;
  std::array<std::uint8_t, 32> secret_{};
  std::array<std::uint8_t, 32> chain_code_{};
  std::uint8_t depth_ = 0;
  Fingerprint parent_fp_{};
  std::uint32_t child_number_ = 0;
};

// Master key of a 16, 32 or 64-byte seed (SeedLength otherwise).
[[nodiscard]] Result<ExtendedPrivateKey, Bip32Error> bip32_master_key(std::span<const std::uint8_t> seed);
// CKDpriv; hardened when index has bit 31 set.
[[nodiscard]] Result<ExtendedPrivateKey, Bip32Error> bip32_derive_private_child(const ExtendedPrivateKey& parent,
                                                                                std::uint32_t index);
// CKDpub: non-hardened indexes only (ChildNumber), parent depth below 255 (MaxDepth).
[[nodiscard]] Result<ExtendedPublicKey, Bip32Error> bip32_derive_public_child(const ExtendedPublicKey& parent,
                                                                              std::uint32_t index);
ExtendedPublicKey bip32_public_key(const ExtendedPrivateKey& key);
// The first four bytes of HASH160 of the compressed key.
Fingerprint bip32_fingerprint(std::span<const std::uint8_t, 33> compressed_public_key);

// The "xprv"/"xpub" (main) Base58Check forms.
std::string bip32_serialize_xprv(const ExtendedPrivateKey& key);
std::string bip32_serialize_xpub(const ExtendedPublicKey& key);

// ---- secp256k1 helpers ----
// True when the 33 bytes are a valid compressed public key (0x02/0x03 prefix, x on the curve).
[[nodiscard]] bool secp256k1_compressed_key_valid(std::span<const std::uint8_t> key);
// Compressed public key of a secret key; Crypto for a secret of zero or at least the group order.
[[nodiscard]] Result<std::array<std::uint8_t, 33>, Bip32Error> secp256k1_public_key(std::span<const std::uint8_t, 32> secret);
// Deterministic (RFC 6979) ECDSA signature with low S, DER-encoded.
[[nodiscard]] Result<std::vector<std::uint8_t>, Bip32Error> secp256k1_sign_der(std::span<const std::uint8_t, 32> secret,
                                                                               std::span<const std::uint8_t, 32> digest);
[[nodiscard]] bool secp256k1_verify_der(std::span<const std::uint8_t> der, std::span<const std::uint8_t, 32> digest,
                                        std::span<const std::uint8_t> public_key);

// RIPEMD-160 of SHA-256.
std::array<std::uint8_t, 20> hash160(std::span<const std::uint8_t> data);

}  // namespace platform
