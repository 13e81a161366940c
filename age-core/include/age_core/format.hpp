#pragma once
// The age v1 header: stanzas, the header grammar (a streaming parser that says how many more bytes it
// needs), the canonical writer, the bytes under the header MAC, and grease stanzas.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "age_core/io.hpp"

namespace age_core {

inline constexpr std::string_view kVersionPrefix = "age-encryption.org/";
inline constexpr std::string_view kV1Label = "v1";

struct AgeStanza {
  std::string tag;
  std::vector<std::string> args;
  std::vector<std::uint8_t> body;
  friend bool operator==(const AgeStanza&, const AgeStanza&) = default;
};

struct HeaderV1 {
  std::vector<AgeStanza> stanzas;
  std::array<std::uint8_t, 32> mac{};
  // The header exactly as read (version line through the LF after the MAC); absent when built here.
  std::optional<std::vector<std::uint8_t>> encoded_bytes;
};

struct UnknownVersion {
  std::string version;
};

using AgeHeader = std::variant<HeaderV1, UnknownVersion>;

enum class ParseStatus { Complete, Incomplete, Error };

template <class T>
struct Parsed {
  ParseStatus status = ParseStatus::Error;
  T value{};
  std::size_t consumed = 0;  // Complete: bytes used
  std::size_t needed = 0;    // Incomplete: further bytes needed (at least 1)
};

// One stanza in the canonical form (plugin pipes).
[[nodiscard]] Parsed<AgeStanza> parse_stanza(std::span<const std::uint8_t> input);
// Canonical form first, then the older body form (header reading only).
[[nodiscard]] Parsed<AgeStanza> parse_stanza_lenient(std::span<const std::uint8_t> input);
// One header from the start of the buffer (no encoded_bytes set).
[[nodiscard]] Parsed<AgeHeader> parse_header(std::span<const std::uint8_t> input);

// Header reading errors, mapped by the decryptor onto its own error type.
struct HeaderReadError {
  enum class Kind { InvalidHeader, Io } kind = Kind::InvalidHeader;
  std::optional<IoError> io;
};

// Pulls exactly the bytes the parser asks for; never reads past the header.
[[nodiscard]] platform::Result<AgeHeader, HeaderReadError> read_header(Reader& source);
// Pulls whole lines from a buffered source ("Incomplete header" when it ends inside the header).
[[nodiscard]] platform::Result<AgeHeader, HeaderReadError> read_header_buffered(BufReader& source);

// Canonical text of one stanza: "-> tag args\n" and the body in 64-column lines with a final short line.
std::string encode_stanza(const AgeStanza& stanza);
// Writes the header; a sink failure is "failed to write header: <error>" (kind other).
[[nodiscard]] IoStatus write_header(const AgeHeader& header, Writer& out);
std::vector<std::uint8_t> encode_header(const AgeHeader& header);
// The bytes under the MAC: as read minus the last 45, or the canonical encoding through "---".
std::vector<std::uint8_t> header_mac_input(const HeaderV1& header);

bool header_scrypt_valid(const HeaderV1& header);
bool header_is_scrypt_only(const HeaderV1& header);

AgeStanza make_grease_stanza();

}  // namespace age_core
