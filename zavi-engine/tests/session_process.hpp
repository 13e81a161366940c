#pragma once
// Wallet sessions with the real zavi-engine (held open with `EngineProcess`): their opening lines, test
// seeds, a chain of blocks on the production genesis for the session's scans and the scan request line.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine_process.hpp"

namespace zavi_engine::testing {

using EngineSession = EngineProcess;  // the name the session tests hold it by

inline constexpr std::string_view kWalletSession = "{\"op\":\"wallet-session\",\"wallet\":\"brelm\"}\n";
inline constexpr std::string_view kViewSession = "{\"op\":\"light-view-session\",\"wallet\":\"brelm\"}\n";
inline constexpr std::string_view kSignSession = "{\"op\":\"light-sign-session\",\"wallet\":\"brelm\"}\n";

std::string test_seed(char fill = '\x01');

// Blocks built on the production genesis, each with the genesis coinbase as its one transaction.
struct TestChain {
  std::vector<std::vector<std::uint8_t>> blocks;  // blocks[i] is at height i + 1
  std::vector<std::string> tips;                  // display hex; tips[0] the genesis
};
TestChain build_test_chain(int count);
// The hex text item of a block (its line feed included).
std::string text_item(const std::vector<std::uint8_t>& block);

// {"from_height":F,"from_tip":FT,"height":H,"tip":T<extra>} and a line feed.
std::string scan_line(std::uint32_t from, std::string_view from_tip, std::uint64_t to, std::string_view tip,
                      std::string_view extra = "");

}  // namespace zavi_engine::testing
