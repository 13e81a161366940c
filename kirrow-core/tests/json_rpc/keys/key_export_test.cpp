// z_exportkey, z_exportviewingkey, z_importviewingkey and z_importaddress over a wallet with one
// seed-derived account: the keys each answers, and the refusals that come before any chain access.
#include "dravo_keys/address.hpp"
#include "dravo_keys/key_strings.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "key_methods_fixture.hpp"

namespace kirrow_core::json_rpc::keys_testing {
namespace key_export_test {

using dravo_protocol::NetworkType;

// Builds the expected strings straight from the account's own keys with the key library, so that
// the tests don't compare an RPC answer with another RPC answer. The exceptions are the addresses
// read from the wallet's database with SQL.
struct Export : KeyMethodsFixture {
  std::string velmont_address(const velmont_crypto::PaymentAddress& a) {
    return dravo_keys::bech32_encode_payload(dravo_keys::velmont_payment_address_hrp(NetworkType::Regtest), a);
  }
  // The default address comes as a pair whose second part is the address itself.
  std::string account_velmont_address() {
    return velmont_address(velmont_crypto::velmont_extsk_default_address(account->usk.velmont).second);
  }
  // The same encoding that z_exportviewingkey is expected to answer for a Velmont address.
  // ImportsRefusedBeforeTheChainIsAsked also feeds it back as the key to import.
  std::string account_extfvk() {
    return dravo_keys::encode_extended_full_viewing_key(
        dravo_keys::velmont_extended_full_viewing_key_hrp(NetworkType::Regtest),
        velmont_crypto::velmont_extended_fvk(account->usk.velmont));
  }
  // Refers into the fixture's account. std::get throws if the account holds another kind of
  // viewing key, so this helper suits only accounts with a unified full viewing key.
  const dravo_keys::UnifiedFullViewingKey& ufvk() {
    return std::get<dravo_keys::UnifiedFullViewingKey>(account->account.viewing_key);
  }
  // The prefix filter picks a regtest unified address of the first account. An empty string means
  // that none is stored, so a test should check for that before using it.
  std::string unified_address() {
    return rows_of("SELECT address FROM addresses WHERE account_id = 1 AND address LIKE 'uregtest%' LIMIT 1");
  }
  // Gives only the first row, or an empty string when there is none. The query should therefore
  // select one value and limit itself to the row wanted.
  std::string rows_of(std::string_view sql) {
    const auto r = dir.rows(sql);
    return r.empty() ? std::string() : r.front();
  }
  // Turns text into a JSON string with quotes and escapes, so parameter lists can be put together
  // by concatenation: "[" + quoted("ab") + ",true]" becomes ["ab",true].
  static std::string quoted(const std::string& s) {
    platform::json::JsonWriter w;
    w.exact_value(platform::json::json_string(s));
    return w.str();
  }
};

TEST_F(Export, KeyMethodsNeedTheBaseStateTheKeyStoreAndAChain) {
  auto base = std::make_shared<BaseRpcState>(BaseRpcState{dir.db(), {}});
  // First no state at all, then a state with exactly one of the three parts missing, so each part
  // is shown to be needed by itself.
  const std::vector<std::shared_ptr<const KeyRpcState>> incomplete = {
      nullptr,
      std::make_shared<const KeyRpcState>(KeyRpcState{nullptr, keystore, chain, {}}),
      std::make_shared<const KeyRpcState>(KeyRpcState{base, nullptr, chain, {}}),
      std::make_shared<const KeyRpcState>(KeyRpcState{base, keystore, nullptr, {}}),
  };
  for (const auto& state : incomplete) {
    MethodSet wallet, base_rpc;
    auto s = add_key_methods(base_rpc, wallet, state);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().is<method_registration_error::MissingKeyState>());
    EXPECT_EQ(s.error().message(), "the key methods need the base state, the key store and a chain source");
    // The sizes are unsigned, so a sum of 0 means that both sets are empty: a refused registration
    // leaves no method behind in either.
    EXPECT_EQ(wallet.size() + base_rpc.size(), 0u);
  }
}

TEST_F(Export, ViewingKeysOfASeedAccountByAddressKind) {
  const std::string velmont = account_velmont_address();
  // A Velmont address: the extended full viewing key rebuilt from the seed.
  EXPECT_EQ(call_text("z_exportviewingkey", "[" + quoted(velmont) + "]"), account_extfvk());
  // An explicit false must equal leaving the second parameter out.
  EXPECT_EQ(call_text("z_exportviewingkey", "[" + quoted(velmont) + ",false]"), account_extfvk());
  // ivk: the whole account's unified incoming viewing key, not a Velmont-only one.
  const std::string uivk_text = call_text("z_exportviewingkey", "[" + quoted(velmont) + ",true]");
  auto uivk = dravo_keys::parse_uivk_for_network(network(), uivk_text);
  ASSERT_TRUE(uivk.ok()) << uivk_text;
  // The expected key is derived from the account's full viewing key. The Tesmara part must be
  // present, because its presence is what tells a unified key from a Velmont-only one.
  const auto want = dravo_keys::ufvk_to_uivk(ufvk());
  EXPECT_TRUE(uivk->tesmara.has_value());
  EXPECT_EQ(uivk->tesmara.has_value(), want.tesmara.has_value());
  EXPECT_EQ(uivk->has_transparent(), want.has_transparent());

  // A unified address: the account's unified keys.
  const std::string ua = unified_address();
  ASSERT_FALSE(ua.empty());
  const std::string ufvk_text = call_text("z_exportviewingkey", "[" + quoted(ua) + "]");
  auto parsed = dravo_keys::parse_ufvk_for_network(network(), ufvk_text);
  ASSERT_TRUE(parsed.ok()) << ufvk_text;
  // Containment in both directions means that the two keys have the same parts. Checking one
  // direction only would accept a key with a part missing.
  EXPECT_TRUE(dravo_keys::ufvk_contains(*parsed, ufvk()) && dravo_keys::ufvk_contains(ufvk(), *parsed));
  // The incoming key is that of the account, so it must be the same text whichever kind of address
  // was asked for.
  EXPECT_EQ(call_text("z_exportviewingkey", "[" + quoted(ua) + ",true]"), uivk_text);

  // A seed-derived key is not exported by z_exportkey.
  EXPECT_EQ(call("z_exportkey", "[" + quoted(velmont) + "]"),
            error(-5, "Wallet does not hold the spending key for this Velmont address"));
}

// A unified address is owned as a send from it would be: receivers of two accounts are a store fault
// (-20), not an address the wallet lacks.
TEST_F(Export, UnifiedAddressWithReceiversOfTwoAccounts) {
  // The second account needs a seed of its own call, so the phrase is turned into one here.
  auto mnemonic = ks::Mnemonic::parse(kPhrase);
  ASSERT_TRUE(mnemonic.ok());
  const ks::Bip39Seed seed = mnemonic->to_seed();
  auto second = database::write_wallet_create_account(conn(), "second", seed.span(),
                                                      store::AccountBirthday{0, 0, 0, {}}, std::nullopt);
  ASSERT_TRUE(second.ok()) << second.error().text();
  const auto second_ua = dravo_keys::decode_address_for_network(
      network(), rows_of("SELECT address FROM addresses WHERE account_id = 2 AND address LIKE 'uregtest%' LIMIT 1"));
  ASSERT_TRUE(second_ua);
  // The second account's Tesmara receiver beside the first account's Velmont one.
  auto mixed = std::get<dravo_keys::UnifiedAddress>(*second_ua);
  // Puts the first account's receiver into the second account's address. The Tesmara receiver
  // stays that of the second account, which makes the conflict.
  mixed.velmont = velmont_crypto::velmont_extsk_default_address(account->usk.velmont).second;
  // Dropped so that the conflict is between shielded receivers and not due to a transparent one.
  mixed.transparent.reset();
  // Without a Tesmara receiver the address would no longer carry that receiver of the second
  // account, and the test would not show what it is meant to.
  ASSERT_TRUE(mixed.tesmara);
  const std::string text = dravo_keys::encode_address_for_network(dravo_keys::WalletAddress(mixed), network());
  // The suffix makes the parameters [address] and [address,true], so the refusal is checked for
  // both the full and the incoming key.
  for (const char* ivk : {"", ",true"})
    EXPECT_EQ(call("z_exportviewingkey", "[" + quoted(text) + ivk + "]"),
              error(-20, "Receivers of the provided Unified Address map to different wallet accounts."));
}

TEST_F(Export, RefusalsOfBothExports) {
  const std::string velmont = account_velmont_address();
  // A key made from 32 fixed bytes gives a well-formed regtest address that this wallet doesn't
  // hold. The refusal is then about ownership and not about the form of the address.
  const auto foreign_key = *velmont_crypto::velmont_extsk_master(std::vector<std::uint8_t>(32, 0x42));
  const std::string foreign = velmont_address(velmont_crypto::velmont_extsk_default_address(foreign_key).second);
  const std::string transparent = rows_of(
      "SELECT cached_transparent_receiver_address FROM addresses WHERE cached_transparent_receiver_address IS NOT NULL LIMIT 1");
  ASSERT_FALSE(transparent.empty());
  // The wallet's own receiver under the main network's prefix: only the network is wrong, and that
  // alone must make the address invalid.
  const std::string mainnet_velmont = dravo_keys::bech32_encode_payload(
      dravo_keys::velmont_payment_address_hrp(NetworkType::Main),
      velmont_crypto::velmont_extsk_default_address(account->usk.velmont).second);
  const auto t_decoded = dravo_keys::decode_address_for_network(network(), transparent);
  ASSERT_TRUE(t_decoded && std::holds_alternative<dravo_keys::TransparentAddress>(*t_decoded));
  // Built from the hash of the wallet's own transparent address, so the two differ in kind only.
  const std::string tex = dravo_keys::encode_address_for_network(
      dravo_keys::WalletAddress(dravo_keys::TexAddress{std::get<dravo_keys::TransparentAddress>(*t_decoded).hash}), network());
  const std::string not_held = "Wallet does not hold private key or viewing key for this zaddr";
  struct Case {
    std::string method, params, answer;
  };
  // The codes differ by method for an address that isn't held: z_exportviewingkey answers -4 and
  // z_exportkey answers -5, the code it also uses for malformed input. Clients may depend on these
  // codes, so keep the texts and numbers together.
  for (const Case& c : {
           Case{"z_exportviewingkey", "[\"nonsense\"]", error(-5, "Invalid zaddr")},
           Case{"z_exportviewingkey", "[" + quoted(mainnet_velmont) + "]", error(-5, "Invalid zaddr")},
           Case{"z_exportviewingkey", "[" + quoted(transparent) + "]",
                error(-5, "z_exportviewingkey only supports Velmont and unified addresses")},
           Case{"z_exportviewingkey", "[" + quoted(foreign) + "]", error(-4, not_held)},
           Case{"z_exportviewingkey", "[" + quoted(foreign) + ",true]", error(-4, not_held)},
           Case{"z_exportkey", "[" + quoted(foreign) + "]",
                error(-5, "Wallet does not hold the spending key for this Velmont address")},
           Case{"z_exportkey", "[" + quoted(transparent) + "]",
                error(-5, "Invalid Velmont address: a transparent address has no Velmont spending key")},
           Case{"z_exportkey", "[" + quoted(tex) + "]",
                error(-5, "Invalid Velmont address: a transparent address has no Velmont spending key")},
           Case{"z_exportkey", "[\"Nonsense\"]", error(-5, "Invalid Velmont address: mixed case")},
       }) {
    SCOPED_TRACE(c.method + " " + c.params);
    EXPECT_EQ(call(c.method, c.params), c.answer);
  }
  // Only the common beginning is compared here, since the rest of the message depends on the
  // address.
  for (const std::string& bad : {transparent, unified_address(), mainnet_velmont}) {
    const std::string r = call("z_exportkey", "[" + quoted(bad) + "]");
    EXPECT_EQ(r.rfind("\"error\":{\"code\":-5,\"message\":\"Invalid Velmont address: ", 0), 0u) << r;
  }
  // Locked: both refuse before the address is examined.
  keystore->lock();
  // The same "nonsense" gave -5 while the wallet was unlocked, so answering -13 now shows that the
  // lock is checked first. Even a request for an incoming viewing key is refused.
  const std::string locked = error(-13, "Error: Please enter the wallet passphrase with walletpassphrase first.");
  EXPECT_EQ(call("z_exportkey", "[\"nonsense\"]"), locked);
  EXPECT_EQ(call("z_exportviewingkey", "[\"nonsense\"]"), locked);
  EXPECT_EQ(call("z_exportviewingkey", "[" + quoted(unified_address()) + ",true]"), locked);
}

TEST_F(Export, ImportsRefusedBeforeTheChainIsAsked) {
  const std::string bad_rescan = error(-8, "Invalid rescan value. Must be \"yes\", \"no\", or \"whenkeyisnew\".");
  const std::string vkey = account_extfvk();
  // The same key under the test network's prefix, so only the network makes it invalid.
  const std::string other_net = dravo_keys::encode_extended_full_viewing_key(
      dravo_keys::velmont_extended_full_viewing_key_hrp(NetworkType::Test),
      velmont_crypto::velmont_extended_fvk(account->usk.velmont));
  struct Case {
    std::string params, answer;
  };
  // Sets the upper bound for the start height: 51 is out of range, while 50 passes and the call
  // gets as far as the check for a key already held.
  ASSERT_TRUE(database::write_wallet_chain_tip(conn(), 50).ok());
  // The rescan word must match exactly, so "Yes" and an empty string are both refused. 4294967296
  // is 2^32, one more than a 32-bit height can hold.
  for (const Case& c : {
           Case{"[" + quoted(vkey) + ",\"Yes\"]", bad_rescan},
           Case{"[" + quoted(vkey) + ",\"\"]", bad_rescan},
           Case{"[" + quoted(vkey) + ",\"no\",4294967296]", error(-8, "Block height out of range.")},
           // Above the wallet's chain height, whatever the rescan choice.
           Case{"[" + quoted(vkey) + ",\"no\",51]", error(-8, "Block height out of range.")},
           // The viewing key of a seed account the wallet holds.
           Case{"[" + quoted(vkey) + ",\"no\",50]",
                error(-4, "The wallet already contains the private key for this viewing key (address: " +
                              account_velmont_address() + ")")},
       }) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(call("z_importviewingkey", c.params), c.answer);
  }
  // Three kinds of bad input share one message prefix: a key of another network, a cut-off key,
  // and an address where a key is expected.
  for (const std::string& bad : {other_net, std::string("zxviewregtestvelmont1qqqq"), account_velmont_address()}) {
    const std::string r = call("z_importviewingkey", "[" + quoted(bad) + "]");
    EXPECT_EQ(r.rfind("\"error\":{\"code\":-5,\"message\":\"Invalid viewing key: ", 0), 0u) << r;
  }
  // z_importaddress refuses every input, well-formed keys and scripts included.
  const std::string refused = error(-1, "z_importaddress requires the transparent-key-import feature");
  const std::string uuid_text = account_uuid_text(uuid());
  for (const std::string& p : {"[\"" + uuid_text + "\",\"02" + std::string(64, 'a') + "\"]",
                               "[\"" + uuid_text + "\",\"51\",false]", std::string("[\"x\",\"y\"]")}) {
    EXPECT_EQ(call("z_importaddress", p), refused) << p;
  }
  // Still just the fixture's account, so none of the refused imports left one behind.
  EXPECT_EQ(dir.rows("SELECT COUNT(*) FROM accounts"), std::vector<std::string>{"1"});
}

}  // namespace key_export_test
}  // namespace kirrow_core::json_rpc::keys_testing
