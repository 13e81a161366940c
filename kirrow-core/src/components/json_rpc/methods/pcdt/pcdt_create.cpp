// pcdt_create: a payment from one of the wallet's accounts planned and returned as an unproven, unsigned
// PCDT, with the least policy it needs and the hints pcdt_sign finds the keys by. It holds no key and
// stores no transaction.
#include "components/database/ops/spend_checks.hpp"
#include "components/database/pcdt_creation.hpp"
#include "components/json_rpc/methods/pcdt/pcdt_methods.hpp"
#include "components/json_rpc/methods/sending/privacy_policies.hpp"
#include "components/json_rpc/methods/sending/send_request.hpp"
#include "components/json_rpc/methods/sending/spending_sources.hpp"
#include "components/json_rpc/methods/sending/z_send_from_account/z_send_from_account.hpp"
#include "components/json_rpc/methods/sending/z_send_many.hpp"
#include "dravo_keys/address.hpp"
#include "dravo_transparent/address.hpp"
#include "kirrow_core/i18n/i18n.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "dravo_client_sqlite/wallet/creation/pcdt_accounts.hpp"
#include "dravo_client_sqlite/wallet/wallet_db.hpp"

namespace kirrow_core::json_rpc::pcdt_methods {

namespace {

using namespace platform::json;
namespace be = dravo_client_backend;
namespace da = dravo_client_backend::data_api;

ErrorObject fund_source_error(std::string message) { return legacy_rpc_error(LegacyCode::BadParameter, message); }

// The funds an address source may spend: a shielded or unified address its account's shielded pools, a
// transparent address only its own coins.
send::PaymentSource address_payment_source(const dravo_keys::WalletAddress& from) {
  send::PaymentSource source;
  // The address's own spending rule decides; when it is neither a list nor any-transparent, the
  // transparent setting stays at the default of PaymentSource.
  const auto spending = database::ops::spending_source_for_address(from);
  source.pools = spending.pools;
  if (const auto* listed = std::get_if<std::vector<dravo_transparent::TransparentAddress>>(&spending.transparent)) {
    source.transparent = send::PaymentSource::Transparent::Listed;
    source.addresses = *listed;
  } else if (std::holds_alternative<database::ops::SpendingSource::AnyTransparent>(spending.transparent)) {
    source.transparent = send::PaymentSource::Transparent::Any;
  }
  return source;
}

// The send path's form of an input filter: its pools, and none, any or the listed transparent addresses.
send::PaymentSource payment_source_of(const spending::InputFilter& filter) {
  send::PaymentSource source;
  for (const auto pool : filter.pools) {
    switch (pool) {
      case spending::Pool::Velmont: source.pools.insert(be::ShieldedProtocol::Velmont); break;
      case spending::Pool::Tesmara: source.pools.insert(be::ShieldedProtocol::Tesmara); break;
      case spending::Pool::Harvenel: source.pools.insert(be::ShieldedProtocol::Harvenel); break;
    }
  }
  if (std::holds_alternative<spending::AnyTransparent>(filter.transparent)) {
    source.transparent = send::PaymentSource::Transparent::Any;
  } else if (const auto* listed = std::get_if<std::set<spending::TransparentAddress>>(&filter.transparent)) {
    source.transparent = send::PaymentSource::Transparent::Listed;
    // The filter keeps its addresses in a set, so they arrive in set order and an address the
    // caller listed twice appears once.
    source.addresses.assign(listed->begin(), listed->end());
  }
  return source;
}

}  // namespace

// Accepts one of three words or a non-empty array of transparent addresses, and sends both through
// fund_source_filter so that they end in the same form. Array entries are checked in order and the
// first bad one ends the call: a non-string and a string that does not decode as a transparent
// address each have their own message.
platform::Result<send::PaymentSource, ErrorObject> parse_fund_source(const dravo_protocol::WalletNetwork& network,
                                                                     const JsonValue& value) {
  spending::FundSource parsed;
  if (value.kind == JsonValue::Kind::String) {
    // The match is exact and case-sensitive, so "Tesmara" falls through to the unknown-word error,
    // which echoes what was given.
    if (value.string == "tesmara") parsed = spending::FundWord::Tesmara;
    else if (value.string == "velmont") parsed = spending::FundWord::Velmont;
    else if (value.string == "any_transparent") parsed = spending::FundWord::AnyTransparent;
    else return platform::err(fund_source_error(i18n::localize("err-fund-source-unknown", {{"given", value.string}})));
    return payment_source_of(spending::fund_source_filter(std::move(parsed)));
  }
  if (value.kind != JsonValue::Kind::Array)
    return platform::err(fund_source_error(i18n::localize("err-fund-source-not-a-source")));
  if (value.array.empty())
    return platform::err(fund_source_error(i18n::localize("err-fund-source-empty-array")));
  std::vector<dravo_transparent::TransparentAddress> addresses;
  for (const auto& entry : value.array) {
    if (entry.kind != JsonValue::Kind::String)
      return platform::err(fund_source_error(i18n::localize("err-fund-source-non-string-entry")));
    auto a = dravo_transparent::decode_transparent_address(network, entry.string);
    if (!a.ok())
      return platform::err(fund_source_error(i18n::localize("err-fund-source-not-transparent", {{"address", entry.string}})));
    addresses.push_back(a.value());
  }
  return payment_source_of(spending::fund_source_filter(std::move(addresses)));
}

// Turns the raw arguments into the typed inputs of create_for_account, in a fixed order:
// recipients, funding account, policy, confirmations. The first failure is returned, so with
// several bad arguments the caller hears only of the earliest.
platform::Result<PcdtCreated, ErrorObject> create_pcdt(const PcdtRpcState& state, database::DbConnection& conn,
                                                       const CreateArgs& args) {
  const auto& network = conn.network();
  // The raw count is tested before any amount is parsed; exactly kMaxPcdtRecipients still passes.
  if (args.amounts.size() > kMaxPcdtRecipients)
    return platform::err(legacy_rpc_error(
        LegacyCode::BadParameter,
        i18n::localize("err-pcdt-too-many-recipients",
                       {{"given", std::to_string(args.amounts.size())}, {"maximum", std::to_string(kMaxPcdtRecipients)}})));
  auto request = send::parse_payment_amounts(args.amounts);
  if (!request.ok()) return platform::err(request.error());
  // A recipient that does not convert for this network is left to the proposal to refuse.
  for (const auto& [index, payment] : request.value()) {
    // The conversion serves only to recognise a TEX recipient; the request keeps its address as
    // parsed, and the error shows that address again.
    auto converted = dravo_keys::convert_address_for_network(payment.recipient, network.network_type());
    if (converted.ok() && std::holds_alternative<dravo_keys::TexAddress>(converted.value()))
      return platform::err(legacy_rpc_error(
          LegacyCode::BadParameter,
          i18n::localize("err-pcdt-tex-recipient", {{"address", dravo_address::encode_parsed_address(payment.recipient)}})));
  }

  database::SendingAccount sending;
  send::PaymentSource source;
  // args.from is tried as an address first and as an account UUID second; text that is neither is
  // refused in the last branch. Both accepting branches must fill sending.uuid and source, while
  // the derivation stays unset for an account that has none.
  if (auto from = dravo_keys::decode_address_for_network(network, args.from)) {
    // An address already fixes which funds may be spent, so a separate fund source could only
    // contradict or repeat it.
    if (args.fund_source)
      return platform::err(legacy_rpc_error(LegacyCode::BadParameter, i18n::localize("err-pcdt-fund-source-requires-account")));
    auto found = send::resolve_payment_source(conn, *from);
    if (!found.ok()) return platform::err(found.error());
    sending.uuid = found.value().uuid;
    // This derivation is a pair, seed fingerprint first and account index second, the same two
    // values the UUID branch takes from named fields.
    if (const auto& d = found.value().derivation)
      sending.derivation = dravo_client_sqlite::wallet::Drp32Derivation{{d->first}, d->second};
    source = address_payment_source(*from);
  } else if (auto uuid = parse_uuid(args.from)) {
    auto account = database::with_wallet_read(conn, [&](dravo_client_sqlite::WalletDb& w) {
      return dravo_client_sqlite::wallet::PcdtAccounts(w).get_account(*uuid);
    });
    // Two layers can fail: this one is the database read itself, and map_account_error then turns
    // the outcome of the lookup into a record or an error of its own.
    if (!account.ok()) return platform::err(legacy_rpc_error(LegacyCode::DatabaseFailure, account.error().message()));
    auto record = send::map_account_error(std::move(account).value());
    if (!record.ok()) return platform::err(std::move(record).error());
    sending.uuid = *uuid;
    if (const auto& d = record.value().derivation)
      sending.derivation = dravo_client_sqlite::wallet::Drp32Derivation{{d->seed_fingerprint}, d->account_index};
    if (args.fund_source) {
      auto parsed = parse_fund_source(network, *args.fund_source);
      if (!parsed.ok()) return platform::err(parsed.error());
      source = std::move(parsed).value();
    } else {
      // With no fund source named, the default filter applies, converted by the same
      // payment_source_of as an explicit one.
      source = payment_source_of(spending::default_fund_source_filter());
    }
  } else {
    return platform::err(legacy_rpc_error(LegacyCode::AddressOrKeyRejected, i18n::localize("err-pcdt-from-invalid")));
  }

  auto policy = send::parse_privacy_policy(args.privacy_policy);
  if (!policy.ok()) return platform::err(policy.error());
  // The request's minconf is taken together with the configured builder settings, and a failure
  // here still comes before anything is proposed.
  auto confirmations = send::confirmations_policy_from_config(args.minconf, state.builder);
  if (!confirmations.ok()) return platform::err(confirmations.error());

  return create_for_account(state, conn, sending, request.value(), policy.value(), confirmations.value(), source);
}

// Creation is split into three callbacks, propose, required_policy and create, that
// pcdt_create_db_work receives together with the connection. The inputs arrive already parsed, so
// a caller holding a typed request can skip create_pcdt.
platform::Result<PcdtCreated, ErrorObject> create_for_account(const PcdtRpcState& state, database::DbConnection& conn,
                                                              const database::SendingAccount& sending,
                                                              const drp321::TransactionRequest& request,
                                                              PrivacyPolicy policy,
                                                              const be::ConfirmationsPolicy& confirmations,
                                                              const send::PaymentSource& source) {
  const std::uint16_t limit = state.builder.limits.tesmara_actions_or_default();
  const auto accounts = z_send_from_account::store_accounts();
  database::PcdtCreationSteps steps;
  // Captures the parameters and the local limit by reference, so steps must not outlive this call.
  // It works on the connection passed to it, c, not on the outer conn.
  steps.propose = [&](database::DbConnection& c) -> platform::Result<be::Proposal, database::RpcError> {
    auto p = send::propose_privacy_checked(c, sending.uuid, request, policy, confirmations, source, limit,
                                           state.note_management);
    // The error is rebuilt as an RpcError from its code and message, and again as an ErrorObject
    // after the work returns, with no further data attached.
    if (!p.ok()) return platform::err(database::RpcError{p.error().code, p.error().message});
    return std::move(p).value();
  };
  // Derived from the proposal, not from the policy the caller allowed, so the two may differ; the
  // caller's policy goes to the propose step instead.
  steps.required_policy = [](const be::Proposal& p) { return send::required_privacy_policy(p); };
  steps.create = z_send_from_account::pcdt_create_step(sending.uuid, reddsa::os_random(), accounts);
  auto made = database::pcdt_create_db_work(conn, sending, steps);
  if (!made.ok()) return platform::err(ErrorObject{made.error().code, made.error().message, std::nullopt});
  return PcdtCreated{std::move(made.value().pcdt), made.value().required_policy, std::move(made.value().proposal)};
}

// Base64 encoding comes after creation and can fail by itself. The reply names the policy the
// proposal requires; the proposal stays in PcdtCreated for callers of create_pcdt and is not
// returned.
OperationResult pcdt_create(const PcdtRpcState& state, database::DbConnection& conn, const CreateArgs& args) {
  auto created = create_pcdt(state, conn, args);
  if (!created.ok()) return platform::err(created.error());
  auto encoded = pcdt_to_base64(created.value().pcdt);
  if (!encoded.ok()) return platform::err(encoded.error());
  return json_object({{"pcdt", json_string(std::move(encoded).value())},
                      {"privacy_policy", json_string(std::string(send::privacy_policy_name(created.value().required_policy)))}});
}

}  // namespace kirrow_core::json_rpc::pcdt_methods
