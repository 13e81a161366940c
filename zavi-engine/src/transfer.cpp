// The public BTC transfer: input selection over the owners' outputs, the signed zAVI transfer message,
// Brelm fee pricing, the review identifier and the preview reply.
#include <algorithm>
#include <cstring>

#include "brelm_zavi/payloads.hpp"
#include "brelm_zavi/service_carrier.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "platform/bip32.hpp"
#include "platform/hex.hpp"
#include "zavi_engine/envelope.hpp"
#include "zavi_engine/fee_provider.hpp"
#include "zavi_engine/one_shot.hpp"

namespace zavi_engine {

using platform::err;
using platform::json::JsonValue;
using platform::json::json_array;
using platform::json::json_object;
using platform::json::json_string;
using platform::json::json_uint;

namespace {

// DER (low S, as the signer makes it) to the 64-byte compact r || s form the transfer carries.
TransferResult<brelm_zavi::CompactSignature> der_to_compact(std::span<const std::uint8_t> der) {
  brelm_zavi::CompactSignature out{};
  auto bad = [] { return err(TransferError(transfer_error::Signature{})); };
  // The outer header must carry a one-byte length that covers exactly what follows it: a 70-byte
  // signature has 68 here. Eight bytes is the least that can hold two one-byte integers, 2 + 3 +
  // 3.
  if (der.size() < 8 || der[0] != 0x30 || der[1] != der.size() - 2) return bad();
  std::size_t pos = 2;
  for (int part = 0; part < 2; ++part) {
    // Each integer needs its tag and length byte inside the buffer before either is read; the
    // length itself is checked against the buffer further down.
    if (pos + 2 > der.size() || der[pos] != 0x02) return bad();
    std::size_t len = der[pos + 1];
    pos += 2;
    if (pos + len > der.size()) return bad();
    std::span<const std::uint8_t> v = der.subspan(pos, len);
    while (!v.empty() && v[0] == 0) v = v.subspan(1);
    // DER puts a zero byte ahead of an integer whose top bit is set, so a 33-byte value is normal
    // and fits once the loop above has dropped that byte. More than 32 bytes left over cannot be r
    // or s.
    if (v.size() > 32) return bad();
    // Right-aligned in its half of the zero-filled array: a 31-byte s (part 1) starts at offset 32
    // + 1 = 33.
    std::memcpy(out.data() + 32 * part + (32 - v.size()), v.data(), v.size());
    pos += len;
  }
  // Bytes after the second integer are refused, even though the outer length covered them.
  if (pos != der.size()) return bad();
  return out;
}

}  // namespace

// Validates the request, selects inputs for the amount plus a provider payment if there is one,
// signs one digest for all inputs and returns the encoded envelope. The first failure ends the
// build with its own error. The wallet state is const here, so the chosen outputs are not reserved
// or marked spent.
TransferResult<BuiltTransfer> build_public_btc_transfer(const BtcWalletState& state, const Request& r,
                                                        std::span<const std::uint8_t> seed, std::uint32_t next_height) {
  if (!r.units) return err(TransferError(transfer_error::MissingAmount{}));
  if (*r.units < 1 || *r.units > kMaxSats) return err(TransferError(transfer_error::Amount{}));
  if (!r.to) return err(TransferError(transfer_error::MissingDestination{}));
  if (!r.expiry_height) return err(TransferError(transfer_error::MissingExpiry{}));
  // An expiry equal to next_height is still accepted; a lower one is refused, and so is
  // 500,000,000 or above.
  if (next_height > *r.expiry_height || *r.expiry_height >= 500'000'000u)
    return err(TransferError(transfer_error::Expiry{}));
  // A longer seed is accepted, but only its first 64 bytes go into the derivation.
  if (seed.size() < 64) return err(TransferError(transfer_error::ShortSeed{}));
  auto owners = derive_owner_keys(seed.first(64));
  if (!owners) return err(TransferError(transfer_error::OwnerKeys{std::move(owners).error()}));
  std::uint64_t target = *r.units;
  if (r.provider) {
    // The provider is paid in the same transfer, so its sats raise the selection target: 10,000
    // units and 500 sats need inputs worth 10,500. The overflow test precedes the cap so that a
    // wrapped sum cannot pass as a small one.
    if (r.provider->sats < 1 || r.provider->sats > kMaxSats || __builtin_add_overflow(target, r.provider->sats, &target) ||
        target > kMaxSats)
      return err(TransferError(transfer_error::Amount{}));
  }
  auto selection = select_btc_inputs(state, owners.value(), target);
  if (!selection) return err(TransferError(transfer_error::Selection{std::move(selection).error()}));
  auto destination = parse_tm_address(*r.to);
  if (!destination) return err(TransferError(transfer_error::Destination{destination.error()}));

  brelm_zavi::UtxoTransferPayload payload;
  payload.outputs.push_back({*r.units, destination.value()});
  if (r.provider) {
    auto provider = parse_tm_address(r.provider->address);
    if (!provider) return err(TransferError(transfer_error::Provider{provider.error()}));
    payload.outputs.push_back({r.provider->sats, provider.value()});
  }
  // An exact match adds no change output. Otherwise the change returns to the owner the selection
  // named, as an index into owners.
  if (selection->change)
    payload.outputs.push_back({selection->change_amount, owners.value()[static_cast<std::size_t>(selection->change_owner)].hash});
  payload.expiry = *r.expiry_height;
  // Indexed by owner like owners itself, so in.owner picks the public key here and the matching
  // secret in the signing loop.
  std::array<brelm_zavi::CompressedKey, 2> keys;
  for (std::size_t o = 0; o < 2; ++o) {
    auto key = platform::secp256k1_public_key(owners.value()[o].secret.span());
    if (!key) return err(TransferError(transfer_error::Key{std::string(key.error().message())}));
    keys[o] = key.value();
  }
  // Inputs go in with empty signatures and in selection order; the signing loop uses one index for
  // payload.inputs and selection->inputs and relies on that order.
  for (const auto& in : selection->inputs)
    payload.inputs.push_back({in.txid, keys[static_cast<std::size_t>(in.owner)], {}});
  // Computed once, before the signatures are filled in, and signed for each input. Inputs, outputs
  // and expiry must be final by this point.
  const Bytes32 digest = brelm_zavi::utxo_transfer_digest(payload, brelm_zavi::private_pool_id());
  for (std::size_t i = 0; i < payload.inputs.size(); ++i) {
    const auto owner = static_cast<std::size_t>(selection->inputs[i].owner);
    auto der = platform::secp256k1_sign_der(owners.value()[owner].secret.span(), digest);
    if (!der) return err(TransferError(transfer_error::Key{std::string(der.error().message())}));
    auto compact = der_to_compact(der.value());
    if (!compact) return err(std::move(compact).error());
    payload.inputs[i].signature = compact.value();
  }

  auto envelope = encode_transfer_envelope(transfer_record(payload));
  if (!envelope) return err(TransferError(transfer_error::Script{envelope.error()}));
  BuiltTransfer t;
  t.bytes = std::move(envelope).value();
  // The message must read back as the transfer it was built as.
  if (!brelm_zavi::parse_utxo_transfer_payload(t.bytes)) return err(TransferError(transfer_error::Message{}));
  t.units = *r.units;
  t.expiry_height = payload.expiry;
  t.to = *r.to;
  return t;
}

// Prices the Brelm fee for a transfer of tx_length bytes. With a provider the wallet spends no
// notes of its own, so the choice holds 0 notes and the provider's limit must cover the fee;
// otherwise a prefix of state.fee_notes pays.
TransferResult<FeeChoice> select_brelm_fee_inputs(const Request& r, const BtcWalletState& state,
                                                  std::uint64_t tx_length) {
  if (r.provider) {
    auto fee = carrier_fee(tx_length, 0);
    if (!fee) return err(TransferError(transfer_error::Fee{std::move(fee).error()}));
    if (r.provider->limit < fee.value()) return err(TransferError(transfer_error::ProviderBudget{}));
    return FeeChoice{0, fee.value()};
  }
  auto notes = select_fee_notes(state.fee_notes, tx_length);
  if (!notes) return err(TransferError(transfer_error::Fee{std::move(notes).error()}));
  return notes.value();
}

// Serves both steps of a transfer. Without gate.expected_review it returns the preview; with it,
// everything is computed again and the build goes ahead only if the new review identifier equals
// the expected one.
TransferResult<JsonValue> quote_transfer(const Request& r, const Gate& gate, const BtcWalletState& state,
                                         std::span<const std::uint8_t> seed) {
  const std::uint32_t next = gate.height + 1;
  auto transfer = build_public_btc_transfer(state, r, seed, next);
  if (!transfer) return err(std::move(transfer).error());
  {
    // Judged as the chain would at the next height, on a copy: the quote leaves the caller's state as it was.
    BtcWalletState probe = state;
    // The view has to be opened on the copy first, because the check below runs on whichever view
    // is active and applies the transfer to it.
    if (auto spv = ensure_spv_view(probe, next); !spv) return err(TransferError(transfer_error::Spv{spv.error()}));
    auto payload = brelm_zavi::parse_utxo_transfer_payload(transfer->bytes);
    if (!payload) return err(TransferError(transfer_error::Message{}));
    if (auto checked = check_btc_transaction(probe, next, *payload); !checked)
      return err(TransferError(transfer_error::Ledger{checked.error()}));
  }
  // The fee depends on the finished envelope's length, so it can be priced only after the transfer
  // is built and signed.
  auto fee = select_brelm_fee_inputs(r, state, transfer->bytes.size());
  if (!fee) return err(std::move(fee).error());
  // The choice is a count of notes taken from the front of state.fee_notes, so this span is
  // exactly the notes that pay; it is empty when a provider does.
  const std::span<const std::vector<std::uint8_t>> used(state.fee_notes.data(), fee->notes);
  std::vector<Bytes32> inputs;
  for (const auto& n : used) {
    Bytes32 id;
    std::memcpy(id.data(), n.data(), 32);
    inputs.push_back(id);
  }
  const Bytes32 policy_id = production_policy_id();
  // Fee units are drib, the unit every Brelm amount is counted in.
  const std::uint64_t fee_units = fee->fee;
  const Bytes32 review = review_digest(policy_id, gate.height, gate.tip, fee_units, transfer->bytes, inputs);
  std::vector<JsonValue> input_texts;
  for (const auto& t : fee_input_texts(used)) input_texts.push_back(json_string(t));
  JsonValue reply = json_object({
      {"brelm_fee_inputs", json_array(std::move(input_texts))},
      {"expiry_height", json_uint(transfer->expiry_height)},
      {"fee_units", json_uint(fee_units)},
      {"height", json_uint(gate.height)},
      {"mode", json_string("transfer")},
      {"policy_id", json_string(platform::hex_encode(policy_id))},
      {"review_id", json_string(platform::hex_encode(review))},
      {"tip", json_string(platform::hex_encode(gate.tip))},
      {"to", json_string(transfer->to)},
      {"units", json_uint(transfer->units)},
  });
  if (!gate.expected_review) return reply;
  // A new tip or height, another fee, other notes or different transfer bytes all give another
  // digest. The bytes include the signatures, so an unchanged request matches only when signing it
  // again yields the same bytes.
  if (*gate.expected_review != review) return err(TransferError(transfer_error::ReviewChanged{}));
  auto script = wrap_transfer_script(transfer->bytes);
  if (!script) return err(TransferError(transfer_error::Script{script.error()}));
  auto built = fee_provider::finish_btc_build(std::move(reply), state, seed, fee->notes, fee_units,
                                              transfer->expiry_height, script.value());
  if (!built) return err(TransferError(transfer_error::Build{std::move(built).error()}));
  return std::move(built).value();
}

}  // namespace zavi_engine
