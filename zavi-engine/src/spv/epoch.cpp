// The deposit epoch opened from the compiled policy, and the operations of the deposit flows on it.
#include <algorithm>

#include "brelm_zavi/bitcoin_deposit_proof.hpp"
#include "zavi_engine/spv.hpp"

namespace zavi_engine::spv {

namespace bz = brelm_zavi;
using Kind = bz::BtcSpvError::Kind;

namespace {

platform::Err<bz::BtcSpvError> fail(Kind k) { return platform::err(bz::BtcSpvError::of(k)); }

}  // namespace

const bz::BtcPolicy* compiled_btc_policy() { return &bz::builtin_btc_policy(); }

platform::Result<std::optional<DepositEpoch>, EpochError> open_deposit_epoch(const bz::BtcPolicy& policy) {
  using R = platform::Result<std::optional<DepositEpoch>, EpochError>;
  auto first = bz::compile_btc_policy(policy);
  if (!first) {
    // Compiling refuses only an invalid record, which brelm-zavi reports as its Policy kind; opening the
    // epoch reports it as the asset error of that name.
    const bz::BtcSpvError e = first.error();
    return platform::err(
        EpochError(epoch_error::InvalidPolicy{e.kind() == Kind::Asset ? e.asset_error() : bz::BtcError::Policy}));
  }
  // The pins this build knows are the production ones, installed over the compiled layer.
  auto state = bz::mainnet_spv_state(first.value());
  if (!state) return platform::err(EpochError(epoch_error::Pins{std::move(state).error()}));
  if (state->electrum.spv_activation_height == 0) return R(std::optional<DepositEpoch>{});
  return R(std::optional<DepositEpoch>(std::move(state).value()));
}

SpvResult<bz::Hash32> private_deposit_policy_id(const DepositEpoch& epoch, std::uint32_t height) {
  return bz::spv_v2_context_at(epoch, height);
}

bool private_deposits_active_at(const DepositEpoch& epoch, std::uint32_t height) {
  return bz::spv_v2_active_at(epoch, height);
}

SpvResult<bz::DepositAddress> reserve_address_for_receiver(const DepositEpoch& epoch, const DepositReceiver& receiver) {
  bz::Hash32 field;
  std::copy(receiver.end() - 32, receiver.end(), field.begin());
  if (!bz::deposit_right_field_from_bytes(field).ok()) return fail(Kind::Registration);
  // Active at all, whatever the height.
  if (!epoch.deposit_right.installed || !epoch.reserve) return fail(Kind::Inactive);
  auto address = bz::deposit_address_for_receiver(epoch.reserve->descriptor, epoch.first.policy.chain_genesis_hash,
                                                  receiver);
  if (!address || address->script_pub_key.size() != 34) return fail(Kind::Derivation);
  return std::move(address).value();
}

const bz::ReceiverAssignment* registration_of(const DepositEpoch& epoch, const DepositReceiver& receiver) {
  if (!epoch.directory) return nullptr;
  return epoch.directory->receivers.find(receiver);
}

std::optional<std::string> reserve_descriptor_text(const DepositEpoch& epoch) {
  if (!epoch.reserve) return std::nullopt;
  return bz::render_reserve_descriptor(epoch.reserve->descriptor);
}

bool is_credited_outpoint(const DepositEpoch& epoch, const bz::BitcoinOutpoint& outpoint) {
  return epoch.deposit_right.installed && epoch.first.used_reserve_outpoints.contains(outpoint);
}

std::string zavi_error_message(bz::BtcSpvError e) { return e.message(); }

}  // namespace zavi_engine::spv
