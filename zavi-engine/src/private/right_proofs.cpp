/*
 * Adapts plain byte arrays to the deposit-right library: public values and proofs both start from
 * the same witness built out of Input, while verification needs only the 96 public bytes, the
 * binding and the proof.
 */
#include "right_proofs.hpp"

#include "brelm_token_primitives/deposit_right.hpp"
#include "brelm_token_primitives/deposit_right_proof.hpp"

namespace zavi_engine::private_pool::right_proofs {

namespace btp = brelm_token_primitives;

namespace {

btp::DepositRightWitness witness_of(const Input& in) {
  btp::DepositRightWitness w;
  w.siblings = in.siblings;
  // The secret and the blind are copied into SecretBytes; the arrays that Input refers to remain
  // the caller's to keep and clear.
  w.secret = platform::SecretBytes<32>(std::span<const std::uint8_t, 32>(in.secret));
  w.nonce = in.nonce;
  w.value_blind = platform::SecretBytes<32>(std::span<const std::uint8_t, 32>(in.value_blind));
  w.amount = in.amount;
  w.position = in.position;
  return w;
}

}  // namespace

platform::Result<PublicBytes, std::string> public_values(const Input& in) {
  auto p = btp::deposit_right_public_values(witness_of(in));
  if (!p) return platform::err(std::move(p).error());
  return p->to_bytes();
}

platform::Result<std::vector<std::uint8_t>, std::string> prove(const Input& in, const Bytes32& binding) {
  return btp::prove_deposit_right(witness_of(in), binding);
}

platform::Status<std::string> verify(const PublicBytes& p, const Bytes32& binding, std::span<const std::uint8_t> proof) {
  return btp::verify_deposit_right(btp::DepositRightPublic::from_bytes(p), binding, proof);
}

}  // namespace zavi_engine::private_pool::right_proofs
