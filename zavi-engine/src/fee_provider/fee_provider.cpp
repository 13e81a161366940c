// The fee provider: quote, canonical payload length, carrier result, "provide-fee" and "verify-fee".
#include "zavi_engine/fee_provider.hpp"

#include <algorithm>

#include "brelm_token_primitives/token_keys.hpp"
#include "platform/hex.hpp"
#include "zavi_engine/carrier.hpp"
#include "zavi_engine/envelope.hpp"
#include "zavi_engine/private_payment.hpp"

namespace zavi_engine::fee_provider {

using platform::err;
using platform::json::JsonValue;
using platform::json::json_string;
using platform::json::json_uint;

namespace {

template <class T>
using ProviderResult = platform::Result<T, FeeProviderError>;

ProviderResult<std::vector<std::uint8_t>> decode_provider_hex(const std::string& text) {
  auto bytes = platform::hex_decode(text);
  if (!bytes) return err(FeeProviderError(fee_provider_error::Hex{bytes.error()}));
  return std::move(bytes).value();
}

// Overwrites the first member of that name where it stands, or appends a new one. Setting "script"
// on a reply that already has it therefore does not leave two members with the same name.
void set_member(JsonValue& object, std::string name, JsonValue value) {
  for (auto& m : object.object)
    if (m.first == name) {
      m.second = std::move(value);
      return;
    }
  object.object.emplace_back(std::move(name), std::move(value));
}

// 1000 × (⌈(L + 15) / 34⌉ + 2): the provider always prices two fee actions.
platform::Result<std::uint64_t, FeeError> provider_fee(std::uint64_t len) { return carrier_fee(len, 2); }

}  // namespace

TransferResult<FeeChoice> provider_fee_quote(const Request& r, const BtcWalletState& state, std::uint64_t len) {
  return select_brelm_fee_inputs(r, state, len);
}

// Measures the payload carried by the script, not the script itself: the script is classified, the
// payload encoded again and its bytes counted. provide_fee prices with the same two encoders, so
// its price and this length refer to the same bytes. A script of another class is refused.
ProviderResult<std::uint64_t> carrier_payload_len(std::span<const std::uint8_t> script) {
  carrier::Classified c = carrier::classify_output_script(script, true);
  if (auto* e = std::get_if<carrier::ClassifyError>(&c)) return err(FeeProviderError(fee_provider_error::Classify{*e}));
  if (auto* t = std::get_if<brelm_zavi::UtxoTransferPayload>(&c)) {
    auto bytes = encode_transfer_envelope(transfer_record(*t));
    if (!bytes) return err(FeeProviderError(fee_provider_error::TransferWire{bytes.error()}));
    return std::uint64_t{bytes->size()};
  }
  if (auto* p = std::get_if<brelm_zavi::PrivatePoolPayload>(&c)) {
    auto bytes = encode_private_payload(*p);
    if (!bytes) return err(FeeProviderError(fee_provider_error::PoolWire{bytes.error()}));
    return std::uint64_t{bytes->size()};
  }
  return err(FeeProviderError(fee_provider_error::Script{}));
}

// k is the number of notes to spend, taken from the front of state.fee_notes. With k at zero no
// carrier is built and the answer gets the bare script; otherwise it gets the carrier transaction
// as "raw" and its "txid", without a "script" member.
ProviderResult<JsonValue> attach_carrier_result(JsonValue answer, const BtcWalletState& state,
                                                std::span<const std::uint8_t> seed, std::size_t k, std::uint64_t fee,
                                                std::uint32_t expiry_height, std::span<const std::uint8_t> script) {
  if (k == 0) {
    set_member(answer, "script", json_string(platform::hex_encode(script)));
    return answer;
  }
  // This has to come before the span below, which would otherwise reach past the end of the
  // vector.
  if (k > state.fee_notes.size()) return err(FeeProviderError(fee_provider_error::Notes{}));
  auto raw = carrier::build_carrier(seed, state.brelm_tree.get(),
                                    std::span<const std::vector<std::uint8_t>>(state.fee_notes.data(), k), fee,
                                    expiry_height, script);
  if (!raw) return err(FeeProviderError(fee_provider_error::Carrier{std::move(raw).error()}));
  // The carrier is read back from its own bytes before it is handed out. The txid then belongs to
  // exactly what "raw" holds, and a result the strict reader refuses becomes an error.
  auto tx = carrier::read_strict(raw.value());
  if (!tx) return err(FeeProviderError(fee_provider_error::Carrier{std::move(tx).error()}));
  set_member(answer, "raw", json_string(platform::hex_encode(raw.value())));
  set_member(answer, "txid", json_string(tx->hash().to_hex()));
  return answer;
}

// Sets the script whether or not a carrier follows, so a reply with k above zero carries "script",
// "raw" and "txid" together.
ProviderResult<JsonValue> finish_btc_build(JsonValue reply, const BtcWalletState& state,
                                           std::span<const std::uint8_t> seed, std::size_t k, std::uint64_t fee,
                                           std::uint32_t expiry_height, std::span<const std::uint8_t> script) {
  set_member(reply, "script", json_string(platform::hex_encode(script)));
  if (k == 0) return reply;
  return attach_carrier_result(std::move(reply), state, seed, k, fee, expiry_height, script);
}

// Gives the receiver in its encoded text form, which provide_fee can compare directly with the
// address in the offer.
platform::Result<std::string, brelm_token_primitives::TokenKeyError> token_receiver_from_key(
    std::span<const std::uint8_t> key) {
  auto raw = brelm_token_primitives::token_receiver_from_secret(key);
  if (!raw) return err(std::move(raw).error());
  return brelm_token_primitives::harvenel_receiver_codec(raw.value());
}

// Works in four steps: match the request against the session, decode and classify the script, run
// the checks for its payload type, which set fee and expiry, and then apply the shared limits
// before choosing notes and building the carrier. The notes are touched last, so a refused request
// builds nothing.
ProviderResult<JsonValue> provide_fee(const Request& r, std::span<const std::uint8_t> seed, const BtcWalletState& session) {
  if (!r.provider) return err(FeeProviderError(fee_provider_error::MissingTerms{}));
  const Offer& offer = *r.provider;
  const std::uint32_t h = session.scan_height;
  // Without this check h + 1 would wrap to zero and the height and expiry tests below would
  // compare against the wrong block.
  if (h == 0xFFFFFFFFu) return err(FeeProviderError(fee_provider_error::HeightOverflow{}));
  const std::uint32_t next = h + 1;
  // The height must equal the session's scan height; being close is not enough. An absent height
  // or policy id is treated like a wrong one, and an offer of zero sats or a zero limit is
  // refused.
  if (!r.height || *r.height != h || !r.policy_id || *r.policy_id != platform::hex_encode(production_policy_id()) ||
      offer.sats == 0 || offer.limit == 0 || r.wallet != "brelm")
    return err(FeeProviderError(fee_provider_error::TermsMismatch{}));
  if (!r.relay_payload) return err(FeeProviderError(fee_provider_error::MissingScript{}));
  auto script = decode_provider_hex(*r.relay_payload);
  if (!script) return err(std::move(script).error());
  // The checks below run on this copy, for the block after the scan height, and not on the session
  // that was passed in.
  BtcWalletState state = session;
  if (auto spv = ensure_spv_view(state, next); !spv) return err(FeeProviderError(fee_provider_error::Spv{spv.error()}));

  carrier::Classified c = carrier::classify_output_script(script.value(), true);
  if (auto* e = std::get_if<carrier::ClassifyError>(&c)) return err(FeeProviderError(fee_provider_error::Classify{*e}));
  std::uint64_t fee = 0;
  std::uint32_t expiry = 0;
  if (auto* t = std::get_if<brelm_zavi::UtxoTransferPayload>(&c)) {
    const TransferRecord record = transfer_record(*t);
    // Builds the script again from the decoded record and requires the same bytes. A script that
    // classifies but is written differently is refused, so the payload that is checked and priced
    // is the one that gets carried.
    auto again = transfer_carrier_script(record);
    if (!again) return err(FeeProviderError(fee_provider_error::TransferWire{again.error()}));
    if (again.value() != script.value()) return err(FeeProviderError(fee_provider_error::Transfer{}));
    // first(64) is undefined on a shorter span, so the length is tested before the keys are
    // derived.
    if (seed.size() < 64) return err(FeeProviderError(fee_provider_error::SeedLength{}));
    auto owners = derive_owner_keys(seed.first(64));
    if (!owners) return err(FeeProviderError(fee_provider_error::OwnerKeys{std::move(owners).error()}));
    const KeyHash& first = owners.value()[0].hash;
    if (tm_address(first) != offer.address) return err(FeeProviderError(fee_provider_error::Reimbursement{}));
    // The reimbursement must be one output to the first owner key for exactly the offered amount.
    // With an offer of 700, outputs of 300 and 400 to that key do not count, and neither does one
    // of 701.
    const bool paid = std::any_of(t->outputs.begin(), t->outputs.end(), [&](const brelm_zavi::PublicOutput& o) {
      return o.key_hash == first && o.amount == offer.sats;
    });
    if (!paid) return err(FeeProviderError(fee_provider_error::Reimbursement{}));
    // An envelope that expires before the carrier's block is outside the provider's terms; the chain
    // would call it expired, but the provider answers with its own window.
    if (t->expiry < next) return err(FeeProviderError(fee_provider_error::TermsExceeded{}));
    // The chain's own transfer rule at the carrier's height, on this request's copy of the state.
    if (auto checked = check_btc_transaction(state, next, *t); !checked)
      return err(FeeProviderError(fee_provider_error::Ledger{checked.error()}));
    auto envelope = encode_transfer_envelope(record);
    if (!envelope) return err(FeeProviderError(fee_provider_error::TransferWire{envelope.error()}));
    // The price follows from the encoded envelope's length. By the formula at provider_fee, 500
    // bytes give ⌈515 / 34⌉ = 16, plus 2 is 18, so the fee is 18000.
    auto priced = provider_fee(envelope->size());
    if (!priced) return err(FeeProviderError(fee_provider_error::Fee{std::move(priced).error()}));
    fee = priced.value();
    expiry = t->expiry;
  } else if (auto* p = std::get_if<brelm_zavi::PrivatePoolPayload>(&c)) {
    auto again = wrap_private_payload_script(*p);
    if (!again) return err(FeeProviderError(fee_provider_error::PoolWire{again.error()}));
    if (again.value() != script.value()) return err(FeeProviderError(fee_provider_error::PrivatePayment{}));
    // The private branch ties the offer to this seed through the token receiver, where the
    // transfer branch uses the address of the first owner key.
    auto receiver = token_receiver_from_key(seed);
    if (!receiver) return err(FeeProviderError(fee_provider_error::Receiver{std::move(receiver).error()}));
    if (receiver.value() != offer.address) return err(FeeProviderError(fee_provider_error::PrivatePayment{}));
    auto payload = encode_private_payload(*p);
    if (!payload) return err(FeeProviderError(fee_provider_error::PoolWire{payload.error()}));
    auto priced = provider_fee(payload->size());
    if (!priced) return err(FeeProviderError(fee_provider_error::Fee{std::move(priced).error()}));
    fee = priced.value();
    // The payload names its own fee, and it has to equal the computed price; paying more is
    // refused just as paying less is. The same fee is then passed to the payment check.
    if (fee > offer.limit || p->fee != fee) return err(FeeProviderError(fee_provider_error::Price{}));
    if (!state.spv) return err(FeeProviderError(fee_provider_error::Inactive{}));
    if (auto checked = private_pool::check_private_payment(state, *p, fee, next); !checked)
      return err(FeeProviderError(fee_provider_error::Payment{HeldError(std::move(checked).error())}));
    // The seed is used to get the note values out of the proof. One note must be worth exactly
    // offer.sats; several that add up to it do not count.
    auto notes = private_pool::payment_token_note_values(seed, p->proof);
    if (!notes) return err(FeeProviderError(fee_provider_error::PaymentNotes{std::move(notes).error()}));
    if (std::find(notes->begin(), notes->end(), offer.sats) == notes->end())
      return err(FeeProviderError(fee_provider_error::Reimbursement{}));
    expiry = p->expiry;
  } else {
    return err(FeeProviderError(fee_provider_error::Script{}));
  }
  // The last accepted expiry is 40 blocks after the carrier's block, capped at the largest height
  // so that the addition cannot wrap. At scan height 1000, next is 1001 and expiries from 1001 to
  // 1041 pass, both ends included.
  const std::uint32_t last = next > 0xFFFFFFFFu - 40 ? 0xFFFFFFFFu : next + 40;
  // Applies to both payload types. For a transfer this is the first time the fee is held against
  // the offer's limit; the private branch has already done so.
  if (expiry < next || expiry > last || fee > offer.limit) return err(FeeProviderError(fee_provider_error::TermsExceeded{}));
  auto len = carrier_payload_len(script.value());
  if (!len) return err(std::move(len).error());
  auto own = select_fee_notes(state.fee_notes, len.value());
  if (!own) return err(FeeProviderError(fee_provider_error::Fee{std::move(own).error()}));
  // The price assumed two fee actions. If the notes chosen from the provider's own holdings lead
  // to a different fee, the request is refused and the quoted price is not changed.
  if (own->fee != fee) return err(FeeProviderError(fee_provider_error::MoreInputs{}));
  JsonValue answer = platform::json::json_object({{"expiry_height", json_uint(expiry)}, {"fee_units", json_uint(fee)}});
  return attach_carrier_result(std::move(answer), state, seed, own->notes, fee, expiry, script.value());
}

// Checks a carrier that a provider returned. Here relay_payload holds the carrier transaction and
// script holds the payload script it should carry, whereas provide_fee expects the script in
// relay_payload.
ProviderResult<JsonValue> verify_fee(const Request& r) {
  if (!r.relay_payload) return err(FeeProviderError(fee_provider_error::MissingCarrier{}));
  auto tx = decode_provider_hex(*r.relay_payload);
  if (!tx) return err(std::move(tx).error());
  if (!r.script) return err(FeeProviderError(fee_provider_error::MissingScript{}));
  auto script = decode_provider_hex(*r.script);
  if (!script) return err(std::move(script).error());
  auto terms = carrier::check_provided_carrier(tx.value(), script.value());
  // The result has two layers: an error when the check itself fails, and an empty value, tested
  // next, when the transaction is not a carrier for this script.
  if (!terms) return err(FeeProviderError(fee_provider_error::Carrier{std::move(terms).error()}));
  if (!terms.value()) return err(FeeProviderError(fee_provider_error::WrongCarrier{}));
  // Units and expiry height must both be given and equal what the carrier really contains; leaving
  // one out counts as a mismatch.
  if (!r.units || *r.units != terms.value()->fee || !r.expiry_height || *r.expiry_height != terms.value()->expiry_height)
    return err(FeeProviderError(fee_provider_error::FeeOrExpiry{}));
  auto read = carrier::read_strict(tx.value());
  if (!read) return err(FeeProviderError(fee_provider_error::Carrier{std::move(read).error()}));
  return platform::json::json_object({{"txid", json_string(read->hash().to_hex())}});
}

}  // namespace zavi_engine::fee_provider
