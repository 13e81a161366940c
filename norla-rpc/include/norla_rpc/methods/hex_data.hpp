#pragma once
// Bytes carried in JSON as a string of hexadecimal digits.
#include <cstdint>
#include <vector>

namespace norla_rpc {

struct HexData {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const HexData&, const HexData&) = default;
};

}  // namespace norla_rpc
