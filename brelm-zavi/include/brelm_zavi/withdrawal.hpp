#pragma once
// Withdrawal messages (tag 0x09: quote, settlement, refund, reserve registration), their conflict
// identifiers, and the settlement of a batch with its credits.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brelm_zavi/bitcoin_deposit_proof.hpp"
#include "brelm_zavi/bitcoin_reserve.hpp"
#include "brelm_zavi/withdrawal_record.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "platform/error_kinds.hpp"
#include "platform/result.hpp"

namespace brelm_zavi {

struct WithdrawalQuote {
  WithdrawalRecord record;  // status "assigned", applied height 0
  Hash32 refund_commitment{};
  Hash32 refund_secret{};
  std::array<std::uint8_t, 64> quote_signature{};
};

struct WithdrawalBatch {
  std::vector<Hash32> keys;
  DepositProof proof;
  bool refund = false;
};

struct ReserveRegistrationMessage {
  std::array<std::uint8_t, 213> working_script{};
  DepositProof proof;
};

using WithdrawalMessage = std::variant<WithdrawalQuote, WithdrawalBatch, ReserveRegistrationMessage>;

namespace withdrawal_message_error {
// Not a zAVI 0x09 payload.
struct WrongVersion {
  static constexpr std::string_view kName = "WrongVersion";
  std::string message() const { return "wrong BTC withdrawal version"; }
};
struct Truncated {
  static constexpr std::string_view kName = "Truncated";
  std::string message() const { return "truncated withdrawal"; }
};
// A batch of no keys or more than 16.
struct BatchSize {
  static constexpr std::string_view kName = "BatchSize";
  std::string message() const { return "withdrawal batch size"; }
};
struct InvalidWithdrawalProof {
  static constexpr std::string_view kName = "InvalidWithdrawalProof";
  std::string message() const { return "invalid withdrawal proof"; }
};
struct InvalidMultisigSize {
  static constexpr std::string_view kName = "InvalidMultisigSize";
  std::string message() const { return "invalid multisig size"; }
};
struct InvalidReserveProof {
  static constexpr std::string_view kName = "InvalidReserveProof";
  std::string message() const { return "invalid reserve proof"; }
};
struct InvalidTag {
  static constexpr std::string_view kName = "InvalidTag";
  std::string message() const { return "invalid BTC withdrawal tag"; }
};
struct ShortPayoutScript {
  static constexpr std::string_view kName = "ShortPayoutScript";
  std::string message() const { return "short payout script"; }
};
struct TrailingBytes {
  static constexpr std::string_view kName = "TrailingBytes";
  std::string message() const { return "unexpected bytes after withdrawal"; }
};
struct WrongRefundCommitment {
  static constexpr std::string_view kName = "WrongRefundCommitment";
  std::string message() const { return "wrong refund commitment"; }
};
struct InvalidQuoteKey {
  static constexpr std::string_view kName = "InvalidQuoteKey";
  std::string message() const { return "invalid quote key"; }
};
struct InvalidQuoteSignature {
  static constexpr std::string_view kName = "InvalidQuoteSignature";
  std::string message() const { return "invalid quote signature"; }
};
// A high-S signature.
struct NoncanonicalQuoteSignature {
  static constexpr std::string_view kName = "NoncanonicalQuoteSignature";
  std::string message() const { return "non-canonical quote signature"; }
};
struct UnauthenticatedQuote {
  static constexpr std::string_view kName = "UnauthenticatedQuote";
  std::string message() const { return "unauthenticated quote"; }
};
// A field of a well-signed quote out of range.
struct InvalidQuote {
  static constexpr std::string_view kName = "InvalidQuote";
  std::string message() const { return "invalid BTC withdrawal quote"; }
};
}  // namespace withdrawal_message_error

// What a withdrawal message that does not read fails with.
using WithdrawalMessageError = platform::ErrorKinds<
    withdrawal_message_error::WrongVersion, withdrawal_message_error::Truncated, withdrawal_message_error::BatchSize,
    withdrawal_message_error::InvalidWithdrawalProof, withdrawal_message_error::InvalidMultisigSize,
    withdrawal_message_error::InvalidReserveProof, withdrawal_message_error::InvalidTag,
    withdrawal_message_error::ShortPayoutScript, withdrawal_message_error::TrailingBytes,
    withdrawal_message_error::WrongRefundCommitment, withdrawal_message_error::InvalidQuoteKey,
    withdrawal_message_error::InvalidQuoteSignature, withdrawal_message_error::NoncanonicalQuoteSignature,
    withdrawal_message_error::UnauthenticatedQuote, withdrawal_message_error::InvalidQuote>;

namespace settlement_error {
struct UnknownWithdrawal {
  static constexpr std::string_view kName = "UnknownWithdrawal";
  std::string message() const { return "unknown withdrawal"; }
};
// Not assigned, repeated, or another reserve script.
struct IncompatibleBatch {
  static constexpr std::string_view kName = "IncompatibleBatch";
  std::string message() const { return "incompatible withdrawal batch"; }
};
struct ReserveOverflow {
  static constexpr std::string_view kName = "ReserveOverflow";
  std::string message() const { return "reserve overflow"; }
};
struct InvalidTransaction {
  static constexpr std::string_view kName = "InvalidTransaction";
  std::string message() const { return "invalid Bitcoin withdrawal transaction"; }
};
struct InputsChanged {
  static constexpr std::string_view kName = "InputsChanged";
  std::string message() const { return "Bitcoin withdrawal inputs changed"; }
};
struct InvalidReserveChange {
  static constexpr std::string_view kName = "InvalidReserveChange";
  std::string message() const { return "invalid reserve change"; }
};
struct NegativeFee {
  static constexpr std::string_view kName = "NegativeFee";
  std::string message() const { return "negative withdrawal fee"; }
};
struct EmptyFee {
  static constexpr std::string_view kName = "EmptyFee";
  std::string message() const { return "empty withdrawal fee"; }
};
struct RecipientOrFee {
  static constexpr std::string_view kName = "RecipientOrFee";
  std::string message() const { return "recipient or fee differs from authorization"; }
};
struct Unbacked {
  static constexpr std::string_view kName = "Unbacked";
  std::string message() const { return "unbacked withdrawal"; }
};
// A refund or service credit already made.
struct DuplicateRelease {
  static constexpr std::string_view kName = "DuplicateRelease";
  std::string message() const { return "duplicate BTC release"; }
};
struct ChangeAlreadyCredited {
  static constexpr std::string_view kName = "ChangeAlreadyCredited";
  std::string message() const { return "change already credited"; }
};
}  // namespace settlement_error

// Why a withdrawal batch does not settle; the state is unchanged.
using SettlementError = platform::ErrorKinds<
    settlement_error::UnknownWithdrawal, settlement_error::IncompatibleBatch, settlement_error::ReserveOverflow,
    settlement_error::InvalidTransaction, settlement_error::InputsChanged, settlement_error::InvalidReserveChange,
    settlement_error::NegativeFee, settlement_error::EmptyFee, settlement_error::RecipientOrFee,
    settlement_error::Unbacked, settlement_error::DuplicateRelease, settlement_error::ChangeAlreadyCredited>;

namespace withdrawal_inputs_error {
// The message itself does not read.
struct Message {
  static constexpr std::string_view kName = "Message";
  WithdrawalMessageError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Message { " + error.debug() + " }"; }
};
struct NotRegistration {
  static constexpr std::string_view kName = "NotRegistration";
  std::string message() const { return "invalid reserve funding proof"; }
};
// The proven transaction does not spend two outpoints.
struct MissingReserveInputs {
  static constexpr std::string_view kName = "MissingReserveInputs";
  std::string message() const { return "missing reserve inputs"; }
};
}  // namespace withdrawal_inputs_error

// Why the conflict ids or the registration input of a withdrawal message cannot be read.
using WithdrawalInputsError = platform::ErrorKinds<
    withdrawal_inputs_error::Message, withdrawal_inputs_error::NotRegistration,
    withdrawal_inputs_error::MissingReserveInputs>;

[[nodiscard]] platform::Result<WithdrawalMessage, WithdrawalMessageError> parse_withdrawal_message(std::span<const std::uint8_t> data);
[[nodiscard]] platform::Result<std::vector<Hash32>, WithdrawalInputsError> withdrawal_conflict_ids(std::span<const std::uint8_t> data);
Hash32 withdraw_anchor_key(const BitcoinOutpoint& outpoint);

struct ChangeOutput {
  std::size_t position = 0;
  std::uint64_t value = 0;
  std::vector<std::uint8_t> script;
};
struct Settlement {
  Hash32 txid{};  // internal order
  ChangeOutput change;
};

[[nodiscard]] platform::Result<Settlement, SettlementError> settle_withdrawal_batch(CompiledBtcPolicy& state,
                                                                           const std::vector<Hash32>& keys, bool refund,
                                                                           std::span<const std::uint8_t> bitcoin_tx);
// Fails only with `DuplicateRelease`, when the credit's id is already present.
[[nodiscard]] platform::Status<SettlementError> credit_withdrawal_account(CompiledBtcPolicy& state,
                                                                         const WithdrawalRecord& record,
                                                                         std::string_view label,
                                                                         const std::array<std::uint8_t, 20>& key_hash,
                                                                         std::uint64_t amount);
void insert_reserve_item(CompiledBtcPolicy& state, const BitcoinOutpoint& outpoint, std::uint64_t value);

namespace withdrawal_apply_error {
// The state is frozen, or the height is below the SPV activation.
struct Frozen {
  static constexpr std::string_view kName = "Frozen";
  std::string message() const { return "BTC withdrawals frozen"; }
};
// The message itself does not read.
struct Message {
  static constexpr std::string_view kName = "Message";
  WithdrawalMessageError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Message { " + error.debug() + " }"; }
};
// A quote: no utxo under its id.
struct MissingCommitment {
  static constexpr std::string_view kName = "MissingCommitment";
  std::string message() const { return "missing BTC commitment"; }
};
// A quote: the utxo's owner or amount is not what the quote commits to.
struct TermsMismatch {
  static constexpr std::string_view kName = "TermsMismatch";
  std::string message() const { return "withdrawal terms do not match owner or amount"; }
};
// An expired quote's refund is already present.
struct DuplicateRelease {
  static constexpr std::string_view kName = "DuplicateRelease";
  std::string message() const { return "duplicate BTC release"; }
};
// A quote already recorded, or a reserve input that is not this quote's to take.
struct ReserveInput {
  static constexpr std::string_view kName = "ReserveInput";
  std::string message() const { return "invalid or already assigned reserve input"; }
};
// A batch that does not settle.
struct Settlement {
  static constexpr std::string_view kName = "Settlement";
  SettlementError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Settlement { " + error.debug() + " }"; }
};
// A batch's or a registration's Bitcoin transaction is not proven to be the one expected.
struct Proof {
  static constexpr std::string_view kName = "Proof";
  SettlementProofError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Proof { " + error.debug() + " }"; }
};
// A registration: the reserve's branches cannot be derived.
struct Branches {
  static constexpr std::string_view kName = "Branches";
  ReserveBranchError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Branches { " + error.debug() + " }"; }
};
struct MissingEmergency {
  static constexpr std::string_view kName = "MissingEmergency";
  std::string message() const { return "missing emergency 2-of-3"; }
};
// A key that does not parse, repeats an emergency key or is out of order.
struct InvalidOnline {
  static constexpr std::string_view kName = "InvalidOnline";
  std::string message() const { return "invalid independent online 2-of-3"; }
};
// The proven transaction does not spend two outpoints.
struct InvalidReserveInputs {
  static constexpr std::string_view kName = "InvalidReserveInputs";
  std::string message() const { return "invalid reserve inputs"; }
};
// The deposit is a reserve output, the fee input is already used, or both are the same.
struct InvalidFundingSource {
  static constexpr std::string_view kName = "InvalidFundingSource";
  std::string message() const { return "invalid reserve funding source"; }
};
struct MissingDeposit {
  static constexpr std::string_view kName = "MissingDeposit";
  std::string message() const { return "missing confirmed deposit"; }
};
// The funding transaction does not move the deposit's amount and the budget change as registered.
struct FundingChanged {
  static constexpr std::string_view kName = "FundingChanged";
  std::string message() const { return "deposit amount or fee change changed"; }
};
struct WorkingOutputCredited {
  static constexpr std::string_view kName = "WorkingOutputCredited";
  std::string message() const { return "working output already credited"; }
};
}  // namespace withdrawal_apply_error

// Why a withdrawal message is not applied; the state is unchanged.
using WithdrawalApplyError = platform::ErrorKinds<
    withdrawal_apply_error::Frozen, withdrawal_apply_error::Message, withdrawal_apply_error::MissingCommitment,
    withdrawal_apply_error::TermsMismatch, withdrawal_apply_error::DuplicateRelease,
    withdrawal_apply_error::ReserveInput, withdrawal_apply_error::Settlement, withdrawal_apply_error::Proof,
    withdrawal_apply_error::Branches, withdrawal_apply_error::MissingEmergency, withdrawal_apply_error::InvalidOnline,
    withdrawal_apply_error::InvalidReserveInputs, withdrawal_apply_error::InvalidFundingSource,
    withdrawal_apply_error::MissingDeposit, withdrawal_apply_error::FundingChanged,
    withdrawal_apply_error::WorkingOutputCredited>;

// Applies a withdrawal message at a Brelm height; the state changes only on success.
[[nodiscard]] platform::Status<WithdrawalApplyError> apply_withdrawal_message(ZaviState& state, std::uint32_t height,
                                                                             std::span<const std::uint8_t> payload);
// The fee input of a reserve registration (none for any other payload).
[[nodiscard]] platform::Result<std::optional<BitcoinOutpoint>, WithdrawalInputsError> reserve_registration_input(
    std::span<const std::uint8_t> payload);

}  // namespace brelm_zavi
