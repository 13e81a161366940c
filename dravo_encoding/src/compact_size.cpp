/*
 * Converts integers to and from little-endian CompactSize, a lone byte below 253 and otherwise a
 * flag byte with 2 or 4 value bytes, the reader accepting just what the writer would produce.
 */
#include "dravo_encoding/compact_size.hpp"

namespace dravo_encoding {

std::string CompactSizeError::message() const {
  switch (kind) {
    case Kind::NonCanonical: return "non-canonical CompactSize";
    case Kind::TooLarge: return "CompactSize too large";
    case Kind::UnexpectedEnd: return "failed to fill whole buffer";
  }
  return "failed to fill whole buffer";
}

platform::Result<std::uint64_t, CompactSizeError> read_compact_size(std::span<const std::uint8_t> in,
                                                                    std::size_t& pos) {
  using K = CompactSizeError::Kind;
  if (pos >= in.size()) return platform::err(CompactSizeError{K::UnexpectedEnd});
  const std::uint8_t flag = in[pos];
  if (flag < 253) {
    pos += 1;
    return std::uint64_t{flag};
  }
  const std::size_t width = flag == 253 ? 2 : flag == 254 ? 4 : 8;
  // Subtracting from the size cannot wrap, because pos < in.size() was checked above; adding width
  // to a large pos could.
  if (in.size() - pos - 1 < width) return platform::err(CompactSizeError{K::UnexpectedEnd});
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t{in[pos + 1 + i]} << (8 * i);
  if (flag == 253 && v < 253) return platform::err(CompactSizeError{K::NonCanonical});
  if (flag == 254 && v < 0x10000) return platform::err(CompactSizeError{K::NonCanonical});
  // No 8-byte form is accepted: a value above 0xFFFFFFFF is over the limit, and a smaller one has
  // a shorter form.
  if (flag == 255) return platform::err(CompactSizeError{v > 0xFFFFFFFFull ? K::TooLarge : K::NonCanonical});
  if (v > kMaxCompactSize) return platform::err(CompactSizeError{K::TooLarge});
  pos += 1 + width;
  return v;
}

platform::Status<CompactSizeError> write_compact_size(std::vector<std::uint8_t>& out, std::uint64_t value) {
  if (value > kMaxCompactSize) return platform::err(CompactSizeError{CompactSizeError::Kind::TooLarge});
  if (value < 253) {
    out.push_back(static_cast<std::uint8_t>(value));
  } else if (value <= 0xFFFF) {
    out.push_back(253);
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
  } else {
    // Four bytes are enough because the limit was checked on entry; 0x10000 becomes FE 00 00 01
    // 00.
    out.push_back(254);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  return {};
}

}  // namespace dravo_encoding
