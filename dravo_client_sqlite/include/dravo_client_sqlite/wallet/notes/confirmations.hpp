#pragma once
// How many more confirmations a received output needs before the wallet may spend it. One pure rule,
// evaluated for every candidate row by the balance and selection queries.
#include <cstdint>
#include <optional>
#include <string>

#include "dravo_client_sqlite/wallet/addresses/key_scope.hpp"

namespace dravo_client_sqlite::wallet {

struct ConfirmationsPolicy {
  // Confirmations for an output the wallet trusts (its own change, a transaction marked trusted); also
  // the anchor depth of spends.
  std::uint32_t trusted = 3;
  // Confirmations for any other output.
  std::uint32_t untrusted = 10;
  // Transparent outputs may be shielded without any confirmation.
  bool allow_zero_conf_shielding = false;
  friend bool operator==(const ConfirmationsPolicy&, const ConfirmationsPolicy&) = default;
};

// "ConfirmationsPolicy { trusted: 3, untrusted: 10, allow_zero_conf_shielding: false }", for spans.
std::string confirmations_policy_debug(const ConfirmationsPolicy& policy);

// The pool code the rule is evaluated for: the shielded pool index, or 255 for transparent funds.
enum class ConfirmationsPool : std::uint8_t { Velmont = 0, Tesmara = 1, Harvenel = 2, Transparent = 255 };

// Confirmations still missing: 0 when the output may be spent at `target_height`. Only the Internal key
// scope counts as internal; a missing scope does not. `max_shielding_input_height` is the latest mined
// height of the transactions that created the transparent outputs spent by the receiving transaction
// (absent when there is none), `min_shielding_input_trust` whether every one of them is trusted. All
// subtractions saturate at 0.
std::uint32_t remaining_confirmations(const ConfirmationsPolicy& policy, std::uint32_t target_height,
                                      ConfirmationsPool pool, std::optional<KeyScope> key_scope,
                                      std::optional<std::uint32_t> mined_height, bool trusted_transaction,
                                      std::optional<std::uint32_t> max_shielding_input_height,
                                      bool min_shielding_input_trust);

}  // namespace dravo_client_sqlite::wallet
