/*
 * Builds and checks proposals, which are ordered lists of transaction steps where a later step may
 * spend outputs of earlier ones. ProposalStep::build checks one step's payments, inputs and
 * balance; Proposal::with_steps then checks what only shows across steps, such as an input spent
 * twice. A finished proposal can resolve a step output to its pool and estimate each step's size
 * against the block limit. Amounts are added with a money-range check throughout, and failures
 * come back as a ProposalValidationError whose filled fields depend on its kind.
 */
#include "dravo_client_backend/proposal.hpp"

#include <algorithm>
#include <set>
#include <tuple>

#include "dravo_primitives/builder.hpp"
#include "platform/hex.hpp"
#include "platform/panic.hpp"
#include "proposal/num.hpp"

namespace dravo_client_backend {

using dravo_protocol::dribs_checked_add;
using E = ProposalValidationError;
using K = ProposalValidationError::Kind;

namespace {

E with_step_output(K k, const StepOutput& o) {
  E e = E::of(k);
  e.step_output = o;
  return e;
}

E with_number(K k, std::uint64_t n) {
  E e = E::of(k);
  e.number = n;
  return e;
}

// Sums with the money-range check; none on overflow.
template <typename It, typename F>
std::optional<Dribs> sum_of(It begin, It end, F value) {
  Dribs total;
  for (auto it = begin; it != end; ++it) {
    auto next = dribs_checked_add(total, value(*it));
    if (!next) return std::nullopt;
    total = *next;
  }
  return total;
}

bool is_p2pkh_script(const dravo_transparent::Script& s) {
  auto a = dravo_transparent::address_from_script(s.bytes);
  return a && a->kind == dravo_transparent::TransparentAddress::Kind::PublicKeyHash;
}

}  // namespace

// The protocol field is read only when the kind is not Transparent, so a transparent pool may hold
// any protocol value. The return after the switch is reached only by a value outside the listed
// protocols.
std::string ValuePool::name() const {
  if (kind == Kind::Transparent) return "Transparent";
  switch (protocol) {
    case ShieldedProtocol::Velmont: return "Velmont";
    case ShieldedProtocol::Tesmara: return "Tesmara";
    case ShieldedProtocol::Harvenel: return "Harvenel";
  }
  return "Velmont";
}

std::string StepOutput::debug() const {
  return "StepOutput { step_index: " + num(step_index) + ", output_index: " +
         (slot == Slot::Payment ? "Payment(" : "Change(") + num(index) + ") }";
}

// Each case reads only the fields that belong to its kind, so code that raises an error must fill
// the ones its text uses. The number field changes meaning with the kind: a block height, a
// payment index, or the index of an output within its transaction.
std::string ProposalValidationError::message() const {
  switch (kind) {
    case K::RequestTotalNotRepresentable: return "The total requested output value is not a valid Dravo amount.";
    case K::InputTotalOverflow: return "The total of transaction inputs overflows the valid range of Dravo values.";
    // amount_a holds the input total and amount_b the output total, so the text prints them in
    // reverse order.
    case K::Unbalanced:
      return "Balance error: the output total " + num(amount_b) + " was not equal to the input total " + num(amount_a);
    case K::InvalidShielding: return "The proposal violates the rules for a shielding transaction.";
    case K::NoAnchorAtHeight: return "Unable to compute anchor for block height BlockHeight(" + num(number) + ")";
    case K::MissingAnchorHeight:
      return "A proposal step that produces a shielded bundle must specify an anchor height.";
    case K::DanglingStepReference: return "No prior step output found for reference " + step_output.debug();
    case K::StepOutputReused:
      return "The proposal uses the output of step " + step_output.debug() + " in more than one place.";
    case K::InputSpentTwice:
      return "The proposal attempts to spend the same output twice: " + pool.name() + ", " +
             platform::hex_encode_reversed(txid) + ", " + num(number);
    case K::InputLocked:
      return "A selected input is locked by a concurrent proposal (retry later): " + pool.name() + ", " +
             platform::hex_encode_reversed(txid) + ", " + num(number);
    case K::PaymentPoolMismatch:
      return "The chosen payment pools did not match the payments of the transaction request.";
    case K::SpendsChangeOutput:
      return "The proposal attempts to spends the change output created at step " + step_output.debug() + ".";
    case K::InvalidPayment:
      return "The proposal results in an invalid payment " + (payment_error ? payment_error->debug() : std::string()) + ".";
    case K::PaymentAmountMissing:
      return "Payment amount not specified for requested payment at index " + num(number) + ".";
    case K::EphemeralOutputUnspent:
      return "The proposal created an ephemeral output at step " + step_output.debug() +
             " that was not spent in any later step.";
    case K::TexPaymentFromShieldedInput:
      return "The proposal included a payment to a TEX address and a spend from a shielded input in the same step.";
    case K::EphemeralOutputMissing:
      return "The proposal generator failed to correctly generate an ephemeral change output when needed for "
             "sending to a TEX address.";
    case K::EphemeralLinkability:
      return "The proposal requested spending funds in a way that would link activity on an ephemeral address to "
             "other wallet activity.";
    case K::ShieldingDestinationNotShielded: return "A shielding proposal's destination must have a shielded receiver.";
    case K::TxVersionIncompatible:
      return "The requested transaction version is incompatible with consensus branch " + std::string(dravo_primitives::branch_debug_name(branch));
    case K::TesmaraPaymentNeedsV6:
      return "After NU6.3 activation, a payment to an Tesmara receiver requires a version 6 (Harvenel) transaction, "
             "but version " + version.debug() + " was requested.";
    case K::TesmaraChangeAfterHarvenel:
      return "After Harvenel activation, a step that spends " + num(amount_a) +
             " dribs from the Tesmara pool may not return " + num(amount_b) + " dribs to it.";
    case K::TesmaraPaymentAfterHarvenel:
      return "After Harvenel activation, no payment may be directed to the Tesmara pool (payment index " + num(number) +
             ").";
    // size_fields must be filled in this order: estimated size, limit, then Velmont, Tesmara and
    // Harvenel spends. check_block_size_limit does so.
    case K::TransactionTooLarge:
      return "The proposed transaction's estimated serialized size (" + num(size_fields[0]) +
             " bytes) exceeds the maximum block size (" + num(size_fields[1]) + " bytes). It spends " +
             num(size_fields[2]) + " Velmont inputs, " + num(size_fields[3]) + " Tesmara inputs, " +
             num(size_fields[4]) +
             " Harvenel inputs; reduce the payment amount or consolidate small notes before retrying.";
  }
  return "unknown proposal error";
}

// Computes the total, change plus fee, once, so that later balance checks need no further addition
// on this side: change of 20 and 5 with a fee of 10 gives 35. Fails if either the change sum or
// the added fee leaves the money range.
platform::Result<TransferBalance, dravo_protocol::AmountRangeError> TransferBalance::create(
    std::vector<ChangeEntry> change, Dribs fee, std::optional<PaddingCounts> padding) {
  // The sum has to be taken before change is moved into the result below.
  auto change_total = sum_of(change.begin(), change.end(), [](const ChangeEntry& c) { return c.value; });
  std::optional<Dribs> total = change_total ? dribs_checked_add(*change_total, fee) : std::nullopt;
  if (!total) return platform::err(dravo_protocol::AmountRangeError{dravo_protocol::AmountRangeError::Kind::Overflow});
  TransferBalance b;
  b.change_ = std::move(change);
  b.fee_ = fee;
  b.total_ = *total;
  b.padding_ = padding;
  return b;
}

// Tells whether an address has a receiver for the given pool. A unified address matches if one of
// its items does. No case here matches the Harvenel pool; ProposalStep::build adds that rule
// itself.
bool address_receives(const dravo_address::ParsedAddress& address, ValuePool pool) {
  using AK = dravo_address::ParsedAddressKind;
  switch (address.kind) {
    case AK::Mulvec: return false;
    case AK::Velmont: return pool == ValuePool::velmont();
    case AK::P2pkh:
    case AK::P2sh:
    case AK::Tex: return pool == ValuePool::transparent();
    case AK::Unified: {
      // A unified address that carries no item data matches nothing.
      if (!address.unified) return false;
      using TK = dravo_address::DataTypecode::Kind;
      for (const auto& item : address.unified->items()) {
        const auto& k = item.typecode();
        if (k.is(TK::Tesmara) && pool == ValuePool::tesmara()) return true;
        if (k.is(TK::Velmont) && pool == ValuePool::velmont()) return true;
        if ((k.is(TK::P2pkh) || k.is(TK::P2sh)) && pool == ValuePool::transparent()) return true;
      }
      return false;
    }
  }
  return false;
}

// Adds up the Tesmara notes selected as this step's own inputs. With no shielded inputs the answer
// is zero; an empty optional means the sum left the money range, so callers must not treat the two
// alike.
std::optional<Dribs> ProposalStep::tesmara_spent_value() const {
  if (!shielded_inputs) return Dribs{};
  Dribs total;
  for (const auto& n : *shielded_inputs) {
    if (n.pool != ShieldedProtocol::Tesmara) continue;
    auto next = dribs_checked_add(total, n.value);
    if (!next) return std::nullopt;
    total = *next;
  }
  return total;
}

// Counts only change entries in the Tesmara pool, not payments to it; with Harvenel active, build
// refuses such payments before it asks for this sum. Empty means overflow, as in
// tesmara_spent_value.
std::optional<Dribs> ProposalStep::tesmara_change_value() const {
  Dribs total;
  for (const auto& c : balance.change()) {
    if (!c.pool().is_shielded(ShieldedProtocol::Tesmara)) continue;
    auto next = dribs_checked_add(total, c.value);
    if (!next) return std::nullopt;
    total = *next;
  }
  return total;
}

// Checks one step from its parts and returns it only if everything holds. Payments are matched to
// their pools first, then the inputs are totalled from three sources: transparent outputs,
// shielded notes and outputs of prior steps. That total must equal payments plus change plus fee.
// The order of the checks decides which error a caller sees when several rules are broken.
platform::Result<ProposalStep, ProposalValidationError> ProposalStep::build(
    const std::vector<ProposalStep>& prior_steps, drp321::TransactionRequest request,
    std::map<std::uint32_t, ValuePool> pool_by_payment, std::vector<SpendableTransparentOutput> transparent_inputs,
    std::optional<std::vector<SpendableNote>> shielded_inputs, std::optional<std::uint32_t> anchor_height,
    std::vector<StepOutput> inputs_from_prior_steps, TransferBalance balance, bool shielding, bool harvenel_active) {
  // Equal counts, together with finding each pool's index in the request below, establish that
  // both sides cover the same payments.
  if (request.size() != pool_by_payment.size()) return platform::err(E::of(K::PaymentPoolMismatch));
  for (const auto& [index, pool] : pool_by_payment) {
    auto it = request.find(index);
    if (it == request.end()) return platform::err(E::of(K::PaymentPoolMismatch));
    const auto& recipient = it->second.recipient;
    // A Harvenel payment is accepted on the strength of a Tesmara receiver, which address_receives
    // alone would not report.
    const bool receives = address_receives(recipient, pool) ||
                          (pool == ValuePool::harvenel() && address_receives(recipient, ValuePool::tesmara()));
    if (!receives) return platform::err(E::of(K::PaymentPoolMismatch));
    if (!it->second.amount) return platform::err(with_number(K::PaymentAmountMissing, index));
  }

  auto transparent_total = sum_of(transparent_inputs.begin(), transparent_inputs.end(),
                                  [](const SpendableTransparentOutput& t) { return t.value; });
  if (!transparent_total) return platform::err(E::of(K::InputTotalOverflow));
  std::optional<Dribs> shielded_total = Dribs{};
  if (shielded_inputs) {
    // Having no shielded inputs is expressed by an absent list, so an empty one is a caller's
    // mistake and not a validation error.
    if (shielded_inputs->empty()) platform::panic("selected notes are never an empty list");
    shielded_total = sum_of(shielded_inputs->begin(), shielded_inputs->end(), [](const SpendableNote& n) { return n.value; });
  }
  if (!shielded_total) return platform::err(E::of(K::InputTotalOverflow));

  std::vector<Dribs> prior_values;
  for (const auto& ref : inputs_from_prior_steps) {
    // The bounds test has to come before the indexing on the next line. It also means a step can
    // refer only to steps already in prior_steps.
    if (ref.step_index >= prior_steps.size()) return platform::err(with_step_output(K::DanglingStepReference, ref));
    const auto& step = prior_steps[ref.step_index];
    if (ref.slot == StepOutput::Slot::Change) {
      if (ref.index >= step.balance.change().size())
        return platform::err(with_step_output(K::DanglingStepReference, ref));
      prior_values.push_back(step.balance.change()[ref.index].value);
    } else {
      // The range test precedes the narrowing cast; without it an index of 2^32 + 1 would wrap to
      // 1 and pick the wrong payment.
      auto it = ref.index <= UINT32_MAX ? step.request.find(static_cast<std::uint32_t>(ref.index)) : step.request.end();
      if (it == step.request.end()) return platform::err(with_step_output(K::DanglingStepReference, ref));
      // A prior payment without an amount has no value that could be counted as input here.
      if (!it->second.amount) return platform::err(with_number(K::PaymentAmountMissing, ref.index));
      prior_values.push_back(*it->second.amount);
    }
  }
  auto prior_total = sum_of(prior_values.begin(), prior_values.end(), [](Dribs d) { return d; });
  if (!prior_total) return platform::err(E::of(K::InputTotalOverflow));
  auto partial = dribs_checked_add(*transparent_total, *shielded_total);
  auto input_total = partial ? dribs_checked_add(*partial, *prior_total) : std::nullopt;
  if (!input_total) return platform::err(E::of(K::InputTotalOverflow));

  // The pool loop has already refused payments without an amount, so the panic guards that
  // ordering: moving this sum above the loop would let it fire.
  auto request_total = sum_of(request.begin(), request.end(), [](const auto& kv) {
    if (!kv.second.amount) platform::panic("all payments previously checked to have amount values");
    return *kv.second.amount;
  });
  if (!request_total) return platform::err(E::of(K::RequestTotalNotRepresentable));
  // balance.total() already contains the fee. Payments of 70, change of 20 and a fee of 10
  // therefore need inputs of exactly 100.
  auto output_total = dribs_checked_add(*request_total, balance.total());
  if (!output_total) return platform::err(E::of(K::InputTotalOverflow));

  // Shielding needs transparent value of the step's own, no value from selected shielded notes and
  // no requested payments; what it shields leaves as change.
  if (shielding && (transparent_total->value() == 0 || shielded_total->value() != 0 || request_total->value() != 0))
    return platform::err(E::of(K::InvalidShielding));

  // The arguments are moved from here on, so the checks below may use only the new step and the
  // totals computed earlier.
  ProposalStep step{std::move(request),          std::move(pool_by_payment), std::move(transparent_inputs),
                    std::move(shielded_inputs),  anchor_height,              std::move(inputs_from_prior_steps),
                    std::move(balance),          shielding};
  if (harvenel_active) {
    for (const auto& [index, pool] : step.pool_by_payment)
      if (pool == ValuePool::tesmara()) return platform::err(with_number(K::TesmaraPaymentAfterHarvenel, index));
    auto spent = step.tesmara_spent_value();
    auto returned = step.tesmara_change_value();
    if (!spent || !returned) return platform::err(E::of(K::InputTotalOverflow));
    // Tesmara may get change back only if the pool shrinks. Spending 10 and returning 9 passes,
    // returning 10 is refused, and returning nothing passes even when nothing was spent.
    if (returned->value() != 0 && *returned >= *spent) {
      E e = E::of(K::TesmaraChangeAfterHarvenel);
      e.amount_a = *spent;
      e.amount_b = *returned;
      return platform::err(std::move(e));
    }
  }
  // Equality is tested last, so a step that also breaks the Tesmara rules reports those instead of
  // an imbalance.
  if (*input_total != *output_total) {
    E e = E::of(K::Unbalanced);
    e.amount_a = *input_total;
    e.amount_b = *output_total;
    return platform::err(std::move(e));
  }
  return step;
}

// Runs the ordinary build with no prior steps and no references to them, then wraps the result. A
// build error is passed on unchanged, and the heights and confirmations policy are stored without
// being checked.
platform::Result<Proposal, ProposalValidationError> Proposal::with_single_step(
    drp321::TransactionRequest request, std::map<std::uint32_t, ValuePool> pool_by_payment,
    std::vector<SpendableTransparentOutput> transparent_inputs, std::optional<std::vector<SpendableNote>> shielded_inputs,
    TransferBalance balance, std::uint32_t anchor_height, std::uint32_t minimum_target_height,
    ConfirmationsPolicy confirmations, bool shielding, bool harvenel_active) {
  auto step = ProposalStep::build({}, std::move(request), std::move(pool_by_payment), std::move(transparent_inputs),
                                  std::move(shielded_inputs), anchor_height, {}, std::move(balance), shielding,
                                  harvenel_active);
  if (!step.ok()) return platform::err(std::move(step).error());
  Proposal p;
  p.steps_.push_back(std::move(step).value());
  p.confirmations_ = confirmations;
  p.minimum_target_height_ = minimum_target_height;
  return p;
}

// Joins finished steps into one proposal and checks the relations between them: references must
// point to an output of an earlier step, and neither a step output nor a wallet input may be
// consumed twice. The payment, pool and balance checks of ProposalStep::build are not repeated, so
// the steps should come from there. An empty list panics instead of returning an error.
platform::Result<Proposal, ProposalValidationError> Proposal::with_steps(ConfirmationsPolicy confirmations,
                                                                         std::uint32_t minimum_target_height,
                                                                         std::vector<ProposalStep> steps) {
  if (steps.empty()) platform::panic("steps is known to be nonempty");
  std::set<StepOutput> spent_outputs;
  // The first element is a pool tag, 0 for transparent and 1 or more for shielded, so equal
  // transaction ids and indexes in different pools do not collide.
  std::set<std::tuple<std::uint8_t, std::array<std::uint8_t, 32>, std::uint32_t>> spent_inputs;
  auto spend_twice = [](ValuePool pool, const std::array<std::uint8_t, 32>& txid, std::uint32_t index) {
    E e = E::of(K::InputSpentTwice);
    e.pool = pool;
    e.txid = txid;
    e.number = index;
    return e;
  };
  for (std::size_t k = 0; k < steps.size(); ++k) {
    for (const auto& ref : steps[k].inputs_from_prior_steps) {
      // Refuses references to the step itself or to a later one, so steps can be carried out in
      // list order. With steps 0 and 1, step 1 may refer to 0 only.
      if (ref.step_index >= k) return platform::err(with_step_output(K::DanglingStepReference, ref));
      const auto& prior = steps[ref.step_index];
      const bool exists = ref.slot == StepOutput::Slot::Change ? ref.index < prior.balance.change().size()
                                                               : ref.index < prior.request.size();
      if (!exists) return platform::err(with_step_output(K::DanglingStepReference, ref));
      // The set spans the whole proposal, so an output used by step 1 cannot be used again by step
      // 2, nor twice within one step.
      if (!spent_outputs.insert(ref).second) return platform::err(with_step_output(K::StepOutputReused, ref));
    }
    for (const auto& t : steps[k].transparent_inputs)
      if (!spent_inputs.insert({0, t.outpoint.txid, t.outpoint.index}).second)
        return platform::err(spend_twice(ValuePool::transparent(), t.outpoint.txid, t.outpoint.index));
    if (steps[k].shielded_inputs)
      for (const auto& n : *steps[k].shielded_inputs)
        if (!spent_inputs.insert({static_cast<std::uint8_t>(1 + static_cast<int>(n.pool)), n.txid, n.output_index}).second)
          return platform::err(spend_twice(ValuePool::shielded(n.pool), n.txid, n.output_index));
  }
  Proposal p;
  p.steps_ = std::move(steps);
  p.confirmations_ = confirmations;
  p.minimum_target_height_ = minimum_target_height;
  return p;
}

// Finds the pool that a change entry or payment of some step belongs to. It panics on a reference
// that does not resolve, so callers must pass one that exists in this proposal.
ValuePool Proposal::output_pool(const StepOutput& output) const {
  if (output.step_index >= steps_.size()) platform::panic("step output refers to a step of this proposal");
  const auto& step = steps_[output.step_index];
  if (output.slot == StepOutput::Slot::Change) {
    if (output.index >= step.balance.change().size()) platform::panic("step output refers to an existing change output");
    return step.balance.change()[output.index].pool();
  }
  // The index is compared at full width first, since narrowing a larger one could land on an
  // unrelated payment.
  auto it = output.index <= UINT32_MAX ? step.pool_by_payment.find(static_cast<std::uint32_t>(output.index))
                                       : step.pool_by_payment.end();
  if (it == step.pool_by_payment.end()) platform::panic("payment pool exists for referenced payment");
  return it->second;
}

// Picks the best size available for an input: an explicitly recorded size wins, then the fixed
// figure for a public-key-hash script. Otherwise the size is marked unknown and keeps the
// outpoint, leaving the caller to choose a fallback.
dravo_primitives::TransparentInputSize transparent_input_size(const SpendableTransparentOutput& input) {
  if (input.serialized_size) return dravo_primitives::TransparentInputSize::known(*input.serialized_size);
  if (is_p2pkh_script(input.script)) return dravo_primitives::TransparentInputSize::known(150);
  return dravo_primitives::TransparentInputSize::unknown(input.outpoint);
}

namespace {

// Tallies gathered by estimated_step_size before any are turned into bytes. Both arrays are
// indexed by the numeric value of ShieldedProtocol, so reordering that enum would charge spends
// and outputs to the wrong pool.
struct StepCounts {
  std::array<std::uint64_t, 3> spends{};   // Velmont, Tesmara, Harvenel
  std::array<std::uint64_t, 3> outputs{};
  std::uint64_t transparent_bytes = 0;      // inputs, own and prior
  std::uint64_t transparent_outputs = 0;
  bool any_transparent = false;
};

}  // namespace

// Estimates a step's serialized size in bytes by counting inputs and outputs per pool and then
// applying fixed costs. References to prior steps are resolved through output_pool, so they must
// be valid. An index past the last step throws from at().
std::uint64_t Proposal::estimated_step_size(std::size_t step_index) const {
  const auto& step = steps_.at(step_index);
  StepCounts c;
  auto idx = [](ShieldedProtocol p) { return static_cast<std::size_t>(p); };
  if (step.shielded_inputs)
    for (const auto& n : *step.shielded_inputs) ++c.spends[idx(n.pool)];
  for (const auto& ref : step.inputs_from_prior_steps) {
    const auto pool = output_pool(ref);
    if (pool.kind == ValuePool::Kind::Shielded) {
      ++c.spends[idx(pool.protocol)];
    } else {
      // A prior output offers no script to inspect here. Change is costed at the same 150 bytes
      // transparent_input_size gives a public-key-hash script, and a payment at the size for
      // unknown inputs.
      c.transparent_bytes += ref.slot == StepOutput::Slot::Change ? 150 : kUnknownInputSize;
      c.any_transparent = true;
    }
  }
  for (const auto& t : step.transparent_inputs) {
    const auto size = transparent_input_size(t);
    // get_if yields null when the size is not known, which selects the fallback on the next line.
    const auto* known = std::get_if<dravo_primitives::TransparentInputSize::Known>(&size.size);
    c.transparent_bytes += known ? known->bytes : kUnknownInputSize;
    c.any_transparent = true;
  }
  auto count_output = [&](ValuePool pool) {
    if (pool.kind == ValuePool::Kind::Shielded) {
      ++c.outputs[idx(pool.protocol)];
    } else {
      ++c.transparent_outputs;
      c.any_transparent = true;
    }
  };
  for (const auto& [index, pool] : step.pool_by_payment) count_output(pool);
  for (const auto& change : step.balance.change()) count_output(change.pool());
  const PaddingCounts padding = step.balance.padding().value_or(PaddingCounts{});

  std::uint64_t size = c.any_transparent ? 50 : 32;
  size += c.transparent_bytes + 34 * c.transparent_outputs;
  const std::uint64_t vs = c.spends[0], vo = c.outputs[0], vx = padding.velmont_outputs;
  // An unused Velmont side adds nothing. Otherwise two extra spends and two extra outputs are
  // allowed for: one spend and one output without padding cost 122 + 384 * 3 + 948 * 3 = 4118
  // bytes.
  if (vs + vo + vx != 0) size += 122 + 384 * (vs + 2) + 948 * (vo + vx + 2);
  const std::array<std::uint64_t, 2> pads{padding.tesmara_actions, padding.harvenel_actions};
  for (std::size_t p = 1; p < 3; ++p) {
    // The larger of the padded count and the count with two extra actions is used. One spend, two
    // outputs and no padding give max(2, 5) = 5 actions, or 2835 + 3156 * 5 = 18615 bytes. There
    // is no test for an unused pool, so each adds at least two actions' worth.
    const std::uint64_t actions = std::max(pads[p - 1] + c.outputs[p], c.spends[p] + c.outputs[p] + 2);
    size += 2835 + 3156 * actions;
  }
  return size;
}

// Reports the first step whose estimate exceeds the limit; a step exactly at the limit passes.
// Later steps are not looked at once one fails.
platform::Status<ProposalValidationError> Proposal::check_block_size_limit() const {
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    const std::uint64_t size = estimated_step_size(i);
    if (size <= kBlockSizeLimit) continue;
    // Spends are counted again for the error text, the same way estimated_step_size does it: own
    // notes plus shielded outputs of prior steps.
    std::array<std::uint64_t, 3> spends{};
    const auto& step = steps_[i];
    if (step.shielded_inputs)
      for (const auto& n : *step.shielded_inputs) ++spends[static_cast<std::size_t>(n.pool)];
    for (const auto& ref : step.inputs_from_prior_steps) {
      const auto pool = output_pool(ref);
      if (pool.kind == ValuePool::Kind::Shielded) ++spends[static_cast<std::size_t>(pool.protocol)];
    }
    E e = E::of(K::TransactionTooLarge);
    e.size_fields = {size, kBlockSizeLimit, spends[0], spends[1], spends[2]};
    return platform::err(std::move(e));
  }
  return {};
}

}  // namespace dravo_client_backend
