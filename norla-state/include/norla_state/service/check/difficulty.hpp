#pragma once
// The difficulty adjustment and block time rules over the recent chain: the parent block and its
// ancestors, newest first.
#include <cstdint>
#include <utility>
#include <vector>

#include "norla_chain/block/hash.hpp"
#include "norla_chain/block/header.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/serialization/date_time32.hpp"
#include "norla_chain/work/difficulty.hpp"
#include "norla_state/service/check/validate_context_error.hpp"
#include "platform/result.hpp"

namespace norla_state::service::check {

using norla_chain::DateTime;
using norla_chain::work::CompactDifficulty;

inline constexpr std::size_t POW_MEDIAN_BLOCK_SPAN = 11;
inline constexpr std::size_t MAX_POW_AVERAGING_WINDOW = 102;
inline constexpr std::size_t MAX_CONTEXT_BLOCKS = MAX_POW_AVERAGING_WINDOW + POW_MEDIAN_BLOCK_SPAN;
inline constexpr std::int64_t BLOCK_MAX_TIME_SINCE_MEDIAN_SECONDS = 5400;
inline constexpr std::int64_t POW_DAMPING_FACTOR = 4;
inline constexpr std::int64_t POW_MAX_ADJUST_UP_PERCENT = 16;
inline constexpr std::int64_t POW_MAX_ADJUST_DOWN_PERCENT = 32;
// Below this height on a configured network (other than the production one) the maximum time rule is off.
inline constexpr std::uint32_t TESTNET_MAX_TIME_START_HEIGHT = 653'606;

// One item of the recent-chain context: a block's difficulty threshold and header time.
using ContextItem = std::pair<CompactDifficulty, DateTime>;

// The averaging window in force at a height: 17 blocks before Nu7, 102 from Nu7 on.
std::size_t averaging_window(const norla_chain::parameters::Network& network, Height height);

struct DifficultyAdjustmentContext {
  std::vector<CompactDifficulty> relevant_difficulty_thresholds;  // newest first, 1 to 113
  std::vector<DateTime> relevant_times;                           // newest first, 1 to 113
  norla_chain::parameters::Network network;
  DateTime candidate_time{};
  Height candidate_height;

  // The first N + 11 items of `context` are used (N the averaging window at the candidate height).
  static DifficultyAdjustmentContext from_block(const norla_chain::block::Header& candidate, Height parent_height,
                                                const norla_chain::parameters::Network& network,
                                                const std::vector<ContextItem>& context);
  static DifficultyAdjustmentContext from_header_time(DateTime candidate_time, Height parent_height,
                                                      const norla_chain::parameters::Network& network,
                                                      const std::vector<ContextItem>& context);
};

// The time rules, then the difficulty rule.
[[nodiscard]] platform::Status<ValidateContextError> check_block_time_and_difficulty(
    CompactDifficulty difficulty_threshold, DifficultyAdjustmentContext context);
CompactDifficulty expected_difficulty_threshold(const DifficultyAdjustmentContext& context);
// The element at len / 2 of the sorted times (the upper middle for an even count). Not empty.
DateTime median_time(std::vector<DateTime> times);

}  // namespace norla_state::service::check
