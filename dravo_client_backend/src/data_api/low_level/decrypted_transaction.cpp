/*
 * Records one decrypted transaction in the wallet store, along with the fee sum, DRP-318
 * classification, funding choice and output writers that this needs. store_decrypted_transaction
 * drives the rest: it finds the funding account, drops transactions with no link to the wallet,
 * writes the transaction row, marks spent inputs, stores outputs, then refills addresses and
 * settles fees and follow-up requests. The row id returned by the store ties the later writes
 * together, so the row has to come before them. The output writers collect touched accounts in one
 * shared GapUpdates set, worked off once after all pools are done. The first failure ends the work
 * as a DecryptedTxError, and no rollback happens here.
 */
#include "dravo_client_backend/data_api/low_level/decrypted_transaction.hpp"

#include <algorithm>

#include "../../scanning/debug_text.hpp"
#include "dravo_address/unified.hpp"
#include "dravo_client_backend/data_api/step_rules.hpp"
#include "dravo_protocol/value.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "velmont_crypto/address.hpp"

namespace dravo_client_backend::data_api::ll::wallet {

using decrypt::TransferType;

namespace {

// Modulus for the expiry test in drp318_features; the smallest expiry height that passes there is
// twice this value, 69120.
constexpr std::uint32_t kRollingExpiryPeriod = 34560;

}  // namespace

// Only the Storage kind reads the storage member; the two balance kinds are built with an empty
// one and rely on their fixed text.
std::string DecryptedTxError::message() const {
  switch (kind) {
    case Kind::Storage: return storage.message();
    case Kind::BalanceOverflow: return "A balance calculation violated amount validity bounds: Overflow.";
    case Kind::BalanceUnderflow: return "A balance calculation violated amount validity bounds: Underflow.";
  }
  return {};
}

// Reduces a transaction to the few facts that classify_drp318 decides on. The action counts come
// from the transaction itself, while the internal flag and the single value describe only the
// outputs that were decrypted, so the two can cover different numbers of outputs.
Drp318Features drp318_features(const dravo_primitives::TransactionData& tx, const std::vector<TesmaraDecryptedOutput>& tesmara,
                               const std::vector<TesmaraDecryptedOutput>& harvenel) {
  Drp318Features f;
  f.tesmara_actions = tx.tesmara_bundle ? tx.tesmara_bundle->actions().size() : 0;
  f.harvenel_actions = tx.harvenel_bundle ? tx.harvenel_bundle->actions().size() : 0;
  // A bundle that is present but has neither inputs nor outputs does not count as involvement.
  if (tx.transparent_bundle && (!tx.transparent_bundle->vin.empty() || !tx.transparent_bundle->vout.empty()))
    f.legacy_involvement = true;
  else if (tx.velmont_bundle && (!tx.velmont_bundle->spends.empty() || !tx.velmont_bundle->outputs.empty()))
    f.legacy_involvement = true;
  // The emptiness test is needed because all_of is true for an empty range: a transaction without
  // decrypted Tesmara outputs would otherwise pass as all internal. With 16 actions and 3
  // decrypted outputs, only those 3 are looked at.
  f.all_tesmara_internal =
      !tesmara.empty() && std::all_of(tesmara.begin(), tesmara.end(), [](const TesmaraDecryptedOutput& o) {
        return o.transfer_type == TransferType::incoming(decrypt::Scope::Internal);
      });
  // Left unset when there are no or several decrypted outputs, or when the amount is outside the
  // money range.
  if (harvenel.size() == 1 && harvenel[0].note.value.inner() <= dravo_protocol::kMaxMoney)
    f.single_harvenel_value = harvenel[0].note.value.inner();
  // 69120 passes as 2 * 34560. The second test excludes 0 and 34560, which are multiples too, and
  // 69121 fails with remainder 1.
  f.rolling_expiry = tx.expiry_height % kRollingExpiryPeriod == 0 && tx.expiry_height >= 2 * kRollingExpiryPeriod;
  return f;
}

// Recognises two shapes, both with a rolling expiry and no legacy parts. One Harvenel action
// beside two Tesmara actions is a Crossing if its value is a denomination; 16 Tesmara actions
// without Harvenel are a Preparation if all decrypted outputs are internal.
Drp318Kind classify_drp318(const Drp318Features& f) {
  if (f.legacy_involvement || !f.rolling_expiry) return Drp318Kind::NotDrp318;
  if (f.harvenel_actions == 1) {
    if (f.tesmara_actions != 2) return Drp318Kind::NotDrp318;
    // The shape fits but the amount is not known, so the answer stays open instead of becoming a
    // plain no.
    if (!f.single_harvenel_value) return Drp318Kind::Undetermined;
    return is_denomination_value(*f.single_harvenel_value, kMinDenomination, kMaxDenomination) ? Drp318Kind::Crossing
                                                                                                : Drp318Kind::NotDrp318;
  }
  // A Harvenel count of one has already returned above, so this rejects two or more.
  if (f.harvenel_actions > 0 || f.tesmara_actions != 16) return Drp318Kind::NotDrp318;
  return f.all_tesmara_internal ? Drp318Kind::Preparation : Drp318Kind::NotDrp318;
}

// Picks one account to stand as the sender. The result depends only on the members of the set, so
// the same set gives the same account on each run; an empty set means the wallet did not fund the
// transaction.
std::optional<AccountUuid> choose_funding_account(const std::set<AccountUuid>& accounts,
                                                  const dravo_primitives::TxId& txid) {
  if (accounts.empty()) return std::nullopt;
  // std::set orders arrays lexicographically: the first member is the smallest in byte order.
  const AccountUuid chosen = *accounts.begin();
  // Several funders are not an error. External receipts are then recorded as sent by the chosen
  // account alone.
  if (accounts.size() > 1)
    platform::log::warn(kLogTarget, "More than one wallet account detected as funding transaction " +
                                        scanning::detail::txid_debug(txid) + ", selecting " +
                                        scanning::detail::account_debug(chosen));
  return chosen;
}

namespace {

using DecryptedTxStatus = platform::Status<DecryptedTxError>;

// Lifts a store error into the error type shared with the balance checks, so both can leave
// through one result.
DecryptedTxError storage_failure(StoreError e) {
  return DecryptedTxError{DecryptedTxError::Kind::Storage, std::move(e)};
}
DecryptedTxError overflow() { return DecryptedTxError{DecryptedTxError::Kind::BalanceOverflow, {}}; }

// a + b within the money range.
std::optional<std::int64_t> add_balance(std::int64_t a, std::int64_t b) {
  const auto max = static_cast<std::int64_t>(dravo_protocol::kMaxMoney);
  const std::int64_t s = a + b;  // both within +-kMaxMoney: no signed overflow
  // The lower bound matters because a partial sum may be negative: transparent outputs of 5 with
  // no inputs give -5, and a shielded bundle adding 15 brings the fee to 10.
  if (s > max || s < -max) return std::nullopt;
  return s;
}

}  // namespace

// The fee is what remains of transparent inputs minus transparent outputs plus the value balance
// of each shielded bundle. With 100000 in, 60000 out and a Velmont balance of -30000 it is 10000.
// An empty result means the fee cannot be known yet, while an error means the amounts themselves
// are out of range.
platform::Result<std::optional<std::uint64_t>, DecryptedTxError> compute_transaction_fee(
    const dravo_primitives::TransactionData& tx, LowLevelWalletWrite& store) {
  std::int64_t balance = 0;
  if (tx.transparent_bundle) {
    std::uint64_t in = 0, out = 0;
    for (const auto& i : tx.transparent_bundle->vin) {
      // An input names only the output it spends, so its value has to come from the store.
      auto v = store.transparent_output_value(i.prevout);
      if (!v.ok()) return platform::err(storage_failure(std::move(v).error()));
      // One unknown input value makes the whole fee unknown. This is a success without a value,
      // and the fee can be worked out later, once the funding transaction has been stored.
      if (!v.value()) return std::optional<std::uint64_t>();
      // The order of the two tests matters: with the single value and the running sum both capped
      // at kMaxMoney, the addition in the second test cannot wrap.
      if (*v.value() > dravo_protocol::kMaxMoney || in + *v.value() > dravo_protocol::kMaxMoney)
        return platform::err(overflow());
      in += *v.value();
    }
    for (const auto& o : tx.transparent_bundle->vout) {
      if (o.value > dravo_protocol::kMaxMoney || out + o.value > dravo_protocol::kMaxMoney)
        return platform::err(overflow());
      out += o.value;
    }
    // Both sums are at most kMaxMoney, so the casts lose nothing and the difference starts out
    // within the range that add_balance expects.
    balance = static_cast<std::int64_t>(in) - static_cast<std::int64_t>(out);
  }
  // Checks the addend itself before calling add_balance, which relies on both operands being in
  // range. On failure the running balance is left as it was.
  auto add = [&](std::int64_t v) -> bool {
    const auto max = static_cast<std::int64_t>(dravo_protocol::kMaxMoney);
    if (v > max || v < -max) return false;
    auto s = add_balance(balance, v);
    if (!s) return false;
    balance = *s;
    return true;
  };
  if (tx.mulvec_bundle) {
    // A missing joinsplit total is reported as an overflow, the same as a total that leaves the
    // money range.
    auto jv = dravo_primitives::joinsplit_value_balance(*tx.mulvec_bundle);
    if (!jv || !add(jv->value())) return platform::err(overflow());
  }
  if (tx.velmont_bundle && !add(tx.velmont_bundle->value_balance)) return platform::err(overflow());
  if (tx.tesmara_bundle && !add(tx.tesmara_bundle->value_balance())) return platform::err(overflow());
  if (tx.harvenel_bundle && !add(tx.harvenel_bundle->value_balance())) return platform::err(overflow());
  // The sign is tested only after the last bundle, because a negative partial sum can still be
  // made good by a later one. A negative total means more value leaves than enters.
  if (balance < 0) return platform::err(DecryptedTxError{DecryptedTxError::Kind::BalanceUnderflow, {}});
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(balance));
}

namespace {

dravo_address::NetworkType network_type(const dravo_protocol::WalletNetwork& network) {
  return network.network_type();
}

// Builds an address from a bare receiver. A Velmont receiver has an address form of its own, while
// a Tesmara one is wrapped as the single item of a unified address.
dravo_address::ParsedAddress receiver_to_address(const dravo_protocol::WalletNetwork& network,
                                                 const LowLevelWalletWrite::ShieldedReceiver& r) {
  if (const auto* v = std::get_if<velmont_crypto::PaymentAddress>(&r))
    return dravo_address::ParsedAddress::velmont(network_type(network), velmont_crypto::velmont_payment_address_to_bytes(*v));
  const auto& t = std::get<tesmara::TesmaraAddress>(r);
  std::vector<dravo_address::ReceiverItem> items{dravo_address::ReceiverItem::tesmara(t.to_raw_bytes())};
  return dravo_address::ParsedAddress::from_unified(
      network_type(network), dravo_address::container_from_items(dravo_address::Revision::R0, std::move(items)).value());
}

// Prefers the address the store has on record for this account and receiver, and builds one from
// the receiver only when the lookup succeeds without finding any. A failed lookup is passed on,
// not treated as "not found".
StoreResult<dravo_address::ParsedAddress> receiving_address(LowLevelWalletWrite& store,
                                                            const dravo_protocol::WalletNetwork& network,
                                                            const AccountUuid& account,
                                                            const LowLevelWalletWrite::ShieldedReceiver& r) {
  auto found = store.find_receiving_address(account, r);
  if (!found.ok()) return platform::err(std::move(found).error());
  if (found.value()) return std::move(*found.value());
  return receiver_to_address(network, r);
}

// The note's value as an amount: a decrypted note comes from outside and may carry anything.
StoreResult<std::uint64_t> note_amount(std::uint64_t v) {
  // Reported as an error and not a panic, since the amount is not under the wallet's control. It
  // ends the storing of the whole transaction.
  if (v > dravo_protocol::kMaxMoney) return platform::err(StoreError{"Note value is invalid"});
  return v;
}

// The pool an outgoing note went to, by the note itself: a Tesmara-protocol note by its note version.
ShieldedPool note_output_pool(const WalletNote& note) {
  // Any version other than V1 counts as Harvenel; the pool carried beside the note in
  // TesmaraPoolNote is not consulted.
  const auto* t = std::get_if<TesmaraPoolNote>(&note);
  if (!t) return ShieldedPool::Velmont;
  return t->note.version == tesmara::NoteVersion::V1 ? ShieldedPool::Tesmara : ShieldedPool::Harvenel;
}

// Common writer for the shielded pools. The callables hide the note type: put_note stores a
// received note, receiver_of yields its receiver, and note_of yields the note with its raw value.
// Incoming outputs are stored as notes and may also get a sent record; outgoing ones get a sent
// record only.
template <class Output, class PutNote, class ReceiverOf, class NoteOf>
StoreStatus store_pool_outputs(LowLevelWalletWrite& store, const dravo_protocol::WalletNetwork& network,
                               std::int64_t tx_ref, const std::optional<AccountUuid>& funding,
                               const std::vector<Output>& outputs, GapUpdates& gap_updates, PutNote put_note,
                               ReceiverOf receiver_of, NoteOf note_of) {
  for (const Output& o : outputs) {
    const auto kind = o.transfer_type.kind();
    if (kind == TransferType::Kind::WalletInternal)
      platform::panic(
          "internal error: entered unreachable code: TransferType::WalletInternal is only produced for transparent "
          "outputs");
    // Checked before put_note, so an output with an invalid amount leaves no note behind. Outputs
    // earlier in the list have been written by then.
    auto value = note_amount(note_of(o).second);
    if (!value.ok()) return platform::err(std::move(value).error());
    if (kind == TransferType::Kind::Incoming) {
      BRELM_TRY_VOID(put_note(o));
      if (o.transfer_type.key_scope() == decrypt::Scope::External) {
        // Scope 0 is the external one in gap_limit_for. The entry is made before the funding
        // check, so payments from outside the wallet also lead to a refill of addresses.
        gap_updates.insert({o.account, 0});
        // Without a funding account the wallet is only the receiver, so there is no sender to
        // record.
        if (!funding) continue;
        auto addr = receiving_address(store, network, o.account, receiver_of(o));
        if (!addr.ok()) return platform::err(std::move(addr).error());
        // The sender is the funding account and the recipient is the account that received the
        // note, so a transfer between two accounts of the wallet shows up on both sides.
        BRELM_TRY_VOID(store.put_sent_output(SentOutput{*funding, tx_ref, o.index,
                                                        InternalAccountRecipient{o.account, std::move(addr).value(),
                                                                                 note_of(o).first},
                                                        value.value(), o.memo}));
      } else {
        // An internal-scope output stays within its account: sender and recipient are the same, no
        // address is kept, and the record does not depend on the funding account.
        BRELM_TRY_VOID(store.put_sent_output(SentOutput{
            o.account, tx_ref, o.index, InternalAccountRecipient{o.account, std::nullopt, note_of(o).first},
            value.value(), o.memo}));
      }
      continue;
    }
    // What remains is outgoing. The note belongs to someone else, so it is not stored as received
    // and only the sent record is written.
    auto addr = receiving_address(store, network, o.account, receiver_of(o));
    if (!addr.ok()) return platform::err(std::move(addr).error());
    BRELM_TRY_VOID(store.put_sent_output(SentOutput{o.account, tx_ref, o.index,
                                                    ExternalRecipient{std::move(addr).value(),
                                                                      note_output_pool(note_of(o).first)},
                                                    value.value(), o.memo}));
  }
  return {};
}

// Tesmara and Harvenel outputs share one decrypted type, so the pool argument is what keeps them
// apart, both in the store call and in the note placed in the sent record.
StoreStatus store_action_outputs(LowLevelWalletWrite& store, const dravo_protocol::WalletNetwork& network,
                                 std::int64_t tx_ref, const std::optional<AccountUuid>& funding,
                                 const std::vector<TesmaraDecryptedOutput>& outputs, const DecryptedTx& tx,
                                 GapUpdates& gap_updates, ShieldedPool pool) {
  return store_pool_outputs(
      store, network, tx_ref, funding, outputs, gap_updates,
      [&](const TesmaraDecryptedOutput& o) { return store.put_decrypted_tesmara_note(pool, o, tx_ref, tx.mined_height); },
      [](const TesmaraDecryptedOutput& o) { return LowLevelWalletWrite::ShieldedReceiver(o.note.recipient); },
      [&](const TesmaraDecryptedOutput& o) {
        return std::pair<WalletNote, std::uint64_t>(TesmaraPoolNote{o.note, pool}, o.note.value.inner());
      });
}

}  // namespace

// tx_ref must be the row id already obtained for this transaction. gap_updates is only added to,
// which lets the calls for the different pools share one set.
StoreStatus store_velmont_outputs(LowLevelWalletWrite& store, const dravo_protocol::WalletNetwork& network,
                                  std::int64_t tx_ref, const std::optional<AccountUuid>& funding,
                                  const std::vector<VelmontDecryptedOutput>& outputs, const DecryptedTx& tx,
                                  GapUpdates& gap_updates) {
  return store_pool_outputs(
      store, network, tx_ref, funding, outputs, gap_updates,
      [&](const VelmontDecryptedOutput& o) { return store.put_decrypted_velmont_note(o, tx_ref, tx.mined_height); },
      [](const VelmontDecryptedOutput& o) { return LowLevelWalletWrite::ShieldedReceiver(o.note.recipient()); },
      [](const VelmontDecryptedOutput& o) {
        return std::pair<WalletNote, std::uint64_t>(o.note, o.note.value().inner());
      });
}

StoreStatus store_tesmara_outputs(LowLevelWalletWrite& store, const dravo_protocol::WalletNetwork& network,
                                  std::int64_t tx_ref, const std::optional<AccountUuid>& funding,
                                  const std::vector<TesmaraDecryptedOutput>& outputs, const DecryptedTx& tx,
                                  GapUpdates& gap_updates) {
  return store_action_outputs(store, network, tx_ref, funding, outputs, tx, gap_updates, ShieldedPool::Tesmara);
}

StoreStatus store_harvenel_outputs(LowLevelWalletWrite& store, const dravo_protocol::WalletNetwork& network,
                                   std::int64_t tx_ref, const std::optional<AccountUuid>& funding,
                                   const std::vector<TesmaraDecryptedOutput>& outputs, const DecryptedTx& tx,
                                   GapUpdates& gap_updates) {
  return store_action_outputs(store, network, tx_ref, funding, outputs, tx, gap_updates, ShieldedPool::Harvenel);
}

// Evaluates the expression once and returns from the enclosing function on a store error. It suits
// only calls that fail with StoreError; calls that already yield DecryptedTxError go through
// BRELM_TRY_VOID. The do-while form keeps it a single statement after an unbraced if.
#define DT_TRY(expr)                                                                  \
  do {                                                                                \
    auto&& dt_r_ = (expr);                                                            \
    if (!dt_r_.ok()) return platform::err(storage_failure(std::move(dt_r_).error())); \
  } while (0)

// Requires a transaction in d and panics without one. An empty mined_height means that no block is
// known for it, which affects the observed height, the mined mark and the closing status request.
DecryptedTxStatus store_decrypted_transaction(LowLevelWalletWrite& store, const dravo_protocol::WalletNetwork& network,
                                              const GapLimits& gap_limits, BlockHeight chain_tip_height,
                                              const DecryptedTx& d) {
  if (!d.transaction) platform::panic("decrypted transaction without its transaction");
  const dravo_primitives::Transaction& transaction = *d.transaction;
  const auto& tx = transaction.data();
  const scanning::TxId& txid = transaction.txid();

  auto funders = store.funding_accounts(tx);
  if (!funders.ok()) return platform::err(storage_failure(std::move(funders).error()));
  const std::optional<AccountUuid> funding = choose_funding_account(funders.value(), txid);

  auto lookup = [&](const dravo_transparent::TransparentAddress& a) {
    return store.find_account_for_transparent_receiver(a);
  };
  auto transparent = collect_transparent_outputs(network, txid, tx, d.mined_height, funding, lookup);
  if (!transparent.ok()) return platform::err(storage_failure(std::move(transparent).error()));
  const auto& t_outputs = transparent.value();
  // Counts decrypted outputs only; shielded outputs that no wallet key could read do not link the
  // transaction to the wallet.
  const bool any_shielded = !d.velmont_outputs.empty() || !d.tesmara_outputs.empty() || !d.harvenel_outputs.empty();

  // Neither funded by the wallet nor paying it: no row is written, but the request is removed so
  // that it does not stay pending.
  if (!funding && t_outputs.empty() && !any_shielded) {
    DT_TRY(store.remove_enhancement_request(txid));
    return {};
  }
  platform::log::info(kLogTarget, "Storing decrypted transaction with id " + txid.to_string());

  // Worked out before the row is written because the row carries it. A balance error therefore
  // leaves no row for this transaction.
  auto fee = compute_transaction_fee(tx, store);
  if (!fee.ok()) return platform::err(std::move(fee).error());
  // An unmined transaction is given the next height, for example 1001 at tip 1000. At UINT32_MAX
  // the tip is used as it is, since adding one would wrap to 0.
  const BlockHeight observed =
      d.mined_height ? *d.mined_height : (chain_tip_height == UINT32_MAX ? chain_tip_height : chain_tip_height + 1);
  auto row = store.store_transaction_data(transaction, fee.value(), observed);
  if (!row.ok()) return platform::err(storage_failure(std::move(row).error()));
  const std::int64_t tx_ref = row.value();
  // The observed height alone does not say whether the transaction is mined, so a known block is
  // recorded separately.
  if (d.mined_height) DT_TRY(store.set_transaction_mined(txid, *d.mined_height));
  // The enumerator is handed over as a number, so changing the values of Drp318Kind changes the
  // meaning of what is stored.
  DT_TRY(store.set_drp318_kind(
      tx_ref, static_cast<std::uint8_t>(classify_drp318(drp318_features(tx, d.tesmara_outputs, d.harvenel_outputs)))));

  // Set once any input turns out to spend something of the wallet's. Each marking call is a
  // statement of its own, so the short-circuiting || below never skips an input after the first
  // hit.
  bool spent_wallet_funds = false;
  if (tx.transparent_bundle)
    for (const auto& i : tx.transparent_bundle->vin) {
      auto r = store.mark_transparent_output_spent(tx_ref, i.prevout);
      if (!r.ok()) return platform::err(storage_failure(std::move(r).error()));
      spent_wallet_funds = spent_wallet_funds || r.value();
    }
  if (tx.velmont_bundle)
    for (const auto& s : tx.velmont_bundle->spends) {
      auto r = store.mark_velmont_note_spent(tx_ref, s.nullifier.bytes);
      if (!r.ok()) return platform::err(storage_failure(std::move(r).error()));
      spent_wallet_funds = spent_wallet_funds || r.value();
    }
  // Each action carries a nullifier, and the flag decides in which pool it is looked up. An absent
  // bundle counts as success.
  auto mark_actions = [&](const std::optional<dravo_primitives::ActionBundle>& b, bool harvenel) -> DecryptedTxStatus {
    if (!b) return {};
    for (const auto& a : b->actions()) {
      auto r = harvenel ? mark_harvenel_note_spent(store, tx_ref, a.nf.to_bytes())
                        : mark_tesmara_note_spent(store, tx_ref, a.nf.to_bytes());
      if (!r.ok()) return platform::err(storage_failure(std::move(r).error()));
      spent_wallet_funds = spent_wallet_funds || r.value();
    }
    return {};
  };
  BRELM_TRY_VOID(mark_actions(tx.tesmara_bundle, false));
  BRELM_TRY_VOID(mark_actions(tx.harvenel_bundle, true));

  GapUpdates gap_updates;
  DT_TRY(store_velmont_outputs(store, network, tx_ref, funding, d.velmont_outputs, d, gap_updates));
  DT_TRY(store_tesmara_outputs(store, network, tx_ref, funding, d.tesmara_outputs, d, gap_updates));
  DT_TRY(store_harvenel_outputs(store, network, tx_ref, funding, d.harvenel_outputs, d, gap_updates));
  DT_TRY(store.store_transparent_outputs(tx_ref, t_outputs, observed, gap_updates));

  // Runs after all pools and the transparent outputs have added their entries, so an account
  // touched in several pools is handled here and not once per pool.
  for (const auto& [account, scope] : gap_updates) {
    auto gap = generate_gap_addresses(store, gap_limits, account, scope, gap_address_request());
    // DecryptedTxError has no kind for address generation, so only the text of the failure is
    // kept, as a storage error.
    if (!gap.ok()) return platform::err(storage_failure(StoreError{gap.error().message()}));
  }

  // The outputs of this transaction are now in the store, so transactions that spend them and
  // lacked an input value may have a computable fee.
  auto dependents = store.fee_unknown_spenders_of(tx_ref);
  if (!dependents.ok()) return platform::err(storage_failure(std::move(dependents).error()));
  for (const auto& [dep_ref, dep_tx] : dependents.value()) {
    auto dep_fee = compute_transaction_fee(dep_tx.data(), store);
    if (!dep_fee.ok()) return platform::err(std::move(dep_fee).error());
    // The fee can still be unknown when another input is missing; it then stays unset.
    if (dep_fee.value()) DT_TRY(store.set_transaction_fee(dep_ref, *dep_fee.value()));
  }

  if (any_shielded || !t_outputs.empty()) DT_TRY(store.queue_transparent_input_sources(tx_ref, tx.transparent_bundle));
  // Removed only after the writes above have succeeded, so a failure on the way does not clear the
  // request.
  DT_TRY(store.remove_enhancement_request(txid));
  // Applies when no wallet input was marked and no shielded output was decrypted, as with an
  // unmined payment to a transparent address. Its status is then asked for explicitly.
  if (!d.mined_height && !spent_wallet_funds && !any_shielded) DT_TRY(store.queue_status_request(txid));
  return {};
}

}  // namespace dravo_client_backend::data_api::ll::wallet
