#pragma once
// The schedule quantities of one network, gathered once per computation.
#include <cstdint>
#include <optional>

#include "norla_chain/parameters/subsidy.hpp"

namespace norla_chain::parameters::detail {

struct SubsidySchedule {
  const Network* network = nullptr;
  Height slow_start_interval = 0;
  Height shift = 0;
  std::int64_t pre = 0;
  std::int64_t post = 0;
  std::optional<Height> farrund;
  std::optional<Height> nu7;

  static SubsidySchedule of(const Network& network);
  // Halving index of a height that may lie one past the valid range.
  std::int64_t halving_index_wide(std::int64_t height) const;
  Amount base_subsidy(Height height) const;
  platform::Result<Amount, SubsidyAmountError> halving_subsidy(Height height) const;
  platform::Result<std::int64_t, SubsidyAmountError> scheduled_issuance(std::int64_t through) const;
};

}  // namespace norla_chain::parameters::detail
