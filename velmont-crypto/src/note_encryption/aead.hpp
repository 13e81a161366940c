#pragma once
// ChaCha20-Poly1305 (RFC 8439) under a 32-byte key, an all-zero nonce and no associated data: both Velmont
// ciphertexts use it, each key once. OpenSSL's EVP provides the cipher.
#include <cstdint>
#include <span>

namespace velmont_crypto::detail {

// out = ciphertext || tag; out.size() == in.size() + 16. Never fails (an OpenSSL failure panics).
void aead_seal(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
// out = plaintext; in.size() == out.size() + 16. False when the tag does not match (out is then zeroed).
[[nodiscard]] bool aead_open(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> in,
                             std::span<std::uint8_t> out);
// The plaintext bytes of a sealed message without its tag: the ChaCha20 stream from block 1 (block 0 keys
// Poly1305), so the first bytes of a note can be read without the rest of the ciphertext.
void aead_decrypt_prefix_unauthenticated(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> in,
                                         std::span<std::uint8_t> out);

}  // namespace velmont_crypto::detail
