#include "dravo_client_sqlite/wallet/notes/confirmations.hpp"

#include "wallet/store_helpers.hpp"

namespace dravo_client_sqlite::wallet {

std::string confirmations_policy_debug(const ConfirmationsPolicy& p) {
  return "ConfirmationsPolicy { trusted: " + std::to_string(p.trusted) + ", untrusted: " + std::to_string(p.untrusted) +
         ", allow_zero_conf_shielding: " + (p.allow_zero_conf_shielding ? "true" : "false") + " }";
}

std::uint32_t remaining_confirmations(const ConfirmationsPolicy& policy, std::uint32_t target_height,
                                      ConfirmationsPool pool, const OutputConfirmationState& row) {
  const std::uint32_t trusted_floor = sat_sub(target_height, policy.trusted);
  const std::uint32_t untrusted_floor = sat_sub(target_height, policy.untrusted);
  const std::uint32_t trusted_rest = row.mined_height ? sat_sub(*row.mined_height, trusted_floor) : policy.trusted;
  const std::uint32_t untrusted_rest =
      row.mined_height ? sat_sub(*row.mined_height, untrusted_floor) : policy.untrusted;

  if (pool == ConfirmationsPool::Transparent) {
    if (policy.allow_zero_conf_shielding) return 0;
    if (row.trusted_transaction || row.internal_scope) return trusted_rest;
    return untrusted_rest;
  }
  if (row.trusted_transaction) return trusted_rest;
  if (!row.internal_scope) return untrusted_rest;
  if (!row.max_shielding_input_height) return trusted_rest;
  // A note made by shielding: the depth of the shielded transparent funds decides, not the note's own.
  return sat_sub(*row.max_shielding_input_height, row.min_shielding_input_trust ? trusted_floor : untrusted_floor);
}

}  // namespace dravo_client_sqlite::wallet
