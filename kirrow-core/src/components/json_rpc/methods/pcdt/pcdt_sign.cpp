// pcdt_sign: every input, spend and action the wallet holds the key for, found through the signing hints
// pcdt_create recorded; the rest reported unsigned. Signing commits to what the transaction reveals, so the
// caller's policy must allow it. Nothing is written to the wallet.
#include <set>

#include "components/json_rpc/methods/pcdt/pcdt_methods.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "kirrow_core/i18n/i18n.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "kirrow_core/keystore/keystore.hpp"
#include "components/json_rpc/methods/sending/privacy_policies.hpp"
#include "pcdt/signer.hpp"
#include "platform/error_text.hpp"
#include "platform/log.hpp"

namespace kirrow_core::json_rpc::pcdt_methods {

namespace {

using namespace platform::json;

constexpr const char* kSignTarget = "kirrow_core::components::json_rpc::methods::pcdt_sign";

// The last two derivation steps from the account's transparent key to the key of one input. Values
// made by input_hint are both below 2^31.
struct InputHint {
  std::uint32_t scope = 0;
  std::uint32_t address_index = 0;
};

// Malformed hints are logged and make the input unsignable; they never fail the call.
std::optional<InputHint> input_hint(const pcdt::PcdtTransparentInput& in, std::size_t i) {
  const auto scope = in.proprietary.find(std::string(kScopeKey));
  const auto index = in.proprietary.find(std::string(kAddressIndexKey));
  // An input lacking either key simply has no hint, and this is not logged. Only values that are
  // present but malformed leave a debug message.
  if (scope == in.proprietary.end() || index == in.proprietary.end()) return std::nullopt;
  auto u32 = [&](const pcdt::Bytes& b, std::string_view key) -> std::optional<std::uint32_t> {
    if (b.size() != 4) {
      platform::log::debug(kSignTarget, "Malformed " + std::string(key) + " for transparent input " + std::to_string(i));
      return std::nullopt;
    }
    // The four bytes are little-endian: 00 01 00 00 reads as 256. Each byte is cast before its
    // shift, since a byte promoted to int could be shifted into the sign bit.
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
  };
  const auto s = u32(scope->second, kScopeKey);
  if (!s) return std::nullopt;
  const auto a = u32(index->second, kAddressIndexKey);
  if (!a) return std::nullopt;
  // BIP 32 reserves indices from 2^31 up for hardened derivation. Both steps here are meant to be
  // non-hardened, so 0x7fffffff is the largest value accepted for the scope and for the address
  // index.
  if (*s >= 0x8000'0000u) {
    platform::log::debug(kSignTarget, "Invalid scope " + std::to_string(*s) + " for transparent input " + std::to_string(i));
    return std::nullopt;
  }
  if (*a >= 0x8000'0000u) {
    platform::log::debug(kSignTarget,
                         "Invalid address index " + std::to_string(*a) + " for transparent input " + std::to_string(i));
    return std::nullopt;
  }
  return InputHint{*s, *a};
}

JsonValue index_list(const std::vector<std::size_t>& v) {
  std::vector<JsonValue> out;
  for (auto i : v) out.push_back(json_uint(i));
  return json_array(std::move(out));
}

}  // namespace

// Compares kind, message id and the type and text of the source with a reference error built once.
// An error without a source never matches, and sign_pcdt relies on that when it reads
// source()->text after a match.
bool is_wallet_locked(const WalletError& e) {
  static const WalletError locked = keystore::wallet_locked_error();
  return e.kind() == locked.kind() && e.message_id() == locked.message_id() && e.source() && locked.source() &&
         e.source()->type == locked.source()->type && e.source()->text == locked.source()->text;
}

// The returned function shares ownership of the key store, so it can outlive the caller's pointer.
// Without a key store it answers the locked error, which sign_pcdt reports as a locked wallet and
// not as an unknown seed.
SeedSource key_store_seeds(std::shared_ptr<keystore::KeyStore> keys) {
  return [keys = std::move(keys)](database::DbConnection& conn,
                                  const std::array<std::uint8_t, 32>& fp) -> platform::Result<platform::SecretVec, WalletError> {
    if (!keys) return platform::err(keystore::wallet_locked_error());
    auto seed = keys->decrypt_mnemonic_seed(conn, fp);
    if (!seed.ok()) return platform::err(std::move(seed).error());
    return platform::SecretVec(std::span<const std::uint8_t>(seed.value().data(), seed.value().size()));
  };
}

// A refused policy, unreadable global hints, a locked wallet, a failed account key derivation or a
// failed signer setup ends the call. Trouble with a single input, spend or action only puts its
// index in an unsigned list, and strict turns any such leftover into an error at the end.
platform::Result<SignOutcome, ErrorObject> sign_pcdt(database::DbConnection& conn, const SeedSource& seeds,
                                                     pcdt::Pcdt pcdt, PrivacyPolicy acknowledged, bool strict,
                                                     reddsa::RandomSource& rng) {
  const auto& network = conn.network();
  // Checked before any seed is requested, so a refused policy never touches key material.
  if (auto c = check_recorded_policy(pcdt, acknowledged); !c.ok()) return platform::err(c.error());
  auto hints = read_signing_hints(pcdt.global.proprietary);
  if (!hints.ok()) return platform::err(hints.error());
  // One entry per input, empty where there is no usable hint, so that positions match the input
  // indices. The hints and the presigned sets are gathered now because the PCDT is moved into the
  // signer below.
  std::vector<std::optional<InputHint>> input_hints;
  for (std::size_t i = 0; i < pcdt.transparent.inputs.size(); ++i) input_hints.push_back(input_hint(pcdt.transparent.inputs[i], i));
  // Actions that arrive with a signature are skipped later and counted neither as signed nor as
  // unsigned. With three actions of which action 0 is presigned, signing the other two gives a
  // count of 2 and an empty unsigned list.
  std::set<std::size_t> presigned_tesmara, presigned_harvenel;
  for (std::size_t i = 0; i < pcdt.tesmara.actions.size(); ++i)
    if (pcdt.tesmara.actions[i].spend.spend_auth_sig) presigned_tesmara.insert(i);
  for (std::size_t i = 0; i < pcdt.harvenel.actions.size(); ++i)
    if (pcdt.harvenel.actions[i].spend.spend_auth_sig) presigned_harvenel.insert(i);

  // The spending key lives only in this frame; its parts wipe themselves when released.
  std::optional<dravo_keys::UnifiedSpendingKey> usk;
  // Without hints no key is derived and `usk` stays empty. Everything not skipped as presigned is
  // then listed as unsigned, which is a normal answer unless strict is set.
  if (hints.value()) {
    auto seed = seeds(conn, hints.value()->seed_fingerprint);
    if (!seed.ok()) {
      // A locked store is an error because unlocking it may make the same call succeed. Any other
      // seed failure is logged and treated as a seed this wallet does not have, and the call goes
      // on without a key.
      if (is_wallet_locked(seed.error()))
        return platform::err(legacy_rpc_error(LegacyCode::LockedWallet, seed.error().source()->text));
      platform::log::info(kSignTarget,
                          "Seed named by the PCDT's signing hints is not in this wallet; leaving all inputs unsigned: " +
                              seed.error().text());
    } else {
      auto& s = seed.value();
      auto derived = dravo_keys::usk_from_seed(network, std::span<const std::uint8_t>(s.data(), s.size()),
                                               hints.value()->account_index);
      // The seed is released as soon as the account key is derived, before the result is checked,
      // so the error path does not keep it either.
      s = platform::SecretVec();
      if (!derived.ok())
        return platform::err(legacy_rpc_error(
            LegacyCode::AddressOrKeyRejected,
            i18n::localize("err-pcdt-derive-spending-key", {{"error", derived.error().message()}})));
      usk.emplace(std::move(derived).value());
    }
  }

  auto made = platform::as_text_error(pcdt::PcdtSigner::create(std::move(pcdt)));
  if (!made.ok()) return platform::err(pcdt_error_message({PcdtOpError::Kind::SignerInit, made.error(), {}}));
  auto& signer = made.value();
  SignOutcome out;
  // The PCDT now belongs to the signer, and this reference is valid only until finish() is called
  // on it.
  const auto& p = signer.pcdt();
  const std::size_t inputs = p.transparent.inputs.size(), spends = p.velmont.spends.size(),
                    tesmara_actions = p.tesmara.actions.size(), harvenel_actions = p.harvenel.actions.size();

  for (std::size_t i = 0; i < inputs; ++i) {
    if (!usk || !input_hints[i]) {
      out.unsigned_transparent.push_back(i);
      continue;
    }
    auto scope = platform::bip32_derive_private_child(usk->transparent.key, input_hints[i]->scope);
    // The second step runs only if the first succeeded; otherwise the first error is carried into
    // the shared check below. Scope 1 with address index 7 gives child 7 of child 1 of the
    // account's transparent key.
    auto key = scope.ok() ? platform::bip32_derive_private_child(scope.value(), input_hints[i]->address_index) : scope;
    if (!key.ok()) {
      platform::log::debug(kSignTarget, "Transparent input " + std::to_string(i) +
                                            " left unsigned: key derivation failed: " + std::string(key.error().message()));
      out.unsigned_transparent.push_back(i);
      continue;
    }
    // A refusal from the signer concerns this input alone, so it is recorded and the loop
    // continues.
    if (auto s = signer.sign_transparent(i, key.value().secret_key()); s.ok()) {
      ++out.transparent_signed;
    } else {
      platform::log::debug(kSignTarget, "Transparent input " + std::to_string(i) + " left unsigned: " + s.error().debug());
      out.unsigned_transparent.push_back(i);
    }
  }

  // One loop for the three shielded pools. `sign` is called only after the check that `usk` is
  // set, which is why the callbacks below can dereference the keys without testing them.
  auto shielded = [&](std::size_t count, const std::set<std::size_t>& skip, std::string_view noun, auto sign,
                      std::size_t& signed_count, std::vector<std::size_t>& unsigned_list) {
    for (std::size_t i = 0; i < count; ++i) {
      if (skip.contains(i)) continue;
      if (!usk) {
        unsigned_list.push_back(i);
        continue;
      }
      if (auto s = sign(i); s.ok()) {
        ++signed_count;
      } else {
        platform::log::debug(kSignTarget, std::string(noun) + " " + std::to_string(i) + " left unsigned: " + s.error().debug());
        unsigned_list.push_back(i);
      }
    }
  };
  // One key, derived from the Tesmara spending key, signs both Tesmara and Harvenel actions. It is
  // set exactly when `usk` is.
  std::optional<tesmara::SpendAuthorizingKey> action_ask;
  if (usk) action_ask.emplace(tesmara::SpendAuthorizingKey::from_spending_key(usk->tesmara));
  // The skip set is empty for Velmont, so every spend is offered to the signer, even one that
  // already has a signature.
  shielded(spends, {}, "Velmont spend", [&](std::size_t i) { return signer.sign_velmont(i, usk->velmont.expsk().ask(), rng); },
           out.velmont_signed, out.unsigned_velmont);
  shielded(tesmara_actions, presigned_tesmara, "Tesmara action",
           [&](std::size_t i) { return signer.sign_tesmara(i, *action_ask, rng); }, out.tesmara_signed, out.unsigned_tesmara);
  shielded(harvenel_actions, presigned_harvenel, "Harvenel action",
           [&](std::size_t i) { return signer.sign_harvenel(i, *action_ask, rng); }, out.harvenel_signed,
           out.unsigned_harvenel);

  // Tested before the PCDT is taken out of the signer: a strict failure returns only the counts in
  // its message, not the partly signed PCDT. Presigned actions do not trigger it, as they are in
  // no unsigned list.
  if (strict && !out.all_signed())
    return platform::err(legacy_rpc_error(
        LegacyCode::CompletionFailure,
        i18n::localize("err-pcdt-strict-unsigned", {{"harvenel", std::to_string(out.unsigned_harvenel.size())},
                                                    {"tesmara", std::to_string(out.unsigned_tesmara.size())},
                                                    {"velmont", std::to_string(out.unsigned_velmont.size())},
                                                    {"transparent", std::to_string(out.unsigned_transparent.size())}})));
  out.pcdt = std::move(signer).finish();
  return out;
}

// The text is decoded and the policy parsed before any signing work, so bad arguments fail early.
// An omitted strict means false, and the answer then lists by zero-based index whatever was left
// unsigned.
OperationResult pcdt_sign(database::DbConnection& conn, const SeedSource& seeds, std::string_view text,
                          std::optional<std::string_view> privacy_policy, std::optional<bool> strict,
                          reddsa::RandomSource& rng) {
  auto p = pcdt_from_base64(text);
  if (!p.ok()) return platform::err(p.error());
  auto policy = send::parse_privacy_policy(privacy_policy ? std::optional<std::string>(*privacy_policy) : std::nullopt);
  if (!policy.ok()) return platform::err(policy.error());
  auto signed_pcdt = sign_pcdt(conn, seeds, std::move(p).value(), policy.value(), strict.value_or(false), rng);
  if (!signed_pcdt.ok()) return platform::err(signed_pcdt.error());
  auto& o = signed_pcdt.value();
  auto encoded = pcdt_to_base64(o.pcdt);
  if (!encoded.ok()) return platform::err(encoded.error());
  return json_object({{"pcdt", json_string(std::move(encoded).value())},
                      {"transparent_signed", json_uint(o.transparent_signed)},
                      {"velmont_signed", json_uint(o.velmont_signed)},
                      {"tesmara_signed", json_uint(o.tesmara_signed)},
                      {"harvenel_signed", json_uint(o.harvenel_signed)},
                      {"unsigned_transparent", index_list(o.unsigned_transparent)},
                      {"unsigned_velmont", index_list(o.unsigned_velmont)},
                      {"unsigned_tesmara", index_list(o.unsigned_tesmara)},
                      {"unsigned_harvenel", index_list(o.unsigned_harvenel)}});
}

}  // namespace kirrow_core::json_rpc::pcdt_methods
