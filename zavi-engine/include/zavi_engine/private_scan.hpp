#pragma once
// Binary items of the block stream: a 0xF0 frame carries a whole serialized block, a 0xF1 frame a
// coinbase-only block as its header and the few coinbase fields that vary. The coinbase is rebuilt from
// them and must be the header's only transaction before the header is handed back.
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "norla_chain/block/header.hpp"
#include "zavi_engine/frame_error.hpp"
#include "zavi_engine/one_shot.hpp"

namespace zavi_engine {

inline constexpr std::uint8_t kFullBlockFrame = 0xF0;
inline constexpr std::uint8_t kCoinbaseOnlyFrame = 0xF1;
inline constexpr std::uint32_t kMinFullBlockFrame = 1488, kMaxFullBlockFrame = 2'000'000;
inline constexpr std::uint32_t kMinCoinbaseFrame = 1546, kMaxCoinbaseFrame = 1644;

// The whole block of a 0xF0 frame (unparsed), or the checked header of a 0xF1 frame.
using PrivateScanItem = std::variant<std::vector<std::uint8_t>, norla_chain::block::Header>;

// One frame; `height` is the height the caller expects next (the rebuilt coinbase's expiry height).
// What was read stays consumed on failure.
[[nodiscard]] platform::Result<PrivateScanItem, FrameError> read_private_scan_frame(InputReader& in,
                                                                                    std::uint32_t height);
[[nodiscard]] platform::Result<PrivateScanItem, FrameError> read_private_scan_frame_from_bytes(ByteCursor& in,
                                                                                               std::uint32_t height);

// The 8 value bytes, then the P2PKH script 19 76 A9 14 <20-byte hash> 88 AC.
void append_p2pkh_output(std::vector<std::uint8_t>& out, std::span<const std::uint8_t, 28> output);

// The coinbase transaction a 0xF1 payload stands for (no checks beyond the field bounds' absence).
std::vector<std::uint8_t> rebuild_private_scan_coinbase(std::span<const std::uint8_t> script_sig,
                                                        std::span<const std::uint8_t, 56> outputs,
                                                        std::uint32_t height);

}  // namespace zavi_engine
