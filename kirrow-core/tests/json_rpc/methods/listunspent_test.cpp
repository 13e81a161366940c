// z_listunspent over a real regtest wallet file: argument checks before any store read, confirmation
// bounds, entries of each pool with their addresses and memos, and the address filter (any address, on
// shielded notes only: every transparent output stays listed).
#include <gtest/gtest.h>

#include <string>

#include "../../database/wallet_ops_fixture.hpp"
#include "components/json_rpc/methods/table/wallet_methods.hpp"
#include "dravo_keys/address.hpp"
#include "dravo_transparent/address.hpp"
#include "result_text.hpp"

namespace kirrow_core::json_rpc {
namespace listunspent_test {

using testing::text_of;

using platform::json::JsonValue;

// Writes two lower-case digits for each byte, high half first. The parentheses let the second
// append work on the string returned by the first. The result goes into SQL blob literals.
std::string hex(std::span<const std::uint8_t> b) {
  static constexpr char k[] = "0123456789abcdef";
  std::string s;
  for (auto x : b) (s += k[x >> 4]) += k[x & 15];
  return s;
}

// The addresses and the UUID are empty until fund() has run, so the three expected entries below
// can only be built after it.
struct ListUnspent : database::testing::WalletOpsFixture {
  std::string velmont_address, tesmara_address, transparent_address, other_velmont_address;
  std::string uuid;

  // One account with, mined at 90 under a tip of 100: a Velmont note at the default address with a text
  // memo, a Tesmara change note without a memo, and a P2PKH output at the default transparent receiver.
  void fund() {
    // The SQL below refers to this account as id 1. The second account receives nothing and only
    // supplies a valid address that matches none of the notes.
    const auto acct = create(1);
    const auto other = create(2);
    uuid = account_uuid_text(acct.account.uuid);
    // std::get throws if the account holds another kind of viewing key.
    const auto& ufvk = std::get<dravo_keys::UnifiedFullViewingKey>(acct.account.viewing_key);
    const auto velmont = velmont_crypto::velmont_dfvk_default_address(*ufvk.velmont).second;
    // The change note uses an internal-scope address. Its entry shows no address, yet the filter
    // can still match the note by this one.
    const auto tesmara = ufvk.tesmara->address_at(tesmara::DiversifierIndex{}, tesmara::TesmaraKeyScope::Internal);
    velmont_address = dravo_keys::encode_address_for_network(dravo_keys::WalletAddress(velmont), c.network());
    const auto& ufvk2 = std::get<dravo_keys::UnifiedFullViewingKey>(other.account.viewing_key);
    other_velmont_address = dravo_keys::encode_address_for_network(
        dravo_keys::WalletAddress(velmont_crypto::velmont_dfvk_default_address(*ufvk2.velmont).second), c.network());
    // A unified address with the Tesmara receiver alone, so a filter on it cannot match the
    // Velmont note as well.
    dravo_keys::UnifiedAddress ua;
    ua.tesmara = tesmara;
    tesmara_address = dravo_keys::encode_address_string(ua, c.network());
    // Reads back a receiver stored when the account was created; at(0) throws if there is none.
    transparent_address =
        rows("SELECT cached_transparent_receiver_address FROM addresses WHERE account_id = 1 AND "
             "cached_transparent_receiver_address IS NOT NULL LIMIT 1")
            .at(0);
    // The script is derived from the stored address, so the inserted output really pays to the
    // receiver that its row names.
    const auto taddr = dravo_transparent::decode_transparent_address(c.network(), transparent_address).value();
    const auto script = dravo_transparent::transparent_address_script_bytes(taddr).bytes;
    // With the tip at 100 and mining at 90, each output has 100 - 90 + 1 = 11 confirmations, the
    // number used in the expected entries and bounds.
    ASSERT_TRUE(database::write_wallet_chain_tip(c, 100).ok());
    const auto zeros = [](int n) { return "x'" + std::string(2 * n, '0') + "'"; };
    std::string memo = "6869" + std::string(1020, '0');
    // All three outputs hang on transaction row 1 and use indexes 0, 1 and 2, which come back as
    // outindex. The diversifiers are those of the addresses built above, so an address derived
    // from a stored note agrees with the expected text. The Tesmara row is marked as change and
    // has a different key scope from the Velmont row, in line with its internal address.
    exec("INSERT INTO blocks (height, hash, time, velmont_tree, velmont_commitment_tree_size) VALUES (90, x'" +
         std::string(64, '5') + "', 0, x'00', 0);"
         "INSERT INTO transactions (txid, block, mined_height, min_observed_height) VALUES (x'" + std::string(64, 'd') +
         "', 90, 90, 90);"
         "INSERT INTO velmont_received_notes (transaction_id, output_index, account_id, diversifier, value, rcm, nf, "
         "is_change, commitment_tree_position, recipient_key_scope, witness_stabilized, memo) VALUES (1, 0, 1, x'" +
         hex(velmont.diversifier().bytes) + "', 50000, " + zeros(32) + ", x'" + std::string(64, '1') +
         "', 0, 0, 0, 1, x'" + memo + "');"
         "INSERT INTO tesmara_received_notes (transaction_id, action_index, account_id, diversifier, value, rho, rseed, "
         "nf, is_change, commitment_tree_position, recipient_key_scope, witness_stabilized) VALUES (1, 1, 1, x'" +
         hex(tesmara.diversifier().bytes) + "', 60000, " + zeros(32) + ", " + zeros(32) + ", x'" +
         std::string(64, '2') + "', 1, 1, 1, 1);"
         "INSERT INTO transparent_received_outputs (transaction_id, output_index, account_id, address_id, address, "
         "script, value_drib, max_observed_unspent_height) SELECT 1, 2, a.account_id, a.id, "
         "a.cached_transparent_receiver_address, x'" +
         hex(script) + "', 70000, 100 FROM addresses a WHERE a.cached_transparent_receiver_address = '" +
         transparent_address + "';");
  }

  // The value appears twice, as a decimal with eight places and as an integer: 70000 is
  // 0.00070000. Of the three entries only this one has the generated member.
  std::string transparent_entry() const {
    return "{\"txid\":\"" + std::string(64, 'd') + "\",\"pool\":\"transparent\",\"outindex\":2,\"confirmations\":11," +
           "\"is_watch_only\":false,\"address\":\"" + transparent_address + "\",\"account_uuid\":\"" + uuid +
           "\",\"walletInternal\":false,\"generated\":false,\"value\":0.00070000,\"valueDrib\":70000}";
  }
  // The memo is written as all 512 bytes in hex, and memoStr adds the text without its zero
  // padding.
  std::string velmont_entry() const {
    return "{\"txid\":\"" + std::string(64, 'd') + "\",\"pool\":\"velmont\",\"outindex\":0,\"confirmations\":11," +
           "\"is_watch_only\":false,\"address\":\"" + velmont_address + "\",\"account_uuid\":\"" + uuid +
           "\",\"walletInternal\":false,\"value\":0.00050000,\"valueDrib\":50000,\"memo\":\"6869" +
           std::string(1020, '0') + "\",\"memoStr\":\"hi\"}";
  }
  // The internal note has walletInternal true and no address member, and the memo members are left
  // out because none was stored.
  std::string tesmara_entry() const {
    return "{\"txid\":\"" + std::string(64, 'd') + "\",\"pool\":\"tesmara\",\"outindex\":1,\"confirmations\":11," +
           "\"is_watch_only\":false,\"account_uuid\":\"" + uuid +
           "\",\"walletInternal\":true,\"value\":0.00060000,\"valueDrib\":60000}";
  }
};

TEST_F(ListUnspent, ArgumentsAreCheckedBeforeTheStore) {
  const std::string bad_addr = "error -8 Not a valid Dravo address \"nope\"";
  // The arguments are positional: minimum and maximum confirmations, addresses, height. Height -1
  // acts like no height at all, -2 and 0 are refused, and 4294967296 is 2^32, the first value too
  // large for 32 bits. A minimum of 0 is refused once a height is given. An empty address list is
  // accepted. The wallet is empty here, so the errors cannot depend on stored outputs.
  struct Case {
    ListUnspentArgs args;
    std::string expected;
  } cases[] = {
      {{}, "[]"},  // no chain height yet
      {{std::nullopt, std::nullopt, std::nullopt, -1}, "[]"},
      {{std::nullopt, std::nullopt, std::nullopt, -2},
       "error -8 Can not perform the query as of a negative block height"},
      {{std::nullopt, std::nullopt, std::nullopt, 0}, "error -8 Can not perform the query as of the genesis block"},
      {{std::nullopt, std::nullopt, std::nullopt, 4'294'967'296}, "error -8 `as_of_height` parameter out of range"},
      {{0u, std::nullopt, std::nullopt, 5},
       "error -8 Require a minimum of 1 confirmation when `asOfHeight` is provided"},
      {{std::nullopt, std::nullopt, std::vector<std::string>{"nope"}, std::nullopt}, bad_addr},
      {{std::nullopt, std::nullopt, std::vector<std::string>{}, std::nullopt}, "[]"},
  };
  for (const auto& k : cases) EXPECT_EQ(text_of(z_listunspent(c, k.args)), k.expected);
}

TEST_F(ListUnspent, EntriesBoundsAndFilters) {
  fund();
  const std::string t = transparent_entry(), v = velmont_entry(), s = tesmara_entry();
  using V = std::vector<std::string>;
  // Both bounds are inclusive: with 11 confirmations, 11 to 11 lists everything and a maximum of
  // 10 nothing. A minimum above the maximum gives an empty list and no error. The transparent
  // output stays in each filtered result, even when the address belongs to the other account,
  // while a transparent address hides both notes.
  struct Case {
    const char* name;
    ListUnspentArgs args;
    std::string expected;
  } cases[] = {
      {"all", {}, "[" + t + "," + v + "," + s + "]"},
      {"maxconf below", {std::nullopt, 10u, std::nullopt, std::nullopt}, "[]"},
      {"minconf above maxconf", {12u, 11u, std::nullopt, std::nullopt}, "[]"},
      {"exact bounds", {11u, 11u, std::nullopt, std::nullopt}, "[" + t + "," + v + "," + s + "]"},
      {"velmont address", {std::nullopt, std::nullopt, V{velmont_address}, std::nullopt}, "[" + t + "," + v + "]"},
      {"transparent address", {std::nullopt, std::nullopt, V{transparent_address}, std::nullopt}, "[" + t + "]"},
      {"any of two", {std::nullopt, std::nullopt, V{velmont_address, tesmara_address}, std::nullopt},
       "[" + t + "," + v + "," + s + "]"},
      {"another account's address", {std::nullopt, std::nullopt, V{other_velmont_address}, std::nullopt}, "[" + t + "]"},
  };
  for (const auto& k : cases) EXPECT_EQ(text_of(z_listunspent(c, k.args)), k.expected) << k.name;

  // As of the mining height: one confirmation.
  const std::string as_of = text_of(z_listunspent(c, {std::nullopt, std::nullopt, V{velmont_address}, 90}));
  // The count is taken from the requested height and not from the tip: 90 - 90 + 1 = 1.
  EXPECT_NE(as_of.find("\"confirmations\":1,"), std::string::npos) << as_of;
  // One block earlier the transaction was not yet mined, so even the transparent output, which the
  // address filter never hides, is gone.
  EXPECT_EQ(text_of(z_listunspent(c, {std::nullopt, std::nullopt, V{velmont_address}, 89})), "[]");
}

}  // namespace listunspent_test
}  // namespace kirrow_core::json_rpc
