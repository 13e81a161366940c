#pragma once
// The private-deposit view of the zAVI state query, with its paged listing of reserve assignments.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brelm_zavi/errors.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "norla_state/zavi/genesis_context.hpp"
#include "platform/result.hpp"

namespace norla_state::zavi {

struct PrivateAssignment {
  std::array<std::uint8_t, 43> receiver{};
  std::uint32_t index = 0;
  std::string address;
  std::array<std::uint8_t, 34> script_pub_key{};
  brelm_zavi::PlainRegistrationStatus status;
};

struct PrivateDeposits {
  std::uint32_t activation_height = 0;
  Hash32 policy_id{};
  bool activation_by_deposit = false;
  std::vector<PrivateAssignment> assignments;
  std::optional<std::uint32_t> next_after;
};

// Assignments from the first index above `after` (from the lowest when absent), at most `limit` (1 to 32).
struct AssignmentPage {
  std::optional<std::uint32_t> after;
  std::uint32_t limit = 0;
};

// Absent when the genesis context has no deposit-right identifier at height 1.
[[nodiscard]] platform::Result<std::optional<PrivateDeposits>, brelm_zavi::BtcSpvError> private_deposits_view(
    const ZaviGenesisContext& context, const brelm_zavi::ZaviState& state, const std::optional<AssignmentPage>& page);

}  // namespace norla_state::zavi
