// The final check of built transactions against the request and the account's own key, then the
// broadcast in step order.
#include "verify_and_broadcast.hpp"

#include <utility>

#include "dravo_address/unified.hpp"
#include "dravo_keys/address.hpp"
#include "kirrow_chain/follow/catch_up.hpp"
#include "kirrow_core/i18n/i18n.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"

namespace kirrow_core::payments {

namespace {

namespace da = dravo_client_backend::data_api;
using dravo_transparent::TransparentAddress;

constexpr std::string_view kPaymentsTarget = "kirrow_core::payments";
constexpr int kGeneral = -1;
constexpr int kBadParameter = -8;
constexpr int kMiscError = -4;
constexpr int kWalletError = -20;

// `output` is either an encoded address or, when the script has no address form, a text such as
// "output index 2".
std::string not_derived(const std::string& output) {
  return i18n::localize("err-transparent-output-not-wallet-derived", {{"output", output}});
}
std::string payment_missing(const std::string& address) {
  return i18n::localize("err-transparent-payment-missing", {{"address", address}});
}

// Whether `address` is the P2PKH address the account's key derives at the store's place for it.
platform::Result<bool, SendCheckError> derived_from_key(const TransparentAddress& address,
                                                     const dravo_transparent::TransparentAccountPubKey* key,
                                                     SendCheckStore& store, const da::AccountUuid& account) {
  // The store only says where the address should sit; the key then has to produce the same address
  // at that place. A store error is passed up, while every other obstacle counts as "not derived".
  auto meta = store.transparent_address_metadata(account, address);
  if (!meta.ok()) return platform::err(meta.error());
  // Also guards the dereference of `key` below, which may be null.
  if (!meta.value() || !key || address.kind != TransparentAddress::Kind::PublicKeyHash) return false;
  // External becomes 0, internal 1 and any other scope 2, the numbers the derivation below takes.
  const std::uint32_t scope = meta.value()->scope == da::KeyScope::External   ? 0
                              : meta.value()->scope == da::KeyScope::Internal ? 1
                                                                                                : 2;
  auto ivk = dravo_transparent::derive_transparent_scope_ivk(*key, *dravo_transparent::TransparentKeyScope::custom(scope));
  // An index that is not valid for a non-hardened child gives no value here, and the address then
  // counts as not derived.
  auto index = drp32::NonHardenedChildIndex::try_from_u32(meta.value()->index);
  if (!ivk.ok() || !index) return false;
  auto derived = dravo_transparent::transparent_address_from_pubkey(ivk.value(), *index);
  return derived.ok() && derived.value() == address;
}

}  // namespace

// The single `txid` key appears only when it is set, and it brings its own trailing comma. Two ids
// "a" and "b" give `"txids":["a","b"]`, and none gives an empty list. Ids are written unescaped
// because they are plain hex, whereas the pending note can carry the node's own text and goes
// through the JSON writer.
std::string SendResult::to_json() const {
  std::string out = "{";
  if (txid) out += "\"txid\":\"" + *txid + "\",";
  out += "\"txids\":[";
  for (std::size_t i = 0; i < txids.size(); ++i) out += (i ? ",\"" : "\"") + txids[i] + "\"";
  out += "],\"broadcast\":";
  out += broadcast ? "true" : "false";
  if (pending) {
    platform::json::JsonWriter w;
    w.string(*pending);
    out += ",\"pending\":" + w.str();
  }
  return out + "}";
}

// Lists the address and amount of each payment the step makes from the transparent pool. Equal
// payments are not merged: two payments of 5 to one address give two entries, and so call for two
// outputs.
platform::Result<std::vector<ExpectedPayment>, PaymentRpcError> proposal_step_transparent_payments(
    const dravo_client_backend::ProposalStep& step, const dravo_protocol::WalletNetwork& network) {
  std::vector<ExpectedPayment> list;
  for (const auto& [index, pool] : step.pool_by_payment) {
    // Payments in other pools create no transparent output for them, so there is nothing to
    // compare.
    if (pool.kind != dravo_client_backend::ValuePool::Kind::Transparent) continue;
    auto it = step.request.find(index);
    if (it == step.request.end())
      return platform::err(PaymentRpcError{kMiscError, "Internal error: proposal step references a nonexistent payment."});
    if (!it->second.amount)
      return platform::err(PaymentRpcError{kMiscError, "Internal error: proposal step payment has no amount."});
    // Fails for an address that does not belong to the wallet's network, which ends the whole
    // check with a bad parameter error.
    auto converted = dravo_keys::convert_address_for_network(it->second.recipient, network.network_type());
    if (!converted.ok()) return platform::err(PaymentRpcError{kBadParameter, converted.error().message()});
    TransparentAddress address;
    if (const auto* t = std::get_if<TransparentAddress>(&converted.value())) {
      address = *t;
    } else if (const auto* tex = std::get_if<dravo_keys::TexAddress>(&converted.value())) {
      // A TEX address is paid through an ordinary P2PKH output with the same hash, so that is the
      // form the built output will decode to.
      address = TransparentAddress::public_key_hash(tex->hash);
    } else if (const auto* ua = std::get_if<dravo_keys::UnifiedAddress>(&converted.value())) {
      // Only the transparent receiver can match an output; a unified address without one
      // contradicts the pool chosen for this payment.
      if (!ua->transparent)
        return platform::err(PaymentRpcError{
            kMiscError, "Internal error: transparent-pool payment to a unified address without a transparent receiver."});
      address = *ua->transparent;
    } else {
      return platform::err(
          PaymentRpcError{kMiscError, "Internal error: transparent-pool payment to a non-transparent address."});
    }
    list.push_back({address, it->second.amount->value()});
  }
  return list;
}

platform::Result<SendResult, PaymentRpcError> verify_and_broadcast(
    const std::vector<dravo_primitives::TxId>& txids, const dravo_client_backend::Proposal& proposal,
    const dravo_transparent::TransparentAccountPubKey* transparent_key, const da::AccountUuid& account,
    SendCheckStore& store, const dravo_protocol::WalletNetwork& network, const BroadcastSettings& settings) {
  // All transactions are checked before the first is sent, so a mismatch in a later step cannot
  // leave an earlier one already broadcast.
  auto kept = verify_sends(txids, proposal, transparent_key, account, store, network);
  if (!kept.ok()) return platform::err(std::move(kept).error());
  return broadcast_sends(txids, kept.value(), settings);
}

platform::Result<std::vector<dravo_primitives::Transaction>, PaymentRpcError> verify_sends(
    const std::vector<dravo_primitives::TxId>& txids, const dravo_client_backend::Proposal& proposal,
    const dravo_transparent::TransparentAccountPubKey* transparent_key, const da::AccountUuid& account,
    SendCheckStore& store, const dravo_protocol::WalletNetwork& network) {
  // One list per step, in step order. `txids` must be in that same order, because transaction i is
  // compared with list i.
  std::vector<std::vector<ExpectedPayment>> expected;
  for (const auto& step : proposal.steps()) {
    auto payments = proposal_step_transparent_payments(step, network);
    if (!payments.ok()) return platform::err(payments.error());
    expected.push_back(std::move(payments).value());
  }
  // Equal sizes are what make indexing `expected` by transaction position valid in the loop below.
  if (expected.size() != txids.size())
    return platform::err(
        PaymentRpcError{kMiscError, "Internal error: built transaction count does not match proposal step count."});

  std::vector<dravo_primitives::Transaction> kept;
  for (std::size_t step = 0; step < txids.size(); ++step) {
    // A failed read and a transaction the wallet does not hold are separate errors with separate
    // codes.
    auto read = store.read_transaction(txids[step]);
    if (!read.ok()) return platform::err(PaymentRpcError{kWalletError, "Failed to get transaction: " + read.error().message()});
    if (!read.value())
      return platform::err(PaymentRpcError{kMiscError, "Wallet does not contain transaction " + txids[step].to_string()});
    const auto& tx = *read.value();
    // A working copy that shrinks as outputs are matched; whatever is left at the end was not
    // paid.
    auto wanted = expected[step];
    const auto& bundle = tx->transparent_bundle;
    // A transaction without a transparent bundle counts as having no outputs, so a transparent
    // payment expected of it is reported missing below.
    const std::size_t n = bundle ? bundle->vout.size() : 0;
    for (std::size_t i = 0; i < n; ++i) {
      const auto& out = bundle->vout[i];
      // An output whose script has no address form can be neither matched nor derived, so it fails
      // the check at once.
      auto address = dravo_transparent::address_from_script(out.script_pubkey.bytes);
      if (!address) return platform::err(PaymentRpcError{kMiscError, not_derived("output index " + std::to_string(i))});
      // Address and amount must both agree. If 5 was to go to an address and the output pays it 6,
      // this finds nothing and the output has to pass the key check instead.
      auto match = std::find_if(wanted.begin(), wanted.end(), [&](const ExpectedPayment& e) {
        return e.address == *address && e.value == out.value;
      });
      if (match != wanted.end()) {
        // The last entry takes the matched one's place.
        *match = wanted.back();
        // Removing the entry lets each expected payment be met by one output only. From [A, B, C],
        // matching A leaves [C, B]; order does not matter to the search.
        wanted.pop_back();
        continue;
      }
      // An output that is no expected payment is accepted only if the account's own key derives
      // its address, as with change. Anything else would pay somebody the request did not name.
      auto derived = derived_from_key(*address, transparent_key, store, account);
      if (!derived.ok()) return platform::err(PaymentRpcError{kWalletError, derived.error().message()});
      if (!derived.value())
        return platform::err(
            PaymentRpcError{kMiscError, not_derived(dravo_transparent::encode_transparent_address(*address, network))});
    }
    // Only one missing payment is named, and after the removals above it need not be the first one
    // in the request.
    if (!wanted.empty())
      return platform::err(PaymentRpcError{
          kMiscError, payment_missing(dravo_transparent::encode_transparent_address(wanted.front().address, network))});
    // Kept in the order of `txids`, which is also the order of the broadcast.
    kept.push_back(tx);
  }
  return kept;
}

platform::Result<SendResult, PaymentRpcError> broadcast_sends(const std::vector<dravo_primitives::TxId>& txids,
                                                              const std::vector<dravo_primitives::Transaction>& kept,
                                                              const BroadcastSettings& settings) {
  std::optional<std::string> pending_note;
  // With broadcasting turned off, `settings.send` is not called and the result lists the ids
  // alone.
  if (settings.broadcast) {
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const auto& tx = kept[i];
      auto sent = settings.send(tx);
      // Failures split in two here: one that is not a final refusal ends the loop but lets the
      // send succeed with a note, while a final refusal fails it further down.
      if (!sent.ok() && !sent.error().refused) {
        // The transactions are stored and hold their inputs: the running wallet hands them to the node
        // once it answers again, or takes them. Failing the send here would invite a second payment.
        pending_note = "the node did not take transaction " + kept[i].txid().to_string() +
                       (sent.error().unanswered ? " (no answer: " : " on its current chain (") + sent.error().text +
                       "); it stays pending with its inputs held until it is mined, conflicted or expired, and is "
                       "sent again after each block";
        // Warns about the failed transaction and all those after it, since the loop stops here. If
        // the second of three fails, the first has been sent, and the second and third are each
        // logged as stored.
        for (std::size_t j = i; j < kept.size(); ++j) {
          const std::string id = kept[j].txid().to_string();
          platform::log::warn(kPaymentsTarget,
                              sent.error().unanswered
                                  ? "The node could not be reached; transaction " + id +
                                        " is stored and will be sent when the node is back: " + sent.error().text
                                  : "The node did not take transaction " + id +
                                        " this time; it is stored and will be sent again: " + sent.error().text);
        }
        break;
      }
      // Only a final refusal gets this far. Later transactions are not tried, but those before it
      // have already gone to the node.
      if (!sent.ok()) {
        PaymentRpcError e{kMiscError, "SendTransaction: Transaction commit failed:: chain backend error: " + sent.error().text,
                          std::nullopt};
        // Names the refused transaction along with the node's text, so a caller can tell which of
        // several it was.
        if (sent.error().refused) e.refused = NodeRefusal{tx.txid(), sent.error().text};
        return platform::err(std::move(e));
      }
      // The node took it; an answer that names no transaction is no answer to rely on.
      if (!kirrow_chain::follow::hash32_from_display_hex(sent.value()))
        return platform::err(PaymentRpcError{kGeneral, "Failed to decode txid", std::nullopt});
    }
  }
  SendResult result;
  for (const auto& id : txids) result.txids.push_back(id.to_string());
  // A send of several steps leaves `txid` empty, and its callers have to read the list.
  if (txids.size() == 1) result.txid = result.txids.front();
  // This repeats the setting, not the outcome: it is true even when the node took nothing, and
  // then `pending` tells the difference.
  result.broadcast = settings.broadcast;
  result.pending = std::move(pending_note);
  return result;
}

}  // namespace kirrow_core::payments
