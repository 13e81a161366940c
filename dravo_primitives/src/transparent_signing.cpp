/*
 * Signs transparent inputs one by one, pairing each with the sequence number at the same position
 * and returning finished TxIn values in input order.
 */
#include "dravo_primitives/transparent_signing.hpp"

#include "platform/panic.hpp"

namespace dravo_primitives {

platform::Result<std::vector<TxIn>, dravo_transparent::TransparentBuildError> sign_transparent_inputs(
    std::span<const dravo_transparent::TransparentBuilderInput> inputs, const std::vector<std::uint32_t>& sequences,
    const dravo_transparent::TransparentSigningSet& keys, const TxDigestCache& cache) {
  // A length mismatch is a caller error and panics; the loop below indexes sequences[i] unchecked.
  if (sequences.size() != inputs.size()) platform::panic("one sequence number per transparent input");
  std::vector<TxIn> signed_inputs;
  signed_inputs.reserve(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto& in = inputs[i];
    // The script code is the spent output's script for P2PKH and the redeem script for P2SH.
    Script code = in.coin().script_pubkey;
    if (const auto* p2sh = std::get_if<dravo_transparent::RedeemScriptSpend>(&in.spend()))
      code = Script{dravo_transparent::serialize_items(p2sh->redeem_script)};
    // Computed anew for each input, because the index, script code, spent script and value all
    // enter the digest; only the cache is shared.
    const Bytes32 sighash = tx_signature_hash(
        cache, SighashInput::transparent_input(kSighashAll, i, std::move(code), in.coin().script_pubkey, in.coin().value));
    auto script_sig = dravo_transparent::sign_transparent_input(in, sighash, keys);
    // The first failure ends the call, and inputs signed so far are dropped.
    if (!script_sig.ok()) return platform::err(script_sig.error());
    signed_inputs.push_back(TxIn{in.outpoint(), std::move(script_sig).value(), sequences[i]});
  }
  return signed_inputs;
}

}  // namespace dravo_primitives
