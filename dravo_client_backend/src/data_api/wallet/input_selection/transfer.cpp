/*
 * Turns a payment request into a proposal by choosing which notes and transparent outputs to
 * spend. The target height and proposed version first decide which pools can be paid, and each
 * payment is then routed to one of them or to a second transaction. A loop follows: pick notes
 * from what is held, compute fee and change, and on a shortfall or dust ask the store again with a
 * higher target or more exclusions. The notes held, the exclusions and the required amount carry
 * over between rounds. The loop ends with a proposal, an error, or a round that gained nothing.
 */
#include "dravo_client_backend/data_api/wallet/input_selection/transfer.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include "dravo_client_backend/proposal_assembly.hpp"
#include "platform/panic.hpp"

namespace dravo_client_backend::data_api::input_selection {

using dravo_protocol::BranchId;
using dravo_protocol::dribs_checked_add;
using dravo_protocol::NetworkUpgrade;
using fees::ChangeComputationError;
using fees::NoteRef;
using F = SelectionFailure;
using FK = SelectionFailure::Kind;
using CK = ChangeComputationError::Kind;
using VK = dravo_primitives::TxVersion::Kind;

std::vector<SpendableNote>& PoolNotes::of(ShieldedProtocol p) {
  // Whatever is neither Velmont nor Tesmara lands on the Harvenel list, so a further protocol
  // value would silently share that list until a case is added here and in the const overload.
  return p == ShieldedProtocol::Velmont ? velmont : p == ShieldedProtocol::Tesmara ? tesmara : harvenel;
}
const std::vector<SpendableNote>& PoolNotes::of(ShieldedProtocol p) const {
  return p == ShieldedProtocol::Velmont ? velmont : p == ShieldedProtocol::Tesmara ? tesmara : harvenel;
}

std::string SelectionFailure::message() const { return to_backend_error().message(); }

// The store, selector, change and address errors are flattened to their message text, while a
// proposal error and the two amounts of a shortfall stay structured, so a caller can still read
// them as values.
WalletBackendError SelectionFailure::to_backend_error() const {
  using WK = WalletBackendError::Kind;
  switch (kind) {
    case FK::Store: return WalletBackendError::of(WK::StoreFailure, store.message());
    case FK::Selector: return WalletBackendError::of(WK::NoteSelectionFailure, selector.message());
    case FK::Change: return WalletBackendError::of(WK::ChangeFailure, change.message());
    case FK::Proposal: {
      auto w = WalletBackendError::of(WK::InvalidProposal);
      w.proposal = proposal;
      return w;
    }
    case FK::Address: return WalletBackendError::of(WK::RequestAddressInvalid, address.message());
    case FK::InsufficientFunds: {
      auto w = WalletBackendError::of(WK::InsufficientBalance);
      w.available = available;
      w.required = required;
      return w;
    }
  }
  // Reached for a kind that has no case above, so a new failure kind without its own case would
  // surface as ScanFirst.
  return WalletBackendError::of(WK::ScanFirst);
}

namespace {

// The position in this array is the index used for the pool totals and for ChosenNotes::inputs,
// and select_and_propose reads inputs 0, 1 and 2 as Velmont, Tesmara and Harvenel. Reordering it
// means changing those uses too.
constexpr std::array<ShieldedProtocol, 3> kPoolOrder{ShieldedProtocol::Velmont, ShieldedProtocol::Tesmara,
                                                     ShieldedProtocol::Harvenel};

F failure(FK k) {
  F f;
  f.kind = k;
  return f;
}
F store_failure(StoreError e) {
  F f = failure(FK::Store);
  f.store = std::move(e);
  return f;
}
F selector(SelectorError::Kind k) {
  F f = failure(FK::Selector);
  f.selector.kind = k;
  return f;
}
F proposal_failure(ProposalValidationError e) {
  F f = failure(FK::Proposal);
  f.proposal = std::move(e);
  return f;
}
F change_failure(ChangeComputationError e) {
  F f = failure(FK::Change);
  f.change = std::move(e);
  return f;
}
F insufficient(Dribs available, Dribs required) {
  F f = failure(FK::InsufficientFunds);
  f.available = available;
  f.required = required;
  return f;
}
// Takes the required amount first, the reverse of insufficient above. Both parameters are Dribs,
// so the compiler won't notice a swap.
F already_covered(Dribs required, Dribs available) {
  F f = selector(SelectorError::Kind::ChangeAlreadyCovered);
  f.selector.required = required;
  f.selector.available = available;
  return f;
}

bool active(const dravo_protocol::WalletNetwork& network, NetworkUpgrade upgrade, std::uint32_t height) {
  const auto h = network.activation_height(upgrade);
  // An upgrade without an activation height on this network counts as inactive, and the activation
  // height itself already counts as active: with activation at 100, height 99 gives false and 100
  // gives true.
  return h && *h <= height;
}

// The range tests depend on BranchId comparing in upgrade order. V4 has an upper bound and V5 and
// V6 have none, so V4 and V6 both accept Nu6_3, while a branch ordered after Nu6_3 refuses V4.
bool version_fits(VK v, BranchId b) {
  switch (v) {
    case VK::Mulvec: return b == BranchId::Mulvec;
    case VK::V3: return b == BranchId::Cravensole;
    case VK::V4: return b >= BranchId::Velmont && b <= BranchId::Nu6_3;
    case VK::V5: return b >= BranchId::Nu5;
    case VK::V6: return b >= BranchId::Nu6_3;
  }
  return false;
}

// The code is handed to ActionShape::tesmara and so shapes the fee computation. A branch not named
// here gets 0, so a new branch that needs another code has to be added explicitly.
std::uint8_t tesmara_version_code(BranchId b) {
  if (b == BranchId::Nu6_2) return 1;
  if (b == BranchId::Nu6_3 || b == BranchId::Nu7) return 2;
  return 0;
}

template <class Range, class V>
std::optional<Dribs> sum(const Range& r, V value) {
  // An empty range yields the default amount, not an empty optional. Empty is kept for a checked
  // addition that failed, which callers report as BalanceOverflow.
  Dribs total;
  for (const auto& x : r) {
    auto next = dribs_checked_add(total, value(x));
    if (!next) return std::nullopt;
    total = *next;
  }
  return total;
}

std::optional<Dribs> transparent_total(const std::vector<SpendableTransparentOutput>& inputs) {
  return sum(inputs, [](const SpendableTransparentOutput& t) { return t.value; });
}

// One store read through the caller's connection.
template <class T, class Q>
platform::Result<T, StoreError> read(WalletRead& db, Q query) {
  // The reader callback can't return a value through with_wallet_read, so the result is carried
  // out in this optional. If it is still empty afterwards the reader never ran, which is a broken
  // contract and not a store error, hence the panic.
  std::optional<platform::Result<T, StoreError>> out;
  db.with_wallet_read([&](ProposalRead& r) { out.emplace(query(r)); });
  if (!out) platform::panic("with_wallet_read runs its reader");
  return std::move(*out);
}

// Sorts the request into what the first transaction pays and what is left to the second. A payment
// index appears in pool_by_payment or in tex_pools, not in both, and the output lists hold what
// the fee computation needs instead of full payments.
struct Routing {
  std::map<std::uint32_t, ValuePool> pool_by_payment;
  std::vector<fees::TransparentOutput> transparent_outputs;
  std::vector<Dribs> velmont_outputs;
  // One list serves both action pools, because the Nu6_3 flag sends every action payment of a
  // request to the same pool. select_and_propose later hands the list to either the Tesmara or the
  // Harvenel view.
  std::vector<Dribs> action_outputs;
  // TEX payments: the second step.
  std::vector<fees::TransparentOutput> tex_outputs;
  std::vector<drp321::Payment> tex_payments;
  std::map<std::uint32_t, ValuePool> tex_pools;
  Dribs tex_total;
};

// Orders by txid first and by index second, so two outputs of the same transaction stay distinct
// in the set of excluded outpoints.
struct OutPointLess {
  bool operator()(const dravo_transparent::OutPoint& a, const dravo_transparent::OutPoint& b) const {
    return std::tie(a.txid, a.index) < std::tie(b.txid, b.index);
  }
};

// Script lengths in bytes. P2PKH is three opcode or push bytes, a 20-byte hash and two more
// opcodes, 25 together; P2SH is two bytes, the hash and one opcode, 23.
constexpr std::size_t kP2pkhScript = 25;
constexpr std::size_t kP2shScript = 23;

// What the proposed version allows at the target height: the pools it can pay.
struct VersionGate {
  BranchId branch{};
  // Empty when the caller proposed no version. That is treated as no restriction, so both payable
  // flags are then true.
  std::optional<VK> vk;
  bool velmont_payable = false;
  bool tesmara_payable = false;
  bool nu6_3 = false;
};

platform::Result<VersionGate, F> version_gate(const dravo_protocol::WalletNetwork& network, std::uint32_t target_height,
                                              const std::optional<dravo_primitives::TxVersion>& proposed_version) {
  VersionGate g;
  g.branch = dravo_protocol::branch_id_for_height(network, target_height);
  // The version is checked against the branch at the target height before anything else, so no
  // payment is routed and no store read is made for a version that can't be mined there. The error
  // carries the branch for the caller.
  if (proposed_version && !version_fits(proposed_version->kind(), g.branch)) {
    auto e = ProposalValidationError::of(ProposalValidationError::Kind::TxVersionIncompatible);
    e.branch = g.branch;
    return platform::err(proposal_failure(std::move(e)));
  }
  g.vk = proposed_version ? std::optional(proposed_version->kind()) : std::nullopt;
  // V4 pays Velmont but no action pool, V5 and V6 pay both, and the older kinds pay neither, which
  // leaves transparent receivers for them.
  g.velmont_payable = !g.vk || *g.vk == VK::V4 || *g.vk == VK::V5 || *g.vk == VK::V6;
  g.tesmara_payable = !g.vk || *g.vk == VK::V5 || *g.vk == VK::V6;
  g.nu6_3 = active(network, NetworkUpgrade::Nu6_3, target_height);
  return g;
}

// Each payment to the pool its recipient and the version allow; TEX payments to the second step.
platform::Result<Routing, F> route_payments(const drp321::TransactionRequest& request,
                                            const dravo_protocol::WalletNetwork& network, const VersionGate& g,
                                            const std::optional<dravo_primitives::TxVersion>& proposed_version) {
  Routing route;
  for (const auto& [index, payment] : request) {
    // An amount is needed to build an output, so a request with an open amount stops here, with
    // the index of the payment in the error.
    if (!payment.amount) {
      auto e = ProposalValidationError::of(ProposalValidationError::Kind::PaymentAmountMissing);
      e.number = index;
      return platform::err(proposal_failure(std::move(e)));
    }
    const auto& to = payment.recipient;
    // Checked before the switch, so an address of another network is refused whatever its kind.
    if (auto mismatch = address_network_mismatch(to, network.network_type())) {
      F f = failure(FK::Address);
      f.address = *mismatch;
      return platform::err(std::move(f));
    }
    const Dribs amount = *payment.amount;
    using AK = dravo_address::ParsedAddressKind;
    switch (to.kind) {
      // A TEX payment goes into neither pool_by_payment nor transparent_outputs: the first
      // transaction funds it through an ephemeral output, and the second one pays it. Its entry in
      // tex_pools keeps the index from the original request.
      case AK::Tex: {
        route.tex_outputs.push_back({amount, kP2pkhScript});
        route.tex_pools.emplace(index, ValuePool::transparent());
        auto copy = drp321::payment_new(to, amount, std::nullopt, payment.label, payment.message, payment.other_params);
        if (!copy.ok()) platform::panic("a TEX payment without memo and of non-zero amount is valid");
        route.tex_payments.push_back(std::move(copy).value());
        // Amounts that add up beyond the valid range are refused here, before any balance is
        // computed for the second transaction.
        auto total = dribs_checked_add(route.tex_total, amount);
        if (!total) return platform::err(selector(SelectorError::Kind::BalanceOverflow));
        route.tex_total = *total;
        break;
      }
      case AK::Velmont:
        route.pool_by_payment.emplace(index, ValuePool::velmont());
        route.velmont_outputs.push_back(amount);
        break;
      case AK::P2pkh:
      case AK::P2sh:
        route.pool_by_payment.emplace(index, ValuePool::transparent());
        route.transparent_outputs.push_back({amount, to.kind == AK::P2pkh ? kP2pkhScript : kP2shScript});
        break;
      // Refused under every version, with the address in the error so that the caller can name it.
      case AK::Mulvec: {
        F f = selector(SelectorError::Kind::UnsupportedAddress);
        f.selector.address = to;
        return platform::err(std::move(f));
      }
      case AK::Unified: {
        using TK = dravo_address::DataTypecode::Kind;
        // The receivers are all collected before one is chosen, so the order of items in the
        // address doesn't decide between shielded and transparent. An address without unified data
        // leaves the flags false and ends as UnsupportedAddress.
        bool has_tesmara = false, has_velmont = false;
        std::optional<std::size_t> transparent_script;
        if (to.unified)
          for (const auto& item : to.unified->items()) {
            const auto& k = item.typecode();
            has_tesmara |= k.is(TK::Tesmara);
            has_velmont |= k.is(TK::Velmont);
            // The first transparent item wins, and later ones can't replace it because the
            // optional is already set.
            if (!transparent_script && k.is(TK::P2pkh)) transparent_script = kP2pkhScript;
            if (!transparent_script && k.is(TK::P2sh)) transparent_script = kP2shScript;
          }
        // The preference is action pool, then Velmont, then transparent. Take an address with all
        // three receivers: V4 pays Velmont, V5 before Nu6_3 pays Tesmara, and no proposed version
        // once Nu6_3 is active pays Harvenel.
        if (has_tesmara && g.tesmara_payable) {
          // From Nu6_3 on, a V5 proposal is refused here even if the address also has a Velmont
          // receiver; it doesn't fall through to the next branch. Reading proposed_version is
          // valid because vk is V5 only when a version was given.
          if (g.nu6_3 && g.vk == VK::V5) {
            auto e = ProposalValidationError::of(ProposalValidationError::Kind::TesmaraPaymentNeedsV6);
            e.version = *proposed_version;
            return platform::err(proposal_failure(std::move(e)));
          }
          // A Tesmara receiver is what the address offers in both cases; from Nu6_3 on the payment
          // is recorded in the Harvenel pool instead.
          route.pool_by_payment.emplace(index, g.nu6_3 ? ValuePool::harvenel() : ValuePool::tesmara());
          route.action_outputs.push_back(amount);
        } else if (has_velmont && g.velmont_payable) {
          route.pool_by_payment.emplace(index, ValuePool::velmont());
          route.velmont_outputs.push_back(amount);
        } else if (transparent_script) {
          route.pool_by_payment.emplace(index, ValuePool::transparent());
          route.transparent_outputs.push_back({amount, *transparent_script});
        } else {
          F f = selector(SelectorError::Kind::UnsupportedAddress);
          f.selector.address = to;
          return platform::err(std::move(f));
        }
        break;
      }
    }
  }
  return route;
}

// The transparent outputs the funding may spend, without the target value.
TransparentOutputQuery transparent_query_for(const SelectorSettings& settings, const AccountUuid& account,
                                             std::uint32_t target_height, const ConfirmationsPolicy& policy,
                                             const FundingSource& funding) {
  TransparentOutputQuery q;
  q.account = account;
  q.target_height = target_height;
  q.policy = policy;
  // The selector's value is shifted up by one, so selector 0 is sent as 1. Renumbering the
  // selector enum would change what the query asks for.
  q.coinbase = static_cast<std::uint8_t>(static_cast<std::uint8_t>(funding.coinbase_selector) + 1);
  if (funding.transparent == TransparentMode::Listed) q.listed = funding.listed;
  // Widened to 64 bits before the multiplication so the product isn't cut short, and then divided
  // with truncation: k = 3 gives 60,000 / 150 = 400 rows, and k = 1 gives 133.
  q.max_rows = static_cast<std::size_t>(static_cast<std::uint64_t>(settings.k) * 20'000 / 150);
  q.ordering = funding.lock_ordering;
  return q;
}

// The pools notes may be selected from, in the order they are tried: action payments prefer action pools.
std::vector<ShieldedProtocol> selectable_pools(const Routing& route, const VersionGate& g,
                                               const FundingSource& funding) {
  std::vector<ShieldedProtocol> selectable;
  // Harvenel needs both conditions. With V4 at a height where Nu6_3 is active it stays closed,
  // since V4 pays no action pool.
  const bool harvenel_admitted = g.tesmara_payable && g.nu6_3;
  const std::array<ShieldedProtocol, 3> order =
      route.action_outputs.empty()
          ? std::array{ShieldedProtocol::Velmont, ShieldedProtocol::Harvenel, ShieldedProtocol::Tesmara}
          : std::array{ShieldedProtocol::Harvenel, ShieldedProtocol::Tesmara, ShieldedProtocol::Velmont};
  for (auto p : order) {
    const bool admitted = p == ShieldedProtocol::Velmont   ? g.velmont_payable
                          : p == ShieldedProtocol::Tesmara ? g.tesmara_payable
                                                           : harvenel_admitted;
    // A pool must be admitted by the version and also allowed by the funding. The result may be
    // empty, in which case only transparent outputs can fund the proposal.
    if (admitted && funding.allowed_pools.count(p)) selectable.push_back(p);
  }
  return selectable;
}

// The notes of the pools chosen for one attempt.
struct ChosenNotes {
  std::set<ShieldedProtocol> pools;
  Dribs total;
  // Split by pool because each pool has its own view in the fee computation; a pool that wasn't
  // chosen keeps an empty list.
  std::array<std::vector<fees::NoteInput>, 3> inputs;  // in pool order
  // The same notes as in inputs, flattened across pools, for the store's note_meta read and for
  // checking which dust notes were really offered.
  std::vector<NoteRef> refs;
};

// The first selectable pool that alone covers `required`, else selectable pools in order until they do.
platform::Result<ChosenNotes, F> choose_notes(const PoolNotes& current, const std::vector<ShieldedProtocol>& selectable,
                                              Dribs required) {
  // Totals are taken for all three pools, including ones that aren't selectable, so an overflow in
  // any of them fails the attempt.
  std::array<Dribs, 3> totals{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto t = sum(current.of(kPoolOrder[i]), [](const SpendableNote& n) { return n.value; });
    if (!t) return platform::err(selector(SelectorError::Kind::BalanceOverflow));
    totals[i] = *t;
  }
  // Indexes by the enum's numeric value, while totals was filled by position in kPoolOrder. The
  // two must agree, or a pool would be judged by another pool's total.
  auto total_of = [&](ShieldedProtocol p) { return totals[static_cast<std::size_t>(p)]; };
  ChosenNotes chosen;
  // Staying within one pool comes first, even if an earlier pool holds something. With Velmont 3
  // and Harvenel 8, a requirement of 5 takes Harvenel alone, and 10 takes both for 11. On the
  // first round nothing is held and nothing required, so the first selectable pool is picked with
  // no notes.
  for (auto p : selectable)
    if (total_of(p) >= required) {
      chosen.pools = {p};
      chosen.total = total_of(p);
      break;
    }
  if (chosen.pools.empty()) {
    // If the pools run out before the requirement is met, the partial choice is still returned
    // without an error. The change computation then reports the shortfall and the caller fetches
    // more.
    for (auto p : selectable) {
      auto next = dribs_checked_add(chosen.total, total_of(p));
      if (!next) return platform::err(selector(SelectorError::Kind::BalanceOverflow));
      chosen.pools.insert(p);
      chosen.total = *next;
      if (chosen.total >= required) break;
    }
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (!chosen.pools.count(kPoolOrder[i])) continue;
    for (const auto& n : current.of(kPoolOrder[i])) {
      // A chosen pool contributes all the notes held for it, not just enough to reach the
      // requirement, so the sum of the inputs equals chosen.total.
      chosen.inputs[i].push_back({{kPoolOrder[i], n.note_ref}, n.value});
      chosen.refs.push_back({kPoolOrder[i], n.note_ref});
    }
  }
  return chosen;
}

// What every change computation of one proposal shares.
struct BalanceSettings {
  // Held by reference, so this struct must not outlive the request and network it was built from.
  const fees::ChangeStrategy& strategy;
  const dravo_protocol::WalletNetwork& network;
  std::uint32_t target_height;
  std::uint32_t anchor_height;
  const fees::AnchorBucketRule& rule;
  fees::ActionShape tesmara_shape;
};

// The second transaction of TEX payments, and what it needs from the first one's ephemeral output.
struct TexSecondTransaction {
  TransferBalance balance;
  Dribs need;
};

// Works in two passes. The first offers an ephemeral input of zero, so that the shortfall error
// reports what the transaction costs; the second repeats the computation with exactly that amount.
// For payments of 100 and a fee of 15 the probe reports 115, and the second pass leaves only the
// fee of 15.
platform::Result<TexSecondTransaction, F> tex_second_transaction(const BalanceSettings& s, const Routing& route,
                                                                 const fees::WalletNoteMeta& meta) {
  const fees::VelmontView no_velmont{fees::VelmontShape::transactional(), {}, {}};
  const fees::ActionView no_tesmara{s.tesmara_shape, {}, {}};
  const fees::ActionView no_harvenel{fees::ActionShape::harvenel(), {}, {}};
  Dribs need;
  auto probe = fees::compute_balance({s.strategy, s.network, s.target_height, s.anchor_height, {}, route.tex_outputs,
                                      no_velmont, no_tesmara, no_harvenel, fees::EphemeralFlow::input(Dribs{}), meta,
                                      s.rule});
  if (!probe.ok()) {
    const auto& e = probe.error();
    if (e.kind == CK::NotEnoughFunds) {
      // A shortfall that requires nothing contradicts itself, and going on would repeat the same
      // computation with the same zero input.
      if (e.required.value() == 0) return platform::err(already_covered(Dribs{}, Dribs{}));
      need = e.required;
    } else if (e.kind == CK::UneconomicInputs) {
      return platform::err(selector(SelectorError::Kind::UnknownDustInput));
    } else {
      return platform::err(change_failure(std::move(probe).error()));
    }
  }
  auto paid = fees::compute_balance({s.strategy, s.network, s.target_height, s.anchor_height, {}, route.tex_outputs,
                                     no_velmont, no_tesmara, no_harvenel, fees::EphemeralFlow::input(need), meta,
                                     s.rule});
  if (!paid.ok()) return platform::err(change_failure(std::move(paid).error()));
  // The balance total is change plus fee, so equality means there is no change. A difference would
  // mean the ephemeral amount was wrong, and the first transaction would be built around that
  // wrong amount.
  if (paid.value().balance.total() != paid.value().balance.fee())
    platform::panic("the second transaction of a TEX payment spends its ephemeral input on its fee alone");
  return TexSecondTransaction{std::move(paid).value().balance, need};
}

using OutPointSet = std::set<dravo_transparent::OutPoint, OutPointLess>;

// Dust inputs the change computation named are excluded from later attempts. Whether any input was dropped
// from this attempt's; an error when one was never offered or nothing could be dropped.
platform::Result<bool, F> exclude_dust(const ChangeComputationError& e,
                                       std::vector<SpendableTransparentOutput>& transparent_inputs,
                                       const std::vector<NoteRef>& chosen_refs, std::vector<NoteRef>& exclusions,
                                       OutPointSet& excluded_outpoints) {
  // Tracks two different failures: a dust input that was never offered, and a round in which
  // nothing was actually removed.
  bool unknown = false, note_among_chosen = false;
  for (const auto& o : e.dust_transparent) {
    unknown |= std::none_of(transparent_inputs.begin(), transparent_inputs.end(),
                            [&](const SpendableTransparentOutput& t) { return t.outpoint == o; });
    // Remembered beyond this round, because the transparent query has no field for exclusions and
    // a later fetch may bring the same output back.
    excluded_outpoints.insert(o);
  }
  // Dust notes aren't removed from the current notes here. They join the exclusions, which the
  // next reselect passes to the store.
  for (const auto* list : {&e.dust_velmont, &e.dust_tesmara, &e.dust_harvenel})
    for (const auto& ref : *list) {
      const bool among = std::find(chosen_refs.begin(), chosen_refs.end(), ref) != chosen_refs.end();
      unknown |= !among;
      note_among_chosen |= among;
      exclusions.push_back(ref);
    }
  const std::size_t before = transparent_inputs.size();
  std::erase_if(transparent_inputs,
                [&](const SpendableTransparentOutput& t) { return excluded_outpoints.count(t.outpoint); });
  const bool dropped = transparent_inputs.size() != before || note_among_chosen;
  // Requiring a real removal is what stops the caller from retrying with the same inputs. A value
  // returned below is therefore true.
  if (unknown || !dropped) return platform::err(selector(SelectorError::Kind::UnknownDustInput));
  return dropped;
}

struct Reselection {
  PoolNotes notes;
  Dribs total;
};

// The notes for the next attempt: one covering note when the funding asks for it and the store has one,
// else the store's selection; the store must keep to the selectable pools and the exclusions.
platform::Result<Reselection, F> reselect(WalletRead& db, const NoteQuery& q, const FundingSource& funding) {
  auto is_selectable = [&](ShieldedProtocol p) {
    return std::find(q.pools.begin(), q.pools.end(), p) != q.pools.end();
  };
  Reselection out;
  bool covered = false;
  // The covering note is tried first, and a store without one isn't an error: covered stays false
  // and the ordinary selection runs.
  if (funding.covering_note) {
    auto one = read<std::optional<SpendableNote>>(db, [&](ProposalRead& r) { return r.covering_note(q); });
    if (!one.ok()) return platform::err(store_failure(std::move(one).error()));
    if (one.value()) {
      out.notes.of(one.value()->pool).push_back(*one.value());
      covered = true;
    }
  }
  if (!covered) {
    auto notes = read<PoolNotes>(db, [&](ProposalRead& r) { return r.spendable_notes(q); });
    if (!notes.ok()) return platform::err(store_failure(std::move(notes).error()));
    out.notes = std::move(notes).value();
  }
  // The store's answer is checked and not assumed. A note has to sit in the list of its own pool,
  // that pool must have been asked for, and the note must not be excluded; an excluded one coming
  // back could send the loop round on the same dust.
  for (auto p : kPoolOrder)
    for (const auto& n : out.notes.of(p)) {
      if (!is_selectable(p) || n.pool != p) return platform::err(selector(SelectorError::Kind::UnrequestedPool));
      if (std::find(q.exclude.begin(), q.exclude.end(), NoteRef{p, n.note_ref}) != q.exclude.end())
        return platform::err(selector(SelectorError::Kind::ExcludedNoteReturned));
    }
  // Starts as zero, and an overflow in one pool makes it empty for the rest of the loop, so one
  // check afterwards covers both the sums per pool and the sum across pools.
  std::optional<Dribs> total = Dribs{};
  for (auto p : kPoolOrder) {
    auto t = sum(out.notes.of(p), [](const SpendableNote& n) { return n.value; });
    total = t && total ? dribs_checked_add(*total, *t) : std::nullopt;
  }
  if (!total) return platform::err(selector(SelectorError::Kind::BalanceOverflow));
  out.total = *total;
  return out;
}

}  // namespace

// The request is taken by value because its payments are moved into the proposal on success. Every
// loop round either returns or must show progress before another begins.
platform::Result<Proposal, SelectionFailure> select_and_propose(const SelectorSettings& settings,
                                                                const dravo_protocol::WalletNetwork& network,
                                                                WalletRead& db, ProposalRequest req) {
  // 1. The version gate, and the receivers the version lets us pay.
  BRELM_TRY(gate, version_gate(network, req.target_height, req.proposed_version));
  const bool nu6_3 = gate.nu6_3;

  // 2. Routing.
  BRELM_TRY(route, route_payments(req.payments, network, gate, req.proposed_version));
  const bool has_tex = !route.tex_payments.empty();

  // 3. The first transparent fetch.
  const TransparentOutputQuery transparent_base =
      transparent_query_for(settings, req.account, req.target_height, req.policy, req.funding);
  // Copies the base query and sets the target, so the first fetch and later ones differ in nothing
  // else.
  auto transparent_query = [&](Dribs target) {
    TransparentOutputQuery q = transparent_base;
    q.target = target;
    return read<std::vector<SpendableTransparentOutput>>(
        db, [&](ProposalRead& r) { return r.spendable_transparent_outputs(q); });
  };
  std::vector<SpendableTransparentOutput> transparent_inputs;
  Dribs payment_total;
  // The first fetch aims at the payments alone, since the fee isn't known yet. Without transparent
  // funding payment_total stays at its default, and the later comparison isn't reached because the
  // mode is tested first.
  if (req.funding.transparent != TransparentMode::None) {
    const auto total = drp321::transaction_request_total(req.payments);
    // A request whose total can't be given as an amount is reported as a shortfall, with nothing
    // available and the maximum money amount required.
    if (total.kind != drp321::RequestTotal::Kind::Total)
      return platform::err(insufficient(Dribs{}, dravo_protocol::dribs_const_from_u64(dravo_protocol::kMaxMoney)));
    payment_total = total.total;
    auto rows = transparent_query(payment_total);
    if (!rows.ok()) return platform::err(store_failure(std::move(rows).error()));
    transparent_inputs = std::move(rows).value();
  }

  // 4. The selectable pools.
  const std::vector<ShieldedProtocol> selectable = selectable_pools(route, gate, req.funding);

  const Dribs min_split =
      req.strategy.split.min_note_value.value_or(dravo_protocol::dribs_const_from_u64(kDefaultMinSplitValue));
  const BalanceSettings balance_settings{
      req.strategy,      network,  req.target_height,
      req.anchor_height, req.rule, fees::ActionShape::tesmara(tesmara_version_code(gate.branch))};
  const std::vector<Dribs> no_outputs;

  // State kept across rounds. It starts with no notes and no requirement, so the first computation
  // mostly serves to learn the real cost, unless the transparent outputs already cover it.
  PoolNotes current;
  std::vector<NoteRef> exclusions;
  OutPointSet excluded_outpoints;
  Dribs required;

  // 5. Select until the change strategy is satisfied or nothing more can be had.
  for (;;) {
    // 5.1-5.3 The pools chosen for this attempt, and their notes.
    BRELM_TRY(chosen, choose_notes(current, selectable, required));

    // 5.4 What the account holds beside the chosen notes.
    auto meta = read<fees::WalletNoteMeta>(
        db, [&](ProposalRead& r) { return r.note_meta(req.account, min_split, req.target_height, chosen.refs); });
    if (!meta.ok()) return platform::err(store_failure(std::move(meta).error()));

    // 6. The second transaction of TEX payments: what it needs from the ephemeral output.
    std::optional<TexSecondTransaction> tex_step;
    // Recomputed each round, because the note metadata it depends on is read anew for the notes
    // just chosen.
    if (has_tex) {
      auto step = tex_second_transaction(balance_settings, route, meta.value());
      if (!step.ok()) return platform::err(std::move(step).error());
      tex_step = std::move(step).value();
    }
    const Dribs tex_need = tex_step ? tex_step->need : Dribs{};

    // 7. The first transaction.
    std::vector<fees::TransparentInput> t_in;
    t_in.reserve(transparent_inputs.size());
    for (const auto& t : transparent_inputs) t_in.push_back({t.value, t.outpoint, transparent_input_size(t)});
    const fees::VelmontView velmont{fees::VelmontShape::transactional(), chosen.inputs[0], route.velmont_outputs};
    // Once Nu6_3 is active Tesmara gets no payment outputs, but its notes can still be spent as
    // inputs here.
    const fees::ActionView tesmara{balance_settings.tesmara_shape, chosen.inputs[1],
                                   nu6_3 ? no_outputs : route.action_outputs};
    const fees::ActionView harvenel{fees::ActionShape::harvenel(), chosen.inputs[2],
                                    nu6_3 ? route.action_outputs : no_outputs};
    // The ephemeral output of the first transaction carries exactly what the second one needs, so
    // the selection below has to cover the TEX payments and their fee as well.
    const auto ephemeral = has_tex ? std::optional(fees::EphemeralFlow::output(tex_need)) : std::nullopt;
    auto balance = fees::compute_balance({req.strategy, network, req.target_height, req.anchor_height, t_in,
                                          route.transparent_outputs, velmont, tesmara, harvenel, ephemeral,
                                          meta.value(), req.rule});

    // 9. Success: the proposal.
    if (balance.ok()) {
      // Taken from the same notes and the same pools that choose_notes used this round; current
      // isn't replaced until the reselection further down, so the proposal matches the balance
      // just computed.
      std::vector<SpendableNote> notes;
      for (std::size_t i = 0; i < 3; ++i)
        if (chosen.pools.count(kPoolOrder[i]))
          for (const auto& n : current.of(kPoolOrder[i])) notes.push_back(n);
      std::optional<TexSecondStep> tex;
      if (has_tex)
        tex = TexSecondStep{std::move(tex_step->balance), std::move(route.tex_payments), tex_need,
                            std::move(route.tex_pools)};
      // The request, the route and the transparent inputs are moved from here. That is sound
      // because every path below returns and no further round reads them.
      auto proposal = assemble_proposal(std::move(balance).value().balance, req.target_height, req.anchor_height,
                                        req.policy, notes.empty() ? std::nullopt : std::optional(std::move(notes)),
                                        std::move(transparent_inputs), std::move(req.payments),
                                        std::move(route.pool_by_payment), nu6_3, std::move(tex));
      if (!proposal.ok()) return platform::err(proposal_failure(std::move(proposal).error()));
      Proposal p = std::move(proposal).value();
      p.set_proposed_version(req.proposed_version);
      return p;
    }

    // 8. Not yet: what to fetch next.
    const auto t_total = transparent_total(transparent_inputs);
    const auto available = t_total ? dribs_checked_add(chosen.total, *t_total) : std::nullopt;
    bool refreshed = false, dropped = false;
    const ChangeComputationError& e = balance.error();
    if (e.kind == CK::NotEnoughFunds) {
      // An available amount also proves that t_total is set, which the dereference further down in
      // this branch relies on.
      if (!available) return platform::err(selector(SelectorError::Kind::BalanceOverflow));
      // The strategy reports a shortfall although the inputs cover what it asks for. Fetching more
      // wouldn't resolve that, so it ends here: 120 available against 100 required is an error,
      // not another round.
      if (*available >= e.required) return platform::err(already_covered(e.required, *available));
      required = e.required;
      // The earlier fetch already aimed at payment_total, so asking again makes sense only for a
      // higher target.
      if (req.funding.transparent != TransparentMode::None && payment_total < required) {
        auto rows = transparent_query(required);
        if (!rows.ok()) return platform::err(store_failure(std::move(rows).error()));
        auto fresh = std::move(rows).value();
        std::erase_if(fresh, [&](const SpendableTransparentOutput& t) { return excluded_outpoints.count(t.outpoint); });
        const auto fresh_total = transparent_total(fresh);
        if (!fresh_total) return platform::err(selector(SelectorError::Kind::BalanceOverflow));
        // Counts as progress only if the new rows are worth strictly more than the old ones. The
        // rows replace the old ones either way.
        refreshed = *fresh_total > *t_total;
        transparent_inputs = std::move(fresh);
      }
    } else if (e.kind == CK::UneconomicInputs) {
      BRELM_TRY(dust_dropped, exclude_dust(e, transparent_inputs, chosen.refs, exclusions, excluded_outpoints));
      dropped = dust_dropped;
    } else {
      return platform::err(change_failure(std::move(balance).error()));
    }

    // Re-selection.
    NoteQuery q;
    q.account = req.account;
    q.target = required;
    // Asks for all the selectable pools, not just those chosen this round, so another pool may
    // cover the raised requirement alone next time.
    q.pools = selectable;
    q.target_height = req.target_height;
    q.policy = req.policy;
    q.exclude = exclusions;
    q.ordering = req.funding.lock_ordering;
    BRELM_TRY(fresh, reselect(db, q, req.funding));
    current = std::move(fresh.notes);
    // Another round needs more note value than was just chosen, more transparent value after a
    // shortfall, or a dropped dust input. Without this test a store that keeps giving the same
    // answer would keep the loop running.
    const bool progress = fresh.total > chosen.total || (e.kind == CK::NotEnoughFunds && refreshed) ||
                          (e.kind == CK::UneconomicInputs && dropped);
    if (progress) continue;
    // Summed again because the transparent inputs may have been replaced or thinned out above.
    // With 8 in chosen notes, 2 in outputs and 15 required, the error reports 10 available.
    const auto t_now = transparent_total(transparent_inputs);
    const auto have = t_now ? dribs_checked_add(chosen.total, *t_now) : std::nullopt;
    if (!have) return platform::err(selector(SelectorError::Kind::BalanceOverflow));
    return platform::err(insufficient(*have, required));
  }
}

}  // namespace dravo_client_backend::data_api::input_selection
