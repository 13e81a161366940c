// Transaction creation: gathering each step's spend material from the store, driving the builder, chaining
// transparent outputs between steps, recording the outputs and storing every transaction at the end.
#include "dravo_client_backend/data_api/wallet_create.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "data_api/backend_errors.hpp"
#include "dravo_client_backend/data_api/step_rules.hpp"
#include "dravo_note_encryption/note_encryption.hpp"
#include "dravo_primitives/decrypt.hpp"
#include "platform/panic.hpp"
#include "platform/secure.hpp"
#include "platform/wipe.hpp"
#include "velmont_crypto/drp32.hpp"

namespace dravo_client_backend::data_api {

namespace {

using WK = WalletBackendError::Kind;
using PK = ProposalValidationError::Kind;
using dravo_address::ParsedAddressKind;
using dravo_address::Typecode;
using dravo_address::DataTypecode;
using dravo_transparent::TransparentAddress;
using dravo_transparent::TransparentKeyScope;

// The number has no fixed meaning: depending on the kind, callers pass a payment index or an
// anchor height, and it stays zero where there is nothing to report.
WalletBackendError invalid(PK kind, std::uint64_t number = 0) {
  auto e = ProposalValidationError::of(kind);
  e.number = number;
  auto w = WalletBackendError::of(WK::InvalidProposal);
  w.proposal = std::move(e);
  return w;
}

WalletBackendError store_error(const StoreError& e) { return WalletBackendError::of(WK::StoreFailure, e.message()); }
WalletBackendError build_error(const dravo_primitives::BuilderError& e) {
  return WalletBackendError::of(WK::BuildFailure, e.message());
}

// The switch has no default and the panic sits after it, so a value outside the enumerators stops
// here instead of choosing some scope.
TransparentKeyScope transparent_scope(KeyScope s) {
  switch (s) {
    case KeyScope::External:
      return TransparentKeyScope::EXTERNAL;
    case KeyScope::Internal:
      return TransparentKeyScope::INTERNAL;
    case KeyScope::Ephemeral:
      return TransparentKeyScope::EPHEMERAL;
  }
  platform::panic("unknown key scope");
}

// Keeps the proposal's order and yields an empty list both for a step without shielded inputs and
// for one whose notes are all in other pools.
std::vector<SpendableNote> notes_of(const ProposalStep& step, ShieldedProtocol pool) {
  std::vector<SpendableNote> out;
  if (!step.shielded_inputs) return out;
  for (const auto& n : *step.shielded_inputs)
    if (n.pool == pool) out.push_back(n);
  return out;
}

// An address the wallet's network accepts, in one of the kinds a payment may take.
platform::Result<dravo_address::ParsedAddress, WalletBackendError> convert_address(
    const dravo_address::ParsedAddress& a, const dravo_protocol::WalletNetwork& network) {
  // The network is compared before the kind, so an address of another network is reported as a
  // mismatch even if its kind would be refused as well.
  if (auto mismatch = address_network_mismatch(a, network.network_type()))
    return platform::err(WalletBackendError::of(WK::RequestAddressInvalid, mismatch->message()));
  // add_payment relies on this refusal: its Mulvec case panics, because no such address gets past
  // the conversion.
  if (a.kind == ParsedAddressKind::Mulvec)
    return platform::err(WalletBackendError::of(WK::RequestAddressInvalid, "Address type is not supported: Mulvec"));
  return a;
}

// The first item of the kind wins. The pointer refers into the address's own container, so the
// address has to outlive it; null means either that the address is not unified or that it has no
// such receiver.
const dravo_address::ReceiverItem* receiver(const dravo_address::ParsedAddress& a, DataTypecode::Kind kind) {
  if (!a.unified) return nullptr;
  for (const auto& item : a.unified->items())
    if (item.typecode().is(kind)) return &item;
  return nullptr;
}

// Turns a length known only at run time into one the type carries, as the key parsers expect. A
// mismatch panics instead of returning an error, so callers pass receivers whose kind already
// fixes their length.
template <std::size_t N>
std::span<const std::uint8_t, N> fixed_span(std::span<const std::uint8_t> s) {
  if (s.size() != N) platform::panic("receiver of the wrong length");
  return std::span<const std::uint8_t, N>(s.data(), N);
}

std::array<std::uint8_t, 20> hash20(std::span<const std::uint8_t> s) {
  std::array<std::uint8_t, 20> h{};
  std::copy_n(fixed_span<20>(s).begin(), 20, h.begin());
  return h;
}

std::chrono::seconds seconds_since_epoch(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch());
}

}  // namespace

void StepSecrets::wipe() noexcept {
  velmont.clear();
  transparent.reset();
  if (action) {
    // In place: the scalar is the secret; the key object stays so that a wipe can be checked.
    auto& scalar =
        const_cast<std::remove_cvref_t<decltype(action->signing_key().scalar())>&>(action->signing_key().scalar());
    platform::secure_wipe(&scalar, sizeof scalar);
  }
}

// True when the Velmont list is empty, the transparent set is gone, and the action key is either
// absent or serializes to zero bytes only. A StepSecrets that never held a key therefore counts as
// wiped too.
bool StepSecrets::wiped() const noexcept {
  if (!velmont.empty() || transparent) return false;
  if (!action) return true;
  const auto bytes = action->signing_key().to_bytes();
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Goes through the address's items and returns the first reason not to pay, or nullopt if there is
// none. The height checks need the transaction's own expiry, so the step's expiry must be settled
// before this is called.
std::optional<UnpayableReason> unified_address_unpayable(const dravo_address::UnifiedAddressContainer& address,
                                                         std::uint32_t target_height, std::uint32_t expiry_height,
                                                         std::chrono::system_clock::time_point now) {
  using R = UnpayableReason::Kind;
  for (const auto& item : address.items()) {
    if (auto h = item.as_expiry_height()) {
      // The tip is taken as the block before the target, with zero guarded against wrapping. For
      // target 1000 the tip is 999: an address expiring at 998 is already expired, while one
      // expiring at 999 passes on to the next two checks.
      const std::uint32_t tip = target_height > 0 ? target_height - 1 : 0;
      if (*h < tip) return UnpayableReason{R::ExpiredAtHeight, *h, tip};
      // An expiry height of zero is handled before the comparison, because no address height is
      // below zero and such a transaction would otherwise pass.
      if (expiry_height == 0) return UnpayableReason{R::ExpiryDisabled, *h, 0};
      // The transaction may not remain minable beyond the address's expiry. With a transaction
      // expiry of 1040, an address expiring at 1039 is refused and one expiring at 1040 is
      // accepted.
      if (*h < expiry_height) return UnpayableReason{R::ExpiresAfterAddress, expiry_height, *h};
    }
    if (auto t = item.as_expiry_time()) {
      const auto secs = seconds_since_epoch(now).count();
      // A clock before 1970 gives a negative count, which the cast would turn into a huge number
      // and make every address look expired; the sign test prevents that. An expiry equal to the
      // current second counts as expired.
      if (secs >= 0 && *t <= static_cast<std::uint64_t>(secs)) return UnpayableReason{R::ExpiredAtTime, *t, 0};
    }
  }
  return std::nullopt;
}

std::optional<tesmara::DecryptedOutput> decrypt_bundle_action(const dravo_primitives::ActionBundle& bundle,
                                                              std::size_t position,
                                                              const tesmara::IncomingViewingKey& ivk) {
  const tesmara::PreparedIncomingViewingKey prepared(ivk);
  // A position outside the bundle gives the same nullopt as an action the key cannot open, so
  // callers cannot tell the two apart.
  if (position >= bundle.actions().size()) return std::nullopt;
  const auto& action = bundle.actions()[position];
  // The domain depends on the action's own nullifier and on the bundle's value pool, so the bundle
  // must be passed along with the position: the same key is tried against Tesmara and Harvenel
  // actions under different domains.
  const auto domain = dravo_note_encryption::bundle_kind_domain(tesmara::Rho::from_nullifier(action.nf),
                                                                bundle.bundle_version().value_pool);
  return dravo_note_encryption::trial_decrypt_full_output(domain, prepared, tesmara::action_output_view(action));
}

namespace {

using VelmontSpends = std::vector<std::pair<WalletSpendNote<velmont_crypto::Note>, velmont_crypto::AuthPath>>;
using ActionSpends = std::vector<std::pair<WalletSpendNote<tesmara::Note>, tesmara::MerklePath>>;

// The notes a step spends, each with its witness at the step's anchor height.
struct StepSpends {
  VelmontSpends velmont;
  ActionSpends tesmara, harvenel;
};

// The spends of the pools the step involves; their anchors go into `mode`.
platform::Result<StepSpends, WalletBackendError> step_spends(WalletWrite& store, const AccountUuid& account,
                                                             const ProposalStep& step, std::uint32_t target,
                                                             std::uint32_t anchor_height,
                                                             dravo_primitives::BuildMode::Standard& mode) {
  StepSpends spends;
  // Witnesses are requested by tree position in the order of the notes the store returned, and the
  // loops below pair note i with path i. Reordering either list would attach a note to another
  // note's path.
  auto positions = [](const auto& notes) {
    std::vector<std::uint64_t> p;
    for (const auto& n : notes) p.push_back(n.position);
    return p;
  };
  auto tree_error = [](const StoreError& e) { return WalletBackendError::of(WK::TreeFailure, e.message()); };
  // The test is whether the step involves the pool, not whether it spends from it. If the notes
  // list is empty the witnesses are still requested, since their root supplies the pool's anchor.
  if (step_involves_pool(step, ValuePool::velmont())) {
    const auto wanted = notes_of(step, ShieldedProtocol::Velmont);
    auto notes = store.velmont_spend_notes(account, target, wanted);
    if (!notes.ok()) return platform::err(store_error(notes.error()));
    auto w = store.velmont_witnesses(anchor_height, positions(notes.value()));
    if (!w.ok()) return platform::err(tree_error(w.error()));
    // A successful call without a value means the tree has no anchor at that height. It is
    // reported as a problem of the proposal, with the height attached, and kept apart from a
    // failure of the tree itself.
    if (!w.value()) return platform::err(invalid(PK::NoAnchorAtHeight, anchor_height));
    mode.velmont_anchor = w.value()->root;
    for (std::size_t i = 0; i < notes.value().size(); ++i) {
      auto path = velmont_crypto::AuthPath::from_parts(w.value()->paths.at(i), notes.value()[i].position);
      if (!path) return platform::err(WalletBackendError::of(WK::TreeFailure, "a witness of the wrong depth"));
      spends.velmont.emplace_back(notes.value()[i], *path);
    }
  }
  // Both pools use the same note and path types, so one loop serves them; the pool chooses which
  // anchor and which list is filled.
  for (auto pool : {ShieldedProtocol::Tesmara, ShieldedProtocol::Harvenel}) {
    if (!step_involves_pool(step, ValuePool::shielded(pool))) continue;
    const auto wanted = notes_of(step, pool);
    auto notes = store.action_spend_notes(account, pool, target, wanted);
    if (!notes.ok()) return platform::err(store_error(notes.error()));
    auto w = store.action_witnesses(pool, anchor_height, positions(notes.value()));
    if (!w.ok()) return platform::err(tree_error(w.error()));
    if (!w.value()) return platform::err(invalid(PK::NoAnchorAtHeight, anchor_height));
    (pool == ShieldedProtocol::Tesmara ? mode.tesmara_anchor : mode.harvenel_anchor) = w.value()->root.to_bytes();
    auto& out = pool == ShieldedProtocol::Tesmara ? spends.tesmara : spends.harvenel;
    for (std::size_t i = 0; i < notes.value().size(); ++i) {
      const auto& siblings = w.value()->paths.at(i);
      // The path is built from exactly 32 siblings and a 32-bit position. Both are checked first,
      // because the cast below would silently drop the upper bits of a larger position.
      if (siblings.size() != 32 || notes.value()[i].position > UINT32_MAX)
        return platform::err(WalletBackendError::of(WK::TreeFailure, "a witness of the wrong depth"));
      out.emplace_back(notes.value()[i], tesmara::tesmara_merkle_path_from_parts(
                                             static_cast<std::uint32_t>(notes.value()[i].position), siblings));
    }
  }
  return spends;
}

// Outgoing viewing keys per pool.
struct OutgoingKeys {
  std::optional<std::array<std::uint8_t, 32>> velmont_payment, velmont_change;
  std::optional<tesmara::OutgoingViewingKey> action_payment, action_change;
};

// Unset keys are meaningful: they reach the builder as an empty optional. FromAccount fills only
// the payment keys from the external scope and leaves both change keys unset, Explicit can set all
// four, and Discard sets none.
OutgoingKeys outgoing_keys(const OutgoingKeyPolicy& ovk_policy, const dravo_keys::UnifiedFullViewingKey& ufvk) {
  OutgoingKeys k;
  switch (ovk_policy.kind) {
    case OutgoingKeyPolicy::Kind::FromAccount:
      if (ufvk.velmont)
        k.velmont_payment = velmont_crypto::velmont_dfvk_scoped_ovk(*ufvk.velmont, velmont_crypto::Scope::External);
      if (ufvk.tesmara) k.action_payment = ufvk.tesmara->ovk(tesmara::TesmaraKeyScope::External);
      break;
    case OutgoingKeyPolicy::Kind::Explicit:
      k.velmont_payment = ovk_policy.payment;
      k.velmont_change = ovk_policy.change;
      if (ovk_policy.payment) k.action_payment.emplace(*ovk_policy.payment);
      if (ovk_policy.change) k.action_change.emplace(*ovk_policy.change);
      break;
    case OutgoingKeyPolicy::Kind::Discard:
      break;
  }
  return k;
}

platform::Status<WalletBackendError> add_shielded_spends(LaidOutStep& out,
                                                         const dravo_keys::UnifiedFullViewingKey& ufvk,
                                                         const StepSpends& spends) {
  auto& builder = out.builder;
  // The internal viewing key is derived at most once, on the first internal note, and kept outside
  // the loop because fvk points into it while the spend is added.
  std::optional<velmont_crypto::DiversifiableFullViewingKey> velmont_internal;
  for (const auto& [n, path] : spends.velmont) {
    if (!ufvk.velmont) return platform::err(missing_key(ValuePool::velmont()));
    const velmont_crypto::FullViewingKey* fvk = &ufvk.velmont->fvk();
    if (n.scope == KeyScope::Internal) {
      if (!velmont_internal) velmont_internal = velmont_crypto::velmont_dfvk_internal_fvk(*ufvk.velmont);
      // Tells build_proposal_step that it has to derive the internal spending key as well; without
      // the flag the signing keys would lack the one that matches these spends.
      out.velmont_internal_spend = true;
      fvk = &velmont_internal->fvk();
    }
    if (auto s = builder.add_velmont_spend(*fvk, n.note, path); !s.ok()) return platform::err(build_error(s.error()));
  }
  if (!spends.tesmara.empty() && !ufvk.tesmara) return platform::err(missing_key(ValuePool::tesmara()));
  for (const auto& [n, path] : spends.tesmara)
    if (auto s = builder.add_tesmara_spend(*ufvk.tesmara, n.note, path); !s.ok())
      return platform::err(build_error(s.error()));
  // Harvenel spends use the account's Tesmara viewing key, so a missing Tesmara key is reported
  // here under the Harvenel pool.
  if (!spends.harvenel.empty() && !ufvk.tesmara) return platform::err(missing_key(ValuePool::harvenel()));
  for (const auto& [n, path] : spends.harvenel)
    if (auto s = builder.add_harvenel_spend(*ufvk.tesmara, n.note, path); !s.ok())
      return platform::err(build_error(s.error()));
  return {};
}

// The step being laid out, for the parts that add inputs and outputs to its builder.
struct StepLayout {
  WalletWrite& store;
  const dravo_protocol::WalletNetwork& network;
  const dravo_keys::UnifiedFullViewingKey& ufvk;
  const AccountUuid& account;
  const OutgoingKeyPolicy& ovk_policy;
  const ProposalStep& step;
  std::size_t step_index;
  std::uint32_t target;
  std::uint32_t expiry;
  std::chrono::system_clock::time_point now;
  // The other members are mostly references into the request, so a layout must not outlive the
  // objects it was made from; the outgoing keys are derived for it and held by value.
  OutgoingKeys keys;
};

// A transparent input whose address the account's metadata places: its public key is derived from the
// account's transparent key, its outpoint noted, and the input handed to the builder.
platform::Status<WalletBackendError> add_resolved_transparent_input(const StepLayout& l, LaidOutStep& out,
                                                                    const TransparentAddressRef& ref,
                                                                    const dravo_transparent::OutPoint& outpoint,
                                                                    const dravo_transparent::TxOut& coin) {
  // The viewing key's transparent part is a variant, and only the account public key can derive an
  // address key. Any other alternative is reported as a missing key.
  const auto* account_pub = std::get_if<dravo_transparent::TransparentAccountPubKey>(&l.ufvk.transparent);
  if (!account_pub) return platform::err(missing_key(ValuePool::transparent()));
  auto index = drp32::NonHardenedChildIndex::try_from_u32(ref.index);
  if (!index) platform::panic("spending key derivation should not fail");
  auto pk = dravo_transparent::derive_address_pubkey(*account_pub, transparent_scope(ref.scope), *index);
  if (!pk.ok()) platform::panic("spending key derivation should not fail");
  out.spent_outputs.push_back(outpoint);
  // Scope and index are remembered rather than a secret key, since only the viewing key is at hand
  // during layout. build_proposal_step later derives the secret key from the same pair, so both
  // sides have to use the same scope value.
  out.signing.emplace(transparent_scope(ref.scope).value(), ref.index);
  if (auto s = out.builder.add_transparent_input(pk.value(), outpoint, coin); !s.ok())
    return platform::err(build_error(s.error()));
  return {};
}

// One of the wallet's transparent outputs as a step input; its address is asked of the store once per
// creation.
platform::Status<WalletBackendError> add_transparent_step_input(const StepLayout& l, LaidOutStep& out,
                                                                const TransparentAddress& address,
                                                                const dravo_transparent::OutPoint& outpoint,
                                                                const dravo_transparent::TxOut& coin) {
  // The metadata map lives in the step being laid out, so a second input at the same address is
  // served from it without asking the store again.
  auto it = out.address_metadata.find(address);
  if (it == out.address_metadata.end()) {
    auto meta = l.store.transparent_address_metadata(l.account, address);
    if (!meta.ok()) return platform::err(store_error(meta.error()));
    // The store can succeed and still not know the address. That gets its own error carrying the
    // address, separate from a store failure.
    if (!meta.value()) {
      auto e = WalletBackendError::of(WK::UnknownTransparentAddress);
      e.transparent_address = address;
      return platform::err(std::move(e));
    }
    it = out.address_metadata.emplace(address, *meta.value()).first;
  }
  return add_resolved_transparent_input(l, out, it->second, outpoint, coin);
}

// Transparent inputs: the wallet's own, then outputs of earlier steps.
platform::Status<WalletBackendError> add_transparent_inputs(const StepLayout& l, LaidOutStep& out,
                                                            const std::vector<BuiltStep>& prior_results,
                                                            PendingTransparentOutputs& pending) {
  for (const auto& input : l.step.transparent_inputs) {
    auto address = dravo_transparent::address_from_script(input.script.bytes);
    if (!address) return platform::err(WalletBackendError::of(WK::UnknownTransparentAddress));
    BRELM_TRY_VOID(
        add_transparent_step_input(l, out, *address, input.outpoint, {input.value.value(), input.script}));
  }
  for (const auto& ref : l.step.inputs_from_prior_steps) {
    // Extracting removes the entry, so an earlier output can be spent once: a second reference to
    // it, in this step or a later one, finds nothing and fails as dangling. What remains at the
    // end is what create_from_proposal checks as unspent.
    auto node = pending.extract(ref);
    if (node.empty()) return platform::err(invalid_proposal(PK::DanglingStepReference, ref));
    const auto& entry = node.mapped();
    // The coin's value and script are read from the transaction already built for the earlier
    // step, which is why steps have to be built in order and their results kept.
    const auto& prior_tx = prior_results.at(ref.step_index).built.transaction;
    const auto& bundle = prior_tx->transparent_bundle;
    if (!bundle || entry.outpoint.index >= bundle->vout.size())
      return platform::err(invalid_proposal(PK::DanglingStepReference, ref));
    // Payments to external addresses are pending too, but with no key reference, because the
    // wallet cannot sign for them. Only change outputs carry a reference and get past this point.
    if (!entry.ref) return platform::err(WalletBackendError::of(WK::UnknownTransparentAddress));
    BRELM_TRY_VOID(add_resolved_transparent_input(l, out, *entry.ref, entry.outpoint, bundle->vout[entry.outpoint.index]));
  }
  return {};
}

// The memo a shielded output carries: the payment's, or the empty memo.
dravo_protocol::MemoBytes output_memo(const std::optional<dravo_protocol::MemoBytes>& memo) {
  return memo ? *memo : dravo_protocol::memo_bytes_empty();
}

// The steps every shielded payment adder shares: the memo, the pool's output operation, the noted entry.
template <class AddOutput>
platform::Status<WalletBackendError> add_shielded_payment(const drp321::Payment& payment, AddOutput add_output,
                                                          std::vector<NotedShielded>& outputs) {
  const auto memo = output_memo(payment.memo);
  if (auto s = add_output(payment.amount->value(), memo.bytes); !s.ok()) return platform::err(build_error(s.error()));
  // The entry is noted after the builder has accepted the output, so the list's order equals the
  // order of additions in that pool. Recording depends on it: noted entry i is looked up as the
  // i-th output in the builder's metadata.
  outputs.push_back({false, payment.recipient, *payment.amount, memo});
  return {};
}

platform::Status<WalletBackendError> add_velmont_payment(const drp321::Payment& payment,
                                                         const std::optional<std::array<std::uint8_t, 32>>& ovk,
                                                         const velmont_crypto::PaymentAddress& to,
                                                         dravo_primitives::TransactionBuilder& builder,
                                                         std::vector<NotedShielded>& outputs) {
  return add_shielded_payment(
      payment, [&](std::uint64_t value, const auto& memo) { return builder.add_velmont_output(ovk, to, value, memo); },
      outputs);
}

platform::Status<WalletBackendError> add_tesmara_payment(const drp321::Payment& payment,
                                                         const std::optional<tesmara::OutgoingViewingKey>& ovk,
                                                         const tesmara::TesmaraAddress& to,
                                                         dravo_primitives::TransactionBuilder& builder,
                                                         std::vector<NotedShielded>& outputs) {
  return add_shielded_payment(
      payment, [&](std::uint64_t value, const auto& memo) { return builder.add_tesmara_output(ovk, to, value, memo); },
      outputs);
}

platform::Status<WalletBackendError> add_harvenel_payment(const drp321::Payment& payment,
                                                          const std::optional<tesmara::OutgoingViewingKey>& ovk,
                                                          const tesmara::TesmaraAddress& to,
                                                          dravo_primitives::TransactionBuilder& builder,
                                                          std::vector<NotedShielded>& outputs) {
  return add_shielded_payment(
      payment, [&](std::uint64_t value, const auto& memo) { return builder.add_harvenel_output(ovk, to, value, memo); },
      outputs);
}

// A transparent output carries no memo: a payment with one is refused before anything is added.
platform::Status<WalletBackendError> add_transparent_payment(const drp321::Payment& payment,
                                                             const TransparentAddress& to,
                                                             dravo_primitives::TransactionBuilder& builder,
                                                             std::vector<NotedTransparent>& outputs,
                                                             const StepOutput& payment_output) {
  if (payment.memo)
    return platform::err(WalletBackendError::of(
        WK::PaymentFailure, drp321::PaymentError{drp321::PaymentError::Kind::TransparentMemo}.message()));
  // The output goes to the builder and to the noted list together. Their orders must stay the
  // same, since recording numbers the noted entries consecutively from zero as output indices.
  builder.add_transparent_output(to, payment.amount->value());
  outputs.push_back(
      {RecordedOutput::Recipient::External, payment_output, to, payment.recipient, std::nullopt, *payment.amount});
  return {};
}

// The payment at `index`, to `pool`.
platform::Status<WalletBackendError> add_payment(const StepLayout& l, LaidOutStep& out, std::uint32_t index,
                                                 const ValuePool& pool, bool spends_shielded) {
  // Steps of a payment: find it in the request, require an amount, check the address, then
  // dispatch on the address kind. The pool matters only for unified addresses; the other kinds
  // determine their own pool.
  auto& builder = out.builder;
  const auto& keys = l.keys;
  auto pit = l.step.request.find(index);
  if (pit == l.step.request.end())
    platform::panic("The mapping between payment index and payment is checked in step construction");
  const auto& payment = pit->second;
  if (!payment.amount) return platform::err(invalid(PK::PaymentAmountMissing, index));
  auto converted = convert_address(payment.recipient, l.network);
  if (!converted.ok()) return platform::err(converted.error());
  const auto& address = converted.value();
  auto add_transparent = [&](const TransparentAddress& to) {
    return add_transparent_payment(payment, to, builder, out.transparent, StepOutput::payment(l.step_index, index));
  };
  // With the FromAccount policy an absent viewing key leaves the outgoing key unset, which would
  // look the same as Discard. This test turns that case into a missing-key error, while the other
  // two policies go through without an account key.
  auto from_account_without = [&](bool has_key) {
    return l.ovk_policy.kind == OutgoingKeyPolicy::Kind::FromAccount && !has_key;
  };
  auto add_velmont = [&](std::span<const std::uint8_t> raw) -> platform::Status<WalletBackendError> {
    auto to = velmont_crypto::velmont_payment_address_from_bytes(fixed_span<43>(raw));
    if (!to) return platform::err(WalletBackendError::of(WK::RequestAddressInvalid, "invalid Velmont receiver"));
    if (from_account_without(l.ufvk.velmont.has_value())) return platform::err(missing_key(ValuePool::velmont()));
    return add_velmont_payment(payment, keys.velmont_payment, *to, builder, out.velmont);
  };
  auto add_action = [&](std::span<const std::uint8_t> raw, bool harvenel) -> platform::Status<WalletBackendError> {
    auto to = tesmara::TesmaraAddress::from_raw_bytes(fixed_span<43>(raw));
    if (!to) return platform::err(WalletBackendError::of(WK::RequestAddressInvalid, "invalid Tesmara receiver"));
    // Tesmara and Harvenel payments share the receiver format and the outgoing key; the flag only
    // decides which pool is named in the error and which output operation is called.
    if (from_account_without(l.ufvk.tesmara.has_value()))
      return platform::err(missing_key(harvenel ? ValuePool::harvenel() : ValuePool::tesmara()));
    return harvenel ? add_harvenel_payment(payment, keys.action_payment, *to, builder, out.harvenel)
                    : add_tesmara_payment(payment, keys.action_payment, *to, builder, out.tesmara);
  };
  switch (address.kind) {
    case ParsedAddressKind::Velmont:
      return add_velmont(address.payload);
    case ParsedAddressKind::P2pkh:
      return add_transparent(TransparentAddress::public_key_hash(hash20(address.payload)));
    case ParsedAddressKind::P2sh:
      return add_transparent(TransparentAddress::script_hash(hash20(address.payload)));
    case ParsedAddressKind::Tex:
      // The check looks at the shielded inputs of this step alone. Paying such an address from
      // shielded funds therefore takes an earlier step that moves them to a transparent output,
      // which this step then spends.
      if (spends_shielded) return platform::err(invalid(PK::TexPaymentFromShieldedInput));
      return add_transparent(TransparentAddress::public_key_hash(hash20(address.payload)));
    case ParsedAddressKind::Unified: {
      if (!address.unified)
        return platform::err(WalletBackendError::of(WK::RequestAddressInvalid, "a unified address without receivers"));
      // Expiry is checked before a receiver is chosen, so an expired address is refused whichever
      // pool would have been paid.
      if (auto reason = unified_address_unpayable(*address.unified, l.target, l.expiry, l.now)) {
        auto e = WalletBackendError::of(WK::RecipientUnpayable);
        // For this error height_a carries the payment index; the heights or the time are inside
        // the reason.
        e.height_a = index;
        e.reason = *reason;
        return platform::err(std::move(e));
      }
      // Used where step construction has already matched the pool to a receiver. A missing one
      // means that rule was broken, so it panics rather than blaming the address.
      auto need = [&](DataTypecode::Kind k) {
        const auto* r = receiver(address, k);
        if (!r) platform::panic("The mapping between payment pool and receiver is checked in step construction");
        return r->data();
      };
      if (pool.kind == ValuePool::Kind::Transparent) {
        // A public key hash receiver is preferred. The script hash is tried second through need,
        // so an address with neither panics.
        if (const auto* r = receiver(address, DataTypecode::Kind::P2pkh))
          return add_transparent(TransparentAddress::public_key_hash(hash20(r->data())));
        return add_transparent(TransparentAddress::script_hash(hash20(need(DataTypecode::Kind::P2sh))));
      }
      if (pool.protocol == ShieldedProtocol::Velmont) return add_velmont(need(DataTypecode::Kind::Velmont));
      return add_action(need(DataTypecode::Kind::Tesmara), pool.protocol == ShieldedProtocol::Harvenel);
    }
    case ParsedAddressKind::Mulvec:
      platform::panic("refused by the address conversion");
  }
  return {};
}

// Shielded change, to the account itself.
platform::Status<WalletBackendError> add_shielded_change(const StepLayout& l, LaidOutStep& out) {
  auto& builder = out.builder;
  const auto& ufvk = l.ufvk;
  const auto nu6_3 = l.network.activation_height(dravo_protocol::NetworkUpgrade::Nu6_3);
  // The upgrade counts as active from its activation height onward: with activation at 500, target
  // 499 uses the plain Tesmara output and 500 the change output. A network without a height for it
  // stays on the plain one.
  const bool nu6_3_active = nu6_3 && *nu6_3 <= l.target;
  // Shielded change is added after the payments, so in each pool's noted list it follows them,
  // matching the builder's order.
  for (const auto& c : l.step.balance.change()) {
    if (c.target != ChangeEntry::Target::Shielded) continue;
    const auto memo = output_memo(c.memo);
    if (c.protocol == ShieldedProtocol::Velmont) {
      if (!ufvk.velmont) return platform::err(missing_key(ValuePool::velmont()));
      const auto to = velmont_crypto::velmont_dfvk_change_address(*ufvk.velmont).second;
      if (auto s = builder.add_velmont_output(l.keys.velmont_change, to, c.value.value(), memo.bytes); !s.ok())
        return platform::err(build_error(s.error()));
      // The first field marks the entry as internal and no external address is given. Recording
      // uses the mark to decide that the output must be opened with the account's own keys.
      out.velmont.push_back({true, std::nullopt, c.value, memo});
      continue;
    }
    if (!ufvk.tesmara) return platform::err(missing_key(ValuePool::shielded(c.protocol)));
    // Change goes to diversifier index 0 in the internal scope. Harvenel change uses the same
    // Tesmara key and address, and differs only in the builder call and the noted list.
    const auto to =
        ufvk.tesmara->address_at(tesmara::DiversifierIndex::from_u64(0), tesmara::TesmaraKeyScope::Internal);
    platform::Status<dravo_primitives::BuilderError> s;
    if (c.protocol == ShieldedProtocol::Harvenel)
      s = builder.add_harvenel_output(l.keys.action_change, to, c.value.value(), memo.bytes);
    else if (nu6_3_active)
      s = builder.add_tesmara_change_output(l.keys.action_change, to, c.value.value(), *ufvk.tesmara, memo.bytes);
    else
      s = builder.add_tesmara_output(l.keys.action_change, to, c.value.value(), memo.bytes);
    if (!s.ok()) return platform::err(build_error(s.error()));
    (c.protocol == ShieldedProtocol::Harvenel ? out.harvenel : out.tesmara)
        .push_back({true, std::nullopt, c.value, memo});
  }
  return {};
}

// Transparent change to freshly reserved addresses of the account.
platform::Status<WalletBackendError> add_transparent_change(const StepLayout& l, LaidOutStep& out) {
  const auto& change = l.step.balance.change();
  // All ephemeral change comes before all internal change, whatever their order in the balance.
  // This becomes the order of the outputs in the transaction, following the transparent payments.
  for (auto kind : {ChangeEntry::Target::EphemeralTransparent, ChangeEntry::Target::InternalTransparent}) {
    std::vector<std::size_t> indices;
    // The positions are those in the full change list. With shielded change at 0 and ephemeral
    // change at 1, indices holds just 1, so the output is identified as change 1 of the step
    // although it uses the first reserved address.
    for (std::size_t i = 0; i < change.size(); ++i)
      if (change[i].target == kind) indices.push_back(i);
    const bool ephemeral = kind == ChangeEntry::Target::EphemeralTransparent;
    // Internal addresses are not requested when there is no such change, whereas the ephemeral
    // request is made even with a count of zero.
    if (!ephemeral && indices.empty()) continue;
    const auto n = static_cast<std::uint32_t>(indices.size());
    auto reserved = ephemeral ? l.store.reserve_ephemeral_addresses(l.account, n)
                              : l.store.reserve_internal_addresses(l.account, n);
    if (!reserved.ok()) return platform::err(store_error(reserved.error()));
    BRELM_ASSERT(reserved.value().size() == indices.size(), "reserved addresses equal the requested count");
    for (std::size_t k = 0; k < indices.size(); ++k) {
      const auto& r = reserved.value()[k];
      const auto& c = change[indices[k]];
      out.builder.add_transparent_output(r.address, c.value.value());
      // The key reference goes with the entry into the pending outputs, where it allows a later
      // step to derive the key and spend this change.
      out.transparent.push_back(
          {ephemeral ? RecordedOutput::Recipient::EphemeralTransparent : RecordedOutput::Recipient::InternalTransparent,
           StepOutput::change(l.step_index, indices[k]), r.address, std::nullopt,
           TransparentAddressRef{ephemeral ? KeyScope::Ephemeral : KeyScope::Internal, r.index}, c.value});
    }
  }
  return {};
}

}  // namespace

namespace {

// Everything but the outgoing keys is bound by reference or copied from the request. The expiry is
// passed in separately because it is the selected one, which may differ from what the request
// asked for.
StepLayout step_layout(WalletWrite& store, const dravo_protocol::WalletNetwork& network, const StepRequest& req,
                       const OutgoingKeyPolicy& ovk_policy, std::uint32_t expiry) {
  return StepLayout{store,
                    network,
                    req.ufvk,
                    req.params.account,
                    ovk_policy,
                    req.params.proposal.steps().at(req.params.step_index),
                    req.params.step_index,
                    req.params.proposal.minimum_target_height(),
                    expiry,
                    req.params.now,
                    outgoing_keys(ovk_policy, req.ufvk)};
}

}  // namespace

// First half of a step: checks, witnesses, builder, expiry and inputs, with no outputs yet. It
// consumes entries of pending as inputs refer to them, so after an error the map may already have
// lost some and should not be reused for another attempt.
platform::Result<LaidOutStep, WalletBackendError> lay_out_step_inputs(WalletWrite& store,
                                                                      const dravo_protocol::WalletNetwork& network,
                                                                      const StepRequest& req,
                                                                      PendingTransparentOutputs& pending) {
  const auto& step = req.params.proposal.steps().at(req.params.step_index);
  const std::uint32_t target = req.params.proposal.minimum_target_height();

  // Outputs of earlier steps.
  if (auto s = check_prior_step_inputs(req.params.proposal, req.params.step_index); !s.ok())
    return platform::err(s.error());

  // Anchors and witnesses of the involved pools.
  const std::uint32_t anchor_height = step_anchor_height(req.params.proposal, step);
  dravo_primitives::BuildMode::Standard mode;
  // The anchors are part of the build mode and the mode is fixed when the builder is constructed,
  // so the witnesses have to be fetched before the builder exists.
  BRELM_TRY(spends, step_spends(store, req.params.account, step, target, anchor_height, mode));

  // The builder, with the Harvenel bundle shape the step's padding asks for.
  if (auto h = harvenel_bundle_settings(step)) {
    mode.harvenel_type.bundle_required = h->flag;
    mode.harvenel_type.min_actions = h->action_count;
  }
  LaidOutStep out(dravo_primitives::TransactionBuilder(network, target, dravo_primitives::BuildMode::standard(mode)));
  auto& builder = out.builder;

  // Expiry.
  auto expiry = select_step_expiry(step, network, target, req.params.requested_expiry, builder.expiry_height());
  // The builder's own expiry is offered as an input to the selection, and the result is then set
  // back on the builder. It is also kept in the returned step, because the output half compares it
  // with the expiry of unified addresses.
  if (!expiry.ok()) return platform::err(expiry.error());
  builder.set_expiry_height(expiry.value());

  // The requested version, then the pools the step spends from.
  if (const auto& v = req.params.proposal.proposed_version()) {
    // The version is proposed while the builder is still empty, so an unsuitable one is reported
    // before any spend or output has been added.
    if (auto s = builder.propose_version(*v); !s.ok()) return platform::err(build_error(s.error()));
  }
  auto input_pools = step_input_pools(step);
  if (!input_pools.ok()) return platform::err(input_pools.error());

  // Shielded spends, then transparent inputs.
  BRELM_TRY_VOID(add_shielded_spends(out, req.ufvk, spends));
  BRELM_TRY_VOID(add_transparent_inputs(step_layout(store, network, req, req.params.ovk_policy, expiry.value()), out,
                                        req.params.prior_results, pending));

  out.input_pools = std::move(input_pools.value());
  out.expiry_height = expiry.value();
  return out;
}

// Second half of a step, which needs the expiry left in out by lay_out_step_inputs. The policy is
// a parameter of its own, so it can differ from the one in the request; lay_out_step simply passes
// the request's.
platform::Status<WalletBackendError> lay_out_step_outputs(WalletWrite& store, const dravo_protocol::WalletNetwork& network,
                                                          const StepRequest& req, const OutgoingKeyPolicy& ovk_policy,
                                                          LaidOutStep& out) {
  const auto layout = step_layout(store, network, req, ovk_policy, out.expiry_height);
  const auto& step = layout.step;

  // Payments.
  const bool spends_shielded = step.shielded_inputs.has_value() && !step.shielded_inputs->empty();
  for (const auto& [index, pool] : step.pool_by_payment)
    BRELM_TRY_VOID(add_payment(layout, out, index, pool, spends_shielded));

  // Change: shielded to the account itself, transparent to freshly reserved addresses.
  BRELM_TRY_VOID(add_shielded_change(layout, out));
  BRELM_TRY_VOID(add_transparent_change(layout, out));
  return {};
}

platform::Result<LaidOutStep, WalletBackendError> lay_out_step(WalletWrite& store,
                                                               const dravo_protocol::WalletNetwork& network,
                                                               const StepRequest& req,
                                                               PendingTransparentOutputs& pending) {
  // Inputs come first, since the outputs are added to the same builder and use the expiry selected
  // there.
  BRELM_TRY(out, lay_out_step_inputs(store, network, req, pending));
  BRELM_TRY_VOID(lay_out_step_outputs(store, network, req, req.params.ovk_policy, out));
  return out;
}

namespace {

// Tesmara or Harvenel outputs at the actions the builder placed them in; the wallet's own are opened
// with the account's keys (Tesmara: internal, then external; Harvenel: internal only).
void record_pool_outputs(const std::optional<dravo_primitives::ActionBundle>& bundle,
                         const tesmara::ActionIndexMap& map, const dravo_keys::UnifiedFullViewingKey& ufvk,
                         ShieldedProtocol pool, const std::vector<NotedShielded>& noted,
                         std::vector<RecordedOutput>& outputs) {
  const bool harvenel = pool == ShieldedProtocol::Harvenel;
  // Both viewing keys depend on the same condition, so whenever the internal one is present the
  // external one can be dereferenced below without its own test.
  const auto internal_ivk =
      ufvk.tesmara ? std::optional(ufvk.tesmara->scoped_ivk(tesmara::TesmaraKeyScope::Internal)) : std::nullopt;
  const auto external_ivk =
      ufvk.tesmara ? std::optional(ufvk.tesmara->scoped_ivk(tesmara::TesmaraKeyScope::External)) : std::nullopt;
  for (std::size_t i = 0; i < noted.size(); ++i) {
    if (i >= map.output_actions.size())
      platform::panic(harvenel ? "An action should exist in the transaction for each Harvenel output."
                               : "An action should exist in the transaction for each Tesmara output.");
    // The builder may place an output at any action, so the index stored is the one from its
    // metadata and not the order in which the output was added.
    const std::size_t position = map.output_actions[i];
    RecordedOutput r;
    r.pool = ValuePool::shielded(pool);
    r.output_index = static_cast<std::uint32_t>(position);
    r.value = noted[i].value;
    r.memo = noted[i].memo;
    r.external_address = noted[i].external_address;
    if (noted[i].internal) {
      const char* broken = harvenel ? "Wallet-internal Harvenel outputs must be decryptable with the wallet's IVK"
                                    : "Wallet-internal outputs must be decryptable with the wallet's IVK";
      // An internal output the wallet cannot open would be value it could not find again, so this
      // panics instead of recording it without a note. Nothing has been handed to the store at
      // this point.
      if (!bundle || !internal_ivk) platform::panic(broken);
      auto d = decrypt_bundle_action(*bundle, position, *internal_ivk);
      if (!d && !harvenel) d = decrypt_bundle_action(*bundle, position, *external_ivk);
      if (!d) platform::panic(broken);
      r.recipient = RecordedOutput::Recipient::InternalNote;
      r.note = d->note;
    }
    outputs.push_back(std::move(r));
  }
}

// Velmont outputs at the positions the builder placed them in; the wallet's own are opened with the
// internal key under the DRP 212 rule of the target height.
void record_pool_outputs(const dravo_primitives::Transaction& tx, const velmont_crypto::VelmontBuildMetadata& map,
                         const dravo_keys::UnifiedFullViewingKey& ufvk, const dravo_protocol::WalletNetwork& network,
                         std::uint32_t target, const std::vector<NotedShielded>& noted,
                         std::vector<RecordedOutput>& outputs) {
  // Without Velmont outputs there is nothing to record, and the trial decryption of the whole
  // transaction is skipped.
  if (noted.empty()) return;
  // A single account is scanned, so its number is only a placeholder key for the map; the match
  // below looks at index and scope and ignores it.
  const std::map<std::uint32_t, dravo_keys::UnifiedFullViewingKey> keys{{0, ufvk}};
  const auto decrypted = dravo_primitives::decrypt_with_viewing_keys(network, target, tx, keys);
  for (std::size_t i = 0; i < noted.size(); ++i) {
    if (i >= map.output_positions.size())
      platform::panic("An output should exist in the transaction for each Velmont payment.");
    const std::size_t position = map.output_positions[i];
    RecordedOutput r;
    r.pool = ValuePool::velmont();
    r.output_index = static_cast<std::uint32_t>(position);
    r.value = noted[i].value;
    r.memo = noted[i].memo;
    r.external_address = noted[i].external_address;
    if (noted[i].internal) {
      // Position alone is not enough: the output must have been opened in the internal scope and
      // not through an outgoing key, otherwise a payment that merely can be recovered would pass
      // as change.
      auto it = std::find_if(decrypted.velmont.begin(), decrypted.velmont.end(), [&](const auto& d) {
        return d.index == position && d.scope == dravo_primitives::DecryptedScope::Internal && !d.outgoing;
      });
      if (it == decrypted.velmont.end()) platform::panic("Wallet-internal outputs must be decryptable with the wallet's IVK");
      r.recipient = RecordedOutput::Recipient::InternalNote;
      r.note = it->output.note;
    }
    outputs.push_back(std::move(r));
  }
}

// Transparent outputs at consecutive indices from `first_index`; each becomes available to later steps.
void record_pool_outputs(const dravo_primitives::TxId& txid, std::uint32_t first_index,
                         const std::vector<NotedTransparent>& noted, std::vector<RecordedOutput>& outputs,
                         PendingTransparentOutputs& pending) {
  std::uint32_t index = first_index;
  for (const auto& n : noted) {
    RecordedOutput r;
    r.recipient = n.recipient;
    r.pool = ValuePool::transparent();
    r.output_index = index;
    r.value = n.value;
    r.external_address = n.external_address;
    r.transparent_address = n.address;
    // The key is the planned output, a payment or change of a given step, and the value holds the
    // real outpoint, known only now that the transaction id exists. Later steps refer to the
    // former and spend the latter.
    pending[n.step_output] = PendingTransparentOutput{n.address, n.ref, dravo_transparent::OutPoint{txid.bytes, index}};
    outputs.push_back(std::move(r));
    ++index;
  }
}

}  // namespace

// Takes one step from proposal to built transaction: lay out inputs and outputs with the viewing
// key, derive the secret keys the inputs need, build, then record the outputs. Transparent outputs
// are published in pending for the steps that follow.
platform::Result<BuiltStep, WalletBackendError> build_proposal_step(const CreationContext& ctx,
                                                                const BuildStepRequest& req,
                                                                PendingTransparentOutputs& pending,
                                                                StepSecrets& secrets) {
  // The guard is in place before the first key is stored in secrets, so the early error returns
  // below are covered too. The object belongs to the caller, who can still query wiped() after the
  // step has ended.
  const platform::WipeOnExit wipe_on_exit(secrets);  // however the step ends
  const auto& step = req.params.proposal.steps().at(req.params.step_index);
  const auto& network = ctx.network;
  const std::uint32_t target = req.params.proposal.minimum_target_height();

  // The viewing key behind change addresses, outgoing keys and recording.
  const auto ufvk = dravo_keys::usk_to_ufvk(req.usk);
  auto laid = lay_out_step(ctx.store, network, {.ufvk = ufvk, .params = req.params}, pending);
  if (!laid.ok()) return platform::err(laid.error());
  auto& builder = laid.value().builder;
  // These are references into laid, which keeps them valid after the builder has been moved out
  // for building. The members moved from laid later on are the spent outputs and the input pools,
  // not these lists.
  const auto& signing = laid.value().signing;
  const auto& noted_velmont = laid.value().velmont;
  const auto& noted_tesmara = laid.value().tesmara;
  const auto& noted_harvenel = laid.value().harvenel;
  const auto& noted_transparent = laid.value().transparent;
  std::optional<velmont_crypto::ExtendedSpendingKey> velmont_internal;
  // Derived just when a note of the internal scope is spent. A failure here is reported as a
  // missing Velmont key before anything is put into secrets.
  if (laid.value().velmont_internal_spend) {
    velmont_internal = velmont_crypto::velmont_extsk_derive_internal(req.usk.velmont);
    if (!velmont_internal) return platform::err(missing_key(ValuePool::velmont()));
  }

  // Signing keys.
  secrets.transparent.emplace();
  // The pairs were noted when the inputs were added, after the index had passed the non-hardened
  // check and the public key had been derived. A failure on the secret side would contradict that,
  // hence the panic.
  for (const auto& [scope, index] : signing) {
    auto key = dravo_transparent::derive_address_secret_key(req.usk.transparent, *TransparentKeyScope::custom(scope),
                                                            drp32::NonHardenedChildIndex::from_u32(index));
    if (!key.ok()) platform::panic("spending key derivation should not fail");
    if (!secrets.transparent->add_key(key.value().secret_key()))
      platform::panic("spending key derivation should not fail");
  }
  // The external Velmont key and the action key are supplied for every step, even if the step
  // spends from neither pool.
  secrets.velmont.push_back(req.usk.velmont);
  if (velmont_internal) secrets.velmont.push_back(*velmont_internal);
  secrets.action.emplace(tesmara::SpendAuthorizingKey::from_spending_key(req.usk.tesmara));

  // Build, prove and sign.
  auto built =
      std::move(builder).build(*secrets.transparent, secrets.velmont, ctx.rng, ctx.velmont_prover,
                               std::span<const tesmara::SpendAuthorizingKey>(&*secrets.action, 1), &ctx.action_provers);
  if (!built.ok()) return platform::err(build_error(built.error()));
  BuiltStep out{std::move(built.value()), {}, std::move(laid.value().spent_outputs), step.balance.fee(),
                std::move(laid.value().input_pools)};
  const auto& tx = out.built.transaction;
  const auto txid = tx.txid();

  // Recording, pool by pool: Tesmara, Harvenel, Velmont, transparent.
  out.outputs.reserve(noted_tesmara.size() + noted_harvenel.size() + noted_velmont.size() + noted_transparent.size());
  record_pool_outputs(tx->tesmara_bundle, out.built.tesmara_metadata, ufvk, ShieldedProtocol::Tesmara, noted_tesmara,
                      out.outputs);
  record_pool_outputs(tx->harvenel_bundle, out.built.harvenel_metadata, ufvk, ShieldedProtocol::Harvenel,
                      noted_harvenel, out.outputs);
  record_pool_outputs(tx, out.built.velmont_metadata, ufvk, network, target, noted_velmont, out.outputs);
  // A transaction without a transparent bundle counts as having no outputs, so a step that planned
  // none passes the comparison.
  const std::size_t tx_vout = tx->transparent_bundle ? tx->transparent_bundle->vout.size() : 0;
  // Each planned transparent output is one output of the built transaction.
  if (noted_transparent.size() != tx_vout)
    platform::panic("assertion `left == right` failed\n  left: " + std::to_string(noted_transparent.size()) +
                    "\n right: " + std::to_string(tx_vout));
  // The first index is 0 because the planned outputs make up the entire output list, which the
  // count check above has just confirmed.
  record_pool_outputs(txid, 0, noted_transparent, out.outputs, pending);

  return out;
}

// Builds all steps first and stores afterwards, so a failure in step 2 leaves the transaction of
// step 1 unstored. The returned ids follow the order of the steps.
platform::Result<std::vector<dravo_primitives::TxId>, WalletBackendError> create_from_proposal(
    const CreationContext& ctx, const dravo_keys::UnifiedSpendingKey& usk, const OutgoingKeyPolicy& ovk_policy,
    const Proposal& proposal, std::optional<std::uint32_t> requested_expiry) {
  // Size and expiry request.
  if (auto s = check_creation_request(proposal, requested_expiry); !s.ok()) return platform::err(s.error());

  // The account of the spending key.
  const auto ufvk = dravo_keys::usk_to_ufvk(usk);
  auto account = ctx.store.read_wallet_account_by_key(ufvk);
  if (!account.ok()) return platform::err(store_error(account.error()));
  // The lookup succeeding without an account means the key does not belong to this wallet, which
  // is reported differently from a store failure.
  if (!account.value()) return platform::err(WalletBackendError::of(WK::UnknownSpendingKey));

  // One clock reading for every step, then the steps in order.
  const auto now = std::chrono::system_clock::now();
  // Both objects span the whole loop: pending carries transparent outputs forward between steps,
  // and built supplies the earlier transactions those outputs are read from.
  PendingTransparentOutputs pending;
  std::vector<BuiltStep> built;
  built.reserve(proposal.steps().size());
  for (std::size_t i = 0; i < proposal.steps().size(); ++i) {
    // Fresh for each step, so keys of one step are not carried into the next.
    StepSecrets secrets;
    auto step = build_proposal_step(ctx,
                                    {.usk = usk,
                                     .params = {.account = *account.value(),
                                                .ovk_policy = ovk_policy,
                                                .proposal = proposal,
                                                .requested_expiry = requested_expiry,
                                                .now = now,
                                                .prior_results = built,
                                                .step_index = i}},
                                    pending, secrets);
    if (!step.ok()) return platform::err(step.error());
    built.push_back(std::move(step.value()));
  }

  // Ephemeral change must be spent by a later step.
  std::vector<StepOutput> unspent;
  // Whatever was not extracted is listed, including payments to external addresses and internal
  // change that nobody is expected to spend here. The check receives the proposal as well, so it
  // can tell which of these are ephemeral change.
  for (const auto& [ref, entry] : pending) unspent.push_back(ref);
  if (auto s = check_ephemeral_outputs_spent(proposal, unspent); !s.ok()) return platform::err(s.error());

  // Stored together.
  std::vector<OutgoingTransaction> outgoing;
  std::vector<dravo_primitives::TxId> ids;
  outgoing.reserve(built.size());
  for (auto& b : built) {
    // The entry points at the transaction inside built, so that vector must not be resized or
    // destroyed before the store call has returned.
    outgoing.push_back(OutgoingTransaction{&b.built.transaction, now, proposal.minimum_target_height(),
                                           *account.value(), b.outputs, b.fee, b.spent_transparent_outputs,
                                           true});
    ids.push_back(b.built.transaction.txid());
  }
  // All transactions go to the store in one call, and the ids are returned only if it succeeds.
  if (auto s = ctx.store.store_sent_transactions(outgoing); !s.ok()) return platform::err(store_error(s.error()));
  BRELM_ASSERT(!ids.empty(), "proposal.steps is NonEmpty");
  return ids;
}

}  // namespace dravo_client_backend::data_api
