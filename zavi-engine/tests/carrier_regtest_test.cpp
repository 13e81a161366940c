// Fee carriers sent to a real regtest `norlad`: the wallet seed's Harvenel receiver is the miner, the
// coinbase notes become fee notes, and carriers built from them go to `sendrawtransaction`: a plain-push
// carrier is mined; a zAVI transfer carrier is held back by the node's data-carrier size rule unless the
// node is configured to relay larger carriers.
#include <gtest/gtest.h>

#include "carrier_fixture_test.hpp"
#include "dravo_keys/address.hpp"
#include "norla_chain/block/block.hpp"
#include "platform/test_support/norlad_process.hpp"
#include "regtest_rpc_test.hpp"
#include "platform/hex.hpp"
#include "platform/json.hpp"
#include "tesmara/action_encryption.hpp"
#include "zavi_engine/carrier.hpp"
#include "zavi_engine/envelope.hpp"
#include "zavi_engine/fee_provider.hpp"

namespace zavi_engine {
namespace carrier_regtest_test {

using namespace norlad_process;
using platform::json::JsonValue;

using testing::rpc;

dravo_protocol::WalletNetwork regtest() {
  dravo_protocol::WalletNetwork::RegtestHeights heights;
  heights.fill(1u);
  return dravo_protocol::WalletNetwork::regtest(heights);
}

// The coinbase notes of blocks 1 and 2, opened with the wallet's key, as fee-note records at their tree
// positions with the tree's leaves.
struct FeeNotes {
  std::vector<std::vector<std::uint8_t>> records;
  std::vector<tesmara::MerkleHashTesmara> leaves;
};
FeeNotes mined_fee_notes(const RunPlace& place, const tesmara::FullViewingKey& fvk) {
  FeeNotes out;
  for (std::uint32_t height : {1u, 2u}) {
    const auto hex = rpc(place, "getblock", "[\"" + std::to_string(height) + "\",0]").result.string;
    auto parsed = norla_chain::block::block_from_bytes(platform::hex_decode(hex).value());
    EXPECT_TRUE(parsed.ok());
    if (!parsed.ok()) return out;
    const auto& coinbase = parsed->transactions.front()->data();
    EXPECT_TRUE(coinbase.harvenel_bundle);
    if (!coinbase.harvenel_bundle) return out;
    for (const auto& a : coinbase.harvenel_bundle->actions()) {
      const tesmara::ActionOutputView view{a.nf, a.cmx, a.ephemeral_key, a.enc_ciphertext, a.out_ciphertext, a.cv_net};
      auto seen = tesmara::try_note_decryption(tesmara::NoteVersion::V2, fvk.ivk(), view);
      EXPECT_TRUE(seen);
      if (!seen) return out;
      carrier::FeeInputRecord r;
      r.nullifier = fvk.nullifier(seen->note).to_bytes();
      r.value = r.note_value = seen->note.value.inner();
      r.recipient = seen->note.recipient.to_raw_bytes();
      r.rho = seen->note.rho.to_bytes();
      r.rseed = seen->note.rseed.as_bytes();
      r.note_version = static_cast<std::uint8_t>(seen->note.version);
      r.position = static_cast<std::uint32_t>(out.leaves.size());
      out.records.push_back(carrier::encode_fee_input_record(r));
      out.leaves.push_back(*tesmara::MerkleHashTesmara::from_bytes(a.cmx).to_optional());
    }
  }
  return out;
}

TEST(CarrierRegtest, CarriersBuiltFromMinedNotesMeetTheNode) {
  const auto seed = testing::byte_seed(0x51);
  const tesmara::FullViewingKey fvk = brelm_token_primitives::account_keys_from_secret(seed).value();
  const auto address = fvk.address_at(tesmara::DiversifierIndex{}, tesmara::TesmaraKeyScope::External);
  dravo_keys::UnifiedAddress unified;
  unified.tesmara = address;
  RunPlace place;
  Env env = place.overrides();
  env.push_back({"NORLA_MINING__MINER_ADDRESS", dravo_keys::encode_address_string(unified, regtest())});
  Process node({"-c", (kConfigDir / "regtest.toml").string(), "start"}, child_environment(place.dir.path(), env));
  ASSERT_TRUE(node.wait_for(kStarted, kStartTimeout)) << node.output();
  ASSERT_EQ(rpc(place, "generate", "[2]").result.array.size(), 2u);

  const FeeNotes mined = mined_fee_notes(place, fvk);
  ASSERT_EQ(mined.records.size(), 2u);
  const carrier::LeafListTree tree(mined.leaves);

  // A carrier of a plain push: accepted, mined, and read back as the carrier it was built as.
  const std::vector<std::uint8_t> plain_script = {0x6a, 0x04, 'n', 'o', 't', 'e'};
  auto plain = carrier::build_carrier(seed, &tree, std::span(mined.records).first(1), 100'000, 20, plain_script);
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  const std::string txid = carrier::read_strict(plain.value())->hash().to_hex();
  const auto sent = rpc(place, "sendrawtransaction", "[\"" + platform::hex_encode(plain.value()) + "\"]");
  EXPECT_EQ(sent.error, "");
  EXPECT_EQ(sent.result.string, txid);
  // Each shielded reward costs the node a proof: the block that mines the carrier pays a transparent
  // address (the example configuration's, the all-zero key hash).
  ASSERT_EQ(rpc(place, "generatetoaddress", "[1,\"tm9iMLAuYMzJ6jtFLcA7rzUmfreGuKvr7Ma\"]").result.array.size(), 1u);
  EXPECT_TRUE(rpc(place, "getrawmempool").result.array.empty());
  const auto mined_tx = rpc(place, "getrawtransaction", "[\"" + txid + "\",1]").result;
  ASSERT_NE(mined_tx.find("height"), nullptr);
  EXPECT_EQ(mined_tx.find("height")->uint, 3u);
  auto terms = carrier::check_provided_carrier(plain.value(), plain_script);
  ASSERT_TRUE(terms.ok() && terms.value());
  EXPECT_EQ(terms.value()->fee, 100'000u);

  // A zAVI transfer carrier from the other note: the node's standard-transaction rule caps OP_RETURN
  // data at 80 bytes, and the smallest transfer envelope is 169, so the mempool refuses it before any
  // zAVI rule is looked at.
  TransferRecord t;
  t.spends.push_back({1});
  t.authorizations.push_back({2});
  t.outputs.push_back({500, {3}});
  t.expiry_height = 20;
  const auto zavi_script = transfer_carrier_script(t).value();
  auto zavi = carrier::build_carrier(seed, &tree, std::span(mined.records).subspan(1, 1), 100'000, 20, zavi_script);
  ASSERT_TRUE(zavi.ok()) << zavi.error().message();
  const auto refused = rpc(place, "sendrawtransaction", "[\"" + platform::hex_encode(zavi.value()) + "\"]");
  EXPECT_NE(refused.error.find("transaction has an OP_RETURN output that exceeds the size limit"), std::string::npos)
      << refused.error;
  EXPECT_EQ(node.stop(SIGINT), 0) << node.output();

  // The node, restarted to relay larger data carriers, takes the same carrier (its note is still unspent)
  // to its zAVI rules.
  Env wide_env = env;
  wide_env.push_back({"NORLA_MEMPOOL__MAX_DATACARRIER_BYTES", "40000"});
  Process wide({"-c", (kConfigDir / "regtest.toml").string(), "start"}, child_environment(place.dir.path(), wide_env));
  ASSERT_TRUE(wide.wait_for(kStarted, kStartTimeout)) << wide.output();
  const auto zavi_sent = rpc(place, "sendrawtransaction", "[\"" + platform::hex_encode(zavi.value()) + "\"]");
  // Its Harvenel fee bundle passes the node's verifiers; the made-up zAVI spend is for the node's zAVI
  // rules to refuse, which its mempool and block path do not apply to transfers yet.
  if (zavi_sent.error.empty()) {
    EXPECT_EQ(zavi_sent.result.string, carrier::read_strict(zavi.value())->hash().to_hex());
  } else {
    EXPECT_NE(zavi_sent.error.find("BTC"), std::string::npos) << zavi_sent.error;
  }
  EXPECT_EQ(wide.stop(SIGINT), 0) << wide.output();
}

}  // namespace carrier_regtest_test
}  // namespace zavi_engine
