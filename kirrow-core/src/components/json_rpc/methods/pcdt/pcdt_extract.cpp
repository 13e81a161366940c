// pcdt_extract: the final transaction of a proven and signed PCDT, its proofs and signatures verified;
// a PCDT this wallet created is recorded in the wallet as it is extracted.
#include "components/json_rpc/methods/pcdt/pcdt_methods.hpp"
#include "components/database/creation_store.hpp"
#include "components/json_rpc/payments/wallet_send_check_store.hpp"
#include "dravo_client_backend/data_api/wallet/pcdt/extract.hpp"
#include "dravo_primitives/serialize.hpp"
#include "groth16/params.hpp"
#include "kirrow_core/i18n/i18n.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "kirrow_core/json_rpc/proving_cache.hpp"
#include "pcdt/extractor.hpp"
#include "platform/error_text.hpp"
#include "platform/hex.hpp"
#include "dravo_client_sqlite/wallet/wallet_db.hpp"

namespace kirrow_core::json_rpc::pcdt_methods {

namespace {

using namespace platform::json;
namespace da = dravo_client_backend::data_api;

// The verifying keys from the process caches; Velmont's only when its parameters are at hand (a PCDT
// without Velmont parts needs none, and the extractor refuses one that does).
da::ExtractionKeys extraction_keys(std::uint32_t branch) {
  da::ExtractionKeys keys;
  if (auto v = proving::velmont_verifying_keys(); v.ok()) {
    keys.velmont_spend = &v.value()->first;
    keys.velmont_output = &v.value()->second;
  }
  if (auto g = proving::circuit_generation_for_branch(branch)) keys.action = &proving::action_proving_key(*g);
  return keys;
}

platform::Result<Extracted, ErrorObject> serialized(const dravo_primitives::Transaction& tx, bool stored) {
  auto bytes = dravo_primitives::transaction_to_bytes(tx.data());
  if (!bytes.ok())
    return platform::err(legacy_rpc_error(LegacyCode::DecodeFailure,
                                          i18n::localize("err-pcdt-serialize-transaction", {{"error", bytes.error().message}})));
  return Extracted{platform::hex_encode(bytes.value()), tx.txid(), stored};
}

// Whether this wallet created the PCDT: its proposal record names an account of this wallet. Another
// wallet's PCDT carries that wallet's record, and this one only learns of the transaction from the chain. A
// record that cannot be read is left to the recording, which names the fault.
platform::Result<bool, ErrorObject> created_here(const pcdt::Pcdt& p, database::WalletPcdtAccounts& accounts) {
  const auto info = p.global.proprietary.find(std::string(kProposalInfoKey));
  if (info == p.global.proprietary.end()) return false;
  auto payload = da::read_proposal_info(info->second);
  if (!payload.ok()) return true;
  auto account = accounts.get_account(payload.value().account);
  if (!account.ok()) return platform::err(legacy_rpc_error(LegacyCode::DatabaseFailure, account.error().message()));
  return account.value().has_value();
}

}  // namespace

platform::Result<Extracted, ErrorObject> extract_pcdt(database::Database db, pcdt::Pcdt p, Sender sender) {
  const bool recorded = p.global.proprietary.contains(std::string(kProposalInfoKey));
  auto job = [db = std::move(db), p = std::move(p), recorded,
              sender]() mutable -> platform::Result<Extracted, ErrorObject> {
    auto& rng = reddsa::os_random();
    const auto keys = extraction_keys(p.global.consensus_branch_id);
    // Only a PCDT with a proposal record can be this wallet's, and only that one needs the database.
    std::optional<database::PooledConnection> conn;
    bool stored = false;
    if (recorded) {
      auto got = database::get_connection(db);
      if (!got) return platform::err(ErrorObject::of(platform::jsonrpc::error_code::kInternalError));
      conn.emplace(std::move(got).value());
      database::WalletPcdtAccounts accounts(**conn);
      auto here = created_here(p, accounts);
      if (!here.ok()) return platform::err(here.error());
      stored = here.value();
    }
    if (stored) {
      database::DbConnection& c = **conn;
      const auto network = c.network();
      database::WalletCreationStore store(c);
      database::WalletPcdtAccounts accounts(c);
      auto id = da::store_transaction_from_pcdt(store, accounts, network, std::move(p), rng, keys,
                                                sender == Sender::Wallet);
      if (!id.ok())
        return platform::err(legacy_rpc_error(LegacyCode::CompletionFailure,
                                              i18n::localize("err-pcdt-extract-store", {{"error", id.error().message()}})));
      auto tx = database::with_wallet_read(c, [&](dravo_client_sqlite::WalletDb& w) {
        return payments::WalletSendCheckStore(w).read_transaction(id.value());
      });
      if (!tx.ok()) return platform::err(legacy_rpc_error(LegacyCode::DatabaseFailure, tx.error().message()));
      if (!tx.value())
        return platform::err(
            legacy_rpc_error(LegacyCode::DatabaseFailure, i18n::localize("err-pcdt-stored-transaction-missing")));
      return serialized(*tx.value(), true);
    }
    auto finalized = platform::as_text_error(da::finalize_pcdt_spends(std::move(p)));
    if (!finalized.ok()) return platform::err(pcdt_error_message({PcdtOpError::Kind::FinalizeSpends, finalized.error(), {}}));
    pcdt::PcdtExtractor extractor(std::move(finalized).value());
    if (keys.velmont_spend) extractor.with_velmont_keys(*keys.velmont_spend, *keys.velmont_output);
    if (keys.action) extractor.with_action_key(*keys.action);
    auto tx = std::move(extractor).extract_with_rng(rng);
    if (!tx.ok()) return platform::err(pcdt_error_message({PcdtOpError::Kind::Extract, tx.error().debug(), {}}));
    return serialized(tx.value(), false);
  };
  auto done = proving::run_proving_job("pcdt_extract", std::move(job));
  if (!done.ok())
    return platform::err(pcdt_error_message({PcdtOpError::Kind::TaskFailed, done.error().message, done.error().task}));
  return std::move(done).value();
}

OperationResult pcdt_extract(database::Database db, std::string_view text) {
  auto p = pcdt_from_base64(text);
  if (!p.ok()) return platform::err(p.error());
  // Handed back: sending it is the caller's.
  auto e = extract_pcdt(std::move(db), std::move(p).value(), Sender::Caller);
  if (!e.ok()) return platform::err(e.error());
  return json_object({{"hex", json_string(std::move(e.value().hex))},
                      {"txid", json_string(e.value().txid.to_string())},
                      {"stored", json_bool(e.value().stored)}});
}

}  // namespace kirrow_core::json_rpc::pcdt_methods
