// getnetworksolps, getnetworkhashps and getmininginfo: windows over a small regtest chain in the real read
// state (finalized blocks below, a non-finalized chain with chosen block times above), the parameter
// mapping, and the errors and network names with a scripted read service.
#include <gtest/gtest.h>

#include "norla_rpc/methods/mining/solution_rate.hpp"

#include "norla_state_test_support/statesvc_read_support.hpp"

namespace {

using namespace norla_rpc;
using norla_chain::parameters::Network;
using norla_state::ReadRequest;
using norla_state::response::ReadResponse;

// Fixture blocks 0..3 finalized (blocks 1..3 at the test time T), then blocks 4..7 at T+2, T+3, T+5 and T+6,
// each worth 8192 work units at the test difficulty.
struct RateChain : statesvc_read::ReadFixture {
  std::vector<std::shared_ptr<const statesvc_read::Block>> top;
  RateChain() : ReadFixture(4) {
    const int offsets[] = {2, 3, 5, 6};
    auto parent = fixture.blocks[3]->hash();
    for (std::uint32_t i = 0; i < 4; ++i) {
      auto b = std::make_shared<statesvc_read::Block>(*statesvc_read::block_on(parent, 4 + i, 1000, 1));
      auto header = std::make_shared<norla_chain::block::Header>(*b->header);
      header->time = header->time + std::chrono::seconds(offsets[i]);
      b->header = header;
      parent = b->hash();
      top.push_back(b);
    }
    add_chain(top);
  }
  MiningInfoSources sources() const {
    MiningInfoSources s;
    s.read = [this](ReadRequest r) { return ask(std::move(r)); };
    s.tip_height = [] { return std::optional<std::uint32_t>(7); };
    s.tip_transaction_count = [] { return std::size_t{1}; };
    return s;
  }
};

TEST(RpcMiningSolutionRate, WindowsOverARegtestChain) {
  RateChain chain;
  const auto s = chain.sources();
  const auto rate = [&](std::optional<std::int32_t> n, std::optional<std::int32_t> h) {
    auto r = get_network_sol_ps(s, n, h);
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? *r : 0;
  };
  // Windows over the non-finalized blocks, whose times differ, give a rate; the same window ending at
  // the tip is asked for however the tip is named.
  const std::uint64_t at_tip = rate(3, std::nullopt);
  // Blocks 5, 6 and 7 (8192 work each) were mined in the 4 s between blocks 4 and 7.
  EXPECT_EQ(at_tip, 3u * 8192u / 4u);
  EXPECT_GT(at_tip, 0u);
  EXPECT_EQ(rate(3, -1), at_tip);
  EXPECT_EQ(rate(3, 7), at_tip);
  EXPECT_EQ(rate(3, 100), at_tip);
  // A window ending below the tip is another window.
  EXPECT_NE(rate(3, 6), at_tip);
  // Blocks that all carry one time give no rate.
  EXPECT_EQ(rate(1, 3), 0u);
  EXPECT_EQ(rate(2, 3), 0u);
  // The default 120 blocks reach past genesis, whose time lies years before: the rate rounds down to 0,
  // as do the averaging window (zero or a negative count) over this short chain.
  EXPECT_EQ(rate(std::nullopt, std::nullopt), 0u);
  EXPECT_EQ(rate(0, std::nullopt), 0u);
  EXPECT_EQ(rate(-1, 7), 0u);
  // getnetworkhashps is the same body: the same arguments give the same answer.
  EXPECT_EQ(*get_network_sol_ps(s, 2, 6), rate(2, 6));

  auto info = get_mining_info(Network::default_regtest(), s);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->blocks, 7u);
  EXPECT_EQ(info->current_block_tx, 0u);
  EXPECT_EQ(info->current_block_size, norla_chain::block::block_to_bytes(*chain.top.back()).size());
  EXPECT_EQ(info->network_sol_ps, 0u);
  EXPECT_EQ(info->network_hash_ps, info->network_sol_ps);
  EXPECT_EQ(info->chain, "test");
  EXPECT_TRUE(info->testnet);
}

// A read service that answers every request with one scripted answer and records what it was asked.
struct ScriptedRead {
  std::vector<ReadRequest> asked;
  std::function<norla_state::service::read::ReadResult<ReadResponse>(const ReadRequest&)> answer;
  MiningInfoSources sources(std::optional<std::uint32_t> tip, std::size_t txs) {
    MiningInfoSources s;
    s.read = [this](ReadRequest r) {
      asked.push_back(r);
      return answer(r);
    };
    s.tip_height = [tip] { return tip; };
    s.tip_transaction_count = [txs] { return txs; };
    return s;
  }
};

using RR = norla_state::service::read::ReadResult<ReadResponse>;
using norla_state::service::read::ReadError;

TEST(RpcMiningSolutionRate, RequestFieldsFromTheParameters) {
  ScriptedRead read;
  read.answer = [](const ReadRequest&) -> RR { return ReadResponse(ReadResponse::SolutionRate{std::nullopt}); };
  const auto s = read.sources(std::nullopt, 0);
  struct Case {
    std::optional<std::int32_t> num_blocks, height;
    std::optional<std::size_t> sent_blocks;
    std::optional<std::uint32_t> sent_height;
  };
  const Case cases[] = {{std::nullopt, std::nullopt, 120, std::nullopt},
                        {5, 0, 5, 0},
                        {0, -5, std::nullopt, std::nullopt},
                        {-1, 9, std::nullopt, 9}};
  for (const auto& c : cases) {
    read.asked.clear();
    auto r = get_network_sol_ps(s, c.num_blocks, c.height);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, 0u);  // no rate
    ASSERT_EQ(read.asked.size(), 1u);
    const auto* q = read.asked[0].get_if<ReadRequest::SolutionRate>();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->num_blocks, c.sent_blocks);
    EXPECT_EQ(q->height.has_value(), c.sent_height.has_value());
    if (q->height) {
      EXPECT_EQ(q->height->value, *c.sent_height);
    }
  }
}

TEST(RpcMiningSolutionRate, ErrorsAndOverflow) {
  ScriptedRead read;
  read.answer = [](const ReadRequest&) -> RR { return platform::err(ReadError::msg("state is shutting down")); };
  auto failed = get_network_sol_ps(read.sources(5, 2), std::nullopt, std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), (RpcError{0, "state is shutting down"}));
  // getmininginfo's own size read fails with -1.
  auto info = get_mining_info(Network::mainnet(), read.sources(5, 2));
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(), (RpcError{-1, "state is shutting down"}));

  read.answer = [](const ReadRequest&) -> RR {
    return ReadResponse(ReadResponse::SolutionRate{static_cast<unsigned __int128>(UINT64_MAX) + 1});
  };
  auto big = get_network_sol_ps(read.sources(5, 2), 1, std::nullopt);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), (RpcError{-1, "number too large to fit in target type"}));
  read.answer = [](const ReadRequest&) -> RR { return ReadResponse(ReadResponse::SolutionRate{UINT64_MAX}); };
  EXPECT_EQ(*get_network_sol_ps(read.sources(5, 2), 1, std::nullopt), UINT64_MAX);

  // Another answer kind to the rate request is a broken invariant.
  read.answer = [](const ReadRequest&) -> RR { return ReadResponse(ReadResponse::TipBlockSize{1}); };
  EXPECT_THROW((void)get_network_sol_ps(read.sources(5, 2), 1, std::nullopt), platform::Panic);
}

TEST(RpcMiningSolutionRate, MiningInfoOnAnEmptyStateAndNetworkNames) {
  ScriptedRead read;
  read.answer = [](const ReadRequest& r) -> RR {
    if (r.get_if<ReadRequest::TipBlockSize>()) ADD_FAILURE() << "no size request without a tip";
    return ReadResponse(ReadResponse::SolutionRate{std::nullopt});
  };
  auto empty = get_mining_info(Network::mainnet(), read.sources(std::nullopt, 0));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->blocks, 0u);
  EXPECT_FALSE(empty->current_block_size);
  EXPECT_FALSE(empty->current_block_tx);
  EXPECT_EQ(empty->network_sol_ps, 0u);

  // A tip answer without a size leaves the size out; a tip block list without ids leaves the count out.
  read.answer = [](const ReadRequest& r) -> RR {
    if (r.get_if<ReadRequest::TipBlockSize>()) return ReadResponse(ReadResponse::TipBlockSize{std::nullopt});
    return ReadResponse(ReadResponse::SolutionRate{std::nullopt});
  };
  auto no_size = get_mining_info(Network::mainnet(), read.sources(3, 0));
  ASSERT_TRUE(no_size.ok());
  EXPECT_EQ(no_size->blocks, 3u);
  EXPECT_FALSE(no_size->current_block_size);
  EXPECT_FALSE(no_size->current_block_tx);

  struct Row {
    Network network;
    std::string chain;
    bool testnet;
  };
  const Row rows[] = {{Network::mainnet(), "main", false},
                      {Network::brelm(), Network::brelm().lowercase_name(), false},
                      {Network::default_testnet(), "test", true},
                      {Network::default_regtest(), "test", true}};
  for (const auto& row : rows) {
    auto r = get_mining_info(row.network, read.sources(std::nullopt, 0));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->chain, row.chain);
    EXPECT_EQ(r->testnet, row.testnet);
  }
  EXPECT_EQ(Network::brelm().lowercase_name(), "brelm");
}

}  // namespace
