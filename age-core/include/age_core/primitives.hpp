#pragma once
// The cryptographic primitives of the format, over OpenSSL: HKDF-SHA-256, HMAC-SHA-256,
// ChaCha20-Poly1305 with the all-zero nonce, scrypt and the system random source.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/secret.hpp"

namespace age_core {

using Key32 = std::array<std::uint8_t, 32>;

void random_bytes(std::span<std::uint8_t> out);

// HKDF-SHA-256 with a 32-byte output; an empty salt acts as 32 zero bytes.
platform::SecretVec age_hkdf(std::span<const std::uint8_t> salt, std::string_view info, std::span<const std::uint8_t> ikm);
std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// Incremental HMAC-SHA-256 (the header MAC is streamed into it).
class HmacWriter {
 public:
  explicit HmacWriter(std::span<const std::uint8_t> key);
  ~HmacWriter();
  HmacWriter(const HmacWriter&) = delete;
  HmacWriter& operator=(const HmacWriter&) = delete;
  void update(std::span<const std::uint8_t> data);
  std::array<std::uint8_t, 32> finish();

 private:
  void* ctx_;
};

// ChaCha20-Poly1305 with an explicit 12-byte nonce and no associated data; out gets ciphertext || tag.
void chacha20poly1305_seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t, 12> nonce,
                           std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out);
// Opens ciphertext || tag into out (size = ciphertext - 16); false when the tag does not verify.
[[nodiscard]] bool chacha20poly1305_open(std::span<const std::uint8_t> key, std::span<const std::uint8_t, 12> nonce,
                                         std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out);

// Zero nonce, no associated data: plaintext || 16-byte tag.
std::vector<std::uint8_t> age_aead_encrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> plaintext);
// Fails (no cryptographic work) unless the ciphertext is exactly size + 16 bytes; fails on a bad tag.
[[nodiscard]] std::optional<platform::SecretVec> age_aead_decrypt(std::span<const std::uint8_t> key, std::size_t size,
                                                      std::span<const std::uint8_t> ciphertext);

// Work factors from this value on are refused: 1024 * 2^log_n must fit in 64 bits.
inline constexpr unsigned kScryptMaxLogN = 54;
// scrypt with N = 2^log_n, r = 8, p = 1, 32 bytes; nothing for log_n >= 54.
[[nodiscard]] std::optional<platform::SecretVec> age_scrypt(std::span<const std::uint8_t> salt, unsigned log_n,
                                                std::span<const std::uint8_t> passphrase);

}  // namespace age_core
