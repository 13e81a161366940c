#pragma once
// The wallet's own record of each output of a PCDT it created, stored under one proprietary key of the
// output, and its reading back for the PCDT's Velmont outputs. The PCDT layer sits above this package, so
// the reader takes a plain view of each Velmont output.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dravo_address/parse.hpp"
#include "dravo_client_backend/output_info_error.hpp"
#include "platform/result.hpp"
#include "velmont_crypto/note.hpp"

namespace dravo_client_backend {

inline constexpr const char* kOutputInfoKey = "dravo_client_backend:output_info";

struct OutputInfo {
  enum class Kind : std::uint8_t { ExternalRecipient = 0, EphemeralTransparent = 1, InternalShielded = 2, InternalTransparent = 3 };
  Kind kind = Kind::ExternalRecipient;
  std::optional<std::array<std::uint8_t, 16>> account;  // kinds 1 to 3
  friend bool operator==(const OutputInfo&, const OutputInfo&) = default;
};

// The kind as an unsigned varint, then the 16-byte account for kinds 1 to 3.
std::vector<std::uint8_t> encode_output_info(const OutputInfo& info);
// Refuses input that ends early, a varint longer than 5 bytes (the fifth above 15) and a kind above 3;
// bytes after a complete value are left unread.
[[nodiscard]] platform::Result<OutputInfo, OutputInfoDecodeError> decode_output_info(
    std::span<const std::uint8_t> bytes);

// What the reader needs of one PCDT Velmont output.
struct PcdtVelmontOutputView {
  std::optional<std::string> user_address;
  std::optional<std::array<std::uint8_t, 43>> recipient;
  std::optional<std::uint64_t> value;
  std::optional<std::array<std::uint8_t, 32>> rseed;
  std::map<std::string, std::vector<std::uint8_t>> proprietary;
};

struct VelmontOutputInfo {
  OutputInfo info;
  std::optional<dravo_address::ParsedAddress> user_address;
  velmont_crypto::Note note;
};

// One entry per output in order: present when the output has both output information and a note. The
// first bad user address or output information ends the reading with its error.
[[nodiscard]] platform::Result<std::vector<std::optional<VelmontOutputInfo>>, OutputInfoReadError> velmont_output_infos(
    const std::vector<PcdtVelmontOutputView>& outputs);

}  // namespace dravo_client_backend
