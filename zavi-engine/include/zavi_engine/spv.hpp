#pragma once
// The deposit epoch of the compiled BTC policy and the small operations every deposit flow uses on it:
// the private deposit policy id, the reserve address of a receiver, registrations and the descriptor.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "brelm_zavi/bitcoin_reserve.hpp"
#include "brelm_zavi/errors.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "platform/error_kinds.hpp"
#include "platform/result.hpp"

namespace zavi_engine::spv {

// The deposit epoch is brelm-zavi's SPV state with its pins: the Electrum epoch gives its identity,
// the deposit-right-on-payment pin the private deposit section, the multisig reserve its reserve.
using DepositEpoch = brelm_zavi::ZaviState;
using DepositReceiver = std::array<std::uint8_t, 43>;
template <class T>
using SpvResult = platform::Result<T, brelm_zavi::BtcSpvError>;

// The policy this build carries; never null here, but every caller handles its absence.
const brelm_zavi::BtcPolicy* compiled_btc_policy();

// Why a policy's deposit epoch did not open.
namespace epoch_error {
// The policy record does not compile; shown as "BTC: " and the asset error's name.
struct InvalidPolicy {
  static constexpr std::string_view kName = "InvalidPolicy";
  brelm_zavi::BtcError asset = brelm_zavi::BtcError::Policy;
  std::string message() const { return brelm_zavi::message(asset); }
};
// The pins could not be installed over the compiled policy; shown as the zAVI message.
struct Pins {
  static constexpr std::string_view kName = "Pins";
  brelm_zavi::BtcSpvError error;
  std::string message() const { return error.message(); }
};
}  // namespace epoch_error

using EpochError = platform::ErrorKinds<epoch_error::InvalidPolicy, epoch_error::Pins>;

// The epoch of a compiled policy: nothing when it installs no SPV layer.
[[nodiscard]] platform::Result<std::optional<DepositEpoch>, EpochError> open_deposit_epoch(
    const brelm_zavi::BtcPolicy& policy);

// The private policy id, or Inactive when private deposits are not installed or start above the height.
[[nodiscard]] SpvResult<brelm_zavi::Hash32> private_deposit_policy_id(const DepositEpoch& epoch, std::uint32_t height);
bool private_deposits_active_at(const DepositEpoch& epoch, std::uint32_t height);

// Registration when the receiver's public part is not a canonical deposit-right field (checked first),
// Inactive without private deposits or a multisig reserve, Derivation when no address can be derived.
[[nodiscard]] SpvResult<brelm_zavi::DepositAddress> reserve_address_for_receiver(const DepositEpoch& epoch,
                                                                                const DepositReceiver& receiver);
const brelm_zavi::ReceiverAssignment* registration_of(const DepositEpoch& epoch, const DepositReceiver& receiver);
std::optional<std::string> reserve_descriptor_text(const DepositEpoch& epoch);
// Whether the private deposit section has taken the outpoint (txid as given) into account.
bool is_credited_outpoint(const DepositEpoch& epoch, const brelm_zavi::BitcoinOutpoint& outpoint);

// "BTC SPV v2: <name>".
std::string zavi_error_message(brelm_zavi::BtcSpvError e);

}  // namespace zavi_engine::spv
