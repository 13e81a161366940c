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

// A stanza as the parser found it: tag, arguments and encoded body lines, all referring into the parsed
// buffer, which must outlive it. There is always at least one body line (possibly empty).
struct ParsedStanza {
  std::string_view tag;
  std::vector<std::string_view> args;
  std::vector<std::string_view> body;
  // The owned stanza: tag and arguments copied, body decoded.
  AgeStanza to_stanza() const;
};

// The decoded body of a parsed stanza; the grammar makes decoding infallible.
std::vector<std::uint8_t> age_stanza_body(const ParsedStanza& stanza);

namespace age_header {
struct V1 {
  std::vector<AgeStanza> stanzas;
  std::array<std::uint8_t, 32> mac{};
  // The header exactly as read (version line through the LF after the MAC); absent when built here.
  std::optional<std::vector<std::uint8_t>> encoded_bytes;
};

// A version line with another label, or a v1 header that does not parse past its version line.
struct UnknownVersion {
  std::string version;
};
}  // namespace age_header

using AgeHeader = std::variant<age_header::V1, age_header::UnknownVersion>;

enum class ParseStatus { Complete, Incomplete, Error };

template <class T>
struct Parsed {
  ParseStatus status = ParseStatus::Error;
  T value{};
  std::size_t consumed = 0;  // Complete: bytes used
  std::size_t needed = 0;    // Incomplete: further bytes needed (at least 1)
};

// One stanza in the canonical form (plugin pipes).
[[nodiscard]] Parsed<ParsedStanza> age_parse_stanza(std::span<const std::uint8_t> input);
// Canonical form first, then the older body form (header reading only).
[[nodiscard]] Parsed<ParsedStanza> age_parse_stanza_lenient(std::span<const std::uint8_t> input);
// One header from the start of the buffer (no encoded_bytes set).
[[nodiscard]] Parsed<AgeHeader> age_parse_header(std::span<const std::uint8_t> input);

// Header reading errors, mapped by the decryptor onto its own error type.
struct HeaderReadError {
  enum class Kind { InvalidHeader, Io } kind = Kind::InvalidHeader;
  std::optional<IoError> io;
};

// Pulls exactly the bytes the parser asks for; never reads past the header.
[[nodiscard]] platform::Result<AgeHeader, HeaderReadError> age_read_header(Reader& source);
// Pulls whole lines from a buffered source ("Incomplete header" when it ends inside the header).
[[nodiscard]] platform::Result<AgeHeader, HeaderReadError> read_header_buffered(BufReader& source);

// Canonical text of one stanza: "-> tag args\n" and the body in 64-column lines with a final short line.
std::string encode_stanza(const AgeStanza& stanza);
// Writes the header; a sink failure is "failed to write header: <error>" (kind other).
[[nodiscard]] IoStatus age_write_header(const AgeHeader& header, Writer& out);
std::vector<std::uint8_t> encode_header(const AgeHeader& header);
// The bytes under the MAC: as read minus the last 45, or the canonical encoding through "---".
std::vector<std::uint8_t> header_mac_input(const age_header::V1& header);

bool header_scrypt_valid(const age_header::V1& header);
bool header_is_scrypt_only(const age_header::V1& header);

AgeStanza make_grease_stanza();

}  // namespace age_core
