// The z_sendfromaccount handler: the one-call pipeline, with the parameter parsing and the PCDT
// methods' own proving, signing and extraction as its steps.
#include "components/json_rpc/methods/pcdt/pcdt_methods.hpp"
#include "components/json_rpc/methods/sending/privacy_policies.hpp"
#include "components/json_rpc/methods/sending/send_operation.hpp"
#include "components/json_rpc/methods/sending/send_request.hpp"
#include "components/json_rpc/methods/sending/z_send_from_account/z_send_from_account.hpp"
#include "kirrow_core/keystore/keystore.hpp"

namespace kirrow_core::json_rpc::pcdt_methods {

namespace {

namespace zs = kirrow_core::z_send_from_account;
using payments::PaymentRpcError;

// The pipeline's error type carries a code and a message alone, so any further data in the RPC
// error is dropped here and stays empty on the way back.
PaymentRpcError payment_error(const ErrorObject& e) { return {e.code, e.message}; }
ErrorObject rpc_error(const PaymentRpcError& e) { return ErrorObject{e.code, e.message, std::nullopt}; }

// Account and fund source stay raw JSON because parsing them needs a database connection or its
// network, which the steps receive later.
struct SendFromAccountArgs {
  JsonValue account;
  JsonValue fund_source;
  std::vector<JsonValue> recipients;
  std::optional<std::uint32_t> minconf;
  std::optional<std::string> privacy_policy;
};

// No sync guard: the call also runs while the wallet catches up or recovers from a reorganisation.
OperationResult z_sendfromaccount(const PcdtRpcState& state, const SendFromAccountArgs& args) {
  // These locals carry results between the steps, which capture them by reference. The pipeline
  // calls resolve_account, then parse_sources, then propose and sign; calling propose earlier
  // would use the empty request and default policy set here. The frame outlives those steps
  // because the pipeline returns after they have run.
  drp321::TransactionRequest request;
  AccountUuid account{};
  send::PaymentSource source;
  PrivacyPolicy policy = PrivacyPolicy::FullPrivacy;
  dravo_client_backend::ConfirmationsPolicy confirmations;
  const std::uint16_t limit = state.builder.limits.tesmara_actions_or_default();

  zs::SendSteps steps;
  steps.resolve_account = [&](database::DbConnection& c) -> platform::Result<AccountUuid, PaymentRpcError> {
    // Recipients are parsed before the account is looked up, so when both are wrong the caller
    // sees the recipient error.
    auto parsed = send::parse_payment_amounts(args.recipients);
    if (!parsed.ok()) return platform::err(payment_error(parsed.error()));
    request = std::move(parsed).value();
    auto uuid = parse_account_parameter(c, args.account);
    if (!uuid.ok()) return platform::err(payment_error(uuid.error()));
    account = uuid.value();
    return account;
  };
  // Runs once the account is known to exist. The policy is both returned to the pipeline and kept
  // in the local, which propose and sign read.
  steps.parse_sources = [&](database::DbConnection& c) -> platform::Result<PrivacyPolicy, PaymentRpcError> {
    auto fund = parse_fund_source(c.network(), args.fund_source);
    if (!fund.ok()) return platform::err(payment_error(fund.error()));
    source = std::move(fund).value();
    auto p = send::parse_privacy_policy(args.privacy_policy);
    if (!p.ok()) return platform::err(payment_error(p.error()));
    policy = p.value();
    // Without a minconf the builder section of the configuration supplies the depths.
    auto conf = send::confirmations_policy_from_config(args.minconf, state.builder);
    if (!conf.ok()) return platform::err(payment_error(conf.error()));
    confirmations = conf.value();
    return policy;
  };
  // The pipeline wraps this step so that the inputs it chooses are held until the send ends; a
  // concurrent send then has to choose others.
  steps.propose = [&](database::DbConnection& c) -> platform::Result<dravo_client_backend::Proposal, PaymentRpcError> {
    auto p = send::propose_privacy_checked(c, account, request, policy, confirmations, source, limit,
                                           state.note_management);
    if (!p.ok()) return platform::err(payment_error(p.error()));
    return std::move(p).value();
  };
  steps.required_policy = [](const dravo_client_backend::Proposal& p) { return send::required_privacy_policy(p); };
  steps.decrypt_seed = [&](database::DbConnection& c,
                           const std::array<std::uint8_t, 32>& fp) -> platform::Result<keystore::Bip39Seed, PaymentRpcError> {
    // With no keystore the call answers as for a locked wallet. Both failures go through
    // seed_decryption_error, which chooses -13 for a locked wallet and -20 otherwise.
    if (!state.keystore) return platform::err(zs::seed_decryption_error(keystore::wallet_locked_error()));
    auto seed = state.keystore->decrypt_mnemonic_seed(c, fp);
    if (seed.ok()) return std::move(seed).value();
    return platform::err(zs::seed_decryption_error(seed.error()));
  };
  steps.prove = [](pcdt::Pcdt p) -> platform::Result<pcdt::Pcdt, PaymentRpcError> {
    // Read before the move below, which leaves p unfit for inspection.
    const auto needs = proving_needs(p);
    auto proven = prove_pcdt(std::move(p), needs);
    if (!proven.ok()) return platform::err(payment_error(proven.error()));
    return std::move(proven).value();
  };
  // The policy text handed in by the pipeline is ignored; the captured policy, set by
  // parse_sources, is the same one in typed form.
  steps.sign = [&](database::DbConnection& c, pcdt::Pcdt p, std::string_view) -> platform::Result<pcdt::Pcdt, PaymentRpcError> {
    // Strict: a transaction with an input left unsigned is not sent.
    auto s = sign_pcdt(c, state.seeds, std::move(p), policy, true, reddsa::os_random());
    if (!s.ok()) return platform::err(payment_error(s.error()));
    return std::move(s.value().pcdt);
  };
  // The pipeline copies this step to the separate thread that finishes the send, so it captures
  // nothing from this call's frame.
  steps.extract = [](const database::Database& db, pcdt::Pcdt p) -> platform::Result<std::string, PaymentRpcError> {
    auto e = extract_pcdt(db, std::move(p), Sender::Wallet);
    if (!e.ok()) return platform::err(payment_error(e.error()));
    // The pipeline decodes this text back into an id for its checks and broadcast, so it must
    // remain the display hex form.
    return e.value().txid.to_string();
  };
  steps.broadcast = state.broadcast;

  // Blocks until the send has finished or failed, including the part that runs on its own thread.
  auto sent = zs::z_send_from_account(state.base->db, steps, reddsa::os_random());
  if (!sent.ok()) return platform::err(rpc_error(sent.error()));
  return send::send_result_json(sent.value());
}

}  // namespace

platform::Status<MethodRegistrationError> add_send_from_account_method(MethodSet& wallet_rpc,
                                                                       std::shared_ptr<const PcdtRpcState> state) {
  // The handler holds a shared pointer to the state, keeping it alive as long as the method is
  // registered. The name must have a declaration, since the lookup result is dereferenced.
  return wallet_rpc.add(*find_declaration("z_sendfromaccount"), [state](BoundParams& p) -> OperationResult {
    SendFromAccountArgs a;
    // Positions must match the declared parameter order. An absent recipient list becomes an empty
    // one, which parse_payment_amounts refuses; an absent minconf stays empty, so that it can be
    // told from an explicit 0.
    a.account = p.take<JsonValue>(0).value_or(JsonValue{});
    a.fund_source = p.take<JsonValue>(1).value_or(JsonValue{});
    a.recipients = p.take<std::vector<JsonValue>>(2).value_or(std::vector<JsonValue>{});
    a.minconf = p.take<std::uint32_t>(3);
    a.privacy_policy = p.take<std::string>(4);
    return z_sendfromaccount(*state, a);
  });
}

}  // namespace kirrow_core::json_rpc::pcdt_methods
