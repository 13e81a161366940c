/*
 * Turns Base64 text into a parsed PCDT and back, reads the wallet's proprietary global entries,
 * and works out how much privacy a PCDT gives up. Failures leave as JSON-RPC error objects with
 * localized text, those of parsing and serializing by way of pcdt_error_message. The policy check
 * derives a policy from the PCDT's own inputs, outputs and pool balances, joins it with the policy
 * recorded in the PCDT, and tests the result against what the caller acknowledged. Nothing here
 * keeps state between calls.
 */
#include "kirrow_core/json_rpc/pcdt_common.hpp"

#include "components/json_rpc/methods/sending/privacy_policies.hpp"

#include <set>
#include <variant>

#include "dravo_transparent/address.hpp"
#include "kirrow_core/i18n/i18n.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "platform/base64.hpp"
#include "platform/utf8.hpp"

namespace kirrow_core::json_rpc::pcdt_methods {

using send::privacy_policy_from_name;
using send::privacy_policy_name;

namespace {

using K = PcdtOpError::Kind;

ErrorObject localized(LegacyCode code, std::string_view id, const i18n::Args& args = {}) {
  return legacy_rpc_error(code, i18n::localize(id, args));
}

// The view points into b, so it is good only as long as those bytes stay in place.
std::optional<std::string_view> utf8_text(const pcdt::Bytes& b) {
  std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
  if (!platform::is_valid_utf8(s)) return std::nullopt;
  return s;
}

// Joining the required policy into the acknowledged one changes nothing exactly when the
// acknowledged one already covers it.
bool allows(PrivacyPolicy acknowledged, PrivacyPolicy required) {
  return dravo_client_backend::privacy_policy_join(acknowledged, required) == acknowledged;
}

}  // namespace

ErrorObject pcdt_error_message(const PcdtOpError& e) {
  struct Row {
    std::string_view id;
    LegacyCode code;
  };
  Row row{"err-pcdt-parse", LegacyCode::DecodeFailure};
  switch (e.kind) {
    case K::Parse: row = {"err-pcdt-parse", LegacyCode::DecodeFailure}; break;
    case K::Serialize: row = {"err-pcdt-serialize", LegacyCode::General}; break;
    case K::Combine: row = {"err-pcdt-combine", LegacyCode::CompletionFailure}; break;
    case K::ProveVelmont: row = {"err-pcdt-prove-velmont", LegacyCode::CompletionFailure}; break;
    case K::ProveTesmara: row = {"err-pcdt-prove-tesmara", LegacyCode::CompletionFailure}; break;
    case K::FinalizeSpends: row = {"err-pcdt-finalize-spends", LegacyCode::CompletionFailure}; break;
    case K::Extract: row = {"err-pcdt-extract", LegacyCode::CompletionFailure}; break;
    case K::SignerInit: row = {"err-pcdt-signer-init", LegacyCode::CompletionFailure}; break;
    case K::RecordSigningHints: row = {"err-pcdt-record-signing-hints", LegacyCode::WalletFailure}; break;
    case K::TaskFailed: row = {"err-pcdt-task-failed", LegacyCode::General}; break;
  }
  i18n::Args args{{"error", e.error}};
  if (e.kind == K::TaskFailed) args.emplace_back("task", e.task);
  return localized(row.code, row.id, args);
}

std::string parse_error_debug(const pcdt::PcdtParseError& e) {
  using PK = pcdt::PcdtParseError::Kind;
  switch (e.kind) {
    case PK::NotPcdt: return "NotPcdt";
    case PK::TooShort: return "TooShort";
    case PK::UnknownVersion: return "UnknownVersion(" + std::to_string(e.version) + ")";
    case PK::Invalid: return "Invalid(" + e.failure.text + ")";
    case PK::MissingRequiredField: return "MissingRequiredField(\"" + e.path + "\")";
  }
  return "NotPcdt";
}

platform::Result<pcdt::Pcdt, ErrorObject> pcdt_from_base64(std::string_view text) {
  // Checked on the text before decoding, so an oversized parameter costs no decoding or parsing.
  if (text.size() > kMaxPcdtParameterLength) return platform::err(localized(LegacyCode::BadParameter, "err-pcdt-too-large"));
  auto bytes = platform::base64_decode(text);
  if (!bytes) {
    // The wording is chosen from the text length alone: 10 characters leave 10 % 4 = 2 and report
    // the length, while 8 characters with a bad one among them report the encoding.
    const char* why = text.size() % 4 != 0 ? "invalid Base64 length" : "invalid Base64 encoding";
    return platform::err(localized(LegacyCode::DecodeFailure, "err-pcdt-invalid-base64", {{"error", why}}));
  }
  auto parsed = pcdt::parse(*bytes);
  if (!parsed.ok()) return platform::err(pcdt_error_message({K::Parse, parse_error_debug(parsed.error()), {}}));
  return std::move(parsed).value();
}

platform::Result<std::string, ErrorObject> pcdt_to_base64(const pcdt::Pcdt& pcdt) {
  auto bytes = pcdt::serialize(pcdt);
  if (!bytes.ok()) return platform::err(pcdt_error_message({K::Serialize, bytes.error().message, {}}));
  return platform::base64_encode(bytes.value());
}

platform::Result<std::optional<SigningHints>, ErrorObject> read_signing_hints(const pcdt::ProprietaryMap& global) {
  const auto fp = global.find(std::string(kSeedFingerprintKey));
  const auto index = global.find(std::string(kAccountIndexKey));
  // Both entries or nothing: a PCDT with just one of the two reads as having no hints, not as an
  // error. Malformed sizes are errors only once both are present.
  if (fp == global.end() || index == global.end()) return std::optional<SigningHints>{};
  if (fp->second.size() != 32) return platform::err(localized(LegacyCode::BadParameter, "err-pcdt-invalid-seed-fingerprint"));
  if (index->second.size() != 4) return platform::err(localized(LegacyCode::BadParameter, "err-pcdt-invalid-account-index"));
  const auto& b = index->second;
  // Little-endian: bytes 05 01 00 00 give 5 + 256 = 261. Each byte is widened to unsigned before
  // the shift, so a top byte of 0x80 or more does not overflow a signed int.
  const std::uint32_t i = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
  if (i >= 0x8000'0000u)
    return platform::err(
        localized(LegacyCode::BadParameter, "err-pcdt-account-index-out-of-range", {{"index", std::to_string(i)}}));
  SigningHints h;
  std::copy(fp->second.begin(), fp->second.end(), h.seed_fingerprint.begin());
  h.account_index = i;
  return std::optional<SigningHints>(h);
}

// Transparent parts decide first; the shielded balances are looked at only when there are none.
PrivacyPolicy revealed_privacy_policy(const pcdt::Pcdt& p) {
  const bool t_in = !p.transparent.inputs.empty();
  const bool t_out = !p.transparent.outputs.empty();
  // Distinct addresses spent from; a script of no address kind counts by its bytes.
  std::set<std::variant<dravo_transparent::TransparentAddress, pcdt::Bytes>> senders;
  for (const auto& in : p.transparent.inputs) {
    if (auto a = dravo_transparent::address_from_script(in.script_pubkey)) senders.insert(*a);
    else senders.insert(in.script_pubkey);
  }
  // Two inputs from one address make one sender, so they link nothing; two different ones do.
  const bool linked = senders.size() >= 2;
  if (t_in && t_out) return linked ? PrivacyPolicy::NoPrivacy : PrivacyPolicy::AllowFullyTransparent;
  if (t_in) return linked ? PrivacyPolicy::AllowLinkingAccountAddresses : PrivacyPolicy::AllowRevealedSenders;
  if (t_out) return PrivacyPolicy::AllowRevealedRecipients;
  // Value that crosses from one shielded pool into another shows as two non-zero value balances.
  const int nonzero = (p.velmont.value_sum != 0) + (p.tesmara.value_sum.magnitude != 0) + (p.harvenel.value_sum.magnitude != 0);
  // The comparisons above count as 0 or 1. Balances of 500 and -400 count 2 and need
  // AllowRevealedAmounts; a lone balance of 100, such as a fee paid from one pool, counts 1 and
  // stays FullPrivacy.
  return nonzero >= 2 ? PrivacyPolicy::AllowRevealedAmounts : PrivacyPolicy::FullPrivacy;
}

platform::Status<ErrorObject> check_recorded_policy(const pcdt::Pcdt& pcdt, PrivacyPolicy acknowledged) {
  PrivacyPolicy required = revealed_privacy_policy(pcdt);
  const auto& global = pcdt.global.proprietary;
  if (auto it = global.find(std::string(kPrivacyPolicyKey)); it != global.end()) {
    const auto text = utf8_text(it->second);
    // Bytes that are not UTF-8 and names that match no policy end in the same error; a missing
    // entry is accepted and leaves the derived policy alone.
    const auto recorded = text ? privacy_policy_from_name(*text) : std::nullopt;
    if (!recorded) return platform::err(localized(LegacyCode::BadParameter, "err-pcdt-invalid-recorded-policy"));
    // The record is joined in, not substituted, so a recorded policy narrower than what the
    // contents show does not lower the requirement.
    required = dravo_client_backend::privacy_policy_join(required, *recorded);
  }
  if (allows(acknowledged, required)) return {};
  return platform::err(localized(LegacyCode::BadParameter, "err-pcdt-policy-not-acknowledged",
                                 {{"required", std::string(privacy_policy_name(required))},
                                  {"acknowledged", std::string(privacy_policy_name(acknowledged))}}));
}

}  // namespace kirrow_core::json_rpc::pcdt_methods
