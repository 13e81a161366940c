#pragma once
// Why a fee provider operation refuses: its own header, so that the public transfer's and the private
// payment's errors can keep a carrier result's refusal whole.
#include <string>
#include <string_view>

#include "brelm_token_primitives/token_bundle_error.hpp"
#include "brelm_token_primitives/token_key_error.hpp"
#include "brelm_zavi/errors.hpp"
#include "brelm_zavi/payloads.hpp"
#include "platform/error_kinds.hpp"
#include "platform/hex.hpp"
#include "zavi_engine/carrier.hpp"
#include "zavi_engine/held_error.hpp"
#include "zavi_engine/wallet_errors.hpp"

namespace zavi_engine {

// Why a provider operation refuses.
namespace fee_provider_error {
// The script is not a carrier the classification accepts.
struct Classify {
  static constexpr std::string_view kName = "Classify";
  carrier::ClassifyError error;
  std::string message() const { return error.message(); }
};
struct TransferWire {
  static constexpr std::string_view kName = "TransferWire";
  brelm_zavi::TransferWireError error{};
  std::string message() const { return brelm_zavi::message(error); }
};
struct PoolWire {
  static constexpr std::string_view kName = "PoolWire";
  brelm_zavi::PoolWireError error{};
  std::string message() const { return "invalid private BTC payload: " + std::string(brelm_zavi::name(error)); }
};
// Neither a transfer nor a private payment.
struct Script {
  static constexpr std::string_view kName = "Script";
  std::string message() const { return "invalid BTC script"; }
};
// Fewer fee notes than the carrier is to spend.
struct Notes {
  static constexpr std::string_view kName = "Notes";
  std::string message() const { return "insufficient private BRELM to pay the BTC network fee"; }
};
// The carrier builder or the strict reader refuses.
struct Carrier {
  static constexpr std::string_view kName = "Carrier";
  carrier::CarrierError error;
  std::string message() const { return error.message(); }
};
struct MissingTerms {
  static constexpr std::string_view kName = "MissingTerms";
  std::string message() const { return "missing provider terms"; }
};
struct HeightOverflow {
  static constexpr std::string_view kName = "HeightOverflow";
  std::string message() const { return "height overflow"; }
};
// Another height or policy, zero terms, or not the bRelm Wallet.
struct TermsMismatch {
  static constexpr std::string_view kName = "TermsMismatch";
  std::string message() const { return "provider terms mismatch"; }
};
struct MissingScript {
  static constexpr std::string_view kName = "MissingScript";
  std::string message() const { return "missing script"; }
};
struct Hex {
  static constexpr std::string_view kName = "Hex";
  platform::HexError error;
  std::string message() const { return error.message(); }
};
struct Spv {
  static constexpr std::string_view kName = "Spv";
  brelm_zavi::BtcSpvError error;
  std::string message() const { return error.message(); }
};
// A transfer script that is not its canonical re-encoding.
struct Transfer {
  static constexpr std::string_view kName = "Transfer";
  std::string message() const { return "invalid transfer"; }
};
struct SeedLength {
  static constexpr std::string_view kName = "SeedLength";
  std::string message() const { return "failed to fill whole buffer"; }
};
struct OwnerKeys {
  static constexpr std::string_view kName = "OwnerKeys";
  OwnerKeyError error;
  std::string message() const { return error.message(); }
};
// Nothing pays the provider the offered satoshis.
struct Reimbursement {
  static constexpr std::string_view kName = "Reimbursement";
  std::string message() const { return "missing BTC reimbursement"; }
};
// The ledger view refuses the transfer.
struct Ledger {
  static constexpr std::string_view kName = "Ledger";
  brelm_zavi::BtcError error{};
  std::string message() const { return brelm_zavi::message(error); }
};
struct Fee {
  static constexpr std::string_view kName = "Fee";
  FeeError error;
  std::string message() const { return error.message(); }
};
// A private payment script that is not canonical, or pays another receiver.
struct PrivatePayment {
  static constexpr std::string_view kName = "PrivatePayment";
  std::string message() const { return "invalid private payment"; }
};
struct Receiver {
  static constexpr std::string_view kName = "Receiver";
  brelm_token_primitives::TokenKeyError error;
  std::string message() const { return error.message(); }
};
struct Price {
  static constexpr std::string_view kName = "Price";
  std::string message() const { return "invalid carrier price"; }
};
struct Inactive {
  static constexpr std::string_view kName = "Inactive";
  std::string message() const { return "inactive BTC"; }
};
// The private payment's own pool check refuses: its `PrivatePaymentError`, held, since that error keeps this
// one in its `Carrier` kind.
struct Payment {
  static constexpr std::string_view kName = "Payment";
  HeldError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Payment(" + error.debug() + ")"; }
};
// The payment's notes do not open under the provider's seed.
struct PaymentNotes {
  static constexpr std::string_view kName = "PaymentNotes";
  brelm_token_primitives::TokenBundleError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "PaymentNotes(" + error.debug() + ")"; }
};
// The expiry outside the next 40 blocks or the fee above the limit.
struct TermsExceeded {
  static constexpr std::string_view kName = "TermsExceeded";
  std::string message() const { return "provider terms exceeded"; }
};
// The provider's notes price the carrier other than the quote.
struct MoreInputs {
  static constexpr std::string_view kName = "MoreInputs";
  std::string message() const { return "provider needs more BRELM inputs"; }
};
struct MissingCarrier {
  static constexpr std::string_view kName = "MissingCarrier";
  std::string message() const { return "missing carrier"; }
};
// The carrier does not fund the script.
struct WrongCarrier {
  static constexpr std::string_view kName = "WrongCarrier";
  std::string message() const { return "wrong BTC carrier"; }
};
struct FeeOrExpiry {
  static constexpr std::string_view kName = "FeeOrExpiry";
  std::string message() const { return "incorrect native fee or expiry"; }
};
}  // namespace fee_provider_error
using FeeProviderError = platform::ErrorKinds<
    fee_provider_error::Classify, fee_provider_error::TransferWire, fee_provider_error::PoolWire,
    fee_provider_error::Script, fee_provider_error::Notes, fee_provider_error::Carrier,
    fee_provider_error::MissingTerms, fee_provider_error::HeightOverflow, fee_provider_error::TermsMismatch,
    fee_provider_error::MissingScript, fee_provider_error::Hex, fee_provider_error::Spv, fee_provider_error::Transfer,
    fee_provider_error::SeedLength, fee_provider_error::OwnerKeys, fee_provider_error::Reimbursement,
    fee_provider_error::Ledger, fee_provider_error::Fee, fee_provider_error::PrivatePayment,
    fee_provider_error::Receiver, fee_provider_error::Price, fee_provider_error::Inactive, fee_provider_error::Payment,
    fee_provider_error::PaymentNotes, fee_provider_error::TermsExceeded, fee_provider_error::MoreInputs,
    fee_provider_error::MissingCarrier, fee_provider_error::WrongCarrier, fee_provider_error::FeeOrExpiry>;

}  // namespace zavi_engine
