#pragma once
// HPKE (RFC 9180), base mode, single-shot seal, with HKDF-SHA256 and ChaCha20Poly1305: the key schedule
// over any KEM's shared secret, and DHKEM(P-256, HKDF-SHA256). Also the P-256 point helpers the tag
// recipients need. The receiving side (decap, open) exists for checking what the sender produces.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::hpke {

inline constexpr std::uint16_t kKemP256HkdfSha256 = 0x0010;
inline constexpr std::uint16_t kKdfHkdfSha256 = 0x0001;
inline constexpr std::uint16_t kAeadChaCha20Poly1305 = 0x0003;

using P256Point = std::array<std::uint8_t, 65>;  // SEC1 uncompressed

// SEC1 point decoding onto P-256: nothing for an encoding that is not a point of the curve.
std::optional<P256Point> p256_decompress(std::span<const std::uint8_t, 33> compressed);
bool p256_is_valid_uncompressed(std::span<const std::uint8_t> point);
// Scalar (big-endian, 1..n-1) times the base point; nothing for a scalar out of range.
std::optional<P256Point> p256_public_key(std::span<const std::uint8_t, 32> scalar);
// x-coordinate of scalar * point.
std::optional<std::array<std::uint8_t, 32>> p256_ecdh_x(std::span<const std::uint8_t, 32> scalar, const P256Point& point);
// 32 random bytes until they are a scalar in 1..n-1.
std::array<std::uint8_t, 32> p256_random_scalar();

struct Encapsulation {
  std::vector<std::uint8_t> enc;
  std::array<std::uint8_t, 32> shared_secret{};
  ~Encapsulation();
};

// DHKEM(P-256) Encap; with ikm_e the ephemeral key comes from DeriveKeyPair (test vectors).
Encapsulation dhkem_p256_encap(const P256Point& pk_r, std::optional<std::span<const std::uint8_t>> ikm_e = std::nullopt);
// DHKEM(P-256) Decap with the recipient's secret scalar; nothing for an invalid enc.
std::optional<std::array<std::uint8_t, 32>> dhkem_p256_decap(std::span<const std::uint8_t> enc,
                                                             std::span<const std::uint8_t, 32> sk_r);
// DeriveKeyPair(ikm) of DHKEM(P-256): the secret scalar.
std::array<std::uint8_t, 32> dhkem_p256_derive_scalar(std::span<const std::uint8_t> ikm);

struct Context {
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 12> base_nonce{};
  ~Context();
};

// The base-mode key schedule for the suite (kem_id, HKDF-SHA256, ChaCha20Poly1305).
Context key_schedule_base(std::uint16_t kem_id, std::span<const std::uint8_t> shared_secret,
                          std::span<const std::uint8_t> info);
// Seal with sequence number 0: ciphertext || tag.
std::vector<std::uint8_t> seal_first(const Context& ctx, std::span<const std::uint8_t> aad,
                                     std::span<const std::uint8_t> plaintext);

// Open with sequence number 0; nothing when the tag does not verify.
std::optional<std::vector<std::uint8_t>> open_first(const Context& ctx, std::span<const std::uint8_t> aad,
                                                    std::span<const std::uint8_t> ciphertext);

}  // namespace platform::hpke
