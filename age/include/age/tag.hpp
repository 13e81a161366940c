#pragma once
// Tag recipients (encrypt only): P-256 ("p256tag") and hybrid ML-KEM-768 + P-256 ("mlkem768p256tag"),
// both wrapping the file key with HPKE base mode and a 4-byte tag hint.
#include <array>
#include <string>
#include <vector>

#include "age/key_text_error.hpp"
#include "age/protocol.hpp"

namespace age {

inline constexpr std::string_view kP256TagLabel = "age-encryption.org/p256tag";
inline constexpr std::string_view kHybridTagLabel = "age-encryption.org/mlkem768p256tag";
inline constexpr std::uint16_t kHybridKemId = 0x0050;

class P256TagRecipient final : public Recipient {
 public:
  // "age1tag1..." (HRP case ignored); errors "invalid Bech32 encoding", "incorrect HRP",
  // "invalid SEC-1 encoding", "not a compressed SEC-1 encoding", "invalid P-256 point".
  [[nodiscard]] static platform::Result<P256TagRecipient, KeyTextError> parse(std::string_view text);
  explicit P256TagRecipient(const std::array<std::uint8_t, 65>& point) : point_(point) {}
  const std::array<std::uint8_t, 65>& point() const { return point_; }
  platform::Result<WrapOutput, AgeEncryptError> wrap_file_key(const FileKey& key) override;

 private:
  std::array<std::uint8_t, 65> point_;  // SEC1 uncompressed
};

class HybridTagRecipient final : public Recipient {
 public:
  // "age1tagpq1..." (HRP case ignored); errors "invalid Bech32 encoding", "incorrect HRP",
  // "invalid recipient".
  [[nodiscard]] static platform::Result<HybridTagRecipient, KeyTextError> parse(std::string_view text);
  HybridTagRecipient(std::vector<std::uint8_t> ek, const std::array<std::uint8_t, 65>& point)
      : ek_(std::move(ek)), point_(point) {}
  const std::vector<std::uint8_t>& encapsulation_key() const { return ek_; }
  const std::array<std::uint8_t, 65>& point() const { return point_; }
  platform::Result<WrapOutput, AgeEncryptError> wrap_file_key(const FileKey& key) override;

 private:
  std::vector<std::uint8_t> ek_;
  std::array<std::uint8_t, 65> point_;
};

// First 4 bytes of HMAC-SHA-256(label, enc || SHA-256(point)[0..4]).
std::array<std::uint8_t, 4> tag_hint(std::string_view label, std::span<const std::uint8_t> enc,
                                     std::span<const std::uint8_t, 65> point);
// SHA3-256(ss_mlkem || ecdh_x || ephemeral point || recipient point || "MLKEM768-P256").
std::array<std::uint8_t, 32> hybrid_kem_combine(std::span<const std::uint8_t, 32> ss_mlkem,
                                                std::span<const std::uint8_t, 32> ecdh_x,
                                                std::span<const std::uint8_t, 65> ephemeral,
                                                std::span<const std::uint8_t, 65> recipient);

}  // namespace age
