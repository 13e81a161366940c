// A private payment's carrier sent to a real regtest `norlad`: the seed's Harvenel receiver is the miner,
// a coinbase note becomes the carrier's fee note, the zAVI side is a wallet state made in process (regtest
// applies no zAVI rules: the payload is opaque data to it), and the node relays data carriers as large as
// a private payload. The node's standard-script rule still refuses it: the carrier pushes the whole
// payload in one push, and the node's null-data template takes no push above 520 bytes, so no private
// payload (9,163 bytes at least) can be relayed. What was sent is checked in process instead.
#include <gtest/gtest.h>

#include "dravo_keys/address.hpp"
#include "norla_chain/block/block.hpp"
#include "platform/test_support/norlad_process.hpp"
#include "regtest_rpc_test.hpp"
#include "platform/json.hpp"
#include "private_payment_fixture_test.hpp"
#include "tesmara/action_encryption.hpp"

namespace zavi_engine {
namespace private_payment_regtest_test {

using namespace norlad_process;
using platform::json::JsonValue;
using testing::Wallet;

using testing::rpc;

// The wallet's coinbase note of block 1 as a fee-note record with the tree's leaf.
void take_mined_fee_notes(const RunPlace& place, const tesmara::FullViewingKey& fvk, Wallet& w) {
  std::vector<std::vector<std::uint8_t>> records;
  std::vector<tesmara::MerkleHashTesmara> leaves;
  {
    const std::uint32_t height = 1;
    const auto hex = rpc(place, "getblock", "[\"" + std::to_string(height) + "\",0]").result.string;
    auto parsed = norla_chain::block::block_from_bytes(platform::hex_decode(hex).value());
    ASSERT_TRUE(parsed.ok());
    const auto& coinbase = parsed->transactions.front()->data();
    ASSERT_TRUE(coinbase.harvenel_bundle);
    for (const auto& a : coinbase.harvenel_bundle->actions()) {
      const tesmara::ActionOutputView view{a.nf, a.cmx, a.ephemeral_key, a.enc_ciphertext, a.out_ciphertext, a.cv_net};
      auto seen = tesmara::try_note_decryption(tesmara::NoteVersion::V2, fvk.ivk(), view);
      ASSERT_TRUE(seen);
      carrier::FeeInputRecord r;
      r.nullifier = fvk.nullifier(seen->note).to_bytes();
      r.value = r.note_value = seen->note.value.inner();
      r.recipient = seen->note.recipient.to_raw_bytes();
      r.rho = seen->note.rho.to_bytes();
      r.rseed = seen->note.rseed.as_bytes();
      r.note_version = static_cast<std::uint8_t>(seen->note.version);
      r.position = static_cast<std::uint32_t>(leaves.size());
      records.push_back(carrier::encode_fee_input_record(r));
      leaves.push_back(*tesmara::MerkleHashTesmara::from_bytes(a.cmx).to_optional());
    }
  }
  w.state.fee_notes = std::move(records);
  tidy_fee_notes(w.state);
  w.state.brelm_tree = std::make_shared<const carrier::LeafListTree>(std::move(leaves));
}

TEST(PrivatePaymentRegtest, TheNodeRefusesTheCarrierForItsOnePushPayload) {
  Wallet w = testing::make_wallet(0x52);
  w.add_note(80'000);
  const tesmara::FullViewingKey fvk = brelm_token_primitives::account_keys_from_secret(w.seed).value();
  dravo_keys::UnifiedAddress unified;
  unified.tesmara = fvk.address_at(tesmara::DiversifierIndex{}, tesmara::TesmaraKeyScope::External);
  dravo_protocol::WalletNetwork::RegtestHeights heights;
  heights.fill(1u);
  RunPlace place;
  Env env = place.overrides();
  env.push_back({"NORLA_MINING__MINER_ADDRESS",
                 dravo_keys::encode_address_string(unified, dravo_protocol::WalletNetwork::regtest(heights))});
  env.push_back({"NORLA_MEMPOOL__MAX_DATACARRIER_BYTES", "40000"});
  Process node({"-c", (kConfigDir / "regtest.toml").string(), "start"}, child_environment(place.dir.path(), env));
  ASSERT_TRUE(node.wait_for(kStarted, kStartTimeout)) << node.output();
  // One block: the payment's fee takes one note, and each shielded reward costs the node a proof.
  ASSERT_EQ(rpc(place, "generate", "[1]").result.array.size(), 1u);
  take_mined_fee_notes(place, fvk, w);
  ASSERT_FALSE(w.state.fee_notes.empty());

  // The payment at the node's height: preview, then the build confirming its review.
  Request r = testing::payment(RequestOp::Preview, RequestMode::Private, 30'000, testing::shielded_address(0x62));
  r.height = 1;
  r.expiry_height = 20;
  const Bytes32 tip = testing::filled(0x77);
  auto quote = private_pool::run_private_payment(r, w.state, w.seed, RequestMode::Private, 1, tip, std::nullopt,
                                                 w.services());
  ASSERT_TRUE(quote.ok()) << quote.error().message();
  const std::string review = quote->find("review_id")->string;
  r.op = RequestOp::Build;
  r.expected_review = review;
  auto built = private_pool::run_private_payment(r, w.state, w.seed, RequestMode::Private, 1, tip,
                                                 parse_hex32(review).value(), w.services());
  ASSERT_TRUE(built.ok()) << built.error().message();
  const std::string raw = built->find("raw")->string;
  const std::string txid = built->find("txid")->string;

  const auto sent = rpc(place, "sendrawtransaction", "[\"" + raw + "\"]");
  EXPECT_NE(sent.error.find("transaction scriptPubKey is non-standard"), std::string::npos) << sent.error;
  EXPECT_TRUE(rpc(place, "getrawmempool").result.array.empty());

  // What was sent: a strict carrier whose Harvenel bundle pays the quoted fee and whose payload's bundle
  // verifies for the payload's own public effects.
  auto tx = carrier::read_strict(platform::hex_decode(raw).value());
  ASSERT_TRUE(tx.ok()) << tx.error().message();
  EXPECT_EQ(tx->hash().to_hex(), txid);
  auto terms = carrier::check_carrier_shape(tx.value());
  ASSERT_TRUE(terms.ok()) << terms.error().message();
  EXPECT_EQ(terms->fee, quote->find("fee_units")->uint);
  auto found = brelm_zavi::find_private_pool_push(tx->data().transparent_bundle->vout.front().script_pubkey);
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_EQ((*found)->fee, terms->fee);
  EXPECT_TRUE(brelm_token_primitives::verify_btc_spend(
                  (*found)->proof, brelm_zavi::public_effects_hash(**found, private_pool::private_pool_policy_id()))
                  .ok());
  EXPECT_EQ(node.stop(SIGINT), 0) << node.output();
}

}  // namespace private_payment_regtest_test
}  // namespace zavi_engine
