// pcdt_inspect: what a PCDT commits to, as its creator recorded it; nothing is verified here.
#include <cstdio>

#include "components/json_rpc/methods/pcdt/inspect_result.hpp"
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

// A bundle keeps its balance as a magnitude plus a sign flag. The magnitude is widened to 128 bits
// before it is negated, so magnitude 5 with the flag set gives -5 and not a value wrapped in a
// narrower type.
__int128 action_balance(const pcdt::PcdtActionBundle& b) {
  const __int128 m = b.value_sum.magnitude;
  return b.value_sum.negative ? -m : m;
}

// A script that matches no address form gives nullopt, and the caller still lists the input or
// output, just without an address.
std::optional<std::string> script_address(const dravo_protocol::WalletNetwork& network, const pcdt::Bytes& script) {
  auto a = dravo_transparent::address_from_script(script);
  if (!a) return std::nullopt;
  return dravo_transparent::encode_transparent_address(*a, network);
}

// Shared by Tesmara and Harvenel, whose bundles have the same type, so a change here alters the
// report of both pools.
TesmaraInfo action_pool(const pcdt::PcdtActionBundle& b) {
  TesmaraInfo t;
  t.actions = b.actions.size();
  for (const auto& a : b.actions) {
    if (a.spend.spend_auth_sig) ++t.signed_actions;
    t.outputs.push_back(ShieldedOutputInfo{a.output.value, a.output.user_address});
  }
  t.value_balance_drib = action_balance(b);
  // One proof covers the whole bundle, and a bundle without actions needs none. This mirrors
  // proving_needs, which asks for a proof only when there are actions and no zkproof.
  t.proof_complete = b.actions.empty() || b.zkproof.has_value();
  return t;
}

// The fee has no field of its own in the PCDT: it builds up in r.fee_drib as the transparent
// inputs are added, the transparent outputs subtracted and the three pool balances added.
InspectResult inspect_pcdt(const dravo_protocol::WalletNetwork& network, const pcdt::Pcdt& p) {
  InspectResult r;
  const auto& g = p.global;
  r.tx_version = g.tx_version;
  // Eight hex digits plus the terminating zero. The padding keeps leading zeros, so 0x1a is
  // written as 0000001a.
  char branch[9];
  std::snprintf(branch, sizeof branch, "%08x", g.consensus_branch_id);
  r.consensus_branch_id = branch;
  r.expiry_height = g.expiry_height;
  // The policy is raw bytes in the proprietary map. Bytes that are not valid UTF-8 leave the
  // member unset, since they could not be put in a JSON string.
  if (auto it = g.proprietary.find(std::string(kPrivacyPolicyKey)); it != g.proprietary.end()) {
    std::string_view text(reinterpret_cast<const char*>(it->second.data()), it->second.size());
    if (platform::is_valid_utf8(text)) r.privacy_policy = std::string(text);
  }
  // A malformed hint only leaves the member out.
  if (auto hints = read_signing_hints(g.proprietary); hints.ok() && hints.value())
    r.signing_hints = SigningHintsInfo{drp32::SeedFingerprint{hints.value()->seed_fingerprint}.to_string(),
                                       hints.value()->account_index};
  // Only the presence of the key counts; its content is not read here.
  r.wallet_created = g.proprietary.contains(std::string(kProposalInfoKey));

  // Values the creator claims; summed in 128 bits so that no sum wraps.
  for (const auto& in : p.transparent.inputs) {
    r.fee_drib += in.value;
    // Transaction ids are shown in the reverse of their stored byte order, so a copy is reversed:
    // stored bytes 01 02 ... 20 print as 20 ... 02 01.
    pcdt::Bytes32 display = in.prevout_txid;
    std::reverse(display.begin(), display.end());
    r.transparent_inputs.push_back(TransparentInputInfo{platform::hex_encode(display), in.prevout_index, in.value,
                                                        script_address(network, in.script_pubkey)});
  }
  for (const auto& out : p.transparent.outputs) {
    r.fee_drib -= out.value;
    r.transparent_outputs.push_back(
        TransparentOutputInfo{out.value, script_address(network, out.script_pubkey), out.user_address});
  }
  // A positive pool balance is value leaving that pool, so it adds to what can pay the fee. With
  // inputs of 100, outputs of 60 and a Velmont balance of -30, the fee is 100 - 60 - 30 = 10.
  r.fee_drib += p.velmont.value_sum + action_balance(p.tesmara) + action_balance(p.harvenel);

  r.velmont.spends = p.velmont.spends.size();
  // Velmont carries a proof on each spend and each output, so one missing proof makes this false.
  // With neither spends nor outputs it stays true.
  bool velmont_proofs = true;
  for (const auto& s : p.velmont.spends) velmont_proofs = velmont_proofs && s.zkproof.has_value();
  for (const auto& o : p.velmont.outputs) {
    velmont_proofs = velmont_proofs && o.zkproof.has_value();
    r.velmont.outputs.push_back(ShieldedOutputInfo{o.value, o.user_address});
  }
  r.velmont.value_balance_drib = p.velmont.value_sum;
  r.velmont.proofs_complete = velmont_proofs;
  r.tesmara = action_pool(p.tesmara);
  r.harvenel = action_pool(p.harvenel);
  return r;
}

}  // namespace

platform::json::JsonValue inspect_result(const dravo_protocol::WalletNetwork& network, const pcdt::Pcdt& p) {
  return inspect_result_value(inspect_pcdt(network, p));
}

// Only the decoding can fail the call. The network is used for nothing but encoding the
// transparent addresses.
OperationResult pcdt_inspect(const dravo_protocol::WalletNetwork& network, std::string_view text) {
  auto p = pcdt_from_base64(text);
  if (!p.ok()) return platform::err(p.error());
  return inspect_result(network, p.value());
}

OperationResult pcdt_combine(const std::vector<std::string>& pcdts) {
  if (pcdts.empty()) return platform::err(legacy_rpc_error(LegacyCode::BadParameter, i18n::localize("err-pcdt-combine-none-given")));
  // Both count checks come before any decoding, so an oversized request costs no parsing. Exactly
  // 20 PCDTs are accepted and 21 are refused.
  if (pcdts.size() > kMaxCombinedPcdts)
    return platform::err(legacy_rpc_error(LegacyCode::BadParameter,
                            i18n::localize("err-pcdt-combine-too-many", {{"given", std::to_string(pcdts.size())},
                                                                         {"maximum", std::to_string(kMaxCombinedPcdts)}})));
  std::vector<pcdt::Pcdt> decoded;
  decoded.reserve(pcdts.size());
  for (std::size_t i = 0; i < pcdts.size(); ++i) {
    auto p = pcdt_from_base64(pcdts[i]);
    if (!p.ok()) {
      // The copied error keeps its other members and only its message is wrapped with the
      // position. The index counts from zero, so a bad second PCDT is reported as 1, and decoding
      // stops there.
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
