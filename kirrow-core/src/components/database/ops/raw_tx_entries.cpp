#include "components/database/ops/raw_tx_entries.hpp"

#include "components/database/ops/balances.hpp"
#include "platform/hex.hpp"

namespace kirrow_core::database::ops {

TransparentInputEntry transparent_input_entry(const dravo_transparent::TxIn& input, bool coinbase) {
  TransparentInputEntry e;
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
  e.value = coins_text(output.value);
  e.value_dribs = output.value;
  e.n = index;
  e.script_hex = platform::hex_encode(output.script_pubkey.bytes);
  e.script_type = describe(network, output.script_pubkey.bytes).type;
  return e;
}

}  // namespace kirrow_core::database::ops
