#pragma once
#include <cstdint>
#include <span>

namespace zavi_engine::light {

// OP_DUP OP_HASH160 <20 bytes> OP_EQUALVERIFY OP_CHECKSIG, exactly.
inline bool is_p2pkh(std::span<const std::uint8_t> s) {
  return s.size() == 25 && s[0] == 0x76 && s[1] == 0xA9 && s[2] == 0x14 && s[23] == 0x88 && s[24] == 0xAC;
}

inline bool is_op_return(std::span<const std::uint8_t> s) { return !s.empty() && s[0] == 0x6A; }

}  // namespace zavi_engine::light
