#pragma once
// The PCDT method bodies and their registration: create, inspect, prove, sign, combine and extract.
// Each body answers a JSON value or a legacy error object; the registered handlers take the sync guard
// and the connection their method needs before the body runs.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kirrow_core/json_rpc/pcdt_common.hpp"
#include "components/database/pcdt_creation.hpp"
#include "components/json_rpc/methods/table/wallet_methods.hpp"
#include "components/json_rpc/methods/sending/z_send_many.hpp"
#include "components/json_rpc/payments/verify_and_broadcast.hpp"
#include "kirrow_core/database/wallet_error.hpp"
#include "kirrow_core/keystore/bip39.hpp"
#include "dravo_primitives/transaction.hpp"
#include "reddsa/random.hpp"

namespace kirrow_core::keystore {
class KeyStore;
}

namespace kirrow_core::json_rpc::pcdt_methods {

inline constexpr std::size_t kMaxCombinedPcdts = 20;
inline constexpr std::size_t kMaxPcdtRecipients = 1000;

// The seed of a fingerprint, from the key store, read over the caller's connection; wiped when released.
using SeedSource = std::function<platform::Result<platform::SecretVec, WalletError>(database::DbConnection&,
                                                                                    const std::array<std::uint8_t, 32>&)>;
SeedSource key_store_seeds(std::shared_ptr<keystore::KeyStore> keys);
// Exactly the key store's locked-store error.
bool is_wallet_locked(const WalletError& e);

OperationResult pcdt_inspect(const dravo_protocol::WalletNetwork& network, std::string_view text);
OperationResult pcdt_combine(const std::vector<std::string>& pcdts);

struct SignOutcome {
  pcdt::Pcdt pcdt;
  std::size_t transparent_signed = 0, velmont_signed = 0, tesmara_signed = 0, harvenel_signed = 0;
  std::vector<std::size_t> unsigned_transparent, unsigned_velmont, unsigned_tesmara, unsigned_harvenel;
  bool all_signed() const {
    return unsigned_transparent.empty() && unsigned_velmont.empty() && unsigned_tesmara.empty() &&
           unsigned_harvenel.empty();
  }
};
// The signing body on a decoded PCDT: the policy check, the hints, the keys, every input it can sign.
// Strict fails when anything stays unsigned.
[[nodiscard]] platform::Result<SignOutcome, ErrorObject> sign_pcdt(database::DbConnection& conn,
                                                                  const SeedSource& seeds, pcdt::Pcdt pcdt,
                                                                  PrivacyPolicy acknowledged, bool strict,
                                                                  reddsa::RandomSource& rng);
OperationResult pcdt_sign(database::DbConnection& conn, const SeedSource& seeds, std::string_view text,
                          std::optional<std::string_view> privacy_policy, std::optional<bool> strict,
                          reddsa::RandomSource& rng);

// What a PCDT still needs proven, and the action-circuit generation of its branch.
struct ProvingNeeds {
  bool velmont = false, tesmara = false, harvenel = false;
  std::optional<std::uint8_t> generation;
};
ProvingNeeds proving_needs(const pcdt::Pcdt& p);
// Proves on a proving job under a permit and waits for it.
[[nodiscard]] platform::Result<pcdt::Pcdt, ErrorObject> prove_pcdt(pcdt::Pcdt p, const ProvingNeeds& needs);
OperationResult pcdt_prove(std::string_view text);

struct Extracted {
  std::string hex;
  dravo_primitives::TxId txid;
  bool stored = false;
};
// Who sends an extracted transaction: the caller it is handed back to, or the wallet itself (which sends it
// again when the node loses it).
enum class Sender : std::uint8_t { Caller, Wallet };
// Finalises and extracts on a proving job, which borrows a connection once it holds its permit (never the
// other way round: a send holds its permit while it waits for a connection): for a PCDT this wallet created
// the transaction is stored (and read back) before the job ends, whether or not the caller still waits.
[[nodiscard]] platform::Result<Extracted, ErrorObject> extract_pcdt(database::Database db, pcdt::Pcdt p,
                                                                    Sender sender);
OperationResult pcdt_extract(database::Database db, std::string_view text);

// What the PCDT methods read beyond the base state.
struct PcdtRpcState {
  std::shared_ptr<const BaseRpcState> base;
  SeedSource seeds;
  config::BuilderSection builder;           // confirmations and the action limit
  config::NoteManagementSection note_management;  // how change is split into notes
  std::shared_ptr<keystore::KeyStore> keystore;  // z_sendfromaccount's key unlock
  payments::BroadcastSettings broadcast;    // external.broadcast and the node submission
};

// "tesmara" (which covers Harvenel), "velmont", "any_transparent" or an array of transparent addresses of
// the network; -8 otherwise. Each names the only funds a proposal may spend.
[[nodiscard]] platform::Result<send::PaymentSource, ErrorObject> parse_fund_source(
    const dravo_protocol::WalletNetwork& network, const JsonValue& value);

struct CreateArgs {
  std::string from;
  std::vector<JsonValue> amounts;
  std::optional<std::uint32_t> minconf;
  std::optional<std::string> privacy_policy;
  std::optional<JsonValue> fund_source;
};
struct PcdtCreated {
  pcdt::Pcdt pcdt;
  PrivacyPolicy required_policy = PrivacyPolicy::FullPrivacy;
  dravo_client_backend::Proposal proposal;
};
// The checks in their order (recipient count, recipients, TEX, source, policy, confirmations), then the
// proposal and the PCDT on the connection.
[[nodiscard]] platform::Result<PcdtCreated, ErrorObject> create_pcdt(const PcdtRpcState& state,
                                                                    database::DbConnection& conn, const CreateArgs& args);
// The proposal under the policy and the created, annotated PCDT of a resolved account and source.
[[nodiscard]] platform::Result<PcdtCreated, ErrorObject> create_for_account(
    const PcdtRpcState& state, database::DbConnection& conn, const database::SendingAccount& sending,
    const drp321::TransactionRequest& request, PrivacyPolicy policy,
    const dravo_client_backend::ConfirmationsPolicy& confirmations, const send::PaymentSource& source);
OperationResult pcdt_create(const PcdtRpcState& state, database::DbConnection& conn, const CreateArgs& args);

// z_sendfromaccount into `wallet_rpc` (add_pcdt_methods registers it too).
[[nodiscard]] platform::Status<MethodRegistrationError> add_send_from_account_method(MethodSet& wallet_rpc,
                                                                                     std::shared_ptr<const PcdtRpcState> state);

// z_sendfromaccount, pcdt_create, pcdt_sign and pcdt_extract into `wallet_rpc`; pcdt_inspect, pcdt_prove and pcdt_combine into `base_rpc`.
[[nodiscard]] platform::Status<MethodRegistrationError> add_pcdt_methods(MethodSet& wallet_rpc, MethodSet& base_rpc,
                                                                         std::shared_ptr<const PcdtRpcState> state);

}  // namespace kirrow_core::json_rpc::pcdt_methods
