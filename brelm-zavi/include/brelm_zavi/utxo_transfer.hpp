#pragma once
// The state rule of a zAVI utxo transfer, shared by the node's block application and the session engine's
// replay so both hold exactly the same outputs: public zAVI utxos move between owners.
#include <cstdint>

#include "brelm_zavi/errors.hpp"
#include "brelm_zavi/payloads.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "platform/result.hpp"

namespace brelm_zavi {

// The identifier of a transfer's output: the "utxo" hash of what its inputs signed and its index.
Hash32 utxo_transfer_output_id(const Hash32& transfer_digest, std::uint32_t index);

// Everything is checked before the pool changes, so a refusal leaves it as it was. Refusals are BtcError
// kinds (shown as "BTC: <kind>"): Inactive below the policy's activation height, Expired for an expiry below the
// height, Shape for a repeated input, Amount for an output outside 1 to 21 million bitcoin or a total
// beyond it, MissingInput, Owner (wrong key or signature), Conservation (inputs and outputs differ),
// Collision (an output id already present).
[[nodiscard]] platform::Status<BtcError> apply_utxo_transfer(CompiledBtcPolicy& pool, const UtxoTransferPayload& transfer,
                                                             std::uint32_t height);

}  // namespace brelm_zavi
