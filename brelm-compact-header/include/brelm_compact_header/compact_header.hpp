#pragma once
// Compact block headers: the 1344-byte Equihash (200, 9) solution of a serialized header is
// replaced by its sorted index set (Rice-coded gaps) and the few choice bits needed to rebuild
// the collision tree from the leaf hashes, which restores the solution exactly.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brelm_compact_header {

inline constexpr std::size_t kHeaderFieldBytes = 140;  // every field up to and including the nonce
inline constexpr std::size_t kFullHeaderBytes = 1487;  // fields, 0xFD 0x40 0x05, 1344-byte solution
inline constexpr std::size_t kMinCompactBytes = 972;   // fields + 512 gaps of at least 13 bits
inline constexpr std::size_t kMaxCompactBytes = kFullHeaderBytes - 1;

// The compact form of a full serialized header, or nothing when it cannot be compacted (wrong
// length or length prefix, an invalid solution, or one whose subtrees are not ordered by first
// index). Nothing is a normal outcome: the caller keeps the full header.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> compact_header_encode(std::span<const std::uint8_t> header);

// The 1487-byte header restored from its compact form, or nothing when the input is not a valid
// compact header. Safe on any input.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> compact_header_decode(std::span<const std::uint8_t> compact);

}  // namespace brelm_compact_header
