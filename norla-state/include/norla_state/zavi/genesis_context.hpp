#pragma once
// The process-wide zAVI genesis context: what the views and the activation test need of the production
// state, derived once from the built-in policy.
#include <cstdint>
#include <optional>

#include "brelm_zavi/tagged_hash.hpp"

namespace norla_state::zavi {

using brelm_zavi::Hash32;

struct MultisigDepositPolicy {
  Hash32 policy_id{};
  std::uint32_t activation_height = 0;
  std::uint32_t first_bitcoin_height = 0;
  Hash32 previous_bitcoin_hash{};  // display order
  Hash32 descriptor_commitment{};
  friend bool operator==(const MultisigDepositPolicy&, const MultisigDepositPolicy&) = default;
};

struct ZaviGenesisContext {
  std::optional<MultisigDepositPolicy> reserve;
  Hash32 deposit_right_id{};              // at height 1
  std::uint32_t activation_height = 1;    // as the views report it
  std::uint8_t deposit_right_status = 2;  // 1 active at height 1, 0 inactive, 2 no identifier at height 1
  std::uint32_t spv_activation_height = 0;
  Hash32 electrum_registration_digest{};
  std::uint32_t bitcoin_tip_height = 0;
  Hash32 bitcoin_tip_hash{};
};

// Built on first use; a built-in policy that fails stops the process with a fixed message.
ZaviGenesisContext zavi_genesis_context();
bool zavi_active_at(std::uint32_t height);

}  // namespace norla_state::zavi
