#pragma once
// A proven and signed PCDT the wallet created becomes its final transaction and is recorded as sent:
// outputs in the order Tesmara, Harvenel, Velmont, transparent, the fee, and the spent outpoints.
//
// The PCDT comes back from outside (RPC callers hand it in): every check of its contents is an error
// value, and nothing is written unless every check passes.
#include <optional>

#include "dravo_client_backend/data_api/wallet/pcdt/create.hpp"

// Callers that verify proofs hand in keys they already hold; the rest never see the circuit types.
namespace groth16 {
struct Groth16VerifyingKey;
}  // namespace groth16
namespace vird2_gadgets::action {
struct ActionKeys;
}  // namespace vird2_gadgets::action

namespace dravo_client_backend::data_api {

// The transparent inputs' script signatures from their partial signatures (P2PKH: one signature by
// the key whose hash the script names); every other section passes through.
[[nodiscard]] platform::Result<pcdt::Pcdt, FinalizeSpendsError> finalize_pcdt_spends(pcdt::Pcdt pcdt);

struct ExtractionKeys {
  // Both or neither.
  const groth16::Groth16VerifyingKey* velmont_spend = nullptr;
  const groth16::Groth16VerifyingKey* velmont_output = nullptr;
  const vird2_gadgets::action::ActionKeys* action = nullptr;
};

// The stored transaction's id. `accounts` resolves the sending account named by the PCDT's proposal
// information, which must be an account of this wallet. `broadcast_by_wallet`: the wallet sends it itself,
// rather than handing it to the caller to send.
[[nodiscard]] platform::Result<dravo_primitives::TxId, WalletBackendError> store_transaction_from_pcdt(
    WalletWrite& store, PcdtAccountSource& accounts, const dravo_protocol::WalletNetwork& network, pcdt::Pcdt pcdt,
    reddsa::RandomSource& rng, const ExtractionKeys& keys = {}, bool broadcast_by_wallet = false);

}  // namespace dravo_client_backend::data_api
