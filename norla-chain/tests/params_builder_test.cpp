/*
 * Drives `ParametersBuilder` from its defaults through the `with_` steps to `to_network` and
 * checks which error kind or text comes out at which stage. Steps that can fail return a Result,
 * which `ok` unwraps; others, such as `with_slow_start_interval`, return the builder and chain
 * directly. Some rules are enforced in the step itself, such as names, magics and upgrade order,
 * while overlaps, address counts, checkpoint coverage and the subsidy schedule wait for
 * `to_network`. Setting funding streams locks the activation heights and the halving interval, so
 * those come first. `custom` and `early` supply valid starting points from which a test can break
 * one rule.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "norla_chain/parameters/builder.hpp"
#include "norla_chain/parameters/funding_streams.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/parameters/subsidy.hpp"
#include "platform/test_support/temp_dir.hpp"

using namespace norla_chain::parameters;
using U = NetworkUpgrade;
using K = ParametersBuilderError::Kind;
using R = FundingStreamReceiver;

namespace {

// Gives `nullopt` for a success and also for an error that carries no `ParametersBuilderError`. A
// test that needs success therefore has to ask `ok()`, and one that meets a plain text error
// compares `message_of` instead.
template <class T>
std::optional<K> kind_of(const platform::Result<T, BuilderStepError>& r) {
  if (r.ok() || !r.error().builder_error()) return std::nullopt;
  return r.error().builder_error()->kind;
}

// Works for both sorts of step error. A success gives an empty string, which matches none of the
// expected texts.
template <class T>
std::string message_of(const platform::Result<T, BuilderStepError>& r) {
  return r.ok() ? "" : r.error().message();
}

// Unwraps a step that the test expects to succeed. The failure is recorded with the step's message
// before `value()` is reached, so the log says which rule refused the setup.
ParametersBuilder ok(platform::Result<ParametersBuilder, BuilderStepError> r) {
  if (!r.ok()) ADD_FAILURE() << r.error().message();
  return std::move(r).value();
}

// `provisional` hands out the parameters without the checks of `to_network`. It has to be used
// here, because an untouched builder is refused by `to_network` for its checkpoint coverage.
BlockHash default_genesis() { return ParametersBuilder().provisional().genesis_hash(); }

// A private test network that passes every check of `to_network`: its checkpoints cover the default
// Worsel height.
ParametersBuilder custom() {
  // The list starts with the genesis hash because `to_network` compares the two. It ends at
  // 1,028,499 because coverage has to reach the height just before Worsel, the rule that the
  // Checkpoints test pins at 998 and 999.
  return ok(ok(ok(ParametersBuilder().with_network_name("custom")).with_network_magic({1, 2, 3, 4}))
                .with_checkpoints(ConfiguredCheckpoints::explicit_list(
                    {{0, default_genesis()}, {1'028'499, BlockHash{7}}})))
      .with_lockbox_disbursements({});
}

// The same with an early schedule, no slow start and the genesis-only list.
ParametersBuilder early(ConfiguredActivationHeights heights) {
  // The heights go in before the streams, since even an empty stream list locks them.
  // `use_builtin(false)` then replaces the explicit list of `custom` with one that holds just
  // genesis, which is enough when Worsel is at height 1: the one height below it is 0.
  return ok(ok(ok(custom().with_slow_start_interval(0).with_activation_heights(heights)).with_funding_streams({}))
                .with_checkpoints(ConfiguredCheckpoints::use_builtin(false)));
}

// Borrows addresses from the first default Testnet stream, starting at its fifth entry, so they
// parse and belong to the right network. Tests that use them can then fail just on counts or
// ranges.
std::string test_address(std::size_t i = 0) {
  return default_testnet_funding_streams()[0].recipients.at(R::Orvane).addresses.at(4 + i).to_string();
}

}  // namespace

TEST(ParamsBuilder, EveryErrorText) {
  // `of` sets the kind alone. Kinds whose text quotes a name, range, path or reason get those
  // fields filled in below; the rest go into the table as they are.
  auto e = [](K k) { return ParametersBuilderError::of(k); };
  ParametersBuilderError reserved = e(K::ReservedNetworkName);
  reserved.network_name = "testnet";
  ParametersBuilderError too_long = e(K::NetworkNameTooLong);
  too_long.network_name = "n";
  too_long.max_length = 30;
  ParametersBuilderError branch = e(K::MissingBranchId);
  branch.upgrade = U::Nu8;
  ParametersBuilderError addresses = e(K::InsufficientFundingStreamAddresses);
  addresses.receiver = R::DravoFoundation;
  addresses.required = 51;
  addresses.provided = 2;
  ParametersBuilderError overlap = e(K::OverlappingFundingStreamRanges);
  overlap.first = {1, 10};
  overlap.second = {5, 20};
  ParametersBuilderError tex = e(K::UnsupportedFundingStreamAddress);
  tex.receiver = R::Orvane;
  tex.address = "textest1xyz";
  ParametersBuilderError read = e(K::FailedToReadCheckpointFile);
  read.path_buf = "/x/y";
  ParametersBuilderError parse = e(K::FailedToParseCheckpointFile);
  parse.path_buf = "/x/y";
  parse.err = "boom";
  ParametersBuilderError lockbox = e(K::InvalidLockboxDisbursements);
  lockbox.reason = "the total exceeds MAX_MONEY";

  const std::pair<ParametersBuilderError, std::string> cases[] = {
      {reserved,
       "cannot use reserved network name 'testnet' as configured Testnet name, reserved names: [\"Mainnet\", "
       "\"Testnet\", \"Regtest\", \"MainnetKind\", \"TestnetKind\", \"RegtestKind\"]"},
      {too_long, "network name n is too long, must be 30 characters or less"},
      {e(K::InvalidCharacter), "network name must include only alphanumeric characters or '_'"},
      {e(K::ReservedNetworkMagic), "network magic should be distinct from reserved network magics"},
      {e(K::InvalidGenesisHash), "configured genesis hash must parse"},
      {e(K::LockFundingStreams), "activation heights on ParametersBuilder must not be set after setting funding streams"},
      {e(K::InvalidActivationHeight), "activation height must be valid"},
      {e(K::InvalidHeightZero), "Height(0) is reserved for the `Genesis` upgrade"},
      {e(K::InvalidHalvingInterval),
       "halving interval must be in 1..=Height::MAX and produce supported halving indices and heights; configured "
       "funding streams require a nonzero address period, and reissuance requires a positive NSM coefficient"},
      {e(K::InvalidSubsidySchedule),
       "scheduled issuance through the maximum supported height, excluding unspendable genesis issuance, must not "
       "exceed MAX_MONEY; early spacing upgrades may require slow_start_interval = 0"},
      {e(K::OutOfOrderUpgrades), "network upgrades must be activated in order specified by the protocol"},
      {branch, "network upgrade Nu8 has no consensus branch ID in this build, so it can't be given an activation height"},
      {e(K::InvaildDifficultyLimits), "difficulty limits are valid expanded values"},
      {e(K::HalvingIntervalAfterFundingStreams),
       "halving interval on ParametersBuilder must not be set after setting funding streams"},
      {addresses, "funding stream recipient DravoFoundation requires 51 addresses, but only 2 were provided"},
      {overlap, "funding stream height ranges Height(1)..Height(10) and Height(5)..Height(20) overlap"},
      {tex, "funding stream recipient Orvane uses unsupported address textest1xyz; only P2SH and P2PKH addresses are "
            "supported"},
      {e(K::InvalidCheckpointsFormat), "checkpoints file format must be valid"},
      {e(K::FailedToParseDefaultCheckpoint), "must parse checkpoints"},
      {read, "could not read file at configured checkpoints file path: /x/y"},
      {parse, "could not parse checkpoints at the provided path: /x/y, err: boom"},
      {e(K::InvalidCustomCheckpoints), "configured checkpoints must be valid"},
      {e(K::CheckpointGenesisMismatch), "first checkpoint hash must match genesis hash"},
      {e(K::InsufficientCheckpointCoverage),
       "checkpoints must be provided for block heights below the mandatory checkpoint height"},
      {e(K::NsmReissuanceHeightBeforeNu7), "the NSM reissuance height must be at or after the NU7 activation height"},
      {lockbox, "lockbox disbursements must be valid: the total exceeds MAX_MONEY"},
      {e(K::MissingWorselActivationHeight),
       "activation heights must include Worsel, which sets the mandatory checkpoint height"},
      {e(K::ZeroDifficultyLimit), "the target difficulty limit must not be zero"},
  };
  // The variant name is added to the failure output because several texts are long and alike in
  // wording.
  for (const auto& [err, text] : cases) EXPECT_EQ(err.message(), text) << err.variant_name();
  EXPECT_EQ(e(K::InvaildDifficultyLimits).variant_name(), "InvaildDifficultyLimits");
}

TEST(ParamsBuilder, NetworkNames) {
  const std::string thirty(30, 'a');
  EXPECT_TRUE(ParametersBuilder().with_network_name(thirty).ok());
  EXPECT_EQ(kind_of(ParametersBuilder().with_network_name(thirty + "a")), K::NetworkNameTooLong);
  // Reserved names are matched without regard to case: "testnet" and "REGTESTKIND" are refused
  // although the list spells them "Testnet" and "RegtestKind".
  for (std::string reserved : {"testnet", "REGTESTKIND", "Mainnet", "mainnetkind"})
    EXPECT_EQ(kind_of(ParametersBuilder().with_network_name(reserved)), K::ReservedNetworkName) << reserved;
  EXPECT_TRUE(ParametersBuilder().with_network_name("my_net2").ok());
  EXPECT_TRUE(ParametersBuilder().with_network_name("").ok());
  EXPECT_TRUE(ParametersBuilder().with_network_name("réseau_ß").ok());  // Unicode letters
  // The last entry is not valid UTF-8 and is refused with the same kind as a dash, a space or a
  // newline. An empty name, as shown above, has no bad character and passes.
  for (std::string bad : {"my-net", "a b", "net!", "x\n", "\xff\xfe"})
    EXPECT_EQ(kind_of(ParametersBuilder().with_network_name(bad)), K::InvalidCharacter) << bad;
  // Length is in bytes: 15 two-byte letters fit, 16 do not.
  std::string e15, e16;
  for (int i = 0; i < 15; ++i) e15 += "é";
  e16 = e15 + "é";
  EXPECT_TRUE(ParametersBuilder().with_network_name(e15).ok());
  EXPECT_EQ(kind_of(ParametersBuilder().with_network_name(e16)), K::NetworkNameTooLong);
  auto reserved = ParametersBuilder().with_network_name("TestNet");
  // The error keeps the caller's own spelling, not the entry of the reserved list that it matched.
  EXPECT_EQ(reserved.error().builder_error()->network_name, "TestNet");
}

TEST(ParamsBuilder, MagicGenesisAndLimit) {
  EXPECT_EQ(kind_of(ParametersBuilder().with_network_magic(kRegtestMagic)), K::ReservedNetworkMagic);
  EXPECT_EQ(kind_of(ParametersBuilder().with_network_magic(kMainnetMagic)), K::ReservedNetworkMagic);
  // The default Testnet magic may be reused by a configured network, unlike the Mainnet and
  // Regtest ones.
  EXPECT_TRUE(ParametersBuilder().with_network_magic(kDefaultTestnetMagic).ok());
  EXPECT_EQ(kind_of(ParametersBuilder().with_genesis_hash("zz")), K::InvalidGenesisHash);
  // 62 digits are 31 bytes, one short of a hash, so valid hex of the wrong length fails just as
  // "zz" does.
  EXPECT_EQ(kind_of(ParametersBuilder().with_genesis_hash(std::string(62, '0'))), K::InvalidGenesisHash);
  // The limit is stored rounded to its compact form.
  Target256 limit;
  // The first non-zero byte is `be[1]`, so the number is 31 bytes long and its compact form keeps
  // three of them: 0F FF FF. The 28 bytes of 0xFF after those are lost, which is why `expected`
  // leaves them at zero.
  limit.be.fill(0xFF);
  limit.be[0] = 0x00;
  limit.be[1] = 0x0F;
  auto b = ok(ParametersBuilder().with_target_difficulty_limit(limit));
  Target256 expected;
  expected.be[1] = 0x0F;
  expected.be[2] = 0xFF;
  expected.be[3] = 0xFF;
  EXPECT_EQ(b.provisional().target_difficulty_limit(), expected);
  EXPECT_EQ(kind_of(ParametersBuilder().with_target_difficulty_limit(Target256{})), K::ZeroDifficultyLimit);
  // The production limit: compact 0x200fffff.
  EXPECT_EQ(target_to_compact(Network::brelm().parameters()->target_difficulty_limit()), 0x200fffffu);
  Target256 top;
  top.be[0] = 0x80;  // needs exponent 0x21 with mantissa 0x008000: still valid
  EXPECT_TRUE(ParametersBuilder().with_target_difficulty_limit(top).ok());
}

TEST(ParamsBuilder, ActivationHeights) {
  using C = ConfiguredActivationHeights;
  EXPECT_EQ(kind_of(ParametersBuilder().with_activation_heights(C{}.set(U::Nu5, 0))), K::InvalidHeightZero);
  // 0x80000000 is 2^31, one above the greatest height, so it is refused as a height before order
  // matters.
  EXPECT_EQ(kind_of(ParametersBuilder().with_activation_heights(C{}.set(U::Nu5, 0x8000'0000u))),
            K::InvalidActivationHeight);
  EXPECT_EQ(kind_of(ParametersBuilder().with_activation_heights(C{}.set(U::Worsel, 100).set(U::Nu5, 99))),
            K::OutOfOrderUpgrades);
  auto same = ok(ParametersBuilder().with_activation_heights(C{}.set(U::Worsel, 100).set(U::Nu5, 100)));
  // Two upgrades may share a height. The later one takes the entry, so Worsel does not appear in
  // the list even though it was configured.
  EXPECT_EQ(same.activation_heights(), (ActivationList{{0, U::Genesis}, {100, U::Nu5}}));
  auto locked = ok(ParametersBuilder().with_funding_streams({}));
  EXPECT_EQ(kind_of(std::move(locked).with_activation_heights(C{})), K::LockFundingStreams);
  // Only NU7 = 1: everything before Nu7 reports 1, Nu8 none.
  const Network n = Network::configured(std::make_shared<const Parameters>(
      ok(ParametersBuilder().with_activation_heights(C{}.set(U::Nu7, 1))).provisional()));
  // An upgrade with no entry of its own counts as active from the next later one that has an
  // entry, so the ones before Nu7 borrow its height. Nu8 comes after Nu7 and has nothing later to
  // borrow from.
  for (auto u : kAllNetworkUpgrades) {
    if (u == U::Genesis) continue;
    if (u == U::Nu8) {
      EXPECT_FALSE(network_upgrade_activation_height(u, n).has_value());
    } else {
      EXPECT_EQ(network_upgrade_activation_height(u, n), norla_chain::parameters::Height{1}) << to_string(u);
    }
  }
  // The last default stream follows the first upgrade at or after Nu7.
  auto moved = ok(ParametersBuilder().with_activation_heights(
      C{}.set(U::Worsel, 1'028'500).set(U::Nu7, 4'000'000)));
  // The stream end is 4,476,000 when Nu7 comes after it, as in the next case. With Nu7 at
  // 4,000,000 the 476,000 blocks left after it count three times: 4,000,000 + 3 * 476,000 =
  // 5,428,000, which equals 3 * 4,476,000 - 2 * 4,000,000.
  EXPECT_EQ(moved.funding_streams().back().height_range.end, 13'428'000u - 8'000'000u);
  // Nu7 at 5,000,000 lies past the end of the stream, so the end stays where it was.
  auto late = ok(ParametersBuilder().with_activation_heights(C{}.set(U::Worsel, 1'028'500).set(U::Nu7, 5'000'000)));
  EXPECT_EQ(late.funding_streams().back().height_range.end, 4'476'000u);
  // The configuration form round-trips.
  const auto back = Network::brelm().parameters()->configured_activation_heights();
  EXPECT_EQ(back, C{}.set(U::Nu7, 1));
}

TEST(ParamsBuilder, HalvingInterval) {
  EXPECT_EQ(kind_of(ParametersBuilder().with_halving_interval(0)), K::InvalidHalvingInterval);
  EXPECT_EQ(kind_of(ParametersBuilder().with_halving_interval(std::int64_t{1} << 31)), K::InvalidHalvingInterval);
  EXPECT_EQ(kind_of(ParametersBuilder().with_halving_interval(-5)), K::InvalidHalvingInterval);
  auto max = ok(ParametersBuilder().with_halving_interval(kMaxHeight));
  // The interval after Farrund is twice the configured one: 2 * (2^31 - 1) = 2^32 - 2. That no
  // longer fits a signed 32-bit integer, so the value has to stay 64 bits wide.
  EXPECT_EQ(max.provisional().post_farrund_halving_interval(), (std::int64_t{1} << 32) - 2);
  auto locked = ok(ParametersBuilder().with_funding_streams({}));
  EXPECT_EQ(kind_of(std::move(locked).with_halving_interval(10)), K::HalvingIntervalAfterFundingStreams);
  // With funding streams the address period must not be zero: 23 (post 46) fails, 24 (post 48) passes that check.
  auto with_streams = [](std::int64_t interval) {
    // The interval is set before the streams, because the reverse order is refused, as the case
    // above shows.
    auto b = ok(ok(custom().with_halving_interval(interval))
                    .with_funding_streams({{HeightRange{1'028'500, 1'028'600},
                                            std::vector<ConfiguredFundingStreamRecipient>{{R::Deferred, 10, {}}}}}));
    return std::move(b).to_network();
  };
  EXPECT_EQ(kind_of(with_streams(23)), K::InvalidHalvingInterval);
  // This says just that the check above did not refuse. `kind_of` may give `nullopt` or a
  // different kind here, and the test accepts both.
  EXPECT_NE(kind_of(with_streams(24)), K::InvalidHalvingInterval);
}

TEST(ParamsBuilder, FundingStreamConfiguration) {
  using CFS = ConfiguredFundingStreams;
  using CR = ConfiguredFundingStreamRecipient;
  // Past the default streams a range and recipients are required.
  auto past = ParametersBuilder().with_funding_streams({CFS{}, CFS{}, CFS{}, CFS{}});
  EXPECT_EQ(message_of(past), "default required");
  // `{}` for the recipients means they were not given, so a default is looked up. An empty vector,
  // as used further down, means they were given as none and no default is needed.
  auto no_recipients = ParametersBuilder().with_funding_streams({CFS{}, CFS{}, CFS{}, CFS{HeightRange{1, 2}, {}}});
  EXPECT_EQ(message_of(no_recipients), "default required");
  // Defaults fill the gaps at positions that have them.
  auto filled = ok(ParametersBuilder().with_funding_streams({CFS{}, CFS{HeightRange{5, 6}, {}}}));
  // Defaults are matched by position, and range and recipients are filled in separately: entry 0
  // takes the whole default stream 0, while entry 1 keeps its own range and takes the recipients
  // of default stream 1.
  EXPECT_EQ(filled.funding_streams()[0], default_testnet_funding_streams()[0]);
  EXPECT_EQ(filled.funding_streams()[1].height_range, (HeightRange{5, 6}));
  EXPECT_EQ(filled.funding_streams()[1].recipients, default_testnet_funding_streams()[1].recipients);
  EXPECT_TRUE(filled.funding_streams_locked());

  auto inverted = ParametersBuilder().with_funding_streams({CFS{HeightRange{10, 5}, std::vector<CR>{}}});
  EXPECT_EQ(message_of(inverted), "funding stream end height must be above start height");
  // An end equal to the start gives an empty range, which is accepted; an end below the start is
  // refused.
  EXPECT_TRUE(ParametersBuilder().with_funding_streams({CFS{HeightRange{10, 10}, std::vector<CR>{}}}).ok());

  // Puts two different receivers into one stream so that their numerators add up. 60 + 40 reaches
  // the denominator of 100 exactly and passes, while 61 + 40 = 101 is refused.
  auto sum = [](std::uint64_t a, std::uint64_t b) {
    return ParametersBuilder().with_funding_streams(
        {CFS{HeightRange{1, 2}, std::vector<CR>{{R::Deferred, a, {}}, {R::Tolverin, b, std::vector<std::string>{test_address()}}}}});
  };
  EXPECT_TRUE(sum(60, 40).ok());
  EXPECT_EQ(message_of(sum(61, 40)), "sum of funding stream numerators must not be greater than denominator of 100");
  // A later recipient with the same receiver replaces the earlier one (so 90 + 90 is not summed).
  auto dup = ok(ParametersBuilder().with_funding_streams(
      {CFS{HeightRange{1, 2}, std::vector<CR>{{R::Deferred, 90, {}}, {R::Deferred, 30, {}}}}}));
  // The replacement takes effect before the sum is checked: 90 + 30 = 120 would be over the limit,
  // but the 30 that remains is within it.
  EXPECT_EQ(dup.funding_streams()[0].recipients.at(R::Deferred).numerator, 30u);
  auto bad_address = ParametersBuilder().with_funding_streams(
      {CFS{HeightRange{1, 2}, std::vector<CR>{{R::Orvane, 7, std::vector<std::string>{"t2bogus"}}}}});
  EXPECT_EQ(message_of(bad_address), "funding stream address must deserialize");
}

TEST(ParamsBuilder, ToNetworkShapeAndAddressChecks) {
  using CFS = ConfiguredFundingStreams;
  using CR = ConfiguredFundingStreamRecipient;
  // `ok` unwraps the stream step, so an error that comes back from `build` was raised by
  // `to_network`.
  auto build = [](std::vector<CFS> streams) {
    return ok(custom().with_funding_streams(streams)).to_network();
  };
  // The two ranges share the heights from 1,029,000 up to 1,030,000. The error reports them in the
  // order in which the streams were configured.
  const HeightRange r1{1'028'500, 1'030'000}, r2{1'029'000, 1'040'000};
  auto overlap = build({CFS{r1, std::vector<CR>{{R::Deferred, 1, {}}}}, CFS{r2, std::vector<CR>{{R::Deferred, 1, {}}}}});
  ASSERT_EQ(kind_of(overlap), K::OverlappingFundingStreamRanges);
  EXPECT_EQ(overlap.error().builder_error()->first, r1);
  EXPECT_EQ(overlap.error().builder_error()->second, r2);
  // Empty ranges never overlap.
  EXPECT_TRUE(build({CFS{r1, std::vector<CR>{{R::Deferred, 1, {}}}},
                     CFS{HeightRange{1'029'000, 1'029'000}, std::vector<CR>{{R::Deferred, 1, {}}}}})
                  .ok());

  const auto tm = founders_payout_address(Network::brelm(), 1).value();
  // The hash comes from an existing payout address and is wrapped again as a `Tex` address of the
  // same network. The address kind is then the one thing left for the check to refuse.
  const auto tex = PayoutAddress::from_parts(NetworkKind::Testnet, PayoutAddress::Kind::Tex, tm.hash()).to_string();
  auto tex_stream = build({CFS{r1, std::vector<CR>{{R::Tolverin, 1, std::vector<std::string>{tex}}}}});
  ASSERT_EQ(kind_of(tex_stream), K::UnsupportedFundingStreamAddress);
  EXPECT_EQ(tex_stream.error().builder_error()->address, tex);

  // Stream r1 spans one address period (35,000 blocks each): one address is enough.
  EXPECT_TRUE(build({CFS{r1, std::vector<CR>{{R::Tolverin, 8, std::vector<std::string>{test_address()}}}}}).ok());
  const HeightRange wide{1'028'500, 1'200'000};
  auto few = build({CFS{wide, std::vector<CR>{{R::Tolverin, 8, std::vector<std::string>{test_address()}}}}});
  ASSERT_EQ(kind_of(few), K::InsufficientFundingStreamAddresses);
  // The range is 171,500 blocks long, or 4.9 periods of 35,000, yet it needs six addresses.
  // Periods do not begin at the stream's start, so the range touches part of a first period, four
  // whole ones and part of a last one.
  EXPECT_EQ(few.error().builder_error()->required, 6u);
  EXPECT_EQ(few.error().builder_error()->provided, 1u);
  auto mainnet_address = build({CFS{r1, std::vector<CR>{{R::Tolverin, 8,
                                                           std::vector<std::string>{std::string(mainnet_lockbox_address())}}}}});
  // The address is well formed and of the right length, so what gets refused is its network.
  EXPECT_EQ(message_of(mainnet_address), "configured funding stream addresses must be for Testnet");
}

TEST(ParamsBuilder, ExtendFundingStreams) {
  using CFS = ConfiguredFundingStreams;
  using CR = ConfiguredFundingStreamRecipient;
  const HeightRange wide{1'028'500, 1'200'000};
  // Two addresses are configured for a range that needs six, the same range that fails for lack of
  // addresses in the test above.
  auto b = ok(custom().with_funding_streams(
      {CFS{wide, std::vector<CR>{{R::Tolverin, 8, std::vector<std::string>{test_address(0), test_address(1)}},
                                 {R::Deferred, 2, {}}}}}));
  auto extended = ok(std::move(b).extend_funding_streams());
  const auto& addrs = extended.funding_streams()[0].recipients.at(R::Tolverin).addresses;
  ASSERT_EQ(addrs.size(), 6u);
  // The configured addresses repeat in turn until the periods are covered. With two of them, slot
  // 2 takes the first again and slot 5 takes the second (5 mod 2 = 1). `Deferred` has no addresses
  // and stays that way.
  EXPECT_EQ(addrs[2], addrs[0]);
  EXPECT_EQ(addrs[5], addrs[1]);
  EXPECT_TRUE(extended.funding_streams()[0].recipients.at(R::Deferred).addresses.empty());
  // `addrs` refers into `extended`, so this move has to come after the checks that read it.
  EXPECT_TRUE(std::move(extended).to_network().ok());

  // A recipient with no addresses is accepted by the stream step; the extension refuses it because
  // there is nothing to repeat.
  auto empty = ok(custom().with_funding_streams({CFS{wide, std::vector<CR>{{R::Orvane, 8, std::nullopt}}}}));
  EXPECT_EQ(message_of(std::move(empty).extend_funding_streams()), "cannot extend addresses for empty recipient");
  // Also when the stream's empty range spans no address period.
  auto empty_range = ok(custom().with_funding_streams(
      {CFS{HeightRange{1'028'500, 1'028'500}, std::vector<CR>{{R::Orvane, 8, std::nullopt}, {R::Deferred, 2, {}}}}}));
  EXPECT_EQ(message_of(std::move(empty_range).extend_funding_streams()), "cannot extend addresses for empty recipient");
  // The stream list is empty, so the error can't come from an address. The extension refuses a
  // reissuance height of 0 as well.
  auto nsm = ok(custom().with_funding_streams({})).with_nsm_reissuance_height(0);
  EXPECT_EQ(kind_of(std::move(nsm).extend_funding_streams()), K::InvalidActivationHeight);
}

TEST(ParamsBuilder, Checkpoints) {
  // Every byte is 01, so the hash reads the same in either byte order and the comparisons below
  // don't depend on it.
  const std::string genesis = "0101010101010101010101010101010101010101010101010101010101010101";
  // `use_builtin(false)` builds its single entry from the builder's genesis hash, so the custom
  // hash is set first.
  auto b = ok(ok(ParametersBuilder().with_genesis_hash(genesis)).with_checkpoints(ConfiguredCheckpoints::use_builtin(false)));
  ASSERT_EQ(b.checkpoints()->size(), 1u);
  EXPECT_EQ(block_hash_to_hex(*b.checkpoints()->hash(0)), genesis);
  auto builtin = ok(ParametersBuilder().with_checkpoints(ConfiguredCheckpoints::use_builtin(true)));
  // Compares the pointers: the builder shares the built-in list and does not copy it.
  EXPECT_EQ(builtin.checkpoints().get(), CheckpointList::testnet().get());

  const platform::test_support::TempDir tmp("params-ckpt");
  const std::filesystem::path& dir = tmp.path();
  const auto good = dir / "good.txt", bad = dir / "bad.txt", binary = dir / "binary.txt";
  // Each `ofstream` is a temporary that is destroyed at the end of its statement. The files are
  // therefore flushed and closed before a builder opens them.
  std::ofstream(good) << "0 " << genesis << "\n";
  std::ofstream(bad) << "0 " << genesis << " extra\n";
  std::ofstream(binary) << "0 \xff\xfe\n";
  auto from_file = ParametersBuilder().with_checkpoints(ConfiguredCheckpoints::from_file(good));
  ASSERT_TRUE(from_file.ok());
  EXPECT_EQ(from_file->checkpoints()->hash(0), block_hash_from_hex(genesis).value());
  auto parse = ParametersBuilder().with_checkpoints(ConfiguredCheckpoints::from_file(bad));
  ASSERT_EQ(kind_of(parse), K::FailedToParseCheckpointFile);
  EXPECT_EQ(parse.error().message(), "could not parse checkpoints at the provided path: " + bad.string() +
                                         ", err: Invalid checkpoint format: expected 2 space-separated fields but found 3");
  // Content that is not valid UTF-8 counts as a failed read, not as a failed parse, so it has the
  // same kind as a file that does not exist.
  EXPECT_EQ(kind_of(ParametersBuilder().with_checkpoints(ConfiguredCheckpoints::from_file(binary))),
            K::FailedToReadCheckpointFile);
  auto missing = ParametersBuilder().with_checkpoints(ConfiguredCheckpoints::from_file(dir / "missing.txt"));
  EXPECT_EQ(message_of(missing), "could not read file at configured checkpoints file path: " + (dir / "missing.txt").string());

  // A list that does not begin at height 0 is refused in the step itself. The genesis hash and the
  // coverage are compared later, in `to_network`, which is why the builders below are unwrapped
  // with `ok` first.
  EXPECT_EQ(kind_of(ParametersBuilder().with_checkpoints(ConfiguredCheckpoints::explicit_list({{1, BlockHash{1}}}))),
            K::InvalidCustomCheckpoints);
  // The list must start with the genesis hash and cover the mandatory checkpoint height.
  auto mismatch = ok(custom().with_checkpoints(ConfiguredCheckpoints::explicit_list({{0, BlockHash{9}}})));
  EXPECT_EQ(kind_of(std::move(mismatch).to_network()), K::CheckpointGenesisMismatch);
  const auto worsel_1000 = ConfiguredActivationHeights{}.set(U::Worsel, 1000);
  auto short_list = ok(early(worsel_1000).with_checkpoints(
      ConfiguredCheckpoints::explicit_list({{0, default_genesis()}, {998, BlockHash{2}}})));
  // With Worsel at 1000 the mandatory height is 999: a list that ends at 998 is one block short,
  // and one that ends at 999 passes.
  EXPECT_EQ(kind_of(std::move(short_list).to_network()), K::InsufficientCheckpointCoverage);
  auto covered = ok(early(worsel_1000).with_checkpoints(
      ConfiguredCheckpoints::explicit_list({{0, default_genesis()}, {999, BlockHash{2}}})));
  EXPECT_TRUE(std::move(covered).to_network().ok());
}

TEST(ParamsBuilder, ScheduleWithoutWorselIsRefused) {
  // Worsel would borrow its height from a later upgrade, so it has none only when the newest
  // configured upgrade comes before it, as both of these do.
  for (auto newest : {U::Farrund, U::Lunderset}) {
    auto b = early(ConfiguredActivationHeights{}.set(newest, 10));
    EXPECT_EQ(kind_of(std::move(b).to_network()), K::MissingWorselActivationHeight) << to_string(newest);
  }
  EXPECT_TRUE(early(ConfiguredActivationHeights{}.set(U::Worsel, 1)).to_network().ok());
  // Without Farrund the subsidy-schedule check refuses first.
  auto no_farrund = early(ConfiguredActivationHeights{}.set(U::Velmont, 10));
  EXPECT_EQ(kind_of(std::move(no_farrund).to_network()), K::InvalidHalvingInterval);
}

TEST(ParamsBuilder, NsmReissuanceHeight) {
  // The setter takes any value and returns the builder; the height is checked in `to_network`.
  auto zero = custom().with_nsm_reissuance_height(0);
  EXPECT_EQ(kind_of(std::move(zero).to_network()), K::InvalidActivationHeight);
  // This height and the next case are one block apart, with Nu7 at 4,465,026 by default. A
  // reissuance height equal to that of Nu7 is allowed.
  auto before_nu7 = custom().with_nsm_reissuance_height(4'465'025);
  EXPECT_EQ(kind_of(std::move(before_nu7).to_network()), K::NsmReissuanceHeightBeforeNu7);
  auto at_nu7 = custom().with_nsm_reissuance_height(4'465'026);
  auto net = std::move(at_nu7).to_network();
  ASSERT_TRUE(net.ok()) << net.error().message();
  EXPECT_EQ(reissuance_height(*net), norla_chain::parameters::Height{4'465'026});
  // A configured height takes the place of the calculated one, so the latter is empty.
  EXPECT_FALSE(net->parameters()->calculated_reissuance_height().has_value());
  // Without Nu7 there is no height to be at or after, and the same kind is returned as for a
  // height that is too low.
  auto no_nu7 = early(ConfiguredActivationHeights{}.set(U::Worsel, 1)).with_nsm_reissuance_height(100);
  EXPECT_EQ(kind_of(std::move(no_nu7).to_network()), K::NsmReissuanceHeightBeforeNu7);
}

TEST(ParamsBuilder, SubsidySchedule) {
  // A ramp that lasts past an early Farrund issues more than MAX_MONEY.
  auto ramp = ok(ok(ok(custom().with_activation_heights(ConfiguredActivationHeights{}.set(U::Worsel, 1)))
                       .with_funding_streams({}))
                    .with_checkpoints(ConfiguredCheckpoints::use_builtin(false)));
  // The one difference from `early` with Worsel at 1, which passes, is that slow start keeps its
  // default interval here.
  EXPECT_EQ(kind_of(std::move(ramp).to_network()), K::InvalidSubsidySchedule);
  // A huge halving interval with Nu7 makes the NSM coefficient zero.
  auto huge = ok(custom().with_halving_interval(kMaxHeight));
  // The step accepts `kMaxHeight`, as the HalvingInterval test shows. The coefficient depends on
  // the whole schedule, so the refusal comes from `to_network`.
  EXPECT_EQ(kind_of(std::move(huge).to_network()), K::InvalidHalvingInterval);
}

TEST(ParamsBuilder, LockboxValidation) {
  const std::string a = std::string(default_testnet_lockbox_address());
  // The same address may appear twice. The entries stay separate, so the height below lists two of
  // them, while the total adds up to 12.
  auto good = custom().with_lockbox_disbursements({{a, 5}, {a, 7}});
  auto net = std::move(good).to_network();
  ASSERT_TRUE(net.ok()) << net.error().message();
  EXPECT_EQ(net->parameters()->lockbox_disbursement_total_amount(), 12);
  EXPECT_EQ(lockbox_disbursements_at(*net, 3'536'500).size(), 2u);
  EXPECT_EQ(lockbox_disbursement_total(*net, 3'536'500), 12);
  // Disbursements belong to a single height; one block later there are none.
  EXPECT_TRUE(lockbox_disbursements_at(*net, 3'536'501).empty());

  // The setter stores the text unparsed, so a bad address, a total above the limit or a negative
  // amount comes to light in `to_network`.
  auto bad_text = custom().with_lockbox_disbursements({{"not-an-address", 5}});
  auto r1 = std::move(bad_text).to_network();
  ASSERT_EQ(kind_of(r1), K::InvalidLockboxDisbursements);
  EXPECT_EQ(r1.error().message(), "lockbox disbursements must be valid: address not-an-address is not a transparent address");
  auto too_much = custom().with_lockbox_disbursements({{a, kMaxMoney}, {a, 1}});
  EXPECT_EQ(message_of(std::move(too_much).to_network()), "lockbox disbursements must be valid: the total exceeds MAX_MONEY");
  auto negative = custom().with_lockbox_disbursements({{a, -1}});
  EXPECT_EQ(kind_of(std::move(negative).to_network()), K::InvalidLockboxDisbursements);
  // Regtest checks them too.
  ConfiguredRegtestParameters cfg;
  cfg.lockbox_disbursements = std::vector<ConfiguredLockboxDisbursement>{{"bogus", 1}};
  EXPECT_EQ(kind_of(new_regtest(cfg)), K::InvalidLockboxDisbursements);
}

TEST(ParamsBuilder, DefaultsAndComparisons) {
  ParametersBuilder d;
  EXPECT_TRUE(d.has_default_values());
  EXPECT_EQ(d.network_name(), "UnknownTestnet");
  EXPECT_TRUE(ParametersBuilder().with_initial_nsm_value_balance(55'768'414'957).has_default_values());
  EXPECT_FALSE(ParametersBuilder().with_initial_nsm_value_balance(55'768'414'956).has_default_values());
  // The network name is left out of this comparison, so a renamed builder still counts as having
  // the defaults. The value balance and the proof-of-work switch do count.
  EXPECT_TRUE(ok(ParametersBuilder().with_network_name("other")).has_default_values());
  EXPECT_FALSE(ParametersBuilder().with_disable_pow(true).has_default_values());
  EXPECT_TRUE(ParametersBuilder() == ParametersBuilder());
  EXPECT_FALSE(ParametersBuilder() == ParametersBuilder().with_slow_start_interval(0));
  // Unchanged defaults under the builder's own name are not the public test network: the record has
  // another name. The builder's unchanged defaults still cannot cover Worsel with the genesis-only list.
  auto unchanged = ParametersBuilder().to_network();
  EXPECT_EQ(kind_of(unchanged), K::InsufficientCheckpointCoverage);
  const auto& t = *default_testnet_parameters();
  EXPECT_EQ(t.network_name(), "Testnet");
  EXPECT_EQ(t.slow_start_shift(), 10'000u);
  EXPECT_EQ(t.temporary_tesmara_disabling_soft_fork_height(), norla_chain::parameters::Height{4'048'500});
  EXPECT_EQ(t.lockbox_disbursement_total_amount(), 7'875'000'000'000);
  EXPECT_FALSE(t.node_policies().always_close_to_tip);
  EXPECT_EQ(t.node_policies().effective_sync_restart_delay().count(), 67);
}
