#include "send_operation.hpp"

#include <utility>

#include "components/database/creation_store.hpp"
#include "components/database/input_holds.hpp"
#include "components/json_rpc/payments/sends_in_flight.hpp"
#include "components/json_rpc/payments/wallet_send_check_store.hpp"
#include "components/json_rpc/methods/table/wallet_methods.hpp"
#include "dravo_client_backend/data_api/wallet_create.hpp"
#include "dravo_proofs/prover.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "kirrow_core/json_rpc/proving_cache.hpp"
#include "reddsa/random.hpp"
#include "tesmara_prover/action_prover.hpp"
#include "dravo_client_sqlite/wallet/wallet_db.hpp"

namespace kirrow_core::json_rpc::send {

namespace da = dravo_client_backend::data_api;
using platform::json::json_array;
using platform::json::json_bool;
using platform::json::json_object;
using platform::json::json_string;

namespace {

ErrorObject to_error(const payments::PaymentRpcError& e) { return ErrorObject{e.code, e.message, std::nullopt}; }

ErrorObject internal_error() { return ErrorObject{-32603, "Internal error", std::nullopt}; }

}  // namespace

std::string_view creation_failure_prefix(SendMethod method) {
  return method == SendMethod::SendMany ? "Failed to propose transaction: " : "Failed to build shielding transaction: ";
}

JsonValue send_result_json(const payments::SendResult& result) {
  std::vector<std::pair<std::string, JsonValue>> members;
  if (result.txid) members.emplace_back("txid", json_string(*result.txid));
  std::vector<JsonValue> ids;
  for (const auto& id : result.txids) ids.push_back(json_string(id));
  members.emplace_back("txids", json_array(std::move(ids)));
  members.emplace_back("broadcast", json_bool(result.broadcast));
  if (result.pending) members.emplace_back("pending", json_string(*result.pending));
  return json_object(std::move(members));
}

OperationResult execute_send_operation(const SendOperationInput& input, SendMethod method, const SendEnvironment& env) {
  // However the operation ends, its hold ends with it.
  struct EndHold {
    const std::shared_ptr<database::InputHold>& hold;
    ~EndHold() {
      if (hold) hold->release();
    }
  } end_hold{input.hold};
  // Declared after the hold, so that it ends first: the inputs are given back once the send is settled.
  const auto in_flight = payments::sends_in_flight().enter();
  const std::string prefix(creation_failure_prefix(method));
  auto fail = [&](std::string text) { return legacy_rpc_error(LegacyCode::WalletFailure, prefix + text); };

  // 1. Creation: proving is CPU-bound and bounded by the proving permits; the connection is taken once the
  // permit is held, so a send waiting for its turn holds none.
  using Created = platform::Result<std::vector<dravo_primitives::TxId>, ErrorObject>;
  auto job = proving::run_proving_job("send_operation", [&]() -> Created {
    auto prover = proving::velmont_parameters();
    if (!prover.ok()) return platform::err(fail(prover.error().message()));
    auto pooled = database::get_connection(env.db);
    if (!pooled.ok()) return platform::err(internal_error());
    // Each store access takes its lock by itself: none is held while the transaction is proven.
    database::WalletCreationStore store(*pooled.value());
    const da::CreationContext ctx{store, env.db.network(), prover.value()->parameters(),
                                  tesmara::process_action_proving_keys(), reddsa::os_random()};
    auto created =
        da::create_from_proposal(ctx, input.usk, da::OutgoingKeyPolicy::from_account(), input.proposal, std::nullopt);
    if (!created.ok()) return platform::err(fail(created.error().message()));
    return std::move(created).value();
  });
  if (!job.ok() || !job.value().ok()) {
    // A reorganisation rolled the wallet back under the proposal (its anchor is gone): that is the reason.
    if (auto recovering = reorg_recovery_error(env.sync)) return platform::err(std::move(*recovering));
    if (!job.ok()) return platform::err(fail(job.error().message));
    return platform::err(job.value().error());
  }
  const auto txids = std::move(job.value()).value();

  // 2 to 6. Read-back and output check on a fresh connection; the broadcast with none held, so a node slow
  // to answer keeps no lock or connection from the wallet's other work.
  const auto* tkey = std::get_if<dravo_transparent::TransparentAccountPubKey>(&input.ufvk.transparent);
  auto kept = [&]() -> platform::Result<std::vector<dravo_primitives::Transaction>, ErrorObject> {
    auto pooled = database::get_connection(env.db);
    if (!pooled.ok()) return platform::err(internal_error());
    auto checked = database::with_wallet_read(*pooled.value(), [&](dravo_client_sqlite::WalletDb& w) {
      payments::WalletSendCheckStore store(w);
      return payments::verify_sends(txids, input.proposal, tkey, input.account, store, env.db.network());
    });
    if (!checked.ok()) return platform::err(to_error(checked.error()));
    return std::move(checked).value();
  }();
  if (!kept.ok()) return platform::err(kept.error());
  auto sent = payments::broadcast_sends(txids, kept.value(), env.broadcast);
  if (!sent.ok()) {
    if (auto pooled = database::get_connection(env.db); pooled.ok()) payments::record_node_refusal(*pooled.value(), sent.error());
    return platform::err(to_error(sent.error()));
  }
  return send_result_json(sent.value());
}

}  // namespace kirrow_core::json_rpc::send
