#pragma once
// ML-KEM-768 (FIPS 203): key generation, encapsulation and decapsulation, with the derandomised
// internal forms for testing. SHA3 and SHAKE come from OpenSSL.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::mlkem768 {

inline constexpr std::size_t kEncapsulationKeySize = 1184;
inline constexpr std::size_t kDecapsulationKeySize = 2400;
inline constexpr std::size_t kCiphertextSize = 1088;
inline constexpr std::size_t kSharedSecretSize = 32;

using SharedSecret = std::array<std::uint8_t, 32>;

struct KeyPair {
  std::vector<std::uint8_t> ek;  // 1184 bytes
  std::vector<std::uint8_t> dk;  // 2400 bytes, wiped on release
  ~KeyPair();
};

struct Encapsulated {
  std::vector<std::uint8_t> ciphertext;  // 1088 bytes
  SharedSecret shared_secret{};
  ~Encapsulated();
};

// The encapsulation-key check: length, and every coefficient below q (re-encoding is the identity).
bool encapsulation_key_valid(std::span<const std::uint8_t> ek);

KeyPair keygen_internal(std::span<const std::uint8_t, 32> d, std::span<const std::uint8_t, 32> z);
KeyPair keygen();
// Nothing when the encapsulation key fails its check.
std::optional<Encapsulated> encaps_internal(std::span<const std::uint8_t> ek, std::span<const std::uint8_t, 32> m);
std::optional<Encapsulated> encaps(std::span<const std::uint8_t> ek);
// The decapsulation-key check: length, and the stored H(ek) matching the embedded ek, so a corrupted
// key is refused rather than used to derive a wrong secret.
bool decapsulation_key_valid(std::span<const std::uint8_t> dk);
// Implicit rejection: a ciphertext that does not re-encrypt gives J(z || c). Nothing for bad sizes or
// a decapsulation key that fails its check.
std::optional<SharedSecret> decaps(std::span<const std::uint8_t> dk, std::span<const std::uint8_t> ciphertext);

}  // namespace platform::mlkem768
