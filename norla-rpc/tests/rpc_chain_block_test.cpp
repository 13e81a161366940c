// getblock, getblockheader and getblockhash against a regtest read state.
#include <algorithm>

#include "norla_chain/parameters/builder.hpp"
#include "norla_rpc/methods/chain/block.hpp"
#include "rpc_chain_fixture.hpp"
#include "ternak/scalar.hpp"

namespace {

using namespace rpc_chain_test;
using norla_chain::block::Hash;
using norla_rpc::JsonValue;
namespace chain = norla_rpc::chain;

// Selector refusals share this text whatever their cause, so the tests below tell the causes apart
// by error kind or by code.
const std::string kParseError = "parse error: could not convert the input string to a hash or height";


// Returns the text unparsed, because the non-verbose form is a bare JSON string and some tests
// compare exact output. A failed result throws its message, which ends the test instead of
// dereferencing a result that holds no value.
std::string header_json(const chain::MethodResult<norla_rpc::GetBlockHeader>& r) {
  if (!r.ok()) throw std::runtime_error(r.error().message);
  return json_of([&](norla_rpc::JsonWriter& w) { norla_rpc::write_get_block_header(w, *r); });
}

// Parses what the writer produced, so the tests see the fields a client would. At verbosity 0 the
// parsed value is a string; at the higher levels it is an object.
JsonValue block_json(const chain::MethodResult<norla_rpc::GetBlock>& r) {
  if (!r.ok()) throw std::runtime_error(r.error().message);
  return parsed(json_of([&](norla_rpc::JsonWriter& w) { norla_rpc::write_get_block(w, *r); }));
}

// For fields shown in reversed byte order. Some fields are shown in stored order instead, and
// those expectations call platform::hex_encode directly.
std::string rev_hex(const std::array<std::uint8_t, 32>& b) { return platform::hex_encode_reversed(b); }

}  // namespace

// A negative selector counts back from the tip as tip + 1 + n. With tip 4, "-1" gives 4, "-5"
// gives 0, and "-6" would give -1, which is refused.
TEST(RpcChainSelector, HashOrHeightTexts) {
  const Hash h{ChainFixture::pattern(1)};
  std::string upper = h.to_string();
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  // Each row expects one of three outcomes: the hash h when is_hash is set, a height when one is
  // given, and otherwise the shared parse error.
  struct Case {
    std::string text;
    std::optional<std::uint32_t> tip;
    std::optional<std::uint32_t> height;  // none: a hash or an error
    bool is_hash = false;
  };
  // Non-negative numbers need no tip and are not limited by it: "4" parses without one, and
  // 2147483647 parses with tip 4. "-0" counts as plain zero, so it also works without a tip, while
  // "-1" does not.
  const Case cases[] = {
      {"0", 4, 0},          {"4", std::nullopt, 4},   {"2147483647", 4, 2147483647u}, {"-1", 4, 4},
      {"-5", 4, 0},         {"-0", std::nullopt, 0},  {"000000000003", 4, 3},           {"-0001", 4, 4},  {h.to_string(), 4, std::nullopt, true},
      {upper, 4, std::nullopt, true},
      // Errors: past genesis, no tip, too high, not a number, empty, a hash one digit short.
      {"-6", 4, std::nullopt}, {"-1", std::nullopt, std::nullopt}, {"2147483648", 4, std::nullopt},
      {"-2147483649", 2147483647u, std::nullopt}, {"99999999999999999999", 4, std::nullopt}, {"1.5", 4, std::nullopt}, {"", 4, std::nullopt},
      {h.to_string().substr(1), 4, std::nullopt}, {" 1", 4, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto tip = c.tip ? std::optional<Height>(Height(*c.tip)) : std::nullopt;
    const auto r = chain::parse_hash_or_height(c.text, tip);
    if (c.is_hash) {
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ(std::get<Hash>(*r), h);
    } else if (c.height) {
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ(std::get<Height>(*r), Height(*c.height)) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().message(), kParseError);
    }
  }
  // One text for callers, but the kind says which rule refused the selector.
  struct Refusal {
    std::string text;
    std::optional<std::uint32_t> tip;
    std::string_view kind;
  };
  // "-2147483649" with tip 2147483647 comes to -1, one below genesis, so it is out of range
  // although it is a readable number. The twenty-digit value does not fit in 64 bits and is
  // refused as not being a number at all.
  const Refusal refusals[] = {
      {"-6", 4, "OutOfRange"},         {"2147483648", 4, "OutOfRange"}, {"-2147483649", 2147483647u, "OutOfRange"},
      {"-1", std::nullopt, "NoTip"},   {"1.5", 4, "NotAHashOrHeight"},  {"99999999999999999999", 4, "NotAHashOrHeight"},
      {"", 4, "NotAHashOrHeight"},     {h.to_string().substr(1), 4, "NotAHashOrHeight"},
  };
  for (const auto& c : refusals) {
    const auto r = chain::parse_hash_or_height(c.text, c.tip ? std::optional<Height>(Height(*c.tip)) : std::nullopt);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().name(), c.kind) << c.text;
  }
}

TEST(RpcChainBlockHeader, ObjectAndHexForms) {
  ChainFixture f;
  const auto s = f.services();

  // The tip: one confirmation, no next block; reversed nonce and chain-history commitment.
  const auto tip = parsed(header_json(chain::get_block_header(s, "4", std::nullopt)));
  std::vector<std::string> keys;
  for (const auto& [k, _] : tip.object) keys.push_back(k);
  // Comparing vectors fixes the order of the keys as well as their presence. Passing no verbose
  // flag for the tip gives the object form, the same as true.
  EXPECT_EQ(keys, (std::vector<std::string>{"hash", "confirmations", "height", "version", "merkleroot",
                                            "blockcommitments", "finalvelmontroot", "time", "nonce", "solution",
                                            "bits", "difficulty", "previousblockhash"}));
  EXPECT_EQ(tip.find("hash")->string, f.b4->hash().to_string());
  EXPECT_EQ(tip.find("confirmations")->uint, 1u);
  EXPECT_EQ(tip.find("nonce")->string, rev_hex(ChainFixture::pattern(0x10)));
  EXPECT_EQ(tip.find("blockcommitments")->string, rev_hex(ChainFixture::pattern(0x40)));
  EXPECT_EQ(tip.find("previousblockhash")->string, f.b3->hash().to_string());
  EXPECT_EQ(tip.find("bits")->string, "1f07ffff");
  EXPECT_EQ(tip.find("time")->uint, 1'700'000'000u);

  // "-1" is the tip; a finalized block counts its depth and names the next block.
  EXPECT_EQ(header_json(chain::get_block_header(s, "-1", true)), header_json(chain::get_block_header(s, "4", true)));
  // Depth includes the block itself: with the tip at 4, block 1 has 4 - 1 + 1 = 4 confirmations.
  const auto one = parsed(header_json(chain::get_block_header(s, f.fixture.blocks[1]->hash().to_string(), true)));
  EXPECT_EQ(one.find("confirmations")->uint, 4u);
  EXPECT_EQ(one.find("nextblockhash")->string, f.fixture.blocks[2]->hash().to_string());
  // Height 1 is the chain-history activation height on regtest: the commitment shows as zeros.
  EXPECT_EQ(one.find("blockcommitments")->string, std::string(64, '0'));

  // Genesis predates Velmont: a zero final root and the stored reserved bytes.
  const auto genesis = parsed(header_json(chain::get_block_header(s, "0", true)));
  EXPECT_EQ(genesis.find("finalvelmontroot")->string, std::string(64, '0'));
  // The genesis bytes appear in stored order, while the tip's commitment above is reversed.
  EXPECT_EQ(genesis.find("blockcommitments")->string,
            platform::hex_encode(f.fixture.blocks[0]->header->commitment_bytes));

  // verbose false: exactly the consensus serialization of the header.
  const auto raw = norla_chain::dravo_serialize_to_vec(*f.b4->header);
  ASSERT_TRUE(raw.ok());
  // The added quotes are the JSON string delimiters, since the text is compared before parsing.
  EXPECT_EQ(header_json(chain::get_block_header(s, f.b4->hash().to_string(), false)), "\"" + hex_of(*raw) + "\"");
}

TEST(RpcChainBlockHeader, VelmontRootFollowsTheTree) {
  ChainFixture f;
  const auto s = f.services();
  // Block 3 adds Velmont notes: its final root is the tree's root, byte-reversed.
  const auto tree = f.ask(RR::VelmontTree{Height(3)}).value().get_if<RS::VelmontTree>()->tree;
  ASSERT_TRUE(tree);
  const auto j = parsed(header_json(chain::get_block_header(s, "3", true)));
  EXPECT_EQ(j.find("finalvelmontroot")->string, rev_hex(ternak::ternak_base_to_bytes(tree->root())));
  // The JSON header has no field for the tree size, so the check reads it from the object that is
  // built before writing.
  const auto hb = chain::block_header_object(s, "3");
  ASSERT_TRUE(hb.ok());
  EXPECT_EQ(hb->velmont_tree_size, tree->note_commitment_tree_size());
  // Without this, two empty trees would satisfy the equality above and prove nothing.
  EXPECT_GT(hb->velmont_tree_size, 0u);
}

// The kind of selector picks the code: a well-formed hash that is not on the best chain gives -5,
// while a height or an unreadable selector gives -8. "5" parses and then fails in the lookup; "-6"
// already fails in parsing.
TEST(RpcChainBlockHeader, LookupFailures) {
  ChainFixture f;
  const auto s = f.services();
  struct Case {
    std::string selector;
    std::int32_t code;
    std::string message;
  };
  const Case cases[] = {
      {Hash{ChainFixture::pattern(9)}.to_string(), -5, "block height not in best chain"},  // unknown hash
      {f.side3->hash().to_string(), -5, "block height not in best chain"},                // only on a side chain
      {"5", -8, "block height not in best chain"},                                        // above the tip
      {"-6", -8, kParseError},
      {"tip", -8, kParseError},
  };
  // The failure must be the same for the object form and the hex form, so each selector runs with
  // the flag omitted and with false.
  for (const auto& c : cases)
    for (const std::optional<bool> verbose : {std::optional<bool>(), std::optional<bool>(false)}) {
      const auto e = error_of(chain::get_block_header(s, c.selector, verbose));
      EXPECT_EQ(e.code, c.code) << c.selector;
      EXPECT_EQ(e.message, c.message) << c.selector;
      EXPECT_FALSE(e.data);
    }
}

TEST(RpcChainBlock, VerbosityShapes) {
  ChainFixture f;
  const auto s = f.services();

  // 0: the state's bytes unchanged.
  const auto raw = f.ask(RR::RawBlock{Height(4)}).value().get_if<RS::RawBlock>()->bytes;
  ASSERT_TRUE(raw);
  const auto zero = block_json(chain::get_block(s, "4", 0));
  EXPECT_EQ(zero.string, hex_of(*raw));

  // Omitted: 1, the ids in block order and the size from the block-info record.
  const auto one = block_json(chain::get_block(s, "4", std::nullopt));
  std::vector<std::string> keys;
  for (const auto& [k, _] : one.object) keys.push_back(k);
  // Compared with the header object, this adds the size, the transaction count and ids, the supply
  // and pool figures, and the trees. The tip still has no next block hash.
  EXPECT_EQ(keys, (std::vector<std::string>{"hash", "confirmations", "size", "height", "version", "merkleroot",
                                            "blockcommitments", "finalvelmontroot", "nTx", "tx", "time", "nonce",
                                            "solution", "bits", "difficulty", "chainSupply", "valuePools",
                                            "nsmValueBalance", "trees", "previousblockhash"}));
  // Block 4 holds its coinbase and the transaction identified by spend_a, so index 1 in the list
  // is the spend.
  EXPECT_EQ(one.find("nTx")->uint, 2u);
  ASSERT_EQ(one.find("tx")->array.size(), 2u);
  EXPECT_EQ(one.find("tx")->array[1].string, f.spend_a.to_hex());
  EXPECT_EQ(one.find("size")->uint, f.b4->dravo_serialized_size());
  EXPECT_EQ(one.find("nonce")->string, rev_hex(ChainFixture::pattern(0x10)));

  // 2: transaction objects of the best chain, and the size from the block itself.
  const auto two = block_json(chain::get_block(s, "4", 2));
  const auto& txs = two.find("tx")->array;
  ASSERT_EQ(txs.size(), 2u);
  for (const auto& t : txs) {
    EXPECT_TRUE(t.find("in_active_chain")->boolean);
    EXPECT_EQ(t.find("height")->uint, 4u);
    EXPECT_EQ(t.find("confirmations")->uint, 1u);
    EXPECT_EQ(t.find("blockhash")->string, f.b4->hash().to_string());
    EXPECT_EQ(t.find("time")->uint, 1'700'000'000u);
    // Fees depend on the values of the spent outputs, which appear at verbosity 3, so at this
    // level the key must be absent rather than zero.
    EXPECT_EQ(t.find("fee"), nullptr);
  }
  EXPECT_EQ(txs[1].find("txid")->string, f.spend_a.to_hex());
  EXPECT_EQ(two.find("size")->uint, f.b4->dravo_serialized_size());

  // "-1" is the tip at every verbosity.
  for (std::uint8_t v : {0, 1, 2})
    EXPECT_EQ(json_of([&](norla_rpc::JsonWriter& w) { norla_rpc::write_get_block(w, *chain::get_block(s, "-1", v)); }),
              json_of([&](norla_rpc::JsonWriter& w) { norla_rpc::write_get_block(w, *chain::get_block(s, "4", v)); }));
}

TEST(RpcChainBlock, VerbosityThreeAddsSpentOutputsAndFees) {
  ChainFixture f;
  const auto s = f.services();
  // Block 2: A spends block 1's coinbase output 0 (100,000) into 99,000; B spends A's first output
  // (60,000, created in the same block) into 59,000.
  const auto j = block_json(chain::get_block(s, "2", 3));
  const auto& txs = j.find("tx")->array;
  ASSERT_EQ(txs.size(), 3u);
  EXPECT_EQ(txs[0].find("fee"), nullptr);  // the coinbase
  EXPECT_EQ(txs[0].find("vin")->array[0].find("prevout"), nullptr);
  struct Case {
    std::size_t tx;
    bool generated;
    std::uint64_t height;
    double value;
  };
  // Amounts are shown in units of 100,000,000: 100,000 becomes 0.001 and 60,000 becomes 0.0006.
  // Both transactions leave 1,000 unspent, which is the 0.00001 fee. The second row reports height
  // 2, the block being shown, because its output was created there.
  for (const Case c : {Case{1, true, 1, 0.001}, Case{2, false, 2, 0.0006}}) {
    const auto* prevout = txs[c.tx].find("vin")->array[0].find("prevout");
    ASSERT_NE(prevout, nullptr) << c.tx;
    EXPECT_EQ(prevout->find("generated")->boolean, c.generated);
    EXPECT_EQ(prevout->find("height")->uint, c.height);
    EXPECT_DOUBLE_EQ(prevout->find("value")->real, c.value);
    EXPECT_EQ(prevout->find("scriptPubKey")->find("type")->string, "pubkeyhash");
    ASSERT_NE(txs[c.tx].find("fee"), nullptr);
    EXPECT_DOUBLE_EQ(txs[c.tx].find("fee")->real, 0.00001);
  }
  // Block 4 spends a finalized output of block 2.
  const auto tip = block_json(chain::get_block(s, "4", 3));
  EXPECT_DOUBLE_EQ(tip.find("tx")->array[1].find("fee")->real, 0.00001);
}

TEST(RpcChainBlock, SpentOutputOfAnUnknownTransactionGivesNoFee) {
  // The state's answer no longer names the output of block 1's coinbase: A gets no prevout and no fee, B
  // (spending A within the block) still gets both.
  ChainFixture f;
  // A mutable copy of the services, so its read function can be replaced while f keeps answering
  // the real requests. The lambdas hold f by reference, which works because f is declared first
  // and outlives s.
  auto s = f.services();
  const auto cb1 = f.fixture.blocks[1]->transactions[0]->hash();
  s.read = [&](RR r) -> norla_state::service::read::ReadResult<norla_state::ReadResponse> {
    // The request kind has to be noted before r is moved into f.ask, since r must not be relied on
    // afterwards.
    const bool spent = r.get_if<RR::SpentOutputs>() != nullptr;
    auto answer = f.ask(std::move(r));
    if (spent && answer.ok()) {
      auto outputs = answer.value().get_if<RS::SpentOutputs>()->outputs;
      // Removes the entries whose outpoint names block 1's coinbase. The output of A that B spends
      // has a different transaction hash and stays in the map.
      std::erase_if(*outputs, [&](const auto& entry) { return entry.first.hash == cb1; });
      return RS(RS::SpentOutputs{std::move(outputs)});
    }
    return answer;
  };
  const auto j = block_json(chain::get_block(s, "2", 3));
  const auto& txs = j.find("tx")->array;
  EXPECT_EQ(txs[1].find("fee"), nullptr);
  EXPECT_EQ(txs[1].find("vin")->array[0].find("prevout"), nullptr);
  EXPECT_NE(txs[2].find("fee"), nullptr);
  EXPECT_NE(txs[2].find("vin")->array[0].find("prevout"), nullptr);

  // No map at all: no prevouts and no fees, and still an answer.
  s.read = [&](RR r) -> norla_state::service::read::ReadResult<norla_state::ReadResponse> {
    if (r.get_if<RR::SpentOutputs>()) return RS(RS::SpentOutputs{std::nullopt});
    return f.ask(std::move(r));
  };
  const auto none = block_json(chain::get_block(s, "2", 3));
  // Starts at 1 because the coinbase at index 0 has no fee or prevout in any case.
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(none.find("tx")->array[i].find("fee"), nullptr);
    EXPECT_EQ(none.find("tx")->array[i].find("vin")->array[0].find("prevout"), nullptr);
  }

  // A failing spent-outputs request fails the call with its text.
  s.read = [&](RR r) -> norla_state::service::read::ReadResult<norla_state::ReadResponse> {
    // An error differs from an empty answer: a missing map merely drops fees and prevouts, while a
    // failed request must not be passed off as a complete block.
    if (r.get_if<RR::SpentOutputs>()) return platform::err(norla_state::service::read::ReadError::msg("lookup failed"));
    return f.ask(std::move(r));
  };
  const auto e = error_of(chain::get_block(s, "2", 3));
  EXPECT_EQ(e.code, -1);
  EXPECT_EQ(e.message, "lookup failed");
}

// A pool entry carries two figures: the running total of the chain up to this block, and the
// change made by this block alone. At genesis there is nothing before it, so the two must match.
TEST(RpcChainBlock, PoolsTreesAndDeltas) {
  ChainFixture f;
  const auto s = f.services();

  // Genesis: deltas equal its own values.
  const auto genesis = block_json(chain::get_block(s, "0", 1));
  ASSERT_EQ(genesis.find("valuePools")->array.size(), 6u);
  for (const auto& p : genesis.find("valuePools")->array) {
    ASSERT_NE(p.find("valueDeltaDrib"), nullptr);
    // The unsigned and signed members are added on both sides, so the comparison does not depend
    // on which of them holds the number.
    EXPECT_EQ(p.find("valueDeltaDrib")->uint + p.find("valueDeltaDrib")->sint,
              p.find("chainValueDrib")->uint + p.find("chainValueDrib")->sint);
  }
  EXPECT_TRUE(genesis.find("trees")->object.empty());

  // Block 3 moves 300 into Velmont and 5,000 into Tesmara: both trees grow, and the deltas show it.
  const auto three = block_json(chain::get_block(s, "3", 1));
  const auto& trees = three.find("trees")->object;
  // The order is part of the expectation, since entries are read by index: velmont first, then
  // tesmara. Genesis, by contrast, gives an empty object rather than trees of size zero.
  ASSERT_EQ(trees.size(), 2u);
  EXPECT_EQ(trees[0].first, "velmont");
  EXPECT_EQ(trees[1].first, "tesmara");
  EXPECT_GT(trees[1].second.find("size")->uint, 0u);
  const auto& pools = three.find("valuePools")->array;
  EXPECT_EQ(pools[2].find("id")->string, "velmont");
  EXPECT_EQ(pools[2].find("valueDeltaDrib")->uint, 300u);
  EXPECT_EQ(pools[3].find("valueDeltaDrib")->uint, 5'000u);
  EXPECT_EQ(three.find("nsmValueBalance")->find("id")->string, "nsm");
  EXPECT_FALSE(three.find("nsmValueBalance")->find("monitored")->boolean);
  EXPECT_EQ(three.find("finaltesmararoot"), nullptr);  // no NU5 on the default regtest network

  // The chain supply is the sum of the six pools.
  std::uint64_t sum = 0;
  // Reading the unsigned member is enough here, because a pool's running total cannot be below
  // zero, unlike its delta.
  for (const auto& p : pools) sum += p.find("chainValueDrib")->uint;
  EXPECT_EQ(three.find("chainSupply")->find("chainValueDrib")->uint, sum);
}

TEST(RpcChainBlock, TesmaraRootFromNu5Activation) {
  ChainFixture f;
  auto s = f.services();
  norla_chain::parameters::ConfiguredRegtestParameters p;
  norla_chain::parameters::ConfiguredActivationHeights h;
  // With activation at 3, block 2 is the last block without the root and block 3 the first with
  // it, so the two calls below sit on either side of the boundary.
  h[norla_chain::parameters::NetworkUpgrade::Nu5] = 3;
  p.activation_heights = h;
  auto nu5 = norla_chain::parameters::new_regtest(p);
  ASSERT_TRUE(nu5.ok()) << nu5.error().message();
  // The network is replaced in this copy of the services alone. The blocks are the same ones as in
  // the other tests, so the field depends on the configured activation height and not on different
  // chain data.
  s.network = std::make_shared<const norla_chain::parameters::Network>(std::move(nu5).value());
  EXPECT_EQ(block_json(chain::get_block(s, "2", 1)).find("finaltesmararoot"), nullptr);
  // The tree handle is copied out of the temporary response, so it stays usable after that
  // response is destroyed at the end of the statement.
  const auto tree = f.ask(RR::TesmaraTree{Height(3)}).value().get_if<RS::TesmaraTree>()->tree;
  const auto three = block_json(chain::get_block(s, "3", 1));
  ASSERT_NE(three.find("finaltesmararoot"), nullptr);
  // This root is shown in stored byte order, unlike the Velmont root, which is reversed.
  EXPECT_EQ(three.find("finaltesmararoot")->string, platform::hex_encode(tree->root().bytes()));
}

TEST(RpcChainBlock, Failures) {
  ChainFixture f;
  const auto s = f.services();
  const std::string unknown = Hash{ChainFixture::pattern(9)}.to_string();
  struct Case {
    std::string selector;
    std::optional<std::uint8_t> verbosity;
    std::int32_t code;
    std::string message;
  };
  // Verbosity 0 gives "Block not found" with -8 for a hash and a height alike. From 1 upwards a
  // missing block gives the same codes and text as a header lookup: -5 for a hash and -8 for a
  // height. Valid levels end at 3, so 4 is the first one refused.
  const Case cases[] = {
      {"xyz", 7, -8, kParseError},  // the selector is checked before the verbosity
      {"-6", 0, -8, kParseError},
      {"4", 4, -8, "invalid verbosity value"},
      {"4", 255, -8, "invalid verbosity value"},
      {unknown, 0, -8, "Block not found"},
      {"9", 0, -8, "Block not found"},
      {unknown, 1, -5, "block height not in best chain"},
      {"9", 2, -8, "block height not in best chain"},
  };
  for (const auto& c : cases) {
    const auto e = error_of(chain::get_block(s, c.selector, c.verbosity));
    EXPECT_EQ(e.code, c.code) << c.selector;
    EXPECT_EQ(e.message, c.message) << c.selector;
  }

  // A state service failure after the header was found becomes -1 with its text.
  auto failing = s;
  failing.read = [&](RR r) -> norla_state::service::read::ReadResult<norla_state::ReadResponse> {
    // Just the Tesmara tree request fails; the others still reach the fixture, so the call gets
    // past the header lookup before it meets the error.
    if (r.get_if<RR::TesmaraTree>()) return platform::err(norla_state::service::read::ReadError::msg("disk gone"));
    return f.ask(std::move(r));
  };
  const auto e = error_of(chain::get_block(failing, "4", 1));
  EXPECT_EQ(e.code, -1);
  EXPECT_EQ(e.message, "disk gone");
}

TEST(RpcChainBlockHash, IndexesFromBothEnds) {
  ChainFixture f;
  const auto s = f.services();
  struct Case {
    std::int32_t index;
    std::optional<Hash> hash;
    std::string error;
  };
  // Negative indexes follow the same tip + 1 + n rule as selectors: -5 gives 0 and -6 gives -1.
  // The two extreme values check the ends of the 32-bit range, where INT32_MIN has no positive
  // counterpart to negate into.
  const Case cases[] = {
      {0, f.fixture.blocks[0]->hash(), ""},
      {4, f.b4->hash(), ""},
      {-1, f.b4->hash(), ""},
      {-5, f.fixture.blocks[0]->hash(), ""},
      {5, std::nullopt, "Provided index is greater than the current tip"},
      {-6, std::nullopt, "Provided negative index ends up with a negative height"},
      {INT32_MIN, std::nullopt, "Provided negative index ends up with a negative height"},
      {INT32_MAX, std::nullopt, "Provided index is greater than the current tip"},
  };
  for (const auto& c : cases) {
    const auto r = chain::get_block_hash(s, c.index);
    if (c.hash) {
      ASSERT_TRUE(r.ok()) << c.index;
      EXPECT_EQ(*r, *c.hash);
    } else {
      const auto e = error_of(r);
      // -32602 is the JSON-RPC code for invalid parameters, so a bad index is reported as the
      // caller's mistake, unlike the -8 and -5 codes of the other calls.
      EXPECT_EQ(e.code, -32602) << c.index;
      EXPECT_EQ(e.message, c.error);
    }
  }

  ChainFixture empty(false, 0);
  // Without blocks there is no tip to measure against, so index 0, a negative index and one that
  // is too high all give the same error, with -1 instead of the invalid-parameters code.
  for (std::int32_t index : {0, -1, 5}) {
    const auto e = error_of(chain::get_block_hash(empty.services(), index));
    EXPECT_EQ(e.code, -1);
    EXPECT_EQ(e.message, "No blocks in state");
  }
}
