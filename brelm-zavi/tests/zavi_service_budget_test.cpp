// The per-block budget of service publications: limits, the fork-relay rule and all-or-nothing charges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brelm_zavi/service_carrier.hpp"

namespace brelm_zavi {
namespace {

Hash32 hash(std::uint8_t b) {
  Hash32 h;
  h.fill(b);
  return h;
}

const Hash32 kTip = hash(1);
ServiceSummary size(std::size_t bytes, std::size_t work) { return SizeSummary{bytes, work}; }
ServiceSummary batch_on(const Hash32& anchor) { return anchor; }

// Charges the summaries in order and answers each outcome ("" for a charge).
std::vector<std::string> charge_all(ServiceBlockBudget& b, const std::vector<ServiceSummary>& publications,
                                    bool allowed = true) {
  std::vector<std::string> out;
  for (const auto& p : publications) {
    auto r = charge_block_budget(b, allowed, p, kTip);
    out.push_back(r.ok() ? "" : r.error().message());
  }
  return out;
}

constexpr const char* kFork = "a Bitcoin fork relay must be separate from deposit proofs";
constexpr const char* kLimit = "Bitcoin service publication limit";
constexpr const char* kBudget = "Bitcoin deposit count, bytes or Merkle work exceeds block budget";
constexpr const char* kBatch = "Bitcoin header batch limit";

TEST(ZaviServiceBudget, RulesInOrder) {
  struct Case {
    const char* what;
    std::vector<ServiceSummary> publications;
    std::vector<std::string> outcomes;
    bool allowed = true;
  };
  const std::vector<Case> cases = {
      {"a batch on the tip and a deposit", {batch_on(kTip), size(100, 4)}, {"", ""}},
      {"publications not allowed", {size(100, 4)}, {kLimit}, false},
      {"a second batch", {batch_on(kTip), batch_on(kTip)}, {"", kBatch}},
      {"a deposit after a fork relay", {batch_on(hash(2)), size(100, 4)}, {"", kFork}},
      {"a fork relay after a deposit", {size(100, 4), batch_on(hash(2))}, {"", kFork}},
      {"a batch on the tip after a deposit", {size(100, 4), batch_on(kTip)}, {"", ""}},
      {"one deposit of the largest push", {size(kMaxServicePush, 0)}, {""}},
      {"one deposit past the largest push", {size(kMaxServicePush + 1, 0)}, {kBudget}},
      {"Merkle work up to 192", {size(10, 100), size(10, 92), size(10, 1)}, {"", "", kBudget}},
      // The byte limit binds only from the second deposit on.
      {"bytes past 131,072", {size(131'000, 0), size(72, 0), size(1, 0)}, {"", "", kBudget}},
      {"a big first deposit, then any other", {size(200'000, 0), size(1, 0)}, {"", kBudget}},
  };
  for (const auto& c : cases) {
    ServiceBlockBudget b;
    EXPECT_EQ(charge_all(b, c.publications, c.allowed), c.outcomes) << c.what;
  }
}

TEST(ZaviServiceBudget, EightPublicationsAndRefusalsChangeNothing) {
  ServiceBlockBudget b;
  std::vector<ServiceSummary> eight(8, size(10, 1));
  EXPECT_EQ(charge_all(b, eight), std::vector<std::string>(8, ""));
  EXPECT_EQ(b.size_summaries, 8u);
  // A ninth deposit exceeds the count; a batch still fits beside eight deposits, and after it nothing does.
  EXPECT_EQ(charge_all(b, {size(10, 1), batch_on(kTip), size(10, 1), batch_on(kTip)}),
            (std::vector<std::string>{kBudget, "", kLimit, kLimit}));
  EXPECT_EQ(b.size_summaries, 8u);
  EXPECT_EQ(b.bytes, 80u);
  EXPECT_EQ(b.merkle_work, 8u);
  EXPECT_TRUE(b.header_batch);
  EXPECT_FALSE(b.fork_relay);

  // Totals saturate instead of wrapping, so a huge summary cannot bring them back under the limits.
  ServiceBlockBudget s;
  ASSERT_TRUE(charge_block_budget(s, true, size(10, 0), kTip).ok());
  EXPECT_EQ(charge_block_budget(s, true, size(SIZE_MAX, 0), kTip).error().message(), kBudget);
  EXPECT_EQ(charge_block_budget(s, true, size(1, SIZE_MAX), kTip).error().message(), kBudget);
  EXPECT_EQ(s.bytes, 10u);
  EXPECT_EQ(s.size_summaries, 1u);
}

}  // namespace
}  // namespace brelm_zavi
