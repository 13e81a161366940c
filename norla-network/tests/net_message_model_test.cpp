/*
 * Pins the names and texts of the message, request and response types: wire command names,
 * metric-style labels, short descriptions, service flags and redacted addresses. The requests are
 * walked by their index in the variant, so their order is part of what is tested. The remaining
 * checks compare single values with fixed strings.
 */
#include <gtest/gtest.h>

#include <set>

#include "norla_network/protocol/internal/request.hpp"

namespace norla_network {
namespace {

TEST(NetMessageModel, CommandsLabelsAndTexts) {
  EXPECT_EQ(command(Message(msg::GetBlockTransactions{})), "getblocktxn");
  EXPECT_EQ(command(Message(msg::BlockTransactions{})), "blocktxn");
  EXPECT_EQ(command(Message(msg::SendCompact{})), "sendcmpct");
  EXPECT_EQ(command(Message(msg::CompactBlock{})), "cmpctblock");
  EXPECT_EQ(command(Message(msg::FilterClear{})), "filterclear");

  std::set<std::string_view> labels;
  for (std::size_t i = 0; i < std::variant_size_v<NetworkRequest>; ++i) {
    NetworkRequest r = req::Peers{};
    // Build each alternative by index through a small table of defaults.
    static const NetworkRequest all[] = {
        req::Peers{}, req::Ping{}, req::BlocksByHash{}, req::AdvertiseCompactBlock{}, req::CheckCompactHeader{},
        req::CompactBlockTransactions{}, req::CheckCompactBlock{}, req::BlockDownload{}, req::TransactionsById{},
        req::FindBlocks{}, req::FindHeaders{}, req::PushTransaction{}, req::AdvertiseTransactionIds{},
        req::AdvertiseBlock{}, req::AdvertiseBlockToAll{}, req::MempoolTransactionIds{}, req::PollPeerSet{}};
    // The table must hold one default per alternative, in the variant's order. A new alternative
    // needs an entry at its own index, because the loop runs to the variant's size and not the
    // table's.
    r = all[i];
    EXPECT_EQ(r.index(), i);
    labels.insert(command(r));
    // Being inbound-only is tied to positions 3 to 6, from AdvertiseCompactBlock to
    // CheckCompactBlock. Inserting an alternative before them shifts this range.
    EXPECT_EQ(is_inbound_only(r), i >= 3 && i <= 6) << i;
  }
  // 17 alternatives give 16 labels, since AdvertiseBlockToAll shares its label with
  // AdvertiseBlock. Only request_text tells the two apart.
  EXPECT_EQ(labels.size(), 16u);
  EXPECT_EQ(command(NetworkRequest(req::AdvertiseBlockToAll{})), "AdvertiseBlock");
  EXPECT_EQ(request_text(req::AdvertiseBlockToAll{}), "AdvertiseBlockToAll");
  // The text gives the number of known blocks and whether a stop hash is present, never the hashes
  // themselves.
  EXPECT_EQ(request_text(req::FindHeaders{{BlockHash{}, BlockHash{}, BlockHash{}}, std::nullopt}),
            "FindHeaders { known_blocks: 3, stop: None }");
  EXPECT_EQ(request_text(req::FindBlocks{{}, BlockHash{}}), "FindBlocks { known_blocks: 0, stop: Some }");
  EXPECT_EQ(request_text(req::BlocksByHash{{BlockHash{}, BlockHash{{1}}}}), "BlocksByHash(2)");
  EXPECT_EQ(command(NetworkResponse(rsp::CompactBlockTransactions{})), "CompactBlockTransactions");
}

TEST(NetMessageModel, ServiceTextAndRedactedPeers) {
  using S = PeerServices;
  struct Case {
    std::uint64_t bits;
    const char* text;
  } cases[] = {
      {S::NODE_NETWORK | S::BRELM_HISTORY_V1 | S::NODE_COMPACT_BLOCKS, "NODE_NETWORK | BRELM_HISTORY_V1 | NODE_COMPACT_BLOCKS"},
      {0, ""},
      {S::NODE_PRUNED, "NODE_PRUNED"},
      {S::NODE_COMPACT_BLOCKS | S::NODE_PRUNED | S::NODE_NETWORK, "NODE_NETWORK | NODE_PRUNED | NODE_COMPACT_BLOCKS"},
  };
  // The flags print in a fixed order, whatever order they were combined in: the last row names
  // them backwards and still starts with NODE_NETWORK. No flags give empty text.
  for (const auto& c : cases) {
    EXPECT_EQ(services_text(S::from_bits_truncate(c.bits)), c.text);
    // The debug form, as logs and the other debug forms show it, wraps the same text.
    EXPECT_EQ(S::from_bits_truncate(c.bits).debug(), "PeerServices(" + std::string(c.text) + ")");
  }
  // The host is hidden, but the address family and the port stay visible.
  EXPECT_EQ(redacted_addr(PeerSocketAddr::v6({}, 18233)), "v6redacted:18233");
  EXPECT_EQ(redacted_addr(PeerSocketAddr::v4(192, 0, 2, 1, 8233)), "v4redacted:8233");
  // 0x43 is a known code and its neighbour 0x44 is not. An unknown code gives an empty optional,
  // so callers must handle that case.
  EXPECT_FALSE(reject_reason_from_code(0x44).has_value());
  EXPECT_EQ(reject_reason_from_code(0x43), RejectReason::Checkpoint);
}

}  // namespace
}  // namespace norla_network
