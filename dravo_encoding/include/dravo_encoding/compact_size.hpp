#pragma once
// CompactSize integers as the wallet-side protocol libraries read and write them: canonical forms only,
// values at most 0x2000000.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace dravo_encoding {

inline constexpr std::uint64_t kMaxCompactSize = 0x2000000;

struct CompactSizeError {
  enum class Kind : std::uint8_t {
    NonCanonical,   // "non-canonical CompactSize" (invalid input)
    TooLarge,       // "CompactSize too large" (invalid input)
    UnexpectedEnd,  // "failed to fill whole buffer"
  };
  Kind kind = Kind::UnexpectedEnd;
  std::string message() const;
  friend bool operator==(const CompactSizeError&, const CompactSizeError&) = default;
};

// Reads one CompactSize at `pos`, advancing `pos` past it on success (left unchanged on failure).
[[nodiscard]] platform::Result<std::uint64_t, CompactSizeError> read_compact_size(std::span<const std::uint8_t> in,
                                                                                  std::size_t& pos);

// Appends one CompactSize; a value above kMaxCompactSize is refused (TooLarge) and nothing is written.
[[nodiscard]] platform::Status<CompactSizeError> write_compact_size(std::vector<std::uint8_t>& out,
                                                                    std::uint64_t value);

// Bytes the writer uses for `value` (1, 3, 5 or 9, the last for values it would refuse).
constexpr std::size_t compact_size_len(std::uint64_t value) {
  return value < 253 ? 1 : value <= 0xFFFF ? 3 : value <= 0xFFFFFFFF ? 5 : 9;
}

}  // namespace dravo_encoding
