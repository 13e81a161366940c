// z_sendmany and z_shieldcoinbase through the method table over a funded regtest wallet file: the
// refusals in step order, and queued sends that create, prove, store, check and broadcast (captured).
#include <gtest/gtest.h>

#include <future>

#include <algorithm>

#include "../../creation/consensus_check.hpp"
#include "components/database/input_holds.hpp"
#include "components/database/ops/spend_checks.hpp"
#include "drp32/drp32.hpp"
#include "kirrow_core/json_rpc/proving_cache.hpp"
#include "components/json_rpc/methods/table/wallet_methods.hpp"
#include "components/json_rpc/payments/node_broadcast.hpp"
#include "../support.hpp"
#include "send_fixture.hpp"

namespace kirrow_core::json_rpc::send::testing {
namespace send_methods_test {

// The node's checks of a built transaction, with the Velmont keys of the committed parameters the wallet
// proves under and the action key of the V3 circuit.
std::vector<std::string> node_refusals(const dravo_primitives::Transaction& tx, std::uint64_t spent_value,
                                       const store::TransparentAddress& spent_from, std::size_t checks) {
  creation_testing::install_verifiers();
  const auto keys = proving::velmont_verifying_keys();
  if (!keys.ok()) return {keys.error().message()};
  norla_consensus::primitives::velmont::install_verifying_keys(keys.value()->first, keys.value()->second);
  return creation_testing::consensus_failures(
      tx, {dravo_transparent::TxOut{spent_value, dravo_transparent::transparent_address_script_bytes(spent_from)}},
      checks);
}

// What the running sends of the wallet hold now.
database::HeldInputs held_now(SendWallet& w) {
  auto c = database::get_connection(w.dir.db());
  if (!c.ok()) throw std::runtime_error("connection");
  return c.value()->holds().held();
}

std::string params(std::string from, std::string amounts, std::string rest = "") {
  return "[\"" + from + "\"," + amounts + rest + "]";
}
std::string one(const std::string& to, const std::string& amount, const std::string& memo = "") {
  return "[{\"address\":\"" + to + "\",\"amount\":" + amount + (memo.empty() ? "" : ",\"memo\":\"" + memo + "\"") + "}]";
}

TEST(SendMany, RefusalsComeInStepOrder) {
  SendWallet w;
  const std::string to = w.own_tesmara();
  const std::string from = w.taddr();
  std::string many = "[";
  for (int i = 0; i < 51; ++i) many += std::string(i ? "," : "") + "{\"address\":\"" + p2pkh_text(static_cast<std::uint8_t>(i + 1)) + "\",\"amount\":1}";
  many += "]";
  struct Case {
    const char* name;
    std::string params;
    std::string expected;
  };
  const Case cases[] = {
      {"fee before anything else", params("*", "[]", ",null,0"),
       "error -8 Kirrow always calculates fees internally; the fee field must be null."},
      {"fee as text", params(from, one(to, "1"), ",null,\"0\""),
       "error -8 Kirrow always calculates fees internally; the fee field must be null."},
      {"empty amounts", params("*", "[]"), "error -8 Invalid parameter, amounts array is empty."},
      {"bad from address", params("*", one(to, "1")),
       "error -5 Invalid from address: should be a taddr, zaddr, UA, or the string 'ANY_TADDR'."},
      {"ANY_TADDR in another case", params("any_taddr", one(to, "1")),
       "error -5 Invalid from address: should be a taddr, zaddr, UA, or the string 'ANY_TADDR'."},
      {"ANY_TADDR without a legacy pool", params("ANY_TADDR", one(to, "1")), "error -11"},
      {"address of no account", params(p2pkh_text(9), one(to, "1")),
       "error -5 Invalid from address, no payment source found for address."},
      {"unknown policy", params(from, one(to, "1"), ",null,null,\"fullprivacy\""),
       "error -8 Unknown privacy policy fullprivacy"},
      {"51 recipients", params(from, many, ",null,null,\"NoPrivacy\""),
       "error -1 Sending to 51 recipients would exceed the current limit of 50"},
      {"transparent sender under full privacy", params(from, one(to, "0.1")),
       "error -8 This transaction would spend transparent funds"},
      {"insufficient funds", params(from, one(to, "100"), ",null,null,\"AllowRevealedSenders\""),
       "error -4 Failed to propose transaction: "},
  };
  for (const auto& c : cases) {
    const std::string got = text_of(w.call("z_sendmany", c.params));
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.name << ": " << got;
  }
  EXPECT_EQ(w.queue->size(), 0u);
}

TEST(SendMany, LockedStoreAndFullQueueAndLaggingWalletAreRefused) {
  SendWallet w(/*queue_limit=*/1);
  const std::string request = params(w.taddr(), one(w.own_tesmara(), "0.1"), ",null,null,\"AllowRevealedSenders\"");

  w.ks->lock();
  EXPECT_EQ(text_of(w.call("z_sendmany", request)), "error -13 Wallet is locked");
  EXPECT_EQ(w.queue->size(), 0u);
  w.unlock();

  // An unfinished operation fills the queue of one.
  std::promise<void> release;
  auto gate = release.get_future().share();
  ASSERT_TRUE(w.queue->add(std::nullopt, [gate]() -> OperationResult {
                gate.wait();
                return JsonValue();
              }).ok());
  EXPECT_EQ(text_of(w.call("z_sendmany", request)).substr(0, 9), "error -7 ");
  // The full queue is reported before any parameter is looked at, a refused fee included.
  EXPECT_EQ(text_of(w.call("z_sendmany", params(w.taddr(), one(w.own_tesmara(), "0.1"), ",null,1"))).substr(0, 9),
            "error -7 ");
  release.set_value();

  w.channel.publish(database::WalletSyncStatus{std::nullopt, 50, 200, true});
  EXPECT_EQ(text_of(w.call("z_sendmany", request)).substr(0, 10), "error -10 ");
}

// A send queued before a reorganisation rolled the wallet back under its anchor: while the wallet
// recovers, the send says so, as the balance calls do, and not the internal text of the lost anchor.
TEST(SendMany, ASendWhoseAnchorIsRolledBackMeanwhileSaysTheWalletIsRecovering) {
  SendWallet w;
  // Both workers busy: the send waits in the queue with its proposal made.
  std::promise<void> release;
  auto gate = release.get_future().share();
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(w.queue->add(std::nullopt, [gate]() -> OperationResult {
                  gate.wait();
                  return JsonValue();
                }).ok());
  const std::string answer =
      text_of(w.call("z_sendmany", params(w.taddr(), one(w.own_tesmara(), "0.25"), ",1,null,\"AllowRevealedSenders\"")));
  ASSERT_EQ(answer.substr(0, 6), "\"opid-") << answer;
  // The reorganisation: the trees' checkpoints are gone, and the status says the wallet is recovering.
  w.dir.exec("DELETE FROM velmont_tree_checkpoints;DELETE FROM tesmara_tree_checkpoints;"
             "DELETE FROM harvenel_tree_checkpoints;");
  w.channel.publish(database::WalletSyncStatus{150, std::nullopt, 200, true});
  release.set_value();
  const std::string status = w.finished(answer.substr(1, 41));
  EXPECT_NE(status.find("\"status\":\"failed\""), std::string::npos) << status;
  EXPECT_NE(status.find("Wallet is recovering from a chain reorganization (rolled back to 150)"), std::string::npos)
      << status;
  EXPECT_EQ(status.find("Input selection attempted"), std::string::npos) << status;
  EXPECT_TRUE(w.broadcasts().empty());
}

TEST(SendMany, TransparentToTesmaraWithMemoSucceedsAndIsBroadcast) {
  SendWallet w;
  const std::string memo = "68656c6c6f";
  auto r = w.call("z_sendmany", params(w.taddr(), one(w.own_tesmara(), "0.25", memo), ",1,null,\"AllowRevealedSenders\""));
  const std::string answer = text_of(r);
  ASSERT_EQ(answer.substr(0, 6), "\"opid-") << answer;
  EXPECT_EQ(answer.size(), 43u);
  const std::string opid = answer.substr(1, answer.size() - 2);
  const std::string status = w.finished(opid);
  EXPECT_NE(status.find("\"status\":\"success\""), std::string::npos) << status;
  EXPECT_NE(status.find("\"method\":\"z_sendmany\""), std::string::npos);
  EXPECT_NE(status.find("\"params\":{\"amounts\":[{\"address\":\"" + w.own_tesmara()), std::string::npos) << status;
  EXPECT_NE(status.find("\"minconf\":1}"), std::string::npos) << status;
  EXPECT_EQ(status.find("privacy_policy"), std::string::npos);
  const auto sent = w.broadcasts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(status.find("\"result\":{\"txid\":\"" + sent[0] + "\",\"txids\":[\"" + sent[0] + "\"],\"broadcast\":true}"),
            std::string::npos)
      << status;
  // Five Harvenel actions: the payment, and the change split into the four notes the default note
  // management asks for (the account holds no notes yet); the node's checks pass.
  const auto txs = w.broadcast_transactions();
  ASSERT_EQ(txs.size(), 1u);
  ASSERT_TRUE(txs[0]->harvenel_bundle.has_value());
  EXPECT_EQ(txs[0]->harvenel_bundle->actions().size(), 5u);
  // The selection may take either output of the account; the prevout says which.
  ASSERT_TRUE(txs[0]->transparent_bundle && txs[0]->transparent_bundle->vin.size() == 1);
  const bool coinbase = txs[0]->transparent_bundle->vin[0].prevout.txid[0] == 0xcc;
  EXPECT_EQ(node_refusals(txs[0], coinbase ? SendWallet::kCoinbase : SendWallet::kOrdinary, w.transparent, 2),
            std::vector<std::string>{});
  // The transaction is stored, and its inputs now count as spent.
  EXPECT_EQ(w.dir.rows("SELECT COUNT(*) FROM transactions WHERE raw IS NOT NULL"), std::vector<std::string>{"1"});
}

// The change is split as the wallet's note management says: towards the target count of notes, each of at
// least the minimum value.
// ANY_TADDR spends the legacy pool's received outputs and never its coinbase outputs, which stay for
// z_shieldcoinbase.
TEST(SendMany, AnyTaddrSpendsReceivedOutputsOnly) {
  SendWallet w(10, /*funded=*/false);
  auto pooled = database::get_connection(w.dir.db());
  ASSERT_TRUE(pooled.ok());
  auto fps = w.ks->list_seed_fingerprints();
  ASSERT_TRUE(fps.ok() && fps.value().size() == 1);
  auto seed = w.ks->decrypt_mnemonic_seed(*fps.value().begin());
  ASSERT_TRUE(seed.ok());
  const std::span<const std::uint8_t> seed_bytes(seed.value().data(), seed.value().size());
  auto legacy = database::write_wallet_recover_account(*pooled.value(), "legacy", seed_bytes,
                                                       database::ops::LEGACY_ACCOUNT_INDEX, {0, 0, 0, {}}, std::nullopt);
  ASSERT_TRUE(legacy.ok()) << legacy.error().text();
  const auto legacy_taddr =
      database::get_transparent_receivers(*pooled.value(), legacy.value().account.uuid, false).value().begin()->first;
  std::array<std::uint8_t, 32> coinbase{}, received{};
  coinbase.fill(0xcc);
  received.fill(0xbb);
  w.receive(coinbase, 0, 50, 0, SendWallet::kCoinbase, 200, legacy_taddr);
  w.receive(received, 0, 190, 3, SendWallet::kOrdinary, 200, legacy_taddr);
  w.checkpoint_empty_trees(190);
  w.mutable_state->legacy_pool_seed = drp32::seed_fingerprint_from_seed(seed_bytes);

  const std::string send = params("ANY_TADDR", one(w.own_tesmara(), "0.5"), ",1,null,\"AllowRevealedSenders\"");
  const std::string answer = text_of(w.call("z_sendmany", send));
  ASSERT_EQ(answer.substr(0, 6), "\"opid-") << answer;
  const std::string status = w.finished(answer.substr(1, 41));
  ASSERT_NE(status.find("\"status\":\"success\""), std::string::npos) << status;
  const auto txs = w.broadcast_transactions();
  ASSERT_EQ(txs.size(), 1u);
  ASSERT_TRUE(txs[0]->transparent_bundle && txs[0]->transparent_bundle->vin.size() == 1);
  EXPECT_EQ(txs[0]->transparent_bundle->vin[0].prevout.txid, received);
  // The received output is spent by the pending send; the coinbase output alone does not fund another.
  EXPECT_NE(text_of(w.call("z_sendmany", send)).find("Insufficient balance (have 0"), std::string::npos);
}

// Funds three blocks deep show in a balance asked with one confirmation, but a send counts ten for them:
// the refusal says so, or its "have 0" contradicts the balance the user just read.
TEST(SendMany, InsufficientFundsSaysHowManyConfirmationsTheSendCounts) {
  SendWallet w(10, /*funded=*/false);
  std::array<std::uint8_t, 32> txid{};
  txid.fill(0xdd);
  w.receive(txid, 0, 198, 3, 300'000'000, 200);
  w.checkpoint_empty_trees(190);
  const std::string got =
      text_of(w.call("z_sendmany", params(w.taddr(), one(w.own_tesmara(), "0.5"), ",null,null,\"AllowRevealedSenders\"")));
  const std::string start = "error -4 Failed to propose transaction: Insufficient balance (have 0, need ";
  const std::string hint = " including fee); a send spends only funds with at least 10 confirmations, or 3 for the "
                           "wallet's own change (builder.untrusted_confirmations, builder.trusted_confirmations)";
  EXPECT_EQ(got.substr(0, start.size()), start) << got;
  ASSERT_GE(got.size(), hint.size()) << got;
  EXPECT_EQ(got.substr(got.size() - hint.size()), hint) << got;
}

TEST(SendMany, ChangeIsSplitAsTheNoteManagementSays) {
  struct Case {
    std::uint16_t target;
    std::uint32_t min_value;
    std::size_t actions;  // the payment and the change notes
  };
  for (const Case c : {Case{1, 1'000'000, 2}, Case{3, 1'000'000, 4}, Case{4, 4'000'000'000u, 2}}) {
    SendWallet w;
    w.mutable_state->note_management.target_note_count = c.target;
    w.mutable_state->note_management.min_note_value = c.min_value;
    const std::string answer = text_of(
        w.call("z_sendmany", params(w.taddr(), one(w.own_tesmara(), "0.25", ""), ",1,null,\"AllowRevealedSenders\"")));
    ASSERT_EQ(answer.substr(0, 6), "\"opid-") << answer;
    const std::string status = w.finished(answer.substr(1, answer.size() - 2));
    ASSERT_NE(status.find("\"status\":\"success\""), std::string::npos) << status;
    const auto txs = w.broadcast_transactions();
    ASSERT_EQ(txs.size(), 1u);
    ASSERT_TRUE(txs[0]->harvenel_bundle.has_value());
    EXPECT_EQ(txs[0]->harvenel_bundle->actions().size(), c.actions) << c.target << " notes of " << c.min_value;
  }
}

// A node that cannot be reached: the transaction is stored, so the operation answers it as sent; it stays
// pending, holding its inputs, for the running wallet to hand to the node once it is back.
TEST(SendMany, AnUnreachableNodeLeavesTheStoredSendPendingAndAnswersItsTxid) {
  SendWallet w;
  auto client = kirrow_chain::ValidatorRpcClient::create("127.0.0.1:1", std::nullopt, std::nullopt, std::nullopt);
  client.timeout = std::chrono::milliseconds(2000);
  w.mutable_state->broadcast.send =
      payments::node_broadcaster(std::make_shared<const kirrow_chain::ValidatorRpcClient>(std::move(client)), false);
  const std::string answer =
      text_of(w.call("z_sendmany", params(w.taddr(), one(w.own_tesmara(), "0.25"), ",1,null,\"AllowRevealedSenders\"")));
  ASSERT_EQ(answer.substr(0, 6), "\"opid-") << answer;
  const std::string status = w.finished(answer.substr(1, 41));
  EXPECT_NE(status.find("\"status\":\"success\""), std::string::npos) << status;
  const auto stored = w.dir.rows("SELECT lower(hex(txid)) FROM transactions WHERE raw IS NOT NULL AND broadcast_rejection IS NULL");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(status.find("Transaction commit failed"), std::string::npos) << status;
  // The result says that the node does not hold it yet.
  EXPECT_NE(status.find(",\"broadcast\":true,\"pending\":\"the node did not take transaction "),
            std::string::npos)
      << status;
  EXPECT_NE(status.find("it stays pending with its inputs held until it is mined, conflicted or expired"), std::string::npos)
      << status;
}

// A send whose broadcast fails stays stored either way; what the node answered decides its outcome and its
// inputs: refused for good, the send fails, the inputs are spendable again at once (a following send takes
// them) and the listing shows the transaction failed; never answered, the send is answered as done and the
// inputs stay held by the pending transaction.
TEST(SendMany, ARefusedSendFreesItsInputsAndAnUnansweredOneHoldsThem) {
  struct Case {
    const char* name;
    payments::BroadcastFailure failure;
    bool freed;
  };
  const Case cases[] = {
      {"refused by the node",
       {"JSON-RPC error -25: transaction is non-standard: Brelm accepts only transparent and Harvenel components",
        true},
       true},
      {"node not reachable", {"error trying to connect: Connection refused (os error 111)", false, true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SendWallet w;
    // The transparent inputs of the failed and of the sent broadcast.
    std::vector<dravo_transparent::OutPoint> failed_inputs, sent_inputs;
    bool fail = true;
    w.mutable_state->broadcast.send = [&](const dravo_primitives::Transaction& tx) -> payments::BroadcastResult {
      if (fail) {
        fail = false;
        failed_inputs.clear();
        for (const auto& in : tx->transparent_bundle->vin) failed_inputs.push_back(in.prevout);
        return platform::err(c.failure);
      }
      sent_inputs.clear();
      for (const auto& in : tx->transparent_bundle->vin) sent_inputs.push_back(in.prevout);
      return tx.txid().to_string();
    };
    auto spendable = [&] {
      auto pooled = database::get_connection(w.dir.db());
      if (!pooled.ok()) throw std::runtime_error("connection");
      auto outs = database::get_spendable_transparent_outputs(*pooled.value(), w.transparent, 201,
                                                              store::ConfirmationsPolicy{3, 10, false},
                                                              store::CoinbaseFilter::All);
      if (!outs.ok()) throw std::runtime_error(outs.error().text());
      std::vector<dravo_transparent::OutPoint> points;
      for (const auto& o : outs.value()) points.push_back(o.outpoint);
      return points;
    };
    const auto before = spendable();
    ASSERT_EQ(before.size(), 2u);

    const auto send = [&] {
      const std::string answer = text_of(
          w.call("z_sendmany", params(w.taddr(), one(w.own_tesmara(), "0.25"), ",1,null,\"AllowRevealedSenders\"")));
      if (answer.substr(0, 6) != "\"opid-") return "refused: " + answer;
      return w.finished(answer.substr(1, 41));
    };
    const std::string status = send();
    if (c.freed) {
      EXPECT_NE(status.find("\"status\":\"failed\""), std::string::npos) << status;
      EXPECT_NE(status.find("SendTransaction: Transaction commit failed:: chain backend error: " + c.failure.text),
                std::string::npos)
          << status;
    } else {
      EXPECT_NE(status.find("\"status\":\"success\""), std::string::npos) << status;
    }
    ASSERT_FALSE(failed_inputs.empty());
    // Stored either way.
    const auto stored = w.dir.rows("SELECT lower(hex(txid)) FROM transactions WHERE raw IS NOT NULL");
    ASSERT_EQ(stored.size(), 1u);

    // The inputs, at once.
    const auto after = spendable();
    for (const auto& in : failed_inputs)
      EXPECT_EQ(std::count(after.begin(), after.end(), in), c.freed ? 1 : 0) << "input " << in.index;
    EXPECT_EQ(after.size(), c.freed ? before.size() : before.size() - failed_inputs.size());

    // The listing (of a wallet that has stored a block, as a scanned one has).
    w.dir.exec("INSERT INTO blocks (height, hash, time, velmont_tree) VALUES (200, x'" + std::string(64, 'a') +
               "', 0, x'00');");
    auto pooled = database::get_connection(w.dir.db());
    ASSERT_TRUE(pooled.ok());
    const std::string listed = text_of(z_listtransactions(*pooled.value(), {}));
    EXPECT_NE(listed.find(std::string("\"expired_unmined\":false,\"failed\":") + (c.freed ? "true" : "false")),
              std::string::npos)
        << listed;

    if (c.freed) {
      // A following send may take the same inputs, and the node takes it.
      const std::string again = send();
      EXPECT_NE(again.find("\"status\":\"success\""), std::string::npos) << again;
      EXPECT_FALSE(sent_inputs.empty());
      for (const auto& in : sent_inputs) EXPECT_EQ(std::count(before.begin(), before.end(), in), 1);
    }
  }
}

// external.broadcast = false: built and stored, nothing sent, `broadcast` false.
TEST(SendMany, BroadcastOffStoresAndSendsNothing) {
  SendWallet w;
  auto config = config::KirrowConfig::default_config();
  config.external.broadcast = false;
  config.builder.limits.tesmara_actions = 7;
  auto client = std::make_shared<const kirrow_chain::ValidatorRpcClient>(
      kirrow_chain::ValidatorRpcClient::create("127.0.0.1:1", std::nullopt, std::nullopt, std::nullopt));
  const auto state = send_rpc_state(w.state->base, w.queue, w.ks, config, client);
  EXPECT_EQ(state->builder.limits.tesmara_actions, std::optional<std::uint16_t>(7));
  EXPECT_FALSE(state->broadcast.broadcast);
  w.mutable_state->broadcast.broadcast = false;
  const std::string answer =
      text_of(w.call("z_sendmany", params(w.taddr(), one(w.own_tesmara(), "0.25"), ",1,null,\"AllowRevealedSenders\"")));
  ASSERT_EQ(answer.substr(0, 6), "\"opid-") << answer;
  const std::string status = w.finished(answer.substr(1, 41));
  EXPECT_NE(status.find("\"broadcast\":false}"), std::string::npos) << status;
  EXPECT_NE(status.find("\"status\":\"success\""), std::string::npos) << status;
  EXPECT_TRUE(w.broadcasts().empty());
  EXPECT_EQ(w.dir.rows("SELECT COUNT(*) FROM transactions WHERE raw IS NOT NULL"), std::vector<std::string>{"1"});
}

TEST(ShieldCoinbase, RefusalsComeInStepOrder) {
  SendWallet w;
  const std::string to = w.own_tesmara();
  const std::string uuid = account_uuid_text(w.account);
  struct Case {
    const char* name;
    std::string params;
    std::string expected;
  };
  const Case cases[] = {
      {"fee", "[\"*\",\"bad\",0]", "error -8 Kirrow always calculates fees internally; the fee field must be null."},
      {"bad toaddress before the wildcard", "[\"*\",\"bad\"]", "error -8 Invalid parameter, unknown address format: bad"},
      {"toaddress of another network: the proposal refuses it",
       "[\"" + uuid + "\",\"" + tesmara_address(w.ufvk, dravo_protocol::NetworkType::Main) + "\"]",
       "error -4 Failed to propose shielding transaction: An error occurred decoding the address from a payment "
       "request: Address is for Main but we expected Regtest."},
      {"bad memo", "[\"*\",\"" + to + "\",null,null,\"0g\"]",
       "error -8 Invalid parameter, expected memo data in hexadecimal format."},
      {"wildcard", "[\"*\",\"" + to + "\"]", "error -8 Invalid `fromaddress`: the `\"*\"` wildcard"},
      {"shielded fromaddress", "[\"" + to + "\",\"" + to + "\"]",
       "error -5 Invalid `fromaddress`: only transparent addresses are accepted"},
      {"neither", "[\"nonsense\",\"" + to + "\"]",
       "error -8 Invalid `fromaddress`: expected a wallet-owned transparent address or an account UUID, got \"nonsense\""},
      {"full privacy", "[\"" + uuid + "\",\"" + to + "\",null,null,null,\"FullPrivacy\"]",
       "error -8 Invalid privacy_policy \"FullPrivacy\" for z_shieldcoinbase: "},
      {"address of no account", "[\"" + p2pkh_text(9) + "\",\"" + to + "\"]",
       "error -5 Transparent address is not owned by any account in this wallet"},
  };
  for (const auto& c : cases) {
    const std::string got = text_of(w.call("z_shieldcoinbase", c.params));
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.name << ": " << got;
  }
  w.ks->lock();
  EXPECT_EQ(text_of(w.call("z_shieldcoinbase", "[\"" + uuid + "\",\"" + to + "\"]")), "error -13 Wallet is locked");
  EXPECT_EQ(w.queue->size(), 0u);
}

// A wallet that knows no scanned height to anchor at has nothing to propose from, whatever it holds.
TEST(ShieldCoinbase, AWalletWithoutScannedBlocksMustScanFirst) {
  SendWallet w(10, /*funded=*/false);
  std::array<std::uint8_t, 32> coinbase{};
  coinbase.fill(0xcc);
  w.receive(coinbase, 0, 50, 0, SendWallet::kCoinbase, 200);
  EXPECT_EQ(text_of(w.call("z_shieldcoinbase", "[\"" + w.taddr() + "\",\"" + w.own_tesmara() + "\"]")),
            "error -4 Failed to propose shielding transaction: Must scan blocks first");
  EXPECT_EQ(w.queue->size(), 0u);
}

TEST(ShieldCoinbase, AccountCoinbaseIntoTesmaraIsShieldedAndBroadcast) {
  SendWallet w;
  auto r = w.call("z_shieldcoinbase", "[\"" + account_uuid_text(w.account) + "\",\"" + w.own_tesmara() + "\"]");
  const std::string answer = text_of(r);
  const std::string expected =
      "{\"remainingUTXOs\":0,\"remainingValue\":0.00000000,\"shieldingUTXOs\":1,\"shieldingValue\":6.25000000,";
  ASSERT_EQ(answer.substr(0, expected.size()), expected) << answer;
  const auto at = answer.find("\"opid\":\"");
  ASSERT_NE(at, std::string::npos);
  const std::string opid = answer.substr(at + 8, 41);
  const std::string status = w.finished(opid);
  EXPECT_NE(status.find("\"status\":\"success\""), std::string::npos) << status;
  EXPECT_NE(status.find("\"params\":{\"fromaddress\":\"" + account_uuid_text(w.account) + "\",\"limit\":null,\"toaddress\""),
            std::string::npos)
      << status;
  const auto txs = w.broadcast_transactions();
  ASSERT_EQ(txs.size(), 1u);
  EXPECT_EQ(node_refusals(txs[0], SendWallet::kCoinbase, w.transparent, 2), std::vector<std::string>{});
  // The operation's end gave back the request's hold on its input; nothing was ever held in the file.
  EXPECT_TRUE(held_now(w).empty());
  EXPECT_EQ(w.dir.rows("SELECT COUNT(*) FROM transparent_received_outputs WHERE lock_owner IS NOT NULL"),
            std::vector<std::string>{"0"});
}

// A full queue refuses a shielding before anything is read or held, even one whose fee would be refused.
TEST(ShieldCoinbase, ARefusedAdmissionReleasesItsInputs) {
  SendWallet w(/*queue_limit=*/1);
  std::promise<void> release;
  auto gate = release.get_future().share();
  ASSERT_TRUE(w.queue->add(std::nullopt, [gate]() -> OperationResult {
                gate.wait();
                return JsonValue();
              }).ok());
  EXPECT_EQ(text_of(w.call("z_shieldcoinbase", "[\"" + w.taddr() + "\",\"" + w.own_tesmara() + "\"]")).substr(0, 9),
            "error -7 ");
  EXPECT_TRUE(held_now(w).empty());
  EXPECT_EQ(text_of(w.call("z_shieldcoinbase", "[\"*\",\"bad\",0]")).substr(0, 9), "error -7 ");
  release.set_value();
}

// The coinbase output is held by another request whose transaction is not yet built: the shielding
// finds nothing to shield and nothing is queued; the other request's hold stays until it ends.
TEST(ShieldCoinbase, AnInputHeldByAnotherRequestIsLeftOut) {
  SendWallet w;
  std::promise<void> release;
  auto gate = release.get_future().share();
  for (int i = 0; i < 2; ++i)  // both workers busy
    ASSERT_TRUE(w.queue->add(std::nullopt, [gate]() -> OperationResult {
                  gate.wait();
                  return JsonValue();
                }).ok());
  const std::string request = "[\"" + w.taddr() + "\",\"" + w.own_tesmara() + "\"]";
  const std::string first = text_of(w.call("z_shieldcoinbase", request));
  const auto at = first.find("\"opid\":\"");
  if (at == std::string::npos) release.set_value();
  ASSERT_NE(at, std::string::npos) << first;
  const auto held = held_now(w);
  EXPECT_EQ(held.outpoints.size(), 1u);
  const std::size_t queued = w.queue->size();
  const std::string second = text_of(w.call("z_shieldcoinbase", request));
  EXPECT_EQ(second.rfind("error -4 Failed to propose shielding transaction: Insufficient balance (have 0", 0), 0u)
      << second;
  EXPECT_EQ(w.queue->size(), queued);
  EXPECT_EQ(held_now(w).outpoints, held.outpoints);
  release.set_value();
  const std::string status = w.finished(first.substr(at + 8, 41));
  EXPECT_NE(status.find("\"status\":\"success\""), std::string::npos) << status;
  EXPECT_TRUE(held_now(w).empty());
}

// Coinbase outputs of `values` dribs to the account's first transparent receiver, each the coinbase
// (transaction index 0) of its own block below the tip of 200.
void receive_coinbase(SendWallet& w, const std::vector<std::uint64_t>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::array<std::uint8_t, 32> txid{};
    txid[0] = 0xC0;
    txid[1] = static_cast<std::uint8_t>(i >> 8);
    txid[2] = static_cast<std::uint8_t>(i);
    w.receive(txid, 0, 50, 0, values[i], 200);
  }
  w.checkpoint_empty_trees(190);
}

// `limit` takes the highest-valued outputs; the answer counts what it left behind.
TEST(ShieldCoinbase, LimitShieldsTheLargestOutputsAndCountsTheRest) {
  SendWallet w(10, /*funded=*/false);
  receive_coinbase(w, {500'000'000, 900'000'000, 700'000'000});
  const std::string answer =
      text_of(w.call("z_shieldcoinbase", "[\"" + w.taddr() + "\",\"" + w.own_tesmara() + "\",null,1]"));
  const std::string expected =
      "{\"remainingUTXOs\":2,\"remainingValue\":12.00000000,\"shieldingUTXOs\":1,\"shieldingValue\":9.00000000,";
  ASSERT_EQ(answer.substr(0, expected.size()), expected) << answer;
  const auto at = answer.find("\"opid\":\"");
  ASSERT_NE(at, std::string::npos);
  const std::string status = w.finished(answer.substr(at + 8, 41));
  EXPECT_NE(status.find("\"params\":{\"fromaddress\":\"" + w.taddr() + "\",\"limit\":1,"), std::string::npos) << status;
}

// More than 400 selected outputs without a `limit` are warned about; a `limit` the selection stays under is
// not. The locked key store refuses both calls after the warning, so nothing is built.
TEST(ShieldCoinbase, ManyOutputsWithoutALimitAreWarnedAbout) {
  SendWallet w(/*queue_limit=*/1, /*funded=*/false);
  receive_coinbase(w, std::vector<std::uint64_t>(401, 100'000'000));
  w.ks->lock();
  const std::string warning =
      "z_shieldcoinbase: proposal selected 401 coinbase UTXOs, which exceeds the soft warning threshold of 400. The "
      "resulting transaction may exceed network/mempool size limits at broadcast time. If broadcast fails, retry with "
      "a `limit` parameter to shield in smaller batches.";
  const std::string base = "[\"" + w.taddr() + "\",\"" + w.own_tesmara() + "\"";
  for (const auto& [rest, warned] : {std::pair<std::string, bool>{"]", true}, {",null,1000]", false}}) {
    ::kirrow_core::json_rpc::testing::ScopedCapture log;
    EXPECT_EQ(text_of(w.call("z_shieldcoinbase", base + rest)), "error -13 Wallet is locked") << rest;
    std::size_t warnings = 0;
    for (const auto& e : log->events())
      if (e.level == platform::log::Level::Warn && e.message == warning) ++warnings;
    EXPECT_EQ(warnings, warned ? 1u : 0u) << rest;
  }
  EXPECT_EQ(w.queue->size(), 0u);
}

}  // namespace send_methods_test
}  // namespace kirrow_core::json_rpc::send::testing
