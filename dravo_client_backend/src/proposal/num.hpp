#pragma once
// Numbers as the proposal and wallet error messages write them.
#include <cstdint>
#include <string>

#include "dravo_protocol/value.hpp"

namespace dravo_client_backend {

inline std::string num(std::uint64_t v) { return std::to_string(v); }
inline std::string num(dravo_protocol::Dribs v) { return std::to_string(v.value()); }

}  // namespace dravo_client_backend
