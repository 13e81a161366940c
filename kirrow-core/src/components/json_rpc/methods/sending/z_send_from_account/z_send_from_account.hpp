#pragma once
// The body of `z_sendfromaccount`: one transaction created as a PCDT, proven, signed, extracted and
// recorded, checked and broadcast in one call, the same pipeline the PCDT methods expose step by step.
// It holds at most one pooled connection at a time and none while proving; the decrypted seed is
// zeroed on every way out.
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "components/database/pcdt_creation.hpp"
#include "components/json_rpc/payments/verify_and_broadcast.hpp"
#include "dravo_client_backend/data_api/wallet/pcdt/create.hpp"
#include "kirrow_core/database/database.hpp"
#include "kirrow_core/keystore/bip39.hpp"
#include "reddsa/random.hpp"

namespace kirrow_core::z_send_from_account {

using payments::PaymentRpcError;
using payments::SendResult;
using keystore::Bip39Seed;

// The steps that belong to other methods (parameter parsing and proposal making, the key store, the
// prover and the signer); this body runs them in its order, each given what the order says.
// Extraction and recording of the signed PCDT, on a connection it borrows from the database when it needs
// one (the caller holds none), answering the recorded transaction's id as `pcdt_extract` writes it (display hex).
using ExtractStep =
    std::function<platform::Result<std::string, PaymentRpcError>(const database::Database&, pcdt::Pcdt)>;

struct SendSteps {
  // On connection 1, before the account is loaded: the payments parsed and the account resolved.
  std::function<platform::Result<dravo_client_backend::data_api::AccountUuid, PaymentRpcError>(database::DbConnection&)>
      resolve_account;
  // On connection 1, after the account is loaded: the fund source, the privacy policy and the
  // confirmations policy parsed, the fund source turned into the input selection. Answers the policy.
  std::function<platform::Result<dravo_client_backend::PrivacyPolicy, PaymentRpcError>(database::DbConnection&)>
      parse_sources;
  // The proposal of the resolved payments, fund source and confirmations policy (on connection 1).
  std::function<platform::Result<dravo_client_backend::Proposal, PaymentRpcError>(database::DbConnection&)> propose;
  std::function<dravo_client_backend::PrivacyPolicy(const dravo_client_backend::Proposal&)> required_policy;
  // On connection 1: the seed is read over it.
  std::function<platform::Result<Bip39Seed, PaymentRpcError>(database::DbConnection&,
                                                             const std::array<std::uint8_t, 32>& seed_fingerprint)>
      decrypt_seed;
  // No connection is held while it runs.
  std::function<platform::Result<pcdt::Pcdt, PaymentRpcError>(pcdt::Pcdt)> prove;
  // Strict: every input signed, under the acknowledged policy's name.
  std::function<platform::Result<pcdt::Pcdt, PaymentRpcError>(database::DbConnection&, pcdt::Pcdt,
                                                              std::string_view policy)>
      sign;
  ExtractStep extract;
  payments::BroadcastSettings broadcast;
  // Called with the seed buffer after it has been zeroed, just before it is freed (tests watch it).
  std::function<void(std::span<const std::uint8_t>)> seed_released;
};

// A seed the key store could not give: -13 for the key store's own locked-store error, -20 for any
// other, each with the error's user-facing text.
PaymentRpcError seed_decryption_error(const WalletError& e);

// Where the account records come from (the store's by default; tests may lay a derivation over them).
using AccountLoader = std::function<platform::Result<std::optional<dravo_client_backend::data_api::PcdtAccount>,
                                                     dravo_client_backend::StoreError>(
    dravo_client_sqlite::WalletDb&, const dravo_client_backend::data_api::AccountUuid&)>;
AccountLoader store_accounts();

// The PCDT creation the database component's `pcdt_create_db_work` takes: `build_pcdt_for_proposal` for
// `account` with the account's own outgoing key, on the connection it is given, each store access locking
// by itself. The error carries the backend error's display text. `rng` and `accounts` must outlive the returned
// function.
std::function<platform::Result<pcdt::Pcdt, database::PcdtCreateError>(database::DbConnection&,
                                                                     const dravo_client_backend::Proposal&)>
pcdt_create_step(const dravo_client_backend::data_api::AccountUuid& account, reddsa::RandomSource& rng,
                 const AccountLoader& accounts);

[[nodiscard]] platform::Result<SendResult, PaymentRpcError> z_send_from_account(
    const database::Database& db, const SendSteps& steps, reddsa::RandomSource& rng,
    const AccountLoader& accounts = store_accounts());

}  // namespace kirrow_core::z_send_from_account
