/*
 * Balances one transaction step: it sums what flows into and out of the transparent, Velmont,
 * Tesmara and Harvenel pools, prices the bundles, and turns the surplus into change entries, a fee
 * and padding counts, or an error. compute_balance drives the work through a Plan, which points
 * into the request and holds the transparent sizes its fee queries share. The fee is priced
 * without change, then with a target number of change notes, and again if fewer notes are kept.
 * Dust inputs are judged before the funds check; receivability and padding come last, on the final
 * entries.
 */
#include "dravo_client_backend/fees/change.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace dravo_client_backend::fees {

using dravo_protocol::AmountRangeError;
using dravo_protocol::dribs_checked_add;
using dravo_protocol::dribs_checked_sub;
using E = ChangeComputationError;
using EK = ChangeComputationError::Kind;

namespace {

constexpr std::uint64_t kDustLimit = 1000;  // an input at or below the marginal fee
constexpr std::uint64_t kDustToFeeAllowance = 20'000;  // ten times the minimum fee

E strategy_amount(AmountRangeError::Kind k = AmountRangeError::Kind::Overflow) {
  E e;
  e.kind = EK::Strategy;
  e.strategy.kind = Drp317FeeError::Kind::Balance;
  e.strategy.balance = AmountRangeError{k};
  return e;
}

E shape_error(std::string message) {
  E e;
  e.kind = EK::ShapeViolation;
  e.shape = std::move(message);
  return e;
}

E not_enough(Dribs available, Dribs required) {
  E e;
  e.kind = EK::NotEnoughFunds;
  e.available = available;
  e.required = required;
  return e;
}

// An empty range yields start itself, and the sum stops at the first addition that leaves the
// amount range. Callers must test the result, since nullopt means an out-of-range sum, not zero.
template <class Range, class F>
std::optional<Dribs> checked_sum(const Range& range, F value, Dribs start = {}) {
  Dribs total = start;
  for (const auto& item : range) {
    auto next = dribs_checked_add(total, value(item));
    if (!next) return std::nullopt;
    total = *next;
  }
  return total;
}

Dribs saturating_sub(Dribs a, Dribs b) { return dribs_checked_sub(a, b).value_or(Dribs{}); }

struct SingleActionFacts {
  std::size_t harvenel_outputs = 0;
  bool denomination_output = false;
  bool bucket_anchor = false;
};

SingleActionFacts single_action_facts(const ActionView& harvenel, const AnchorBucketRule& rule,
                                      std::uint32_t anchor_height) {
  SingleActionFacts f;
  f.harvenel_outputs = harvenel.outputs.size();
  f.denomination_output = harvenel.outputs.size() == 1 && is_denomination_value(harvenel.outputs[0].value());
  f.bucket_anchor = is_bucket_height(rule, anchor_height);
  return f;
}

// The Harvenel shape with its explicit minimum of 1 when the transfer has the single-action shape: one
// Tesmara input, no Harvenel input, no change outside Tesmara (transparent entries, ephemeral included,
// count as transparent change) and at most one Tesmara change output, one Harvenel output of a
// denomination value, anchored at a bucket height.
ActionShape harvenel_shape_for(const ActionShape& shape, const SingleActionFacts& f, std::size_t tesmara_inputs,
                               std::size_t harvenel_inputs, const ChangeCounts& change) {
  // Each condition must hold, so one change note in Velmont or Harvenel, or one transparent change
  // output, brings back the shape's own minimum. Pricing and padding both run this test and need
  // matching counts, or the fee and the bundle could disagree.
  const bool single = tesmara_inputs == 1 && harvenel_inputs == 0 && change.harvenel == 0 && change.velmont == 0 &&
                      change.transparent == 0 && change.tesmara <= 1 && f.harvenel_outputs == 1 &&
                      f.denomination_output && f.bucket_anchor;
  if (!single) return shape;
  ActionShape s = shape;
  s.min_actions = 1;
  return s;
}

// Borrows the request's spans, views and ephemeral flow, so it must not outlive them.
// compute_balance fills the members by position, so their order matters.
struct Plan {
  std::span<const TransparentInput> t_in;
  std::span<const TransparentOutput> t_out;
  const VelmontView* velmont;
  const ActionView* tesmara;
  const ActionView* harvenel;
  const std::optional<EphemeralFlow>* ephemeral;
  SingleActionFacts facts;

  bool ephemeral_in() const { return *ephemeral && (*ephemeral)->kind == EphemeralFlow::Kind::Input; }
  bool ephemeral_out() const { return *ephemeral && (*ephemeral)->kind == EphemeralFlow::Kind::Output; }

  // Transparent sizes, gathered once per computation; the change output's size goes in the spare slot.
  std::vector<TransparentInputSize> in_sizes;
  std::vector<std::size_t> out_sizes;

  // Must run once before the first fee query: without it the transparent part would be priced as
  // empty, and a second run would append each size again.
  void gather_sizes() {
    in_sizes.reserve(t_in.size() + 1);
    for (const auto& i : t_in) in_sizes.push_back(i.size);
    if (ephemeral_in()) in_sizes.push_back(TransparentInputSize::known(kP2pkhInputSize));
    out_sizes.reserve(t_out.size() + 2);
    for (const auto& o : t_out) out_sizes.push_back(dravo_primitives::transparent_output_size(o.script_size));
    if (ephemeral_out()) out_sizes.push_back(kP2pkhOutputSize);
  }

  // The fee with `change` added to the requested outputs; `change_output_size` is the size of the
  // account's transparent change output when one is planned.
  platform::Result<Dribs, E> fee(const ChangeCounts& change, std::optional<std::size_t> change_output_size) {
    const std::size_t base_outputs = out_sizes.size();
    if (change_output_size) out_sizes.push_back(*change_output_size);
    auto r = fee_with(change);
    // Drops the trial change output again, also when fee_with returned an error, so the next query
    // starts from the same base sizes.
    out_sizes.resize(base_outputs);
    return r;
  }

  // Turns real counts plus change into padded counts for each bundle and prices those. Padding can
  // absorb change: outside a coinbase, one Velmont output is padded to two, so one change note
  // beside it leaves the count at two.
  platform::Result<Dribs, E> fee_with(const ChangeCounts& change) const {
    const std::size_t v_in = velmont->inputs.size(), v_out = velmont->outputs.size() + change.velmont;
    auto vs = velmont_spend_count(velmont->shape, v_in);
    if (!vs.ok()) return platform::err(shape_error(vs.error().message()));
    auto vo = velmont_output_count(velmont->shape, v_in, v_out);
    if (!vo.ok()) return platform::err(shape_error(vo.error().message()));
    auto ta = action_count(tesmara->shape, tesmara->inputs.size(), tesmara->outputs.size() + change.tesmara);
    if (!ta.ok()) return platform::err(shape_error(ta.error().message()));
    // The ephemeral output is already priced through out_sizes; it is added to this copy only so
    // that harvenel_shape_for sees it as transparent change and refuses the minimum of 1.
    ChangeCounts judged = change;
    judged.transparent += ephemeral_out() ? 1 : 0;
    auto hshape = harvenel_shape_for(harvenel->shape, facts, tesmara->inputs.size(), harvenel->inputs.size(), judged);
    auto ha = action_count(hshape, harvenel->inputs.size(), harvenel->outputs.size() + change.harvenel);
    if (!ha.ok()) return platform::err(shape_error(ha.error().message()));
    auto fee = fee_required(in_sizes, out_sizes, vs.value(), vo.value(), ta.value(), ha.value());
    if (!fee.ok()) {
      E e;
      e.kind = EK::Strategy;
      e.strategy = std::move(fee).error();
      return platform::err(std::move(e));
    }
    return fee.value();
  }
};

bool receivable(const ChangeEntry& entry, const WalletNoteMeta& meta) {
  switch (entry.target) {
    case ChangeEntry::Target::Shielded:
      // Harvenel change depends on the Tesmara receiver; there is no separate test for it.
      return entry.protocol == ShieldedProtocol::Velmont ? meta.receives_velmont : meta.receives_tesmara;
    case ChangeEntry::Target::EphemeralTransparent: return meta.transparent_change == TransparentChangeAddress::P2pkh;
    case ChangeEntry::Target::InternalTransparent: return meta.transparent_change != TransparentChangeAddress::None;
  }
  return false;
}

// The value flowing into and out of each pool; nullopt when a sum leaves the amount range.
std::optional<PoolFlows> pool_flows(const Plan& plan) {
  auto note_value = [](const NoteInput& n) { return n.value; };
  auto amount = [](Dribs d) { return d; };
  // The ephemeral amount seeds the transparent sum, on the input or the output side, so the later
  // totals and the funds check include it.
  auto ti = checked_sum(plan.t_in, [](const TransparentInput& i) { return i.value; },
                        plan.ephemeral_in() ? (*plan.ephemeral)->amount : Dribs{});
  auto to = checked_sum(plan.t_out, [](const TransparentOutput& o) { return o.value; },
                        plan.ephemeral_out() ? (*plan.ephemeral)->amount : Dribs{});
  auto vi = checked_sum(plan.velmont->inputs, note_value), vo = checked_sum(plan.velmont->outputs, amount);
  auto oi = checked_sum(plan.tesmara->inputs, note_value), oo = checked_sum(plan.tesmara->outputs, amount);
  auto hi = checked_sum(plan.harvenel->inputs, note_value), ho = checked_sum(plan.harvenel->outputs, amount);
  if (!ti || !to || !vi || !vo || !oi || !oo || !hi || !ho) return std::nullopt;
  return PoolFlows{*ti, *to, *vi, *vo, *oi, *oo, *hi, *ho};
}

ChangeCounts change_counts_in(ShieldedProtocol pool, std::size_t n) {
  ChangeCounts c;
  if (pool == ShieldedProtocol::Velmont) c.velmont = n;
  if (pool == ShieldedProtocol::Tesmara) c.tesmara = n;
  if (pool == ShieldedProtocol::Harvenel) c.harvenel = n;
  return c;
}

// Transparent change goes to one output; shielded change is split into `k` notes, the remainder on the first.
void add_normal_change(std::vector<ChangeEntry>& entries, Dribs change, bool transparent, ShieldedProtocol pool,
                       std::size_t k, const std::optional<dravo_protocol::MemoBytes>& memo) {
  if (transparent) {
    if (change.value() > 0) entries.push_back(ChangeEntry::internal_transparent(change));
    return;
  }
  // k must be at least 1, which split_count ensures. Change of 100,003 in 4 notes gives each
  // 25,000 and rest 3, so the first note holds 25,003 and nothing is lost. Zero change still
  // produces its notes, which can carry the memo.
  const std::uint64_t each = change.value() / k, rest = change.value() % k;
  entries.reserve(k + 1);
  for (std::size_t i = 0; i < k; ++i)
    entries.push_back(
        ChangeEntry::shielded(pool, dravo_protocol::dribs_const_from_u64(each + (i == 0 ? rest : 0)), memo));
}

// Every entry must reach the account.
platform::Status<E> check_receivable(const std::vector<ChangeEntry>& entries, const WalletNoteMeta& meta) {
  for (const auto& entry : entries) {
    if (receivable(entry, meta)) continue;
    E e;
    e.kind = EK::ChangeNotReceivable;
    e.pool = entry.pool();
    return platform::err(std::move(e));
  }
  return {};
}

// The dummy outputs or actions each shielded bundle is padded with once the change is known.
platform::Result<PaddingCounts, E> padding_for(const std::vector<ChangeEntry>& entries, const Plan& plan) {
  const VelmontView& velmont = *plan.velmont;
  const ActionView& tesmara = *plan.tesmara;
  const ActionView& harvenel = *plan.harvenel;
  // Counted again from the entries, because the split may have shrunk or dust may have gone to the
  // fee, leaving fewer notes than the target.
  ChangeCounts final_counts;
  for (const auto& entry : entries) {
    if (entry.target != ChangeEntry::Target::Shielded) {
      // The ephemeral output lands here as well, which matches how fee_with judges the Harvenel
      // shape.
      ++final_counts.transparent;
      continue;
    }
    if (entry.protocol == ShieldedProtocol::Velmont) ++final_counts.velmont;
    if (entry.protocol == ShieldedProtocol::Tesmara) ++final_counts.tesmara;
    if (entry.protocol == ShieldedProtocol::Harvenel) ++final_counts.harvenel;
  }
  const std::size_t v_real = velmont.outputs.size() + final_counts.velmont;
  auto v = velmont_output_count(velmont.shape, velmont.inputs.size(), v_real);
  if (!v.ok()) return platform::err(shape_error(v.error().message()));
  const std::size_t o_real = tesmara.outputs.size() + final_counts.tesmara;
  auto o = action_count(tesmara.shape, tesmara.inputs.size(), o_real);
  if (!o.ok()) return platform::err(shape_error(o.error().message()));
  const std::size_t h_real = harvenel.outputs.size() + final_counts.harvenel;
  auto hshape = harvenel_shape_for(harvenel.shape, plan.facts, tesmara.inputs.size(), harvenel.inputs.size(),
                                   final_counts);
  auto h = action_count(hshape, harvenel.inputs.size(), h_real);
  if (!h.ok()) return platform::err(shape_error(h.error().message()));
  // The comparison keeps the unsigned subtraction from wrapping. One real Velmont output padded to
  // two gives a count of 1.
  auto pad = [](std::size_t padded, std::size_t real) { return padded > real ? padded - real : 0; };
  return PaddingCounts{pad(v.value(), v_real), pad(o.value(), o_real), pad(h.value(), h_real)};
}

}  // namespace

Dribs DustPolicy::effective_threshold() const { return threshold.value_or(dravo_protocol::dribs_const_from_u64(kMarginalFee)); }

std::size_t ChangeComputationError::dust_count() const {
  return dust_transparent.size() + dust_velmont.size() + dust_tesmara.size() + dust_harvenel.size();
}

std::string ChangeComputationError::message() const {
  switch (kind) {
    case EK::NotEnoughFunds:
      return "Insufficient funds: required " + std::to_string(required.value()) + " dribs, but only " +
             std::to_string(available.value()) + " dribs were available.";
    case EK::UneconomicInputs:
      return "Insufficient funds: " + std::to_string(dust_count()) +
             " dust inputs were present, but would cost more to spend than they are worth.";
    case EK::ChangeNotReceivable: return "The account cannot receive change in the " + pool.name() + " pool.";
    case EK::Strategy: return strategy.message();
    case EK::ShapeViolation: return "The proposed transaction structure violates bundle type constraints: " + shape;
  }
  return {};
}

// Prefers a shielded pool the transaction already touches, in the order Tesmara, Harvenel,
// Velmont, if the account can receive there; then the fallback, then whichever receiver exists.
// With no receiver it still names a pool, so that check_receivable can report which one was meant.
ShieldedProtocol select_change_pool(const PoolFlows& f, ShieldedProtocol fallback, bool receives_velmont,
                                    bool receives_tesmara, bool harvenel_active, Dribs approximate_change) {
  const bool tesmara = f.tesmara_in.value() != 0 || f.tesmara_out.value() != 0;
  const bool harvenel = f.harvenel_in.value() != 0 || f.harvenel_out.value() != 0;
  const bool velmont = f.velmont_in.value() != 0 || f.velmont_out.value() != 0;
  const ShieldedProtocol natural = tesmara    ? ShieldedProtocol::Tesmara
                                   : harvenel ? ShieldedProtocol::Harvenel
                                   : velmont  ? ShieldedProtocol::Velmont
                                              : fallback;
  const bool fallback_receivable = fallback == ShieldedProtocol::Velmont ? receives_velmont : receives_tesmara;
  ShieldedProtocol chosen;
  if (tesmara && receives_tesmara)
    chosen = ShieldedProtocol::Tesmara;
  else if (harvenel && receives_tesmara)
    chosen = ShieldedProtocol::Harvenel;
  else if (velmont && receives_velmont)
    chosen = ShieldedProtocol::Velmont;
  else if (fallback_receivable)
    chosen = fallback;
  else if (receives_tesmara)
    chosen = ShieldedProtocol::Tesmara;
  else if (receives_velmont)
    chosen = ShieldedProtocol::Velmont;
  else
    chosen = natural;
  // Change moves to Harvenel once it would be at least the Tesmara input: with 300 in, change of
  // 200 stays in Tesmara and change of 300 moves. If Tesmara was chosen without any Tesmara input,
  // the comparison holds for every amount, zero included.
  if (chosen == ShieldedProtocol::Tesmara && harvenel_active && approximate_change >= f.tesmara_in)
    return ShieldedProtocol::Harvenel;
  return chosen;
}

// Starts from the notes missing to reach the target and lowers the count until each note would
// hold the minimum. With target 4, one existing note worth 600,000 and change of 200,000, the
// derived minimum is 800,000 / 16 = 50,000 and n starts at 3; 200,000 / 3 is 66,666, so the result
// is 3.
std::size_t split_count(const ChangeSplitPolicy& policy, std::optional<std::size_t> existing_count,
                        std::optional<Dribs> existing_total, Dribs total_change) {
  const std::size_t target = std::max<std::size_t>(policy.target_note_count, 1);
  std::size_t n = existing_count && *existing_count < target ? target - *existing_count : 1;
  std::uint64_t minimum;
  if (policy.min_note_value) {
    minimum = policy.min_note_value->value();
  } else {
    // Without a known total, or when the sum below would overflow, no minimum can be derived, so
    // the change stays in one note.
    if (!existing_total) return 1;
    const std::uint64_t a = existing_total->value(), b = total_change.value();
    if (a > std::numeric_limits<std::uint64_t>::max() - b) return 1;
    // Formed in 128 bits because four times a very large target would wrap in 64 bits, and the
    // wrapped divisor could even be zero.
    const unsigned __int128 divisor = static_cast<unsigned __int128>(4) * target;
    const std::uint64_t d = divisor > std::numeric_limits<std::uint64_t>::max()
                                ? std::numeric_limits<std::uint64_t>::max()
                                : static_cast<std::uint64_t>(divisor);
    minimum = (a + b) / d;
  }
  // The quotient is the smallest note, as the remainder goes to the first one. Change below the
  // minimum even as a single note still yields 1, not 0, because add_normal_change divides by the
  // result.
  for (; n > 0; --n)
    if (total_change.value() / n >= minimum) return n;
  return 1;
}

// Finds dust inputs that add cost. A dust input is tolerated where it fills a slot the outputs
// already need, or one padding slot below the grace limit; what exceeds the strictest allowance is
// reported by id. possible_change must not be empty, since then all dust would be tolerated.
platform::Status<ChangeComputationError> check_uneconomic_inputs(
    std::span<const TransparentInput> t_in, std::span<const TransparentOutput> t_out, const VelmontView& velmont,
    const ActionView& tesmara, const ActionView& harvenel, std::span<const ChangeCounts> possible_change,
    const std::optional<EphemeralFlow>& ephemeral, const AnchorBucketRule& rule, std::uint32_t anchor_height) {
  auto is_dust = [](Dribs v) { return v.value() <= kDustLimit; };
  std::array<std::size_t, 4> dust{};
  for (const auto& i : t_in) dust[0] += is_dust(i.value);
  for (const auto& n : velmont.inputs) dust[1] += is_dust(n.value);
  for (const auto& n : tesmara.inputs) dust[2] += is_dust(n.value);
  for (const auto& n : harvenel.inputs) dust[3] += is_dust(n.value);
  // Returns before any bundle shape is judged, so shape errors surface here only when dust is
  // present.
  if (dust[0] + dust[1] + dust[2] + dust[3] == 0) return {};

  const bool e_in = ephemeral && ephemeral->kind == EphemeralFlow::Kind::Input;
  const bool e_out = ephemeral && ephemeral->kind == EphemeralFlow::Kind::Output;
  const std::array<std::size_t, 4> inputs{t_in.size() + (e_in ? 1 : 0), velmont.inputs.size(), tesmara.inputs.size(),
                                          harvenel.inputs.size()};
  const std::array<std::size_t, 4> outputs{t_out.size() + (e_out ? 1 : 0), velmont.outputs.size(),
                                           tesmara.outputs.size(), harvenel.outputs.size()};
  std::array<std::size_t, 4> non_dust{};
  // The ephemeral input is in inputs but not in dust, so it counts as non-dust whatever its
  // amount.
  for (std::size_t p = 0; p < 4; ++p) non_dust[p] = inputs[p] - dust[p];
  const SingleActionFacts facts = single_action_facts(harvenel, rule, anchor_height);

  std::array<std::size_t, 4> allowed_min{dust};
  for (const auto& c : possible_change) {
    const std::array<std::size_t, 4> change{c.transparent, c.velmont, c.tesmara, c.harvenel};
    std::array<std::size_t, 4> allowed{}, required{};
    for (std::size_t p = 0; p < 4; ++p) {
      const std::size_t wanted = outputs[p] + change[p];
      // Free slots are the outputs not yet matched by a non-dust input. Three outputs including
      // change, one non-dust input and four dust inputs leave 3 - 1 = 2 slots, so two dust inputs
      // are allowed and required becomes 3.
      allowed[p] = std::min(dust[p], wanted > non_dust[p] ? wanted - non_dust[p] : 0);
      required[p] = non_dust[p] + allowed[p];
    }
    auto hypothetical = [&](const std::array<std::size_t, 4>& extra) -> platform::Result<std::size_t, E> {
      const std::size_t t = std::max(required[0] + extra[0], outputs[0] + change[0]);
      const std::size_t v_in = required[1] + extra[1];
      auto vs = velmont_spend_count(velmont.shape, v_in);
      if (!vs.ok()) return platform::err(shape_error(vs.error().message()));
      auto vo = velmont_output_count(velmont.shape, v_in, outputs[1] + change[1]);
      if (!vo.ok()) return platform::err(shape_error(vo.error().message()));
      auto o = action_count(tesmara.shape, required[2] + extra[2], outputs[2] + change[2]);
      if (!o.ok()) return platform::err(shape_error(o.error().message()));
      const std::size_t o_in = required[2] + extra[2], h_in = required[3] + extra[3];
      ActionShape hshape = harvenel.shape;
      if (o_in == 1 && h_in == 0 && c.harvenel == 0 && facts.harvenel_outputs == 1 && facts.denomination_output &&
          facts.bucket_anchor)
        hshape.min_actions = 1;
      auto h = action_count(hshape, h_in, outputs[3] + change[3]);
      if (!h.ok()) return platform::err(shape_error(h.error().message()));
      return t + std::max(vs.value(), vo.value()) + o.value() + h.value();
    };
    auto base = hypothetical({0, 0, 0, 0});
    if (!base.ok()) return platform::err(std::move(base).error());
    // Below the grace limit, an extra input may fit into padding. One Velmont spend with one
    // output is padded to two outputs, so a second, dust spend leaves the larger of spends and
    // outputs at 2 and adds no action.
    if (base.value() < kGraceActions) {
      for (std::size_t p = 0; p < 4; ++p) {
        if (dust[p] <= allowed[p]) continue;
        std::array<std::size_t, 4> extra{};
        extra[p] = 1;
        auto more = hypothetical(extra);
        if (!more.ok()) return platform::err(std::move(more).error());
        if (more.value() <= base.value()) {
          // At most one such input is granted per change shape, to the first pool that qualifies
          // in the order transparent, Velmont, Tesmara, Harvenel.
          ++allowed[p];
          break;
        }
      }
    }
    // The final change shape is not known yet, so the lowest allowance among the candidates counts
    // for each pool.
    for (std::size_t p = 0; p < 4; ++p) allowed_min[p] = std::min(allowed_min[p], allowed[p]);
  }

  E e;
  e.kind = EK::UneconomicInputs;
  // Counts the dust met so far in each pool. The first allowed_min dust inputs in request order
  // are kept and later ones are reported, so an allowance of 1 with three dust notes lists the
  // second and third.
  std::array<std::size_t, 4> seen{};
  for (const auto& i : t_in)
    if (is_dust(i.value) && seen[0]++ >= allowed_min[0]) e.dust_transparent.push_back(i.outpoint);
  auto collect = [&](std::span<const NoteInput> notes, std::size_t p, std::vector<NoteRef>& out) {
    for (const auto& n : notes)
      if (is_dust(n.value) && seen[p]++ >= allowed_min[p]) out.push_back(n.id);
  };
  collect(velmont.inputs, 1, e.dust_velmont);
  collect(tesmara.inputs, 2, e.dust_tesmara);
  collect(harvenel.inputs, 3, e.dust_harvenel);
  if (e.dust_count() != 0) return platform::err(std::move(e));
  return {};
}

platform::Result<BalanceResult, ChangeComputationError> compute_balance(const BalanceRequest& request) {
  const auto& [strategy, network, target_height, anchor_height, t_in, t_out, velmont, tesmara, harvenel, ephemeral,
               meta, rule] = request;
  Plan plan{t_in, t_out, &velmont, &tesmara, &harvenel, &ephemeral, single_action_facts(harvenel, rule, anchor_height), {}, {}};
  plan.gather_sizes();

  // 1. Pool flows.
  auto amount = [](Dribs d) { return d; };
  const auto flows = pool_flows(plan);
  if (!flows) return platform::err(strategy_amount());
  const PoolFlows& f = *flows;
  const std::array<Dribs, 4> ins{f.transparent_in, f.velmont_in, f.tesmara_in, f.harvenel_in};
  const std::array<Dribs, 4> outs{f.transparent_out, f.velmont_out, f.tesmara_out, f.harvenel_out};
  auto total_in = checked_sum(ins, amount);
  auto total_out = checked_sum(outs, amount);
  if (!total_in || !total_out) return platform::err(strategy_amount());
  // Spending an ephemeral input drops the configured memo, and has_memo below must follow the same
  // rule.
  const std::optional<dravo_protocol::MemoBytes>& memo =
      plan.ephemeral_in() ? std::optional<dravo_protocol::MemoBytes>{} : strategy.change_memo;
  const bool has_memo = plan.ephemeral_in() ? false : strategy.change_memo.has_value();

  // 2. A transparent transaction, and transparent-change mode.
  const bool shielded_flows = f.velmont_in.value() || f.velmont_out.value() || f.tesmara_in.value() ||
                              f.tesmara_out.value() || f.harvenel_in.value() || f.harvenel_out.value();
  // Only shielded change entries take a memo here, so a configured memo rules out a transparent
  // transaction even when no shielded value moves.
  const bool transparent_tx = !shielded_flows && !has_memo;
  const bool tchange_mode = strategy.transparent_change && transparent_tx;

  // 3. The fee without change.
  auto fee_wo = plan.fee({}, std::nullopt);
  if (!fee_wo.ok()) return platform::err(std::move(fee_wo).error());
  const Dribs fee_without_change = fee_wo.value();

  // 4. The change pool.
  const auto nu6_3 = network.activation_height(dravo_protocol::NetworkUpgrade::Nu6_3);
  const bool harvenel_active = nu6_3 && *nu6_3 <= target_height;
  // An overflow is held back until step 7, so that uneconomic inputs are reported first; until
  // then the change estimate is zero.
  const auto out_plus_fee = dribs_checked_add(*total_out, fee_without_change);
  const Dribs approx_change = out_plus_fee ? saturating_sub(*total_in, *out_plus_fee) : Dribs{};
  const ShieldedProtocol pool = select_change_pool(f, strategy.fallback_pool, meta.receives_velmont,
                                                   meta.receives_tesmara, harvenel_active, approx_change);
  auto counts_in = [&](std::size_t n) { return change_counts_in(pool, n); };

  // 5. Target change counts.
  const std::size_t target_notes = std::max<std::size_t>(strategy.split.target_note_count, 1);
  ChangeCounts target;
  std::size_t n_target = 1;
  if (tchange_mode) {
    target.transparent = 1;
  } else {
    // The same starting count as in split_count, so step 9 can lower the number of notes but not
    // raise it.
    n_target = meta.note_count && *meta.note_count < target_notes ? target_notes - *meta.note_count : 1;
    target = counts_in(n_target);
  }

  // 6. Dust inputs, judged on every change shape the result may take.
  std::array<ChangeCounts, 2> possible{ChangeCounts{}, target};
  // A result without change exists when a transparent transaction balances exactly, or when dust
  // goes to the fee with no memo to carry. Otherwise judging the empty shape could refuse dust
  // that the real change outputs have room for.
  const bool zero_possible = transparent_tx || (strategy.dust.action == DustAction::DustToFee && !has_memo);
  auto uneconomic = check_uneconomic_inputs(
      t_in, t_out, velmont, tesmara, harvenel,
      zero_possible ? std::span<const ChangeCounts>(possible) : std::span<const ChangeCounts>(&possible[1], 1),
      ephemeral, rule, anchor_height);
  if (!uneconomic.ok()) return platform::err(std::move(uneconomic).error());

  // 7. The inputs must at least pay for the outputs and the fee without change.
  if (!out_plus_fee) return platform::err(strategy_amount());
  std::vector<ChangeEntry> entries;
  Dribs fee;
  if (*total_in < *out_plus_fee) return platform::err(not_enough(*total_in, *out_plus_fee));
  // An exact match ends without change only for a transparent transaction; with shielded flows or
  // a memo the code goes on to price a change note, which may need more funds.
  if (*total_in == *out_plus_fee && transparent_tx) {
    fee = fee_without_change;
  } else {
    // 8. The fee with the target change outputs.
    std::optional<std::size_t> change_output;
    // Without a change address no size is added, and check_receivable later refuses any nonzero
    // change entry.
    if (tchange_mode && meta.transparent_change != TransparentChangeAddress::None)
      change_output = meta.transparent_change == TransparentChangeAddress::P2pkh ? kP2pkhOutputSize : kP2shOutputSize;
    ChangeCounts fee_counts = target;
    fee_counts.transparent = 0;  // the change address's output is counted by its size
    auto fwc = plan.fee(fee_counts, change_output);
    if (!fwc.ok()) return platform::err(std::move(fwc).error());
    Dribs fee_with_change = std::max(fee_without_change, fwc.value());
    // This test is what allows need to be dereferenced unchecked in step 9.
    if (!dribs_checked_add(*total_out, fee_with_change)) return platform::err(strategy_amount());

    // 9. The split count.
    std::size_t k = 1;
    if (!tchange_mode) {
      const auto need = dribs_checked_add(*total_out, fee_with_change);
      const Dribs estimate = saturating_sub(*total_in, *need);
      k = split_count(strategy.split, meta.note_count, meta.total_value, estimate);
      // Fewer notes can need fewer outputs or actions, so the fee is priced again; the target fee
      // could charge for notes that are not written. The split count itself is not worked out
      // again.
      if (k < n_target) {
        auto fk = plan.fee(counts_in(k), std::nullopt);
        if (!fk.ok()) return platform::err(std::move(fk).error());
        fee_with_change = fk.value();
      }
    }

    // 10. The inputs must pay for the change outputs too.
    const auto required = dribs_checked_add(*total_out, fee_with_change);
    if (!required) return platform::err(strategy_amount());
    if (*total_in < *required) return platform::err(not_enough(*total_in, *required));
    const Dribs change = *dribs_checked_sub(*total_in, *required);

    // 11. Dust change.
    bool normal = true;
    const Dribs threshold = strategy.dust.effective_threshold();
    if (change < threshold) {
      switch (strategy.dust.action) {
        case DustAction::RejectDust:
          if (change.value() != 0) {
            // Reports the total that would lift the change to the threshold: with 100,000 in,
            // change of 300 and a threshold of 5,000, the required amount is 104,700. Zero change
            // is let through to the normal path.
            auto more = dribs_checked_add(*total_in, *dribs_checked_sub(threshold, change));
            if (!more) return platform::err(strategy_amount());
            return platform::err(not_enough(*total_in, *more));
          }
          break;
        case DustAction::KeepDustChange: break;
        case DustAction::DustToFee:
          // The allowance caps what is given away even under a higher threshold. With a threshold
          // of 50,000, change of 20,000 goes to the fee, but 30,000 becomes an ordinary output.
          if (change.value() <= kDustToFeeAllowance) {
            if (has_memo) entries.push_back(ChangeEntry::shielded(pool, Dribs{}, memo));
            // The cost of the planned change outputs stays in the fee and the change comes on top:
            // 100,000 in, 80,000 out and a fee of 15,000 leave change of 5,000 and a final fee of
            // 20,000.
            fee = *dribs_checked_add(change, fee_with_change);  // = total in - total out, in range
            normal = false;
          }
          break;
      }
    }

    // 12. Normal change.
    if (normal) {
      add_normal_change(entries, change, tchange_mode, pool, k, memo);
      fee = fee_with_change;
    }
  }

  // 13. The ephemeral output for the next step.
  if (plan.ephemeral_out()) entries.push_back(ChangeEntry::ephemeral_transparent(ephemeral->amount));

  // 14. Every entry must reach the account.
  BRELM_TRY_VOID(check_receivable(entries, meta));

  // 15. Padding of the final bundles.
  BRELM_TRY(padding, padding_for(entries, plan));

  // 16. The balance.
  auto balance = TransferBalance::create(std::move(entries), fee, padding);
  if (!balance.ok()) return platform::err(strategy_amount());
  return BalanceResult{std::move(balance).value(), padding};
}

}  // namespace dravo_client_backend::fees
