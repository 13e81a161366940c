// The wallet-level, account and address methods through the per-call stack, over a real regtest `norlad`
// (free loopback ports, a temporary directory, blocks mined with `generate`). The wallet reads the node's
// state as a read-only secondary, which holds only finalized blocks, so the node mines past that depth.
#include <gtest/gtest.h>

#include "../../commands/start_node.hpp"
#include "../../keystore/support.hpp"
#include "components/database/write_ops.hpp"
#include "components/json_rpc/methods/accounts/account_methods.hpp"
#include "kirrow_chain/read_state.hpp"
#include "kirrow_chain/transaction_lookup.hpp"

namespace kirrow_core::json_rpc {
namespace regtest_wallet_methods_test {

using platform::json::JsonValue;
namespace kt = keystore::testing;

std::shared_ptr<const kirrow_chain::ChainBackend> backend_of(const kirrow_test::Node& node,
                                                             const dravo_protocol::WalletNetwork& network) {
  auto rs_network = kirrow_chain::read_state_network(network);
  if (!rs_network.ok()) throw std::runtime_error("no read-state network");
  auto handle = kirrow_chain::ReadStateHandle::open_secondary(node.place.dir.path() / "state", rs_network.value());
  if (!handle.ok()) throw std::runtime_error("cannot open the node's state: " + handle.error().message());
  return std::make_shared<const kirrow_chain::ChainBackend>(kirrow_chain::ChainBackend{
      std::move(handle).value(), network,
      kirrow_chain::ValidatorRpcClient::create("127.0.0.1:" + std::to_string(node.place.rpc_port), std::nullopt,
                                               std::nullopt, node.cookie())});
}

TEST(RegtestWalletMethods, AccountsAndStatusFollowTheNodesChain) {
  kirrow_test::Node node;
  node.generate(1010);

  kt::WalletDir dir;
  dir.config().keystore.require_backup = false;
  const auto id = age::X25519Identity::generate();
  dir.write_identity(kt::identity_text(id));
  auto ks = dir.keystore();
  ASSERT_TRUE(ks->initialize_recipients({id.to_public().to_string()}).ok());
  auto fp = ks->store_mnemonic(keystore::Mnemonic::from_entropy(std::vector<std::uint8_t>(16, 4)).value(), false);
  ASSERT_TRUE(fp.ok());
  const std::string seedfp = drp32::SeedFingerprint{*fp}.to_string();
  auto conn = database::get_connection(dir.db());
  ASSERT_TRUE(conn.ok());
  const auto chain = backend_of(node, (**conn).network());
  auto view = kirrow_chain::ChainView::pin(*chain);
  ASSERT_TRUE(view.ok()) << view.error().message();
  const kirrow_chain::BlockId tip = view.value().tip();
  ASSERT_GT(tip.height, 3u);

  database::SyncStatusChannel channel;
  auto base = std::make_shared<BaseRpcState>(BaseRpcState{dir.db(), {&channel, 10}});
  auto state = std::make_shared<WalletRpcState>(WalletRpcState{base, ks, chain, nullptr, false, [] { return true; }});
  MethodSet wallet_rpc, base_rpc;
  ASSERT_TRUE(add_wallet_account_methods(wallet_rpc, base_rpc, state).ok());
  ASSERT_TRUE(wallet_rpc.merge(std::move(base_rpc)).ok());
  auto handler = make_call_handler(std::make_shared<const MethodSet>(std::move(wallet_rpc)));
  auto call = [&](std::string method, std::optional<std::string> params) {
    const std::string answer =
        *handler(platform::jsonrpc::Call{platform::jsonrpc::RequestId::of(1), std::move(method), std::move(params)}, 1 << 20);
    auto v = platform::json::parse_json(answer);
    EXPECT_TRUE(v.ok()) << answer;
    return v.ok() ? v.value() : JsonValue();
  };
  auto error_of = [](const JsonValue& answer) {
    const JsonValue* e = answer.find("error");
    return e ? std::to_string(e->find("code")->sint) + " " + e->find("message")->string : std::string("no error");
  };

  // The node's tip as the node itself has it (the wallet's read of the node's state trails it: here it
  // holds only the finalized blocks); a wallet that has not begun is locked.
  const JsonValue status = call("getwalletstatus", std::nullopt);
  const auto node_tip = chain->rpc->get_blockchain_info();
  ASSERT_TRUE(node_tip.ok());
  EXPECT_EQ(status.find("result")->find("node_tip")->find("height")->uint, node_tip.value().blocks);
  EXPECT_EQ(status.find("result")->find("node_tip")->find("blockhash")->string, node_tip.value().bestblockhash);
  EXPECT_EQ(status.find("result")->find("wallet_tip"), nullptr);
  EXPECT_TRUE(status.find("result")->find("locked")->boolean);

  EXPECT_EQ(error_of(call("z_getnewaccount", R"(["a"])")), "-28 Wallet sync required");
  // The wallet's height below the node's: the birthday is the block after it, from the tree states there.
  ASSERT_TRUE(database::write_wallet_chain_tip(**conn, 3).ok());
  const JsonValue created = call("z_getnewaccount", R"({"accountName": "a", "seedfp": ")" + seedfp + "\"}");
  ASSERT_NE(created.find("result"), nullptr) << error_of(created);
  EXPECT_EQ(dir.rows("SELECT name || ':' || hd_account_index || ':' || birthday_height FROM accounts"),
            std::vector<std::string>{"a:0:4"});

  // Recovery takes the tree states at each birthday; one above the wallet's height is refused first.
  EXPECT_EQ(error_of(call("z_recoveraccounts", R"([[["r", ")" + seedfp + R"(", 7, 4]]])")),
            "-8 Block height out of range.");
  const JsonValue recovered = call("z_recoveraccounts", R"([[["r", ")" + seedfp + R"(", 7, 2], ["s", ")" + seedfp + R"(", 8, 0]]])");
  ASSERT_NE(recovered.find("result"), nullptr) << error_of(recovered);
  const auto& entries = recovered.find("result")->find("accounts")->array;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].find("seedfp")->string, seedfp);
  EXPECT_EQ(entries[1].find("drp32_account_index")->uint, 8u);
  EXPECT_EQ(dir.rows("SELECT name || ':' || hd_account_index || ':' || birthday_height FROM accounts ORDER BY id"),
            (std::vector<std::string>{"a:0:4", "r:7:2", "s:8:1"}));

  // Addresses of the new account, by its legacy number in this one-seed wallet, then listed.
  const JsonValue address = call("z_getaddressforaccount", R"([0, ["tesmara", "velmont"]])");
  ASSERT_NE(address.find("result"), nullptr) << error_of(address);
  EXPECT_EQ(address.find("result")->find("account")->uint, 0u);
  EXPECT_EQ(address.find("result")->find("account_uuid")->string, created.find("result")->find("account_uuid")->string);
  const JsonValue listed = call("listaddresses", std::nullopt);
  ASSERT_EQ(listed.find("result")->array.size(), 1u);
  EXPECT_EQ(listed.find("result")->array[0].find("unified")->array.size(), 3u);
  EXPECT_EQ(error_of(call("z_getaddressforaccount", R"([0, ["p2pkh"]])")),
            "-8 Error: cannot generate an address containing no shielded receivers.");
}

}  // namespace regtest_wallet_methods_test
}  // namespace kirrow_core::json_rpc
