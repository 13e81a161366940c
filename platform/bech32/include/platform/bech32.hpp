#pragma once
// Bech32 (BIP 173) and Bech32m (BIP 350) strings without the 90-character limit, for key texts that
// carry long payloads. The payload is converted between 5-bit groups and bytes.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace platform {

enum class Bech32Variant { Bech32, Bech32m };

struct Bech32Error {
  enum class Kind { MixedCase, NoSeparator, InvalidHrp, InvalidChar, TooShort, BadChecksum } kind;
  std::string message() const;
};

struct Bech32Decoded {
  std::string hrp;                 // as written (lower or upper case)
  std::vector<std::uint8_t> data;  // payload bytes; leftover bits that do not fill a byte are dropped
  Bech32Decoded() = default;
  Bech32Decoded(const Bech32Decoded&) = delete;
  Bech32Decoded& operator=(const Bech32Decoded&) = delete;
  Bech32Decoded(Bech32Decoded&&) = default;
  Bech32Decoded& operator=(Bech32Decoded&&) = default;
  ~Bech32Decoded();  // wipes data (payloads may be secret keys)
};

// HRP of 1 to 83 characters in 33..126, separator = the last '1', at least 6 checksum characters, no
// mixed case, no overall length limit.
[[nodiscard]] Result<Bech32Decoded, Bech32Error> bech32_decode(std::string_view text,
                                                               Bech32Variant variant = Bech32Variant::Bech32);

// The same rules and results as bech32_decode, built for long texts (unified containers reach 4,194,368
// characters): the alphabet lookup is a vector compare and the checksum has no data-dependent branches, so
// it stays constant time in the characters while running several times faster. Callers check their own
// length limit first.
[[nodiscard]] Result<Bech32Decoded, Bech32Error> bech32_decode_long(std::string_view text,
                                                                    Bech32Variant variant = Bech32Variant::Bech32);

// The same output as bech32_encode, written straight into the string with a branch-free checksum.
std::string bech32_encode_long(std::string_view hrp, std::span<const std::uint8_t> bytes,
                               Bech32Variant variant = Bech32Variant::Bech32);

// Lower-case encoding of the bytes under the (lower-cased) HRP.
std::string bech32_encode(std::string_view hrp, std::span<const std::uint8_t> bytes,
                          Bech32Variant variant = Bech32Variant::Bech32);

// Address-style form: the data part as 5-bit values (checksum removed), with either checksum
// constant accepted and reported. Nothing for a malformed text or one longer than max_len.
struct Bech32Values {
  std::string hrp;  // lower case
  std::vector<std::uint8_t> values;
  Bech32Variant variant = Bech32Variant::Bech32;
};
[[nodiscard]] std::optional<Bech32Values> bech32_decode_values(std::string_view text, std::size_t max_len);
std::string bech32_encode_values(std::string_view hrp, std::span<const std::uint8_t> values, Bech32Variant variant);

// Regroups bit fields (8 -> 5 with padding, 5 -> 8 without); false on a value wider than `from`
// bits or, without padding, on non-zero or whole-group leftover bits.
[[nodiscard]] bool bech32_convert_bits(std::span<const std::uint8_t> in, int from, int to, bool pad,
                                       std::vector<std::uint8_t>& out);

}  // namespace platform
