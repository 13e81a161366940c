#pragma once
// Proposals: the plan of one payment operation as one or more transactions, built and checked before
// anything is signed, and the serialized-size check every creation path runs first.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dravo_primitives/fees.hpp"
#include "dravo_primitives/transaction.hpp"
#include "dravo_protocol/memo.hpp"
#include "dravo_protocol/network.hpp"
#include "dravo_protocol/value.hpp"
#include "dravo_transparent/address.hpp"
#include "dravo_transparent/builder.hpp"
#include "dravo_client_backend/shielded_protocol.hpp"
#include "drp321/drp321.hpp"
#include "platform/result.hpp"

namespace dravo_client_backend {

using dravo_protocol::Dribs;


// Where value lives.
struct ValuePool {
  enum class Kind : std::uint8_t { Transparent, Shielded };
  Kind kind = Kind::Transparent;
  ShieldedProtocol protocol = ShieldedProtocol::Velmont;  // Shielded only

  static constexpr ValuePool transparent() { return {Kind::Transparent, ShieldedProtocol::Velmont}; }
  static constexpr ValuePool shielded(ShieldedProtocol p) { return {Kind::Shielded, p}; }
  static constexpr ValuePool velmont() { return shielded(ShieldedProtocol::Velmont); }
  static constexpr ValuePool tesmara() { return shielded(ShieldedProtocol::Tesmara); }
  static constexpr ValuePool harvenel() { return shielded(ShieldedProtocol::Harvenel); }
  bool is_shielded(ShieldedProtocol p) const { return kind == Kind::Shielded && protocol == p; }
  // "Transparent", "Velmont", "Tesmara", "Harvenel".
  std::string name() const;
  friend constexpr bool operator==(const ValuePool& a, const ValuePool& b) {
    return a.kind == b.kind && (a.kind == Kind::Transparent || a.protocol == b.protocol);
  }
};

// A reference to one output of an earlier step of the same proposal.
struct StepOutput {
  enum class Slot : std::uint8_t { Payment, Change };
  std::size_t step_index = 0;
  Slot slot = Slot::Payment;
  std::size_t index = 0;

  static StepOutput payment(std::size_t step, std::size_t i) { return {step, Slot::Payment, i}; }
  static StepOutput change(std::size_t step, std::size_t i) { return {step, Slot::Change, i}; }
  // StepOutput { step_index: 1, output_index: Change(0) }
  std::string debug() const;
  friend auto operator<=>(const StepOutput&, const StepOutput&) = default;
};

// One proposed change output.
struct ChangeEntry {
  enum class Target : std::uint8_t { Shielded, EphemeralTransparent, InternalTransparent };
  Target target = Target::Shielded;
  ShieldedProtocol protocol = ShieldedProtocol::Velmont;  // Shielded only
  Dribs value;
  std::optional<dravo_protocol::MemoBytes> memo;  // shielded only

  static ChangeEntry shielded(ShieldedProtocol p, Dribs v, std::optional<dravo_protocol::MemoBytes> memo = {}) {
    return {Target::Shielded, p, v, std::move(memo)};
  }
  static ChangeEntry ephemeral_transparent(Dribs v) { return {Target::EphemeralTransparent, {}, v, {}}; }
  static ChangeEntry internal_transparent(Dribs v) { return {Target::InternalTransparent, {}, v, {}}; }
  // Both transparent targets live in the transparent pool.
  ValuePool pool() const { return target == Target::Shielded ? ValuePool::shielded(protocol) : ValuePool::transparent(); }
};

// Outputs or actions of the planned bundles that are padding rather than payments or change.
struct PaddingCounts {
  std::size_t velmont_outputs = 0;
  std::size_t tesmara_actions = 0;
  std::size_t harvenel_actions = 0;
};

// The change outputs of a step in order, its fee and their total.
class TransferBalance {
 public:
  // Fails with the amount overflow when change plus fee leaves the money range.
  [[nodiscard]] static platform::Result<TransferBalance, dravo_protocol::AmountRangeError> create(
      std::vector<ChangeEntry> change, Dribs fee, std::optional<PaddingCounts> padding = std::nullopt);
  const std::vector<ChangeEntry>& change() const { return change_; }
  Dribs fee() const { return fee_; }
  Dribs total() const { return total_; }
  const std::optional<PaddingCounts>& padding() const { return padding_; }

 private:
  std::vector<ChangeEntry> change_;
  Dribs fee_;
  Dribs total_;
  std::optional<PaddingCounts> padding_;
};

struct ConfirmationsPolicy {
  std::uint32_t trusted = 3;
  std::uint32_t untrusted = 10;
  bool allow_zero_conf_shielding = true;
  friend bool operator==(const ConfirmationsPolicy&, const ConfirmationsPolicy&) = default;
};

// A transparent output the wallet can spend.
struct SpendableTransparentOutput {
  dravo_transparent::OutPoint outpoint;
  Dribs value;
  dravo_transparent::Script script;
  std::optional<std::size_t> serialized_size;  // when already known
};

// A received shielded note selected as an input.
struct SpendableNote {
  ShieldedProtocol pool = ShieldedProtocol::Velmont;  // an action-pool note is Tesmara or Harvenel by its version
  Dribs value;
  std::array<std::uint8_t, 32> txid{};
  std::uint32_t output_index = 0;
  std::int64_t note_ref = 0;  // the store's reference
};

struct ProposalValidationError {
  enum class Kind : std::uint8_t {
    RequestTotalNotRepresentable,
    InputTotalOverflow,
    Unbalanced,
    InvalidShielding,
    NoAnchorAtHeight,
    MissingAnchorHeight,
    DanglingStepReference,
    StepOutputReused,
    InputSpentTwice,
    InputLocked,
    PaymentPoolMismatch,
    SpendsChangeOutput,
    InvalidPayment,
    PaymentAmountMissing,
    EphemeralOutputUnspent,
    TexPaymentFromShieldedInput,
    EphemeralOutputMissing,
    EphemeralLinkability,
    ShieldingDestinationNotShielded,
    TxVersionIncompatible,
    TesmaraPaymentNeedsV6,
    TesmaraChangeAfterHarvenel,
    TesmaraPaymentAfterHarvenel,
    TransactionTooLarge,
  };
  Kind kind = Kind::InputTotalOverflow;
  // Unbalanced: input, output; TesmaraChangeAfterHarvenel: spent, returned.
  Dribs amount_a;
  Dribs amount_b;
  std::uint64_t number = 0;      // height, payment index or output index
  StepOutput step_output;        // the StepOutput variants
  ValuePool pool;                // InputSpentTwice, InputLocked
  std::array<std::uint8_t, 32> txid{};
  dravo_protocol::BranchId branch = dravo_protocol::BranchId::Mulvec;
  dravo_primitives::TxVersion version = dravo_primitives::TxVersion::v5();
  std::optional<drp321::PaymentRequestError> payment_error;
  // TransactionTooLarge: size, limit, Velmont, Tesmara and Harvenel inputs.
  std::array<std::uint64_t, 5> size_fields{};

  static ProposalValidationError of(Kind k) {
    ProposalValidationError e;
    e.kind = k;
    return e;
  }
  std::string message() const;
};

struct ProposalStep {
  drp321::TransactionRequest request;
  std::map<std::uint32_t, ValuePool> pool_by_payment;
  std::vector<SpendableTransparentOutput> transparent_inputs;
  std::optional<std::vector<SpendableNote>> shielded_inputs;  // never an empty list
  std::optional<std::uint32_t> anchor_height;
  std::vector<StepOutput> inputs_from_prior_steps;
  TransferBalance balance;
  bool shielding = false;

  // Checks one step against the steps already built for the same proposal.
  [[nodiscard]] static platform::Result<ProposalStep, ProposalValidationError> build(
      const std::vector<ProposalStep>& prior_steps, drp321::TransactionRequest request,
      std::map<std::uint32_t, ValuePool> pool_by_payment, std::vector<SpendableTransparentOutput> transparent_inputs,
      std::optional<std::vector<SpendableNote>> shielded_inputs, std::optional<std::uint32_t> anchor_height,
      std::vector<StepOutput> inputs_from_prior_steps, TransferBalance balance, bool shielding, bool harvenel_active);

  // Sum of the step's own Tesmara notes (Harvenel notes not counted); none on overflow.
  std::optional<Dribs> tesmara_spent_value() const;
  // Sum of the change entries into Tesmara; none on overflow.
  std::optional<Dribs> tesmara_change_value() const;
};

class Proposal {
 public:
  [[nodiscard]] static platform::Result<Proposal, ProposalValidationError> with_single_step(
      drp321::TransactionRequest request, std::map<std::uint32_t, ValuePool> pool_by_payment,
      std::vector<SpendableTransparentOutput> transparent_inputs, std::optional<std::vector<SpendableNote>> shielded_inputs,
      TransferBalance balance, std::uint32_t anchor_height, std::uint32_t minimum_target_height,
      ConfirmationsPolicy confirmations, bool shielding, bool harvenel_active);
  // Steps built with ProposalStep::build in order; runs the cross-step checks.
  [[nodiscard]] static platform::Result<Proposal, ProposalValidationError> with_steps(
      ConfirmationsPolicy confirmations, std::uint32_t minimum_target_height, std::vector<ProposalStep> steps);

  const std::vector<ProposalStep>& steps() const { return steps_; }
  const ConfirmationsPolicy& confirmations_policy() const { return confirmations_; }
  std::uint32_t minimum_target_height() const { return minimum_target_height_; }
  const std::optional<dravo_primitives::TxVersion>& proposed_version() const { return proposed_version_; }
  void set_proposed_version(std::optional<dravo_primitives::TxVersion> v) { proposed_version_ = v; }

  // The pool of an output an earlier step makes; the reference must be valid.
  ValuePool output_pool(const StepOutput& output) const;
  // None, or TransactionTooLarge for the first step whose estimate exceeds the block size limit.
  [[nodiscard]] platform::Status<ProposalValidationError> check_block_size_limit() const;
  // The estimated serialized size of one step.
  std::uint64_t estimated_step_size(std::size_t step_index) const;

 private:
  std::vector<ProposalStep> steps_;
  ConfirmationsPolicy confirmations_;
  std::uint32_t minimum_target_height_ = 0;
  std::optional<dravo_primitives::TxVersion> proposed_version_;
};

inline constexpr std::uint64_t kBlockSizeLimit = 2'000'000;
inline constexpr std::uint64_t kUnknownInputSize = 10'049;

// The recorded size, 150 bytes for a P2PKH spend, else unknown with the outpoint.
dravo_primitives::TransparentInputSize transparent_input_size(const SpendableTransparentOutput& input);

// The pools an address can receive in (no address receives Harvenel directly).
bool address_receives(const dravo_address::ParsedAddress& address, ValuePool pool);

}  // namespace dravo_client_backend
