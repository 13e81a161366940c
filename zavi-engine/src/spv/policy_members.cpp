// The policy report's SPV summary and private pool description.
#include "brelm_zavi/zavi_state.hpp"
#include "platform/hex.hpp"
#include "platform/panic.hpp"
#include "zavi_engine/policy_members.hpp"

namespace zavi_engine {

using platform::json::JsonValue;
using platform::json::json_bool;
using platform::json::json_object;
using platform::json::json_string;
using platform::json::json_uint;

namespace {

JsonValue hex(std::span<const std::uint8_t> bytes) { return json_string(platform::hex_encode(bytes)); }

// Private deposits are judged from the first block.
constexpr std::uint32_t kFirstBlock = 1;

}  // namespace

JsonValue spv_summary_of(const std::optional<spv::DepositEpoch>& epoch) {
  if (!epoch) return JsonValue{};
  const spv::DepositEpoch& e = *epoch;
  const auto private_id = spv::private_deposit_policy_id(e, kFirstBlock);
  JsonValue private_deposits = json_object({
      {"activation_by_deposit", json_bool(spv::private_deposits_active_at(e, kFirstBlock))},
      {"activation_height", json_uint(kFirstBlock)},
      {"derivation", json_string("brelm-btc-deposit-id-v1")},
      // Deposits are final once proven at their confirmations: the section keeps no further depth.
      {"finality_blocks", e.deposit_right.installed ? json_uint(0) : JsonValue{}},
      {"policy_id", private_id ? hex(private_id.value()) : JsonValue{}},
  });
  JsonValue multisig;
  if (const auto& r = e.reserve) {
    const auto descriptor = spv::reserve_descriptor_text(e);
    multisig = json_object({
        {"activation_height", json_uint(r->activation_height)},
        {"descriptor", descriptor ? json_string(*descriptor) : JsonValue{}},
        {"descriptor_commitment", hex(r->descriptor_commitment)},
        {"first_bitcoin_height", json_uint(r->first_bitcoin_height)},
        {"policy_id", hex(r->policy_id)},
        {"previous_bitcoin_hash", hex(r->previous_bitcoin_hash)},
    });
  }
  // The SPV policy is identified by its Electrum registration digest, which every later pin commits to
  // (the node shows the same id).
  return json_object({
      {"activation_height", json_uint(e.electrum.spv_activation_height)},
      {"configured", json_bool(true)},
      {"confirmations", json_uint(2)},
      {"first_bitcoin_height", json_uint(e.electrum.first_bitcoin_height)},
      {"header_batch_activation_height", json_uint(1)},
      {"max_headers_per_batch", json_uint(160)},
      {"mode", json_string("deposit-id")},
      {"multisig_deposits", std::move(multisig)},
      {"policy_id", hex(e.electrum.registration_digest)},
      {"private_deposits", std::move(private_deposits)},
  });
}

platform::Result<JsonValue, spv::EpochError> spv_summary(const brelm_zavi::BtcPolicy* policy) {
  if (!policy) return JsonValue{};
  auto epoch = spv::open_deposit_epoch(*policy);
  if (!epoch) return platform::err(std::move(epoch).error());
  return spv_summary_of(epoch.value());
}

JsonValue private_pool_policy_json() {
  return json_object({
      {"activation_height", json_uint(1)},
      {"policy_id", hex(brelm_zavi::private_pool_id())},
      {"version", json_uint(5)},
  });
}

}  // namespace zavi_engine
