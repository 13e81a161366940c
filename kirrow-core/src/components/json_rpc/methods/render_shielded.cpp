// The shielded parts of the verbose transaction form, copied from the parsed bundles: nothing is
// verified or decrypted. Velmont commitments and keys are shown byte-reversed (their legacy display),
// the action pools' values in byte order.
#include "components/json_rpc/methods/transaction_methods.hpp"
#include "platform/hex.hpp"
#include "ternak/scalar.hpp"
#include "velmont_crypto/value.hpp"

namespace kirrow_core::json_rpc {

using namespace platform::json;

namespace {

// Bytes in stored order: 01 02 ff becomes "0102ff".
JsonValue hex_value(std::span<const std::uint8_t> b) { return json_string(platform::hex_encode(b)); }
// Last byte first: 01 02 ff becomes "ff0201". Only the order of bytes changes, not the two digits
// within each.
JsonValue reversed_value(std::span<const std::uint8_t> b) { return json_string(platform::hex_encode_reversed(b)); }

}  // namespace

// Gives one object per spend, in bundle order, and an empty array for a bundle without spends.
JsonValue velmont_spends_value(const dravo_primitives::VelmontBundle& bundle) {
  std::vector<JsonValue> out;
  out.reserve(bundle.spends.size());
  for (const auto& s : bundle.spends) {
    // The commitment and the anchor are held as curve and field values, so they are turned into
    // bytes before they can be shown; the nullifier and rk already give bytes.
    const auto cv = velmont_crypto::velmont_value_commitment_to_bytes(s.cv);
    const auto anchor = ternak::ternak_base_to_bytes(s.anchor);
    // The first four members are reversed, while the proof and the signature stay in stored order.
    // Keep that split, as a reader of the JSON cannot tell from the text which order was used.
    out.push_back(json_object({{"cv", reversed_value(cv)},
                               {"anchor", reversed_value(anchor)},
                               {"nullifier", reversed_value(s.nullifier.bytes)},
                               {"rk", reversed_value(s.rk.bytes().bytes)},
                               {"proof", hex_value(s.zkproof)},
                               {"spendAuthSig", hex_value(s.spend_auth_sig.to_bytes())}}));
  }
  return json_array(std::move(out));
}

// Follows the same split as the spends: commitments and the ephemeral key reversed, ciphertexts
// and proof in stored order.
JsonValue velmont_outputs_value(const dravo_primitives::VelmontBundle& bundle) {
  std::vector<JsonValue> out;
  out.reserve(bundle.outputs.size());
  for (const auto& o : bundle.outputs) {
    const auto cv = velmont_crypto::velmont_value_commitment_to_bytes(o.cv);
    const auto cmu = ternak::ternak_base_to_bytes(o.cmu);
    out.push_back(json_object({{"cv", reversed_value(cv)},
                               {"cmu", reversed_value(cmu)},
                               {"ephemeralKey", reversed_value(o.ephemeral_key)},
                               {"encCiphertext", hex_value(o.enc_ciphertext)},
                               {"outCiphertext", hex_value(o.out_ciphertext)},
                               {"proof", hex_value(o.zkproof)}}));
  }
  return json_array(std::move(out));
}

// Serves each action pool, as nothing in the result names the pool; the caller chooses the key it
// is stored under.
JsonValue action_bundle_value(const dravo_primitives::ActionBundle* bundle) {
  // A null pointer means the transaction has no bundle for this pool. The result then has no
  // actions and a zero balance, and leaves out flags, anchor, proof and bindingSig, so readers
  // must treat those four as optional.
  if (!bundle)
    return json_object({{"actions", json_array({})},
                        {"valueBalance", coin_amount_value(std::int64_t{0})},
                        {"valueBalanceDrib", json_uint(0)}});
  std::vector<JsonValue> actions;
  actions.reserve(bundle->actions().size());
  for (const auto& a : bundle->actions()) {
    // No member is reversed here, unlike the Velmont ones, so an action's nullifier reads in the
    // order it is stored.
    actions.push_back(json_object({{"cv", hex_value(a.cv_net.to_bytes())},
                                   {"nullifier", hex_value(a.nf.to_bytes())},
                                   {"rk", hex_value(a.rk.bytes().bytes)},
                                   {"cmx", hex_value(a.cmx.to_bytes())},
                                   {"ephemeralKey", hex_value(a.encrypted_note.epk_bytes)},
                                   {"encCiphertext", hex_value(a.encrypted_note.enc_ciphertext)},
                                   {"outCiphertext", hex_value(a.encrypted_note.out_ciphertext)},
                                   {"spendAuthSig", hex_value(a.authorization.to_bytes())}}));
  }
  const auto flags = bundle->flags();
  // The balance is given twice, as a coin amount and as a signed integer of the smallest unit,
  // both from the same value. The anchor, proof and binding signature belong to the whole bundle,
  // so they stand beside the actions and not inside them.
  return json_object(
      {{"actions", json_array(std::move(actions))},
       {"valueBalance", coin_amount_value(bundle->value_balance())},
       {"valueBalanceDrib", json_int(bundle->value_balance())},
       {"flags", json_object({{"enableSpends", json_bool(flags.spends_enabled)},
                              {"enableOutputs", json_bool(flags.outputs_enabled)}})},
       {"anchor", hex_value(bundle->anchor().to_bytes())},
       {"proof", hex_value(bundle->authorization().proof)},
       {"bindingSig", hex_value(bundle->authorization().binding_signature.to_bytes())}});
}

}  // namespace kirrow_core::json_rpc
