/*
 * Sets up a wallet and sends it JSON-RPC calls as text, so that tests compare answers exactly as
 * they are written on the wire. SetUp runs in a fixed order: the sealed identity is written, the
 * key store is opened and unlocked, the mnemonic is stored, an account is created from that
 * mnemonic's seed, and the methods are registered last. Calls then pass through the registered
 * handler, which shares the key store and the chain source with the fixture.
 */
#pragma once
// A regtest wallet with a passphrase-sealed key store (unlocked), one mnemonic and one account derived
// from it, and the key methods registered over them behind the server's per-call stack.
#include <gtest/gtest.h>

#include <string>

#include "../../keystore/support.hpp"
#include "components/database/read_ops.hpp"
#include "components/database/write_ops.hpp"
#include "components/json_rpc/methods/keys/import_key_methods.hpp"
#include "platform/json.hpp"

namespace kirrow_core::json_rpc::keys_testing {

namespace ks = kirrow_core::keystore;
namespace store = dravo_client_sqlite::wallet;

inline const std::string kPhrase = "abandon amount liar amount expire adjust cage candy arch gather drum buyer";

// For the calls that never reach the chain: any request for a birthday fails the test.
class NoChain final : public ks::ChainBirthdaySource {
 public:
  // Fails the test and also answers an error, because ADD_FAILURE records the failure without
  // leaving the function and the caller still needs a result.
  platform::Result<std::function<platform::Result<store::AccountBirthday, ks::BirthdaySourceError>(std::uint32_t)>,
                   ks::BirthdaySourceError>
  snapshot() override {
    ADD_FAILURE() << "this call should not reach the chain";
    return platform::err(ks::BirthdaySourceError(ks::birthday_source_error::ChainUnavailable{"no chain in this test"}));
  }
};

// Members are destroyed in reverse order, so the handler and the pooled connection go before the
// key store and the wallet directory they were made from.
struct KeyMethodsFixture : ::testing::Test {
  std::shared_ptr<platform::ManualClock> clock = ks::testing::manual_clock();
  ks::testing::WalletDir dir;
  age::X25519Identity id = age::X25519Identity::generate();
  std::shared_ptr<ks::KeyStore> keystore;
  std::optional<database::PooledConnection> pooled;
  std::optional<database::CreatedAccount> account;
  // The handler's state copies this pointer, so a test that replaces it must call register_methods
  // again.
  std::shared_ptr<ks::ChainBirthdaySource> chain = std::make_shared<NoChain>();
  std::shared_ptr<platform::jsonrpc::CallHandler> handler;

  void SetUp() override {
    dir.write_identity(ks::testing::passphrase_sealed(ks::testing::identity_text(id), "pw", 10));
    ks::KeyStoreOptions o;
    // An age scrypt work factor is a base-2 logarithm: 10 means a cost of 1024, which keeps the
    // tests quick.
    o.scrypt.target_work_factor = 10;
    o.clock = clock;
    keystore = dir.keystore(std::move(o));
    ASSERT_TRUE(keystore->initialize_recipients({id.to_public().to_string()}).ok());
    unlock();
    auto mnemonic = ks::Mnemonic::parse(kPhrase);
    ASSERT_TRUE(mnemonic.ok());
    ASSERT_TRUE(keystore->store_mnemonic(*mnemonic, false).ok());
    const ks::Bip39Seed seed = mnemonic->to_seed();
    auto c = database::get_connection(dir.db());
    ASSERT_TRUE(c.ok());
    pooled.emplace(std::move(c).value());
    // Uses the seed of the mnemonic stored above, so the key store and the account derive the same
    // keys.
    auto a = database::write_wallet_create_account(conn(), "acct", seed.span(), store::AccountBirthday{0, 0, 0, {}},
                                                   std::nullopt);
    ASSERT_TRUE(a.ok()) << a.error().text();
    account.emplace(std::move(a).value());
    register_methods();
  }

  void register_methods() {
    auto state = std::make_shared<KeyRpcState>(
        KeyRpcState{std::make_shared<BaseRpcState>(BaseRpcState{dir.db(), {}}), keystore, chain, [] { return true; }});
    MethodSet wallet, base;
    ASSERT_TRUE(add_key_methods(base, wallet, state).ok());
    ASSERT_TRUE(base.merge(std::move(wallet)).ok());
    handler = std::make_shared<platform::jsonrpc::CallHandler>(make_call_handler(std::make_shared<const MethodSet>(std::move(base))));
  }

  database::DbConnection& conn() { return **pooled; }
  // A failed assertion leaves just this helper, not its caller.
  void unlock() { ASSERT_TRUE(keystore->unlock(platform::SecretString("pw"), 3600).ok()); }

  // The answer's result or error member, as written on the wire.
  std::string call(std::string_view method, const std::string& params) {
    const std::string text =
        *(*handler)(platform::jsonrpc::Call{platform::jsonrpc::RequestId::of(1), std::string(method), params}, 1 << 24);
    const std::string head = "{\"jsonrpc\":\"2.0\",\"id\":1,";
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
    // Drops the envelope and the closing brace: {"jsonrpc":"2.0","id":1,"result":true} becomes
    // "result":true.
    return text.substr(head.size(), text.size() - head.size() - 1);
  }
  // A string result's text (fails the test on anything else).
  std::string call_text(std::string_view method, const std::string& params) {
    const std::string r = call(method, params);
    const std::string head = "\"result\":\"";
    EXPECT_EQ(r.substr(0, head.size()), head) << method << " answered " << r;
    if (r.size() < head.size() + 1) return {};
    // Cuts off the closing quote but leaves JSON escapes as they are, which suits base64 and
    // encoded keys.
    return r.substr(head.size(), r.size() - head.size() - 1);
  }
  static std::string error(int code, std::string_view message) {
    platform::json::JsonWriter w;
    w.exact_value(platform::json::json_string(std::string(message)));
    return "\"error\":{\"code\":" + std::to_string(code) + ",\"message\":" + w.str() + "}";
  }

  const dravo_protocol::WalletNetwork& network() { return conn().network(); }
  store::AccountUuid uuid() const { return account->account.uuid; }
};

}  // namespace kirrow_core::json_rpc::keys_testing
