/*
 * Checks how a network is identified and how its activation schedule answers questions by height.
 * The tests compare the predefined networks with one built here whose upgrades share height 1. The
 * schedule gives the upgrade in force at a height, and that in turn decides how a header
 * commitment is read and which peer version is required. Boundary heights are tested on both sides
 * because an upgrade applies from its activation height onwards.
 */
#include <gtest/gtest.h>

#include "norla_chain/parameters/builder.hpp"
#include "norla_chain/parameters/schedule.hpp"

using namespace norla_chain::parameters;
using U = NetworkUpgrade;

namespace {


// to_network is called on an rvalue and uses up the builder, so it is taken by value and a caller
// moves a named one in.
Network configured(ParametersBuilder b) { return std::move(b).to_network().value(); }

// A network whose schedule is only {0: Genesis, 1: Nu7} but which is not the production network.
Network all_at_one() {
  // The builder starts with the public test network's funding streams and lockbox disbursements,
  // so both are emptied explicitly. Setting Nu7 alone is enough for the earlier upgrades to
  // resolve to height 1 too.
  auto b = ParametersBuilder()
               .with_network_name("AllAtOne").value()
               .with_network_magic({1, 2, 3, 4}).value()
               .with_slow_start_interval(0)
               .with_activation_heights(ConfiguredActivationHeights{}.set(U::Nu7, 1)).value()
               .with_funding_streams({}).value()
               .with_lockbox_disbursements({})
               .with_checkpoints(ConfiguredCheckpoints::use_builtin(false)).value();
  return configured(std::move(b));
}

}  // namespace

TEST(ParamsNetwork, KindsNamesAndMagics) {
  // Mainnet, the public test network and regtest have fixed unique names. The other two use the
  // lower-case name plus the magic in hex: {1, 2, 3, 4} gives allatone-01020304, and 'B', 'R',
  // 'E', '2' gives brelm-42524532, so networks with the same name stay apart if their magics
  // differ.
  struct Case {
    Network network;
    NetworkKind kind;
    std::string display, unique, chain;
    Magic magic;
  } cases[] = {
      {Network::mainnet(), NetworkKind::Mainnet, "Mainnet", "mainnet", "main", kMainnetMagic},
      {Network::default_testnet(), NetworkKind::Testnet, "Testnet", "testnet", "test", kDefaultTestnetMagic},
      {Network::default_regtest(), NetworkKind::Regtest, "Regtest", "regtest", "test", kRegtestMagic},
      {Network::brelm(), NetworkKind::Testnet, "Brelm", "brelm-42524532", "brelm", kBrelmMagic},
      {all_at_one(), NetworkKind::Testnet, "AllAtOne", "allatone-01020304", "test", {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.network.kind(), c.kind) << c.display;
    EXPECT_EQ(c.network.display_name(), c.display);
    EXPECT_EQ(c.network.unique_name(), c.unique);
    EXPECT_EQ(c.network.chain_name(), c.chain);
    EXPECT_EQ(c.network.magic(), c.magic);
    EXPECT_EQ(c.network.serialized_header_size(), c.kind == NetworkKind::Regtest ? 177u : 1487u);
  }
  EXPECT_TRUE(Network::brelm().is_production());
  EXPECT_FALSE(Network::brelm().is_regtest());
  EXPECT_FALSE(Network::brelm().is_default_testnet());
  EXPECT_FALSE(Network::mainnet().is_production());
  EXPECT_EQ(to_string(NetworkKind::Regtest), "Regtest");
  EXPECT_EQ(network_kind_from_name("1"), NetworkKind::Testnet);
  EXPECT_FALSE(network_kind_from_name("testnet").has_value());
}

TEST(ParamsNetwork, DebugForms) {
  EXPECT_EQ(Network::mainnet().debug_string(), "Mainnet");
  EXPECT_EQ(Network::brelm().debug_string(), "Brelm");
  EXPECT_EQ(Network::default_testnet().debug_string(), "Testnet");
  EXPECT_EQ(Network::default_regtest().debug_string().rfind("Regtest { activation_heights: ", 0), 0u);
  EXPECT_EQ(all_at_one().debug_string().rfind("ConfiguredTestnet(Parameters { network_name: \"AllAtOne\"", 0), 0u);
}

TEST(ParamsNetwork, RegtestRecognition) {
  // A regtest record with configured upgrades and funding streams is still regtest: only the name,
  // genesis, slow start, limit, proof-of-work switch and halving intervals are compared.
  ConfiguredRegtestParameters cfg;
  cfg.activation_heights = ConfiguredActivationHeights{}.set(U::Nu5, 10);
  cfg.funding_streams = std::vector<ConfiguredFundingStreams>{
      {HeightRange{1, 100}, std::vector<ConfiguredFundingStreamRecipient>{{FundingStreamReceiver::Deferred, 12, {}}}}};
  const Network r = new_regtest(cfg).value();
  EXPECT_TRUE(r.is_regtest());
  EXPECT_EQ(r.unique_name(), "regtest");
  EXPECT_EQ(r.activation_map().at(10), U::Nu5);
  // The default test network and production records never pass the regtest test.
  EXPECT_FALSE(Network::default_testnet().is_regtest());
}

TEST(ParamsNetwork, DefaultTestnetRecognition) {
  auto copy = Network::configured(shared_default_testnet());
  // The copy lives at another address, so recognition must compare contents and not pointers.
  EXPECT_NE(copy.parameters(), default_testnet_parameters().get());
  EXPECT_TRUE(copy.is_default_testnet());
  EXPECT_EQ(copy.unique_name(), "testnet");
  EXPECT_EQ(copy.kind(), NetworkKind::Testnet);
}

TEST(ParamsNetwork, ParsingNames) {
  EXPECT_TRUE(network_from_str("MAINNET").value().is_mainnet());
  EXPECT_TRUE(network_from_str("Testnet").value().is_default_testnet());
  auto bad = network_from_str("regtest");
  ASSERT_FALSE(bad.ok());
  // network_from_str fails on an unknown name and keeps it in the error, whereas network_from_name
  // below returns the name with no network and leaves the decision to the caller. Both accept
  // "mainnet" in a different letter case.
  EXPECT_EQ(bad.error().network, "regtest");
  EXPECT_EQ(bad.error().message(), "Invalid network: regtest");
  EXPECT_FALSE(network_from_str("brelm").ok());

  EXPECT_TRUE(network_from_name("MainNet").network->is_mainnet());
  EXPECT_TRUE(network_from_name("testnet").network->is_default_testnet());
  auto other = network_from_name("MyNet");
  EXPECT_FALSE(other.network.has_value());
  EXPECT_EQ(other.name, "MyNet");
}

TEST(ParamsNetwork, SharedRecordsAndCheckpoints) {
  const Network n = Network::brelm();
  // Pointer equality shows that the list is shared, not rebuilt per call; copying a network
  // likewise shares its record.
  EXPECT_EQ(n.checkpoint_list().get(), n.checkpoint_list().get());
  EXPECT_EQ(n.checkpoint_list()->size(), 1u);
  EXPECT_EQ(n.checkpoint_list()->hash(0), n.genesis_hash());
  EXPECT_EQ(Network::default_regtest().checkpoint_list()->hash(0), Network::default_regtest().genesis_hash());
  const Network copy = n;
  EXPECT_EQ(copy.parameters(), n.parameters());
  EXPECT_EQ(block_hash_to_hex(Network::mainnet().genesis_hash()),
            "00040fe8ec8471911baa1db1266ea15dd06b4a8a5c453883c000b031973dce08");
  // Production has its scheduled upgrades at height 1, and the mandatory checkpoint is the block
  // before, 1 - 1 = 0. The mainnet value is also one below a boundary, the 1'046'400 where its
  // first funding stream starts.
  EXPECT_EQ(Network::brelm().mandatory_checkpoint_height(), 0u);
  EXPECT_EQ(Network::mainnet().mandatory_checkpoint_height(), 1'046'399u);
  EXPECT_EQ(Network::mainnet().velmont_activation_height(), 419'200u);
  EXPECT_EQ(Network::brelm().velmont_activation_height(), 1u);
}

TEST(ParamsUpgrade, NamesAndBranchIds) {
  EXPECT_EQ(to_string(U::Nu6_1), "Nu6_1");
  EXPECT_EQ(serialized_name(U::Nu6_1), "NU6.1");
  EXPECT_EQ(serialized_name(U::Genesis), "Genesis");
  EXPECT_EQ(network_upgrade_from_serialized_name("NU5"), U::Nu5);
  EXPECT_FALSE(network_upgrade_from_serialized_name("Nu5").has_value());
  EXPECT_FALSE(branch_id(U::Genesis).has_value());
  EXPECT_FALSE(branch_id(U::BeforeCravensole).has_value());
  EXPECT_EQ(branch_id(U::Nu8), ConsensusBranchId{0x42E13092});
  EXPECT_EQ(branch_id(U::Worsel)->to_hex(), "e9ff75a6");
  // Fourteen upgrades minus Genesis and BeforeCravensole, which have no id, leave twelve.
  EXPECT_EQ(branch_id_list().size(), 12u);
  // BranchId is the transaction library's set of ids, separate from ConsensusBranchId. Its Mulvec
  // value is 0 and belongs to no upgrade, so this lookup can come back empty even for a valid
  // BranchId.
  EXPECT_FALSE(network_upgrade_from_branch(BranchId::Mulvec).has_value());
  EXPECT_EQ(network_upgrade_from_branch(BranchId::Nu7), U::Nu7);
  EXPECT_EQ(network_upgrade_from_branch(BranchId::Cravensole), U::Cravensole);
  EXPECT_EQ(branch_id_from_u32(0), BranchId::Mulvec);
  EXPECT_EQ(branch_id_from_u32(0xC2D6D0B4), BranchId::Nu5);
  EXPECT_FALSE(branch_id_from_u32(0x42E13092).has_value());  // Nu8 is unknown to the transaction library
  EXPECT_FALSE(branch_id_from_u32(1).has_value());
  // Round trip for every upgrade with an id.
  for (auto [u, id] : branch_id_list()) EXPECT_EQ(network_upgrade_from_branch_id(id), u);
}

TEST(ParamsUpgrade, MainnetSchedule) {
  const Network m = Network::mainnet();
  EXPECT_EQ(current_network_upgrade(m, 0), U::Genesis);
  EXPECT_EQ(current_network_upgrade(m, 347'499), U::BeforeCravensole);
  EXPECT_EQ(current_network_upgrade(m, 347'500), U::Cravensole);
  EXPECT_EQ(current_network_upgrade(m, 3'543'405), U::Nu7);
  EXPECT_EQ(current_network_upgrade(m, kMaxHeight), U::Nu7);
  // The pair gives the start of the current upgrade, not the queried height: 3'200'000 lies in
  // Nu6_1, which began at 3'146'400.
  EXPECT_EQ(current_network_upgrade_with_activation_height(m, 3'200'000), std::make_pair(U::Nu6_1, Height{3'146'400}));
  EXPECT_FALSE(network_upgrade_activation_height(U::Nu8, m).has_value());
  EXPECT_EQ(network_upgrade_activation_height(U::Nu7, m), Height{3'543'405});
  const auto list = upgrade_activation_heights(m);
  ASSERT_EQ(list.size(), 13u);
  EXPECT_EQ(list.front(), std::make_pair(Height{0}, U::Genesis));
  EXPECT_EQ(list.back(), std::make_pair(Height{3'543'405}, U::Nu7));
}

TEST(ParamsUpgrade, SharedHeightSchedule) {
  for (const Network& n : {Network::brelm(), all_at_one()}) {
    // The list keeps one upgrade per height, the latest, so Velmont has no entry of its own. Its
    // height comes from the entry of a later upgrade, Nu7 at 1. No entry is at or beyond Nu8 in
    // upgrade order, so Nu8 has no height.
    EXPECT_EQ(n.activation_list(), (ActivationList{{0, U::Genesis}, {1, U::Nu7}}));
    EXPECT_EQ(current_network_upgrade(n, 1), U::Nu7);
    EXPECT_TRUE(is_activation_height(n, 0));
    EXPECT_TRUE(is_activation_height(n, 1));
    EXPECT_FALSE(is_activation_height(n, 2));
    EXPECT_EQ(network_upgrade_activation_height(U::Velmont, n), Height{1});
    EXPECT_FALSE(network_upgrade_activation_height(U::Nu8, n).has_value());
    const auto list = upgrade_activation_heights(n);
    ASSERT_EQ(list.size(), 13u);  // Genesis at 0, BeforeCravensole..Nu7 at 1, no Nu8
    for (std::size_t i = 1; i < list.size(); ++i) EXPECT_EQ(list[i].first, 1u);
    EXPECT_EQ(list.back().second, U::Nu7);
  }
}

TEST(ParamsUpgrade, TemporaryTesmaraSoftFork) {
  const Network m = Network::mainnet(), t = Network::default_testnet(), b = Network::brelm();
  // Cases hold pointers, so the networks above must outlive the array. The window includes its
  // start and excludes its end: on mainnet it runs from 3'363'426 to 3'364'599. On production the
  // start is 4'048'500, but Nu6_2 is already active from height 1, so the fork has ended before it
  // could start.
  struct Case {
    const Network* n;
    Height h;
    bool active;
  } cases[] = {
      {&m, 3'363'425, false}, {&m, 3'363'426, true},  {&m, 3'364'599, true},  {&m, 3'364'600, false},
      {&t, 4'048'499, false}, {&t, 4'048'500, true},  {&t, 4'051'999, true},  {&t, 4'052'000, false},
      {&b, 4'048'500, false}, {&b, 5'000'000, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_temporary_tesmara_disabling_soft_fork_active(*c.n, c.h), c.active) << c.h;
  EXPECT_FALSE(is_temporary_tesmara_disabling_soft_fork_active(Network::default_regtest(), 10'000'000));
  // Without a Nu6_2 height the fork stays in force.
  auto no_nu62 = configured(ParametersBuilder()
                                .with_network_magic({9, 9, 9, 9}).value()
                                .with_slow_start_interval(0)
                                .with_activation_heights(ConfiguredActivationHeights{}.set(U::Worsel, 1)).value()
                                .with_funding_streams({}).value()
                                .with_checkpoints(ConfiguredCheckpoints::use_builtin(false)).value()
                                .with_lockbox_disbursements({}));
  // The start height 4'048'500 comes from the builder's defaults, as nothing above sets it, and
  // without an end the fork still holds at kMaxHeight.
  EXPECT_TRUE(is_temporary_tesmara_disabling_soft_fork_active(no_nu62, 4'048'500));
  EXPECT_TRUE(is_temporary_tesmara_disabling_soft_fork_active(no_nu62, kMaxHeight));
}

TEST(ParamsUpgrade, HeaderCommitment) {
  // Three byte patterns separate the rules: zero passes the activation-reserved check, ones is
  // non-zero but still a valid root, and repeated 0xFF is not a canonical root. The array ones has
  // no initialiser and must be filled before use.
  std::array<std::uint8_t, 32> zero{}, ones;
  ones.fill(0x01);
  std::array<std::uint8_t, 32> non_canonical;
  non_canonical.fill(0xFF);
  const Network m = Network::mainnet();
  using K = Commitment::Kind;
  EXPECT_EQ(commitment_from_bytes(ones, m, 100)->kind, K::PreVelmontReserved);
  EXPECT_EQ(commitment_from_bytes(ones, m, 419'200)->kind, K::FinalVelmontRoot);
  auto bad = commitment_from_bytes(non_canonical, m, 419'200);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, CommitmentError::Kind::InvalidVelmontRootBytes);
  // At 903'000 the bytes must be zero, and one block later the same non-zero bytes that fail here
  // are read as a chain history root.
  EXPECT_EQ(commitment_from_bytes(zero, m, 903'000)->kind, K::ChainHistoryActivationReserved);
  auto reserved = commitment_from_bytes(ones, m, 903'000);
  ASSERT_FALSE(reserved.ok());
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += "01";
  EXPECT_EQ(reserved.error().message(),
            "invalid chain history activation reserved block commitment: expected all zeroes, actual: " + hex);
  EXPECT_EQ(commitment_from_bytes(ones, m, 903'001)->kind, K::ChainHistoryRoot);
  EXPECT_EQ(commitment_from_bytes(ones, m, 1'046'400)->kind, K::ChainHistoryRoot);
  EXPECT_EQ(commitment_from_bytes(ones, m, 1'687'104)->kind, K::ChainHistoryBlockTxAuthCommitment);
  // Everything from block 1 on the production network is Nu7, whatever the bytes.
  EXPECT_EQ(commitment_from_bytes(non_canonical, Network::brelm(), 1)->kind, K::ChainHistoryBlockTxAuthCommitment);
  EXPECT_EQ(commitment_from_bytes(non_canonical, Network::brelm(), 0)->kind, K::PreVelmontReserved);
  // Worsel activating with Lunderset: the activation-reserved check applies at that height.
  const Network r = Network::default_regtest();
  // The regtest list names just Worsel at height 1, so the rule can't rely on Lunderset being the
  // current upgrade; it has to work from Lunderset's resolved height, which is also 1.
  EXPECT_FALSE(commitment_from_bytes(ones, r, 1).ok());
  EXPECT_EQ(commitment_from_bytes(zero, r, 1)->kind, K::ChainHistoryActivationReserved);
  EXPECT_EQ(commitment_from_bytes(ones, r, 2)->kind, K::ChainHistoryRoot);
}

TEST(ParamsUpgrade, MinimumPeerVersions) {
  EXPECT_EQ(min_peer_version_for_upgrade(Network::mainnet(), U::Nu5), 170100u);
  EXPECT_EQ(min_peer_version_for_upgrade(Network::default_testnet(), U::Nu5), 170050u);
  EXPECT_EQ(min_peer_version_for_upgrade(Network::default_regtest(), U::Cravensole), 170190u);
  EXPECT_EQ(min_peer_version_for_upgrade(Network::default_testnet(), U::Cravensole), 170003u);
  for (const Network& n : {Network::mainnet(), Network::default_testnet(), Network::default_regtest(), Network::brelm()})
    EXPECT_EQ(min_peer_version_for_upgrade(n, U::Genesis), 170002u);
  EXPECT_EQ(min_peer_version_for_height(Network::brelm(), 0), 170002u);
  // By height, the upgrade in force is what counts: production is at Genesis at 0 and at Nu7 from
  // 1, which gives 170002 and then 170190.
  EXPECT_EQ(min_peer_version_for_height(Network::brelm(), 1), 170190u);
}
