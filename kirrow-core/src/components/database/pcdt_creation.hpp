#pragma once
// The database side of creating a PCDT for a payment from one account: the single-transaction proposal,
// the created PCDT, and the annotations a later signer needs (the required privacy policy, the account's
// DRP 32 derivation, the key scope and address index of each transparent input's address). Failures
// come back as finished JSON-RPC errors.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "dravo_client_backend/privacy_policy.hpp"
#include "dravo_client_backend/proposal.hpp"
#include "kirrow_core/database/database.hpp"
#include "kirrow_core/database/rpc_error.hpp"
#include "pcdt/pcdt.hpp"
#include "platform/error_kinds.hpp"
#include "dravo_client_sqlite/wallet/accounts/account.hpp"

namespace kirrow_core::database {

// Least to most revealing; the code is the order.
using dravo_client_backend::PrivacyPolicy;
// "FullPrivacy" ... "NoPrivacy", as the PCDT records it.
std::string_view privacy_policy_name(PrivacyPolicy p);

inline constexpr std::string_view kPrivacyPolicyKey = "kirrow.v1.privacy_policy";
inline constexpr std::string_view kSeedFingerprintKey = "kirrow.v1.seed_fingerprint";
inline constexpr std::string_view kAccountIndexKey = "kirrow.v1.account_index";
inline constexpr std::string_view kScopeKey = "kirrow.v1.scope";
inline constexpr std::string_view kAddressIndexKey = "kirrow.v1.address_index";

struct TransparentSigningHint {
  std::uint32_t scope = 0;  // 0 external, 1 internal, 2 ephemeral
  std::uint32_t address_index = 0;
  friend bool operator==(const TransparentSigningHint&, const TransparentSigningHint&) = default;
};

// The global fields: the policy's name, and with a derivation the fingerprint and the index (4 bytes LE).
pcdt::Pcdt record_pcdt_creation_metadata(pcdt::Pcdt pcdt, PrivacyPolicy policy,
                                         const std::optional<dravo_client_sqlite::wallet::Drp32Derivation>& derivation);
namespace signing_hint_error {
// A hint for transparent input `index`, which the PCDT lacks; the text is localised.
struct NoInput {
  static constexpr std::string_view kName = "NoInput";
  std::size_t index = 0;
  std::string message() const;
  std::string debug() const { return "NoInput { index: " + std::to_string(index) + " }"; }
};
}  // namespace signing_hint_error
using SigningHintError = platform::ErrorKinds<signing_hint_error::NoInput>;

// Entry n annotates transparent input n; an entry for an input the PCDT lacks is refused.
platform::Result<pcdt::Pcdt, SigningHintError> record_transparent_signing_hints(
    pcdt::Pcdt pcdt, std::span<const std::optional<TransparentSigningHint>> hints);

// Why the PCDT of a proposal could not be built: one struct per kind; `message()` goes into the RPC error.
namespace pcdt_create_error {
// The wallet backend refused to build it: its display text.
struct BackendRefused {
  static constexpr std::string_view kName = "BackendRefused";
  std::string text;
  std::string message() const { return text; }
};
}  // namespace pcdt_create_error

using PcdtCreateError = platform::ErrorKinds<pcdt_create_error::BackendRefused>;

// The steps that belong to proposals and transaction creation; this work runs them in its order.
struct PcdtCreationSteps {
  // The proposal for the payment request the caller resolved; its error is returned unchanged.
  std::function<platform::Result<dravo_client_backend::Proposal, RpcError>(DbConnection&)> propose;
  // The least privacy policy the proposal can be executed under.
  std::function<PrivacyPolicy(const dravo_client_backend::Proposal&)> required_policy;
  // The PCDT of the single-step proposal.
  std::function<platform::Result<pcdt::Pcdt, PcdtCreateError>(DbConnection&, const dravo_client_backend::Proposal&)>
      create;
};

struct SendingAccount {
  dravo_client_sqlite::wallet::AccountUuid uuid{};
  std::optional<dravo_client_sqlite::wallet::Drp32Derivation> derivation;  // none for an imported viewing key
};

struct PcdtCreation {
  pcdt::Pcdt pcdt;
  PrivacyPolicy required_policy = PrivacyPolicy::FullPrivacy;
  dravo_client_backend::Proposal proposal;
};

platform::Result<PcdtCreation, RpcError> pcdt_create_db_work(DbConnection& c, const SendingAccount& account,
                                                             const PcdtCreationSteps& steps);

}  // namespace kirrow_core::database
