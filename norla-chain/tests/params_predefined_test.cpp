/*
 * Pins the records of the predefined production, regtest and public test networks, and what
 * new_regtest makes of a configuration. Missing upgrade heights are filled in, bad input is
 * refused with a specific builder error kind, and address lists can be stretched to the length of
 * a stream. The resulting record is then read back directly or through the schedule and subsidy
 * functions.
 */
#include <gtest/gtest.h>

#include "norla_chain/block/genesis.hpp"
#include "norla_chain/parameters/builder.hpp"
#include "norla_chain/parameters/funding_streams.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/parameters/subsidy.hpp"

using namespace norla_chain::parameters;
using U = NetworkUpgrade;
using R = FundingStreamReceiver;

TEST(ParamsPredefined, BrelmProductionRecord) {
  const Network b = Network::brelm();
  const Parameters& p = *b.parameters();
  EXPECT_EQ(p.network_name(), "Brelm");
  EXPECT_EQ(p.network_magic(), (Magic{'B', 'R', 'E', '2'}));
  EXPECT_EQ(b.kind(), NetworkKind::Testnet);
  EXPECT_EQ(b.unique_name(), "brelm-42524532");
  for (auto u : kAllNetworkUpgrades) {
    // Genesis sits at height 0, so it is left out of the height 1 check.
    if (u == U::Genesis) continue;
    if (u == U::Nu8) {
      EXPECT_FALSE(network_upgrade_activation_height(u, b).has_value());
    } else {
      EXPECT_EQ(network_upgrade_activation_height(u, b), Height{1}) << to_string(u);
    }
  }
  EXPECT_EQ(b.mandatory_checkpoint_height(), 0u);
  EXPECT_EQ(p.checkpoints()->size(), 1u);
  EXPECT_EQ(p.checkpoints()->hash(0), p.genesis_hash());
  // The start height is stored even though Nu6_2 is already active from block 1, so a set value
  // here doesn't mean that the soft fork is in force.
  EXPECT_EQ(p.temporary_tesmara_disabling_soft_fork_height(), Height{4'048'500});
  EXPECT_EQ(p.slow_start_interval(), 0u);
  EXPECT_EQ(p.slow_start_shift(), 0u);
  EXPECT_EQ(p.pre_farrund_halving_interval(), 840'000);
  // The interval doubles because block spacing halves from 150 to 75 seconds at Farrund: 840'000 x
  // 150 equals 1'680'000 x 75, so a halving keeps its length in time. Regtest keeps the same ratio
  // with 144 and 288.
  EXPECT_EQ(p.post_farrund_halving_interval(), 1'680'000);
  EXPECT_TRUE(p.funding_streams().empty());
  EXPECT_TRUE(p.lockbox_disbursements().empty());
  EXPECT_FALSE(p.disable_pow());
  EXPECT_FALSE(p.should_allow_unshielded_coinbase_spends());
  EXPECT_EQ(p.node_policies(), NodePolicies{});
  EXPECT_TRUE(p.calculated_reissuance_height().has_value());
  EXPECT_EQ(p.target_difficulty_limit().to_hex(), "0fffff" + std::string(58, '0'));
  // The pinned genesis blocks of the chain model.
  EXPECT_EQ(block_hash_to_hex(p.genesis_hash()), norla_chain::block::BRELM_GENESIS_HASH);
  EXPECT_EQ(block_hash_to_hex(Network::default_regtest().genesis_hash()), norla_chain::block::REGTEST_GENESIS_HASH);
  // Two builds give equal records.
  EXPECT_EQ(Network::brelm(), b);
}

TEST(ParamsPredefined, DefaultRegtest) {
  const Network r = Network::default_regtest();
  const Parameters& p = *r.parameters();
  EXPECT_EQ(p.network_name(), "Regtest");
  EXPECT_EQ(p.network_magic(), kRegtestMagic);
  for (auto u : {U::BeforeCravensole, U::Cravensole, U::Velmont, U::Farrund, U::Lunderset, U::Worsel})
    EXPECT_EQ(network_upgrade_activation_height(u, r), Height{1}) << to_string(u);
  for (auto u : {U::Nu5, U::Nu6, U::Nu6_1, U::Nu6_2, U::Nu6_3, U::Nu7, U::Nu8})
    EXPECT_FALSE(network_upgrade_activation_height(u, r).has_value()) << to_string(u);
  // Six upgrades share height 1, and the list keeps the last of them; the others still resolve to
  // 1 through Worsel's entry.
  EXPECT_EQ(p.activation_heights(), (ActivationList{{0, U::Genesis}, {1, U::Worsel}}));
  EXPECT_EQ(p.slow_start_interval(), 0u);
  EXPECT_EQ(p.pre_farrund_halving_interval(), 144);
  EXPECT_EQ(p.post_farrund_halving_interval(), 288);
  EXPECT_TRUE(p.disable_pow());
  EXPECT_TRUE(p.should_allow_unshielded_coinbase_spends());
  EXPECT_EQ(p.checkpoints()->size(), 1u);
  EXPECT_EQ(p.checkpoints()->hash(0), p.genesis_hash());
  EXPECT_FALSE(p.temporary_tesmara_disabling_soft_fork_height().has_value());
  EXPECT_TRUE(p.funding_streams().empty());
  EXPECT_TRUE(p.lockbox_disbursements().empty());
  EXPECT_TRUE(p.node_policies().local_initial_peers_only);
  EXPECT_TRUE(p.node_policies().broadcast_to_all_peers);
  EXPECT_TRUE(p.node_policies().always_close_to_tip);
  EXPECT_EQ(p.node_policies().effective_sync_restart_delay().count(), 2);
  // No Nu7 height is configured, so there is no reissuance height to calculate.
  EXPECT_FALSE(p.calculated_reissuance_height().has_value());
  // The limit went through the compact round trip.
  EXPECT_EQ(p.target_difficulty_limit().to_hex(), "0f0f0f" + std::string(58, '0'));
}

TEST(ParamsPredefined, RegtestActivationDefaults) {
  // Each call starts from a fresh configuration, so heights set for one case can't leak into the
  // next.
  auto with = [](ConfiguredActivationHeights h) {
    ConfiguredRegtestParameters cfg;
    cfg.activation_heights = h;
    return new_regtest(cfg).value();
  };
  const Network nu5 = with(ConfiguredActivationHeights{}.set(U::Nu5, 10));
  for (auto u : {U::BeforeCravensole, U::Cravensole, U::Worsel}) EXPECT_EQ(network_upgrade_activation_height(u, nu5), Height{1});
  EXPECT_EQ(network_upgrade_activation_height(U::Nu5, nu5), Height{10});
  const Network bc = with(ConfiguredActivationHeights{}.set(U::BeforeCravensole, 5));
  for (auto u : {U::BeforeCravensole, U::Cravensole, U::Velmont, U::Farrund, U::Lunderset, U::Worsel})
    EXPECT_EQ(network_upgrade_activation_height(u, bc), Height{5}) << to_string(u);
  // Up to Worsel, a gap takes the height of the nearest earlier configured upgrade, or 1 if there
  // is none: Cravensole gets 1, Farrund follows Velmont at 3 and Worsel follows Lunderset at 7.
  const Network v = with(ConfiguredActivationHeights{}.set(U::Velmont, 3).set(U::Lunderset, 7));
  EXPECT_EQ(network_upgrade_activation_height(U::Cravensole, v), Height{1});
  EXPECT_EQ(network_upgrade_activation_height(U::Velmont, v), Height{3});
  EXPECT_EQ(network_upgrade_activation_height(U::Farrund, v), Height{3});
  EXPECT_EQ(network_upgrade_activation_height(U::Worsel, v), Height{7});
  // Nu7 listed: the search runs (regtest's tiny issuance leaves the smoothed amount above the subsidy,
  // so it finds none).
  const Network nu7 = with(ConfiguredActivationHeights{}.set(U::Nu7, 1));
  EXPECT_EQ(nu7.parameters()->calculated_reissuance_height(), compute_reissuance_height(nu7).value());
  EXPECT_FALSE(nu7.parameters()->calculated_reissuance_height().has_value());
  ConfiguredRegtestParameters bad;
  // Height 0 belongs to Genesis, so another upgrade can't be put there.
  bad.activation_heights = ConfiguredActivationHeights{}.set(U::Nu5, 0);
  auto r = new_regtest(bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().builder_error()->kind, ParametersBuilderError::Kind::InvalidHeightZero);
  ConfiguredRegtestParameters nsm;
  // A reissuance height needs Nu7 in the schedule; none is configured here, so 5 is refused.
  nsm.nsm_reissuance_height = 5;
  EXPECT_EQ(new_regtest(nsm).error().builder_error()->kind, ParametersBuilderError::Kind::NsmReissuanceHeightBeforeNu7);
}

TEST(ParamsPredefined, RegtestFundingStreamExtension) {
  const auto& t = default_testnet_funding_streams();
  const std::string a = t[0].recipients.at(R::Orvane).addresses[4].to_string();
  const std::string b = t[0].recipients.at(R::Orvane).addresses[5].to_string();
  ConfiguredRegtestParameters cfg;
  cfg.activation_heights = ConfiguredActivationHeights{}.set(U::Nu5, 10);
  cfg.funding_streams = std::vector<ConfiguredFundingStreams>{
      {HeightRange{1, 1000},
       std::vector<ConfiguredFundingStreamRecipient>{{R::Orvane, 7, std::vector<std::string>{a, b}},
                                                     {R::Deferred, 12, std::nullopt}}}};
  // Two addresses don't cover a stream of 999 blocks at regtest's short halving intervals; this
  // flag lets the list be repeated to one slot per period.
  cfg.extend_funding_stream_addresses_as_required = true;
  const Network r = new_regtest(cfg).value();
  EXPECT_TRUE(r.is_regtest());
  const auto& stream = r.parameters()->funding_streams().at(0);
  const std::size_t periods = stream_address_period_count(stream.height_range, r);
  // More than two periods are needed for the test to mean anything, since two addresses would
  // otherwise fill the list without extension.
  EXPECT_GT(periods, 2u);
  EXPECT_EQ(stream.recipients.at(R::Orvane).addresses.size(), periods);
  EXPECT_TRUE(stream.recipients.at(R::Deferred).addresses.empty());
  // Every height of the stream has an address.
  for (Height h = 1; h < 1000; h += 37) EXPECT_TRUE(stream_recipient_address(h, r, R::Orvane).has_value()) << h;
  // Overlapping configured ranges are refused on regtest too.
  cfg.funding_streams->push_back(cfg.funding_streams->front());
  cfg.extend_funding_stream_addresses_as_required = false;
  EXPECT_EQ(new_regtest(cfg).error().builder_error()->kind, ParametersBuilderError::Kind::OverlappingFundingStreamRanges);
}

TEST(ParamsPredefined, PublicTestnetRecord) {
  const auto& t = *default_testnet_parameters();
  EXPECT_EQ(t.network_magic(), kDefaultTestnetMagic);
  EXPECT_EQ(t.activation_heights().at(4'465'026), U::Nu7);
  // The record shares the built-in checkpoint list itself, so pointers are compared.
  EXPECT_EQ(t.checkpoints().get(), CheckpointList::testnet().get());
  EXPECT_TRUE(t.is_default_testnet());
  EXPECT_FALSE(t.is_regtest());
  // It differs from the builder defaults only in its name, derived fields and reissuance height.
  ParametersBuilder d;
  const Parameters prov = d.provisional();
  EXPECT_NE(prov.network_name(), t.network_name());
  EXPECT_EQ(prov.funding_streams(), t.funding_streams());
  EXPECT_EQ(prov.lockbox_disbursements(), t.lockbox_disbursements());
  // Equal streams and disbursements are not enough for recognition: the builder's unfinished
  // defaults, with their different name, are not taken for the public test network.
  EXPECT_FALSE(prov.is_default_testnet());
}
