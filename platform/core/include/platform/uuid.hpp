#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

using Uuid = std::array<std::uint8_t, 16>;

// The lower-case hyphenated 8-4-4-4-12 text of a UUID, the one form the system writes.
std::string uuid_hyphenated(const Uuid& uuid);

// A UUID read from any of its common texts: 32 hex digits, the hyphenated form, that form in braces or
// behind "urn:uuid:"; digits of either case. Anything else (wrong length, misplaced hyphens) is no UUID.
std::optional<Uuid> parse_uuid(std::string_view text);

}  // namespace platform
