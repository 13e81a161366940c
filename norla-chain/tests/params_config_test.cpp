/*
 * Checks how configured test network settings become a Network, or a precise error. Funding stream
 * settings are merged first on their own, then whole parameter sets are converted together with a
 * peer list, and finally the difficulty limit's hex reader is tested directly. Most conversion
 * cases start from default parameters and change a few fields, so the outcome can be tied to those
 * fields. A recurring rule is that changed consensus values need both a private magic and no
 * default peers.
 */
#include <array>
#include <gtest/gtest.h>

#include "norla_chain/parameters/funding_streams.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/parameters/testnet_config.hpp"

using namespace norla_chain::parameters;
using U = NetworkUpgrade;
using R = FundingStreamReceiver;

namespace {

// Supplies the test that decides whether a peer is a default one: the port is cut at the last
// colon and the host compared, so "testnet.seeder.example:18233" matches and "other:1" does not.
// Parameters are taken by value, which lets a test convert the same set again after changing a
// field.
platform::Result<Network, ConfigError> convert(DTestnetParameters p, std::vector<std::string> peers = {}) {
  return testnet_from_config(std::move(p), peers, [](std::string_view peer) {
    return peer.substr(0, peer.rfind(':')) == "testnet.seeder.example";
  });
}

}  // namespace

TEST(ParamsConfig, MergeFundingStreams) {
  ConfiguredFundingStreams pre{HeightRange{1, 2}, std::nullopt}, post{std::nullopt, std::nullopt};
  std::vector<ConfiguredFundingStreams> list{{HeightRange{9, 10}, std::nullopt}};
  // The result has two layers: success or error, then an optional list. With nothing configured it
  // succeeds without a list, which differs from the explicit empty list below, where a list is
  // present and has no entries.
  auto none = merge_funding_streams(std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  // An explicit empty list asks for no streams at all, so adding a pre or post stream contradicts
  // it.
  EXPECT_EQ(merge_funding_streams(std::vector<ConfiguredFundingStreams>{}, pre, std::nullopt).error().message,
            "funding_streams = [] cannot be combined with pre_nu6_funding_streams or post_nu6_funding_streams");
  auto empty = merge_funding_streams(std::vector<ConfiguredFundingStreams>{}, std::nullopt, std::nullopt);
  ASSERT_TRUE(empty.ok() && empty->has_value());
  EXPECT_TRUE((*empty)->empty());
  // The order is pre, post, then the listed streams. The post entry sets neither field, so its
  // height range comes from the second default stream and it ends up with two recipients; the pre
  // entry comes through unchanged, with its recipients still unset.
  auto merged = merge_funding_streams(list, pre, post);
  ASSERT_TRUE(merged.ok());
  const auto& m = **merged;
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0], pre);
  EXPECT_EQ(m[1].height_range, default_testnet_funding_streams()[1].height_range);
  EXPECT_EQ(m[1].recipients->size(), 2u);
  EXPECT_EQ(m[2], list[0]);
}

TEST(ParamsConfig, TestnetConversionChecks) {
  DTestnetParameters p;
  // Even the value false is refused for a configured Testnet.
  p.should_allow_unshielded_coinbase_spends = false;
  EXPECT_EQ(convert(p).error().message, "should_allow_unshielded_coinbase_spends is only supported on Regtest");

  // Reserved names match in any letter case, and the message quotes the name as it was written.
  // The limits are probed just past their edge: 31 characters against 30, and 0x80000000 against
  // the highest height. The checkpoint case starts at height 3 and so lacks genesis, but the
  // message stays general.
  struct Case {
    std::function<void(DTestnetParameters&)> set;
    std::string error;
  } cases[] = {
      {[](auto& d) { d.network_name = "TESTNET"; },
       "cannot use reserved network name 'TESTNET' as configured Testnet name, reserved names: [\"Mainnet\", "
       "\"Testnet\", \"Regtest\", \"MainnetKind\", \"TestnetKind\", \"RegtestKind\"]"},
      {[](auto& d) { d.network_name = "regtestkind"; },
       "cannot use reserved network name 'regtestkind' as configured Testnet name, reserved names: [\"Mainnet\", "
       "\"Testnet\", \"Regtest\", \"MainnetKind\", \"TestnetKind\", \"RegtestKind\"]"},
      {[](auto& d) { d.network_name = std::string(31, 'x'); },
       "network name " + std::string(31, 'x') + " is too long, must be 30 characters or less"},
      {[](auto& d) { d.network_name = "my-net"; }, "network name must include only alphanumeric characters or '_'"},
      {[](auto& d) { d.network_magic = std::array<std::uint8_t, 4>{'B', 'R', 'E', 'T'}; },
       "network magic should be distinct from reserved network magics"},
      {[](auto& d) { d.genesis_hash = "nothex"; }, "configured genesis hash must parse"},
      {[](auto& d) { d.slow_start_interval = 0x8000'0000u; }, "heights must be less than or equal to Height::MAX"},
      {[](auto& d) { d.temporary_tesmara_disabling_soft_fork_height = 0x8000'0000u; },
       "heights must be less than or equal to Height::MAX"},
      {[](auto& d) { d.target_difficulty_limit = "0xzz"; }, "invalid digit found in string"},
      {[](auto& d) { d.pre_farrund_halving_interval = 0; },
       "halving interval must be in 1..=Height::MAX and produce supported halving indices and heights; configured "
       "funding streams require a nonzero address period, and reissuance requires a positive NSM coefficient"},
      {[](auto& d) { d.checkpoints = ConfiguredCheckpoints::explicit_list({{3, BlockHash{1}}}); },
       "configured checkpoints must be valid"},
  };
  for (const auto& c : cases) {
    // A new parameter set for each case keeps one case's change from leaking into the next.
    DTestnetParameters d;
    c.set(d);
    auto r = convert(d);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().message, c.error);
  }
}

TEST(ParamsConfig, TestnetConversionOutcomes) {
  // Nothing configured, or only the public seed amount: the public test network.
  auto plain = convert(DTestnetParameters{});
  ASSERT_TRUE(plain.ok()) << plain.error().message;
  EXPECT_TRUE(plain->is_default_testnet());
  DTestnetParameters seed_only;
  // This amount by itself does not count as a change, so the result is still the default test
  // network and needs no private magic.
  seed_only.initial_nsm_value_balance = 55'768'414'957;
  EXPECT_TRUE(convert(seed_only)->is_default_testnet());

  // Changed consensus values with a default peer: the peer message, even with a private magic.
  DTestnetParameters changed;
  changed.network_name = "mine";
  // These heights make the network incompatible with the public one, and the later cases build on
  // this set: the early Nu7 leads to the address shortage and Worsel to the missing checkpoints.
  changed.activation_heights = ConfiguredActivationHeights{}.set(U::Worsel, 1'028'500).set(U::Nu7, 4'000'000);
  changed.network_magic = std::array<std::uint8_t, 4>{1, 2, 3, 4};
  // One default peer among private ones is enough to be refused.
  auto peer = convert(changed, {"other:1", "testnet.seeder.example:18233"});
  ASSERT_FALSE(peer.ok());
  // Searching backwards from position 0 can only match at the start, so this compares the
  // beginning of the message and leaves the rest free.
  EXPECT_EQ(peer.error().message.rfind("cannot use default initial peers with incompatible testnet", 0), 0u);
  // Private peers but the public magic (or none): the magic message.
  DTestnetParameters public_magic = changed;
  // Leaving the magic unset and naming the public one are refused alike.
  public_magic.network_magic.reset();
  EXPECT_EQ(convert(public_magic, {"mine:1"}).error().message.rfind("incompatible testnet parameters require network_magic", 0), 0u);
  public_magic.network_magic = kDefaultTestnetMagic;
  EXPECT_EQ(convert(public_magic, {"mine:1"}).error().message.rfind("incompatible testnet parameters require network_magic", 0), 0u);
  // With a private magic the builder finishes it: moving Nu7 earlier stretches the last default stream,
  // whose Tolverin list is then one address short...
  EXPECT_EQ(convert(changed, {"mine:1"}).error().message,
            "funding stream recipient Tolverin requires 28 addresses, but only 27 were provided");
  // ...until the lists are extended; then the genesis-only list cannot cover Worsel.
  changed.extend_funding_stream_addresses_as_required = true;
  // The set had this fault before as well, but the address shortage was reported first; extending
  // the lists lets the conversion get as far as the checkpoint check.
  EXPECT_EQ(convert(changed, {"mine:1"}).error().message,
            "checkpoints must be provided for block heights below the mandatory checkpoint height");

  // A small private network that passes.
  DTestnetParameters small;
  small.network_name = "small_net";
  small.network_magic = std::array<std::uint8_t, 4>{9, 8, 7, 6};
  small.slow_start_interval = 0;
  small.activation_heights = ConfiguredActivationHeights{}.set(U::Nu7, 1);
  // An explicit empty list means no streams, whereas an unset one would leave the defaults in
  // force, with their address requirements.
  small.funding_streams = std::vector<ConfiguredFundingStreams>{};
  small.lockbox_disbursements = std::vector<ConfiguredLockboxDisbursement>{};
  small.target_difficulty_limit = "0x0fffff0000000000000000000000000000000000000000000000000000000001";
  auto net = convert(small);
  ASSERT_TRUE(net.ok()) << net.error().message;
  // The unique name joins the network name and the magic bytes in hex, so 9, 8, 7, 6 becomes
  // 09080706.
  EXPECT_EQ(net->unique_name(), "small_net-09080706");
  // No checkpoints were configured, so the list holds this network's own genesis hash at height 0.
  EXPECT_EQ(net->parameters()->checkpoints()->hash(0), net->genesis_hash());
  // The limit is stored at compact precision.
  EXPECT_EQ(target_to_compact(net->parameters()->target_difficulty_limit()), 0x200fffffu);
  // Compact form keeps only the three leading bytes here, 0f ff ff, so the final digit 1 of the
  // configured limit is lost and 58 zeros follow.
  EXPECT_EQ(net->parameters()->target_difficulty_limit().to_hex(), "0fffff" + std::string(58, '0'));
  // The public seed amount with a private magic is an override.
  small.initial_nsm_value_balance = 55'768'414'957;
  EXPECT_EQ(convert(small)->parameters()->initial_nsm_value_balance(), norla_chain::parameters::Amount{55'768'414'957});
  // An empty name is accepted as a name.
  small.network_name = "";
  EXPECT_EQ(convert(small)->display_name(), "");
}

TEST(ParamsConfig, TargetHex) {
  // The bytes are big-endian, so the lowest byte is at index 31; "100" has three digits and puts
  // its 1 at index 30.
  EXPECT_EQ(target_from_hex("0x1")->be[31], 1);
  EXPECT_EQ(target_from_hex("ff")->be[31], 0xff);
  EXPECT_EQ(target_from_hex("100")->be[30], 1);
  EXPECT_FALSE(target_from_hex("").ok());
  // 64 digits fill the 32 bytes exactly, so a 65th is too many.
  EXPECT_FALSE(target_from_hex(std::string(65, '1')).ok());
  EXPECT_TRUE(target_from_hex(std::string(64, 'f')).ok());
  EXPECT_FALSE(target_from_hex("-1").ok());
  // Digits of either case are right-aligned; an odd count has an implied leading zero.
  const auto odd = target_from_hex("0xAbC12");
  ASSERT_TRUE(odd.ok());
  // Five digits AbC12 are read as 0A BC 12 and fill the last three bytes. Comparing whole arrays
  // also checks that the other 29 stay zero.
  std::array<std::uint8_t, 32> want{};
  want[29] = 0x0a;
  want[30] = 0xbc;
  want[31] = 0x12;
  EXPECT_EQ(odd->be, want);
  // The refusals' texts are the configuration error's.
  struct Case {
    std::string text;
    std::string_view kind;
    std::string message;
  } refused[] = {
      {"", "Empty", "cannot parse integer from empty string"},
      {"0x", "Empty", "cannot parse integer from empty string"},
      {std::string(65, '1'), "TooLarge", "number too large to fit in target type"},
      {"-1", "InvalidDigit", "invalid digit found in string"},
      {"0x0x1", "InvalidDigit", "invalid digit found in string"},
  };
  for (const auto& c : refused) {
    auto r = target_from_hex(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().name(), c.kind) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
}
