#pragma once
// ChaCha20-Poly1305 (RFC 8439) as note encryption uses it: a 32-byte key, a nonce of 12 zero bytes, no
// associated data, the 16-byte tag after the ciphertext.
#include <cstdint>
#include <span>

namespace dravo_note_encryption::detail {

inline constexpr std::size_t kTagSize = 16;

// out = ciphertext || tag; cannot fail for the fixed sizes used here.
void aead_seal(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
// False on a tag mismatch (the tag check is OpenSSL's, constant time); out is then wiped.
[[nodiscard]] bool aead_open(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> in,
                             std::span<std::uint8_t> out);

}  // namespace dravo_note_encryption::detail
