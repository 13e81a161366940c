// z_getaddressforaccount, the mapping of address-generation failures and listaddresses over a real
// regtest wallet file.
#include <gtest/gtest.h>

#include <set>

#include "../../database/wallet_ops_fixture.hpp"
#include "components/json_rpc/methods/accounts/account_methods.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "platform/hex.hpp"
#include "result_text.hpp"

namespace kirrow_core::json_rpc {
namespace addresses_test {

using testing::text_of;

using platform::json::JsonValue;
using platform::json::json_string;
using platform::json::json_uint;
using dravo_client_sqlite::WalletStoreError;

// Parses an answer that should be a success. A refusal is rendered as "error CODE MESSAGE", which
// is no JSON, so the parse fails and the failure message shows that text. A function that returns
// a value cannot use ASSERT, hence the default value handed back on failure.
JsonValue parsed(const OperationResult& r) {
  auto v = platform::json::parse_json(text_of(r));
  EXPECT_TRUE(v.ok()) << text_of(r);
  return v.ok() ? v.value() : JsonValue();
}

// Takes the string of each element in order and keeps duplicates, so that tests can compare an
// echoed receiver list exactly.
std::vector<std::string> words(const JsonValue& list) {
  std::vector<std::string> out;
  for (const auto& w : list.array) out.push_back(w.string);
  return out;
}

using Addresses = database::testing::WalletOpsFixture;
using Types = std::optional<std::vector<std::string>>;

// The steps share one wallet and depend on their order: each success uses up a diversifier index,
// and the refusals further down rely on index 5 having been handed out earlier.
TEST_F(Addresses, GenerationResultsAndRefusals) {
  const auto a = create(1);
  ASSERT_TRUE(database::write_wallet_chain_tip(c, 10).ok());
  const JsonValue uuid = json_string(account_uuid_text(a.account.uuid));

  // The default receivers at the next free index; a legacy number is echoed as "account".
  const JsonValue first = parsed(z_getaddressforaccount(c, false, json_uint(0), std::nullopt, std::nullopt));
  // Comparing the list of keys pins both the set of members and the order in which they are
  // written.
  std::vector<std::string> keys;
  for (const auto& [k, v] : first.object) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"account_uuid", "account", "diversifier_index", "receiver_types", "address"}));
  EXPECT_EQ(first.find("account_uuid")->string, uuid.string);
  EXPECT_EQ(first.find("account")->uint, 0u);
  EXPECT_EQ(words(*first.find("receiver_types")), (std::vector<std::string>{"tesmara", "velmont", "p2pkh"}));
  // Kept so that the next call can be shown to move past it. The test asks for a larger index, not
  // for the one directly after.
  const auto i1 = first.find("diversifier_index")->uint;
  // The next call moves on; the empty list is the default list, and a UUID gives no "account".
  const JsonValue second = parsed(z_getaddressforaccount(c, false, uuid, std::vector<std::string>{}, std::nullopt));
  EXPECT_EQ(second.find("account"), nullptr);
  EXPECT_GT(second.find("diversifier_index")->uint, i1);
  EXPECT_NE(second.find("address")->string, first.find("address")->string);
  EXPECT_EQ(words(*second.find("receiver_types")), (std::vector<std::string>{"tesmara", "velmont", "p2pkh"}));

  // The caller's words are echoed as given, duplicates included.
  const JsonValue at = parsed(z_getaddressforaccount(c, false, uuid, std::vector<std::string>{"tesmara", "tesmara"},
                                                     static_cast<unsigned __int128>(5)));
  // An explicit index is used as given instead of the next free one. The repeat below names
  // "tesmara" once where this call named it twice, and must still get the same address, so
  // duplicates do not count as a different set of receivers.
  EXPECT_EQ(at.find("diversifier_index")->uint, 5u);
  EXPECT_EQ(words(*at.find("receiver_types")), (std::vector<std::string>{"tesmara", "tesmara"}));
  // The same index again gives the same address; other receivers there are refused.
  EXPECT_EQ(parsed(z_getaddressforaccount(c, false, uuid, std::vector<std::string>{"tesmara"},
                                          static_cast<unsigned __int128>(5)))
                .find("address")
                ->string,
            at.find("address")->string);

  // Well formed but not the UUID of an account in this wallet, so it gets past parsing and fails
  // at the lookup with -4. The text "nope" fails earlier, with -32602.
  const std::string unknown_uuid = "00000000-0000-4000-8000-000000000001";
  // One refused request: the account, the receiver words, the index, and the full error text
  // expected. An absent word list or index means the caller left that argument out.
  struct Case {
    JsonValue account;
    Types types;
    std::optional<unsigned __int128> index;
    std::string answer;
  };
  // Several rows fix which complaint wins. "p2sh" is reported ahead of an unknown word whichever
  // comes first, and words are matched by exact case, so "Velmont" is unknown. One unknown word
  // gets the singular text and several get the plural, listing only the unknown ones: foo,
  // tesmara, bar reports foo and bar. An index of 2^88 is refused as too large, while 2^40 is in
  // range but cannot carry the transparent receiver asked for.
  const std::vector<Case> cases = {
      {uuid, std::vector<std::string>{"p2pkh"}, std::nullopt,
       "error -8 Error: cannot generate an address containing no shielded receivers."},
      {uuid, std::vector<std::string>{"foo", "p2sh"}, std::nullopt,
       "error -4 Error: P2SH addresses can not be created using this RPC method."},
      {uuid, std::vector<std::string>{"p2sh", "foo"}, std::nullopt,
       "error -4 Error: P2SH addresses can not be created using this RPC method."},
      {uuid, std::vector<std::string>{"Velmont"}, std::nullopt,
       "error -8 [\"Velmont\"] is an invalid receiver type. Arguments must be \u201cp2pkh\u201d, \u201cvelmont\u201d, or "
       "\u201ctesmara\u201d"},
      {uuid, std::vector<std::string>{"foo", "tesmara", "bar"}, std::nullopt,
       "error -8 [\"foo\", \"bar\"] are invalid receiver types. Arguments must be \u201cp2pkh\u201d, \u201cvelmont\u201d, "
       "or \u201ctesmara\u201d"},
      {uuid, std::nullopt, static_cast<unsigned __int128>(1) << 88, "error -8 diversifier index is too large."},
      {uuid, std::vector<std::string>{"tesmara", "p2pkh"}, static_cast<unsigned __int128>(5),
       "error -4 Error: address at diversifier index 5 was already generated with different receiver types."},
      // A transparent receiver needs an index below 2^31.
      {uuid, std::vector<std::string>{"tesmara", "p2pkh"}, static_cast<unsigned __int128>(1) << 40,
       "error -4 Error: diversifier index 1099511627776 cannot generate an address with the requested receivers."},
      {json_string(unknown_uuid), std::nullopt, std::nullopt,
       "error -4 Error: account \"" + unknown_uuid + "\" has not been generated by z_getnewaccount."},
      {json_uint(7), std::nullopt, std::nullopt, "error -4 Error: account 7 has not been generated by z_getnewaccount."},
      {json_string("nope"), std::nullopt, std::nullopt, "error -32602 Invalid params"},
  };
  // The loop variable is `c_` because a plain `c` would hide the fixture's wallet handle, which
  // the call in the body needs.
  for (const auto& c_ : cases)
    EXPECT_EQ(text_of(z_getaddressforaccount(c, false, c_.account, c_.types, c_.index)), c_.answer);

  // A wallet that requires backups refuses a seed whose backup it has no confirmation of.
  EXPECT_EQ(text_of(z_getaddressforaccount(c, true, uuid, std::nullopt, std::nullopt)),
            "error -18 Error: Please acknowledge that you have backed up the wallet's emergency recovery phrase by "
            "using the kirrow confirm-backup command first.");
  // The confirmation is stored per seed, so the row must carry the fingerprint of the seed that
  // this account was derived from. With the confirmed flag set to 1, the call refused just above
  // goes through.
  exec("INSERT INTO ext_kirrow_keystore_mnemonics (hd_seed_fingerprint, encrypted_mnemonic, backup_confirmed) VALUES (x'" +
       platform::hex_encode(a.account.derivation()->seed_fingerprint.bytes) + "', x'00', 1)");
  // The success is really checked inside parsed(), where a refusal would fail to parse. The
  // missing "account" member then follows from naming the account by UUID.
  EXPECT_EQ(parsed(z_getaddressforaccount(c, true, uuid, std::nullopt, std::nullopt)).find("account"), nullptr);
}

// Checks the translation from store errors to RPC errors directly, with hand-made errors and no
// wallet. That reaches cases which would be hard to bring about through a real call, such as
// running out of diversifier indices.
TEST(AddressGenerationErrors, MappedTexts) {
  // Index bytes are little-endian and the braces zero the rest, so setting the first byte to 5
  // makes the index 5.
  WalletStoreError::DiversifierIndexBytes five{};
  five[0] = 5;
  // The account argument is only quoted back in the message, so it need not be a real UUID. A
  // string appears in quotes, a number as bare digits.
  const JsonValue uuid = json_string("u");
  struct Case {
    WalletStoreError error;
    std::string answer;
  };
  // For address_generation errors the second argument is a textual error description, and the
  // mapping reads its name and values from it. Byte lists are decoded as little-endian numbers:
  // [1, 1, 0, ...] is 1 + 256 = 257, and [0, 0, 0, 128, ...] is 128 * 2^24 = 2147483648. The same
  // name can lead to different texts by its value, as ReceiverTypeNotSupported does for 1, 224 and
  // 9. Bad account data is the row that maps to -20 instead of -4.
  const std::vector<Case> cases = {
      {WalletStoreError::diversifier_index_reuse(five, "addr"),
       "-4 Error: address at diversifier index 5 was already generated with different receiver types."},
      {WalletStoreError::reached_gap_limit(0, 20),
       "-4 Error: reached the transparent gap limit while attempting to generate a new address at index 20."},
      {WalletStoreError::chain_height_unknown(),
       "-4 Error: chain height is unknown. Wait for syncing to progress and then try again."},
      {WalletStoreError::account_unknown(), "-4 Error: account \"u\" has not been generated by z_getnewaccount."},
      {WalletStoreError::transparent_derivation("seed length invalid"),
       "-4 Error: failed to derive a transparent component: seed length invalid"},
      {WalletStoreError::address_generation("x", "DiversifierSpaceExhausted"),
       "-4 Error: ran out of diversifier indices. Generate a new account with z_getnewaccount"},
      {WalletStoreError::address_generation("x", "KeyNotAvailable(3)"),
       "-4 Error: account \"u\" cannot generate a receiver component with type Data(Tesmara)."},
      {WalletStoreError::address_generation("x", "ReceiverTypeNotSupported(1)"),
       "-4 Error: P2SH addresses can not be created using this RPC method."},
      {WalletStoreError::address_generation("x", "ReceiverTypeNotSupported(224)"),
       "-4 Error: receiver type Metadata(ExpiryHeight) is not supported."},
      {WalletStoreError::address_generation("x", "ReceiverTypeNotSupported(9)"),
       "-4 Error: receiver type Data(Unknown(9)) is not supported."},
      {WalletStoreError::address_generation("x", "UnsupportedTransparentKeyScope(7)"),
       "-4 Error: Address generation is not supported for transparent key scope TransparentKeyScope(7)"},
      {WalletStoreError::address_generation("x", "TransparentDerivationFailed(invalid child number)"),
       "-4 An error occurred in BIP 32 address derivation: invalid child number"},
      {WalletStoreError::address_generation("x", "InvalidVelmontDiversifierIndex(DiversifierIndex([1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0]))"),
       "-4 Error: diversifier index 257 cannot generate an address with a Velmont receiver."},
      {WalletStoreError::address_generation("x", "InvalidTransparentChildIndex(DiversifierIndex([0, 0, 0, 128, 0, 0, 0, 0, 0, 0, 0]))"),
       "-4 Error: diversifier index 2147483648 cannot generate an address with a transparent receiver."},
      {WalletStoreError::address_generation("x", "NoSatisfiableReceiver"),
       "-4 Error: cannot generate an address containing no shielded receivers."},
      {WalletStoreError::bad_account_data("broken"), "-20 Failed to add account: broken"},
  };
  for (const auto& c : cases) {
    const auto e = address_generation_error_to_rpc(c.error, uuid);
    // Code and message are joined here directly, so these expected texts lack the leading "error"
    // that text_of writes.
    EXPECT_EQ(std::to_string(e.code) + " " + e.message, c.answer);
    EXPECT_FALSE(e.data.has_value());
  }
  // An account number is written as digits.
  EXPECT_EQ(address_generation_error_to_rpc(WalletStoreError::account_unknown(), json_uint(3)).message,
            "Error: account 3 has not been generated by z_getnewaccount.");
}

// An index is 11 bytes, that is 88 bits, while the argument type has 128, so the conversion has to
// refuse the excess. The bounds are tested on both sides: 2^88 - 1 fills all bytes with 0xff, and
// 2^88 is an error.
TEST(DiversifierIndexes, LittleEndianUpTo88Bits) {
  EXPECT_EQ(diversifier_index_from_u128(1).value(), (std::array<std::uint8_t, 11>{1}));
  std::array<std::uint8_t, 11> all{};
  all.fill(0xff);
  EXPECT_EQ(diversifier_index_from_u128((static_cast<unsigned __int128>(1) << 88) - 1).value(), all);
  EXPECT_EQ(diversifier_index_from_u128(static_cast<unsigned __int128>(1) << 88).error().message, "diversifier index is too large.");
}

// Builds a wallet of three accounts, two from different seeds and one imported by viewing key, and
// checks how the address listing groups them by source and then by seed.
TEST_F(Addresses, ListingBySource) {
  EXPECT_EQ(text_of(listaddresses(c)), "[]");
  const auto a = create(1);
  ASSERT_TRUE(database::write_wallet_chain_tip(c, 10).ok());
  const std::string seedfp = a.account.derivation()->seed_fingerprint.to_string();
  // An imported viewing key of another seed, listed first whatever the order of the accounts.
  const auto other = create(2);
  // The key is derived from seed 3, which neither created account uses, so the import cannot be
  // matched with one of the wallet's own seeds.
  auto imported = database::write_wallet_import_ufvk(
      c, std::string("watch"), dravo_keys::usk_to_ufvk(*dravo_keys::usk_from_seed(c.network(), database::testing::seed_of(3), 0)),
      dravo_client_sqlite::wallet::AccountBirthday{0, 0, 0, {}}, dravo_client_sqlite::wallet::ImportedViewOnly{}, std::nullopt);
  ASSERT_TRUE(imported.ok()) << imported.error().text();
  // Hands out one more address on the first account, with a single receiver type, to be found
  // again in the listing below.
  const JsonValue velmont_only = parsed(z_getaddressforaccount(c, false, json_string(account_uuid_text(a.account.uuid)),
                                                               std::vector<std::string>{"velmont"}, std::nullopt));

  const JsonValue list = parsed(listaddresses(c));
  // Two entries for three accounts: both seed-derived accounts share the "mnemonic_seed" entry.
  // The assertion also guards the indexing that follows.
  ASSERT_EQ(list.array.size(), 2u) << text_of(listaddresses(c));
  EXPECT_EQ(list.array[0].find("source")->string, "imported_watchonly");
  EXPECT_EQ(list.array[1].find("source")->string, "mnemonic_seed");
  // The imported view-only account has no derivation: its unified entry names no seed.
  const JsonValue& watch = list.array[0].find("unified")->array.at(0);
  EXPECT_EQ(watch.find("seedfp"), nullptr);
  EXPECT_EQ(watch.find("account"), nullptr);

  const JsonValue& seeds = *list.array[1].find("unified");
  // One element per seed here, since the two created accounts come from different seeds.
  ASSERT_EQ(seeds.array.size(), 2u);
  EXPECT_EQ(seeds.array[0].find("seedfp")->string, seedfp);
  EXPECT_EQ(seeds.array[0].find("account")->uint, 0u);
  // The default address of the account (every receiver), then the Velmont-only one just handed out.
  const auto& entries = seeds.array[0].find("addresses")->array;
  ASSERT_EQ(entries.size(), 2u);
  // Only the kind is checked, so the test does not depend on which index the default address was
  // given.
  EXPECT_EQ(entries[0].find("diversifier_index")->kind, JsonValue::Kind::UInt);
  EXPECT_EQ(words(*entries[0].find("receiver_types")), (std::vector<std::string>{"tesmara", "velmont", "p2pkh"}));
  EXPECT_EQ(words(*entries[1].find("receiver_types")), std::vector<std::string>{"velmont"});
  // The address and index listed must be those returned when the address was generated, which ties
  // the two methods together.
  EXPECT_EQ(entries[1].find("address")->string, velmont_only.find("address")->string);
  EXPECT_EQ(entries[1].find("diversifier_index")->uint, velmont_only.find("diversifier_index")->uint);

  // The account listing follows the store's own id listing, whatever its order.
  std::vector<std::string> listed, stored;
  for (const auto& acct : parsed(z_listaccounts(c, false)).array) listed.push_back(acct.find("account_uuid")->string);
  // The ids come straight from the store, giving a reference order that does not pass through the
  // RPC method under test.
  const auto ids = database::get_account_ids(c);
  ASSERT_TRUE(ids.ok());
  for (const auto& id : ids.value()) stored.push_back(account_uuid_text(id));
  EXPECT_EQ(listed, stored);
  // Equal order alone would also hold if both listings left out the same account, so the set is
  // compared with the three accounts known to exist.
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()),
            (std::set<std::string>{account_uuid_text(a.account.uuid), account_uuid_text(other.account.uuid),
                                   account_uuid_text(imported->uuid)}));
}

}  // namespace addresses_test
}  // namespace kirrow_core::json_rpc

namespace kirrow_core::json_rpc {
namespace addresses_test {

// Pins only the beginning and end of the longer help texts, so wording in the middle can change
// without failing here.
TEST(AddressMethodHelp, FixedTexts) {
  const std::string list = help_text(false, std::string_view("listaddresses"));
  // rfind with position 0 can match only at the very start, so a result of 0 means the text begins
  // with this prefix.
  EXPECT_EQ(list.rfind("listaddresses\n\nLists the addresses managed by this wallet by source.\n\nSources include:\n", 0), 0u);
  EXPECT_TRUE(list.ends_with("\nthe wallet's key storage file.\n"));
  const std::string derive = help_text(true, std::string_view("z_getaddressforaccount"));
  EXPECT_EQ(derive.rfind("z_getaddressforaccount\n\nFor the given account, derives a Unified Address in accordance with "
                         "the remaining\narguments:\n\n",
                         0),
            0u);
  EXPECT_TRUE(derive.ends_with("types don't match).\n"));
  EXPECT_TRUE(help_text(false, std::string_view("z_listunifiedreceivers"))
                  .ends_with("# Arguments\n- `unified_address` (string, required) The unified address to inspect.\n"));
}

}  // namespace addresses_test
}  // namespace kirrow_core::json_rpc
