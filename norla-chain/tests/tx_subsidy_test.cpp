/*
 * Checks how a block's subsidy is computed and divided: slow start, halvings, founders reward,
 * funding streams, the miner's share, and the NSM balance that collects part of the fees and is
 * later reissued. Amounts are worked out by hand as integers, and heights are mostly looked up
 * from the network parameters rather than written down. Where a network's schedule decides whether
 * a case exists, the test guards it with a condition or skips. The last tests compare configured
 * parameters with the defaults and sum lockbox payouts.
 */
#include <gtest/gtest.h>

#include "norla_chain/parameters/builder.hpp"
#include "norla_chain/parameters/funding_streams.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/parameters/subsidy_value.hpp"
#include "norla_chain/transparent/address.hpp"
#include "norla_chain_test_support/amount_support.hpp"

namespace {

using namespace norla_chain;
using namespace norla_chain::subsidy;
using parameters::NetworkUpgrade;

using chain_test::nn;

// Folds an error into -1, which no expected subsidy equals, so a failed calculation shows up as a
// plain mismatch.
std::int64_t subsidy_at(const Network& n, Height h, std::int64_t nsm = 0) {
  auto s = block_subsidy(h, n, nn(nsm));
  if (!s.ok()) return -1;
  return s->value();
}

// The first height at or above `from` where the predicate holds (a short linear probe over halvings).
template <class P>
Height find_height(Height from, P p) {
  // The step is 1000, so the predicate must hold for at least 1000 heights in a row to be sure of
  // being seen. There is no upper limit: callers must know that it holds somewhere from the start
  // onward.
  for (Height h = from;; h += 1000)
    if (p(h)) {
      while (h > from && p(h - 1)) --h;
      return h;
    }
}

TEST(TxSubsidy, MainnetSlowStartAndHalvings) {
  const Network main = Network::mainnet();
  EXPECT_EQ(subsidy_at(main, 0), 0);
  // Slow start grows by 62,500 per height. Below 10,000 the factor is the height (9,999 x 62,500 =
  // 624,937,500); from 10,000 it is the height plus one (10,001 x 62,500 = 625,062,500), which
  // reaches the full 1,250,000,000 at 19,999.
  EXPECT_EQ(subsidy_at(main, 1), 62'500);
  EXPECT_EQ(subsidy_at(main, 9'999), 624'937'500);
  EXPECT_EQ(subsidy_at(main, 10'000), 625'062'500);
  EXPECT_EQ(subsidy_at(main, 19'999), 1'250'000'000);
  // The full amount is expected only before Farrund, so the upgrade is asserted first.
  ASSERT_LT(parameters::current_network_upgrade(main, 20'000), NetworkUpgrade::Farrund);
  EXPECT_EQ(subsidy_at(main, 20'000), 1'250'000'000);

  // One halving alone would give 625,000,000; from Farrund on the amount per block is half of that
  // again, so the search also fixes the upgrade range.
  const Height one = find_height(20'000, [&](Height h) {
    return parameters::halving_index(h, main) == 1 && parameters::current_network_upgrade(main, h) >= NetworkUpgrade::Farrund &&
           parameters::current_network_upgrade(main, h) < NetworkUpgrade::Nu7;
  });
  EXPECT_EQ(subsidy_at(main, one), 312'500'000);
  auto nu7 = parameters::network_upgrade_activation_height(NetworkUpgrade::Nu7, main);
  ASSERT_TRUE(nu7.has_value());
  // If the index were already past 2 at Nu7, the search below would find nothing and not end.
  // Reissuance must be inactive because it adds to the scheduled amount.
  if (parameters::halving_index(*nu7, main) <= 2 && !parameters::nsm_reissuance_active(*nu7, main)) {
    const Height two = find_height(*nu7, [&](Height h) { return parameters::halving_index(h, main) == 2; });
    if (!parameters::nsm_reissuance_active(two, main)) {
      // 312,500,000 / 2 = 156,250,000, and a third of that, rounded down, is 52,083,333.
      EXPECT_EQ(subsidy_at(main, two), 52'083'333);
    }
  }
}

TEST(TxSubsidy, FoundersRewardAndFundingStreams) {
  const Network brelm = Network::brelm();
  // The reward is a fifth of the subsidy, 1000 / 5 = 200, and the genesis block pays none.
  EXPECT_EQ(founders_reward(brelm, 1, nn(1000)), nn(200));
  EXPECT_EQ(founders_reward(brelm, 0, nn(1000)), nn(0));
  EXPECT_EQ(founders_reward(brelm, 5'000'000, nn(1000)), nn(200));  // no end on the Brelm network

  const Network main = Network::mainnet();
  EXPECT_EQ(founders_reward(main, 100, nn(1000)), nn(200));
  const Height worsel = *parameters::network_upgrade_activation_height(NetworkUpgrade::Worsel, main);
  // The reward ends at whichever comes first, Worsel or the first halving, and that height itself
  // is already excluded.
  const Height stop = std::min(worsel, *parameters::halving_start_height(1, main));
  EXPECT_EQ(founders_reward(main, stop - 1, nn(1000)), nn(200));
  EXPECT_EQ(founders_reward(main, stop, nn(1000)), nn(0));

  // Stream values are numerator/100 of the subsidy, ends exclusive; the miner keeps the rest.
  const auto* stream = parameters::funding_stream_for_height(main, worsel);
  ASSERT_NE(stream, nullptr);
  auto values = funding_stream_outputs_for_height(worsel, main, nn(312'500'000));
  ASSERT_TRUE(values.ok());
  std::int64_t total = 0;
  for (const auto& [receiver, recipient] : stream->recipients) {
    // The expected value multiplies before dividing, so rounding happens once per recipient;
    // summing these rounded values gives what the miner does not get.
    EXPECT_EQ(values->at(receiver).value(), 312'500'000 * static_cast<std::int64_t>(recipient.numerator) / 100);
    total += values->at(receiver).value();
  }
  // No founders reward is left at Worsel, because the stop height above is never later than it, so
  // only the streams are deducted.
  EXPECT_EQ(*miner_subsidy(worsel, main, nn(312'500'000)), nn(312'500'000 - total));
  EXPECT_TRUE(funding_stream_outputs_for_height(worsel - 1, main, nn(312'500'000))->empty());
  EXPECT_TRUE(funding_stream_outputs_for_height(worsel, main, nn(0))->empty());
  // A product that fits 64 bits but exceeds the money supply is a range error, not an overflow.
  auto too_much = funding_stream_outputs_for_height(worsel, main, nn(MAX_MONEY));
  ASSERT_FALSE(too_much.ok());
  EXPECT_EQ(too_much.error().kind, AmountError::Kind::Constraint);
  // The error carries the undivided product, 2,100,000,000,000,000 x 7, which shows that the range
  // check comes before the division by 100.
  EXPECT_EQ(too_much.error().value, MAX_MONEY * 7);
  const Height end = stream->height_range.end;
  const auto* after = parameters::funding_stream_for_height(main, end);
  // Another stream may begin exactly where this one ends, so an empty result is expected only if
  // none does.
  if (after == nullptr) {
    EXPECT_TRUE(funding_stream_outputs_for_height(end, main, nn(312'500'000))->empty());
  }
}

TEST(TxSubsidy, ConfiguredStreamWithNumeratorsSevenFiveEight) {
  parameters::ConfiguredActivationHeights heights;
  for (auto u : {NetworkUpgrade::BeforeCravensole, NetworkUpgrade::Cravensole, NetworkUpgrade::Velmont,
                 NetworkUpgrade::Farrund, NetworkUpgrade::Lunderset, NetworkUpgrade::Worsel})
    heights.set(u, 1);
  std::vector<parameters::ConfiguredFundingStreamRecipient> recipients;
  const parameters::FundingStreamReceiver receivers[] = {parameters::FundingStreamReceiver::Orvane,
                                                         parameters::FundingStreamReceiver::DravoFoundation,
                                                         parameters::FundingStreamReceiver::Tolverin};
  const std::uint64_t numerators[] = {7, 5, 8};
  for (int i = 0; i < 3; ++i) {
    transparent::TransparentAddress a{transparent::TransparentAddress::Kind::PayToScriptHash,
                                      transparent::NetworkKind::Testnet, {}};
    // A different first byte gives each recipient its own address.
    a.hash[0] = static_cast<std::uint8_t>(i + 1);
    parameters::ConfiguredFundingStreamRecipient r;
    r.receiver = receivers[i];
    r.numerator = numerators[i];
    r.addresses = std::vector<std::string>{a.to_string()};
    recipients.push_back(r);
  }
  parameters::ConfiguredRegtestParameters config;
  config.activation_heights = heights;
  config.funding_streams = std::vector<parameters::ConfiguredFundingStreams>{
      parameters::ConfiguredFundingStreams{parameters::HeightRange{1, 50}, recipients}};
  config.extend_funding_stream_addresses_as_required = true;
  auto net = parameters::new_regtest(config);
  ASSERT_TRUE(net.ok()) << net.error().message();
  auto values = funding_stream_outputs_for_height(10, *net, nn(312'500'000));
  ASSERT_TRUE(values.ok());
  // 312,500,000 x 7 / 100 = 21,875,000, and likewise 15,625,000 for 5 and 25,000,000 for 8.
  EXPECT_EQ(values->at(receivers[0]), nn(21'875'000));
  EXPECT_EQ(values->at(receivers[1]), nn(15'625'000));
  EXPECT_EQ(values->at(receivers[2]), nn(25'000'000));
  // The three streams take 62,500,000, leaving 250,000,000; the figure is checked only when no
  // founders reward is due at this height.
  if (founders_reward(*net, 10, nn(312'500'000)) == nn(0)) {
    EXPECT_EQ(*miner_subsidy(10, *net, nn(312'500'000)), nn(250'000'000));
  }
  EXPECT_TRUE(funding_stream_outputs_for_height(50, *net, nn(312'500'000))->empty());  // end-exclusive
  // Without a Nu7 height there is never a fee contribution or NSM change.
  ASSERT_FALSE(parameters::network_upgrade_activation_height(NetworkUpgrade::Nu7, *net).has_value());
  EXPECT_EQ(fee_contribution(1'000'000, *net, nn(1000)), nn(0));
  EXPECT_EQ(block_nsm_change(1'000'000, *net, ValueBalance<NonNegative>{}, nn(1000))->value(), 0);
  EXPECT_EQ(funding_stream_outputs_for_height(49, *net, nn(312'500'000))->size(), 3u);
}

TEST(TxSubsidy, FeeContributionAndNsmChange) {
  const Network main = Network::mainnet();
  auto nu7 = parameters::network_upgrade_activation_height(NetworkUpgrade::Nu7, main);
  if (!nu7) GTEST_SKIP() << "the main network has no Nu7 height";
  // Sixty percent of the fees, rounded down: 9 gives 5.4 and so 5, while 10 gives exactly 6. One
  // block before Nu7 nothing is taken.
  EXPECT_EQ(fee_contribution(*nu7, main, nn(9)), nn(5));
  EXPECT_EQ(fee_contribution(*nu7, main, nn(10)), nn(6));
  EXPECT_EQ(fee_contribution(*nu7, main, nn(0)), nn(0));
  EXPECT_EQ(fee_contribution(*nu7 - 1, main, nn(10)), nn(0));
  // MAX_MONEY is a multiple of ten, so dividing first loses nothing here and keeps the expected
  // value small; the largest fee must not overflow.
  EXPECT_EQ(fee_contribution(*nu7, main, nn(MAX_MONEY)), nn(MAX_MONEY / 10 * 6));

  const ValueBalance<NonNegative> none;
  // With no fees and an empty pool the change at Nu7 is the initial balance alone, so it is seeded
  // by the activation block.
  EXPECT_EQ(block_nsm_change(*nu7, main, none, nn(0))->value(), 36'858'445'520);
  ValueBalance<NonNegative> after;
  after.set_nsm(nn(36'858'445'520));
  if (!parameters::nsm_reissuance_active(*nu7 + 1, main)) {
    // Once the seed is in the pool it is not added again: the next block brings only 1000 x 6 / 10
    // = 600.
    EXPECT_EQ(block_nsm_change(*nu7 + 1, main, after, nn(1000))->value(), 600);
  }
  EXPECT_EQ(block_nsm_change(*nu7 - 1, main, none, nn(1000))->value(), 0);

  // Asked for the block just before Nu7 with a zero balance, the entry already shows the seed as
  // value and delta, although block_nsm_change gives zero at that height. One block earlier it is
  // unmonitored and has no delta.
  const auto entry = nsm_value_pool_entry(main, *nu7 - 1, nn(0), Amount<NegativeAllowed>::zero());
  EXPECT_EQ(entry.chain_value, nn(36'858'445'520));
  EXPECT_TRUE(entry.monitored);
  EXPECT_EQ(entry.value_delta->value(), 36'858'445'520);
  EXPECT_EQ(entry.id, "nsm");
  const auto before = nsm_value_pool_entry(main, *nu7 - 2, nn(0), std::nullopt);
  EXPECT_FALSE(before.monitored);
  EXPECT_FALSE(before.value_delta.has_value());
}

TEST(TxSubsidy, ReissuanceAddsToTheSubsidy) {
  const Network main = Network::mainnet();
  auto r = parameters::reissuance_height(main);
  if (!r) GTEST_SKIP() << "no reissuance height";
  const std::int64_t balance = 1'000'000'000'000;
  const std::int64_t at = subsidy_at(main, *r, balance);
  auto part = parameters::halving_schedule_subsidy(*r, main);
  ASSERT_TRUE(part.ok());
  // From this height the subsidy is the halving amount plus an issuance that depends on the NSM
  // balance, so the balance has to be passed in.
  EXPECT_EQ(at, *part + parameters::nsm_issuance(*r, main, balance));
  EXPECT_GT(at, *part);
  // This variant takes no balance, so at the reissuance height it must return an error rather than
  // a subsidy lacking the issuance.
  auto before = parameters::block_subsidy_before_reissuance(*r, main);
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error().kind, parameters::SubsidyError::Kind::ParentChainValuePoolsRequired);
  // 64 halvings leave the reissuance alone.
  if (parameters::halving_index(parameters::kMaxHeight, main) >= 64) {
    const Height late = find_height(*r, [&](Height h) { return parameters::halving_index(h, main) >= 64; });
    EXPECT_EQ(subsidy_at(main, late, balance), parameters::nsm_issuance(late, main, balance));
  }
}

TEST(TxSubsidy, ConfiguredTestnetComparisons) {
  EXPECT_TRUE(builder_is_default_testnet(parameters::ParametersBuilder()));
  // Setting the default value explicitly still counts as the default network; a difference of one,
  // or of sign, does not.
  EXPECT_TRUE(builder_is_default_testnet(parameters::ParametersBuilder().with_initial_nsm_value_balance(55'768'414'957)));
  EXPECT_FALSE(builder_is_default_testnet(parameters::ParametersBuilder().with_initial_nsm_value_balance(55'768'414'956)));
  // A negative seed read from a configuration file is just another value, not a fault of the process.
  EXPECT_FALSE(builder_is_default_testnet(parameters::ParametersBuilder().with_initial_nsm_value_balance(-55'768'414'957)));

  const auto& streams = parameters::funding_streams(Network::mainnet());
  ASSERT_FALSE(streams.empty());
  // This is a copy, so raising the numerator below leaves the network's own streams untouched.
  auto reordered = streams;
  // std::map keeps its own order, so insertion order cannot matter; a changed numerator does.
  EXPECT_TRUE(funding_streams_equal(streams, reordered));
  reordered[0].recipients.begin()->second.numerator += 1;
  EXPECT_FALSE(funding_streams_equal(streams, reordered));

  const std::string text = transparent::TransparentAddress{transparent::TransparentAddress::Kind::PayToScriptHash,
                                                           transparent::NetworkKind::Testnet, {}}.to_string();
  // Addresses are compared as exact text: the same letters in upper case count as a different
  // recipient.
  std::string upper = text;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(lockbox_disbursements_equal({{text, 5}}, {{text, 5}}));
  EXPECT_FALSE(lockbox_disbursements_equal({{text, 5}}, {{upper, 5}}));
  EXPECT_FALSE(lockbox_disbursements_equal({{text, 5}}, {{text, 6}}));

  const auto& first = streams[0].recipients;
  const auto configured = configured_recipients(first);
  ASSERT_EQ(configured.size(), first.size());
  const auto& [receiver, recipient] = *first.begin();
  // The configured list follows the map's order, so its first element must match the map's first
  // entry.
  EXPECT_EQ(configured[0].receiver, receiver);
  EXPECT_EQ(configured[0].numerator, recipient.numerator);
  // The address list is optional in the configured form, but here it must be present even if the
  // recipient has no addresses, since it is dereferenced.
  ASSERT_EQ(configured[0].addresses->size(), recipient.addresses.size());
  if (!recipient.addresses.empty()) {
    EXPECT_EQ((*configured[0].addresses)[0], recipient.addresses[0].to_string());
  }
}

TEST(TxSubsidy, LockboxSum) {
  std::vector<parameters::LockboxDisbursement> list(10, parameters::LockboxDisbursement{"t-addr", 787'500'000'000});
  // Ten payouts of 787,500,000,000 add up to 7,875,000,000,000.
  EXPECT_EQ(configured_lockbox_sum(list), nn(7'875'000'000'000));
  EXPECT_EQ(configured_lockbox_sum({}), nn(0));
  // With one entry at -1 the total would still be positive, 7,087,499,999,999, so the panic comes
  // from the single negative amount and not from the sum.
  list[0].amount = -1;
  EXPECT_THROW(configured_lockbox_sum(list), platform::Panic);
}

}  // namespace
