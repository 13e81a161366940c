// getrawtransaction and z_viewtransaction against a real regtest `norlad` whose block rewards pay the
// wallet's account (a Tesmara-receiver unified address: rewards land in the Harvenel pool). The wallet
// scans the chain with its sync engine, so the transactions it views are the ones it stored itself. The
// wallet reads the node's finalized blocks (1000 below the tip), so the node first mines past that depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <tuple>

#include "../../creation/creation_fixture.hpp"
#include "../../database/support.hpp"
#include "../../keystore/support.hpp"
#include "components/database/write_ops.hpp"
#include "components/json_rpc/methods/transactions/transaction_methods.hpp"
#include "components/json_rpc/methods/transactions/view_seeds.hpp"
#include "drp32/drp32.hpp"
#include "components/sync/batch_decryptor.hpp"
#include "dravo_keys/address.hpp"
#include "dravo_primitives/builder.hpp"
#include "dravo_primitives/serialize.hpp"
#include "dravo_transparent/address.hpp"
#include "dravo_transparent/keys.hpp"
#include "kirrow_chain/read_state.hpp"
#include "kirrow_chain/transaction_lookup.hpp"
#include "kirrow_core/sync/node_chain.hpp"
#include "kirrow_core/sync/tasks.hpp"
#include "kirrow_core/sync/wallet_store.hpp"
#include "platform/coin_text.hpp"
#include "platform/test_support/norlad_process.hpp"
#include "platform/hex.hpp"
#include "result_text.hpp"

namespace kirrow_core::json_rpc {
namespace transaction_node_test {

using testing::text_of;

namespace ks = kirrow_core::sync;
namespace db = kirrow_core::database;
namespace dec = dravo_client_backend::sync::decryptor;
using platform::json::JsonValue;

const JsonValue& value_of(const OperationResult& r) {
  if (!r.ok()) throw std::runtime_error(r.error().message);
  return r.value();
}

// The wallet's database with one account, and a node mining to that account.
class TransactionsOnNode : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kBlocks = 1010;

  db::testing::TempDir dir;
  db::DatabaseSettings settings = db::testing::settings_for(db::testing::Profile::Regtest, dir.path());
  db::Database database = [this] {
    auto r = db::open_wallet_database(settings);
    if (!r) throw std::runtime_error(r.error().text());
    return std::move(*r);
  }();
  db::CreatedAccount account = [this] {
    auto c = db::get_connection(database);
    if (!c) throw std::runtime_error(c.error().text());
    auto a = db::write_wallet_create_account(**c, "miner", std::vector<std::uint8_t>(32, 7),
                                             dravo_client_sqlite::wallet::AccountBirthday{0, 0, 0, {}}, std::nullopt);
    if (!a) throw std::runtime_error(a.error().text());
    return std::move(*a);
  }();
  std::string uuid = account_uuid_text(account.account.uuid);
  // The account's first external transparent address: mining to it is quick (no proofs), and the
  // wallet owns every reward.
  std::string miner_address = [this] {
    const auto r = db::testing::rows(database.path(),
                                     "SELECT cached_transparent_receiver_address FROM addresses WHERE account_id = 1 "
                                     "AND cached_transparent_receiver_address IS NOT NULL ORDER BY id LIMIT 1");
    if (r.empty()) throw std::runtime_error("the account has no transparent address");
    return r.at(0);
  }();

  norlad_process::RunPlace place;
  std::unique_ptr<norlad_process::Process> node;
  ChainHandle chain;

  void SetUp() override {
    auto env = place.overrides();
    env.emplace_back("NORLA_MINING__MINER_ADDRESS", miner_address);
    node = std::make_unique<norlad_process::Process>(
        std::vector<std::string>{"-c", (norlad_process::kConfigDir / "regtest.toml").string(), "start"},
        norlad_process::child_environment(place.dir.path(), env));
    ASSERT_TRUE(node->wait_for(norlad_process::kStarted, norlad_process::kStartTimeout)) << node->output();
    // In calls of at most 200 blocks: one call must answer within the client's 60 s, also on a loaded
    // machine (the node stops mining for a client that gave up).
    for (std::uint32_t left = kBlocks; left > 0;) {
      const std::uint32_t now = std::min<std::uint32_t>(left, 200);
      std::string count = std::to_string(now);
      count.insert(count.begin(), '[');
      count.push_back(']');
      call("generate", count);
      left -= now;
    }
    chain = chain_handle_of(backend());
  }
  void TearDown() override {
    if (node) {
      EXPECT_EQ(node->stop(SIGINT), 0) << node->output();
    }
  }

  std::filesystem::path cookie() const { return place.cookie_dir() / ".cookie"; }
  std::string call(const std::string& method, const std::string& params) const {
    const std::string answer = norlad_process::rpc_call(place.rpc_port, cookie(), method, params);
    if (answer.find("\"error\":{") != std::string::npos || answer.find("HTTP/1.1 200") == std::string::npos)
      throw std::runtime_error(method + " failed: " + answer);
    return answer;
  }
  kirrow_chain::ChainBackend backend() const {
    auto rs_network = kirrow_chain::read_state_network(settings.network);
    if (!rs_network.ok()) throw std::runtime_error("no read-state network");
    auto handle = kirrow_chain::ReadStateHandle::open_secondary(place.dir.path() / "state", rs_network.value());
    if (!handle.ok()) throw std::runtime_error("cannot open the node's state: " + handle.error().message());
    return kirrow_chain::ChainBackend{
        std::move(handle).value(), settings.network,
        kirrow_chain::ValidatorRpcClient::create("127.0.0.1:" + std::to_string(place.rpc_port), std::nullopt,
                                                 std::nullopt, cookie())};
  }

  // The wallet scans the node's finalized chain: its tip block at start-up, then everything below it.
  void scan() { scan(database); }
  void scan(const db::Database& wallet) {
    auto task_conn = db::get_connection(wallet);
    auto decryptor_conn = db::get_connection(wallet);
    ASSERT_TRUE(task_conn.ok() && decryptor_conn.ok());
    std::stop_source stop;
    auto [handle, decryptor] = dec::new_batch_decryptor(dravo_protocol::WalletNetwork::Kind::Regtest);
    std::jthread decryptor_task([&, d = std::move(decryptor), c = std::move(*decryptor_conn)]() mutable {
      (void)kirrow_core::components::sync::run_batch_decryptor_task(std::move(d), settings.network, std::move(c),
                                                                    stop.get_token());
    });
    struct StopOnExit {
      std::stop_source& s;
      ~StopOnExit() { s.request_stop(); }
    } stop_on_exit{stop};
    ks::NodeSyncChain sync_chain(backend(), **task_conn, handle, stop.get_token());
    ks::WalletSyncStore store(**task_conn);
    ks::SyncShared shared;
    auto handover = ks::initialize_sync(sync_chain, store, shared, std::nullopt, stop.get_token());
    ASSERT_TRUE(handover.ok()) << handover.error().message();
    auto view = sync_chain.pin();
    ASSERT_TRUE(view.ok()) << view.error().message();
    auto scanned = (*view)->scan_range(ks::ScanRange(1, handover->tip.height, ks::ScanPriority::Historic), std::nullopt,
                                       ks::DEFAULT_RECOVER_BATCH_SIZE);
    ASSERT_TRUE(scanned.ok()) << scanned.error().message();
  }

  kirrow_chain::ChainView pinned() const {
    auto v = chain();
    if (!v) throw std::runtime_error(v.error().message());
    return std::move(*v);
  }
  dravo_primitives::ParsedBlock block(std::uint32_t height) const {
    auto b = pinned().block_at(height);
    if (!b || !*b) throw std::runtime_error("no block at " + std::to_string(height));
    return std::move(**b);
  }
};

std::string upper(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

TEST_F(TransactionsOnNode, RawLookupInTheChainAndTheMempool) {
  const auto& net = settings.network;
  const auto view = pinned();
  const std::uint32_t tip = view.tip().height;
  const auto b5 = block(5);
  const std::string txid = b5.coinbase.txid().to_string();
  const std::string hash5 = kirrow_chain::display_hex(b5.header.hash.bytes);
  const std::string hash6 = kirrow_chain::display_hex(block(6).header.hash.bytes);

  // The concise form is the node's own serialization, for verbose absent or 0.
  const std::string node_answer = call("getrawtransaction", "[\"" + txid + "\"]");
  const auto concise = value_of(getrawtransaction(net, chain, txid, std::nullopt, std::nullopt));
  ASSERT_EQ(concise.kind, JsonValue::Kind::String);
  EXPECT_NE(node_answer.find("\"" + concise.string + "\""), std::string::npos) << node_answer;
  EXPECT_EQ(text_of(getrawtransaction(net, chain, upper(txid), 0, std::nullopt)), text_of(concise));

  // Verbose: the details of decoderawtransaction between the hex and the block fields.
  const auto verbose = value_of(getrawtransaction(net, chain, txid, 7, std::nullopt));
  const auto details = value_of(decoderawtransaction(net, concise.string));
  std::vector<std::pair<std::string, JsonValue>> expected{{"hex", concise}};
  for (const auto& m : details.object) expected.push_back(m);
  expected.emplace_back("blockhash", platform::json::json_string(hash5));
  expected.emplace_back("height", platform::json::json_uint(5));
  expected.emplace_back("confirmations", platform::json::json_uint(tip + 1 - 5));
  expected.emplace_back("time", platform::json::json_uint(b5.header.time));
  expected.emplace_back("blocktime", platform::json::json_uint(b5.header.time));
  EXPECT_EQ(text_of(verbose), text_of(platform::json::json_object(expected)));
  EXPECT_EQ(text_of(*verbose.find("txid")), "\"" + txid + "\"");
  EXPECT_EQ(text_of(*verbose.find("vin")->array.at(0).find("coinbase")).size() > 2, true);

  // With its own block: in_active_chain first.
  const auto in_block = value_of(getrawtransaction(net, chain, txid, 1, hash5));
  EXPECT_EQ(in_block.object.at(0).first, "in_active_chain");
  EXPECT_EQ(text_of(in_block.object.at(0).second), "true");
  EXPECT_EQ(text_of(value_of(getrawtransaction(net, chain, txid, 0, hash5))), text_of(concise));

  struct Case {
    std::string txid;
    std::optional<std::string> blockhash;
    std::string answer;
  };
  const Case cases[] = {
      {txid.substr(1), std::nullopt, "error -8 invalid txid"},
      {txid + "0", std::nullopt, "error -8 invalid txid"},
      {"g" + txid.substr(1), std::nullopt, "error -8 invalid txid"},
      {txid, hash5.substr(2), "error -8 invalid blockhash"},
      {txid, "x" + hash5.substr(1), "error -8 invalid blockhash"},
      {std::string(64, '7'), std::nullopt, "error -5 No such mempool or blockchain transaction"},
      {txid, hash6, "error -5 No such transaction found in the provided block"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.txid + " " + k.blockhash.value_or("-"));
    EXPECT_EQ(text_of(getrawtransaction(net, chain, k.txid, 1, k.blockhash)), k.answer);
  }

  // A spend of that reward, signed and sent to the node: found in its mempool, without block fields.
  {
    const auto index = db::testing::rows(database.path(), "SELECT transparent_child_index FROM addresses WHERE "
                                                          "cached_transparent_receiver_address = '" + miner_address + "'");
    ASSERT_EQ(index.size(), 1u);
    auto secret = dravo_transparent::derive_address_secret_key(
        account.usk.transparent, dravo_transparent::TransparentKeyScope::EXTERNAL,
        dravo_transparent::NonHardenedChildIndex::from_u32(static_cast<std::uint32_t>(std::stoul(index[0]))));
    ASSERT_TRUE(secret.ok());
    dravo_transparent::TransparentSigningSet keys;
    const auto pk = keys.add_key(secret.value().secret_key());
    ASSERT_TRUE(pk);
    const auto& coin = b5.coinbase.data().transparent_bundle->vout.at(0);
    dravo_primitives::TransactionBuilder builder(net, kBlocks + 1, dravo_primitives::BuildMode::standard({}));
    ASSERT_TRUE(builder.add_transparent_input(*pk, {b5.coinbase.txid().bytes, 0}, coin).ok());
    std::array<std::uint8_t, 20> payee{};
    payee.fill(0x42);
    builder.add_transparent_output(dravo_transparent::TransparentAddress::public_key_hash(payee), coin.value - 2'000);
    builder_test::SeededRng rng(5);
    auto built = std::move(builder).build(keys, {}, rng, builder_test::prover());
    ASSERT_TRUE(built.ok()) << built.error().message();
    const auto bytes = dravo_primitives::transaction_to_bytes(built->transaction.data());
    ASSERT_TRUE(bytes.ok());
    const std::string hex = platform::hex_encode(*bytes);
    call("sendrawtransaction", "[\"" + hex + "\"]");
    const std::string pending = built->transaction.txid().to_string();
    EXPECT_EQ(text_of(getrawtransaction(net, chain, pending, 0, std::nullopt)), "\"" + hex + "\"");
    const auto shown = value_of(getrawtransaction(net, chain, pending, 1, std::nullopt));
    for (const char* absent : {"in_active_chain", "blockhash", "height", "confirmations", "time", "blocktime"})
      EXPECT_EQ(shown.find(absent), nullptr) << absent;
    EXPECT_EQ(text_of(*shown.find("vin")->array.at(0).find("txid")), "\"" + txid + "\"");
    EXPECT_EQ(text_of(getrawtransaction(net, chain, pending, 1, hash5)),
              "error -5 No such transaction found in the provided block");
  }

  // With the node gone, finalized transactions are still read from its state; looking further (the
  // mempool) is a chain failure.
  ASSERT_EQ(node->stop(SIGINT), 0);
  node.reset();
  EXPECT_EQ(text_of(getrawtransaction(net, chain, txid, 0, std::nullopt)), text_of(concise));
  const std::string failed = text_of(getrawtransaction(net, chain, std::string(64, '7'), 0, std::nullopt));
  EXPECT_EQ(failed.substr(0, 31), "error -20 chain backend error: ") << failed;
}

// The wallet stores a transaction as it does one seen in the mempool; the status task later records
// where it was mined.
void store_transaction(db::DbConnection& conn, const dravo_primitives::Transaction& tx) {
  ks::WalletSyncStore store(conn);
  auto shared = std::make_shared<const dravo_primitives::Transaction>(tx);
  auto r = store.store_mempool_transaction(ks::MempoolTx{tx.txid().bytes, shared});
  if (!r) throw std::runtime_error("storing the transaction failed");
}

std::vector<std::string> keys_of(const JsonValue& v) {
  std::vector<std::string> k;
  for (const auto& [name, _] : v.object) k.push_back(name);
  return k;
}

TEST_F(TransactionsOnNode, ViewOfTheWalletsTransactions) {
  scan();
  auto conn = db::get_connection(database);
  ASSERT_TRUE(conn.ok());
  const auto& net = settings.network;
  const auto b5 = block(5);
  const auto& reward_tx = b5.coinbase;
  const std::string reward_id = reward_tx.txid().to_string();
  const std::uint32_t tip = pinned().tip().height;
  store_transaction(**conn, reward_tx);
  ASSERT_TRUE(db::write_wallet_tx_status(**conn, reward_tx.txid().bytes,
                                         dravo_client_sqlite::wallet::TransactionStatus::mined(5))
                  .ok());

  // The reward, mined at 5: no spends, no fee, its output the account's.
  {
    const auto view = value_of(z_viewtransaction(**conn, chain, nullptr, upper(reward_id)));
    const std::string t = text_of(view);
    EXPECT_EQ(keys_of(view), (std::vector<std::string>{"txid", "status", "confirmations", "blockhash", "blockindex",
                                                       "blocktime", "version", "expiryheight", "generated", "spends",
                                                       "outputs", "accounts"}))
        << t;
    EXPECT_EQ(view.find("txid")->string, reward_id);
    EXPECT_EQ(view.find("status")->string, "mined");
    EXPECT_EQ(view.find("confirmations")->uint, tip + 1 - 5);
    EXPECT_EQ(view.find("blockhash")->string, kirrow_chain::display_hex(b5.header.hash.bytes));
    EXPECT_EQ(text_of(*view.find("blockindex")), "0");
    EXPECT_EQ(view.find("blocktime")->uint, b5.header.time);
    EXPECT_EQ(view.find("version")->uint, reward_tx.data().version.number());
    EXPECT_EQ(text_of(*view.find("generated")), "true");
    EXPECT_EQ(text_of(*view.find("spends")), "[]");
    const auto& reward = view.find("outputs")->array.at(0);
    const std::uint64_t value = reward_tx.data().transparent_bundle->vout.at(0).value;
    EXPECT_EQ(text_of(reward), R"({"pool":"transparent","tOut":0,"account_uuid":")" + uuid + R"(","address":")" +
                                   miner_address + R"(","outgoing":false,"walletInternal":false,"value":)" +
                                   platform::coin_text(value) + R"(,"valueDrib":)" + std::to_string(value) + "}");
  }

  // A spend of that reward: to an outside address, back to the account's change address, and to a data
  // carrier; never signed or sent, only stored.
  const auto& ufvk = std::get<dravo_keys::UnifiedFullViewingKey>(account.account.viewing_key);
  const auto& tkey = std::get<dravo_transparent::TransparentAccountPubKey>(ufvk.transparent);
  const auto internal_ivk =
      dravo_transparent::derive_transparent_scope_ivk(tkey, dravo_transparent::TransparentKeyScope::INTERNAL);
  ASSERT_TRUE(internal_ivk.ok());
  const auto change = dravo_transparent::transparent_address_from_pubkey(
      internal_ivk.value(), dravo_transparent::NonHardenedChildIndex::zero());
  ASSERT_TRUE(change.ok());
  std::array<std::uint8_t, 20> foreign{};
  foreign.fill(0x42);
  const auto foreign_address = dravo_transparent::TransparentAddress::public_key_hash(foreign);
  const std::uint64_t reward_value = reward_tx.data().transparent_bundle->vout.at(0).value;
  dravo_primitives::TransactionData d;
  d.version = dravo_primitives::TxVersion::v5();
  d.consensus_branch_id = dravo_protocol::BranchId::Nu7;
  d.expiry_height = tip + 2;
  dravo_primitives::TransparentBundle t;
  t.vin.push_back(dravo_primitives::TxIn{{reward_tx.txid().bytes, 0}, {}, 0xFFFFFFFF});
  t.vout.push_back({100'000, dravo_transparent::transparent_address_script_bytes(foreign_address)});
  t.vout.push_back({reward_value - 110'000, dravo_transparent::transparent_address_script_bytes(change.value())});
  t.vout.push_back({0, dravo_transparent::Script{{0x6a, 0x02, 0xbe, 0xef}}});
  d.transparent_bundle = t;
  auto spend_tx = dravo_primitives::compute_txid(d);
  ASSERT_TRUE(spend_tx.ok());
  store_transaction(**conn, *spend_tx);

  const auto view = value_of(z_viewtransaction(**conn, chain, nullptr, spend_tx->txid().to_string()));
  const std::string t_view = text_of(view);
  EXPECT_EQ(view.find("status")->string, "expiringsoon");
  EXPECT_EQ(text_of(*view.find("confirmations")), "-1");
  EXPECT_EQ(view.find("blockhash"), nullptr);
  EXPECT_EQ(view.find("generated"), nullptr);
  EXPECT_EQ(text_of(*view.find("fee")), "0.00010000") << t_view;
  EXPECT_EQ(view.find("expiryheight")->uint, tip + 2);
  EXPECT_EQ(text_of(*view.find("spends")),
            R"([{"pool":"transparent","tIn":0,"txidPrev":")" + reward_id + R"(","tOutPrev":0,"account_uuid":")" + uuid +
                R"(","address":")" + miner_address + R"(","value":)" + platform::coin_text(reward_value) +
                R"(,"valueDrib":)" + std::to_string(reward_value) + "}]");
  const auto& outs = view.find("outputs")->array;
  ASSERT_EQ(outs.size(), 3u) << t_view;
  EXPECT_EQ(text_of(outs[0]), R"({"pool":"transparent","tOut":0,"address":")" +
                                  dravo_transparent::encode_transparent_address(foreign_address, net) +
                                  R"(","outgoing":true,"walletInternal":false,"value":0.00100000,"valueDrib":100000})");
  EXPECT_EQ(outs[1].find("account_uuid")->string, uuid);
  EXPECT_EQ(outs[1].find("address")->string, dravo_transparent::encode_transparent_address(change.value(), net));
  EXPECT_EQ(text_of(*outs[1].find("outgoing")), "false");
  EXPECT_EQ(text_of(*outs[1].find("walletInternal")), "true");
  // A data carrier has no address: its outgoing state stays undetermined although the wallet funded it.
  EXPECT_EQ(text_of(outs[2]),
            R"({"pool":"transparent","tOut":2,"outgoing":null,"walletInternal":false,"value":0.00000000,"valueDrib":0})");
  // The account paid the outside output and the fee.
  const auto* effect = view.find("accounts")->find(uuid);
  ASSERT_NE(effect, nullptr) << t_view;
  EXPECT_EQ(text_of(*effect), R"({"delta":-0.00110000,"deltaDrib":-110000})");

  struct Case {
    std::string txid, answer;
  };
  const Case cases[] = {
      {reward_id.substr(1), "error -8 invalid txid"},
      {reward_id + "a", "error -8 invalid txid"},
      {reward_id.substr(1) + "z", "error -8 invalid txid"},
      {block(6).coinbase.txid().to_string(), "error -5 Invalid or non-wallet transaction id"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.txid);
    EXPECT_EQ(text_of(z_viewtransaction(**conn, chain, nullptr, k.txid)), k.answer);
  }

  // An input whose spent output is unknown leaves the fee out, even where the outputs would overflow it:
  // the inputs are summed first, and a missing one ends the sum.
  {
    constexpr std::uint64_t kMaxMoney = 2'100'000'000'000'000;
    std::array<std::uint8_t, 32> unknown{};
    unknown.fill(0x17);
    dravo_primitives::TransactionData o = d;
    dravo_primitives::TransparentBundle ot;
    ot.vin.push_back(dravo_primitives::TxIn{{unknown, 0}, {}, 0xFFFFFFFF});
    // One output to the account, so that the wallet keeps the transaction.
    ot.vout.push_back({kMaxMoney, dravo_transparent::transparent_address_script_bytes(change.value())});
    ot.vout.push_back({kMaxMoney, dravo_transparent::transparent_address_script_bytes(foreign_address)});
    o.transparent_bundle = ot;
    auto overflowing = dravo_primitives::compute_txid(o);
    ASSERT_TRUE(overflowing.ok());
    store_transaction(**conn, *overflowing);
    const auto answer = z_viewtransaction(**conn, chain, nullptr, overflowing->txid().to_string());
    ASSERT_TRUE(answer.ok()) << text_of(answer);
    EXPECT_EQ(answer.value().find("fee"), nullptr) << text_of(answer);
    EXPECT_EQ(answer.value().find("outputs")->array.size(), 2u) << text_of(answer);
  }
}

// A shielded send made by the wallet's own transaction creation (test proving parameters): a Velmont
// and a Harvenel note spent, a Harvenel payment out, a transparent payment out, Velmont change back.
// The wallet records a block mined after the call pinned its view of the chain: the call answers the mined
// transaction from a view that holds the block, not "Chain height unknown".
TEST_F(TransactionsOnNode, AViewPinnedBeforeTheBlockTheWalletRecordedIsPinnedAgain) {
  scan();
  auto stale = std::make_shared<std::optional<kirrow_chain::ChainView>>(pinned());
  const std::uint32_t before = (*stale)->tip().height;
  call("generate", "[1]");
  std::optional<kirrow_chain::ChainView> fresh;
  for (int i = 0; i < 600 && (!fresh || fresh->tip().height <= before); ++i) {
    fresh = pinned();
    if (fresh->tip().height <= before) node->wait_for_output_past(node->output_size(), std::chrono::milliseconds(100));
  }
  ASSERT_GT(fresh->tip().height, before) << "the node's new block never reached a view";
  const auto mined_block = fresh->block_at(before + 1);
  ASSERT_TRUE(mined_block && *mined_block);
  const auto& reward_tx = (*mined_block)->coinbase;
  // The wallet records the new block's reward as mined there, and the block as its tip.
  auto conn = db::get_connection(database);
  ASSERT_TRUE(conn.ok());
  store_transaction(**conn, reward_tx);
  ASSERT_TRUE(db::write_wallet_chain_tip(**conn, before + 1).ok());
  ASSERT_TRUE(db::write_wallet_tx_status(**conn, reward_tx.txid().bytes,
                                         dravo_client_sqlite::wallet::TransactionStatus::mined(before + 1))
                  .ok());
  // The call's first view is the one pinned before the block; later ones are pinned when asked.
  const ChainHandle first_stale = [stale, this]() -> kirrow_chain::ChainResult<kirrow_chain::ChainView> {
    if (*stale) {
      auto v = std::move(**stale);
      stale->reset();
      return v;
    }
    return chain();
  };
  const auto view = z_viewtransaction(**conn, first_stale, nullptr, reward_tx.txid().to_string());
  ASSERT_TRUE(view.ok()) << view.error().message;
  EXPECT_EQ(view.value().find("status")->string, "mined") << text_of(view.value());
  EXPECT_EQ(view.value().find("confirmations")->uint, 1u) << text_of(view.value());
}

TEST_F(TransactionsOnNode, ViewOfACreatedShieldedSend) {
  using namespace kirrow_core::creation_testing;
  try {
    WalletFixture w;
    const auto velmont_ref = w.add_velmont_note(50'000, 3, 0);
    const auto harvenel_ref = w.add_harvenel_note(40'000, 4, 0);
    w.commit_trees();
    const auto coin = w.coin(0x21, 20'000);
    drp321::TransactionRequest request{{0, payment(foreign_tesmara_receiver(), 30'000)},
                                       {1, payment(foreign_p2pkh(0x5A), 10'000)}};
    const std::map<std::uint32_t, ValuePool> pools{{0, ValuePool::harvenel()}, {1, ValuePool::transparent()}};
    const std::vector<be::SpendableNote> notes{
        {be::ShieldedProtocol::Velmont, D(50'000), txid_of(0x11), 0, velmont_ref},
        {be::ShieldedProtocol::Harvenel, D(40'000), txid_of(0x11), 0, harvenel_ref}};
    const std::uint64_t fee = 5'000;
    auto proposal = be::Proposal::with_single_step(
        request, pools, {coin}, notes,
        balance({be::ChangeEntry::shielded(be::ShieldedProtocol::Velmont, D(110'000 - 40'000 - fee))}, fee),
        WalletFixture::kAnchor, WalletFixture::kTarget, be::ConfirmationsPolicy{}, false, true);
    ASSERT_TRUE(proposal.ok()) << proposal.error().message();
    auto ids = create(w, proposal.value());
    ASSERT_TRUE(ids.ok()) << ids.error().message();

    const auto raw = w.column("SELECT hex(raw) FROM transactions WHERE fee = 5000");
    ASSERT_EQ(raw.size(), 1u);
    auto sent = dravo_primitives::read_transaction(*platform::hex_decode(raw[0]), dravo_protocol::BranchId::Nu7);
    ASSERT_TRUE(sent.ok());

    // This wallet holds the same account (same seed, index 0) and learns of the transaction as it would
    // from the mempool: it holds neither the spent notes nor the transparent coin.
    auto conn = db::get_connection(database);
    ASSERT_TRUE(conn.ok());
    auto same = db::write_wallet_create_account(**conn, "creation", seed_of(0x42),
                                                dravo_client_sqlite::wallet::AccountBirthday{0, 0, 0, {}}, std::nullopt);
    ASSERT_TRUE(same.ok()) << same.error().text();
    const std::string account = account_uuid_text(same->account.uuid);
    // Before the wallet has scanned any block it refuses to store the transaction, so it knows none.
    EXPECT_THROW(store_transaction(**conn, *sent), std::runtime_error);
    EXPECT_EQ(text_of(z_viewtransaction(**conn, chain, nullptr, sent->txid().to_string())),
              "error -5 Invalid or non-wallet transaction id");
    scan();
    store_transaction(**conn, *sent);
    const auto view = value_of(z_viewtransaction(**conn, chain, nullptr, sent->txid().to_string()));
    const std::string t = text_of(view);
    // Unmined, its expiry well above the wallet's view of the tip; the transparent coin is unknown, so
    // no fee.
    ASSERT_GT(view.find("expiryheight")->uint, pinned().tip().height + 3u);
    EXPECT_EQ(view.find("status")->string, "waiting") << t;
    EXPECT_EQ(text_of(*view.find("confirmations")), "-1");
    EXPECT_EQ(view.find("fee"), nullptr) << t;
    EXPECT_EQ(view.find("version")->uint, 6u);
    EXPECT_EQ(text_of(*view.find("spends")), "[]");

    // Outputs: the transparent payment (not funded as far as this wallet knows: undetermined), the
    // Velmont change (internal key: no address), the Harvenel payment recovered with the account's
    // outgoing key, shown with its recipient.
    const JsonValue* transparent = nullptr;
    const JsonValue* change = nullptr;
    const JsonValue* paid = nullptr;
    for (const auto& o : view.find("outputs")->array) {
      const std::string pool = o.find("pool")->string;
      if (pool == "transparent") transparent = &o;
      if (pool == "velmont" && o.find("valueDrib")->uint == 65'000) change = &o;
      if (pool == "harvenel" && o.find("valueDrib")->uint == 30'000) paid = &o;
    }
    ASSERT_TRUE(transparent && change && paid) << t;
    EXPECT_EQ(text_of(*transparent->find("outgoing")), "null");
    EXPECT_EQ(transparent->find("account_uuid"), nullptr);
    EXPECT_EQ(text_of(*change),
              R"({"pool":"velmont","output":)" + text_of(*change->find("output")) + R"(,"account_uuid":")" + account +
                  R"(","outgoing":false,"walletInternal":true,"value":0.00065000,"valueDrib":65000,"memo":")" +
                  change->find("memo")->string + "\"}");
    EXPECT_EQ(change->find("memo")->string, "f6" + std::string(1022, '0'));
    EXPECT_EQ(paid->find("account_uuid"), nullptr);
    EXPECT_EQ(text_of(*paid->find("outgoing")), "true");
    EXPECT_EQ(text_of(*paid->find("walletInternal")), "false");
    const auto foreign = foreign_tesmara_receiver();
    EXPECT_EQ(paid->find("address")->string, dravo_address::encode_parsed_address(foreign)) << t;
    // The account gained its change.
    EXPECT_NE(view.find("accounts")->find(account), nullptr) << t;

    // Sent-note rows of the wallet decide the address, one without an address included; only an output
    // without a row shows the recipient from the note (none for the change, whose internal key keeps none).
    const auto id_tx = db::testing::rows(database.path(), "SELECT id_tx FROM transactions WHERE txid = x'" +
                                                              platform::hex_encode(sent->txid().bytes) + "'");
    ASSERT_EQ(id_tx.size(), 1u);
    const std::string paid_index = text_of(*paid->find("action"));
    const std::string change_index = text_of(*change->find("output"));
    const auto exec = [&](const std::string& sql) {
      auto c = db::testing::raw_connection(database.path());
      auto r = c.execute_batch(sql);
      ASSERT_TRUE(r.ok()) << r.error().text();
    };
    // Storing the transaction recorded what the account's outgoing key recovers; the change is added.
    exec("INSERT OR IGNORE INTO sent_notes (transaction_id, output_pool, output_index, from_account_id, to_address, "
         "value) VALUES (" + id_tx[0] + ", 4, " + paid_index + ", 1, NULL, 30000), (" + id_tx[0] + ", 2, " +
         change_index + ", 1, NULL, 65000); UPDATE sent_notes SET to_address = NULL");
    const auto shown = [&](const std::string& pool, const std::string& index) {
      const auto again = value_of(z_viewtransaction(**conn, chain, nullptr, sent->txid().to_string()));
      for (const auto& o : again.find("outputs")->array)
        if (o.find("pool")->string == pool && text_of(*o.find(pool == "velmont" ? "output" : "action")) == index)
          return o;
      throw std::runtime_error("no " + pool + " output " + index + " in " + text_of(again));
    };
    {
      const auto p = shown("harvenel", paid_index);
      EXPECT_EQ(p.find("address"), nullptr) << text_of(p);
      EXPECT_EQ(text_of(*p.find("walletInternal")), "true");
      EXPECT_EQ(text_of(*p.find("outgoing")), "true");
      const auto c = shown("velmont", change_index);
      EXPECT_EQ(c.find("address"), nullptr) << text_of(c);
      EXPECT_EQ(text_of(*c.find("walletInternal")), "true");
    }
    exec("DELETE FROM sent_notes");
    {
      const auto p = shown("harvenel", paid_index);
      ASSERT_NE(p.find("address"), nullptr) << text_of(p);
      EXPECT_EQ(p.find("address")->string, dravo_address::encode_parsed_address(foreign)) << text_of(p);
      EXPECT_EQ(text_of(*p.find("walletInternal")), "false");
      const auto c = shown("velmont", change_index);
      EXPECT_EQ(c.find("address"), nullptr) << text_of(c);
    }
    exec("INSERT INTO sent_notes (transaction_id, output_pool, output_index, from_account_id, to_address, value) "
         "VALUES (" + id_tx[0] + ", 4, " + paid_index + ", 1, NULL, 30000), (" + id_tx[0] + ", 2, " + change_index +
         ", 1, NULL, 65000)");
    exec("UPDATE sent_notes SET to_address = 'recorded-' || output_pool");
    for (const auto& [pool, index, code] : {std::tuple{"harvenel", paid_index, "4"}, std::tuple{"velmont", change_index, "2"}}) {
      const auto o = shown(pool, index);
      ASSERT_NE(o.find("address"), nullptr) << text_of(o);
      EXPECT_EQ(o.find("address")->string, std::string("recorded-") + code);
      EXPECT_EQ(text_of(*o.find("walletInternal")), "false");
    }
    // A row whose address is not text fails the whole call.
    for (const char* pool : {"4", "2"}) {
      SCOPED_TRACE(pool);
      exec("UPDATE sent_notes SET to_address = 'recorded'; UPDATE sent_notes SET to_address = x'01' WHERE output_pool = " +
           std::string(pool));
      const std::string failed = text_of(z_viewtransaction(**conn, chain, nullptr, sent->txid().to_string()));
      EXPECT_EQ(failed.rfind("error -20 Failed to fetch sent-to address: ", 0), 0u) << failed;
    }
  } catch (const platform::Panic& p) {
    FAIL() << p.message();
  }
}

// A payment whose outgoing key is the one derived from a legacy seed: only the key store's seed can
// recover it, so it shows while the store is unlocked and is missing (without failing the call) while
// it is locked.
TEST_F(TransactionsOnNode, SeedOutgoingKeysNeedTheUnlockedStore) {
  using namespace kirrow_core::creation_testing;
  try {
    WalletFixture w;
    const auto harvenel_ref = w.add_harvenel_note(60'000, 4, 0);
    w.commit_trees();
    drp321::TransactionRequest request{{0, payment(foreign_tesmara_receiver(), 30'000)}};
    const std::map<std::uint32_t, ValuePool> pools{{0, ValuePool::harvenel()}};
    const std::vector<be::SpendableNote> notes{{be::ShieldedProtocol::Harvenel, D(60'000), txid_of(0x11), 0, harvenel_ref}};
    const std::uint64_t fee = 2'000;
    auto proposal = be::Proposal::with_single_step(
        request, pools, {}, notes,
        balance({be::ChangeEntry::shielded(be::ShieldedProtocol::Harvenel, D(60'000 - 30'000 - fee))}, fee),
        WalletFixture::kAnchor, WalletFixture::kTarget, be::ConfirmationsPolicy{}, false, true);
    ASSERT_TRUE(proposal.ok()) << proposal.error().message();
    const std::vector<std::uint8_t> legacy_seed(32, 0x5c);
    database::WalletCreationStore creation(w.connection());
    builder_test::SeededRng rng(17);
    const da::CreationContext ctx{creation, w.network(), WalletFixture::velmont_prover(), WalletFixture::action_keys(), rng};
    auto ids = da::create_from_proposal(ctx, w.usk(), da::OutgoingKeyPolicy::explicit_keys(seed_outgoing_key(legacy_seed)),
                                        proposal.value(), std::nullopt);
    ASSERT_TRUE(ids.ok()) << ids.error().message();
    const auto raw = w.column("SELECT hex(raw) FROM transactions WHERE fee = 2000");
    ASSERT_EQ(raw.size(), 1u);
    auto sent = dravo_primitives::read_transaction(*platform::hex_decode(raw[0]), dravo_protocol::BranchId::Nu7);
    ASSERT_TRUE(sent.ok());

    // A wallet whose key store holds that legacy seed behind a passphrase, and no account that paid.
    keystore::testing::WalletDir dir;
    const auto id = age::X25519Identity::generate();
    dir.write_identity(keystore::testing::passphrase_sealed(keystore::testing::identity_text(id), "hunter2", 10));
    keystore::KeyStoreOptions o;
    o.clock = keystore::testing::manual_clock();
    o.scrypt.target_work_factor = 10;
    auto ks = dir.keystore(std::move(o));
    ASSERT_TRUE(ks->initialize_recipients({id.to_public().to_string()}).ok());
    auto ciphertext = ks->encrypt_key_material(legacy_seed);
    ASSERT_TRUE(ciphertext.ok());
    dir.exec("INSERT INTO ext_kirrow_keystore_legacy_seeds VALUES (x'" +
             platform::hex_encode(drp32::seed_fingerprint_from_seed(legacy_seed)->bytes) + "', x'" +
             platform::hex_encode(*ciphertext) + "')");
    auto conn = db::get_connection(dir.db());
    ASSERT_TRUE(conn.ok());
    auto same = db::write_wallet_create_account(**conn, "creation", seed_of(0x42),
                                                dravo_client_sqlite::wallet::AccountBirthday{0, 0, 0, {}}, std::nullopt);
    ASSERT_TRUE(same.ok()) << same.error().text();
    scan(dir.db());
    store_transaction(**conn, *sent);
    const auto seeds = keystore_seed_reader(ks);

    const auto payments = [&](const JsonValue& view) {
      std::vector<const JsonValue*> out;
      for (const auto& o : view.find("outputs")->array)
        if (o.find("valueDrib")->uint == 30'000) out.push_back(&o);
      return out;
    };
    const auto locked = value_of(z_viewtransaction(**conn, chain, seeds.get(), sent->txid().to_string()));
    EXPECT_TRUE(payments(locked).empty()) << text_of(locked);

    ASSERT_TRUE(ks->unlock(platform::SecretString("hunter2"), 600).ok());
    const auto unlocked = value_of(z_viewtransaction(**conn, chain, seeds.get(), sent->txid().to_string()));
    const auto paid = payments(unlocked);
    ASSERT_EQ(paid.size(), 1u) << text_of(unlocked);
    EXPECT_EQ(paid[0]->find("pool")->string, "harvenel");
    EXPECT_EQ(paid[0]->find("account_uuid"), nullptr);
    EXPECT_EQ(text_of(*paid[0]->find("outgoing")), "true");
    EXPECT_EQ(paid[0]->find("address")->string, dravo_address::encode_parsed_address(foreign_tesmara_receiver()));
    // Everything else is the same in both answers.
    EXPECT_EQ(unlocked.find("outputs")->array.size(), locked.find("outputs")->array.size() + 1);
    EXPECT_EQ(text_of(*unlocked.find("accounts")), text_of(*locked.find("accounts")));
  } catch (const platform::Panic& p) {
    FAIL() << p.message();
  }
}

TEST(TransactionStatus, FollowsTheExpiryAgainstTheTip) {
  const std::uint32_t tip = 100;
  struct Case {
    bool mined, refused, coinbase;
    std::uint32_t expiry;
    const char* status;
  };
  const Case cases[] = {
      {true, false, false, 50, "mined"},           {false, false, false, 0, "waiting"},
      {false, false, true, 50, "waiting"},         {false, false, false, tip - 1, "expired"},
      {false, false, false, tip, "expiringsoon"},  {false, false, false, tip + 3, "expiringsoon"},
      {false, false, false, tip + 4, "waiting"},
      // Refused by the node: failed whatever the expiry, unless it was mined all the same.
      {false, true, false, tip + 4, "failed"},     {false, true, false, 0, "failed"},
      {false, true, false, tip - 1, "failed"},     {true, true, false, 50, "mined"},
  };
  for (const auto& k : cases)
    EXPECT_EQ(transaction_status(k.mined, k.refused, k.coinbase, k.expiry, tip), k.status) << k.expiry << " " << k.refused;
  // The tip plus four saturates at the largest height, which the largest expiry still reaches.
  EXPECT_EQ(transaction_status(false, false, false, UINT32_MAX, UINT32_MAX - 1), "waiting");
  EXPECT_EQ(transaction_status(false, false, false, UINT32_MAX - 1, UINT32_MAX - 2), "expiringsoon");
}

}  // namespace transaction_node_test
}  // namespace kirrow_core::json_rpc
