// Brelm payments on a real regtest `norlad`: the node pays its coinbase to the wallet's Harvenel receiver;
// a "private" payment spends those notes, an "unshield" payment sends BRELM to the wallet's own tm
// address, and a "shield" payment through the real binary spends that output back into the pool. Each
// "brelm-build" transaction is sent with `sendrawtransaction`, checked by the node's verifiers (a flipped
// proof byte is refused), mined with `generate` and read back; a build confirmed against a wallet that
// has moved on is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "dravo_keys/address.hpp"
#include "dravo_primitives/serialize.hpp"
#include "engine_process.hpp"
#include "norla_chain/block/block.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "platform/test_support/norlad_process.hpp"
#include "platform/hex.hpp"
#include "platform/json.hpp"
#include "pool_transfer_fixture.hpp"
#include "tesmara/action_encryption.hpp"

namespace zavi_engine {
namespace brelm_payment_regtest_test {

using namespace norlad_process;
using namespace zavi_engine::testing;
using platform::json::JsonValue;
using platform::json::json_array;
using platform::json::json_string;
using platform::json::json_uint;

std::string rpc_error(const RunPlace& place, const std::string& method, const std::string& params) {
  const std::string answer = rpc_call(place.rpc_port, place.cookie_dir() / ".cookie", method, params);
  const auto body_at = answer.find("\r\n\r\n");
  if (body_at == std::string::npos) return "no answer";
  auto parsed = platform::json::parse_json(std::string_view(answer).substr(body_at + 4));
  if (!parsed.ok()) return "not JSON";
  const auto* e = parsed->find("error");
  if (e == nullptr || e->is_null()) return {};
  const auto* m = e->find("message");
  return m != nullptr ? m->string : "error without message";
}

norla_chain::block::Block block_at(const RunPlace& place, std::uint32_t height) {
  const auto hex = rpc_result(place, "getblock", "[\"" + std::to_string(height) + "\",0]");
  auto bytes = platform::hex_decode(hex.string);
  if (!bytes.ok()) throw std::runtime_error("getblock did not answer hex");
  auto block = norla_chain::block::block_from_bytes(*bytes);
  if (!block.ok()) throw std::runtime_error("getblock answered a block that does not parse");
  return std::move(block).value();
}

std::string harvenel_root_at(const RunPlace& place, std::uint32_t height) {
  const auto state = rpc_result(place, "z_gettreestate", "[\"" + std::to_string(height) + "\"]");
  const auto* pool = state.find("harvenel");
  const auto* commitments = pool != nullptr ? pool->find("commitments") : nullptr;
  const auto* root = commitments != nullptr ? commitments->find("finalRoot") : nullptr;
  return root != nullptr ? root->string : std::string();
}

dravo_protocol::WalletNetwork regtest_network() {
  dravo_protocol::WalletNetwork::RegtestHeights heights;
  heights.fill(1u);
  return dravo_protocol::WalletNetwork::regtest(heights);
}

std::string line_of(const JsonValue& v) {
  platform::json::JsonWriter w;
  w.value(v);
  return w.str() + "\n";
}

JsonValue with(JsonValue request, std::vector<std::pair<std::string, JsonValue>> more) {
  for (auto& [k, v] : more) {
    auto it = std::find_if(request.object.begin(), request.object.end(), [&](const auto& m) { return m.first == k; });
    if (it != request.object.end()) it->second = std::move(v);
    else request.object.emplace_back(std::move(k), std::move(v));
  }
  return request;
}

// The wallet as a signing session would hold it: every Harvenel leaf of the chain in order, and the
// notes of the wallet's keys that are not spent, in the session's order.
struct ChainWallet {
  std::vector<std::uint8_t> seed = wallet_seed(21);
  tesmara::FullViewingKey fvk = wallet_fvk(seed);
  ListedTree tree;
  std::vector<brelm_payment::SessionNote> notes;
  std::vector<std::uint64_t> received;  // values of the notes found in the last block taken in

  void take_block(const norla_chain::block::Block& block) {
    received.clear();
    for (const auto& tx : block.transactions) {
      if (!tx->data().harvenel_bundle) continue;
      for (const auto& a : tx->data().harvenel_bundle->actions()) {
        const auto position = static_cast<std::uint32_t>(tree.leaves.size());
        tree.leaves.push_back(*tesmara::MerkleHashTesmara::from_bytes(a.cmx).to_optional());
        // A spent note leaves the session.
        std::erase_if(notes, [&](const auto& n) { return n.id == a.nf; });
        const tesmara::ActionOutputView view{a.nf, a.cmx, a.ephemeral_key, a.enc_ciphertext, a.out_ciphertext, a.cv_net};
        for (auto scope : {tesmara::TesmaraKeyScope::External, tesmara::TesmaraKeyScope::Internal}) {
          auto n = tesmara::try_note_decryption(tesmara::NoteVersion::V2, fvk.scoped_ivk(scope), view);
          if (!n) continue;
          notes.push_back({fvk.nullifier(n->note).to_bytes(), n->note.value.inner(), n->note, position});
          received.push_back(n->note.value.inner());
        }
      }
    }
    std::stable_sort(notes.begin(), notes.end(),
                     [](const auto& a, const auto& b) { return a.value != b.value ? a.value > b.value : a.id < b.id; });
  }
  brelm_payment::WalletSession session() const { return {notes, &tree}; }
};

// The example configuration's transparent miner address (the all-zero key hash): a block paying it
// carries no shielded reward for the node to prove.
constexpr std::string_view kNobodysAddress = "tm9iMLAuYMzJ6jtFLcA7rzUmfreGuKvr7Ma";

// Sends the raw transaction, mines it (in a block paying `miner`, or the node's miner address when empty)
// and checks it is in the block; returns the mined height.
std::uint32_t send_and_mine(const RunPlace& place, const JsonValue& built, std::string_view miner = {}) {
  const std::string txid = built.find("txid")->string;
  const std::string raw = built.find("raw")->string;
  EXPECT_EQ(rpc_result(place, "sendrawtransaction", "[\"" + raw + "\"]").string, txid);
  const auto pool = rpc_result(place, "getrawmempool");
  EXPECT_TRUE(std::any_of(pool.array.begin(), pool.array.end(), [&](const JsonValue& v) { return v.string == txid; }));
  if (miner.empty()) {
    EXPECT_EQ(rpc_result(place, "generate", "[1]").array.size(), 1u);
  } else {
    EXPECT_EQ(rpc_result(place, "generatetoaddress", "[1,\"" + std::string(miner) + "\"]").array.size(), 1u);
  }
  EXPECT_TRUE(rpc_result(place, "getrawmempool").array.empty());
  EXPECT_EQ(rpc_result(place, "getrawtransaction", "[\"" + txid + "\",0]").string, raw);
  const auto verbose = rpc_result(place, "getrawtransaction", "[\"" + txid + "\",1]");
  const auto* height = verbose.find("height");
  return height != nullptr ? static_cast<std::uint32_t>(height->uint) : 0;
}

// The request for the chain's current tip.
JsonValue tip_request(const RunPlace& place, std::uint32_t height, std::vector<std::pair<std::string, JsonValue>> more) {
  const std::string tip = rpc_result(place, "getbestblockhash").string;
  auto r = payment_request({{"height", json_uint(height)}, {"tip", json_string(tip)}, {"expiry_height", json_uint(height + 40)}});
  return with(std::move(r), std::move(more));
}

TEST(BrelmPaymentRegtest, PrivateUnshieldAndShieldPaymentsAreAcceptedAndMined) {
  ChainWallet w;
  const auto raw_receiver = brelm_token_primitives::token_receiver_from_secret(w.seed).value();
  dravo_keys::UnifiedAddress miner;
  miner.tesmara = tesmara::TesmaraAddress::from_raw_bytes(raw_receiver);
  MiningNode node(dravo_keys::encode_address_string(miner, regtest_network()));
  ASSERT_TRUE(node.process->wait_for(kStarted, kStartTimeout)) << node.process->output();

  // Two coinbase notes to the wallet's receiver.
  ASSERT_EQ(rpc_result(node.place, "generate", "[2]").array.size(), 2u);
  for (std::uint32_t h : {1u, 2u}) w.take_block(block_at(node.place, h));
  ASSERT_EQ(w.notes.size(), 2u);
  ASSERT_EQ(harvenel_root_at(node.place, 2), platform::hex_encode(w.tree.root()->to_bytes()));
  const std::uint64_t reward = w.notes[0].value;

  // "private": 100,000 drib to another wallet, change back to this one.
  const std::string payee = receiver_text(wallet_seed(22));
  const JsonValue private_preview = tip_request(node.place, 2, {{"units", json_uint(100'000)}, {"to", json_string(payee)}});
  auto quote = brelm_payment::run_brelm_payment(private_preview, w.seed, w.session());
  ASSERT_TRUE(quote.ok()) << quote.error().message();
  EXPECT_EQ(quote->find("fee_units")->uint, 2000u);
  EXPECT_EQ(quote->find("change")->uint, reward - 102'000);
  const JsonValue review = *quote->find("review_id");
  const JsonValue private_build = with(private_preview, {{"op", json_string("brelm-build")}, {"expected_review", review}});
  auto built = brelm_payment::run_brelm_payment(private_build, w.seed, w.session());
  ASSERT_TRUE(built.ok()) << built.error().message();
  EXPECT_EQ(built->find("review_id")->string, review.string);
  // The node's verifiers check the proof: one flipped proof byte and the transaction is refused.
  {
    auto raw = platform::hex_decode(built->find("raw")->string).value();
    auto tx = dravo_primitives::read_transaction(raw, dravo_primitives::BranchId::Nu7);
    ASSERT_TRUE(tx.ok());
    const auto& proof = tx->data().harvenel_bundle->authorization().proof;
    const auto at = std::search(raw.begin(), raw.end(), proof.begin(), proof.end());
    ASSERT_NE(at, raw.end());
    *(at + static_cast<std::ptrdiff_t>(proof.size() / 2)) ^= 0x01;
    const std::string refused = rpc_error(node.place, "sendrawtransaction", "[\"" + platform::hex_encode(raw) + "\"]");
    EXPECT_NE(refused.find("Vird2 proof verification failed"), std::string::npos) << refused;
    EXPECT_TRUE(rpc_result(node.place, "getrawmempool").array.empty());
  }
  EXPECT_EQ(send_and_mine(node.place, *built), 3u);
  // The same transaction again: its nullifier is in the chain now.
  EXPECT_FALSE(rpc_error(node.place, "sendrawtransaction", "[\"" + built->find("raw")->string + "\"]").empty());
  w.take_block(block_at(node.place, 3));
  EXPECT_EQ(harvenel_root_at(node.place, 3), platform::hex_encode(w.tree.root()->to_bytes()));
  // The new coinbase note and the change came in; the spent note left.
  EXPECT_EQ(w.notes.size(), 3u);
  EXPECT_NE(std::find(w.received.begin(), w.received.end(), reward - 102'000), w.received.end());
  // The confirmed build, run again once the wallet has moved on, builds nothing.
  EXPECT_EQ(brelm_payment::run_brelm_payment(private_build, w.seed, w.session()).error().message(), "BRELM review changed");

  // "unshield": 50,000 drib to the wallet's own tm address.
  const auto owner = derive_owner_keys(w.seed).value()[0].hash;
  const JsonValue unshield_preview =
      tip_request(node.place, 3, {{"mode", json_string("unshield")}, {"to", json_string(tm_address(owner))}, {"units", json_uint(50'000)}});
  auto unshield_quote = brelm_payment::run_brelm_payment(unshield_preview, w.seed, w.session());
  ASSERT_TRUE(unshield_quote.ok()) << unshield_quote.error().message();
  auto unshield = brelm_payment::run_brelm_payment(
      with(unshield_preview, {{"op", json_string("brelm-build")}, {"expected_review", *unshield_quote->find("review_id")}}), w.seed,
      w.session());
  ASSERT_TRUE(unshield.ok()) << unshield.error().message();
  // The wallet's notes are not counted from here on: the next blocks pay no shielded reward to prove.
  EXPECT_EQ(send_and_mine(node.place, *unshield, kNobodysAddress), 4u);
  w.take_block(block_at(node.place, 4));
  const auto unshield_block = block_at(node.place, 4);
  ASSERT_EQ(unshield_block.transactions.size(), 2u);
  const auto& paid_out = unshield_block.transactions[1]->data().transparent_bundle->vout;
  ASSERT_EQ(paid_out.size(), 1u);
  EXPECT_EQ(paid_out[0].value, 50'000u);

  // "shield" through the real binary: that output back into the pool, change to the tm address.
  const JsonValue coin = coin_json(unshield->find("txid")->string, 0, 50'000);
  const JsonValue shield_preview = tip_request(node.place, 4, {{"mode", json_string("shield")},
                                                               {"to", json_string(receiver_text(w.seed))},
                                                               {"units", json_uint(40'000)},
                                                               {"inputs", json_array({coin})}});
  const std::string seed_bytes(w.seed.begin(), w.seed.end());
  const EngineRun preview_run = run_engine({}, line_of(shield_preview) + seed_bytes);
  ASSERT_EQ(preview_run.status, 0) << preview_run.err;
  auto shield_quote = platform::json::parse_json(preview_run.out);
  ASSERT_TRUE(shield_quote.ok());
  EXPECT_EQ(shield_quote->find("change")->uint, 7'000u);
  const JsonValue shield_review = *shield_quote->find("review_id");
  const EngineRun build_run = run_engine(
      {}, line_of(with(shield_preview, {{"op", json_string("brelm-build")}, {"expected_review", shield_review}})) + seed_bytes);
  ASSERT_EQ(build_run.status, 0) << build_run.err;
  auto shield = platform::json::parse_json(build_run.out);
  ASSERT_TRUE(shield.ok());
  EXPECT_EQ(shield->find("review_id")->string, shield_review.string);
  EXPECT_EQ(send_and_mine(node.place, *shield, kNobodysAddress), 5u);
  w.take_block(block_at(node.place, 5));
  EXPECT_NE(std::find(w.received.begin(), w.received.end(), 40'000u), w.received.end());
  const auto shield_block = block_at(node.place, 5);
  ASSERT_EQ(shield_block.transactions.size(), 2u);
  const auto& change_out = shield_block.transactions[1]->data().transparent_bundle->vout;
  ASSERT_EQ(change_out.size(), 1u);
  EXPECT_EQ(change_out[0].value, 7'000u);
  EXPECT_EQ(harvenel_root_at(node.place, 5), platform::hex_encode(w.tree.root()->to_bytes()));
}

}  // namespace brelm_payment_regtest_test
}  // namespace zavi_engine
