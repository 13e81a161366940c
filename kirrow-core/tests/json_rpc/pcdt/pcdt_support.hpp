/*
 * Lets a test call the PCDT methods as a client would, against a wallet file built for that test.
 * PcdtWallet sets up the database pool, sync status and seed source, registers the methods and
 * keeps one call handler. A test takes a PCDT from created(), may edit its recorded fields,
 * encodes it with b64 and jstr, and passes the parameter text to call(). The small readers at the
 * end then take codes, messages and text out of the parsed answer.
 */
#pragma once
// The PCDT method tests' wallet: the creation fixture's wallet file behind a connection pool, the one-step
// proposal's PCDT with the hints pcdt_create records, and calls through the registered handlers.
#include <gtest/gtest.h>

#include "../../payments/pcdt_fixture.hpp"
#include "components/database/pcdt_creation.hpp"
#include "components/json_rpc/methods/pcdt/pcdt_methods.hpp"
#include "platform/base64.hpp"
#include "platform/json.hpp"

namespace kirrow_core::json_rpc::pcdt_testing {

using namespace kirrow_core::payments_testing;
namespace pm = kirrow_core::json_rpc::pcdt_methods;

inline const std::array<std::uint8_t, 32>& fingerprint() {
  static const std::array<std::uint8_t, 32> fp = txid_of(0xA5);
  return fp;
}

// The fixture's account derives from 32 bytes of 0x42.
inline pm::SeedSource fixture_seeds(int* asked = nullptr) {
  return [asked](database::DbConnection&,
                 const std::array<std::uint8_t, 32>& fp) -> platform::Result<platform::SecretVec, WalletError> {
    // Counted before the fingerprint is compared, so a lookup that fails counts too.
    if (asked) ++*asked;
    if (fp != fingerprint()) return platform::err(WalletError::literal(ErrorKind::Generic, "no such seed"));
    const auto s = seed_of(0x42);
    return platform::SecretVec(std::span<const std::uint8_t>(s));
  };
}

// Member order matters: the proposal step and the pool are built from the wallet fixture, so it
// must come first. The RPC state keeps a pointer to sync, so the object must stay in place while
// its handler is used.
struct PcdtWallet {
  WalletFixture w;
  OneStep step{w};
  database::Database db = database::build_pool(w.file(), w.network(), 2);
  database::SyncStatusChannel sync;
  std::shared_ptr<const pm::PcdtRpcState> state;
  std::shared_ptr<const MethodSet> methods;
  platform::jsonrpc::CallHandler handler;

  explicit PcdtWallet(pm::SeedSource seeds = fixture_seeds()) {
    // Both heights are equal and no recovery height is set, so the wallet counts as caught up.
    sync.publish({std::nullopt, WalletFixture::kTarget, WalletFixture::kTarget, true});
    auto base = std::make_shared<BaseRpcState>(BaseRpcState{db, {&sync, 10}});
    auto st = std::make_shared<pm::PcdtRpcState>();
    st->base = base;
    st->seeds = std::move(seeds);
    state = st;
    MethodSet wallet_rpc, base_rpc;
    if (!pm::add_pcdt_methods(wallet_rpc, base_rpc, state).ok()) throw std::runtime_error("registration");
    // The methods register into two sets; merging them lets one handler serve both.
    if (!base_rpc.merge(std::move(wallet_rpc)).ok()) throw std::runtime_error("merge");
    methods = std::make_shared<const MethodSet>(std::move(base_rpc));
    handler = make_call_handler(methods);
  }

  // The PCDT pcdt_create makes of the one-step proposal: the recorded policy, the account's hints and the
  // transparent input's scope and index.
  pcdt::Pcdt created(bool hints = true) {
    auto built = build_pcdt(w, *step.proposal);
    if (!built.ok()) throw std::runtime_error(built.error().message());
    std::optional<dravo_client_sqlite::wallet::Drp32Derivation> d;
    // The derivation pairs the fingerprint that fixture_seeds accepts with account index 0.
    if (hints) d = dravo_client_sqlite::wallet::Drp32Derivation{{fingerprint()}, 0};
    auto p = database::record_pcdt_creation_metadata(std::move(built).value(),
                                                     be::PrivacyPolicy::AllowFullyTransparent, d);
    const auto& pub = std::get<dravo_transparent::TransparentAccountPubKey>(w.ufvk().transparent);
    const auto index =
        dravo_transparent::transparent_default_address(*dravo_transparent::derive_transparent_external_ivk(pub)).second;
    // The list has one entry per transparent input, and this proposal has one: scope 0 and the
    // index of the account's default address.
    const std::optional<database::TransparentSigningHint> h{database::TransparentSigningHint{0, index.value()}};
    auto with = database::record_transparent_signing_hints(std::move(p), std::span(&h, 1));
    if (!with.ok()) throw std::runtime_error(with.error().message());
    return std::move(with).value();
  }

  // The answer's "result", or its "error" object.
  platform::json::JsonValue call(std::string_view method, const std::string& params) {
    auto text = handler(platform::jsonrpc::Call{platform::jsonrpc::RequestId::of(1), std::string(method), params}, 64 << 20);
    auto v = platform::json::JsonReader(*text).read_value();
    if (!v.ok()) throw std::runtime_error("answer is not JSON");
    // Result and error come back the same way, so callers tell them apart by a member such as
    // "pcdt" or by code_of.
    if (const auto* r = v.value().find("result")) return *r;
    return *v.value().find("error");
  }
};

inline std::string b64(const pcdt::Pcdt& p) { return platform::base64_encode(pcdt::serialize(p).value()); }
// Only adds quotes and escapes nothing, so the text must hold no quotes, backslashes or control
// characters. Base64 and policy names qualify.
inline std::string jstr(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  out.append(s);
  out.push_back('"');
  return out;
}

inline std::int64_t code_of(const platform::json::JsonValue& e) {
  const auto* c = e.find("code");
  // A successful result has no code and reads as 0.
  if (!c) return 0;
  // Negative codes such as -8 are held in the signed field, other values in the unsigned one.
  return c->kind == platform::json::JsonValue::Kind::Int ? c->sint : static_cast<std::int64_t>(c->uint);
}
inline std::string message_of(const platform::json::JsonValue& e) {
  const auto* m = e.find("message");
  return m ? m->string : std::string();
}
inline std::string text_of(const platform::json::JsonValue& v, std::string_view member) {
  const auto* m = v.find(member);
  return m ? m->string : std::string();
}

}  // namespace kirrow_core::json_rpc::pcdt_testing
