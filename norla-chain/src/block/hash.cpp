/*
 * Converts 32-byte hashes between stored bytes and hex text, and does range-checked height
 * arithmetic. The text shows the bytes in reverse of stored order, so to_string and from_hex undo
 * each other, while the form read from a Reader keeps the stored order. Failures come back as
 * Result errors, and two helpers turn a HeightError into words.
 */
#include "norla_chain/block/hash.hpp"

#include "platform/hex.hpp"

namespace norla_chain::block {

std::string Hash::to_string() const { return platform::hex_encode_reversed(bytes); }

std::string Hash::debug() const { return "block::Hash(\"" + to_string() + "\")"; }

Result<Hash, SerializationError> Hash::from_hex(std::string_view text) {
  auto decoded = platform::hex_decode(text);
  if (!decoded.ok()) return platform::err(SerializationError::from_hex(decoded.error().message()));
  if (decoded->size() != 32) return platform::err(SerializationError::from_hex("Invalid string length"));
  Hash h;
  // The first byte of the text lands in bytes[31] and the last in bytes[0].
  for (std::size_t i = 0; i < 32; ++i) h.bytes[i] = (*decoded)[31 - i];
  return h;
}

Result<Hash, SerializationError> Hash::dravo_deserialize(Reader& r) {
  NORLA_TRY(auto bytes, r.read_array<32>());
  return Hash{bytes};
}

const char* height_error_message(HeightError e) noexcept {
  return e == HeightError::Overflow ? "The resulting height would overflow Height::MAX."
                                    : "The resulting height would underflow Height::MIN.";
}

const char* height_error_debug(HeightError e) noexcept { return e == HeightError::Overflow ? "Overflow" : "Underflow"; }

Result<Height, HeightError> Height::checked_add(std::int64_t diff) const {
  // |diff| beyond 2^32 cannot land in range; clamp first so the sum cannot overflow.
  if (diff > static_cast<std::int64_t>(MAX_VALUE)) return platform::err(HeightError::Overflow);
  if (diff < -static_cast<std::int64_t>(MAX_VALUE) - 1) return platform::err(HeightError::Underflow);
  const std::int64_t v = static_cast<std::int64_t>(value) + diff;
  if (v > static_cast<std::int64_t>(MAX_VALUE)) return platform::err(HeightError::Overflow);
  // Height 5 with diff -5 gives 0 and passes; diff -6 gives -1 and ends here.
  if (v < 0) return platform::err(HeightError::Underflow);
  return Height(static_cast<std::uint32_t>(v));
}

}  // namespace norla_chain::block
