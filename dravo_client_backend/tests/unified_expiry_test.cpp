// Whether a unified address with expiry metadata can be paid by a transaction of a given target and
// expiry height, created at a given time.
#include <gtest/gtest.h>

#include <chrono>

#include "dravo_address/unified.hpp"
#include "dravo_client_backend/data_api/wallet_create.hpp"

namespace dravo_client_backend::data_api {
namespace unified_expiry_test {

using dravo_address::ReceiverItem;

// An unset argument leaves the item out of the address altogether, which is different from an
// expiry of 0. The single Tesmara receiver is there so the address has something to pay to.
dravo_address::UnifiedAddressContainer address(std::optional<std::uint32_t> height, std::optional<std::uint64_t> time) {
  std::vector<ReceiverItem> items{ReceiverItem::tesmara(std::vector<std::uint8_t>(43, 7))};
  if (height) items.push_back(ReceiverItem::expiry_height(*height));
  if (time) items.push_back(ReceiverItem::expiry_time(*time));
  return dravo_address::container_from_items(dravo_address::Revision::R2, std::move(items)).value();
}

TEST(UnifiedAddressExpiry, HeightAndTimeRules) {
  // A fixed clock, so the time rows do not depend on when the test runs.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'000'000));
  struct Case {
    const char* name;
    std::optional<std::uint32_t> height;
    std::optional<std::uint64_t> time;
    std::uint32_t target, expiry;
    std::string reason;  // empty: payable
  };
  // The chain is taken to have reached target - 1 = 99. An address expiring at 99 is still payable
  // and one at 98 is not, and that reason is given first even though the transaction's expiry of
  // 140 is also too late. Otherwise the transaction must expire no later than the address, so 140
  // passes and 120 fails. A transaction expiry of 0 means it never expires, which no address
  // height can cover. Time is stricter: an expiry equal to now has already passed.
  const std::vector<Case> cases = {
      {"no metadata", std::nullopt, std::nullopt, 100, 140, ""},
      {"expires after the transaction", 200, std::nullopt, 100, 140, ""},
      {"expires with the transaction", 140, std::nullopt, 100, 140, ""},
      {"expiring one block before the tip is still payable at the tip", 99, std::nullopt, 100, 99, ""},
      {"expired below the tip", 98, std::nullopt, 100, 140,
       "the address expired at height 98, and the chain has reached height 99"},
      {"a transaction that never expires", 200, std::nullopt, 100, 0, "the address expires at height 200"},
      {"expires before the transaction", 120, std::nullopt, 100, 140,
       "the transaction would expire at height 140, after the address's expiry height 120"},
      {"time in the future", std::nullopt, 1'000'001, 100, 140, ""},
      {"time reached", std::nullopt, 1'000'000, 100, 140,
       "the address expired at 1000000 (seconds since the Unix epoch)"},
  };
  for (const auto& c : cases) {
    const auto r = unified_address_unpayable(address(c.height, c.time), c.target, c.expiry, now);
    if (c.reason.empty()) {
      // The message is only read when the check fails, and then r holds a value.
      EXPECT_FALSE(r.has_value()) << c.name << ": " << r->message();
    } else {
      ASSERT_TRUE(r.has_value()) << c.name;
      // Compares the start only, so the message may go on after the reason. A shorter message
      // still fails.
      EXPECT_EQ(r->message().substr(0, c.reason.size()), c.reason) << c.name;
    }
  }
}

}  // namespace unified_expiry_test
}  // namespace dravo_client_backend::data_api
