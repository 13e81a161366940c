#pragma once
// The "spv_v2" and "private_pool" members of the policy report.
#include <optional>
#include <string>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "zavi_engine/spv.hpp"

namespace zavi_engine {

// Null without a policy or an epoch; an epoch that cannot be opened fails with its error.
[[nodiscard]] platform::Result<platform::json::JsonValue, spv::EpochError> spv_summary(const brelm_zavi::BtcPolicy* policy);
// The summary of an opened epoch (null for none).
platform::json::JsonValue spv_summary_of(const std::optional<spv::DepositEpoch>& epoch);

// {"activation_height":1,"policy_id":<private pool id>,"version":5}
platform::json::JsonValue private_pool_policy_json();

}  // namespace zavi_engine
