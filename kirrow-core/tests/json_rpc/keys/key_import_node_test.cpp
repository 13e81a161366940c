// The imports against a real regtest `norlad` (free loopback ports, a temporary directory; blocks
// mined with `generate`): the birthday comes from the node's tree states, and the imported keys come
// back out through the exports. The wallet reads the node's state as a read-only secondary, which holds
// only finalized blocks (1000 below the tip), so the node first mines past that depth.
#include "../../commands/start_node.hpp"
#include "../support.hpp"
#include "dravo_keys/key_strings.hpp"
#include "kirrow_chain/chain_view.hpp"
#include "kirrow_chain/read_state.hpp"
#include "key_methods_fixture.hpp"

namespace kirrow_core::json_rpc::keys_testing {
namespace key_import_node_test {

using dravo_protocol::NetworkType;

kirrow_chain::ChainBackend backend_of(const kirrow_test::Node& node, const dravo_protocol::WalletNetwork& network) {
  auto rs_network = kirrow_chain::read_state_network(network);
  if (!rs_network.ok()) throw std::runtime_error("no read-state network");
  auto handle = kirrow_chain::ReadStateHandle::open_secondary(node.place.dir.path() / "state", rs_network.value());
  if (!handle.ok()) throw std::runtime_error("cannot open the node's state: " + handle.error().message());
  return kirrow_chain::ChainBackend{std::move(handle).value(), network, {}};
}

std::string quoted(const std::string& s) {
  platform::json::JsonWriter w;
  w.exact_value(platform::json::json_string(s));
  return w.str();
}

struct NodeImports : KeyMethodsFixture {
  void SetUp() override {
    KeyMethodsFixture::SetUp();
    node.generate(1020);
    chain = node_birthday_source(backend_of(node, network()));
    register_methods();
  }
  std::string rows_of(std::string_view sql) {
    const auto r = dir.rows(sql);
    return r.empty() ? std::string() : r.front();
  }
  kirrow_test::Node node;
};

TEST_F(NodeImports, SpendingAndViewingKeysRoundTrip) {
  const auto key = *velmont_crypto::velmont_extsk_master(std::vector<std::uint8_t>(32, 0x17));
  const std::string key_text =
      dravo_keys::encode_extended_spending_key(dravo_keys::velmont_extended_spending_key_hrp(NetworkType::Regtest), key);
  const std::string fvk_text = dravo_keys::encode_extended_full_viewing_key(
      dravo_keys::velmont_extended_full_viewing_key_hrp(NetworkType::Regtest), velmont_crypto::velmont_extended_fvk(key));
  const std::string default_address = dravo_keys::bech32_encode_payload(
      dravo_keys::velmont_payment_address_hrp(NetworkType::Regtest), velmont_crypto::velmont_extsk_default_address(key).second);

  // The spending key never reaches the log, by position or by name.
  testing::ScopedCapture log;
  EXPECT_EQ(call("z_importkey", "[" + quoted(key_text) + ",\"yes\",7]"),
            "\"result\":{\"address_type\":\"velmont\",\"address\":" + quoted(default_address) + "}");
  EXPECT_EQ(call("z_importkey", "{\"key\":" + quoted(key_text) + ",\"rescan\":\"no\"}"),
            "\"result\":{\"address_type\":\"velmont\",\"address\":" + quoted(default_address) + "}");
  EXPECT_FALSE(log->mentions(key_text));
  // One account, born at the requested height from the node's trees below it.
  EXPECT_EQ(dir.rows("SELECT birthday_height FROM accounts WHERE name LIKE 'Imported Velmont key %'"),
            std::vector<std::string>{"7"});

  // Out again: the same text, also for another diversified address of the key; the viewing key comes
  // from the stored spending key.
  EXPECT_EQ(call_text("z_exportkey", "[" + quoted(default_address) + "]"), key_text);
  const auto dfvk = velmont_crypto::velmont_full_viewing_key(key);
  const auto found = velmont_crypto::velmont_dk_find_diversifier(dfvk.dk(), velmont_crypto::DiversifierIndex::from_u64(5));
  ASSERT_TRUE(found.has_value());
  const auto other = velmont_crypto::velmont_dfvk_address(dfvk, found->second);
  ASSERT_TRUE(other.has_value());
  const std::string other_text =
      dravo_keys::bech32_encode_payload(dravo_keys::velmont_payment_address_hrp(NetworkType::Regtest), *other);
  EXPECT_EQ(call_text("z_exportkey", "[" + quoted(other_text) + "]"), key_text);
  EXPECT_EQ(call_text("z_exportviewingkey", "[" + quoted(default_address) + "]"), fvk_text);
  // Its viewing key is refused as one the wallet already spends with.
  EXPECT_EQ(call("z_importviewingkey", "[" + quoted(fvk_text) + "]"),
            error(-4, "The wallet already contains the private key for this viewing key (address: " + default_address + ")"));

  // The account's birthday gave the wallet a chain height (the block below it): the height check of the
  // viewing-key import refuses anything above it.
  EXPECT_EQ(rows_of("SELECT MAX(block_range_end) - 1 FROM scan_queue"), "6");
  // A viewing key of another key becomes a view-only account at the given height, once.
  const auto watched = *velmont_crypto::velmont_extsk_master(std::vector<std::uint8_t>(32, 0x29));
  const std::string watched_fvk = dravo_keys::encode_extended_full_viewing_key(
      dravo_keys::velmont_extended_full_viewing_key_hrp(NetworkType::Regtest), velmont_crypto::velmont_extended_fvk(watched));
  const std::string watched_address =
      dravo_keys::bech32_encode_payload(dravo_keys::velmont_payment_address_hrp(NetworkType::Regtest),
                                        velmont_crypto::velmont_extsk_default_address(watched).second);
  const std::string answer = "\"result\":{\"address_type\":\"velmont\",\"address\":" + quoted(watched_address) + "}";
  EXPECT_EQ(call("z_importviewingkey", "[" + quoted(watched_fvk) + ",\"no\",7]"),
            error(-8, "Block height out of range."));
  EXPECT_EQ(call("z_importviewingkey", "[" + quoted(watched_fvk) + ",\"no\",5]"), answer);
  EXPECT_EQ(call("z_importviewingkey", "[" + quoted(watched_fvk) + ",\"yes\",3]"), answer);
  EXPECT_EQ(dir.rows("SELECT birthday_height, has_spend_key FROM accounts WHERE name = 'Imported Velmont viewing key " +
                     watched_address + "'"),
            std::vector<std::string>{"5|0"});
  EXPECT_EQ(call("z_exportviewingkey", "[" + quoted(watched_address) + "]"),
            error(-4, "Cannot export viewing key for an imported view-only account"));
  EXPECT_EQ(call("z_exportkey", "[" + quoted(watched_address) + "]"),
            error(-5, "Wallet does not hold the spending key for this Velmont address"));
  const std::string uivk = call_text("z_exportviewingkey", "[" + quoted(watched_address) + ",true]");
  EXPECT_EQ(uivk.rfind("uivkregtest", 0), 0u) << uivk;

  // Its spending key imported afterwards lands in that account: no second account, no new birthday, its
  // viewing key as it was, and the key comes back out.
  const std::string watched_key = dravo_keys::encode_extended_spending_key(
      dravo_keys::velmont_extended_spending_key_hrp(NetworkType::Regtest), watched);
  const std::string watched_row = "SELECT COUNT(*), MIN(name), MIN(birthday_height), MIN(ufvk) FROM accounts "
                                  "WHERE velmont_ivk_item_cache = (SELECT velmont_ivk_item_cache FROM accounts "
                                  "WHERE name = 'Imported Velmont viewing key " + watched_address + "')";
  const std::string watched_before = rows_of(watched_row);
  const std::string accounts_before = rows_of("SELECT COUNT(*) FROM accounts");
  EXPECT_EQ(call("z_importkey", "[" + quoted(watched_key) + ",\"yes\",0]"), answer);
  EXPECT_EQ(rows_of(watched_row), watched_before);
  EXPECT_EQ(watched_before.rfind("1|Imported Velmont viewing key ", 0), 0u) << watched_before;
  EXPECT_EQ(rows_of("SELECT COUNT(*) FROM accounts"), accounts_before);
  EXPECT_EQ(call_text("z_exportkey", "[" + quoted(watched_address) + "]"), watched_key);

  // Without a start height, "no" takes the wallet's chain height.
  const auto fresh = *velmont_crypto::velmont_extsk_master(std::vector<std::uint8_t>(32, 0x31));
  const std::string fresh_fvk = dravo_keys::encode_extended_full_viewing_key(
      dravo_keys::velmont_extended_full_viewing_key_hrp(NetworkType::Regtest), velmont_crypto::velmont_extended_fvk(fresh));
  ASSERT_EQ(call("z_importviewingkey", "[" + quoted(fresh_fvk) + ",\"no\"]").rfind("\"result\":", 0), 0u);
  EXPECT_EQ(rows_of("SELECT birthday_height FROM accounts ORDER BY id DESC LIMIT 1"), "6");
}

}  // namespace key_import_node_test
}  // namespace kirrow_core::json_rpc::keys_testing
