#pragma once
// What the sending and shielding methods turn into wallet values before they ask for a proposal: the
// memo parameter, the coinbase shielding policy, the legacy pool's account, the from-address's
// spending restriction, and the shielding source's addresses, funds and input locks.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "components/database/ops/balances.hpp"
#include "dravo_client_backend/privacy_policy.hpp"
#include "dravo_client_backend/proposal.hpp"
#include "dravo_protocol/memo.hpp"
#include "kirrow_core/database/memo_parameter.hpp"

namespace kirrow_core::database::ops {

using dravo_client_backend::PrivacyPolicy;

// The largest non-hardened DRP-32 account index marks the legacy pool's account.
inline constexpr std::uint32_t LEGACY_ACCOUNT_INDEX = 0x7FFF'FFFF;

// The parsed `fromaddress` of `z_shieldcoinbase`.
using ShieldingSource = std::variant<AccountUuid, store::TransparentAddress>;

platform::Result<PrivacyPolicy, RpcError> parse_shield_privacy_policy(const std::optional<std::string>& policy,
                                                                     const ShieldingSource& source);

// `legacy_pool_seed` is `features.legacy_pool_seed_fingerprint`; unset, the database is not read.
platform::Result<store::Account, RpcError> find_legacy_pool_account(
    DbConnection& c, const std::optional<drp32::SeedFingerprint>& legacy_pool_seed);

// Which funds of the source account a proposal may spend.
struct SpendingSource {
  struct AnyTransparent {
    friend bool operator==(const AnyTransparent&, const AnyTransparent&) = default;
  };
  struct NoTransparent {
    friend bool operator==(const NoTransparent&, const NoTransparent&) = default;
  };
  using Transparent = std::variant<AnyTransparent, std::vector<store::TransparentAddress>, NoTransparent>;
  Transparent transparent = NoTransparent{};
  std::set<dravo_client_sqlite::ShieldedPool> pools;
  friend bool operator==(const SpendingSource&, const SpendingSource&) = default;
};
SpendingSource spending_source_for_address(const store::WalletAddress& from);
SpendingSource spending_source_any_taddr();

// ---- shielding sources and transparent funds ----

struct ResolvedShieldingSource {
  AccountUuid account{};  // the paying account
  std::vector<store::TransparentAddress> addresses;
};
platform::Result<ResolvedShieldingSource, RpcError> resolve_shielding_source(DbConnection& c,
                                                                             const ShieldingSource& source);

struct FundsTotal {
  std::size_t count = 0;  // saturating
  std::uint64_t value = 0;
  friend bool operator==(const FundsTotal&, const FundsTotal&) = default;
};
// The spendable coinbase outputs of the addresses, unconfirmed ones included.
platform::Result<FundsTotal, RpcError> transparent_value_total(DbConnection& c,
                                                               const std::vector<store::TransparentAddress>& addresses,
                                                               std::uint32_t target_height);
platform::Result<FundsTotal, RpcError> shielding_inputs_total(const dravo_client_backend::Proposal& proposal);

// Locks every input of the proposal for `owner` until its target height plus `expiry_delta` (saturating),
// all or nothing. An input held by another owner's unexpired lock fails with `IneligibleNotes`; the
// caller reports it, like any store failure, as the proposal error that wraps store errors.
platform::Result<platform::Unit, dravo_client_sqlite::WalletStoreError> lock_proposal_inputs(
    DbConnection& c, const dravo_client_backend::Proposal& proposal, const std::array<std::uint8_t, 32>& owner,
    std::uint32_t expiry_delta);

// A JSON-RPC error that carries data.
struct RpcErrorWithData {
  RpcError error;
  std::optional<std::string> data;
  friend bool operator==(const RpcErrorWithData&, const RpcErrorWithData&) = default;
};
struct UnspentOutput {
  store::SpendableTransparentOutput output;
  bool coinbase = false;
};
// Per address: its non-coinbase outputs, then its coinbase ones.
platform::Result<std::vector<UnspentOutput>, RpcErrorWithData> collect_transparent_unspent(
    DbConnection& c, const std::set<store::TransparentAddress>& addresses, std::uint32_t target_height,
    const ConfirmationsPolicy& policy);

// "PublicKeyHash(\"<40 hex>\")": how the wallet's messages name a transparent address.
std::string transparent_address_debug(const store::TransparentAddress& address);

}  // namespace kirrow_core::database::ops
