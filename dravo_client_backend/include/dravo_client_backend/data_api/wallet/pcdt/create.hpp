#pragma once
// A single-step proposal as an unproven, unsigned PCDT: the step laid into the builder from the
// account's viewing key (the same layout transaction creation uses), the builder's parts turned into a
// PCDT, its inputs and outputs closed, and the wallet's metadata attached.
#include <cstdint>
#include <optional>

#include "dravo_client_backend/data_api/outgoing_key_policy.hpp"
#include "dravo_client_backend/data_api/wallet/pcdt/metadata.hpp"
#include "dravo_client_backend/data_api/wallet/pcdt/pcdt_errors.hpp"
#include "dravo_client_backend/data_api/wallet_write.hpp"
#include "dravo_client_backend/proposal.hpp"
#include "dravo_client_backend/wallet_error.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "dravo_protocol/network.hpp"
#include "pcdt/pcdt.hpp"
#include "platform/result.hpp"
#include "reddsa/random.hpp"

namespace dravo_client_backend::data_api {

// The account record PCDT creation needs.
struct PcdtAccount {
  AccountUuid uuid{};
  std::optional<dravo_keys::UnifiedFullViewingKey> ufvk;  // none for an account holding only an incoming key
  std::optional<AccountDerivation> derivation;            // none for an imported key
};

class PcdtAccountSource {
 public:
  virtual ~PcdtAccountSource() = default;
  [[nodiscard]] virtual platform::Result<std::optional<PcdtAccount>, StoreError> get_account(
      const AccountUuid& account) = 0;
};

// Closes the PCDT for further inputs and outputs and signs the builder's dummy spends. The error is
// refusal; the caller's PCDT is untouched on failure.
[[nodiscard]] platform::Result<pcdt::Pcdt, FinalizeIoError> finalize_pcdt_io(const pcdt::Pcdt& pcdt,
                                                                             reddsa::RandomSource& rng);

// `OutgoingKeyPolicy::from_account()` is the account-key rule: payments get the external outgoing key of
// the first pool the step spends from that the account has a key for; change gets none.
[[nodiscard]] platform::Result<pcdt::Pcdt, WalletBackendError> build_pcdt_for_proposal(
    WalletWrite& store, PcdtAccountSource& accounts, const dravo_protocol::WalletNetwork& network,
    const AccountUuid& account, const OutgoingKeyPolicy& ovk_policy, const Proposal& proposal,
    std::optional<std::uint32_t> requested_expiry, reddsa::RandomSource& rng);

}  // namespace dravo_client_backend::data_api
