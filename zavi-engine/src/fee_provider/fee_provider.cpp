// The fee provider: quote, canonical payload length, carrier result, "provide-fee" and "verify-fee".
#include "zavi_engine/fee_provider.hpp"

#include <algorithm>
#include <set>

#include "brelm_token_primitives/token_keys.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "platform/error_text.hpp"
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

std::string pool_text(brelm_zavi::PoolWireError e) { return "invalid private BTC payload: " + std::string(brelm_zavi::name(e)); }

Result<std::vector<std::uint8_t>> decode_hex(const std::string& text) {
  auto bytes = platform::hex_decode(text);
  if (!bytes) return err(bytes.error().message());
  return std::move(bytes).value();
}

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

Result<FeeChoice> provider_fee_quote(const Request& r, const BtcWalletState& state, std::uint64_t len) {
  return select_brelm_fee_inputs(r, state, len);
}

Result<std::uint64_t> carrier_payload_len(std::span<const std::uint8_t> script) {
  carrier::Classified c = carrier::classify_output_script(script, true);
  if (auto* e = std::get_if<carrier::ClassifyError>(&c)) return err(e->message());
  if (auto* t = std::get_if<brelm_zavi::UtxoTransferPayload>(&c)) {
    auto bytes = encode_transfer_envelope(transfer_record(*t));
    if (!bytes) return err(brelm_zavi::message(bytes.error()));
    return std::uint64_t{bytes->size()};
  }
  if (auto* p = std::get_if<brelm_zavi::PrivatePoolPayload>(&c)) {
    auto bytes = encode_private_payload(*p);
    if (!bytes) return err(pool_text(bytes.error()));
    return std::uint64_t{bytes->size()};
  }
  return err(std::string("invalid BTC script"));
}

Result<JsonValue> attach_carrier_result(JsonValue answer, const BtcWalletState& state, std::span<const std::uint8_t> seed,
                                        std::size_t k, std::uint64_t fee, std::uint32_t expiry_height,
                                        std::span<const std::uint8_t> script) {
  if (k == 0) {
    set_member(answer, "script", json_string(platform::hex_encode(script)));
    return answer;
  }
  if (k > state.fee_notes.size()) return err(std::string("insufficient private BRELM to pay the BTC network fee"));
  auto raw = carrier::build_carrier(seed, state.brelm_tree.get(),
                                    std::span<const std::vector<std::uint8_t>>(state.fee_notes.data(), k), fee,
                                    expiry_height, script);
  if (!raw) return err(raw.error().message());
  auto tx = carrier::read_strict(raw.value());
  if (!tx) return err(tx.error().message());
  set_member(answer, "raw", json_string(platform::hex_encode(raw.value())));
  set_member(answer, "txid", json_string(tx->hash().to_hex()));
  return answer;
}

Result<JsonValue> finish_btc_build(JsonValue reply, const BtcWalletState& state, std::span<const std::uint8_t> seed,
                                   std::size_t k, std::uint64_t fee, std::uint32_t expiry_height,
                                   std::span<const std::uint8_t> script) {
  set_member(reply, "script", json_string(platform::hex_encode(script)));
  if (k == 0) return reply;
  return attach_carrier_result(std::move(reply), state, seed, k, fee, expiry_height, script);
}

Result<std::string> token_receiver_from_key(std::span<const std::uint8_t> key) {
  auto raw = brelm_token_primitives::token_receiver_from_secret(key);
  if (!raw) return err(raw.error().message());
  return platform::as_text_error(brelm_token_primitives::harvenel_receiver_codec(raw.value()));
}

Status check_transfer_at(const BtcWalletState& state, const brelm_zavi::UtxoTransferPayload& t, std::uint32_t) {
  // The expiry is the caller's window check; here only what the ledger decides.
  const brelm_zavi::CompiledBtcPolicy& view = state.spv ? state.spv->first : state.ledger;
  std::set<brelm_zavi::Hash32> seen;
  const brelm_zavi::Hash32 digest = brelm_zavi::utxo_transfer_digest(t, brelm_zavi::private_pool_id());
  unsigned __int128 in = 0, out = 0;
  for (const auto& input : t.inputs) {
    if (!seen.insert(input.utxo_id).second) return err(std::string("BTC: Shape"));
    const brelm_zavi::ZaviUtxo* utxo = view.utxos.find(input.utxo_id);
    if (!utxo) return err(std::string("BTC: MissingInput"));
    if (!brelm_zavi::input_authorizes_vartime(input.public_key, input.signature, utxo->owner, digest))
      return err(std::string("BTC: Owner"));
    in += utxo->amount;
  }
  for (const auto& o : t.outputs) {
    if (o.amount < 1 || o.amount > kMaxSats) return err(std::string("BTC: Amount"));
    out += o.amount;
  }
  if (in != out) return err(std::string("BTC: Conservation"));
  return {};
}

Status check_private_payment(const BtcWalletState& state, const brelm_zavi::PrivatePoolPayload& p, std::uint64_t fee,
                             std::uint32_t height) {
  return private_pool::check_private_payment(state, p, fee, height);
}

Result<std::vector<std::uint64_t>> decrypt_payment_token_notes(std::span<const std::uint8_t> seed,
                                                             std::span<const std::uint8_t> bundle) {
  return private_pool::payment_token_note_values(seed, bundle);
}

Result<JsonValue> provide_fee(const Request& r, std::span<const std::uint8_t> seed, const BtcWalletState& session) {
  if (!r.provider) return err(std::string("missing provider terms"));
  const Offer& offer = *r.provider;
  const std::uint32_t h = session.scan_height;
  if (h == 0xFFFFFFFFu) return err(std::string("height overflow"));
  const std::uint32_t next = h + 1;
  if (!r.height || *r.height != h || !r.policy_id || *r.policy_id != platform::hex_encode(production_policy_id()) ||
      offer.sats == 0 || offer.limit == 0 || r.wallet != "brelm")
    return err(std::string("provider terms mismatch"));
  if (!r.relay_payload) return err(std::string("missing script"));
  auto script = decode_hex(*r.relay_payload);
  if (!script) return err(std::move(script).error());
  BtcWalletState state = session;
  if (auto spv = ensure_spv_view(state, next); !spv) return err(spv.error().message());

  carrier::Classified c = carrier::classify_output_script(script.value(), true);
  if (auto* e = std::get_if<carrier::ClassifyError>(&c)) return err(e->message());
  std::uint64_t fee = 0;
  std::uint32_t expiry = 0;
  if (auto* t = std::get_if<brelm_zavi::UtxoTransferPayload>(&c)) {
    const TransferRecord record = transfer_record(*t);
    auto again = transfer_carrier_script(record);
    if (!again) return err(brelm_zavi::message(again.error()));
    if (again.value() != script.value()) return err(std::string("invalid transfer"));
    if (seed.size() < 64) return err(std::string("failed to fill whole buffer"));
    auto owners = derive_owner_keys(seed.first(64));
    if (!owners) return err(owners.error().message());
    const KeyHash& first = owners.value()[0].hash;
    if (tm_address(first) != offer.address) return err(std::string("missing BTC reimbursement"));
    const bool paid = std::any_of(t->outputs.begin(), t->outputs.end(), [&](const brelm_zavi::PublicOutput& o) {
      return o.key_hash == first && o.amount == offer.sats;
    });
    if (!paid) return err(std::string("missing BTC reimbursement"));
    BRELM_TRY_VOID(check_transfer_at(state, *t, next));
    auto envelope = encode_transfer_envelope(record);
    if (!envelope) return err(brelm_zavi::message(envelope.error()));
    auto priced = provider_fee(envelope->size());
    if (!priced) return err(priced.error().message());
    fee = priced.value();
    expiry = t->expiry;
  } else if (auto* p = std::get_if<brelm_zavi::PrivatePoolPayload>(&c)) {
    auto again = wrap_private_payload_script(*p);
    if (!again) return err(pool_text(again.error()));
    if (again.value() != script.value()) return err(std::string("invalid private payment"));
    auto receiver = token_receiver_from_key(seed);
    if (!receiver) return err(std::move(receiver).error());
    if (receiver.value() != offer.address) return err(std::string("invalid private payment"));
    auto payload = encode_private_payload(*p);
    if (!payload) return err(pool_text(payload.error()));
    auto priced = provider_fee(payload->size());
    if (!priced) return err(priced.error().message());
    fee = priced.value();
    if (fee > offer.limit || p->fee != fee) return err(std::string("invalid carrier price"));
    if (!state.spv) return err(std::string("inactive BTC"));
    BRELM_TRY_VOID(check_private_payment(state, *p, fee, next));
    auto notes = decrypt_payment_token_notes(seed, p->proof);
    if (!notes) return err(std::move(notes).error());
    if (std::find(notes->begin(), notes->end(), offer.sats) == notes->end())
      return err(std::string("missing BTC reimbursement"));
    expiry = p->expiry;
  } else {
    return err(std::string("invalid BTC script"));
  }
  const std::uint32_t last = next > 0xFFFFFFFFu - 40 ? 0xFFFFFFFFu : next + 40;
  if (expiry < next || expiry > last || fee > offer.limit) return err(std::string("provider terms exceeded"));
  auto len = carrier_payload_len(script.value());
  if (!len) return err(std::move(len).error());
  auto own = select_fee_notes(state.fee_notes, len.value());
  if (!own) return err(own.error().message());
  if (own->fee != fee) return err(std::string("provider needs more BRELM inputs"));
  JsonValue answer = platform::json::json_object({{"expiry_height", json_uint(expiry)}, {"fee_units", json_uint(fee)}});
  return attach_carrier_result(std::move(answer), state, seed, own->notes, fee, expiry, script.value());
}

Result<JsonValue> verify_fee(const Request& r) {
  if (!r.relay_payload) return err(std::string("missing carrier"));
  auto tx = decode_hex(*r.relay_payload);
  if (!tx) return err(std::move(tx).error());
  if (!r.script) return err(std::string("missing script"));
  auto script = decode_hex(*r.script);
  if (!script) return err(std::move(script).error());
  auto terms = carrier::check_provided_carrier(tx.value(), script.value());
  if (!terms) return err(terms.error().message());
  if (!terms.value()) return err(std::string("wrong BTC carrier"));
  if (!r.units || *r.units != terms.value()->fee || !r.expiry_height || *r.expiry_height != terms.value()->expiry_height)
    return err(std::string("incorrect native fee or expiry"));
  auto read = carrier::read_strict(tx.value());
  if (!read) return err(read.error().message());
  return platform::json::json_object({{"txid", json_string(read->hash().to_hex())}});
}

}  // namespace zavi_engine::fee_provider
