// Inbound admission: bans, the inbound limit, sidecar reservations and the per-group rate limit.
#include "norla_network/peer_set/inbound_admission.hpp"

#include <gtest/gtest.h>

namespace norla_network::peer_set {
namespace {

using namespace std::chrono_literals;

const Instant kT0 = Instant{} + 100000s;
PeerSocketAddr v4(std::uint8_t d, std::uint16_t port = 40000) { return PeerSocketAddr::v4(198, 51, 100, d, port); }
// Byte 7 ends the first 64 bits: addresses with the same group share a /64 and differ only in the
// host byte, while groups 0 and 1 are neighbouring /64s.
PeerSocketAddr v6(std::uint8_t group, std::uint8_t host) {
  std::array<std::uint8_t, 16> b{0x20, 0x01, 0x0d, 0xb8};
  b[7] = group;
  b[15] = host;
  return PeerSocketAddr::v6(b, 40000);
}

TEST(PeerSetInbound, LimitsAndReservation) {
  InboundAdmission none(25, 1, {});
  EXPECT_EQ(none.inbound_limit(), 125u);
  EXPECT_EQ(none.regular_limit(), 125u);
  EXPECT_EQ(none.sidecar_reservation(), 0u);
  InboundAdmission one(25, 1, {IpAddr::of(v4(9)), IpAddr::of(PeerSocketAddr::v6(v4(9).wire_bytes(), 1))});
  EXPECT_EQ(one.sidecar_reservation(), 1u);  // the mapped form is the same IP
  EXPECT_EQ(one.regular_limit(), 124u);
  std::vector<IpAddr> many;
  // Six addresses against a limit of 5: the reservation stops at 5 - 1 = 4, which leaves one
  // regular slot.
  for (std::uint8_t i = 1; i <= 6; ++i) many.push_back(IpAddr::of(v4(i)));
  InboundAdmission tiny(1, 1, many);  // limit 5
  EXPECT_EQ(tiny.sidecar_reservation(), 4u);  // never the whole limit
  EXPECT_EQ(tiny.regular_limit(), 1u);
}

TEST(PeerSetInbound, RateLimitByAddressGroup) {
  struct Case {
    PeerSocketAddr first, second;
    bool second_refused;
  } cases[] = {{v4(1), v4(1, 40001), true},
               {v4(1), PeerSocketAddr::v6(v4(1).wire_bytes(), 5), true},
               {v4(1), v4(2), false},
               {v6(0, 1), v6(0, 2), true},
               {v6(0, 1), v6(1, 1), false}};
  for (const auto& c : cases) {
    InboundAdmission a(25, 1, {});
    // The decision is a temporary, so its slot is released at once: a refusal of the second
    // attempt comes from the limiter's record, not from a connection still held.
    EXPECT_TRUE(a.decide(c.first, nullptr, kT0).admitted());
    auto d = a.decide(c.second, nullptr, kT0 + 1s);
    EXPECT_EQ(!d.admitted(), c.second_refused) << c.second.to_string();
    if (c.second_refused) {
      EXPECT_EQ(d.rejection, "capacity_or_rate_limited");
      // A full inbound limit gives the same rejection text, so only this flag tells the two apart.
      EXPECT_TRUE(d.address_rate_limited);
    }
  }
  InboundAdmission a(25, 1, {});
  EXPECT_TRUE(a.decide(v4(1), nullptr, kT0).admitted());
  // The record still counts after 118 seconds and is gone after 119. The refused attempt between
  // them does not extend the wait, or the last one would fail too.
  EXPECT_FALSE(a.decide(v4(1), nullptr, kT0 + 118s).admitted());
  EXPECT_TRUE(a.decide(v4(1), nullptr, kT0 + 119s).admitted());
}

TEST(PeerSetInbound, BannedFirstAndNotRecorded) {
  InboundAdmission a(25, 1, {});
  BannedIps bans;
  // A ban whose time equals the time of the attempt still refuses it.
  bans[IpAddr::of(v4(1))] = kT0;
  auto d = a.decide(v4(1), &bans, kT0);
  EXPECT_FALSE(d.admitted());
  EXPECT_EQ(d.rejection, "banned");
  EXPECT_TRUE(a.decide(v4(1), nullptr, kT0).admitted());  // the banned attempt left no trace in the limiter
}

TEST(PeerSetInbound, InboundLimitAndSidecars) {
  InboundAdmission a(1, 10, {IpAddr::of(v4(9))});  // limit 5, reservation 1, regular 4
  // A connection counts for as long as its slot lives, so the test keeps the slots to hold the
  // four regular places.
  std::vector<std::unique_ptr<ConnectionSlot>> held;
  for (std::uint8_t i = 1; i <= 4; ++i) {
    auto d = a.decide(v4(i), nullptr, kT0);
    ASSERT_TRUE(d.admitted());
    held.push_back(std::move(d.slot));
  }
  // The reserved place is still free here, but an address outside the sidecar list cannot use it.
  const auto full = a.decide(v4(5), nullptr, kT0);
  EXPECT_EQ(full.rejection, "capacity_or_rate_limited");
  EXPECT_FALSE(full.address_rate_limited);  // the inbound limit, not the address
  auto side = a.decide(v4(9), nullptr, kT0);
  ASSERT_TRUE(side.admitted());
  EXPECT_TRUE(side.sidecar);
  // The reserved slot is busy: a second sidecar connection takes the regular path, which is full.
  EXPECT_FALSE(a.decide(v4(9, 2), nullptr, kT0).admitted());
  held.pop_back();  // one regular connection closes
  // Three regular places are held and the reserved one is busy, so this sidecar address gets the
  // fourth regular place and is not marked as a sidecar.
  auto again = a.decide(v4(9, 3), nullptr, kT0);
  ASSERT_TRUE(again.admitted());
  EXPECT_FALSE(again.sidecar);
  side.slot.reset();
  // The slot in again keeps the regular places full at four, so this connection can only come in
  // through the reservation that the reset just freed.
  auto reserved = a.decide(v4(9, 4), nullptr, kT0);
  ASSERT_TRUE(reserved.admitted());
  EXPECT_TRUE(reserved.sidecar);
}

}  // namespace
}  // namespace norla_network::peer_set
