// The send path against a real regtest `norlad` (free loopback ports, temporary state): the node mines
// coinbase outputs to the wallet's transparent address, the wallet shields one into its Tesmara receiver
// and the node accepts the transaction through the wallet's node client, mines it with `generate` and
// shows it; the shielded-change send from transparent funds follows the same way. A send the node refuses
// frees its inputs at once; one made while the node is down keeps them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <future>
#include <set>

#include "components/json_rpc/methods/table/wallet_methods.hpp"
#include "components/json_rpc/payments/node_broadcast.hpp"
#include "dravo_keys/key_strings.hpp"
#include "velmont_crypto/drp32.hpp"
#include "kirrow_chain/validator_rpc.hpp"
#include "norla_chain/block/block.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "platform/test_support/norlad_process.hpp"
#include "send_fixture.hpp"
#include "components/sync/batch_decryptor.hpp"
#include "kirrow_chain/read_state.hpp"
#include "kirrow_core/sync/node_chain.hpp"
#include "kirrow_core/sync/tasks.hpp"
#include "kirrow_core/sync/wallet_store.hpp"
#include "dravo_client_backend/data_api/wallet_create.hpp"
#include "shardtree/shardtree.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/pool_shard_store.hpp"
#include "dravo_client_sqlite/wallet/common/received_notes.hpp"

namespace kirrow_core::json_rpc::send::testing {
namespace send_regtest_test {

using namespace norlad_process;

struct MinerNode {
  RunPlace place;
  std::unique_ptr<Process> process;
  explicit MinerNode(const std::string& miner_address) {
    Env env = place.overrides();
    env.push_back({"NORLA_MINING__MINER_ADDRESS", miner_address});
    process = std::make_unique<Process>(std::vector<std::string>{"-c", (kConfigDir / "regtest.toml").string(), "start"},
                                        child_environment(place.dir.path(), env));
    if (!process->wait_for(kStarted, kStartTimeout)) throw std::runtime_error("norlad did not start:\n" + process->output());
  }
  ~MinerNode() {
    if (process) {
      EXPECT_EQ(process->stop(SIGINT), 0) << process->output();
    }
  }
  std::filesystem::path cookie() const { return place.cookie_dir() / ".cookie"; }
  JsonValue call(const std::string& method, const std::string& params) const {
    const std::string answer = rpc_call(place.rpc_port, cookie(), method, params);
    const auto body = answer.find("\r\n\r\n");
    if (answer.find("HTTP/1.1 200") == std::string::npos || body == std::string::npos)
      throw std::runtime_error(method + " failed: " + answer);
    auto parsed = platform::json::parse_json(std::string_view(answer).substr(body + 4));
    if (!parsed.ok()) throw std::runtime_error(method + ": " + answer);
    if (const auto* e = parsed->find("error"); e && !e->is_null()) throw std::runtime_error(method + ": " + answer);
    return *parsed->find("result");
  }
  kirrow_chain::ValidatorRpcClient client() const {
    return kirrow_chain::ValidatorRpcClient::create("127.0.0.1:" + std::to_string(place.rpc_port), std::nullopt,
                                                    std::nullopt, cookie());
  }
};

// The coinbase output of the block at `height` that pays `script`: (txid, index, value).
std::tuple<std::array<std::uint8_t, 32>, std::uint32_t, std::uint64_t> coinbase_paying(
    const MinerNode& node, std::uint32_t height, const std::vector<std::uint8_t>& script) {
  const auto hex = node.call("getblock", "[\"" + std::to_string(height) + "\",0]");
  auto bytes = platform::hex_decode(hex.string);
  if (!bytes.ok()) throw std::runtime_error("getblock is not hex");
  auto block = norla_chain::block::block_from_bytes(*bytes);
  if (!block.ok()) throw std::runtime_error("the block does not parse");
  const auto coinbase = block.value().transactions.front();
  const auto& outs = coinbase->data().transparent_bundle->vout;
  for (std::uint32_t i = 0; i < outs.size(); ++i)
    if (outs[i].script_pubkey == script)
      return {coinbase->hash().bytes, i, outs[i].value};
  throw std::runtime_error("the coinbase does not pay the wallet");
}

std::string opid_of(const std::string& answer, const std::string& prefix) {
  const auto at = answer.find(prefix);
  if (at == std::string::npos) return {};
  return answer.substr(at + prefix.size(), 41);
}

// Mines 110 blocks to the wallet's transparent address and hands the wallet the mature coinbase output of
// block 2 at a tip of 110, its pools' empty trees checkpointed at 100. The output's value.
std::uint64_t fund_from_coinbase(SendWallet& w, const MinerNode& node) {
  node.call("generate", "[110]");
  const auto script = dravo_transparent::transparent_address_script_bytes(w.transparent).bytes;
  const auto [txid, index, value] = coinbase_paying(node, 2, script);
  w.set_tip(110);
  w.receive(txid, index, 2, 0, value, 110);
  w.checkpoint_empty_trees(100);
  return value;
}

// Runs an asynchronous sending method to its end: the transaction id, else what went wrong.
std::string run_operation(SendWallet& w, const std::string& method, const std::string& params,
                          const std::string& opid_prefix) {
  const std::string answer = text_of(w.call(method, params));
  const std::string opid = opid_of(answer, opid_prefix);
  if (opid.empty()) return "refused: " + answer;
  const std::string status = w.finished(opid);
  const auto at = status.find("\"txid\":\"");
  if (status.find("\"status\":\"success\"") == std::string::npos || at == std::string::npos) return "failed: " + status;
  return status.substr(at + 8, 64);
}

// The node's mempool holds just `txid`; one block mines it at `height`, where the node shows it.
void expect_mined_at(const MinerNode& node, const std::string& txid, std::uint64_t height) {
  const auto pool = node.call("getrawmempool", "[]");
  ASSERT_EQ(pool.array.size(), 1u);
  EXPECT_EQ(pool.array[0].string, txid);
  node.call("generate", "[1]");
  const auto shown = node.call("getrawtransaction", "[\"" + txid + "\",1]");
  const auto* at = shown.find("height");
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(at->uint, height);
}

TEST(SendRegtest, ShieldCoinbaseAndSendManyAreAcceptedMinedAndShownByTheNode) {
  SendWallet w(10, /*funded=*/false);
  MinerNode node(w.taddr());
  fund_from_coinbase(w, node);
  w.mutable_state->broadcast.send =
      payments::node_broadcaster(std::make_shared<const kirrow_chain::ValidatorRpcClient>(node.client()), false);

  const std::string mined = run_operation(
      w, "z_shieldcoinbase", "[\"" + w.taddr() + "\",\"" + w.own_tesmara() + "\",null,null,\"00ff\"]", "\"opid\":\"");
  ASSERT_EQ(mined.size(), 64u) << mined;
  ASSERT_NO_FATAL_FAILURE(expect_mined_at(node, mined, 111));
  EXPECT_TRUE(node.call("getrawmempool", "[]").array.empty());

  // z_sendmany of another mature coinbase output to the Tesmara receiver, with a memo and shielded change.
  const auto script = dravo_transparent::transparent_address_script_bytes(w.transparent).bytes;
  const auto [txid2, index2, value2] = coinbase_paying(node, 3, script);
  w.set_tip(111);
  w.receive(txid2, index2, 3, 0, value2, 111);
  const std::string mined2 = run_operation(
      w, "z_sendmany",
      "[\"" + w.taddr() + "\",[{\"address\":\"" + w.own_tesmara() +
          "\",\"amount\":1.5,\"memo\":\"746869732069732061206d656d6f\"}],1,null,\"AllowRevealedSenders\"]",
      "\"");
  ASSERT_EQ(mined2.size(), 64u) << mined2;
  ASSERT_NO_FATAL_FAILURE(expect_mined_at(node, mined2, 112));
}

namespace ct = dravo_client_sqlite::wallet::commitment_tree;

// What the wallet's scan would record of a mined transaction that pays the account in the Harvenel pool
// (the node keeps the newest 1000 blocks out of the state the wallet reads): its height, the notes that
// open with the account's key, and the pool's tree, whose only leaves these are, checkpointed there.
void record_mined_harvenel(SendWallet& w, const dravo_primitives::Transaction& tx, std::uint32_t height,
                           std::uint64_t first_position) {
  const std::string h = std::to_string(height);
  const std::string id = platform::hex_encode(tx.txid().bytes);
  w.dir.exec("INSERT INTO blocks (height, hash, time, velmont_tree) VALUES (" + h + ", x'" + std::string(64, 'a') +
             "', 0, x'00');"
             "UPDATE transactions SET block = " + h + ", mined_height = " + h + ", min_observed_height = " + h +
             ", tx_index = 1 WHERE txid = x'" + id + "';"
             "DELETE FROM scan_queue;"
             "INSERT INTO scan_queue (block_range_start, block_range_end, priority) VALUES (1, " +
             std::to_string(height + 1) + ", 10);"
             // The other pools' trees, still empty, are checkpointed at the same height.
             "INSERT INTO velmont_tree_checkpoints VALUES (" + h + ", NULL);"
             "INSERT INTO tesmara_tree_checkpoints VALUES (" + h + ", NULL);");
  const auto tx_ref = std::stoll(w.dir.rows("SELECT id_tx FROM transactions WHERE txid = x'" + id + "'").at(0));
  const auto& bundle = *tx->harvenel_bundle;
  auto pooled = database::get_connection(w.dir.db());
  ASSERT_TRUE(pooled.ok());
  using Ret = incrementalmerkletree::Retention<std::uint32_t>;
  std::vector<std::pair<tesmara::MerkleHashTesmara, Ret>> leaves;
  for (std::size_t i = 0; i < bundle.actions().size(); ++i) {
    const auto& action = bundle.actions()[i];
    const bool last = i + 1 == bundle.actions().size();
    auto opened = dravo_client_backend::data_api::decrypt_bundle_action(bundle, i, w.ufvk.tesmara->ivk());
    leaves.emplace_back(tesmara::MerkleHashTesmara::from_fp(action.cmx.inner),
                        last ? Ret::checkpoint(height, opened ? incrementalmerkletree::LeafMarking::Marked
                                                              : incrementalmerkletree::LeafMarking::None)
                             : (opened ? Ret::marked() : Ret::ephemeral()));
    if (!opened) continue;
    const auto nf = tesmara::tesmara_note_nullifier_with_nk(opened->note, w.ufvk.tesmara->nk()).to_bytes();
    auto put = database::with_wallet_write(*pooled.value(), [&](dravo_client_sqlite::WalletDb& db) {
      return dravo_client_sqlite::wallet::put_received_tesmara_note(
          db.conn(), w.dir.db().network(), dravo_client_backend::ShieldedProtocol::Harvenel,
          dravo_client_sqlite::wallet::ScannedNoteOutput<tesmara::Note>{
              w.account, opened->note, static_cast<std::uint32_t>(i), nf, false, first_position + i,
              dravo_client_sqlite::wallet::KeyScope::External},
          tx_ref, height, std::nullopt);
    });
    ASSERT_TRUE(put.ok()) << put.error().text();
  }
  auto built = shardtree::build_from_leaves<tesmara::MerkleHashTesmara, std::uint32_t>(
      incrementalmerkletree::Position(first_position), incrementalmerkletree::Position(std::uint64_t{1} << 16),
      incrementalmerkletree::Level(ct::kShardHeight), leaves.begin(), leaves.end());
  ASSERT_TRUE(built);
  auto inserted = database::with_wallet_write(*pooled.value(), [&](dravo_client_sqlite::WalletDb& db) {
    ct::PoolShardTree<tesmara::MerkleHashTesmara> tree(ct::PoolShardStore<tesmara::MerkleHashTesmara>(db.conn(), ct::kHarvenelPrefix),
                                                      ct::kCheckpointLimit);
    return tree.insert_tree(std::move(built->subtree), built->checkpoints).ok();
  });
  ASSERT_TRUE(inserted);
}

// A Harvenel note from a shielded coinbase spent to a transparent recipient and to the account's own
// Tesmara receiver (Harvenel to transparent and to Harvenel, the pools the node accepts) in one
// transaction, with a memo, accepted, mined and shown by the node.
TEST(SendRegtest, HarvenelNotesPayEachPool) {
  SendWallet w(10, /*funded=*/false);
  MinerNode node(w.taddr());
  fund_from_coinbase(w, node);
  std::vector<dravo_primitives::Transaction> accepted;
  std::mutex accepted_mutex;
  auto to_node =
      payments::node_broadcaster(std::make_shared<const kirrow_chain::ValidatorRpcClient>(node.client()), false);
  w.mutable_state->broadcast.send = [&, to_node](const dravo_primitives::Transaction& tx) -> payments::BroadcastResult {
    auto sent = to_node(tx);
    if (!sent.ok()) return sent;
    std::lock_guard lock(accepted_mutex);
    accepted.push_back(tx);
    return sent;
  };
  const std::string shielded =
      run_operation(w, "z_shieldcoinbase", "[\"" + w.taddr() + "\",\"" + w.own_tesmara() + "\"]", "\"opid\":\"");
  ASSERT_EQ(shielded.size(), 64u) << shielded;
  node.call("generate", "[1]");
  ASSERT_EQ(accepted.size(), 1u);
  // The wallet at the node's tip, the shielding transaction scanned.
  w.set_tip(111);
  record_mined_harvenel(w, accepted[0], 111, 0);

  const std::string spent = run_operation(
      w, "z_sendmany",
      "[\"" + w.own_tesmara() + "\",[{\"address\":\"" + p2pkh_text(5) + "\",\"amount\":1},{\"address\":\"" +
          w.own_tesmara() + "\",\"amount\":0.5,\"memo\":\"0102\"}],1,null,\"AllowRevealedRecipients\"]",
      "\"");
  ASSERT_EQ(spent.size(), 64u) << spent;
  ASSERT_EQ(accepted.size(), 2u);
  const auto& tx = accepted[1];
  EXPECT_TRUE(tx->transparent_bundle && tx->transparent_bundle->vout.size() == 1);
  EXPECT_FALSE(tx->velmont_bundle.has_value());
  EXPECT_TRUE(tx->harvenel_bundle.has_value());
  ASSERT_NO_FATAL_FAILURE(expect_mined_at(node, spent, 112));
}

// A second wallet on the same node, owning the receiving address, finds the shielded coinbase with its
// memo when its sync scans the chain. The wallet reads the node's finalized blocks (1000 below the tip),
// so the node mines past that depth first.
TEST(SendRegtest, ASecondWalletSeesTheShieldedPaymentWithItsMemo) {
  SendWallet sender(10, /*funded=*/false);
  SendWallet receiver(10, /*funded=*/false, 0x51);
  MinerNode node(sender.taddr());
  const std::uint64_t value = fund_from_coinbase(sender, node);
  std::optional<dravo_primitives::Transaction> mined;
  auto to_node =
      payments::node_broadcaster(std::make_shared<const kirrow_chain::ValidatorRpcClient>(node.client()), false);
  sender.mutable_state->broadcast.send = [&, to_node](const dravo_primitives::Transaction& tx) {
    mined.emplace(tx);
    return to_node(tx);
  };
  const std::string memo = "7061696420696e2066756c6c";  // "paid in full"
  const std::string shielded = run_operation(
      sender, "z_shieldcoinbase",
      "[\"" + sender.taddr() + "\",\"" + receiver.own_tesmara() + "\",null,null,\"" + memo + "\"]", "\"opid\":\"");
  ASSERT_EQ(shielded.size(), 64u) << shielded;
  // In calls of 204 blocks: one call must answer within the client's 60 s, also on a loaded machine.
  for (int i = 0; i < 5; ++i) node.call("generate", "[204]");

  namespace ks = kirrow_core::sync;
  namespace dec = dravo_client_backend::sync::decryptor;
  const auto& network = receiver.dir.db().network();
  auto task_conn = database::get_connection(receiver.dir.db());
  auto decryptor_conn = database::get_connection(receiver.dir.db());
  ASSERT_TRUE(task_conn.ok() && decryptor_conn.ok());
  std::stop_source stop;
  auto [handle, decryptor] = dec::new_batch_decryptor(dravo_protocol::WalletNetwork::Kind::Regtest);
  std::jthread decryptor_task([&, d = std::move(decryptor), c = std::move(*decryptor_conn)]() mutable {
    (void)kirrow_core::components::sync::run_batch_decryptor_task(std::move(d), network, std::move(c), stop.get_token());
  });
  struct StopOnExit {
    std::stop_source& s;
    ~StopOnExit() { s.request_stop(); }
  } stop_on_exit{stop};
  auto rs_network = kirrow_chain::read_state_network(network);
  ASSERT_TRUE(rs_network.ok());
  auto state = kirrow_chain::ReadStateHandle::open_secondary(node.place.dir.path() / "state", rs_network.value());
  ASSERT_TRUE(state.ok()) << state.error().message();
  ks::NodeSyncChain chain(kirrow_chain::ChainBackend{std::move(state).value(), network, node.client()}, **task_conn,
                          handle, stop.get_token());
  ks::WalletSyncStore store(**task_conn);
  ks::SyncShared shared;
  auto handover = ks::initialize_sync(chain, store, shared, std::nullopt, stop.get_token());
  ASSERT_TRUE(handover.ok()) << handover.error().message();
  ASSERT_GT(handover->tip.height, 111u);
  auto view = chain.pin();
  ASSERT_TRUE(view.ok()) << view.error().message();
  auto scanned = (*view)->scan_range(ks::ScanRange(1, handover->tip.height, ks::ScanPriority::Historic), std::nullopt,
                                     ks::DEFAULT_RECOVER_BATCH_SIZE);
  ASSERT_TRUE(scanned.ok()) << scanned.error().message();
  view->reset();

  // The scan finds the note: the whole coinbase less the fee.
  const auto notes = receiver.dir.rows("SELECT value FROM harvenel_received_notes");
  ASSERT_EQ(notes.size(), 1u);
  const std::uint64_t received = std::stoull(notes[0]);
  EXPECT_LT(received, value);
  EXPECT_GT(received, value - 100'000);
  // Compact blocks carry no memo; the full transaction opens with the receiver's key and carries it.
  ASSERT_TRUE(mined && (*mined)->harvenel_bundle);
  std::optional<tesmara::DecryptedOutput> opened;
  for (std::size_t i = 0; i < (*mined)->harvenel_bundle->actions().size() && !opened; ++i)
    opened = dravo_client_backend::data_api::decrypt_bundle_action(*(*mined)->harvenel_bundle, i, receiver.ufvk.tesmara->ivk());
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->note.value.inner(), received);
  EXPECT_EQ(platform::hex_encode(std::span<const std::uint8_t>(opened->memo.data(), memo.size() / 2)), memo);
}

// The value of those of `outpoints` that the node holds unspent, as `gettxout` (mempool included) says.
std::uint64_t node_unspent_value(const MinerNode& node, const std::vector<dravo_transparent::OutPoint>& outpoints) {
  std::uint64_t sum = 0;
  for (const auto& o : outpoints) {
    const auto out = node.call("gettxout", "[\"" + platform::hex_encode_reversed(o.txid) + "\"," + std::to_string(o.index) + "]");
    if (out.is_null()) continue;
    const auto* value = out.find("value");
    if (value == nullptr) throw std::runtime_error("gettxout has no value");
    sum += value->kind == JsonValue::Kind::Float ? static_cast<std::uint64_t>(std::llround(value->real * 1e8))
                                                 : value->uint * 100'000'000;
  }
  return sum;
}

// What the wallet would spend now from its transparent address: (value, outpoints).
std::pair<std::uint64_t, std::vector<dravo_transparent::OutPoint>> wallet_spendable(SendWallet& w, std::uint32_t target) {
  auto pooled = database::get_connection(w.dir.db());
  if (!pooled.ok()) throw std::runtime_error("connection");
  auto outs = database::get_spendable_transparent_outputs(*pooled.value(), w.transparent, target,
                                                          store::ConfirmationsPolicy{3, 10, false},
                                                          store::CoinbaseFilter::All);
  if (!outs.ok()) throw std::runtime_error(outs.error().text());
  std::pair<std::uint64_t, std::vector<dravo_transparent::OutPoint>> out;
  for (const auto& o : outs.value()) {
    out.first += o.value;
    out.second.push_back(o.outpoint);
  }
  return out;
}

// Per built transaction, in the order they were stored: whether the node's refusal is recorded ("1"/"0").
std::vector<std::string> stored_built(SendWallet& w) {
  return w.dir.rows("SELECT broadcast_rejection IS NOT NULL FROM transactions WHERE raw IS NOT NULL ORDER BY id_tx");
}
// The display id of the last built transaction.
std::string last_built_txid(SendWallet& w) {
  const auto rows = w.dir.rows("SELECT lower(hex(txid)) FROM transactions WHERE raw IS NOT NULL ORDER BY id_tx DESC LIMIT 1");
  if (rows.size() != 1) throw std::runtime_error("no built transaction");
  auto bytes = platform::hex_decode(rows[0]);
  if (!bytes.ok()) throw std::runtime_error("txid is not hex");
  return platform::hex_encode_reversed(*bytes);
}

// The `failed` member of the wallet's listing row for `txid`.
std::string listed_failed(SendWallet& w, const std::string& txid) {
  auto pooled = database::get_connection(w.dir.db());
  if (!pooled.ok()) throw std::runtime_error("connection");
  const auto listed = z_listtransactions(*pooled.value(), {});
  if (!listed.ok()) return "error: " + text_of(listed);
  for (const auto& row : listed.value().array)
    if (row.find("txid")->string == txid) return row.find("failed")->kind == JsonValue::Kind::Bool
                                                     ? (row.find("failed")->boolean ? "true" : "false")
                                                     : "not a boolean";
  return "not listed";
}

// A send the node refuses (a Velmont shielding: this chain takes only transparent and Harvenel components)
// gives its inputs back at once, so the wallet's spendable funds equal what the node holds unspent for it
// and a following send spends them; a send while the node is down stays stored and pending, its inputs held.
TEST(SendRegtest, ARefusedSendIsReleasedAtOnceAndOneWhileTheNodeIsDownIsHeld) {
  SendWallet w(10, /*funded=*/false);
  auto node = std::make_unique<MinerNode>(w.taddr());
  const std::uint64_t value = fund_from_coinbase(w, *node);
  // The listing reads the height of the last stored block, as a scanned wallet has one.
  w.dir.exec("INSERT INTO blocks (height, hash, time, velmont_tree) VALUES (110, x'" + std::string(64, 'a') +
             "', 0, x'00');");
  w.mutable_state->broadcast.send =
      payments::node_broadcaster(std::make_shared<const kirrow_chain::ValidatorRpcClient>(node->client()), false);
  const auto held = wallet_spendable(w, 111);
  ASSERT_EQ(held.second.size(), 1u);
  ASSERT_EQ(held.first, value);
  ASSERT_EQ(node_unspent_value(*node, held.second), value);

  const std::string velmont = dravo_keys::bech32_encode_payload(
      dravo_keys::velmont_payment_address_hrp(dravo_address::NetworkType::Regtest),
      velmont_crypto::velmont_dfvk_default_address(*w.ufvk.velmont).second);
  const std::string refused =
      run_operation(w, "z_shieldcoinbase", "[\"" + w.taddr() + "\",\"" + velmont + "\"]", "\"opid\":\"");
  ASSERT_EQ(refused.rfind("failed: ", 0), 0u) << refused;
  EXPECT_NE(refused.find("SendTransaction: Transaction commit failed:: chain backend error: "), std::string::npos)
      << refused;
  EXPECT_NE(refused.find("Brelm accepts only transparent and Harvenel components"), std::string::npos) << refused;
  EXPECT_TRUE(node->call("getrawmempool", "[]").array.empty());

  // At once: the wallet's spendable funds are the node's view of its outputs, and the refused transaction is
  // kept, listed as failed.
  const auto after_refusal = wallet_spendable(w, 111);
  EXPECT_EQ(after_refusal.second, held.second);
  EXPECT_EQ(after_refusal.first, node_unspent_value(*node, held.second));
  EXPECT_EQ(stored_built(w), (std::vector<std::string>{"1"}));
  const std::string refused_txid = last_built_txid(w);
  EXPECT_EQ(listed_failed(w, refused_txid), "true");

  // A following send takes the same input; the node accepts and mines it.
  const std::string accepted =
      run_operation(w, "z_shieldcoinbase", "[\"" + w.taddr() + "\",\"" + w.own_tesmara() + "\"]", "\"opid\":\"");
  ASSERT_EQ(accepted.size(), 64u) << accepted;
  ASSERT_NO_FATAL_FAILURE(expect_mined_at(*node, accepted, 111));
  EXPECT_EQ(listed_failed(w, accepted), "false");
  EXPECT_EQ(node_unspent_value(*node, held.second), 0u);
  EXPECT_EQ(wallet_spendable(w, 111).first, 0u);

  // Another mature coinbase output, then the node goes down: the send is stored and pending, its input held.
  const auto script = dravo_transparent::transparent_address_script_bytes(w.transparent).bytes;
  const auto [txid3, index3, value3] = coinbase_paying(*node, 3, script);
  w.set_tip(111);
  w.receive(txid3, index3, 3, 0, value3, 111);
  const auto second = wallet_spendable(w, 112);
  ASSERT_EQ(second.first, value3);
  ASSERT_EQ(node_unspent_value(*node, second.second), value3);
  node.reset();
  const std::string unanswered =
      run_operation(w, "z_shieldcoinbase", "[\"" + w.taddr() + "\",\"" + w.own_tesmara() + "\"]", "\"opid\":\"");
  // Stored, so answered as done: the txid, as after a broadcast the node took.
  ASSERT_EQ(unanswered.size(), 64u) << unanswered;
  EXPECT_EQ(unanswered, last_built_txid(w));
  EXPECT_EQ(wallet_spendable(w, 112).first, 0u);
  // Refused, accepted (not yet scanned), unanswered: only the refused one is marked.
  EXPECT_EQ(stored_built(w), (std::vector<std::string>{"1", "0", "0"}));
  EXPECT_EQ(listed_failed(w, last_built_txid(w)), "false");
}

// Sends queued behind busy workers have chosen their inputs, but nothing is built or stored yet: each
// later request chooses the inputs no earlier one holds, or reports insufficient funds once none are
// left. The node accepts every transaction built, so no input was spent twice; after they are stored the
// holds are given back, and a new output is chosen again.
TEST(SendRegtest, SendsWaitingToBeBuiltNeverChooseTheSameInput) {
  struct Case {
    const char* method;
    std::function<std::string(SendWallet&)> params;  // the request, made three times
    const char* opid_prefix;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"z_sendmany",
       [](SendWallet& w) {
         return "[\"" + w.taddr() + "\",[{\"address\":\"" + w.own_tesmara() +
                "\",\"amount\":1.5}],1,null,\"AllowRevealedSenders\"]";
       },
       "\"", "error -4 Failed to propose transaction: Insufficient balance"},
      {"z_shieldcoinbase", [](SendWallet& w) { return "[\"" + w.taddr() + "\",\"" + w.own_tesmara() + "\",null,1]"; },
       "\"opid\":\"", "error -4 Failed to propose shielding transaction: Insufficient balance"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    SendWallet w(10, /*funded=*/false);
    const std::string request = c.params(w);
    MinerNode node(w.taddr());
    fund_from_coinbase(w, node);
    const auto script = dravo_transparent::transparent_address_script_bytes(w.transparent).bytes;
    const auto [txid3, index3, value3] = coinbase_paying(node, 3, script);
    w.receive(txid3, index3, 3, 0, value3, 110);
    w.mutable_state->broadcast.send =
        payments::node_broadcaster(std::make_shared<const kirrow_chain::ValidatorRpcClient>(node.client()), false);

    struct Gate {
      std::promise<void> open;
      std::shared_future<void> waited = open.get_future().share();
      bool opened = false;
      void release() {
        if (!opened) open.set_value();
        opened = true;
      }
      ~Gate() { release(); }  // a failed assertion leaves no worker waiting
    } workers;
    auto gate = workers.waited;
    for (int i = 0; i < 2; ++i)  // both workers busy
      ASSERT_TRUE(w.queue->add(std::nullopt, [gate]() -> OperationResult {
                    gate.wait();
                    return JsonValue();
                  }).ok());
    std::vector<std::string> opids;
    for (int i = 0; i < 2; ++i) {
      const std::string answer = text_of(w.call(c.method, request));
      const std::string id = opid_of(answer, c.opid_prefix);
      ASSERT_EQ(id.rfind("opid-", 0), 0u) << answer;
      opids.push_back(id);
    }
    // Two outputs, both held: the third request finds none.
    const std::string third = text_of(w.call(c.method, request));
    EXPECT_EQ(third.rfind(c.refusal, 0), 0u) << third;
    workers.release();

    std::set<std::string> built;
    for (const auto& id : opids) {
      const std::string status = w.finished(id);
      const auto at = status.find("\"txid\":\"");
      ASSERT_NE(status.find("\"status\":\"success\""), std::string::npos) << status;
      ASSERT_NE(at, std::string::npos) << status;
      built.insert(status.substr(at + 8, 64));
    }
    EXPECT_EQ(built.size(), 2u);
    std::set<std::string> pooled;
    for (const auto& t : node.call("getrawmempool", "[]").array) pooled.insert(t.string);
    EXPECT_EQ(pooled, built) << "the node refused a transaction";
    node.call("generate", "[1]");
    EXPECT_TRUE(node.call("getrawmempool", "[]").array.empty());

    // Stored, the transactions' own spends keep the two outputs; a third one is chosen at once.
    const auto [txid4, index4, value4] = coinbase_paying(node, 4, script);
    w.set_tip(111);
    w.receive(txid4, index4, 4, 0, value4, 111);
    const std::string next = run_operation(w, c.method, request, c.opid_prefix);
    EXPECT_EQ(next.size(), 64u) << next;
  }
}

}  // namespace send_regtest_test
}  // namespace kirrow_core::json_rpc::send::testing
