/*
 * Supplies the policy data built into the program and renders summaries of the private pool, the
 * private deposits and the multisig reserve. The built-in values are computed on first use and
 * kept for the life of the process. Summary functions that take a policy or descriptor use the
 * caller's; the shorter overloads fill in the built-in one. No summary reads the chain: the caller
 * passes the height, and a summary counts as active from its activation height onwards.
 */
#include "norla_rpc/methods/zavi_policy.hpp"

#include <utility>

#include "brelm_zavi/bitcoin_reserve.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "platform/hex.hpp"
#include "platform/panic.hpp"

namespace norla_rpc {

namespace {

JsonValue jhex(const ZaviPolicyHash& bytes) { return json_string(platform::hex_encode(bytes)); }

}  // namespace

// The value built here is always filled. The optional type matches private_pool_summary, where an
// empty policy means that no summary is given. The reference stays valid because the static is
// never rebuilt.
const std::optional<PrivatePoolPolicy>& compiled_private_pool_policy() {
  // The production private pool belongs to the compiled BTC policy and activates with it.
  static const std::optional<PrivatePoolPolicy> policy = [] {
    PrivatePoolPolicy p;
    p.activation_height = brelm_zavi::builtin_btc_policy().activation_height;
    p.policy_id = brelm_zavi::private_pool_id();
    return std::optional<PrivatePoolPolicy>(p);
  }();
  return policy;
}

// Builds the BTC policy and its starting SPV state merely to reach the reserve descriptor, then
// keeps the rendered text so that this work is done once.
const std::string& reserve_descriptor_text() {
  static const std::string text = [] {
    auto first = brelm_zavi::compile_btc_policy(brelm_zavi::builtin_btc_policy());
    // The inputs are compiled in and no request can alter them, so a failure means the program
    // itself is inconsistent. It panics instead of returning an error no caller could act on.
    if (!first.ok()) platform::panic("the compiled BTC policy builds");
    auto state = brelm_zavi::mainnet_spv_state(*first);
    if (!state.ok() || !state->reserve) platform::panic("the compiled SPV policy has a multisig reserve");
    return brelm_zavi::render_reserve_descriptor(state->reserve->descriptor);
  }();
  return text;
}

// The streaming twin of to_json. Both list the same members in the same order, so a member added
// to one must be added to the other, and to pool_state in state.cpp if the state answer is to show
// it. The comma operator guarantees that each key is written before its value.
void PrivatePoolSummary::write(JsonWriter& w) const {
  w.begin_object();
  w.key("version"), w.uint(version);
  w.key("activation_height"), w.uint(activation_height);
  w.key("policy_id"), w.string(policy_id);
  w.key("active"), w.boolean(active);
  // Without a pool the five figures are left out altogether, not written as null or zero.
  if (pool) {
    w.key("tree_root"), w.string(platform::hex_encode(pool->tree_root));
    w.key("private_units"), w.uint(pool->private_units);
    w.key("commitment_count"), w.uint(pool->commitment_count);
    w.key("deposit_right_root"), w.string(platform::hex_encode(pool->deposit_right_root));
    w.key("deposit_right_count"), w.uint(pool->deposit_right_count);
  }
  w.end_object();
}

JsonValue PrivatePoolSummary::to_json() const {
  std::vector<std::pair<std::string, JsonValue>> m = {
      {"version", json_uint(version)},
      {"activation_height", json_uint(activation_height)},
      {"policy_id", json_string(policy_id)},
      {"active", json_bool(active)},
  };
  if (pool) {
    m.emplace_back("tree_root", jhex(pool->tree_root));
    m.emplace_back("private_units", json_uint(pool->private_units));
    m.emplace_back("commitment_count", json_uint(pool->commitment_count));
    m.emplace_back("deposit_right_root", jhex(pool->deposit_right_root));
    m.emplace_back("deposit_right_count", json_uint(pool->deposit_right_count));
  }
  return json_object(std::move(m));
}

// The pool view is stored as given, whether or not the policy is active, so its presence and the
// active flag are independent. The bound is inclusive: with activation height 100, the summary is
// inactive at 99 and active at 100.
std::optional<PrivatePoolSummary> private_pool_summary(const std::optional<PrivatePoolPolicy>& policy,
                                                       std::uint32_t height, const std::optional<PrivatePoolView>& pool) {
  if (!policy) return std::nullopt;
  PrivatePoolSummary s;
  s.activation_height = policy->activation_height;
  s.policy_id = platform::hex_encode(policy->policy_id);
  s.active = height >= policy->activation_height;
  s.pool = pool;
  return s;
}

std::optional<PrivatePoolSummary> private_pool_summary(std::uint32_t height, const std::optional<PrivatePoolView>& pool) {
  return private_pool_summary(compiled_private_pool_policy(), height, pool);
}

// The active flag follows from the two heights alone; activation_by_deposit is reported beside it
// and has no influence on it. zavi_state_response may append page members to the returned object.
JsonValue private_deposit_summary(std::uint32_t activation_height, const ZaviPolicyHash& policy_id,
                                  bool activation_by_deposit, std::uint32_t height) {
  return json_object({
      {"activation_by_deposit", json_bool(activation_by_deposit)},
      {"activation_height", json_uint(activation_height)},
      {"active", json_bool(height >= activation_height)},
      {"derivation", json_string("brelm-btc-deposit-id-v1")},
      {"finality_blocks", json_uint(0)},
      {"policy_id", jhex(policy_id)},
  });
}

// The descriptor text comes from the caller but its commitment comes from the policy, so the two
// must belong to the same reserve.
JsonValue multisig_deposit_summary(const norla_state::zavi::MultisigDepositPolicy& p, const std::string& descriptor,
                                   std::uint32_t height) {
  return json_object({
      {"activation_height", json_uint(p.activation_height)},
      {"active", json_bool(height >= p.activation_height)},
      {"descriptor", json_string(descriptor)},
      {"descriptor_commitment", jhex(p.descriptor_commitment)},
      {"first_bitcoin_height", json_uint(p.first_bitcoin_height)},
      {"policy_id", jhex(p.policy_id)},
      {"previous_bitcoin_hash", jhex(p.previous_bitcoin_hash)},
  });
}

// Uses the built-in descriptor, so the first call may be the one that builds it, with the panics
// that can involve.
JsonValue multisig_deposit_summary(const norla_state::zavi::MultisigDepositPolicy& p, std::uint32_t height) {
  return multisig_deposit_summary(p, reserve_descriptor_text(), height);
}

}  // namespace norla_rpc
