// The block step's replay of public zAVI transfers: a carried transfer moves the wallet's public BTC
// and records its activity; a transfer the view refuses stops the scan with the rule's text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brelm_zavi/payloads.hpp"
#include "brelm_zavi/utxo_transfer.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "engine_process.hpp"
#include "scan_chain.hpp"
#include "zavi_engine/one_shot.hpp"

namespace zavi_engine {
namespace scan_block_test {

const std::vector<std::uint8_t> kSeed(64, 1);

using testing::carrier;
using testing::fee_for;
using testing::Owner;
using testing::signed_transfer;

Owner owner(std::size_t which) { return testing::owner_of(kSeed, which); }

const Bytes32 kFunds{0xF1, 0x0D};

// A wallet state holding one public output of 1000 sats under owner 1 before block 1.
BtcWalletState funded_state() {
  auto s = open_btc_wallet_state(brelm_zavi::builtin_btc_policy(), kSeed).value();
  s.ledger.utxos.insert(kFunds, brelm_zavi::ZaviUtxo{1000, owner(0).hash});
  sync_public_account(s);
  return s;
}

TEST(ScanBlock, CarriedTransferMovesThePublicBalance) {
  const Owner me = owner(0), other = owner(1);
  const KeyHash payee{0x77};
  const auto message = signed_transfer(me, {kFunds}, {{400, payee}, {600, other.hash}}, 20);
  testing::ScanChain chain;
  const auto block = chain.add({carrier(message, fee_for(message), 20)});

  auto s = funded_state();
  ASSERT_EQ(owner_balances(s)[0] + owner_balances(s)[1], 1000u);
  auto tip = apply_block(s, *s.brelm_keys, block.bytes, 1, chain.tip(0), brelm_zavi::builtin_btc_policy(), true);
  ASSERT_TRUE(tip) << tip.error().message();
  EXPECT_EQ(tip.value(), block.tip);
  // Owner 1's output is spent; the change went to owner 2, so the wallet's balance fell by 400 (the
  // account follows the view at the end of a scan).
  sync_public_account(s);
  EXPECT_EQ(owner_balances(s)[0], 0u);
  EXPECT_EQ(owner_balances(s)[1], 600u);
  ASSERT_EQ(s.public_account.owners[1]->outputs.size(), 1u);
  const Bytes32 digest = brelm_zavi::utxo_transfer_digest(brelm_zavi::parse_utxo_transfer_payload(message).value(),
                                                          brelm_zavi::private_pool_id());
  EXPECT_EQ(s.public_account.owners[1]->outputs.begin()->first, brelm_zavi::utxo_transfer_output_id(digest, 1));
  ASSERT_EQ(s.btc_activity.size(), 1u);
  const auto& row = s.btc_activity.at(0).row;
  EXPECT_EQ(row.find("kind")->string, "send");
  EXPECT_EQ(row.find("units")->string, "-400");
  EXPECT_EQ(row.find("pool")->string, "public");
  EXPECT_EQ(row.find("height")->uint, 1u);

  // A transfer between the wallet's own keys that returns exactly what it spends: "transaction", "0".
  const auto self = signed_transfer(other, {brelm_zavi::utxo_transfer_output_id(digest, 1)}, {{600, me.hash}}, 20);
  chain.add({carrier(self, fee_for(self), 20)});
  ASSERT_TRUE(apply_block(s, *s.brelm_keys, chain.blocks()[1].bytes, 2, chain.tip(1), brelm_zavi::builtin_btc_policy(), true));
  ASSERT_EQ(s.btc_activity.size(), 2u);
  EXPECT_EQ(s.btc_activity.at(1).row.find("kind")->string, "transaction");
  EXPECT_EQ(s.btc_activity.at(1).row.find("units")->string, "0");
  sync_public_account(s);
  EXPECT_EQ(owner_balances(s)[0], 600u);

  // Without tracking the view and the balance follow the chain but no entry is written.
  auto quiet = funded_state();
  ASSERT_TRUE(apply_block(quiet, *quiet.brelm_keys, block.bytes, 1, chain.tip(0), brelm_zavi::builtin_btc_policy(), false));
  sync_public_account(quiet);
  EXPECT_EQ(owner_balances(quiet)[1], 600u);
  EXPECT_EQ(quiet.btc_activity.size(), 0u);
}

// The funded state after block 1 holding `tx` alone.
platform::Result<std::string, ScanError> scan_alone(const std::vector<std::uint8_t>& tx) {
  testing::ScanChain chain;
  const auto block = chain.add({tx});
  auto s = funded_state();
  return apply_block(s, *s.brelm_keys, block.bytes, 1, chain.tip(0), brelm_zavi::builtin_btc_policy(), true);
}

TEST(ScanBlock, RefusedTransfers) {
  const Owner me = owner(0), stranger = owner(1);
  const KeyHash payee{0x77};
  const auto good = signed_transfer(me, {kFunds}, {{1000, payee}}, 20);
  auto bad_sig = good;
  bad_sig[7 + 32 + 33 + 5] ^= 1;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> tx;
    std::string error;
  };
  const Case cases[] = {
      {"fee below the floor", carrier(good, fee_for(good) - 1, 20), "invalid confirmed BTC carrier fee or expiry"},
      {"expiry differs", carrier(good, fee_for(good), 21), "invalid confirmed BTC carrier fee or expiry"},
      {"expired", [&] {
         const auto m = signed_transfer(me, {kFunds}, {{1000, payee}}, 0x7FFF);
         return carrier(m, fee_for(m), 0x7FFF);
       }(), ""},
      {"unknown input", [&] {
         const auto m = signed_transfer(me, {Bytes32{9}}, {{1000, payee}}, 20);
         return carrier(m, fee_for(m), 20);
       }(), "BTC: MissingInput"},
      {"other owner's key", [&] {
         const auto m = signed_transfer(stranger, {kFunds}, {{1000, payee}}, 20);
         return carrier(m, fee_for(m), 20);
       }(), "BTC: Owner"},
      {"bad signature", carrier(bad_sig, fee_for(bad_sig), 20), "BTC: Owner"},
      {"outputs above inputs", [&] {
         const auto m = signed_transfer(me, {kFunds}, {{1001, payee}}, 20);
         return carrier(m, fee_for(m), 20);
       }(), "BTC: Conservation"},
      {"an input twice", [&] {
         const auto m = signed_transfer(me, {kFunds, kFunds}, {{2000, payee}}, 20);
         return carrier(m, fee_for(m), 20);
       }(), "BTC: Shape"},
      {"zero output", [&] {
         const auto m = signed_transfer(me, {kFunds}, {{1000, payee}, {0, payee}}, 20);
         return carrier(m, fee_for(m), 20);
       }(), "BTC: Amount"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = scan_alone(c.tx);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().message();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    // The chain's transfer rule keeps its own error; the carrier's fee and expiry are the scan's.
    EXPECT_EQ(r.error().name(), c.error.starts_with("BTC: ") ? "Transfer" : "CarrierFeeOrExpiry");
  }
  // Past its expiry height a transfer is refused.
  const auto late = signed_transfer(me, {kFunds}, {{1000, payee}}, 1);
  testing::ScanChain chain;
  chain.add();
  const auto b2 = chain.add({carrier(late, fee_for(late), 1)});
  auto s = funded_state();
  ASSERT_TRUE(apply_block(s, *s.brelm_keys, chain.blocks()[0].bytes, 1, chain.tip(0), brelm_zavi::builtin_btc_policy(), true));
  auto r = apply_block(s, *s.brelm_keys, b2.bytes, 2, chain.tip(1), brelm_zavi::builtin_btc_policy(), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "BTC: Expired");
  ASSERT_TRUE(r.error().is<scan_error::Transfer>());
  EXPECT_EQ(r.error().get_if<scan_error::Transfer>()->error, brelm_zavi::BtcError::Expired);
}

// Transactions with zero-value outputs only and nothing shielded are Bitcoin service transactions to the
// block step: one that is not a valid carrier stops the scan with the service reading's text.
TEST(ScanBlock, MalformedServiceTransactionsStopTheScan) {
  std::vector<std::uint8_t> batch = {0x6a, 0x4c, 87, 'Z', 'A', 'V', 'I', 0x02, 0x00, 0x01};
  batch.resize(batch.size() + 80, 0);
  auto service = [](std::vector<std::uint8_t> script, std::uint32_t lock_time, std::size_t outputs) {
    norla_chain::transaction::TransactionData d;
    d.version = norla_chain::transaction::TxVersion::v6();
    d.consensus_branch_id = norla_chain::parameters::BranchId::Nu7;
    d.lock_time = lock_time;
    d.expiry_height = 20;
    norla_chain::transaction::TransparentBundle t;
    for (std::size_t i = 0; i < outputs; ++i) t.vout.push_back(norla_chain::transaction::TxOut{0, script});
    d.transparent_bundle = t;
    return tx_fixtures::bytes_of(d);
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> tx;
    std::string error;
  };
  const Case cases[] = {
      {"lock time set", service(batch, 1, 1), "invalid Bitcoin service transaction"},
      {"two outputs", service(batch, 0, 2), "invalid Bitcoin service transaction"},
      {"no zAVI push", service({0x6a, 0x01, 0x00}, 0, 1), "ineligible service carrier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = scan_alone(c.tx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_TRUE(r.error().is<scan_error::Service>());
  }
}

TEST(ScanBlock, AnOutputIdTakenTwiceIsACollision) {
  const Owner me = owner(0);
  const KeyHash payee{0x77};
  const auto m = signed_transfer(me, {kFunds}, {{1000, payee}}, 20);
  const Bytes32 digest =
      brelm_zavi::utxo_transfer_digest(brelm_zavi::parse_utxo_transfer_payload(m).value(), brelm_zavi::private_pool_id());
  testing::ScanChain chain;
  const auto block = chain.add({carrier(m, fee_for(m), 20)});
  auto s = funded_state();
  s.ledger.utxos.insert(brelm_zavi::utxo_transfer_output_id(digest, 0), brelm_zavi::ZaviUtxo{1, payee});
  auto r = apply_block(s, *s.brelm_keys, block.bytes, 1, chain.tip(0), brelm_zavi::builtin_btc_policy(), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "BTC: Collision");
}

// A block whose header does not read stops the scan with the header reader's text, and the state stays
// where it stood.
TEST(ScanBlock, AnUnreadableHeaderStopsTheScan) {
  testing::ScanChain chain;
  const auto block = chain.add();
  auto edited = [&](auto edit) {
    std::vector<std::uint8_t> b = block.bytes;
    edit(b);
    return b;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string error;
  };
  const Case cases[] = {
      {"empty", {}, "failed to fill whole buffer"},
      {"ends in the fixed fields", edited([](auto& b) { b.resize(100); }), "failed to fill whole buffer"},
      {"ends in the solution", edited([](auto& b) { b.resize(1000); }), "failed to fill whole buffer"},
      {"version 3", edited([](auto& b) { b[0] = 3; }), "parse error: version must be at least 4"},
      {"solution length", edited([](auto& b) { b[141] = 0x41; }), "parse error: incorrect equihash solution size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = funded_state();
    auto r = apply_block(s, *s.brelm_keys, c.bytes, 1, chain.tip(0), brelm_zavi::builtin_btc_policy(), true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_TRUE(r.error().is<scan_error::BlockHeader>());
    EXPECT_EQ(s.scan_height, 0u);
  }
  auto s = funded_state();
  auto r = apply_block(s, *s.brelm_keys, block.bytes, 1, chain.tip(0), brelm_zavi::builtin_btc_policy(), true);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r.value(), block.tip);
  EXPECT_EQ(s.scan_height, 1u);
}

// A kind-2 private-pool payload (no public inputs or outputs) with a one-byte proof, pushed after
// OP_RETURN in a Harvenel-funded envelope.
std::vector<std::uint8_t> pool_op_tx(bool malformed) {
  std::vector<std::uint8_t> p{'Z', 'A', 'V', 'I', 0x05, 0x02, 20, 0, 0, 0};
  for (int i = 0; i < 8; ++i) p.push_back(i == 0 ? 0x10 : 0);  // fee 16
  p.insert(p.end(), {0, 0, 1, 0, 0xAB});                      // n 0, m 0, L 1, proof
  if (malformed) p.push_back(0);                               // a byte past the proof
  std::vector<std::uint8_t> script{0x6A, static_cast<std::uint8_t>(p.size())};
  script.insert(script.end(), p.begin(), p.end());
  tx_fixtures::Rng rng{9};
  norla_chain::transaction::TransactionData d;
  d.version = norla_chain::transaction::TxVersion::v6();
  d.consensus_branch_id = norla_chain::parameters::BranchId::Nu7;
  d.expiry_height = 20;
  norla_chain::transaction::TransparentBundle t;
  t.vout.push_back(norla_chain::transaction::TxOut{0, script});
  d.transparent_bundle = t;
  d.harvenel_bundle = tx_fixtures::action_bundle(rng, 2, norla_chain::transaction::ActionPool::Harvenel, 3,
                                                 norla_chain::transaction::Flags{true, true, true}, 16);
  return tx_fixtures::bytes_of(d);
}

// Its 16-drib fee is below the envelope's floor, which the chain refuses before the pool rule runs.
TEST(ScanBlock, PrivatePoolOperationsStopTheScan) {
  for (const bool malformed : {false, true}) {
    SCOPED_TRACE(malformed);
    testing::ScanChain chain;
    const auto block = chain.add({pool_op_tx(malformed)});
    auto s = funded_state();
    auto r = apply_block(s, *s.brelm_keys, block.bytes, 1, chain.tip(0), brelm_zavi::builtin_btc_policy(), true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), malformed ? "invalid BTC private transaction: Length"
                                             : "insufficient BRELM fee for BTC envelope");
    EXPECT_EQ(r.error().name(), malformed ? "PoolWire" : "PoolFeeFloor");
  }
}

TEST(ScanBlock, TheProgramReplaysTransfersOfTheStream) {
  // A fresh wallet holds nothing, so a carried transfer of an unknown output stops the scan with the
  // ledger's own text where the engine used to refuse every service transaction.
  const Owner me = owner(0);
  const auto m = signed_transfer(me, {Bytes32{9}}, {{1000, KeyHash{0x77}}}, 20);
  testing::ScanChain chain;
  chain.add();
  chain.add({carrier(m, fee_for(m), 20)});
  const std::string line = "{\"op\":\"preview\",\"wallet\":\"brelm\",\"mode\":\"transfer\",\"policy_id\":\"" +
                           platform::hex_encode(production_policy_id()) + "\",\"height\":2,\"tip\":\"" + chain.tip(2) +
                           "\",\"units\":5,\"to\":\"" + tm_address(KeyHash{1}) + "\",\"expiry_height\":12}\n";
  auto run = testing::run_engine({}, line + std::string(kSeed.begin(), kSeed.end()) +
                                         testing::coinbase_frame(chain.blocks()[0]) +
                                         testing::full_frame(chain.blocks()[1]));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "BTC: MissingInput\n");
}

// The activation height is the given policy's: below it a carrier is not read, even one that would be
// refused, and the public account stays as it was.
TEST(ScanBlock, CarriersBelowThePolicysActivationAreNotRead) {
  const Owner me = owner(0);
  const auto message = signed_transfer(me, {kFunds}, {{1000, KeyHash{0x77}}}, 20);
  struct Case {
    const char* name;
    std::uint32_t activation;
    bool refused;
  };
  const Case cases[] = {{"active at the block", 1, true}, {"active from the next block", 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brelm_zavi::BtcPolicy policy = brelm_zavi::builtin_btc_policy();
    policy.activation_height = c.activation;
    testing::ScanChain chain;
    const auto block = chain.add({carrier(message, fee_for(message) - 1, 20)});
    auto s = funded_state();
    auto r = apply_block(s, *s.brelm_keys, block.bytes, 1, chain.tip(0), policy, true);
    if (c.refused) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "invalid confirmed BTC carrier fee or expiry");
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    sync_public_account(s);
    EXPECT_EQ(owner_balances(s)[0], 1000u);
    EXPECT_EQ(s.btc_activity.size(), 0u);
  }
}

}  // namespace scan_block_test
}  // namespace zavi_engine
