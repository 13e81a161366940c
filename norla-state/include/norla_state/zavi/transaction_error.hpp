#pragma once
// Why a BTC envelope's push does not read, or a transaction's conflict keys cannot be taken: one struct per
// kind. `message()` is the text the mempool and block rejections carry, so every text is fixed.
#include <cstdint>
#include <string>
#include <string_view>

#include "brelm_zavi/bitcoin_deposit_proof.hpp"
#include "brelm_zavi/payloads.hpp"
#include "brelm_zavi/service_carrier.hpp"
#include "brelm_zavi/withdrawal.hpp"
#include "platform/error_kinds.hpp"

namespace norla_state::zavi {

namespace zavi_envelope_error {
// A deposit push too long, or its message refused.
struct ProofWire {
  static constexpr std::string_view kName = "ProofWire";
  brelm_zavi::ProofWireError error;
  std::string message() const { return std::string(brelm_zavi::name(error)); }
  std::string debug() const { return "ProofWire(" + message() + ")"; }
};
// A private-pool or header push refused.
struct PoolWire {
  static constexpr std::string_view kName = "PoolWire";
  brelm_zavi::PoolWireError error;
  std::string message() const { return std::string(brelm_zavi::name(error)); }
  std::string debug() const { return "PoolWire(" + message() + ")"; }
};
struct TransferWire {
  static constexpr std::string_view kName = "TransferWire";
  brelm_zavi::TransferWireError error;
  std::string message() const { return brelm_zavi::message(error); }
  std::string debug() const { return "TransferWire(" + std::string(brelm_zavi::name(error)) + ")"; }
};
struct MissingDirectDeposit {
  static constexpr std::string_view kName = "MissingDirectDeposit";
  std::string message() const { return "missing direct BTC deposit payload"; }
};
}  // namespace zavi_envelope_error

using ZaviEnvelopeError =
    platform::ErrorKinds<zavi_envelope_error::ProofWire, zavi_envelope_error::PoolWire,
                         zavi_envelope_error::TransferWire, zavi_envelope_error::MissingDirectDeposit>;

namespace carrier_expiry_error {
// The payload's expiry is zero, the transaction has none (`tx_expiry` 0), or the two differ.
struct Mismatch {
  static constexpr std::string_view kName = "Mismatch";
  std::uint32_t payload_expiry = 0;
  std::uint32_t tx_expiry = 0;
  std::string message() const { return "BTC and BRELM carrier expiry must match"; }
  std::string debug() const {
    return "Mismatch { payload_expiry: " + std::to_string(payload_expiry) + ", tx_expiry: " + std::to_string(tx_expiry) +
           " }";
  }
};
}  // namespace carrier_expiry_error

using CarrierExpiryError = platform::ErrorKinds<carrier_expiry_error::Mismatch>;

namespace zavi_conflict_key_error {
// The transaction is no acceptable BTC envelope: the rejection's text.
struct Rejected {
  static constexpr std::string_view kName = "Rejected";
  std::string text;
  std::string message() const { return text; }
  std::string debug() const { return "Rejected(\"" + text + "\")"; }
};
struct Carrier {
  static constexpr std::string_view kName = "Carrier";
  brelm_zavi::ServiceCarrierError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Carrier(" + error.debug() + ")"; }
};
struct Deposit {
  static constexpr std::string_view kName = "Deposit";
  ZaviEnvelopeError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Deposit(" + error.debug() + ")"; }
};
struct InvalidDepositEncoding {
  static constexpr std::string_view kName = "InvalidDepositEncoding";
  std::string message() const { return "invalid Bitcoin deposit encoding"; }
};
struct Withdrawal {
  static constexpr std::string_view kName = "Withdrawal";
  brelm_zavi::WithdrawalInputsError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Withdrawal(" + error.debug() + ")"; }
};
struct MissingProofReader {
  static constexpr std::string_view kName = "MissingProofReader";
  std::string message() const { return "missing private-pool proof reader"; }
};
// The private-pool proof does not read as a BTC spend: the reader's text (the token library stays out of
// this header, which the consensus checks include too).
struct Proof {
  static constexpr std::string_view kName = "Proof";
  std::string text;
  std::string message() const { return text; }
  std::string debug() const { return "Proof(\"" + text + "\")"; }
};
struct DepositRightEntry {
  static constexpr std::string_view kName = "DepositRightEntry";
  brelm_zavi::DepositRightEntryError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "DepositRightEntry(" + error.debug() + ")"; }
};
}  // namespace zavi_conflict_key_error

using ZaviConflictKeyError =
    platform::ErrorKinds<zavi_conflict_key_error::Rejected, zavi_conflict_key_error::Carrier,
                         zavi_conflict_key_error::Deposit, zavi_conflict_key_error::InvalidDepositEncoding,
                         zavi_conflict_key_error::Withdrawal, zavi_conflict_key_error::MissingProofReader,
                         zavi_conflict_key_error::Proof, zavi_conflict_key_error::DepositRightEntry>;

}  // namespace norla_state::zavi
