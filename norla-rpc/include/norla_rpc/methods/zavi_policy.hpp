#pragma once
// The zAVI policy summaries that `getpbtcstate` and `getblockchaininfo` show: the private pool, private
// Bitcoin deposits and multisig deposits to the reserve. Each states its policy's activation height and
// whether the policy is active at the given Brelm height (height >= activation height, so a policy
// activating at 0 is active everywhere). Byte strings are lower-case hex in stored order.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "norla_rpc/json.hpp"
#include "norla_state/zavi/genesis_context.hpp"

namespace norla_rpc {

using ZaviPolicyHash = std::array<std::uint8_t, 32>;

// The compiled production private-pool policy, built once on first use.
struct PrivatePoolPolicy {
  std::uint32_t activation_height = 0;
  ZaviPolicyHash policy_id{};
};
const std::optional<PrivatePoolPolicy>& compiled_private_pool_policy();

// The compiled reserve descriptor text of the production multisig reserve, built once on first use.
const std::string& reserve_descriptor_text();

// The private pool's state at the read tip.
struct PrivatePoolView {
  ZaviPolicyHash tree_root{};
  ZaviPolicyHash deposit_right_root{};
  std::uint64_t private_units = 0;
  std::uint64_t commitment_count = 0;
  std::uint64_t deposit_right_count = 0;
};

// Written as a record in member order; the five pool members are left out without pool state.
struct PrivatePoolSummary {
  std::uint32_t version = 5;
  std::uint32_t activation_height = 0;
  std::string policy_id;
  bool active = false;
  std::optional<PrivatePoolView> pool;
  void write(JsonWriter& w) const;
  JsonValue to_json() const;
};

// None when no private-pool policy is compiled in (callers show null).
std::optional<PrivatePoolSummary> private_pool_summary(std::uint32_t height, const std::optional<PrivatePoolView>& pool);
// The same over a given policy.
std::optional<PrivatePoolSummary> private_pool_summary(const std::optional<PrivatePoolPolicy>& policy,
                                                       std::uint32_t height, const std::optional<PrivatePoolView>& pool);

// JSON objects; write them with `JsonWriter::sorted_value` (keys in ascending byte order).
JsonValue private_deposit_summary(std::uint32_t activation_height, const ZaviPolicyHash& policy_id,
                                  bool activation_by_deposit, std::uint32_t height);
JsonValue multisig_deposit_summary(const norla_state::zavi::MultisigDepositPolicy& policy, std::uint32_t height);
// The same with a given descriptor text.
JsonValue multisig_deposit_summary(const norla_state::zavi::MultisigDepositPolicy& policy, const std::string& descriptor,
                                   std::uint32_t height);

}  // namespace norla_rpc
