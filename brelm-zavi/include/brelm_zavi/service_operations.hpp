#pragma once
// Bitcoin service operations carried by Brelm service transactions: header batches into the SPV header
// chain (with the anchor, continuity, freshness and stronger-chain rules and the freeze on a
// reorganisation past a proven block), private deposits (proven, then credited as deposit rights) and
// withdrawal messages.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelm_zavi/bitcoin_deposit_proof.hpp"
#include "brelm_zavi/errors.hpp"
#include "brelm_zavi/payloads.hpp"
#include "brelm_zavi/withdrawal.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "platform/error_kinds.hpp"
#include "platform/result.hpp"

namespace brelm_zavi {

[[nodiscard]] platform::Result<std::vector<HeaderBytes>, PoolWireError> parse_service_header_batch(
    std::span<const std::uint8_t> payload);
// A state without a header chain (no Electrum epoch) refuses every batch with `BitcoinHeaders`.
[[nodiscard]] SpvStatus apply_bitcoin_header_batch(ZaviState& state, std::uint32_t height, std::uint32_t block_time,
                                                   std::span<const HeaderBytes> headers);
// False as well when either state has no header chain.
bool bitcoin_chain_extends(const ZaviState& newer, const ZaviState& older);

namespace service_operation_error {
// A Brelm height of 0, an expiry outside the next 48 blocks, an oversized payload or a frozen state.
struct Window {
  static constexpr std::string_view kName = "Window";
  std::string message() const { return "inactive, expired or frozen Bitcoin service operation"; }
};
// A withdrawal message (tag 0x09) that is not applied.
struct Withdrawal {
  static constexpr std::string_view kName = "Withdrawal";
  WithdrawalApplyError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Withdrawal { " + error.debug() + " }"; }
};
// A private deposit message (tag 0x08) that does not read; the text does not name the reader's kind.
struct DepositEncoding {
  static constexpr std::string_view kName = "DepositEncoding";
  ProofWireError error = ProofWireError::Version;
  std::string message() const { return "invalid service private deposit encoding"; }
  std::string debug() const { return "DepositEncoding { " + std::string(brelm_zavi::name(error)) + " }"; }
};
// A private deposit that does not prove or is not credited; the text does not name the SPV kind.
struct DepositProof {
  static constexpr std::string_view kName = "DepositProof";
  BtcSpvError error;
  std::string message() const { return "invalid private Bitcoin deposit proof"; }
  std::string debug() const { return "DepositProof { " + error.message() + " }"; }
};
// Any other payload, read as a header batch (tag 0x02) and refused by the batch reader.
struct InvalidHeaders {
  static constexpr std::string_view kName = "InvalidHeaders";
  PoolWireError error = PoolWireError::Version;
  std::string message() const { return "invalid service headers"; }
  std::string debug() const { return "InvalidHeaders { " + std::string(brelm_zavi::name(error)) + " }"; }
};
struct UnknownAnchor {
  static constexpr std::string_view kName = "UnknownAnchor";
  std::string message() const { return "unknown Bitcoin service header anchor"; }
};
// The anchor is more than 31 blocks below the tip, or off the active chain.
struct StaleAnchor {
  static constexpr std::string_view kName = "StaleAnchor";
  std::string message() const { return "Bitcoin service header anchor outside the recent active chain"; }
};
struct Discontinuous {
  static constexpr std::string_view kName = "Discontinuous";
  std::string message() const { return "discontinuous service Bitcoin header batch"; }
};
// A header the chain already holds.
struct KnownHeader {
  static constexpr std::string_view kName = "KnownHeader";
  std::string message() const { return "Bitcoin service requires fresh headers"; }
};
// The header chain refuses the batch (before the SPV activation, work, time or the reserve's pin).
struct InvalidHeaderChain {
  static constexpr std::string_view kName = "InvalidHeaderChain";
  BtcSpvError error;
  std::string message() const { return "invalid service Bitcoin header chain"; }
  std::string debug() const { return "InvalidHeaderChain { " + error.message() + " }"; }
};
struct NotStronger {
  static constexpr std::string_view kName = "NotStronger";
  std::string message() const { return "service headers must prove a strictly stronger Bitcoin chain"; }
};
}  // namespace service_operation_error

// Why a Bitcoin service operation is not applied; the state is unchanged.
using ServiceOperationError = platform::ErrorKinds<
    service_operation_error::Window, service_operation_error::Withdrawal, service_operation_error::DepositEncoding,
    service_operation_error::DepositProof, service_operation_error::InvalidHeaders,
    service_operation_error::UnknownAnchor, service_operation_error::StaleAnchor,
    service_operation_error::Discontinuous, service_operation_error::KnownHeader,
    service_operation_error::InvalidHeaderChain, service_operation_error::NotStronger>;

[[nodiscard]] platform::Status<ServiceOperationError> apply_bitcoin_service_operation(ZaviState& state, std::uint32_t height,
                                                                                     std::uint32_t block_time,
                                                                                     std::uint32_t expiry_height,
                                                                                     std::span<const std::uint8_t> payload);
[[nodiscard]] SpvStatus assign_reserve_index(ZaviState& state, std::uint32_t height,
                                             const std::array<std::uint8_t, 43>& receiver,
                                             std::span<const std::uint8_t, 34> script_pub_key);

}  // namespace brelm_zavi
