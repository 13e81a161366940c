#pragma once
// String forms of single-pool keys: Velmont payment addresses, extended spending keys and extended full
// viewing keys (Bech32 over their byte forms), with the HRP of each network type.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dravo_protocol/network.hpp"
#include "platform/bech32.hpp"
#include "platform/result.hpp"
#include "velmont_crypto/drp32.hpp"

namespace dravo_keys {

using dravo_protocol::NetworkType;

std::string_view velmont_extended_spending_key_hrp(NetworkType n);       // "secret-extended-key-main", ...
std::string_view velmont_extended_full_viewing_key_hrp(NetworkType n);   // "zxviews", ...
std::string_view velmont_payment_address_hrp(NetworkType n);             // "zs", ...

// An I/O-style read failure: unexpected end ("failed to fill whole buffer") or invalid data.
struct KeyReadError {
  enum class Kind : std::uint8_t { UnexpectedEof, InvalidData } kind = Kind::InvalidData;
  std::string text;
};

// The 169-byte readers: header rules first (child index, then lengths), then the key body, then the
// internal key; bytes after the 169th are not looked at.
[[nodiscard]] platform::Result<velmont_crypto::ExtendedSpendingKey, KeyReadError> read_extended_spending_key(
    std::span<const std::uint8_t> bytes);
[[nodiscard]] platform::Result<velmont_crypto::ExtendedFullViewingKey, KeyReadError> read_extended_full_viewing_key(
    std::span<const std::uint8_t> bytes);
std::array<std::uint8_t, 169> write_extended_full_viewing_key(const velmont_crypto::ExtendedFullViewingKey& key);

struct KeyDecodingError {
  enum class Kind : std::uint8_t { Bech32, InvalidHrp, ReadError, HrpMismatch };
  Kind kind = Kind::Bech32;
  std::string text;             // Bech32 / InvalidHrp: the inner error text; ReadError: the reader's text
  std::string expected, actual; // HrpMismatch
  std::string message() const;
};

std::string bech32_encode_payload(std::string_view hrp, const velmont_crypto::PaymentAddress& address);
std::string encode_extended_spending_key(std::string_view hrp, const velmont_crypto::ExtendedSpendingKey& key);
std::string encode_extended_full_viewing_key(std::string_view hrp, const velmont_crypto::ExtendedFullViewingKey& key);

// Bech32 (not Bech32m), the exact HRP, then the reader over the payload.
template <class T>
using KeyReader = std::function<platform::Result<T, KeyReadError>(std::span<const std::uint8_t>)>;
// The decoded string, whose payload is wiped when it goes (the payload may be a spending key).
[[nodiscard]] platform::Result<platform::Bech32Decoded, KeyDecodingError> decode_key_payload(
    std::string_view expected_hrp, std::string_view text);
template <class T>
[[nodiscard]] platform::Result<T, KeyDecodingError> decode_key_string(std::string_view expected_hrp,
                                                                      std::string_view text, const KeyReader<T>& reader) {
  auto payload = decode_key_payload(expected_hrp, text);
  if (!payload.ok()) return platform::err(std::move(payload).error());
  auto r = reader(payload.value().data);
  if (!r.ok()) return platform::err(KeyDecodingError{KeyDecodingError::Kind::ReadError, r.error().text, {}, {}});
  return std::move(r).value();
}

}  // namespace dravo_keys
