/*
 * Compares whole JSON strings from the RPC result records, so a renamed key, a moved field or a
 * changed number format fails a test. Records go straight through to_json, while values with a
 * free writer function run through a local helper that hands them a fresh JsonWriter. Hashes come
 * from a second helper whose bytes differ at one end, which makes the byte order visible in the
 * text. The last test leaves JSON aside and checks the difficulty arithmetic on compact and
 * expanded targets. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "norla_rpc/methods/types/node_results.hpp"

using namespace norla_rpc;

namespace {

// Runs f against a new writer and returns the text. The writer stays an lvalue while f uses it,
// and is moved from only by take(), so nothing may be written afterwards.
template <class F>
std::string written(F&& f) {
  JsonWriter w;
  f(w);
  return std::move(w).take();
}

// Byte 0 is always 0x01 and the rest are b. Hashes are printed last byte first, so filled(0xaa)
// must read as 62 letters a and then 01; printing in storage order would put the 01 in front.
Hash32 filled(std::uint8_t b) {
  Hash32 h;
  h.fill(b);
  h[0] = 0x01;
  return h;
}

}  // namespace

TEST(RpcNodeResults, ChainNodeAndMempoolRecords) {
  // The empty proxy must drop its key entirely rather than write null.
  GetInfo info{5, "v1", "/norla:1/", 170100, 12, 3, std::nullopt, 1.0, true, 0.0, 0.000001, "", 0};
  EXPECT_EQ(to_json(info),
            R"({"version":5,"build":"v1","subversion":"/norla:1/","protocolversion":170100,"blocks":12,"connections":3,)"
            R"("difficulty":1.0,"testnet":true,"paytxfee":0.0,"relayfee":1e-6,"errors":"","errorstimestamp":0})");
  // Once set, the key has a fixed place between connections and difficulty.
  info.proxy = "p";
  EXPECT_NE(to_json(info).find(R"("connections":3,"proxy":"p","difficulty")"), std::string::npos);

  EXPECT_EQ(to_json(GetDeprecationInfoResponse{}), "{}");
  EXPECT_EQ(to_json(GetDeprecationInfoResponse{EndOfService{100, 1700000000}}),
            R"({"end_of_service":{"block_height":100,"estimated_time":1700000000}})");

  GetBlockchainInfoResponse bc;
  bc.chain = "main";
  bc.blocks = bc.headers = 7;
  bc.difficulty = 2.5;
  bc.verification_progress = 1.0;
  bc.chainwork = 99;
  bc.best_block_hash = filled(0xaa);
  bc.estimated_height = 8;
  bc.chain_supply = ValuePoolBalance{"", 0, false, std::nullopt};
  // Branch ids are written as eight lowercase hex digits with leading zeros kept, so id 0 becomes
  // the key 00000000. The same form is expected under consensus.
  bc.upgrades = {{0x00000000, {"Genesis", 0, NetworkUpgradeStatus::Active}},
                 {0xc2d6d0b4, {"NU5", 10, NetworkUpgradeStatus::Pending}}};
  bc.chain_tip_branch = 0;
  bc.next_block_branch = 0xc2d6d0b4;
  const std::string hash = std::string(62, 'a') + "01";
  EXPECT_EQ(to_json(bc),
            R"({"chain":"main","blocks":7,"headers":7,"difficulty":2.5,"verificationprogress":1.0,"chainwork":99,)"
            R"("pruned":false,"size_on_disk":0,"commitments":0,"bestblockhash":")" + hash +
                R"(","estimatedheight":8,"chainSupply":{"chainValue":0.0,"chainValueDrib":0,"monitored":false},"valuePools":[],)"
                R"("upgrades":{"00000000":{"name":"Genesis","activationheight":0,"status":"active"},)"
                R"("c2d6d0b4":{"name":"NU5","activationheight":10,"status":"pending"}},)"
                R"("consensus":{"chaintip":"00000000","nextblock":"c2d6d0b4"}})");
  // These two optional fields come first in the object when set. The 60 characters compared end
  // just after the opening quote of the chain value. The input names b before a, and the output is
  // expected in key order.
  bc.brelm_wallet_summary = true;
  bc.zavi = parse_json(R"({"b":1,"a":[]})").value();
  EXPECT_EQ(to_json(bc).substr(0, 60), R"({"brelm_wallet_summary":true,"zavi":{"a":[],"b":1},"chain":")");

  EXPECT_EQ(to_json(GetMempoolInfoResponse{2, 300, 400, std::nullopt}), R"({"size":2,"bytes":300,"usage":400})");
  EXPECT_EQ(to_json(GetMempoolInfoResponse{0, 0, 0, true}), R"({"size":0,"bytes":0,"usage":0,"fully_notified":true})");

  EXPECT_EQ(written([](JsonWriter& w) { write_raw_mempool(w, {}); }), "[]");
  EXPECT_EQ(written([](JsonWriter& w) { write_raw_mempool_verbose(w, {}); }), "{}");
  // The same 10000 drib appears in two forms: fee and modifiedfee as coins (10000 / 100000000 =
  // 0.0001), descendantfees as the plain integer.
  MempoolEntry e{250, 10000, 10000, 5, 6, 1, 250, 10000, {"ab"}};
  EXPECT_EQ(written([&](JsonWriter& w) { write_raw_mempool_verbose(w, {{filled(0xbb), e}}); }),
            R"({")" + std::string(62, 'b') + R"(01":{"size":250,"fee":0.0001,"modifiedfee":0.0001,"time":5,"height":6,)"
            R"("descendantcount":1,"descendantsize":250,"descendantfees":10000,"depends":["ab"]}})");
}

TEST(RpcNodeResults, MiningNetworkAndPeerRecords) {
  EXPECT_EQ(to_json(GetMiningInfoResponse{5, std::nullopt, std::nullopt, 10, 10, "test", true}),
            R"({"blocks":5,"networksolps":10,"networkhashps":10,"chain":"test","testnet":true})");
  EXPECT_EQ(to_json(GetMiningInfoResponse{5, 1000, 2, 10, 10, "main", false}),
            R"({"blocks":5,"currentblocksize":1000,"currentblocktx":2,"networksolps":10,"networkhashps":10,"chain":"main","testnet":false})");

  // Empty stream lists leave out their keys, while the amounts are still written as 0.0.
  GetBlockSubsidyResponse none;
  EXPECT_EQ(to_json(none), R"({"miner":0.0,"founders":0.0,"fundingstreamstotal":0.0,"lockboxtotal":0.0,"totalblocksubsidy":0.0})");
  GetBlockSubsidyResponse s;
  s.funding_streams = {{"Brelm Foundation", "https://example.invalid/fs", 10000, "t3abc"}};
  s.lockbox_streams = {{"Lockbox", "spec", 5, std::nullopt}};
  s.miner_drib = 125000000;
  // Equals 125000000 + 10000 + 5, but is set by hand: the writer adds nothing up, and the stream
  // totals still print 0.0 although both lists hold an entry.
  s.total_block_subsidy_drib = 125010005;
  EXPECT_EQ(to_json(s),
            R"({"fundingstreams":[{"recipient":"Brelm Foundation","specification":"https://example.invalid/fs","value":0.0001,"valueDrib":10000,"address":"t3abc"}],)"
            R"("lockboxstreams":[{"recipient":"Lockbox","specification":"spec","value":5e-8,"valueDrib":5}],)"
            R"("miner":1.25,"founders":0.0,"fundingstreamstotal":0.0,"lockboxtotal":0.0,"totalblocksubsidy":1.25010005})");

  EXPECT_EQ(written([](JsonWriter& w) { write_submit_block_response(w, std::nullopt); }), "null");
  EXPECT_EQ(written([](JsonWriter& w) { write_submit_block_response(w, SubmitBlockResponse::DuplicateInconclusive); }),
            R"("duplicate-inconclusive")");

  // Each root has its own fill byte, so two swapped fields would show.
  TemplateRoots roots{filled(1), filled(2), filled(3), filled(4)};
  auto rev = [](const char* byte) {
    std::string out;
    for (int i = 0; i < 31; ++i) out += byte;
    return out + "01";
  };
  EXPECT_EQ(to_json(roots), R"({"merkleroot":")" + rev("01") + R"(","chainhistoryroot":")" + rev("02") +
                                R"(","authdataroot":")" + rev("03") + R"(","blockcommitmentshash":")" + rev("04") + R"("})");

  norla_chain::transaction::TemplateTransaction t;
  // Raw transaction data is hex in stored order, unlike the reversed hashes. The fee here is an
  // integer in drib, not coins.
  t.data = {0xde, 0xad};
  t.depends = {1, 2};
  t.fee = norla_chain::Amount<norla_chain::NegativeAllowed>::from_i64(10000).value();
  t.sigops = 3;
  const std::string zeros(64, '0');
  EXPECT_EQ(written([&](JsonWriter& w) { write_template_transaction(w, t); }),
            R"({"data":"dead","hash":")" + zeros + R"(","authdigest":")" + zeros +
                R"(","depends":[1,2],"fee":10000,"sigops":3,"required":true})");

  GetNetworkInfoResponse n;
  n.version = 1;
  n.networks = {{"ipv4", false, true, "", false}};
  n.relay_fee = 0.000001;
  n.local_addresses = {{"1.2.3.4", 8233, 1}};
  EXPECT_EQ(to_json(n),
            R"({"version":1,"subversion":"","protocolversion":0,"localservices":"","timeoffset":0,"connections":0,)"
            R"("networks":[{"name":"ipv4","limited":false,"reachable":true,"proxy":"","proxy_randomize_credentials":false}],)"
            R"("relayfee":1e-6,"localaddresses":[{"address":"1.2.3.4","port":8233,"score":1}],"warnings":""})");

  // The three empty optionals at the end must leave no keys; they are filled in below and then
  // follow connection_state.
  PeerInfo p{"[::1]:8233", "1", 5, true, 0, "/x/", 170100, "Ready", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(to_json(p),
            R"({"addr":"[::1]:8233","services":"1","lastrecv":5,"inbound":true,"banscore":0,"subver":"/x/","version":170100,"connection_state":"Ready"})");
  p.reported_height = 9;
  p.ping_time = 0.25;
  p.ping_wait = 1.5;
  EXPECT_NE(to_json(p).find(R"("connection_state":"Ready","brelm_reported_height":9,"pingtime":0.25,"pingwait":1.5})"),
            std::string::npos);
}

TEST(RpcNodeResults, DifficultyIsTheLimitOverTheTarget) {
  using norla_chain::work::CompactDifficulty;
  using norla_chain::work::ExpandedDifficulty;
  using norla_chain::work::U256;
  // Limbs run from least to most significant, so this is 2^243 - 1. Compact form keeps only the
  // leading mantissa bytes, so the limit is expanded back from it before dividing; the unrounded
  // limit would not be exactly the target.
  const ExpandedDifficulty limit(U256::from_limbs(0, 0, 0, 0x0007ffffffffffffULL) | U256::from_limbs(~0ULL, ~0ULL, ~0ULL, 0));
  const CompactDifficulty at_limit = limit.to_compact();
  const ExpandedDifficulty as_compact = *at_limit.to_expanded();
  EXPECT_EQ(difficulty_from_expected(at_limit, as_compact), 1.0);
  const ExpandedDifficulty round_limit = *CompactDifficulty(0x1f100000).to_expanded();
  // Same exponent byte, half the mantissa (0x080000 against 0x100000), so the ratio is 2. On the
  // next line the exponent is one lower, which makes the target 256 times smaller.
  EXPECT_EQ(difficulty_from_expected(CompactDifficulty(0x1f080000), round_limit), 2.0);
  EXPECT_EQ(difficulty_from_expected(CompactDifficulty(0x1e100000), round_limit), 256.0);
  EXPECT_EQ(difficulty_from_expected(CompactDifficulty(0), as_compact), 0.0);           // zero target
  // The mantissa 0x923456 has the sign bit 0x800000 set, so there is no valid target and the
  // result is 0.0, not an error.
  EXPECT_EQ(difficulty_from_expected(CompactDifficulty(0x04923456), as_compact), 0.0);  // negative
  // The input is 2^192 + 5 * 2^128; dropping the low 128 bits gives 2^64 + 5.
  EXPECT_DOUBLE_EQ(default_difficulty(ExpandedDifficulty(U256::from_limbs(0, 0, 5, 1))), 18446744073709551616.0 + 5.0);
}
