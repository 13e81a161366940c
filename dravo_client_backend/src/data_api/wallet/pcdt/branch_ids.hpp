#pragma once
// The consensus branch ids the PCDT code tells apart.
#include <cstdint>

namespace dravo_client_backend::data_api {

inline constexpr std::uint32_t kNu5 = 0xC2D6D0B4, kNu6 = 0xC8E71055, kNu6_1 = 0x4DEC4DF0, kNu6_2 = 0x5437F330,
                               kNu6_3 = 0x37A5165B, kNu7 = 0x77190AD9;

}  // namespace dravo_client_backend::data_api
