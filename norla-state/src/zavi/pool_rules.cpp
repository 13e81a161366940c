/*
 * Supplies the private pool and transfer rules that block application calls, both working on the
 * state's first member.
 */
#include "norla_state/zavi/pool_rules.hpp"

#include "brelm_token_primitives/private_pool_rule.hpp"
#include "brelm_zavi/utxo_transfer.hpp"

namespace norla_state::zavi {

ZaviBlockRules node_zavi_block_rules() {
  namespace btp = brelm_token_primitives;
  // The publication charging flag is not set here, so it keeps its default.
  ZaviBlockRules rules;
  rules.apply_private_pool_op = [](ZaviState& s, const PrivatePoolOp& op, std::uint32_t height) {
    return btp::apply_private_pool_op(s.first, op.payload, height, btp::private_pool_proof_verifier());
  };
  rules.apply_utxo_transfer = [](ZaviState& s, const UtxoTransfer& t, std::uint32_t height) {
    return brelm_zavi::apply_utxo_transfer(s.first, t.payload, height);
  };
  return rules;
}

}  // namespace norla_state::zavi
