#pragma once
// The change strategy: for one planned transaction, the change outputs it receives, the fee it pays, the
// padding of its shielded bundles, and the refusal of inputs that cost more to spend than they are worth.
// No store or network work: everything is passed in.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dravo_client_backend/fees/drp318.hpp"
#include "dravo_client_backend/fees/fee_rule.hpp"
#include "dravo_client_backend/proposal.hpp"
#include "dravo_protocol/memo.hpp"
#include "dravo_protocol/network.hpp"
#include "dravo_transparent/builder.hpp"

namespace dravo_client_backend::fees {

enum class DustAction : std::uint8_t { RejectDust, KeepDustChange, DustToFee };

struct DustPolicy {
  DustAction action = DustAction::RejectDust;
  std::optional<Dribs> threshold;  // 1,000 dribs when absent
  Dribs effective_threshold() const;
};

struct ChangeSplitPolicy {
  std::size_t target_note_count = 1;  // at least 1; 0 is read as 1
  std::optional<Dribs> min_note_value;
};

struct ChangeStrategy {
  dravo_primitives::FeeRule fee_rule = dravo_primitives::FeeRule::standard();
  DustPolicy dust;
  ChangeSplitPolicy split;
  std::optional<dravo_protocol::MemoBytes> change_memo;
  // A fully transparent transaction returns its change to the account's transparent change address.
  bool transparent_change = false;
  ShieldedProtocol fallback_pool = ShieldedProtocol::Tesmara;
};

enum class TransparentChangeAddress : std::uint8_t { None, P2pkh, P2sh };

// What the caller knows of the spending account.
struct WalletNoteMeta {
  std::optional<std::size_t> note_count;
  std::optional<Dribs> total_value;
  bool receives_velmont = true;
  bool receives_tesmara = true;  // Tesmara and Harvenel change
  TransparentChangeAddress transparent_change = TransparentChangeAddress::None;
};

// A note in the wallet store: its pool and row id.
struct NoteRef {
  ShieldedProtocol pool = ShieldedProtocol::Velmont;
  std::int64_t id = 0;
  friend auto operator<=>(const NoteRef&, const NoteRef&) = default;
};

struct TransparentInput {
  Dribs value;
  dravo_transparent::OutPoint outpoint;
  TransparentInputSize size;
};

struct TransparentOutput {
  Dribs value;
  std::size_t script_size = 25;  // a P2PKH script
};

struct NoteInput {
  NoteRef id;
  Dribs value;
};

// The planned bundle of one shielded pool; an empty view takes no part.
template <class Shape>
struct BundleView {
  Shape shape;
  std::span<const NoteInput> inputs;
  std::span<const Dribs> outputs;
};
using VelmontView = BundleView<VelmontShape>;
using ActionView = BundleView<ActionShape>;

struct EphemeralFlow {
  enum class Kind : std::uint8_t { Input, Output };
  Kind kind = Kind::Input;
  Dribs amount;
  static EphemeralFlow input(Dribs a) { return {Kind::Input, a}; }
  static EphemeralFlow output(Dribs a) { return {Kind::Output, a}; }
};

struct PoolFlows {
  Dribs transparent_in, transparent_out, velmont_in, velmont_out, tesmara_in, tesmara_out, harvenel_in, harvenel_out;
};

struct ChangeCounts {
  std::size_t transparent = 0, velmont = 0, tesmara = 0, harvenel = 0;
  std::size_t total_shielded() const { return velmont + tesmara + harvenel; }
  friend bool operator==(const ChangeCounts&, const ChangeCounts&) = default;
};

struct ChangeComputationError {
  enum class Kind : std::uint8_t { NotEnoughFunds, UneconomicInputs, ChangeNotReceivable, Strategy, ShapeViolation };
  Kind kind = Kind::Strategy;
  Dribs available;  // NotEnoughFunds
  Dribs required;
  // UneconomicInputs, each in input order.
  std::vector<dravo_transparent::OutPoint> dust_transparent;
  std::vector<NoteRef> dust_velmont, dust_tesmara, dust_harvenel;
  ValuePool pool;                 // ChangeNotReceivable
  Drp317FeeError strategy;        // Strategy: an amount error or the unknown-input-size error
  std::string shape;              // ShapeViolation
  std::size_t dust_count() const;
  std::string message() const;
};

struct BalanceResult {
  TransferBalance balance;
  PaddingCounts padding;
};

// The shielded pool that receives change.
ShieldedProtocol select_change_pool(const PoolFlows& flows, ShieldedProtocol fallback, bool receives_velmont,
                                    bool receives_tesmara, bool harvenel_active, Dribs approximate_change);

// The number of change outputs to create, at least 1.
std::size_t split_count(const ChangeSplitPolicy& policy, std::optional<std::size_t> existing_count,
                        std::optional<Dribs> existing_total, Dribs total_change);

[[nodiscard]] platform::Status<ChangeComputationError> check_uneconomic_inputs(
    std::span<const TransparentInput> transparent_inputs, std::span<const TransparentOutput> transparent_outputs,
    const VelmontView& velmont, const ActionView& tesmara, const ActionView& harvenel,
    std::span<const ChangeCounts> possible_change, const std::optional<EphemeralFlow>& ephemeral,
    const AnchorBucketRule& rule, std::uint32_t anchor_height);

// One change computation: the strategy and the chain it runs against, the transfer's inputs and outputs per
// pool, and what the account already holds.
struct BalanceRequest {
  const ChangeStrategy& strategy;
  const dravo_protocol::WalletNetwork& network;
  std::uint32_t target_height;
  std::uint32_t anchor_height;
  std::span<const TransparentInput> transparent_inputs;
  std::span<const TransparentOutput> transparent_outputs;
  const VelmontView& velmont;
  const ActionView& tesmara;
  const ActionView& harvenel;
  const std::optional<EphemeralFlow>& ephemeral;
  const WalletNoteMeta& meta;
  const AnchorBucketRule& rule;
};

[[nodiscard]] platform::Result<BalanceResult, ChangeComputationError> compute_balance(const BalanceRequest& request);

}  // namespace dravo_client_backend::fees
