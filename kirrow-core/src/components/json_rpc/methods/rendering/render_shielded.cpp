// The shielded parts of the verbose transaction form, copied from the parsed bundles: nothing is
// verified or decrypted. Velmont commitments and keys are shown byte-reversed (their legacy display),
// the action pools' values in byte order.
#include "components/database/ops/raw_tx_entries.hpp"
#include "components/json_rpc/methods/transactions/transaction_methods.hpp"
#include "dravo_client_sqlite/wallet/value_conversions.hpp"
#include "platform/hex.hpp"
#include "ternak/scalar.hpp"
#include "velmont_crypto/value.hpp"

namespace kirrow_core::json_rpc {

using namespace platform::json;

namespace {

// Used for values taken as raw bytes. Those that arrive as hex text go straight to json_string,
// since encoding them here would turn each digit into two.
JsonValue hex_value(std::span<const std::uint8_t> b) { return json_string(platform::hex_encode(b)); }
JsonValue reversed_value(std::span<const std::uint8_t> b) { return json_string(platform::hex_encode_reversed(b)); }

// Hex of bytes in stored order, rewritten last byte first (the legacy display of Velmont values).
std::string byte_reversed(const std::string& hex) {
  // Takes whole pairs from the end: "0102ff" gives "ff", then "02", then "01", so "ff0201". The
  // text must have an even length for the pairs to match the bytes.
  std::string out;
  out.reserve(hex.size());
  // The test for at least 2 ends the loop before the unsigned i - 2 could wrap, and makes empty
  // text give empty text.
  for (std::size_t i = hex.size(); i >= 2; i -= 2) out.append(hex, i - 2, 2);
  return out;
}

}  // namespace

// Takes each spend's fields as hex text from the database layer's entry, so what is left to do
// here is the display order.
JsonValue velmont_spends_value(const dravo_primitives::VelmontBundle& bundle) {
  std::vector<JsonValue> out;
  out.reserve(bundle.spends.size());
  for (const auto& s : bundle.spends) {
    const auto e = database::ops::velmont_spend_entry(s);
    // The entry's first four fields are turned round, while the proof and signature pass through
    // as they are. Reversing at this point leaves the entry itself in stored order.
    out.push_back(json_object({{"cv", json_string(byte_reversed(e.cv))},
                               {"anchor", json_string(byte_reversed(e.anchor))},
                               {"nullifier", json_string(byte_reversed(e.nullifier))},
                               {"rk", json_string(byte_reversed(e.rk))},
                               {"proof", json_string(e.proof)},
                               {"spendAuthSig", json_string(e.spend_auth_sig)}}));
  }
  return json_array(std::move(out));
}

// Reads the outputs straight from the bundle, not through an entry, so the reversal works on bytes
// and not on text. Both ways give the same form: 01 02 shows as "0201".
JsonValue velmont_outputs_value(const dravo_primitives::VelmontBundle& bundle) {
  std::vector<JsonValue> out;
  out.reserve(bundle.outputs.size());
  for (const auto& o : bundle.outputs) {
    // The commitment and cmu need a conversion to bytes first; the other members are already
    // stored as bytes.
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

// Callers pass null when the pool's version applies but the transaction carries no bundle.
JsonValue action_bundle_value(const dravo_primitives::ActionBundle* bundle) {
  // This short form has only the actions and the two balances. A present bundle always adds flags,
  // anchor, proof and bindingSig, even when its list of actions is empty, so their absence tells
  // the two cases apart.
  if (!bundle)
    return json_object({{"actions", json_array({})},
                        {"valueBalance", coin_amount_value(std::int64_t{0})},
                        {"valueBalanceDrib", json_uint(0)}});
  std::vector<JsonValue> actions;
  actions.reserve(bundle->actions().size());
  for (const auto& a : bundle->actions()) {
    // The action's fields arrive as finished text and are not reversed, unlike the Velmont entries
    // above; passing them through byte_reversed would change the order this form promises for
    // action pools.
    const auto e = dravo_client_sqlite::wallet::render_tesmara_action(a);
    actions.push_back(json_object({{"cv", json_string(e.cv)},
                                   {"nullifier", json_string(e.nullifier)},
                                   {"rk", json_string(e.rk)},
                                   {"cmx", json_string(e.cmx)},
                                   {"ephemeralKey", json_string(e.ephemeral_key)},
                                   {"encCiphertext", json_string(e.enc_ciphertext)},
                                   {"outCiphertext", json_string(e.out_ciphertext)},
                                   {"spendAuthSig", json_string(e.spend_auth_sig)}}));
  }
  const auto flags = bundle->flags();
  // The fields of single actions come from the renderer, but those of the whole bundle are encoded
  // here. Both balances come from one signed value, hence json_int and not json_uint for the
  // second.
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
