/*
 * Moves value between entries of the pool's utxo set. A transfer is checked in full first: height
 * window, distinct inputs, output amounts, input ownership, equal totals and unused output ids.
 * The set changes only after that, so a failed transfer leaves the pool as it was.
 */
#include "brelm_zavi/utxo_transfer.hpp"

#include <array>
#include <vector>

#include "brelm_zavi/bitcoin_deposit_proof.hpp"
#include "brelm_zavi/errors.hpp"
#include "brelm_zavi/tagged_hash.hpp"

namespace brelm_zavi {

Hash32 utxo_transfer_output_id(const Hash32& transfer_digest, std::uint32_t index) {
  const std::array<std::uint8_t, 4> i{static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8),
                                      static_cast<std::uint8_t>(index >> 16), static_cast<std::uint8_t>(index >> 24)};
  return zavi_tagged_hash("utxo", {transfer_digest, i});
}

platform::Status<BtcError> apply_utxo_transfer(CompiledBtcPolicy& pool, const UtxoTransferPayload& t,
                                               std::uint32_t height) {
  const auto fail = [](BtcError e) { return platform::Status<BtcError>(platform::err(e)); };
  if (height < pool.policy.activation_height) return fail(BtcError::Inactive);
  if (t.expiry < height) return fail(BtcError::Expired);
  std::vector<Hash32> ids;
  ids.reserve(t.inputs.size());
  for (const auto& in : t.inputs) ids.push_back(in.utxo_id);
  // A repeated input would have its amount counted twice in in_total.
  if (distinct_count(ids) != ids.size()) return fail(BtcError::Shape);
  unsigned __int128 out_total = 0;
  for (const auto& o : t.outputs) {
    if (o.amount == 0 || o.amount > kMaxBitcoinSupply || o.key_hash == KeyHash{}) return fail(BtcError::Amount);
    out_total += o.amount;
    if (out_total > kMaxBitcoinSupply) return fail(BtcError::Amount);
  }
  // One digest, made from the transfer and the pool id, is what all input signatures are checked
  // against; it also seeds the output ids.
  const Hash32 digest = utxo_transfer_digest(t, private_pool_id_for(pool.policy));
  unsigned __int128 in_total = 0;
  for (const auto& in : t.inputs) {
    const ZaviUtxo* utxo = pool.utxos.find(in.utxo_id);
    if (!utxo) return fail(BtcError::MissingInput);
    if (!input_authorizes_vartime(in.public_key, in.signature, utxo->owner, digest)) return fail(BtcError::Owner);
    in_total += utxo->amount;
  }
  // Totals must be equal, so a transfer has no implicit fee: inputs of 700 and 300 need outputs
  // summing to exactly 1000.
  if (in_total != out_total) return fail(BtcError::Conservation);
  std::vector<Hash32> created;
  created.reserve(t.outputs.size());
  for (std::uint32_t i = 0; i < t.outputs.size(); ++i) {
    const Hash32 id = utxo_transfer_output_id(digest, i);
    if (pool.utxos.contains(id)) return fail(BtcError::Collision);
    created.push_back(id);
  }
  // From here on nothing returns an error, which keeps the erasures and insertions together.
  for (const Hash32& id : ids) pool.utxos.erase(id);
  for (std::size_t i = 0; i < created.size(); ++i)
    pool.utxos.insert(created[i], ZaviUtxo{t.outputs[i].amount, t.outputs[i].key_hash});
  return {};
}

}  // namespace brelm_zavi
