// The difficulty adjustment and block time rules.
#include "norla_state/service/check/difficulty.hpp"

#include <algorithm>

#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/work/network_limit.hpp"
#include "norla_chain/work/u256.hpp"
#include "platform/panic.hpp"

namespace norla_state::service::check {

namespace {

using norla_chain::work::ExpandedDifficulty;
using norla_chain::work::U256;

// Works out the difficulty threshold a block must carry and the time range it must fall in, from
// the thresholds and times of the blocks before it. Both factories go through make_context, which
// trims the input; check_block_time_and_difficulty then tests the time and compares the threshold
// with expected_difficulty_threshold. The context must be newest first and begin with the parent,
// because windows are counted from index 0. Rule violations come back as errors, while an empty or
// oversized context and arithmetic overflow panic.
DifficultyAdjustmentContext make_context(DateTime candidate_time, Height parent_height,
                                         const norla_chain::parameters::Network& network,
                                         const std::vector<ContextItem>& context) {
  auto next = parent_height.next();
  if (!next) platform::panic("next block height is valid");
  DifficultyAdjustmentContext c{{}, {}, network, candidate_time, *next};
  // Entries beyond the window plus the median span are dropped, while a shorter list near the
  // start of the chain is used as it is.
  const std::size_t take = std::min(context.size(), averaging_window(network, *next) + POW_MEDIAN_BLOCK_SPAN);
  c.relevant_difficulty_thresholds.reserve(take);
  c.relevant_times.reserve(take);
  for (std::size_t i = 0; i < take; ++i) {
    // Both lists grow together, so the same index means the same block in each.
    c.relevant_difficulty_thresholds.push_back(context[i].first);
    c.relevant_times.push_back(context[i].second);
  }
  if (c.relevant_difficulty_thresholds.empty() || c.relevant_difficulty_thresholds.size() > MAX_CONTEXT_BLOCKS)
    platform::panic("context must provide a bounded number of difficulty thresholds");
  if (c.relevant_times.empty() || c.relevant_times.size() > MAX_CONTEXT_BLOCKS)
    platform::panic("context must provide a bounded number of block times");
  return c;
}

bool is_production(const norla_chain::parameters::Network& n) { return n.is_production(); }

}  // namespace

// The window can depend on height, so pass the candidate's height and not the parent's; otherwise
// the context length and the calculation could disagree where the window changes.
std::size_t averaging_window(const norla_chain::parameters::Network& network, Height height) {
  const std::size_t n = norla_chain::parameters::averaging_window_for_height(network, height.value);
  if (n > MAX_POW_AVERAGING_WINDOW) platform::panic("the averaging window is at most MAX_POW_AVERAGING_WINDOW");
  return n;
}

// Only the time is read from the candidate header; its height is taken as the parent's plus one.
DifficultyAdjustmentContext DifficultyAdjustmentContext::from_block(const norla_chain::block::Header& candidate,
                                                                    Height parent_height,
                                                                    const norla_chain::parameters::Network& network,
                                                                    const std::vector<ContextItem>& context) {
  return make_context(candidate.time, parent_height, network, context);
}

// Builds the same context as from_block for a caller that has a time but no header.
DifficultyAdjustmentContext DifficultyAdjustmentContext::from_header_time(
    DateTime candidate_time, Height parent_height, const norla_chain::parameters::Network& network,
    const std::vector<ContextItem>& context) {
  return make_context(candidate_time, parent_height, network, context);
}

// Takes a copy, so sorting leaves the caller's newest-first order alone. An even count gives the
// upper middle: 10, 20, 30, 40 yields 30.
DateTime median_time(std::vector<DateTime> times) {
  if (times.empty()) platform::panic("median of an empty list");
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Scales the mean threshold of the window by the damped time the window took, then caps it at the
// network limit. A larger threshold means easier work, so slow blocks raise it and fast ones lower
// it.
CompactDifficulty expected_difficulty_threshold(const DifficultyAdjustmentContext& c) {
  const ExpandedDifficulty limit = norla_chain::work::target_difficulty_limit(c.network);
  if (c.network.is_regtest()) return limit.to_compact();
  const std::int64_t candidate_secs = norla_chain::datetime_unix_seconds(c.candidate_time);
  const std::int64_t previous_secs = norla_chain::datetime_unix_seconds(c.relevant_times.front());
  // Depends on the gap between the candidate's time and its parent's, so changing the candidate
  // time can change the expected threshold.
  if (norla_chain::parameters::is_minimum_difficulty_block(c.network, c.candidate_height.value, candidate_secs,
                                                           previous_secs))
    return limit.to_compact();

  const std::size_t n = averaging_window(c.network, c.candidate_height);
  U256 mean;
  // Too close to the start of the chain for a full window, the limit stands in for the mean. With
  // a window of 17, heights up to 17 take this branch.
  if (n >= c.candidate_height.value || c.relevant_difficulty_thresholds.size() < n) {
    mean = limit.value();
  } else {
    // Dividing before adding keeps the sum within 256 bits, and the summed remainders restore the
    // exact floor. For 10, 11, 12 and n = 3 the quotients add to 10 and the remainders to 3,
    // giving 10 + 1 = 11.
    U256 quotient_sum, remainder_sum;
    const U256 divisor(static_cast<std::uint64_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
      auto e = c.relevant_difficulty_thresholds[i].to_expanded();
      if (!e) platform::panic("difficulty thresholds in previously verified blocks are valid");
      U256 q, r;
      U256::divmod(e->value(), divisor, q, r);
      auto qs = quotient_sum.checked_add(q);
      auto rs = remainder_sum.checked_add(r);
      if (!qs || !rs) platform::panic("arithmetic operation overflow");
      quotient_sum = *qs;
      remainder_sum = *rs;
    }
    auto m = quotient_sum.checked_add(remainder_sum / divisor);
    if (!m) platform::panic("arithmetic operation overflow");
    mean = *m;
  }

  const std::int64_t w =
      norla_chain::parameters::averaging_window_timespan_for_height(c.network, c.candidate_height.value).count();
  const auto& times = c.relevant_times;
  const std::size_t span = std::min(POW_MEDIAN_BLOCK_SPAN, times.size());
  const DateTime newer = median_time(std::vector<DateTime>(times.begin(), times.begin() + span));
  DateTime older;
  // Ensures there is at least one time at offset n; otherwise the oldest known time replaces the
  // older median.
  if (times.size() > n) {
    const std::size_t end = std::min(times.size(), n + POW_MEDIAN_BLOCK_SPAN);
    older = median_time(std::vector<DateTime>(times.begin() + n, times.begin() + end));
  } else {
    older = times.back();
  }
  const std::int64_t actual = std::chrono::duration_cast<std::chrono::seconds>(newer - older).count();
  // Only a fraction of the deviation counts: with w = 1000, a factor of 4 and an actual span of
  // 1400, the result is 1100.
  std::int64_t damped = w + (actual - w) / POW_DAMPING_FACTOR;
  // The bounds apply to the damped span. With w = 1000, an up limit of 10 percent and a down limit
  // of 20 percent would allow 900 to 1200.
  const std::int64_t lo = w * (100 - POW_MAX_ADJUST_UP_PERCENT) / 100;
  const std::int64_t hi = w * (100 + POW_MAX_ADJUST_DOWN_PERCENT) / 100;
  damped = std::clamp(damped, lo, hi);

  // Dividing first keeps the product small but also fixes the rounding: mean 1007, w 100 and
  // damped 110 give 1100, not 1107. The result must match block headers exactly, so the order
  // cannot be swapped.
  auto threshold = (mean / U256(static_cast<std::uint64_t>(w))).checked_mul(U256(static_cast<std::uint64_t>(damped)));
  if (!threshold) platform::panic("arithmetic operation overflow");
  const U256 result = std::min(*threshold, limit.value());
  return ExpandedDifficulty(result).to_compact();
}

platform::Status<ValidateContextError> check_block_time_and_difficulty(CompactDifficulty difficulty_threshold,
                                                                       DifficultyAdjustmentContext c) {
  const std::size_t span = std::min(POW_MEDIAN_BLOCK_SPAN, c.relevant_times.size());
  const DateTime median_time_past =
      median_time(std::vector<DateTime>(c.relevant_times.begin(), c.relevant_times.begin() + span));
  const DateTime block_time_max = median_time_past + std::chrono::seconds(BLOCK_MAX_TIME_SINCE_MEDIAN_SECONDS);
  const auto genesis = norla_chain::parameters::network_upgrade_activation_height(
      norla_chain::parameters::NetworkUpgrade::Genesis, c.network);
  const bool is_genesis = genesis && *genesis == c.candidate_height.value;
  // A time equal to the median is already too early, whereas one equal to the maximum below still
  // passes. Genesis is exempt from this lower bound only.
  if (!is_genesis && c.candidate_time <= median_time_past)
    return platform::err(ValidateContextError::time_too_early(c.candidate_time, median_time_past));
  // Other networks get the upper time bound only from the start height onward.
  const bool max_time_rule = c.network.is_mainnet() || is_production(c.network) ||
                             c.candidate_height.value >= TESTNET_MAX_TIME_START_HEIGHT;
  if (max_time_rule && c.candidate_time > block_time_max)
    return platform::err(ValidateContextError::time_too_late(c.candidate_time, block_time_max));
  const CompactDifficulty expected = expected_difficulty_threshold(c);
  // Compares the compact encodings, which drop low bits, so the expected value has to go through
  // to_compact as well.
  if (difficulty_threshold.bits() != expected.bits())
    return platform::err(ValidateContextError::invalid_difficulty_threshold(difficulty_threshold, expected));
  return {};
}

}  // namespace norla_state::service::check
