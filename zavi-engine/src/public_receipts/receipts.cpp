// Public receipts of a transfer envelope.
#include "zavi_engine/public_receipts.hpp"

#include <vector>

#include "brelm_zavi/payloads.hpp"
#include "platform/bip32.hpp"
#include "platform/hex.hpp"
#include "zavi_engine/session_activity.hpp"

namespace zavi_engine {

using platform::err;
using platform::json::JsonValue;

// Gives the outputs of a transfer script that pay someone other than its signers, as a JSON array
// in the order receipt_rows returns them.
platform::Result<JsonValue, ReceiptsError> public_receipts(const Request& r, std::uint32_t activation_height) {
  if (!r.height) return err(ReceiptsError(receipts_error::MissingHeight{}));
  if (!r.relay_payload) return err(ReceiptsError(receipts_error::MissingScript{}));
  // Decoding comes before the activation test, so bad hex is refused at any height.
  auto script = platform::hex_decode(*r.relay_payload);
  if (!script) return err(ReceiptsError(receipts_error::ScriptHex{script.error()}));
  // Below the activation height nothing is a receipt, however the script reads.
  if (*r.height < activation_height) return platform::json::json_array({});

  auto push = brelm_zavi::find_utxo_transfer_push(script.value());
  if (!push) return err(ReceiptsError(receipts_error::TransferWire{push.error()}));
  // A script that carries no transfer is not an error; it simply has no receipts.
  if (!push->has_value()) return platform::json::json_array({});
  auto transfer = brelm_zavi::parse_utxo_transfer_payload(**push);
  if (!transfer) return err(ReceiptsError(receipts_error::TransferWire{transfer.error()}));

  // The limit of two applies at height 0, which gets this far only when the activation height is 0
  // as well.
  const std::size_t output_limit = *r.height == 0 ? 2 : 3;
  if (transfer->outputs.size() > output_limit) return err(ReceiptsError(receipts_error::OutputCount{}));
  // Holds the hash160 of each input's key, the form in which receipt_rows can compare it with an
  // output's key_hash. One invalid key refuses the whole transfer.
  KeyHashSet signers;
  for (const auto& input : transfer->inputs) {
    if (!platform::secp256k1_compressed_key_valid(input.public_key)) return err(ReceiptsError(receipts_error::PublicKey{}));
    signers.insert(brelm_zavi::hash160(input.public_key));
  }
  // Outputs paying back to a signer are change, not receipts.
  std::vector<PaidOutput> paid;
  paid.reserve(transfer->outputs.size());
  for (const auto& out : transfer->outputs) paid.push_back(PaidOutput{out.amount, out.key_hash});
  std::vector<JsonValue> receipts;
  for (const ReceiptRow& row : receipt_rows(paid, signers)) receipts.push_back(receipt_row_json(row));
  return platform::json::json_array(std::move(receipts));
}

}  // namespace zavi_engine
