/*
 * Converts parsed transaction parts into plain entries of text and numbers, one function per kind
 * of part, without shared state or database access.
 */
#include "components/database/ops/raw_tx_entries.hpp"

#include "components/database/ops/balances.hpp"
#include "platform/coin_text.hpp"
#include "platform/hex.hpp"

namespace kirrow_core::database::ops {

TransparentInputEntry transparent_input_entry(const dravo_transparent::TxIn& input, bool coinbase) {
  TransparentInputEntry e;
  // A coinbase input spends no earlier output, so txid and vout stay empty while the script and
  // sequence are still filled in. The flag comes from the caller and is not checked against the
  // input.
  if (!coinbase) {
    e.txid = platform::hex_encode_reversed(input.prevout.txid);
    e.vout = input.prevout.index;
  }
  e.script_sig_hex = platform::hex_encode(input.script_sig.bytes);
  e.sequence = input.sequence;
  return e;
}

TransparentOutputEntry transparent_output_entry(const dravo_transparent::TxOut& output, std::uint32_t index,
                                                const dravo_protocol::WalletNetwork& network,
                                                const config::ScriptDescriber& describe) {
  TransparentOutputEntry e;
  // The same amount is given twice, as coin text and as the integer, so a reader needing exact
  // arithmetic need not parse the text.
  e.value = platform::coin_text(output.value);
  e.value_dribs = output.value;
  e.n = index;
  e.script_hex = platform::hex_encode(output.script_pubkey.bytes);
  // The describer gets the raw script bytes, not the hex, and only the type of its answer is used.
  e.script_type = describe(network, output.script_pubkey.bytes).type;
  return e;
}

VelmontSpendEntry velmont_spend_entry(const velmont_crypto::SpendDescription& spend) {
  return VelmontSpendEntry{platform::hex_encode(velmont_crypto::velmont_value_commitment_to_bytes(spend.cv)),
                           platform::hex_encode(ternak::ternak_base_to_bytes(spend.anchor)),
                           platform::hex_encode(spend.nullifier.bytes),
                           platform::hex_encode(spend.rk.bytes().bytes),
                           platform::hex_encode(spend.zkproof),
                           platform::hex_encode(spend.spend_auth_sig.to_bytes())};
}

}  // namespace kirrow_core::database::ops
