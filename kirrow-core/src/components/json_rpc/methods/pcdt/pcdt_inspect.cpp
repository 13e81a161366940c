// pcdt_inspect: what a PCDT commits to, as its creator recorded it; nothing is verified here.
#include <cstdio>

#include "components/json_rpc/methods/pcdt/pcdt_methods.hpp"
#include "dravo_transparent/address.hpp"
#include "drp32/drp32.hpp"
#include "kirrow_core/i18n/i18n.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "pcdt/combiner.hpp"
#include "platform/hex.hpp"
#include "platform/utf8.hpp"

namespace kirrow_core::json_rpc::pcdt_methods {

namespace {

using namespace platform::json;

// A signed 128-bit integer as a JSON number with all its digits.
JsonValue i128_value(__int128 v) {
  if (v >= 0) return u128_value(static_cast<unsigned __int128>(v));
  if (v >= INT64_MIN) {
    JsonValue out;
    out.kind = JsonValue::Kind::Int;
    out.sint = static_cast<std::int64_t>(v);
    return out;
  }
  // Below 64 bits: the digits of the magnitude behind a minus sign (the magnitude of INT128_MIN fits unsigned).
  JsonValue out = u128_value(static_cast<unsigned __int128>(-(v + 1)) + 1);
  std::string digits = out.kind == JsonValue::Kind::UInt ? std::to_string(out.uint) : out.string;
  out.kind = JsonValue::Kind::Float;
  out.string = "-" + digits;
  out.real = 0;
  return out;
}

__int128 action_balance(const pcdt::PcdtActionBundle& b) {
  const __int128 m = b.value_sum.magnitude;
  return b.value_sum.negative ? -m : m;
}

std::optional<std::string> script_address(const dravo_protocol::WalletNetwork& network, const pcdt::Bytes& script) {
  auto a = dravo_transparent::address_from_script(script);
  if (!a) return std::nullopt;
  return dravo_transparent::encode_transparent_address(*a, network);
}

JsonValue shielded_output(const std::optional<std::uint64_t>& value, const std::optional<std::string>& user_address) {
  std::vector<std::pair<std::string, JsonValue>> m;
  if (value) m.emplace_back("value_drib", json_uint(*value));
  if (user_address) m.emplace_back("user_address", json_string(*user_address));
  return json_object(std::move(m));
}

JsonValue action_pool(const pcdt::PcdtActionBundle& b) {
  std::uint64_t signed_actions = 0;
  std::vector<JsonValue> outputs;
  for (const auto& a : b.actions) {
    if (a.spend.spend_auth_sig) ++signed_actions;
    outputs.push_back(shielded_output(a.output.value, a.output.user_address));
  }
  return json_object({{"actions", json_uint(b.actions.size())},
                      {"signed_actions", json_uint(signed_actions)},
                      {"outputs", json_array(std::move(outputs))},
                      {"value_balance_drib", i128_value(action_balance(b))},
                      {"proof_complete", json_bool(b.actions.empty() || b.zkproof.has_value())}});
}

}  // namespace

JsonValue inspect_result(const dravo_protocol::WalletNetwork& network, const pcdt::Pcdt& p) {
  std::vector<std::pair<std::string, JsonValue>> m;
  const auto& g = p.global;
  m.emplace_back("tx_version", json_uint(g.tx_version));
  char branch[9];
  std::snprintf(branch, sizeof branch, "%08x", g.consensus_branch_id);
  m.emplace_back("consensus_branch_id", json_string(branch));
  m.emplace_back("expiry_height", json_uint(g.expiry_height));
  if (auto it = g.proprietary.find(std::string(kPrivacyPolicyKey)); it != g.proprietary.end()) {
    std::string_view text(reinterpret_cast<const char*>(it->second.data()), it->second.size());
    if (platform::is_valid_utf8(text)) m.emplace_back("privacy_policy", json_string(std::string(text)));
  }
  // A malformed hint only leaves the member out.
  if (auto hints = read_signing_hints(g.proprietary); hints.ok() && hints.value()) {
    m.emplace_back("signing_hints",
                   json_object({{"seed_fingerprint", json_string(drp32::SeedFingerprint{hints.value()->seed_fingerprint}.to_string())},
                                {"account_index", json_uint(hints.value()->account_index)}}));
  }
  m.emplace_back("wallet_created", json_bool(g.proprietary.contains(std::string(kProposalInfoKey))));

  // Values the creator claims; summed in 128 bits so that no sum wraps.
  __int128 fee = 0;
  std::vector<JsonValue> inputs, outputs;
  for (const auto& in : p.transparent.inputs) {
    fee += in.value;
    std::vector<std::pair<std::string, JsonValue>> r;
    pcdt::Bytes32 display = in.prevout_txid;
    std::reverse(display.begin(), display.end());
    r.emplace_back("prevout_txid", json_string(platform::hex_encode(display)));
    r.emplace_back("prevout_index", json_uint(in.prevout_index));
    r.emplace_back("value_drib", json_uint(in.value));
    if (auto a = script_address(network, in.script_pubkey)) r.emplace_back("address", json_string(*a));
    inputs.push_back(json_object(std::move(r)));
  }
  for (const auto& out : p.transparent.outputs) {
    fee -= out.value;
    std::vector<std::pair<std::string, JsonValue>> r;
    r.emplace_back("value_drib", json_uint(out.value));
    if (auto a = script_address(network, out.script_pubkey)) r.emplace_back("address", json_string(*a));
    if (out.user_address) r.emplace_back("user_address", json_string(*out.user_address));
    outputs.push_back(json_object(std::move(r)));
  }
  fee += p.velmont.value_sum + action_balance(p.tesmara) + action_balance(p.harvenel);
  m.emplace_back("fee_drib", i128_value(fee));
  m.emplace_back("transparent", json_object({{"inputs", json_array(std::move(inputs))}, {"outputs", json_array(std::move(outputs))}}));

  bool velmont_proofs = true;
  for (const auto& s : p.velmont.spends) velmont_proofs = velmont_proofs && s.zkproof.has_value();
  std::vector<JsonValue> velmont_outputs;
  for (const auto& o : p.velmont.outputs) {
    velmont_proofs = velmont_proofs && o.zkproof.has_value();
    velmont_outputs.push_back(shielded_output(o.value, o.user_address));
  }
  m.emplace_back("velmont", json_object({{"spends", json_uint(p.velmont.spends.size())},
                                         {"outputs", json_array(std::move(velmont_outputs))},
                                         {"value_balance_drib", i128_value(p.velmont.value_sum)},
                                         {"proofs_complete", json_bool(velmont_proofs)}}));
  m.emplace_back("tesmara", action_pool(p.tesmara));
  m.emplace_back("harvenel", action_pool(p.harvenel));
  return json_object(std::move(m));
}

OperationResult pcdt_inspect(const dravo_protocol::WalletNetwork& network, std::string_view text) {
  auto p = pcdt_from_base64(text);
  if (!p.ok()) return platform::err(p.error());
  return inspect_result(network, p.value());
}

OperationResult pcdt_combine(const std::vector<std::string>& pcdts) {
  if (pcdts.empty()) return platform::err(legacy_rpc_error(LegacyCode::BadParameter, i18n::localize("err-pcdt-combine-none-given")));
  if (pcdts.size() > kMaxCombinedPcdts)
    return platform::err(legacy_rpc_error(LegacyCode::BadParameter,
                            i18n::localize("err-pcdt-combine-too-many", {{"given", std::to_string(pcdts.size())},
                                                                         {"maximum", std::to_string(kMaxCombinedPcdts)}})));
  std::vector<pcdt::Pcdt> decoded;
  decoded.reserve(pcdts.size());
  for (std::size_t i = 0; i < pcdts.size(); ++i) {
    auto p = pcdt_from_base64(pcdts[i]);
    if (!p.ok()) {
      ErrorObject e = p.error();
      e.message = i18n::localize("err-pcdt-combine-indexed", {{"index", std::to_string(i)}, {"error", e.message}});
      return platform::err(e);
    }
    decoded.push_back(std::move(p).value());
  }
  auto combined = pcdt::combine_pcdts(std::move(decoded));
  if (!combined.ok())
    return platform::err(pcdt_error_message(
        {PcdtOpError::Kind::Combine, combined.error() == pcdt::CombineError::NoPcdts ? "NoPcdts" : "DataMismatch", {}}));
  auto text = pcdt_to_base64(combined.value());
  if (!text.ok()) return platform::err(text.error());
  return json_object({{"pcdt", json_string(std::move(text).value())}});
}

}  // namespace kirrow_core::json_rpc::pcdt_methods
