#pragma once
// Little-endian integer reads of the package's wire formats; the caller has checked the length.
#include <cstddef>
#include <cstdint>
#include <span>

namespace brelm_zavi {

inline std::uint32_t rd32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
inline std::uint32_t rd32(std::span<const std::uint8_t> b, std::size_t p) {
  return std::uint32_t{b[p]} | std::uint32_t{b[p + 1]} << 8 | std::uint32_t{b[p + 2]} << 16 | std::uint32_t{b[p + 3]} << 24;
}
inline std::uint64_t rd64(std::span<const std::uint8_t> b, std::size_t p) {
  return std::uint64_t{rd32(b, p)} | std::uint64_t{rd32(b, p + 4)} << 32;
}

}  // namespace brelm_zavi
