// The real program serving blocks to a peer over the wire: requests sent back to back are answered in the
// order they came, each block once and each unknown one in a "notfound"; a peer that goes while its blocks
// are being sent leaves the node serving the next one; and requests that cannot be read still close the
// connection that sent them.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "node_process_support.hpp"
#include "platform/sha256.hpp"
#include "platform/test_support/norlad_process.hpp"
#include "wire_peer.hpp"

namespace {

using namespace norlad_process;
using namespace node_process_support;
using Clock = std::chrono::steady_clock;
namespace msg = norla_network::msg;

constexpr int kBlocks = 40;

struct ServingNode {
  RunPlace place;
  Node node{place};
  std::vector<norla_chain::block::Hash> hashes;  // of heights 1 to kBlocks

  ServingNode() {
    if (!node.process.wait_for(kStarted, kStartTimeout)) return;
    for (const auto& hex : generated_hashes(node.call("generate", "[" + std::to_string(kBlocks) + "]"))) {
      auto h = norla_chain::block::Hash::from_hex(hex);
      if (h.ok()) hashes.push_back(h.value());
    }
  }
  ~ServingNode() { EXPECT_EQ(node.process.stop(SIGINT), 0) << tail_of(node.process.output()); }
  bool ready() const { return hashes.size() == static_cast<std::size_t>(kBlocks); }
};

msg::GetData getdata(const std::vector<norla_chain::block::Hash>& blocks) {
  msg::GetData m;
  for (const auto& h : blocks) m.items.push_back(norla_network::InventoryHash::block(h));
  return m;
}

norla_chain::block::Hash unknown_hash(std::uint8_t n) {
  norla_chain::block::Hash h{};
  h.bytes.fill(0xee);
  h.bytes[0] = n;
  return h;
}

// What the peer hears back, one entry a message: "block <hash>", "notfound <hash>...", "pong <nonce>".
std::vector<std::string> answers(WirePeer& peer, std::size_t count, Clock::time_point until) {
  std::vector<std::string> out;
  while (out.size() < count) {
    auto m = peer.next(until);
    if (!m) break;
    if (const auto* b = std::get_if<msg::Block>(&*m)) {
      out.push_back("block " + b->block->hash().to_string());
    } else if (const auto* nf = std::get_if<msg::NotFound>(&*m)) {
      std::string line = "notfound";
      for (const auto& item : nf->items) line += " " + norla_chain::block::Hash{item.hash}.to_string();
      out.push_back(line);
    } else if (const auto* p = std::get_if<msg::Pong>(&*m)) {
      out.push_back("pong " + std::to_string(p->nonce));
    }
    // The node's own requests (addresses, headers) are no answer to ours.
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(NorladBlockServing, RequestsSentBackToBackAreAnsweredInTheirOrderWithNothingLost) {
  ServingNode s;
  ASSERT_TRUE(s.ready()) << tail_of(s.node.process.output());
  const auto until = Clock::now() + std::chrono::seconds(60);
  WirePeer peer(s.place.p2p_port);
  ASSERT_TRUE(peer.handshake(until)) << tail_of(s.node.process.output());

  // Single blocks, pings between them, a request mixing held and unknown blocks, and one for more blocks than
  // a request is answered with (16): every request goes out before any answer is read.
  std::vector<std::string> expected;
  for (int i = 0; i < kBlocks; ++i) {
    const auto& h = s.hashes[static_cast<std::size_t>(i)];
    if (i % 7 == 3) {
      ASSERT_TRUE(peer.send(getdata({h, unknown_hash(static_cast<std::uint8_t>(i)), s.hashes[0]})));
      expected.push_back("block " + h.to_string());
      expected.push_back("block " + s.hashes[0].to_string());
      expected.push_back("notfound " + unknown_hash(static_cast<std::uint8_t>(i)).to_string());
    } else {
      ASSERT_TRUE(peer.send(getdata({h})));
      expected.push_back("block " + h.to_string());
    }
    if (i % 5 == 0) {
      ASSERT_TRUE(peer.send(msg::Ping{static_cast<norla_network::Nonce>(1000 + i)}));
      expected.push_back("pong " + std::to_string(1000 + i));
    }
  }
  ASSERT_TRUE(peer.send(getdata(std::vector<norla_chain::block::Hash>(s.hashes.begin(), s.hashes.begin() + 20))));
  for (int i = 0; i < 16; ++i) expected.push_back("block " + s.hashes[static_cast<std::size_t>(i)].to_string());
  ASSERT_TRUE(peer.send(getdata({unknown_hash(0xff)})));
  expected.push_back("notfound " + unknown_hash(0xff).to_string());

  const auto heard = answers(peer, expected.size(), until);
  EXPECT_EQ(joined(heard), joined(expected)) << peer.ended() << tail_of(s.node.process.output());
}

TEST(NorladBlockServing, APeerThatGoesWhileItsBlocksAreSentLeavesTheNodeServing) {
  ServingNode s;
  ASSERT_TRUE(s.ready()) << tail_of(s.node.process.output());
  const auto until = Clock::now() + std::chrono::seconds(60);
  const std::vector<norla_chain::block::Hash> sixteen(s.hashes.begin(), s.hashes.begin() + 16);
  // Peers that ask for sixteen blocks a few times over and go at once, or after the first block came.
  for (int round = 0; round < 6; ++round) {
    WirePeer leaving(s.place.p2p_port);
    ASSERT_TRUE(leaving.handshake(until)) << tail_of(s.node.process.output());
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(leaving.send(getdata(sixteen)));
    if (round % 2 == 1) {
      EXPECT_EQ(answers(leaving, 1, until).size(), 1u) << leaving.ended();
    }
  }
  WirePeer peer(s.place.p2p_port);
  ASSERT_TRUE(peer.handshake(until)) << tail_of(s.node.process.output());
  ASSERT_TRUE(peer.send(getdata(sixteen)));
  std::vector<std::string> expected;
  for (const auto& h : sixteen) expected.push_back("block " + h.to_string());
  EXPECT_EQ(joined(answers(peer, expected.size(), until)), joined(expected))
      << peer.ended() << tail_of(s.node.process.output());
}

// A getdata frame with `body` in place of its own, its length and checksum made to match unless
// `keep_checksum`.
std::vector<std::uint8_t> frame(const std::vector<std::uint8_t>& valid, const std::vector<std::uint8_t>& body,
                                bool keep_checksum) {
  std::vector<std::uint8_t> out(valid.begin(), valid.begin() + 24);
  const auto len = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) out[16 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(len >> (8 * i));
  if (!keep_checksum) {
    const auto sum = platform::sha256d(body);
    std::copy(sum.begin(), sum.begin() + 4, out.begin() + 20);
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(NorladBlockServing, BlockRequestsThatCannotBeReadStillCloseTheirConnection) {
  ServingNode s;
  ASSERT_TRUE(s.ready()) << tail_of(s.node.process.output());
  const auto until = Clock::now() + std::chrono::seconds(60);
  std::vector<std::uint8_t> valid;
  norla_network::Codec codec(norla_chain::parameters::Network::default_regtest());
  ASSERT_TRUE(codec.encode(getdata({s.hashes[0]}), valid).ok());
  const std::vector<std::uint8_t> body(valid.begin() + 24, valid.end());

  std::vector<std::uint8_t> flipped = body;
  flipped.back() ^= 0x01;
  // 50,001 entries, more than a getdata may name.
  std::vector<std::uint8_t> too_many = {0xfe, 0x51, 0xc3, 0x00, 0x00};
  too_many.insert(too_many.end(), 36, 0);
  std::vector<std::uint8_t> unknown_kind = body;
  unknown_kind[1] = 0x7f;  // the first entry's type
  std::vector<std::uint8_t> short_entry(body.begin(), body.end() - 5);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"checksum of another body", frame(valid, flipped, true)},
      {"more entries than allowed", frame(valid, too_many, false)},
      {"unknown inventory type", frame(valid, unknown_kind, false)},
      {"entry cut short", frame(valid, short_entry, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WirePeer peer(s.place.p2p_port);
    ASSERT_TRUE(peer.handshake(until)) << tail_of(s.node.process.output());
    ASSERT_TRUE(peer.send_bytes(c.bytes));
    // No block, and the node closes the connection.
    EXPECT_EQ(joined(answers(peer, 1, until)), "");
    EXPECT_EQ(peer.ended(), "the node closed the connection") << tail_of(s.node.process.output());
  }
  WirePeer peer(s.place.p2p_port);
  ASSERT_TRUE(peer.handshake(until)) << tail_of(s.node.process.output());
  ASSERT_TRUE(peer.send(getdata({s.hashes[5]})));
  EXPECT_EQ(joined(answers(peer, 1, until)), "block " + s.hashes[5].to_string() + "\n")
      << peer.ended() << tail_of(s.node.process.output());
}

}  // namespace
