#pragma once
// The public inputs of a private payment as the light wallet matches them against outputs it knows.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/json.hpp"

namespace zavi_engine {

struct PublicInput {
  std::array<std::uint8_t, 32> txid{};  // internal order
  std::uint32_t vout = 0;
};

// [{"txid": display hex, "vout": n}, ...] in input order; empty without a transparent part.
platform::json::JsonValue public_input_entries(const std::optional<std::vector<PublicInput>>& inputs);

}  // namespace zavi_engine
