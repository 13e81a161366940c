// The chain backend against the real `norlad` program: a regtest node (free loopback ports, a temporary
// directory) whose blocks are mined with `generate`, and whose state the wallet opens as a read-only
// secondary; and a node on the pinned Brelm network for the pinned-chain check. Covered: the JSON-RPC
// client (tip, block hashes, the pinned-chain check, kept connections and the cookie read for each new
// one, errors without the credential, broadcasting), tree states, the transaction lookup order and the
// mempool stream.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kirrow_chain/chain_view.hpp"
#include "kirrow_chain/conversions.hpp"
#include "kirrow_chain/mempool_stream.hpp"
#include "kirrow_chain/read_state.hpp"
#include "kirrow_chain/transaction_lookup.hpp"
#include "kirrow_chain/tree_state.hpp"
#include "kirrow_chain/validator_rpc.hpp"
#include "norla_chain/block/block.hpp"
#include "norla_chain/block/genesis.hpp"
#include "norla_chain/parameters/network_upgrade.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain/transaction/sighash.hpp"
#include "norla_chain/transparent/address.hpp"
#include "norla_script/script.hpp"
#include "norla_chain_test_support/test_keys.hpp"
#include "platform/test_support/norlad_process.hpp"
#include "platform/test_support/tcp_connections.hpp"
#include "platform/bip32.hpp"
#include "platform/hex.hpp"
#include "regtest_network.hpp"

namespace node_process_test {

namespace fs = std::filesystem;
namespace tx = norla_chain::transaction;
namespace tp = norla_chain::transparent;
using kirrow_chain::ChainView;
using kirrow_chain::ValidatorRpcClient;

// ---- keys and transactions: the miner's key signs spends of its coinbase outputs ----

constexpr std::uint32_t kMinerKey = 1;

const norla_chain_test_support::TestKeys kKeys{0x4B};

// A version 5 spend of the output (locked to the miner's key) into one output, fee 10,000.
std::shared_ptr<const tx::Transaction> spend(const tx::Hash& prev, std::uint32_t index, const tx::TxOut& spent) {
  tx::TransactionData d;
  d.version = tx::TxVersion::v5();
  d.consensus_branch_id = norla_chain::parameters::BranchId::Nu7;
  d.transparent_bundle = tx::TransparentBundle{};
  tx::TxIn in;
  in.prevout.hash = prev.bytes;
  in.prevout.index = index;
  in.sequence = 0xFFFFFFFF;
  d.transparent_bundle->vin.push_back(in);
  d.transparent_bundle->vout.push_back({spent.value - 10'000, kKeys.p2pkh(kMinerKey + 100)});
  // Version 5 signature hashes do not cover unlocking scripts: sign first, then install the script.
  auto unsigned_tx = std::make_shared<const tx::Transaction>(tx::Transaction::from_data(d));
  const tp::Output out{*norla_chain::Amount<norla_chain::NonNegative>::from_i64(static_cast<std::int64_t>(spent.value)),
                       tp::Script{spent.script_pubkey}};
  auto outputs = std::make_shared<const std::vector<tp::Output>>(std::vector<tp::Output>{out});
  auto prepared =
      norla_script::CachedScriptTransaction::create(unsigned_tx, norla_chain::parameters::NetworkUpgrade::Nu7, outputs)
          .value();
  tx::ParsedHashType t;
  t.raw = 1;
  const auto digest = tx::script_sighash_callback(prepared->signing(), 0, out.lock_script.bytes, t).value();
  auto sig = platform::secp256k1_sign_der(kKeys.secret(kMinerKey), digest).value();
  sig.push_back(0x01);
  d.transparent_bundle->vin[0].script_sig = kKeys.p2pkh_unlock(sig, kMinerKey);
  return std::make_shared<const tx::Transaction>(tx::Transaction::from_data(std::move(d)));
}

// The node's regtest as the wallet configures it: every upgrade from height 1.
// A node started for a suite and stopped with it.
struct ConfiguredNode {
  norlad_process::RunPlace place;
  std::unique_ptr<norlad_process::Process> process;
  ConfiguredNode(const char* config, norlad_process::Env extra) {
    norlad_process::Env env = place.overrides();
    for (auto& e : extra) env.push_back(std::move(e));
    process = std::make_unique<norlad_process::Process>(
        std::vector<std::string>{"-c", (norlad_process::kConfigDir / config).string(), "start"},
        norlad_process::child_environment(place.dir.path(), env));
    if (!process->wait_for(norlad_process::kStarted, norlad_process::kStartTimeout))
      throw std::runtime_error("norlad did not start:\n" + process->output());
  }
  ~ConfiguredNode() {
    if (process) {
      EXPECT_EQ(process->stop(SIGINT), 0) << process->output();
    }
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(place.rpc_port); }
  fs::path cookie() const { return place.cookie_dir() / ".cookie"; }
  fs::path state_dir() const { return place.dir.path() / "state"; }
  ValidatorRpcClient client() const { return ValidatorRpcClient::create(address(), std::nullopt, std::nullopt, cookie()); }
};

// The JSON result of a call made with the test's own client, failing the test on an error.
std::string must(const kirrow_chain::RpcResult<std::string>& r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r.ok() ? r.value() : std::string();
}

class RegtestNode : public ::testing::Test {
 protected:
  // Mining is the expensive part, so one node serves the suite. The node keeps its newest 1000 blocks
  // non-finalized and a read-only secondary sees only finalized ones: after 1010 blocks the lowest ten are
  // final there, and their coinbases long mature.
  static void SetUpTestSuite() {
    const tp::TransparentAddress miner{tp::TransparentAddress::Kind::PayToPublicKeyHash,
                                       norla_chain::parameters::NetworkKind::Regtest, kKeys.key_hash(kMinerKey)};
    node_ = new ConfiguredNode("regtest.toml", {{"NORLA_MINING__MINER_ADDRESS", miner.to_string()}});
    auto generated = generate(1010);
    if (!generated.ok()) throw std::runtime_error("generate failed: " + generated.error().message());
  }
  static void TearDownTestSuite() {
    delete node_;
    node_ = nullptr;
  }

  static kirrow_chain::RpcResult<std::string> generate(int n) {
    // `generate` is a regtest method outside the client's set: sent through a raw call of the same kind.
    const std::string answer = norlad_process::rpc_call(node_->place.rpc_port, node_->cookie(), "generate",
                                                        "[" + std::to_string(n) + "]", norlad_process::kMiningTimeout);
    if (answer.find("\"error\"") != std::string::npos || answer.find("HTTP/1.1 200") == std::string::npos)
      return platform::err(kirrow_chain::ValidatorRpcError{kirrow_chain::ValidatorRpcError::Kind::Generic, answer, {}});
    return answer;
  }

  // The node's state opened as a read-only secondary, the wallet's backend over it.
  static kirrow_chain::ChainBackend backend() {
    const auto network = kirrow_chain::read_state_network(kirrow_chain_test::all_upgrades_regtest());
    EXPECT_TRUE(network.ok());
    auto handle = kirrow_chain::ReadStateHandle::open_secondary(node_->state_dir(), network.value());
    if (!handle.ok()) throw std::runtime_error("cannot open the node's state: " + handle.error().message());
    return kirrow_chain::ChainBackend{std::move(handle).value(), kirrow_chain_test::all_upgrades_regtest(), node_->client()};
  }

  // The miner's coinbase output of the finalized block at `height`, read through the wallet's view.
  static std::pair<tx::Hash, tx::TxOut> coinbase_output(const ChainView& view, std::uint32_t height) {
    auto hash = view.block_hash_at(height);
    if (!hash.ok() || !hash.value()) throw std::runtime_error("no block at that height");
    auto bytes = view.any_chain_block(*hash.value());
    if (!bytes.ok() || !bytes.value()) throw std::runtime_error("no block with that hash");
    auto block = norla_chain::block::block_from_bytes(*bytes.value());
    if (!block.ok()) throw std::runtime_error("the block does not parse");
    const auto coinbase = block.value().transactions.front();
    const auto& outs = coinbase->data().transparent_bundle->vout;
    for (std::uint32_t i = 0; i < outs.size(); ++i)
      if (outs[i].script_pubkey == kKeys.p2pkh(kMinerKey)) return {coinbase->hash(), outs[i]};
    throw std::runtime_error("the coinbase does not pay the miner");
  }

  static ConfiguredNode* node_;
};
ConfiguredNode* RegtestNode::node_ = nullptr;

TEST_F(RegtestNode, ClientReadsTipAndHashesAndRefusesTheRegtestGenesisAsPinned) {
  const ValidatorRpcClient client = node_->client();
  auto tip = client.get_blockchain_info();
  ASSERT_TRUE(tip.ok()) << tip.error().message();
  EXPECT_GE(tip.value().blocks, 1010u);
  EXPECT_EQ(must(client.get_block_hash(tip.value().blocks)), tip.value().bestblockhash);
  EXPECT_EQ(must(client.get_block_hash(0)), norla_chain::block::regtest_genesis_block()->hash().to_string());

  auto pinned = client.ensure_pinned_chain();
  ASSERT_FALSE(pinned.ok());
  EXPECT_EQ(pinned.error().kind, kirrow_chain::ValidatorRpcError::Kind::Init);
  EXPECT_EQ(pinned.error().message(), "Validator is not on the pinned Brelm PoW chain");

  auto upgrades = client.get_network_upgrades();
  ASSERT_TRUE(upgrades.ok()) << upgrades.error().message();
  bool nu7 = false;
  for (const auto& [id, info] : upgrades.value().upgrades)
    if (info.name == "NU7") nu7 = info.activationheight == 1;
  EXPECT_TRUE(nu7);

  // A height the node does not have is the node's error, as a Init failure of the start-up checks.
  auto beyond = client.get_block_hash(1'000'000);
  ASSERT_FALSE(beyond.ok());
  EXPECT_TRUE(beyond.error().rpc_code.has_value());
}

TEST_F(RegtestNode, CookieIsReadForEveryNewConnectionAndNeverShown) {
  const ValidatorRpcClient client = node_->client();
  ASSERT_TRUE(client.get_blockchain_info().ok());
  std::string saved;
  {
    std::ifstream in(node_->cookie(), std::ios::binary);
    saved.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_FALSE(saved.empty());
  // Moved away and back, the file stays the one the running node holds (a copy written anew would be
  // refused as a cookie its writer no longer holds). The connection kept from the call before goes on
  // with the credential it was opened with; a new one needs the file.
  const fs::path away = node_->cookie().string() + ".away";
  fs::rename(node_->cookie(), away);
  auto kept = client.get_blockchain_info();
  auto without = node_->client().get_blockchain_info();
  fs::rename(away, node_->cookie());
  EXPECT_TRUE(kept.ok()) << kept.error().message();
  ASSERT_FALSE(without.ok());
  EXPECT_EQ(without.error().message().rfind("reading RPC cookie: ", 0), 0u) << without.error().message();
  EXPECT_TRUE(node_->client().get_blockchain_info().ok());

  // A wrong secret is refused by the node; the error names neither it nor the real one.
  const std::string real = [&] {
    std::ifstream in(node_->cookie());
    std::string s;
    std::getline(in, s);
    return s;
  }();
  const fs::path wrong = node_->place.dir.path() / "wrong.cookie";
  {
    std::ofstream(wrong) << "__cookie__:not-the-secret-0123456789";
  }
  auto refused = ValidatorRpcClient::create(node_->address(), std::nullopt, std::nullopt, wrong).get_blockchain_info();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message().find("not-the-secret"), std::string::npos) << refused.error().message();
  EXPECT_EQ(refused.error().message().find(real.substr(11)), std::string::npos);
  // A short time-out fails fast against a port nobody answers on (the node's P2P port speaks no HTTP).
  ValidatorRpcClient mute = ValidatorRpcClient::create("127.0.0.1:" + std::to_string(node_->place.p2p_port),
                                                       std::nullopt, std::nullopt, node_->cookie());
  mute.timeout = std::chrono::milliseconds(300);
  auto silent = mute.get_blockchain_info();
  ASSERT_FALSE(silent.ok());

  // A connection that cannot be made is a call nobody answered, with the framework's text as its source.
  const std::uint16_t other_port = norlad_process::free_loopback_ports().first;
  const std::string closed = "127.0.0.1:" + std::to_string(other_port);
  auto down = ValidatorRpcClient::create(closed, "user", "password", std::nullopt).get_blockchain_info();
  ASSERT_FALSE(down.ok());
  EXPECT_TRUE(down.error().unanswered);
  EXPECT_EQ(down.error().message(), "connecting: Connection refused");

  // The live cookie goes only to the address the node published with it: whoever listens on a configured
  // port the node does not hold gets no connection at all.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(other_port);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
  ASSERT_EQ(::listen(listener, 8), 0);
  auto elsewhere = ValidatorRpcClient::create(closed, std::nullopt, std::nullopt, node_->cookie()).get_blockchain_info();
  ASSERT_FALSE(elsewhere.ok());
  EXPECT_NE(elsewhere.error().message().find("not on indexer.validator_address " + closed + "; nothing was sent"),
            std::string::npos)
      << elsewhere.error().message();
  EXPECT_LT(::accept(listener, nullptr, nullptr), 0) << "a connection reached the port the node does not hold";
  ::close(listener);
}

// Reads go one after another over one connection, also from a copy of the client (one TIME_WAIT entry each
// when every call had a connection; older entries may expire meanwhile).
TEST_F(RegtestNode, ReadsShareAKeptConnection) {
  const ValidatorRpcClient client = node_->client();
  ASSERT_TRUE(client.get_best_block_height_and_hash().ok());
  const std::size_t before = norlad_test::tcp_connections_on_port(node_->place.rpc_port);
  const ValidatorRpcClient copy = client;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(client.get_best_block_height_and_hash().ok());
    ASSERT_TRUE(copy.get_raw_mempool().ok());
  }
  EXPECT_LE(norlad_test::tcp_connections_on_port(node_->place.rpc_port), before);

  // Threads at once: each call has a connection to itself, and no more are opened than calls run at once.
  constexpr int kThreads = 8;
  std::atomic<int> failed{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i)
          if (!copy.get_best_block_height_and_hash().ok()) ++failed;
      });
  }
  EXPECT_EQ(failed.load(), 0);
  EXPECT_LE(norlad_test::tcp_connections_on_port(node_->place.rpc_port), before + 2 * kThreads);
}

TEST_F(RegtestNode, TreeStatesOfTheReadOnlyStateAndTheirRpcForm) {
  auto view = ChainView::pin(backend());
  ASSERT_TRUE(view.ok()) << view.error().message();
  const auto tip = view.value().tip();
  // Only finalized blocks are in the node's database: far below the node's own tip.
  EXPECT_GT(tip.height, 0u);
  EXPECT_LT(tip.height, 1010u);
  EXPECT_EQ(must(node_->client().get_block_hash(tip.height)), kirrow_chain::display_hex(tip.hash));
  // Every height is non-final below a tip of 1000: each pool's tree is the node's, read back.
  auto state = view.value().tree_state_at(tip.height);
  ASSERT_TRUE(state.ok()) << state.error().message();
  ASSERT_TRUE(state.value().has_value());
  EXPECT_EQ(state.value()->block_hash, tip.hash);
  auto rpc = kirrow_chain::tree_state_at_height(view.value(), tip.height + 1);
  ASSERT_FALSE(rpc.ok());
  EXPECT_EQ(rpc.error().message, "No treestate available at height " + std::to_string(tip.height + 1));
}

TEST_F(RegtestNode, BroadcastLookupOrderAndTheMempoolStream) {
  const auto backend_ = backend();
  auto pinned = ChainView::pin(backend_);
  ASSERT_TRUE(pinned.ok()) << pinned.error().message();
  const ChainView& view = pinned.value();
  const ValidatorRpcClient client = node_->client();

  // A coinbase of a finalized block is found in the best chain.
  const auto [cb1, out1] = coinbase_output(view, 1);
  auto mined = kirrow_chain::get_transaction(view, cb1.bytes);
  ASSERT_TRUE(mined.ok()) << mined.error().message();
  ASSERT_TRUE(mined.value().has_value());
  ASSERT_TRUE(std::holds_alternative<kirrow_chain::InBestChain>(mined.value()->location));
  EXPECT_EQ(std::get<kirrow_chain::InBestChain>(mined.value()->location).height, 1u);

  // An empty mempool: nothing, and the stream fetches nothing while the tip stays.
  const auto spent = spend(cb1, 0, out1);
  EXPECT_FALSE(kirrow_chain::get_transaction(view, spent->hash().bytes).value().has_value());

  // The wallet's form of the node's transaction, broadcast on regtest without the pinned-chain check.
  const auto node_bytes = kirrow_chain::encode_transaction(*spent);
  ASSERT_TRUE(node_bytes.ok());
  auto wallet_tx = kirrow_chain::parse_transaction(node_bytes.value(), kirrow_chain_test::all_upgrades_regtest(), view.tip().height + 1);
  ASSERT_TRUE(wallet_tx.ok()) << wallet_tx.error().message();
  EXPECT_EQ(wallet_tx.value().txid().bytes, spent->hash().bytes);
  // On the pinned network the check comes first and stops the broadcast on this node.
  const auto [cb2, out2] = coinbase_output(view, 2);
  const auto other = spend(cb2, 0, out2);
  auto other_wallet = kirrow_chain::parse_transaction(kirrow_chain::encode_transaction(*other).value(), kirrow_chain_test::all_upgrades_regtest(),
                                                      view.tip().height + 1);
  auto refused = client.broadcast_transaction(other_wallet.value().data(), true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "chain backend error: Validator is not on the pinned Brelm PoW chain");
  EXPECT_EQ(refused.error().node_code, std::nullopt) << "the check is the wallet's own, not the node's answer";
  auto sent = client.broadcast_transaction(wallet_tx.value().data(), false);
  ASSERT_TRUE(sent.ok()) << sent.error().message();
  EXPECT_EQ(sent.value(), kirrow_chain::display_hex(spent->hash().bytes)) << "the node answers the id it took";
  auto listed = client.get_raw_mempool();
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed.value(), std::vector<std::string>{kirrow_chain::display_hex(spent->hash().bytes)});

  // In the mempool only: found there, parsed under the next height's branch.
  auto pooled = kirrow_chain::get_transaction(view, spent->hash().bytes);
  ASSERT_TRUE(pooled.ok()) << pooled.error().message();
  ASSERT_TRUE(pooled.value().has_value());
  EXPECT_TRUE(std::holds_alternative<kirrow_chain::InMempool>(pooled.value()->location));
  EXPECT_EQ(pooled.value()->tx.txid().bytes, spent->hash().bytes);
  // Sending it again is the node's refusal, shown as a backend error.
  auto again = client.broadcast_transaction(wallet_tx.value().data(), false);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, kirrow_chain::ChainError::Kind::Backend);
  // The node answered: its error code comes along, for the wallet to tell a refusal from no answer.
  EXPECT_TRUE(again.error().node_code.has_value()) << again.error().message();
  EXPECT_NE(again.error().source.find("already"), std::string::npos) << again.error().source;
  // No node where the client looks: no answer at all, which is neither a refusal nor a node's error, on
  // either network (the pinned-chain check gets no answer either).
  const auto nobody = kirrow_chain::ValidatorRpcClient::create(
      "127.0.0.1:" + std::to_string(norlad_process::free_loopback_ports().first), std::nullopt, std::nullopt, std::nullopt);
  for (const bool pinned : {false, true}) {
    auto lost = nobody.broadcast_transaction(wallet_tx.value().data(), pinned);
    ASSERT_FALSE(lost.ok());
    EXPECT_EQ(lost.error().kind, kirrow_chain::ChainError::Kind::SourceUnavailable) << lost.error().message();
    EXPECT_EQ(lost.error().node_code, std::nullopt);
  }

  // The stream hands the transaction out once, then ends when the node's state shows another tip. Its
  // clock mines at its second wait. The node answers a block's commit before it finalizes the block that
  // leaves the non-finalized window, and answers the next commit only after that: so a second block makes
  // the new finalized tip written before `generate` returns, and the very next poll must see it.
  auto clock = platform::ManualClock::jumping();
  clock->on_sleep = [&](platform::Clock::duration) {
    const std::size_t waits = clock->sleeps().size();
    if (waits == 2 && !generate(2).ok()) throw std::runtime_error("generate failed");
    if (waits > 2) throw std::runtime_error("the stream did not see the new tip");
  };
  kirrow_chain::MempoolStream stream(view, clock);
  auto first = stream.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->txid().bytes, spent->hash().bytes);
  EXPECT_EQ(stream.fetches(), 1u);
  EXPECT_TRUE(clock->sleeps().empty());  // the first tick is at once
  std::optional<dravo_primitives::Transaction> rest;
  ASSERT_NO_THROW(rest = stream.next());
  EXPECT_FALSE(rest.has_value());
  EXPECT_TRUE(stream.ended());
  EXPECT_EQ(stream.fetches(), 1u);  // the same id is never fetched twice
  EXPECT_EQ(clock->sleeps().size(), 2u);
}

TEST(BrelmNode, PinnedChainCheckPassesAndTheReadStateOpensUnderThePinnedNetwork) {
  ConfiguredNode node("brelm.toml", {});
  const ValidatorRpcClient client = node.client();
  auto pinned = client.ensure_pinned_chain();
  EXPECT_TRUE(pinned.ok()) << pinned.error().message();
  EXPECT_EQ(must(client.get_block_hash(0)), kirrow_chain::pinned_genesis_hash());

  const auto network = kirrow_chain::read_state_network(dravo_protocol::WalletNetwork::brelm());
  ASSERT_TRUE(network.ok());
  auto handle = kirrow_chain::ReadStateHandle::open_secondary(node.state_dir(), network.value());
  ASSERT_TRUE(handle.ok()) << handle.error().message();
  auto view = ChainView::pin(
      kirrow_chain::ChainBackend{std::move(handle).value(), dravo_protocol::WalletNetwork::brelm(), client});
  ASSERT_TRUE(view.ok()) << view.error().message();
  EXPECT_EQ(view.value().tip().height, 0u);
  EXPECT_EQ(kirrow_chain::display_hex(view.value().tip().hash), kirrow_chain::pinned_genesis_hash());
}

TEST(ReadStateOpen, MissingStateNamesTheDirectoryAndTheFormatVersion) {
  norlad_process::TempDir dir;
  fs::create_directories(dir.path() / "nothing-here");
  auto handle = kirrow_chain::ReadStateHandle::open_secondary(dir.path() / "nothing-here",
                                                              norla_chain::parameters::Network::default_regtest());
  ASSERT_FALSE(handle.ok());
  EXPECT_EQ(handle.error().kind, kirrow_chain::ReadStateError::Kind::MissingState);
  EXPECT_EQ(handle.error().message(),
            "no norla-state v29 database found under '" + (dir.path() / "nothing-here").string() +
                "'; check that indexer.read_state_service.norla_state_path points at norlad's state cache directory, "
                "and that norlad's on-disk state format matches Kirrow's norla-state version");
}

}  // namespace node_process_test
