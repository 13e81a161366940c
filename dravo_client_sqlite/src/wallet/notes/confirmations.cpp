/*
 * Works out how many more confirmations an output needs before the policy lets it be spent, and
 * prints the policy for debugging. Trust of the transaction, the key scope, the pool and any
 * shielding inputs choose between the trusted and untrusted counts.
 */
#include "dravo_client_sqlite/wallet/notes/confirmations.hpp"

#include "wallet/store_helpers.hpp"

namespace dravo_client_sqlite::wallet {

std::string confirmations_policy_debug(const ConfirmationsPolicy& p) {
  return "ConfirmationsPolicy { trusted: " + std::to_string(p.trusted) + ", untrusted: " + std::to_string(p.untrusted) +
         ", allow_zero_conf_shielding: " + (p.allow_zero_conf_shielding ? "true" : "false") + " }";
}

std::uint32_t remaining_confirmations(const ConfirmationsPolicy& policy, std::uint32_t target_height,
                                      ConfirmationsPool pool, std::optional<KeyScope> key_scope,
                                      std::optional<std::uint32_t> mined_height, bool trusted_transaction,
                                      std::optional<std::uint32_t> max_shielding_input_height,
                                      bool min_shielding_input_trust) {
  // With target 100, trusted 3 and untrusted 10 the floors are 97 and 90. An output mined at 95
  // then needs 0 more if trusted and 95 - 90 = 5 if not; an unmined one needs the whole count.
  const std::uint32_t trusted_floor = sat_sub(target_height, policy.trusted);
  const std::uint32_t untrusted_floor = sat_sub(target_height, policy.untrusted);
  const std::uint32_t trusted_rest = mined_height ? sat_sub(*mined_height, trusted_floor) : policy.trusted;
  const std::uint32_t untrusted_rest = mined_height ? sat_sub(*mined_height, untrusted_floor) : policy.untrusted;
  const bool internal = key_scope == KeyScope::Internal;

  if (pool == ConfirmationsPool::Transparent) {
    // Tested before trust and mined height, so even an unmined transparent output needs nothing.
    if (policy.allow_zero_conf_shielding) return 0;
    if (trusted_transaction || internal) return trusted_rest;
    return untrusted_rest;
  }
  if (trusted_transaction) return trusted_rest;
  // From here on the note is internal, such as change, and its transaction is not marked trusted.
  if (!internal) return untrusted_rest;
  if (!max_shielding_input_height) return trusted_rest;
  // A note made by shielding: the depth of the shielded transparent funds decides, not the note's own.
  return sat_sub(*max_shielding_input_height, min_shielding_input_trust ? trusted_floor : untrusted_floor);
}

}  // namespace dravo_client_sqlite::wallet
