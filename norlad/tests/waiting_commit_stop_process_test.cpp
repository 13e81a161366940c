// The real program stopped while blocks it downloaded wait in the state for a parent that never comes.
// Its only peer (the test, over the wire protocol) holds a chain above the node's tip but cannot serve the
// first block of it: it sends the children and a "notfound" for their parent. Each child's verification
// then waits in the state's commit, and a SIGTERM must end the node promptly all the same, well inside the
// runtime's 20 s bound for its tasks, with status 0.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "norla_chain/block/block.hpp"
#include "node_process_support.hpp"
#include "platform/test_support/norlad_process.hpp"
#include "wire_peer.hpp"

namespace {

using namespace norlad_process;
using namespace node_process_support;
using Clock = std::chrono::steady_clock;

// A transparent miner address: its blocks are mined without a shielded proof.
constexpr const char* kMiner = "tm9iMLAuYMzJ6jtFLcA7rzUmfreGuKvr7Ma";

std::vector<std::uint8_t> hex_bytes(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The raw form of a block the node holds, as `getblock` with verbosity 0 gives it.
std::shared_ptr<const norla_chain::block::Block> block_of(Node& node, const std::string& hash) {
  const std::string answer = node.call("getblock", "[\"" + hash + "\", 0]");
  const auto at = answer.find("\"result\":\"");
  if (at == std::string::npos) return nullptr;
  const auto bytes = hex_bytes(answer.substr(at + 10, answer.find('"', at + 10) - at - 10));
  auto block = norla_chain::block::block_from_bytes(bytes);
  if (!block.ok()) return nullptr;
  return std::make_shared<const norla_chain::block::Block>(std::move(block).value());
}

// How many blocks wait in the state for their parent, from the metrics page; -1 when it says nothing.
int queued_blocks(std::uint16_t metrics_port) {
  const auto page = norlad_test::request(metrics_port, "GET", "/metrics");
  if (!page) return -1;
  static const std::regex count("\nstate_memory_queued_block_count ([0-9]+)");
  std::smatch m;
  return std::regex_search(page->body, m, count) ? std::stoi(m[1]) : -1;
}

TEST(NorladStop, ANodeWhoseBlocksWaitForAParentThatNeverComesStopsAtOnce) {
  constexpr int kBase = 3;      // the node's own chain
  constexpr int kChildren = 4;  // the blocks above the parent it cannot get
  RunPlace source;
  const Env mining = {{"NORLA_MINING__MINER_ADDRESS", kMiner}};
  std::vector<std::string> hashes;  // of heights 1 and up
  const auto mine = [&](Node& node, int blocks) {
    const auto mined = generated_hashes(node.call("generate", "[" + std::to_string(blocks) + "]"));
    ASSERT_EQ(mined.size(), static_cast<std::size_t>(blocks)) << tail_of(node.process.output());
    hashes.insert(hashes.end(), mined.begin(), mined.end());
    ASSERT_TRUE(wait_until(node.process,
                           [&] { return entries_in(backup_dir(source.dir.path() / "state")) >= hashes.size(); },
                           std::chrono::seconds(120)))
        << tail_of(node.process.output());
  };
  {
    Node node(source, mining);
    ASSERT_TRUE(node.process.wait_for(kStarted, kStartTimeout)) << node.process.output();
    mine(node, kBase);
    ASSERT_EQ(node.process.stop(SIGINT), 0) << tail_of(node.process.output());
  }
  RunPlace place;
  fs::copy(source.dir.path() / "state", place.dir.path() / "state", fs::copy_options::recursive);

  // The chain goes on past the copy: its next block is the parent, then the children the peer can serve.
  std::map<std::array<std::uint8_t, 32>, std::shared_ptr<const norla_chain::block::Block>> served;
  {
    Node node(source, mining);
    ASSERT_TRUE(node.process.wait_for(kStarted, kStartTimeout)) << node.process.output();
    mine(node, 1 + kChildren);
    for (int h = kBase + 2; h <= kBase + 1 + kChildren; ++h) {
      auto block = block_of(node, hashes[static_cast<std::size_t>(h - 1)]);
      ASSERT_TRUE(block) << "no block at height " << h;
      served.emplace(block->hash().bytes, std::move(block));
    }
    ASSERT_EQ(node.process.stop(SIGINT), 0) << tail_of(node.process.output());
  }
  const auto hash_of = [&](int h) {
    auto hash = norla_chain::block::Hash::from_hex(hashes[static_cast<std::size_t>(h - 1)]);
    EXPECT_TRUE(hash.ok()) << hashes[static_cast<std::size_t>(h - 1)];
    return hash.value();
  };

  const std::uint16_t metrics_port = free_loopback_ports().first;
  Node node(place, {{"NORLA_METRICS__ENDPOINT_ADDR", "127.0.0.1:" + std::to_string(metrics_port)}});
  ASSERT_TRUE(node.process.wait_for(kStarted, kStartTimeout)) << node.process.output();
  ASSERT_EQ(integer_result(node.call("getblockcount")), kBase) << tail_of(node.process.output());

  // The peer answers as a node whose copy of the parent is unreadable would: the chain's hashes from the
  // node's tip, every child it is asked for, and "notfound" for the parent.
  WirePeer peer(place.p2p_port);
  ASSERT_TRUE(peer.handshake(Clock::now() + std::chrono::seconds(60))) << peer.ended() << tail_of(node.process.output());
  norla_network::msg::Inv chain;
  for (int h = kBase; h <= kBase + 1 + kChildren; ++h) chain.items.push_back(norla_network::InventoryHash::block(hash_of(h)));
  int waiting = -1;
  std::vector<std::string> heard;  // the commands of the node's messages
  for (const auto until = Clock::now() + std::chrono::seconds(180); waiting < kChildren && Clock::now() < until;) {
    auto m = peer.next(Clock::now() + std::chrono::milliseconds(250));
    if (!m) {
      ASSERT_EQ(peer.ended(), "no message in time") << tail_of(node.process.output());
      waiting = queued_blocks(metrics_port);
      continue;
    }
    heard.emplace_back(norla_network::command(*m));
    if (std::holds_alternative<norla_network::msg::GetBlocks>(*m)) {
      ASSERT_TRUE(peer.send(chain));
    } else if (std::holds_alternative<norla_network::msg::GetHeaders>(*m)) {
      ASSERT_TRUE(peer.send(norla_network::msg::Headers{}));
    } else if (const auto* asked = std::get_if<norla_network::msg::GetData>(&*m)) {
      norla_network::msg::NotFound missing;
      for (const auto& item : asked->items) {
        const auto block = served.find(item.hash);
        if (item.kind == norla_network::InventoryHash::Kind::Block && block != served.end()) {
          ASSERT_TRUE(peer.send(norla_network::msg::Block{block->second}));
        } else {
          missing.items.push_back(item);
        }
      }
      if (!missing.items.empty()) {
        ASSERT_TRUE(peer.send(missing));
      }
    }
  }
  std::string commands;
  for (const auto& c : heard) commands += " " + c;
  ASSERT_EQ(waiting, kChildren) << "the children do not wait in the state (heard:" << commands << ")\n"
                                << tail_of(node.process.output());
  ASSERT_EQ(integer_result(node.call("getblockcount")), kBase);

  const auto stopping = Clock::now();
  EXPECT_EQ(node.process.stop(SIGTERM), 0) << tail_of(node.process.output());
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopping);
  EXPECT_LT(took, std::chrono::seconds(15)) << "the stop took " << took.count() << " ms\n"
                                            << tail_of(node.process.output());
}

}  // namespace
