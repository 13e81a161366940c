// getaddresswalletsummary over a state answer, a mempool answer and a tip reading: reward maturity,
// mempool spends, zero values, the tip consistency check and the address rules.
#include <gtest/gtest.h>

#include "dravo_address/parse.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/parameters/network_upgrade.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_rpc/methods/address/wallet_summary.hpp"
#include "platform/hex.hpp"

namespace {

namespace mempool = norla_rpc::node::mempool;
using dravo_address::NetworkType;
using dravo_address::ParsedAddress;
using norla_chain::block::Height;
using norla_chain::parameters::Network;
using norla_chain::transaction::Hash;
using norla_state::ReadRequest;
using norla_state::ReadResponse;
using OutputLocation = norla_chain::value_balance::OutputLocation;

// The same byte as the filler in pay(), so the outputs built there pay this hash.
std::array<std::uint8_t, 20> owner() {
  std::array<std::uint8_t, 20> h{};
  h.fill(0x5a);
  return h;
}
// A Test-kind P2PKH address is the form that the summary accepts on Brelm.
std::string owner_text() { return dravo_address::encode_parsed_address(ParsedAddress::p2pkh(NetworkType::Test, owner())); }

// Builds a 25-byte P2PKH script: 76 a9 14, twenty hash bytes, 88 ac. The vector starts filled with
// 5a and five positions are overwritten, which leaves owner()'s hash at indexes 3 to 22.
norla_chain::transparent::Output pay(std::uint64_t value) {
  norla_chain::transparent::Output o;
  o.value = norla_chain::Amount<norla_chain::NonNegative>::from_u64(value).value();
  std::vector<std::uint8_t> script(25, 0x5a);
  script[0] = 0x76, script[1] = 0xa9, script[2] = 0x14, script[23] = 0x88, script[24] = 0xac;
  o.lock_script.bytes = std::move(script);
  return o;
}

// One repeated byte per transaction, so an id can be matched to the tag given to add().
Hash txid(std::uint8_t tag) {
  Hash h;
  h.bytes.fill(tag);
  return h;
}

// Holds the three sources that get_address_wallet_summary reads: the state answer, the mempool
// answer and the tip reading. They start out agreeing on height 200 and one hash, so a test edits
// just the part it is about and then calls run(), which also records what was asked.
struct Summary {
  Network network = Network::brelm();
  std::uint32_t tip_height = 200;
  norla_chain::block::Hash tip_hash;
  ReadResponse::AddressWalletSummary answer;
  std::vector<norla_chain::transparent::OutPoint> mempool_spends;
  // No value stands for a mempool that has not seen a tip yet, which is accepted; a different hash
  // is refused.
  std::optional<norla_chain::block::Hash> mempool_tip;
  std::optional<std::pair<Height, norla_chain::block::Hash>> watched;
  // One list of outpoints for each mempool call, so its size is also the number of calls.
  std::vector<std::vector<norla_chain::transparent::OutPoint>> asked;
  std::optional<ReadRequest::AddressWalletSummary> read_request;

  // The height and hash are copied into the answer and the watched tip here, so changing
  // tip_height or tip_hash later does not move those copies.
  Summary() {
    tip_hash.bytes.fill(0x77);
    answer.utxos.last_height_and_hash = norla_state::response::HeightAndHash{Height(tip_height), tip_hash};
    watched = std::make_pair(Height(tip_height), tip_hash);
    mempool_tip = tip_hash;
  }
  // An output and its transaction id are stored separately: the output under height, transaction
  // index and output index, the id under height and transaction index. Both are needed to form the
  // outpoint that is checked against the mempool. Transaction index 0 marks a coinbase.
  void add(std::uint32_t height, std::uint16_t tx_index, std::uint32_t output_index, std::uint64_t value, std::uint8_t tag) {
    answer.utxos.utxos.emplace(OutputLocation{height, tx_index, output_index}, pay(value));
    answer.utxos.tx_ids.emplace(norla_chain::transaction::TransactionLocation{height, tx_index}, txid(tag));
  }
  // The three callables hold this and read the fields when they are called, so edits must be made
  // before run().
  platform::Result<norla_rpc::AddressWalletSummary, norla_rpc::ErrorObject> run(std::string_view address) {
    norla_rpc::ReadStateCall read = [this](ReadRequest r) -> norla_state::service::read::ReadResult<ReadResponse> {
      read_request = *r.get_if<ReadRequest::AddressWalletSummary>();
      return ReadResponse(answer);
    };
    norla_rpc::MempoolCall pool = [this](mempool::MempoolRequest r) -> platform::Result<mempool::MempoolResponse, mempool::MempoolServiceError> {
      // std::get throws for another kind of request, so an unexpected mempool call would not pass
      // unnoticed.
      asked.push_back(std::get<mempool::request::SpentOutpoints>(r).outpoints);
      mempool::response::SpentOutpoints s;
      // Returns the configured spends without looking at the outpoints asked about; matching them
      // to outputs is left to the code under test.
      for (const auto& o : mempool_spends) s.outpoints.insert(o);
      s.tip_hash = mempool_tip;
      return mempool::MempoolResponse(std::move(s));
    };
    norla_rpc::BestTipReading tip = [this] { return watched; };
    return norla_rpc::get_address_wallet_summary(read, pool, tip, network, address, 100'000);
  }
};

TEST(RpcAddressWalletSummary, SumsRewardsAndSpendableOutputs) {
  Summary s;
  s.add(101, 0, 0, 1'000, 1);   // coinbase 99 below the tip: mature
  s.add(102, 0, 0, 2'000, 2);   // coinbase 98 below: immature
  s.add(150, 0, 1, 4'000, 3);   // coinbase spent in the mempool: neither reward
  s.add(160, 2, 0, 8'000, 4);   // ordinary, spent in the mempool
  s.add(170, 1, 3, 16'000, 5);  // ordinary, spendable
  s.add(180, 1, 0, 0, 6);       // zero value
  // An outpoint must match in both id and index, so the first entry names output 1 of transaction
  // 3, as added above.
  s.mempool_spends = {{txid(3), 1}, {txid(4), 0}};
  s.answer.recent_transactions = {txid(5), txid(4)};

  auto r = s.run(owner_text());
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_TRUE(s.read_request);
  EXPECT_EQ(s.read_request->max_entries, 100'000u);
  EXPECT_EQ(s.read_request->address.hash, owner());
  ASSERT_EQ(s.asked.size(), 1u);
  EXPECT_EQ(s.asked[0].size(), 6u);  // every confirmed output's outpoint is checked

  const auto& a = r.value();
  // Sums all six outputs, including rewards and those spent in the mempool: 1000 + 2000 + 4000 +
  // 8000 + 16000 + 0 = 31000.
  EXPECT_EQ(a.confirmed_atomic, 31'000u);
  EXPECT_EQ(a.reward_mature_atomic, 1'000u);
  EXPECT_EQ(a.reward_immature_atomic, 2'000u);
  // Five of the six are left out of the list: three coinbase outputs, one ordinary output spent in
  // the mempool and one of zero value.
  ASSERT_EQ(a.utxos.size(), 1u);
  EXPECT_EQ(a.utxos[0].satoshis, 16'000u);
  EXPECT_EQ(a.utxos[0].output_index, 3u);
  EXPECT_EQ(a.height, 200u);

  norla_rpc::JsonWriter w;
  a.write(w);
  const std::string json = std::move(w).take();
  // The branch is that of the next block, 200 + 1 = 201, and not of the tip.
  const auto upgrade = norla_chain::parameters::current_network_upgrade(s.network, 201);
  const auto branch = norla_chain::parameters::branch_id(upgrade);
  const std::string branch_hex = branch ? branch->to_hex() : "00000000";
  // Keys are in alphabetical order at both levels, and txids keeps the order of
  // recent_transactions. The value given to pay() does not matter here, since just its script is
  // used.
  EXPECT_EQ(json, R"({"address":")" + owner_text() + R"(","branch":")" + branch_hex +
                      R"(","confirmedAtomic":31000,"genesis":")" +
                      platform::hex_encode_reversed(s.network.genesis_hash()) +
                      R"(","height":200,"rewardImmatureAtomic":2000,"rewardMatureAtomic":1000,"tip":")" +
                      platform::hex_encode_reversed(s.tip_hash.bytes) + R"(","txids":[")" +
                      platform::hex_encode_reversed(txid(5).bytes) + R"(",")" + platform::hex_encode_reversed(txid(4).bytes) +
                      R"("],"utxos":[{"address":")" + owner_text() +
                      R"(","coinbase":false,"height":170,"outputIndex":3,"satoshis":16000,"script":")" +
                      platform::hex_encode(pay(1).lock_script.bytes) + R"(","txid":")" +
                      platform::hex_encode_reversed(txid(5).bytes) + R"("}]})");
}

// No outputs is a success with zero totals, and the tip and genesis are still filled in.
TEST(RpcAddressWalletSummary, EmptyAddressAnswersTheChainIdentity) {
  Summary s;
  auto r = s.run(owner_text());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().confirmed_atomic, 0u);
  EXPECT_TRUE(r.value().utxos.empty());
  EXPECT_EQ(r.value().tip, s.tip_hash);
  EXPECT_EQ(r.value().genesis, s.network.genesis_hash());
}

TEST(RpcAddressWalletSummary, MaturityBoundary) {
  struct Case {
    std::uint32_t tip, height;
    bool mature;
  };
  // The expected values agree with tip + 1 - height, taken as an unsigned 32-bit number and
  // compared with 100. For tip 200, height 101 gives 100 and is mature, while 102 gives 99 and is
  // not. Heights above the tip wrap: 201 - 202 becomes 4294967295, and 6 - 4294967295 becomes 7.
  for (const Case& c : std::vector<Case>{{200, 101, true}, {200, 102, false}, {200, 200, false}, {200, 201, false},
                                         {200, 202, true}, {0, 1, false}, {5, 0xffffffffu, false}}) {
    EXPECT_EQ(norla_rpc::coinbase_reward_mature(c.tip, c.height), c.mature) << c.tip << " " << c.height;
  }
}

// The cases follow the order of the checks: network, address text, address kind, presence of a
// tip, then agreement between the tips. The regtest case passes an unparsable address as well, and
// its error shows that the network is checked first.
TEST(RpcAddressWalletSummary, RefusalsInOrder) {
  const std::string canonical = "expected a canonical Brelm P2PKH address";
  std::array<std::uint8_t, 20> h{};
  struct Case {
    std::string name;
    std::function<void(Summary&)> edit;
    std::string address;
    std::int32_t code;
    std::string message;
  };
  const std::string p2sh = dravo_address::encode_parsed_address(ParsedAddress::p2sh(NetworkType::Test, h));
  // The same hash as the accepted address but encoded for Main, so the network kind alone causes
  // the refusal.
  const std::string main = dravo_address::encode_parsed_address(ParsedAddress::p2pkh(NetworkType::Main, owner()));
  // The leading space is not trimmed, so the address fails to parse. The expected text is taken
  // from the parser itself, which keeps this table in step with its wording.
  std::string padded = " ";
  padded.append(owner_text());
  const std::vector<Case> cases = {
      {"regtest", [](Summary& s) { s.network = Network::default_regtest(); }, "nonsense", -1,
       "wallet summary is only available on Brelm PoW"},
      {"unparsable", [](Summary&) {}, "nonsense", -5, dravo_address::parse_encoded_address("nonsense").error().message()},
      {"p2sh", [](Summary&) {}, p2sh, -5, canonical},
      {"main kind", [](Summary&) {}, main, -5, canonical},
      {"padded", [](Summary&) {}, padded, -5, dravo_address::parse_encoded_address(padded).error().message()},
      {"no tip", [](Summary& s) { s.answer.utxos.last_height_and_hash.reset(); }, owner_text(), -1, "no validated tip"},
      {"mempool tip moved", [](Summary& s) { s.mempool_tip->bytes[0] ^= 1; }, owner_text(), -1,
       "validated tip changed during wallet summary"},
      {"watcher moved", [](Summary& s) { s.watched->first = Height(201); }, owner_text(), -1,
       "validated tip changed during wallet summary"},
      {"watcher empty", [](Summary& s) { s.watched.reset(); }, owner_text(), -1, "validated tip changed during wallet summary"},
  };
  for (const auto& c : cases) {
    // A new Summary for each case keeps one edit from reaching the next.
    Summary s;
    c.edit(s);
    auto r = s.run(c.address);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().code, c.code) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
  }
  // A mempool that has seen no tip yet does not count as a moved tip.
  Summary quiet;
  quiet.mempool_tip.reset();
  EXPECT_TRUE(quiet.run(owner_text()).ok());
}

}  // namespace
