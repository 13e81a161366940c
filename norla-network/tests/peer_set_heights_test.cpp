// The connected peers' reported heights, as the peer set publishes them beside its snapshot.
#include <gtest/gtest.h>

#include "norla_network/peer_set/set.hpp"
#include "peer_set_fixture.hpp"

namespace norla_network::peer_set {
namespace {

using namespace fixture;

// Connects a fake peer whose version message carries `height`.
std::shared_ptr<FakePeer> connect_at(Harness& h, PeerSocketAddr key, std::uint32_t height, Version version = 170120) {
  auto p = h.connect(key, PeerServices::NODE_NETWORK, false, version);
  auto info = std::make_shared<ConnectionInfo>(*p->info);
  info->remote.start_height = norla_chain::block::Height(height);
  p->info = info;  // read by the peer set when it admits the peer
  return p;
}

TEST(PeerSetReportedHeights, ConnectedPeersComeAndGo) {
  Harness h;
  auto heights = h.set->subscribe_reported_heights();
  EXPECT_TRUE(heights.borrow().empty());

  auto failing = connect_at(h, v4(1), 2'000'000);
  auto pending = connect_at(h, v4(2), 17);
  connect_at(h, v4(3), 0);
  connect_at(h, v4(4), 900, /*version=*/170000);  // below the minimum version: never counted
  pending->state = State::Pending;
  h.poll();
  EXPECT_TRUE(heights.has_changed());
  const PeerReportedHeights want{{v4(1), 2'000'000}, {v4(2), 17}, {v4(3), 0}};
  EXPECT_EQ(heights.borrow_and_update(), want);

  // A polled set without membership changes publishes nothing new.
  h.poll();
  EXPECT_FALSE(heights.has_changed());

  // A failed peer and a removed one leave the map; a reconnection reports its new height.
  failing->state = State::Failed;
  h.set->remove(v4(3));
  h.poll();
  EXPECT_EQ(heights.borrow_and_update(), (PeerReportedHeights{{v4(2), 17}}));
  connect_at(h, v4(1), 2'000'050);
  h.poll();
  EXPECT_EQ(heights.borrow(), (PeerReportedHeights{{v4(1), 2'000'050}, {v4(2), 17}}));

  // A peer unready for too long is dropped.
  h.clock->advance(UNREADY_TIMEOUT);
  h.poll();
  EXPECT_EQ(heights.borrow(), (PeerReportedHeights{{v4(1), 2'000'050}}));

  // The receiver outlives the peer set, which leaves it empty.
  h.set.reset();
  EXPECT_TRUE(heights.borrow().empty());
}

TEST(PeerSetReportedHeights, TheHighestHeightOfAnyConnectedPeerIsTheBest) {
  EXPECT_EQ(highest_reported_height({}), std::nullopt);
  EXPECT_EQ(highest_reported_height({{v4(1), 0}}), 0u);
  // Whatever the map's order: the highest is neither the first nor the last peer in it.
  for (const std::uint32_t middle : {17u, 2'000'000u}) {
    const PeerReportedHeights heights{{v4(1), 5}, {v4(2), middle}, {v4(3), 9}, {v4(4), 0}};
    EXPECT_EQ(highest_reported_height(heights), std::max<std::uint32_t>(middle, 9)) << middle;
  }
}

}  // namespace
}  // namespace norla_network::peer_set
