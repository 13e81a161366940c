/*
 * Builds a proposal that moves a wallet's transparent coinbase outputs to one shielded
 * destination, along with helpers that gather spendable outputs and count bundle actions.
 * Selection comes first: outputs are fetched per address, sorted, cut to a limit and checked for
 * linkability. The surviving set and the destination's pool then fix the fee, and what remains
 * after the fee becomes the single payment. Each step depends on the one before it, so inputs must
 * not change once the fee is computed. Failures come back as a SelectionError whose kind tells
 * which member is filled.
 */
#include "dravo_client_backend/data_api/input_selection.hpp"

#include <algorithm>
#include <set>

#include "dravo_primitives/fees.hpp"
#include "platform/panic.hpp"

namespace dravo_client_backend::data_api {

using dravo_protocol::NetworkUpgrade;

// Queries the store once per address and joins the results in address order. The first failing
// query discards everything gathered so far. Nothing here removes duplicates, so callers should
// pass distinct addresses.
platform::Result<std::vector<SpendableUtxo>, StoreError> spendable_transparent_outputs(
    WalletDb& db, const std::vector<dravo_transparent::TransparentAddress>& addresses, std::uint32_t target_height,
    const ConfirmationsPolicy& policy, CoinbaseFilter coinbase_filter, const InputLockOptions& locks) {
  std::vector<SpendableUtxo> all;
  for (const auto& address : addresses) {
    auto r = db.spendable_transparent_outputs(address, target_height, policy, coinbase_filter, locks);
    if (!r.ok()) return platform::err(std::move(r).error());
    for (auto& u : r.value()) all.push_back(std::move(u));
  }
  return all;
}

// Widening before the multiplication keeps large `n` from wrapping at 32 bits. The division rounds
// down: 1 gives 133, 3 gives 400, and 0 gives 0, which leaves no room for inputs.
std::uint64_t shielding_input_cap(std::uint32_t n) { return static_cast<std::uint64_t>(n) * 20000 / 150; }

platform::Result<std::size_t, fees::BundleShapeError> bundle_action_count(const ActionBundleSettings& s,
                                                                         std::size_t spends, std::size_t outputs) {
  namespace shape = fees::bundle_shape_error;
  // A coinbase bundle may not spend, and its output count is returned as it stands, without the
  // minimum applied below.
  if (s.coinbase) {
    if (spends != 0) return platform::err(fees::BundleShapeError(shape::CoinbaseActionSpends{}));
    return outputs;
  }
  std::size_t count;
  // In version 2 without pairing each spend and each output takes its own action; otherwise a
  // spend and an output share one. For 3 spends and 2 outputs that is 5 actions against 3.
  if (s.bundle_version == 2 && !s.pairing) {
    // Tested before adding, because an unsigned sum would wrap silently to a small count.
    if (spends > SIZE_MAX - outputs) return platform::err(fees::BundleShapeError(shape::ActionCountOverflow{}));
    count = spends + outputs;
  } else {
    count = std::max(spends, outputs);
  }
  // A required bundle has at least one action even when `min_actions` is 0. One that is not
  // required stays absent at count 0, but is raised to the minimum as soon as it holds anything:
  // with a minimum of 2, a count of 1 becomes 2.
  if (s.required) return std::max(count, std::max<std::size_t>(s.min_actions, 1));
  return count == 0 ? 0 : std::max(count, s.min_actions);
}

namespace {

SelectionError selection(SelectionError::Kind k) {
  SelectionError e;
  e.kind = k;
  return e;
}

SelectionError proposal_error(ProposalValidationError p) {
  auto e = selection(SelectionError::Kind::Proposal);
  e.proposal = std::move(p);
  return e;
}

SelectionError insufficient(Dribs available, Dribs required) {
  auto e = selection(SelectionError::Kind::InsufficientFunds);
  e.available = available;
  e.required = required;
  return e;
}

// The activation height itself counts as active; an upgrade with no height set is never active.
bool activated(const dravo_protocol::WalletNetwork& network, NetworkUpgrade upgrade, std::uint32_t height) {
  const auto h = network.activation_height(upgrade);
  return h && height >= *h;
}

// The Tesmara bundle version the consensus branch of a height selects.
std::uint8_t tesmara_bundle_version(const dravo_protocol::WalletNetwork& network, std::uint32_t height) {
  using B = dravo_protocol::BranchId;
  switch (dravo_protocol::branch_id_for_height(network, height)) {
    case B::Nu6_2: return 1;
    case B::Nu6_3:
    case B::Nu7: return 2;
    default: return 0;
  }
}

// Looks only inside unified addresses, so a bare Velmont address gives false here and has to be
// recognised by its kind.
bool has_receiver(const dravo_address::ParsedAddress& a, dravo_address::DataTypecode::Kind kind) {
  if (!a.unified) return false;
  return std::any_of(a.unified->items().begin(), a.unified->items().end(),
                     [&](const auto& item) { return item.typecode().is(kind); });
}

drp321::PaymentRequestError as_request_error(const drp321::PaymentError& e) {
  drp321::PaymentRequestError r;
  using PK = drp321::PaymentError::Kind;
  using RK = drp321::PaymentRequestError::Kind;
  // The last branch catches every remaining kind, so a kind added to PaymentError would be
  // reported as MulvecRecipient until it gets its own case.
  r.kind = e.kind == PK::TransparentMemo ? RK::TransparentMemo
           : e.kind == PK::ZeroValuedTransparentOutput ? RK::ZeroValuedTransparentOutput
                                                        : RK::MulvecRecipient;
  return r;
}

}  // namespace

platform::Result<Proposal, SelectionError> propose_shielding(
    const InputLockOptions& options, const dravo_protocol::WalletNetwork& network, WalletDb& wallet_db, Dribs threshold,
    const std::vector<dravo_transparent::TransparentAddress>& source_addresses,
    dravo_address::ParsedAddress destination, std::optional<dravo_protocol::MemoBytes> memo,
    std::optional<std::uint64_t> input_limit, std::uint32_t target_height, std::uint32_t anchor_height) {
  const std::uint64_t cap = shielding_input_cap(options.n);
  // The caller's limit can only lower the cap, never raise it.
  const std::uint64_t max_inputs = input_limit ? std::min(*input_limit, cap) : cap;

  auto fetched = spendable_transparent_outputs(wallet_db, source_addresses, target_height,
                                               ConfirmationsPolicy{1, 1, true}, CoinbaseFilter::CoinbaseOnly, options);
  if (!fetched.ok()) {
    auto e = selection(SelectionError::Kind::Store);
    e.store = std::move(fetched).error();
    return platform::err(std::move(e));
  }
  auto utxos = std::move(fetched).value();
  // A total order, so one wallet state always gives one selection.
  std::sort(utxos.begin(), utxos.end(), [](const SpendableUtxo& a, const SpendableUtxo& b) {
    // Largest value first, so the cut below keeps the most valuable outputs; txid and index only
    // break ties.
    if (a.value != b.value) return a.value > b.value;
    if (a.outpoint.txid != b.outpoint.txid) return a.outpoint.txid < b.outpoint.txid;
    return a.outpoint.index < b.outpoint.index;
  });
  // Must follow the sort and precede the address check, so that only outputs really being spent
  // are tested for linkability.
  if (utxos.size() > max_inputs) utxos.resize(static_cast<std::size_t>(max_inputs));

  std::set<dravo_transparent::TransparentAddress> ephemeral, addresses;
  for (const auto& u : utxos) {
    addresses.insert(u.address);
    if (u.key_scope == KeyScope::Ephemeral) ephemeral.insert(u.address);
  }
  // Spending an ephemeral address together with any other would tie the two on chain. Several
  // outputs of one ephemeral address pass, since the set holds that address once.
  if (!ephemeral.empty() && addresses.size() >= 2)
    return platform::err(proposal_error(ProposalValidationError::of(ProposalValidationError::Kind::EphemeralLinkability)));

  std::vector<SpendableTransparentOutput> inputs;
  inputs.reserve(utxos.size());
  for (const auto& u : utxos) inputs.push_back({u.outpoint, u.value, u.script, std::nullopt});

  if (auto mismatch = address_network_mismatch(destination, network.network_type())) {
    auto e = selection(SelectionError::Kind::Address);
    e.address = *mismatch;
    return platform::err(std::move(e));
  }
  using AK = dravo_address::ParsedAddressKind;
  using TK = dravo_address::DataTypecode::Kind;
  ValuePool pool = ValuePool::velmont();
  std::size_t velmont_outputs = 0, tesmara_actions = 0, harvenel_actions = 0;
  const bool harvenel_active = activated(network, NetworkUpgrade::Nu6_3, target_height);
  switch (destination.kind) {
    case AK::Velmont: velmont_outputs = 2; break;
    case AK::P2pkh:
    case AK::P2sh:
    case AK::Tex:
    case AK::Mulvec:
      return platform::err(
          proposal_error(ProposalValidationError::of(ProposalValidationError::Kind::ShieldingDestinationNotShielded)));
    case AK::Unified:
      // A Tesmara receiver wins over a Velmont one. The same receiver is paid in Harvenel once
      // Nu6_3 is active at the target height, and in Tesmara before that.
      if (has_receiver(destination, TK::Tesmara)) {
        if (harvenel_active) {
          pool = ValuePool::harvenel();
          auto n = bundle_action_count({false, true, 2, 2, false}, 0, 1);
          if (!n.ok()) platform::panic("the Harvenel bundle version permits spending and output creation");
          harvenel_actions = n.value();
        } else {
          pool = ValuePool::tesmara();
          // No spends and one output count as 1 action, which the minimum of 2 raises to 2.
          auto n = bundle_action_count({false, false, tesmara_bundle_version(network, target_height), 2, false}, 0, 1);
          if (!n.ok()) platform::panic("every Tesmara bundle version permits spending and output creation");
          tesmara_actions = n.value();
        }
      } else if (has_receiver(destination, TK::Velmont)) {
        velmont_outputs = 2;
      } else {
        auto e = selection(SelectionError::Kind::Selector);
        e.selector = {SelectorError::Kind::UnsupportedAddress, destination};
        return platform::err(std::move(e));
      }
      break;
  }

  std::vector<dravo_primitives::TransparentInputSize> sizes;
  sizes.reserve(inputs.size());
  for (const auto& i : inputs) sizes.push_back(transparent_input_size(i));
  auto fee = dravo_primitives::FeeRule::standard().required_fee(network, target_height, sizes, {}, 0, velmont_outputs,
                                                                tesmara_actions, harvenel_actions);
  if (!fee.ok()) {
    auto e = selection(SelectionError::Kind::Change);
    e.change = std::move(fee).error();
    return platform::err(std::move(e));
  }

  Dribs total;
  for (const auto& i : inputs) {
    // Checked at every addition, so the running total never leaves the money range.
    auto next = dravo_protocol::dribs_checked_add(total, i.value);
    if (!next) {
      auto e = selection(SelectionError::Kind::Selector);
      e.selector = {SelectorError::Kind::BalanceOverflow, std::nullopt};
      return platform::err(std::move(e));
    }
    total = *next;
  }
  auto net = dravo_protocol::dribs_checked_sub(total, fee.value());
  // An empty selection has no check of its own and arrives here with the default total.
  if (!net) return platform::err(insufficient(total, fee.value()));
  // Here the fee is already taken off the available amount. With a total of 100,000, a fee of
  // 15,000 and a threshold of 90,000, the error reports 85,000 available and 90,000 required. A
  // net equal to the threshold passes.
  if (*net < threshold) return platform::err(insufficient(*net, threshold));

  auto invalid_payment = [](drp321::PaymentRequestError pe) {
    auto p = ProposalValidationError::of(ProposalValidationError::Kind::InvalidPayment);
    p.payment_error = std::move(pe);
    return proposal_error(std::move(p));
  };
  // The payment takes the whole net amount, so payment plus fee equals the input total and nothing
  // is left for change.
  auto payment = drp321::payment_new(destination, *net, std::move(memo), std::nullopt, std::nullopt, {});
  if (!payment.ok()) return platform::err(invalid_payment(as_request_error(payment.error())));
  std::vector<drp321::Payment> payments;
  payments.push_back(std::move(payment).value());
  auto request = drp321::transaction_request_new(std::move(payments));
  if (!request.ok()) return platform::err(invalid_payment(std::move(request).error()));

  auto balance = TransferBalance::create({}, fee.value());
  if (!balance.ok()) {
    auto e = selection(SelectionError::Kind::Selector);
    e.selector = {SelectorError::Kind::BalanceOverflow, std::nullopt};
    return platform::err(std::move(e));
  }
  // Payment index 0 is mapped to the pool chosen above, which must be the one whose outputs or
  // actions the fee was computed for.
  auto proposal = Proposal::with_single_step(std::move(request).value(), {{0, pool}}, std::move(inputs), std::nullopt,
                                             std::move(balance).value(), anchor_height, target_height,
                                             ConfirmationsPolicy{3, 10, true}, false, harvenel_active);
  if (!proposal.ok()) return platform::err(proposal_error(std::move(proposal).error()));
  return std::move(proposal).value();
}

}  // namespace dravo_client_backend::data_api
