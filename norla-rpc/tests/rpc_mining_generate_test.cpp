// generate and generatetoaddress over a fake method handle whose templates are real ones built on a moving
// regtest tip: N blocks mined one after another with fresh coinbase inputs, the node's own handle left as
// it was, the refusal on networks with proof of work, and every failure of the loop.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <set>

#include "norla_chain/block/block.hpp"
#include "norla_chain/transparent/address.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_rpc/methods/mining/generate.hpp"
#include "norla_rpc/methods/mining/generation_turn.hpp"

namespace {

using namespace norla_rpc;
namespace tx = norla_chain::transaction;
using norla_chain::block::Hash;
using norla_chain::parameters::Network;

// The chain and services every copy of the fake handle shares.
struct FakeNode {
  // Has to move together with tip_height: the parent check in submit_block reads the hash, while
  // templates take both. A test that rewinds the chain must reset the two.
  Hash32 tip{};
  std::uint32_t tip_height = 0;
  std::vector<norla_chain::block::Block> committed;
  // Gets an entry per template request that reaches the build step, on the node's own handle or on
  // a copy, so a test can see which address was really mined to.
  std::vector<tx::MinerAddress> template_addresses;
  // Counts requests, not successes: it goes up before the error paths of block_template, so a
  // failed attempt counts too.
  int templates = 0;
  std::optional<RpcError> template_error;
  bool proposal_reply = false;
  // Entries are used up one per submission. An Accepted entry still runs the real parent check and
  // commit, while another outcome or an error is returned as it is and leaves the chain alone.
  std::deque<platform::Result<SubmitOutcome, RpcError>> submit_script;  // empty: accept and commit
  // Compared with >= against the committed count, so it stays true once reached, and a value of 0
  // would hold from the start.
  std::optional<std::size_t> shut_down_after;  // the node begins to shut down once this many blocks are in
  std::optional<std::size_t> caller_gone_after;  // the client hangs up once this many blocks are in
  std::set<Hash32> off_best_chain;               // committed blocks a competing chain has since replaced
  // Read at commit time, when submit_block copies the hash of a listed block into off_best_chain.
  // Indexes must therefore be set before the mining call.
  std::set<std::size_t> lost;                    // the committed blocks (by index) that a competitor replaces
  GenerationTurn generation_turn;
};

// The tag becomes the first byte of the hash, so tests tell addresses apart by reading hash[0].
tx::MinerAddress transparent_address(std::uint8_t tag) {
  tx::MinerAddress a;
  a.kind = tx::MinerAddress::Kind::Transparent;
  a.transparent = norla_chain::transparent::TransparentAddress{
      norla_chain::transparent::TransparentAddress::Kind::PayToPublicKeyHash, norla_chain::transparent::NetworkKind::Regtest,
      {tag}};
  return a;
}

// Copies share one FakeNode through the shared_ptr but hold their own miner setup and detach
// count. That split lets a test see blocks mined through a copy and still check that the original
// handle was left alone.
class FakeHandle final : public GenerationHandle {
 public:
  FakeHandle(Network network, std::shared_ptr<FakeNode> node, std::optional<MinerSetup> miner)
      : network_(std::move(network)), node_(std::move(node)), miner_(std::move(miner)) {}

  const Network& network() const override { return network_; }
  // Points into this handle, so a change made through it stays with this handle; null means no
  // setup was configured.
  MinerSetup* mining_parameters() override { return miner_ ? &*miner_ : nullptr; }
  void install_mining_parameters(MinerSetup setup) override {
    miner_ = std::move(setup);
    detach_from_precompute();
  }
  void detach_from_precompute() override { ++detaches; }
  // The order of checks matters to the failure tests: the arranged error comes first, then the
  // proposal reply, then the missing miner setup, and only after these is the address recorded and
  // a template built.
  platform::Result<BlockTemplateReply, RpcError> block_template() override {
    ++node_->templates;
    if (node_->template_error) return platform::err(*node_->template_error);
    if (node_->proposal_reply) return BlockTemplateReply{ProposalResult{}};
    if (!miner_) return platform::err(RpcError{0, "miner parameters are required for get_block_template"});
    node_->template_addresses.push_back(miner_->address);
    TemplateChainInfo c;
    c.tip_hash = node_->tip;
    c.tip_height = node_->tip_height;
    c.chain_history_root = Hash32{};
    c.expected_difficulty = norla_chain::work::CompactDifficulty(0x200f0f0f);
    // The three times are equal, which leaves a template a single possible time, and it moves one
    // second per height: tip height 0 gives 1,700,000,000 and tip height 2 gives 1,700,000,002.
    c.cur_time = c.min_time = c.max_time = 1'700'000'000 + node_->tip_height;
    // A new cache per request, so no coinbase cached for one template can reach the next and hide
    // a missing change of inputs.
    CoinbaseCache cache;
    auto t = build_block_template({network_, cache, *miner_}, c, {}, {}, std::nullopt);
    if (!t.ok()) return platform::err(t.error());
    return BlockTemplateReply{std::move(*t)};
  }
  platform::Result<SubmitOutcome, RpcError> submit_block(std::span<const std::uint8_t> bytes) override {
    if (!node_->submit_script.empty()) {
      // Copied out before the pop, which destroys the element at the front.
      auto r = node_->submit_script.front();
      node_->submit_script.pop_front();
      if (!r.ok() || *r != SubmitOutcome::Accepted) return r;
    }
    auto block = norla_chain::block::block_from_bytes(bytes);
    if (!block.ok()) return SubmitOutcome::Rejected;
    // A block must extend the current tip. This forces the loop to take a new template after every
    // commit, since a second block built on the old tip would be Rejected.
    if (block->header->previous_block_hash.bytes != node_->tip) return SubmitOutcome::Rejected;
    node_->tip = block->hash().bytes;
    node_->tip_height += 1;
    // The size before the push is the index this block is about to get, so lost = {1, 3} marks the
    // second and fourth blocks. The hash has to be taken here, ahead of the move on the next line.
    if (node_->lost.contains(node_->committed.size())) node_->off_best_chain.insert(block->hash().bytes);
    node_->committed.push_back(std::move(*block));
    return SubmitOutcome::Accepted;
  }
  std::unique_ptr<GenerationHandle> copy() const override {
    auto c = std::make_unique<FakeHandle>(*this);
    // The copy constructor brings the count along; zeroing it makes the number belong to one
    // handle alone.
    c->detaches = 0;
    return c;
  }
  bool shutting_down() const override { return node_->shut_down_after && node_->committed.size() >= *node_->shut_down_after; }
  bool caller_gone() const override {
    return node_->caller_gone_after && node_->committed.size() >= *node_->caller_gone_after;
  }
  // Lives in the shared node, so the original and its copies compete for the same turn. The const
  // method can hand out a mutable pointer because constness does not pass through the shared_ptr.
  GenerationTurn* generation_turn() const override { return &node_->generation_turn; }
  // Answers true for a hash it has never seen, as it looks only for blocks marked as replaced, and
  // it never returns an empty optional.
  std::optional<bool> in_best_chain(const Hash& hash) const override { return !node_->off_best_chain.contains(hash.bytes); }

  int detaches = 0;
  const std::optional<MinerSetup>& miner() const { return miner_; }

 private:
  Network network_;
  std::shared_ptr<FakeNode> node_;
  std::optional<MinerSetup> miner_;
};

// Sets recognisable coinbase data and no memo, so a later change to either on the node's own
// handle would show.
MinerSetup configured_miner() {
  MinerSetup m;
  m.address = transparent_address(9);
  m.coinbase_data = {'N', 'R', 'L', 'A'};
  return m;
}

TEST(RpcMiningGenerate, MinesAndCommitsBlocksOneAfterAnother) {
  auto node = std::make_shared<FakeNode>();
  // Being const, the handle offers neither block_template nor submit_block directly; mining has to
  // go through copy().
  const FakeHandle handle(Network::default_regtest(), node, configured_miner());
  auto r = generate(handle, 3);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(r->size(), 3u);
  ASSERT_EQ(node->committed.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*r)[i], node->committed[i].hash());
    // The tip starts at height 0, so the block at index 0 has height 1 and the one at index 2 has
    // height 3.
    EXPECT_EQ(node->committed[i].coinbase_height()->value, i + 1);
    // With proof of work off no nonce is searched for, and the header keeps an all-zero one.
    EXPECT_TRUE(std::all_of(node->committed[i].header->nonce.begin(), node->committed[i].header->nonce.end(),
                            [](std::uint8_t b) { return b == 0; }));
    if (i > 0) {
      EXPECT_EQ(node->committed[i].header->previous_block_hash, (*r)[i - 1]);
    }
  }
  // Fresh coinbase inputs per block: no two coinbases alike, and none with the configured data.
  EXPECT_NE(node->committed[0].transactions[0]->hash(), node->committed[1].transactions[0]->hash());
  EXPECT_NE(node->committed[1].transactions[0]->hash(), node->committed[2].transactions[0]->hash());
  // The node's own handle keeps its configured parameters and was never detached.
  EXPECT_EQ(handle.miner()->coinbase_data, configured_miner().coinbase_data);
  EXPECT_FALSE(handle.miner()->memo.has_value());
  EXPECT_EQ(handle.detaches, 0);

  // A count of zero is a success with an empty list, not an error.
  auto none = generate(handle, 0);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// Blocks in a row differ by height anyway. Here parent, height, time and miner address are all the
// same for both blocks, so differing coinbases must come from inputs made fresh for each call.
TEST(RpcMiningGenerate, TwoForksAtOneHeightHaveDifferentCoinbases) {
  auto node = std::make_shared<FakeNode>();
  const FakeHandle handle(Network::default_regtest(), node, configured_miner());
  ASSERT_TRUE(generate(handle, 1).ok());
  node->tip = Hash32{};  // back to the same parent: a second block at height 1
  // Without this the second template would be built for height 2 and a later time, and the
  // coinbases would differ for the wrong reason.
  node->tip_height = 0;
  ASSERT_TRUE(generate(handle, 1).ok());
  ASSERT_EQ(node->committed.size(), 2u);
  EXPECT_EQ(node->committed[0].header->previous_block_hash, node->committed[1].header->previous_block_hash);
  EXPECT_NE(node->committed[0].transactions[0]->hash(), node->committed[1].transactions[0]->hash());
}

TEST(RpcMiningGenerate, RefusedWhereProofOfWorkIsOn) {
  const Network networks[] = {Network::mainnet(), Network::default_testnet(), Network::brelm()};
  int parses = 0;
  // Would accept any text and counts its calls, so a call made before the network check shows up
  // in the counter.
  const MinerAddressParser parse = [&](std::string_view) -> platform::Result<tx::MinerAddress, MinerAddressFailure> {
    ++parses;
    return transparent_address(1);
  };
  for (const auto& net : networks) {
    SCOPED_TRACE(net.display_name());
    auto node = std::make_shared<FakeNode>();
    const FakeHandle handle(net, node, configured_miner());
    // Zero is included because it succeeds on regtest: the refusal must come before the count is
    // looked at.
    for (std::uint32_t n : {0u, 2u}) {
      auto g = generate(handle, n);
      ASSERT_FALSE(g.ok());
      EXPECT_EQ(g.error(), (RpcError{0, "generate is only supported on networks where PoW is disabled"}));
      auto a = generate_to_address(handle, n, "not an address", parse);
      ASSERT_FALSE(a.ok());
      EXPECT_EQ(a.error(), (RpcError{0, "generatetoaddress is only supported on networks where PoW is disabled"}));
    }
    // Covers both methods and both counts for this network, as the node is shared by the four
    // calls.
    EXPECT_EQ(node->templates, 0);
  }
  EXPECT_EQ(parses, 0);  // the address is not looked at
}

TEST(RpcMiningGenerate, GenerateToAddressPaysTheGivenAddressOnACopy) {
  auto node = std::make_shared<FakeNode>();
  const FakeHandle handle(Network::default_regtest(), node, configured_miner());
  const MinerAddressParser parse = [](std::string_view text) -> platform::Result<tx::MinerAddress, MinerAddressFailure> {
    if (text == "tmGood") return transparent_address(42);
    if (text == "t1Main")
      return platform::err(MinerAddressFailure{MinerAddressFailure::Kind::Conversion,
                                               "Address is for Main but we expected Regtest"});
    return platform::err(MinerAddressFailure{MinerAddressFailure::Kind::Parse, "Not a Dravo address"});
  };
  auto r = generate_to_address(handle, 2, "tmGood", parse);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(node->template_addresses.size(), 2u);
  for (const auto& a : node->template_addresses) EXPECT_EQ(a.transparent->hash[0], 42);
  EXPECT_EQ(handle.miner()->address.transparent->hash[0], 9);  // the node's handle still pays its own address

  struct Case {
    const char* address;
    RpcError error;
  };
  // The two failure kinds are reported differently: a Parse text is passed on unchanged, while a
  // Conversion text gets the prefix "Invalid miner address: ". Both use code -1.
  const Case cases[] = {{"garbage", {-1, "Not a Dravo address"}},
                        {"t1Main", {-1, "Invalid miner address: Address is for Main but we expected Regtest"}}};
  for (const auto& c : cases) {
    // Two blocks are already in from the successful call, so the check compares with this count
    // and not with zero.
    const auto before = node->committed.size();
    auto e = generate_to_address(handle, 1, c.address, parse);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error(), c.error);
    EXPECT_EQ(node->committed.size(), before);  // nothing mined
  }

  // A handle without mining parameters gets them from the address.
  auto bare_node = std::make_shared<FakeNode>();
  const FakeHandle bare(Network::default_regtest(), bare_node, std::nullopt);
  EXPECT_TRUE(generate_to_address(bare, 1, "tmGood", parse).ok());
  // The call above put its setup into a copy, so this handle still has none and block_template
  // refuses it.
  auto no_setup = generate(bare, 1);
  ASSERT_FALSE(no_setup.ok());
  // The template's own code, 0, survives inside the message text while the outer code becomes -1.
  EXPECT_EQ(no_setup.error().code, -1);
  EXPECT_EQ(no_setup.error().message,
            "ErrorObject { code: ServerError(0), message: \"miner parameters are required for get_block_template\", data: None }");
}

TEST(RpcMiningGenerate, FailuresStopTheLoopAndKeepEarlierBlocks) {
  struct Case {
    const char* name;
    std::function<void(FakeNode&)> arrange;
    RpcError error;
    // Blocks expected on the chain when the call fails. Those accepted before the failure are not
    // rolled back.
    std::size_t committed;
  };
  const Case cases[] = {
      {"template error", [](FakeNode& n) { n.template_error = RpcError{-10, "Norla is not close to the chain tip"}; },
       {-1, "ErrorObject { code: ServerError(-10), message: \"Norla is not close to the chain tip\", data: None }"}, 0},
      {"proposal answer", [](FakeNode& n) { n.proposal_reply = true; }, {0, "error generating block template"}, 0},
      {"submission error on the second block",
       [](FakeNode& n) {
         // The first entry lets a real block be committed and the second fails the next
         // submission, which leaves 1 block and 2 templates.
         n.submit_script = {SubmitOutcome::Accepted,
                            platform::Result<SubmitOutcome, RpcError>(platform::err(RpcError{0, "coinbase height not found"}))};
       },
       {-1, "ErrorObject { code: ServerError(0), message: \"coinbase height not found\", data: None }"}, 1},
      {"duplicate", [](FakeNode& n) { n.submit_script = {SubmitOutcome::Duplicate}; }, {-1, "block was rejected: Duplicate"}, 0},
      {"inconclusive", [](FakeNode& n) { n.submit_script = {SubmitOutcome::Accepted, SubmitOutcome::Inconclusive}; },
       {-1, "block was rejected: Inconclusive"}, 1},
      {"rejected", [](FakeNode& n) { n.submit_script = {SubmitOutcome::Rejected}; }, {-1, "block was rejected: Rejected"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = std::make_shared<FakeNode>();
    c.arrange(*node);
    const FakeHandle handle(Network::default_regtest(), node, configured_miner());
    // Asks for more blocks than any case lets through, so the loop ends by the arranged failure
    // and not by reaching its count.
    auto r = generate(handle, 5);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(node->committed.size(), c.committed);
    // The failing round took a template as well: one committed block before an Inconclusive answer
    // means two templates.
    EXPECT_EQ(node->templates, static_cast<int>(c.committed) + 1);  // no template after the failure
  }
}

// The count is the caller's: the largest counts mine block by block (nothing sized from the count up front)
// until the node shuts down or the client hangs up, which stops the loop before its next template.
TEST(RpcMiningGenerate, HugeCountsMineUntilShutdownOrTheCallerGoesWithoutPreallocating) {
  struct Stop {
    const char* name;
    bool shutdown;
    std::string_view message;
  };
  for (const Stop stop : {Stop{"shutdown", true, kGenerateShutdownMessage}, Stop{"caller gone", false, kGenerateCallerGoneMessage}}) {
    // The first value is the largest a 32-bit count can hold. Reserving even one byte per
    // requested block would take about 4 GB, so a result sized up front would show here.
    for (std::uint32_t count : {4'294'967'295u, 2'000'000'000u, 1'000'000'000u}) {
      SCOPED_TRACE(std::string(stop.name) + " " + std::to_string(count));
      auto node = std::make_shared<FakeNode>();
      (stop.shutdown ? node->shut_down_after : node->caller_gone_after) = 3;
      const FakeHandle handle(Network::default_regtest(), node, configured_miner());
      auto r = generate(handle, count);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), (RpcError{-1, std::string(stop.message)}));
      EXPECT_EQ(node->committed.size(), 3u);  // the blocks mined before the stop stay
      // Equal to the number of blocks, which shows that the stop is noticed before a fourth
      // template is requested.
      EXPECT_EQ(node->templates, 3);

      // Runs on the same node, where 3 blocks already meet the stop condition, so this call ends
      // without adding a block.
      auto to_address = generate_to_address(handle, count, "any", [](std::string_view) {
        return platform::Result<tx::MinerAddress, MinerAddressFailure>(transparent_address(7));
      });
      ASSERT_FALSE(to_address.ok());
      EXPECT_EQ(to_address.error(), (RpcError{-1, std::string(stop.message)}));
      EXPECT_EQ(node->committed.size(), 3u);
    }
  }
}

// Calls mine one at a time: a call waits for the one mining, and a caller that hangs up while its call
// waits gets nothing mined for it.
TEST(RpcMiningGenerate, ACallWaitsForTheOneMiningAndLeavesWhenItsCallerGoes) {
  auto node = std::make_shared<FakeNode>();
  const FakeHandle handle(Network::default_regtest(), node, configured_miner());
  const auto never = [] { return false; };
  // Takes the very turn that the handle and its copies hand out, so the test thread stands in for
  // a call in progress.
  ASSERT_TRUE(node->generation_turn.take(std::chrono::milliseconds(100), never));  // another call is mining
  // The lambda borrows handle by reference, which is sound because the future is waited for before
  // the test ends.
  auto waiting = std::async(std::launch::async, [&] { return generate(handle, 2); });
  // Must not return from the test on failure: the future's destructor waits for its task, which
  // could not finish while the turn is still held here.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  node->generation_turn.give_back();
  ASSERT_TRUE(waiting.get().ok());
  EXPECT_EQ(node->committed.size(), 2u);

  // Also shows that the finished call gave its turn back, since otherwise this would run out after
  // 100 ms.
  ASSERT_TRUE(node->generation_turn.take(std::chrono::milliseconds(100), never));
  // Zero is met at once by the 2 committed blocks. The turn is never given back after this, so the
  // call below can end only by noticing that its caller has gone.
  node->caller_gone_after = 0;
  auto r = generate(handle, 5);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), (RpcError{-1, std::string(kGenerateCallerGoneMessage)}));
  // Both come from the earlier call that mined two blocks.
  EXPECT_EQ(node->templates, 2);  // no template for the call that left
}

// Only blocks that the best chain still holds when the call ends are answered.
TEST(RpcMiningGenerate, BlocksThatLeftTheBestChainAreNotAnswered) {
  auto node = std::make_shared<FakeNode>();
  // Set before mining, since the marking happens as each block is committed.
  node->lost = {1, 3};
  const FakeHandle handle(Network::default_regtest(), node, configured_miner());
  auto r = generate(handle, 4);
  // Losing blocks to a competitor is not a failure: the call succeeds with a shorter list.
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(node->committed.size(), 4u);
  // Of indexes 0 to 3, numbers 1 and 3 were replaced; the remaining two keep the order in which
  // they were mined.
  EXPECT_EQ(*r, (std::vector<Hash>{node->committed[0].hash(), node->committed[2].hash()}));
}

// Real address texts through the node's own parser. Base58Check transparent addresses carry the test
// network's prefix on regtest too, so they read back as test-network ones and must be accepted there.
TEST(RpcMiningGenerate, RegtestTakesItsOwnTransparentAddresses) {
  using norla_chain::transparent::NetworkKind;
  using norla_chain::transparent::TransparentAddress;
  // The tag is the first hash byte, so it can be followed through encoding, parsing and the
  // template.
  const auto text = [](TransparentAddress::Kind kind, NetworkKind network, std::uint8_t tag) {
    return TransparentAddress{kind, network, {tag, 2, 3}}.to_string();
  };
  const std::string regtest_p2pkh = text(TransparentAddress::Kind::PayToPublicKeyHash, NetworkKind::Regtest, 0x51);
  const std::string regtest_p2sh = text(TransparentAddress::Kind::PayToScriptHash, NetworkKind::Regtest, 0x52);
  const std::string main_p2pkh = text(TransparentAddress::Kind::PayToPublicKeyHash, NetworkKind::Mainnet, 0x53);
  const std::string regtest_tex = text(TransparentAddress::Kind::Tex, NetworkKind::Regtest, 0x54);
  const std::string test_tex = text(TransparentAddress::Kind::Tex, NetworkKind::Testnet, 0x55);
  // Pins down the ambiguity the rest of the test depends on: an address written for regtest comes
  // back from the plain parser as a Testnet one.
  ASSERT_EQ(norla_chain::transparent::transparent_address_from_str(regtest_p2pkh)->network_kind, NetworkKind::Testnet);

  const auto regtest = miner_address_parser(Network::default_regtest());
  struct Good {
    // Points at the strings declared above, which outlive the table.
    const std::string* address;
    tx::MinerAddress::Kind kind;
    TransparentAddress::Kind transparent_kind;
    std::uint8_t tag;
  };
  const Good good[] = {
      {&regtest_p2pkh, tx::MinerAddress::Kind::Transparent, TransparentAddress::Kind::PayToPublicKeyHash, 0x51},
      {&regtest_p2sh, tx::MinerAddress::Kind::Transparent, TransparentAddress::Kind::PayToScriptHash, 0x52},
  };
  for (const auto& g : good) {
    SCOPED_TRACE(*g.address);
    auto a = regtest(*g.address);
    ASSERT_TRUE(a.ok()) << a.error().text;
    EXPECT_EQ(a->kind, g.kind);
    ASSERT_TRUE(a->transparent.has_value());
    EXPECT_EQ(a->transparent->kind, g.transparent_kind);
    // The parser must relabel the address, as the plain reading of the same text gives Testnet.
    EXPECT_EQ(a->transparent->network_kind, NetworkKind::Regtest);
    EXPECT_EQ(a->transparent->hash[0], g.tag);

    auto node = std::make_shared<FakeNode>();
    const FakeHandle handle(Network::default_regtest(), node, configured_miner());
    auto r = generate_to_address(handle, 1, *g.address, regtest);
    ASSERT_TRUE(r.ok()) << r.error().message;
    // A fresh node per address, so the one entry belongs to this call.
    ASSERT_EQ(node->template_addresses.size(), 1u);
    EXPECT_EQ(node->template_addresses[0].transparent->hash[0], g.tag);
  }

  // A regtest TEX address has regtest's own prefix and needs no special reading.
  auto tex = regtest(regtest_tex);
  ASSERT_TRUE(tex.ok()) << tex.error().text;
  EXPECT_EQ(tex->kind, tx::MinerAddress::Kind::Tex);
  EXPECT_EQ(tex->transparent->network_kind, NetworkKind::Regtest);

  // Other networks' addresses stay refused: only the shared Base58Check prefixes are the regtest ones.
  struct Bad {
    const std::string* address;
    // Holds the text as generate_to_address reports it, with the prefix that the parser's own
    // message lacks.
    const char* error;
  };
  const Bad bad[] = {
      {&main_p2pkh, "Invalid miner address: Address is for Main but we expected Regtest"},
      {&test_tex, "Invalid miner address: Address is for Test but we expected Regtest"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(*b.address);
    auto node = std::make_shared<FakeNode>();
    const FakeHandle handle(Network::default_regtest(), node, configured_miner());
    auto r = generate_to_address(handle, 1, *b.address, regtest);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), (RpcError{-1, b.error}));
    // The address is refused before any block is mined.
    EXPECT_TRUE(node->committed.empty());
  }

  // The shared prefix is the test network's own there.
  auto on_testnet = miner_address_parser(Network::default_testnet())(regtest_p2pkh);
  ASSERT_TRUE(on_testnet.ok());
  EXPECT_EQ(on_testnet->transparent->network_kind, NetworkKind::Testnet);
  auto regtest_on_testnet = miner_address_parser(Network::default_testnet())(regtest_tex);
  // The leniency does not work the other way for TEX: its regtest prefix is distinct, so the test
  // network can tell it apart and refuse it.
  ASSERT_FALSE(regtest_on_testnet.ok());
  EXPECT_EQ(regtest_on_testnet.error().text, "Address is for Regtest but we expected Test");
}

// This is the text that generate puts into its message when a template or submission fails, so its
// exact form is part of what callers receive.
TEST(RpcMiningGenerate, DiagnosticFormNamesTheStandardCodes) {
  // Quotes inside the message come out escaped with a backslash, which keeps the quoted field
  // readable as one string.
  EXPECT_EQ(error_object_diagnostic({-32602, "bad \"x\""}),
            "ErrorObject { code: InvalidParams, message: \"bad \\\"x\\\"\", data: None }");
  EXPECT_EQ(error_object_diagnostic({-32603, "m"}), "ErrorObject { code: InternalError, message: \"m\", data: None }");
  // A code without a standard name keeps its number, as with the 0 and -10 in the failure cases
  // above.
  EXPECT_EQ(error_object_diagnostic({-8, "m"}), "ErrorObject { code: ServerError(-8), message: \"m\", data: None }");
}

}  // namespace
