/*
 * Runs check_block_subsidy against hand-built coinbases and pins both outcomes: the error text
 * when a required output is missing, and the change to the deferred pool when the check passes.
 * Each case picks a Network and a Height, looks up the addresses due there and pays them fractions
 * of a stated subsidy, often with one output missing or one unit short. The networks are built in
 * or made by new_regtest from a ConfiguredRegtestParameters. The last test sends Block values
 * through the same check instead of a CoinbaseSummary.
 */
#include <gtest/gtest.h>

#include "norla_chain/parameters/builder.hpp"
#include "norla_chain/parameters/funding_streams.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/parameters/subsidy_check.hpp"

using namespace norla_chain::parameters;
using U = NetworkUpgrade;
using R = FundingStreamReceiver;
using CK = CoinbaseRuleError::Kind;
using SK = SubsidyError::Kind;

namespace {

// The true marks the block as having transactions. Tests for an absent coinbase build
// CoinbaseSummary themselves, without a height or with this flag false.
CoinbaseSummary coinbase(Height h, std::vector<CoinbaseOutput> outputs) {
  return CoinbaseSummary{h, true, std::move(outputs)};
}

CoinbaseOutput pay(const PayoutAddress& a, Amount v) { return {a.lock_script(), v}; }

// A pass drops its value here, so tests that care about the deferred change call
// check_block_subsidy directly.
std::string check_error(const CoinbaseSummary& c, const Network& n, Amount expected) {
  auto r = check_block_subsidy(c, n, expected);
  return r.ok() ? "" : r.error().message();
}

}  // namespace

TEST(ParamsSubsidyCheck, ErrorTexts) {
  EXPECT_EQ(CoinbaseRuleError::of(CK::BrelmGenesisCommitment).message(), "missing Brelm genesis commitment in coinbase");
  EXPECT_EQ(CoinbaseRuleError::of(CK::MissingLockboxDisbursements).message(),
            "missing lockbox disbursements for NU6.1 activation block");
  EXPECT_EQ(CoinbaseRuleError::of(CK::FundingStreamAddressNotFound).message(),
            "A funding stream other than the deferred pool must have an address");
  // This kind and the next take part of their text from a field that is filled in after of(), so
  // it has to be set before message() is read.
  CoinbaseRuleError founders = CoinbaseRuleError::of(CK::FoundersRewardAddressNotFound);
  founders.height = 5;
  EXPECT_EQ(founders.message(), "founders reward address must be defined for height: Height(5)");
  CoinbaseRuleError balance = CoinbaseRuleError::of(CK::InvalidTransparentValueBalance);
  balance.amount_error_message = "x";
  EXPECT_EQ(balance.message(), "invalid transparent value balance: x");
  EXPECT_EQ(CoinbaseRuleError::of_subsidy(SubsidyError::of(SK::Underflow)).message(), "subtraction of amounts underflowed");
}

TEST(ParamsSubsidyCheck, NoCoinbaseFirst) {
  // On Brelm an empty output list would otherwise give the missing commitment error, so this also
  // fixes the order: the height is tested before the network's own rules.
  for (const Network& n : {Network::mainnet(), Network::brelm()})
    EXPECT_EQ(check_error(CoinbaseSummary{std::nullopt, true, {}}, n, 100), "no coinbase transaction in block");
}

TEST(ParamsSubsidyCheck, BrelmGenesisCommitmentAndFounders) {
  const Network b = Network::brelm();
  const auto commit = genesis_commitment_script(b);
  // 34 bytes: the opcode 0x6A (OP_RETURN), the push length 0x20 = 32, then the 32-byte genesis
  // hash in the byte order BlockHash stores.
  ASSERT_EQ(commit.size(), 34u);
  EXPECT_EQ(commit[0], 0x6A);
  EXPECT_EQ(commit[1], 0x20);
  const BlockHash genesis = b.genesis_hash();
  EXPECT_EQ(std::vector<std::uint8_t>(commit.begin() + 2, commit.end()),
            std::vector<std::uint8_t>(genesis.begin(), genesis.end()));
  const CoinbaseOutput good{commit, 0};
  const auto founders = founders_payout_address(b, 1).value();

  // Even with a zero subsidy the commitment is required above genesis.
  EXPECT_EQ(check_error(coinbase(1, {}), b, 0), "missing Brelm genesis commitment in coinbase");
  // The right script with a value of 1 does not count: the commitment output must carry zero.
  EXPECT_EQ(check_error(coinbase(1, {{commit, 1}}), b, 0), "missing Brelm genesis commitment in coinbase");
  // One byte less and one byte more both fail, so the script is compared whole and not as a
  // prefix.
  auto short_script = commit;
  short_script.pop_back();
  auto long_script = commit;
  long_script.push_back(0);
  EXPECT_EQ(check_error(coinbase(1, {{short_script, 0}}), b, 0), "missing Brelm genesis commitment in coinbase");
  EXPECT_EQ(check_error(coinbase(1, {{long_script, 0}}), b, 0), "missing Brelm genesis commitment in coinbase");
  EXPECT_EQ(check_block_subsidy(coinbase(1, {good}), b, 0).value(), 0);
  // Genesis needs no commitment.
  EXPECT_EQ(check_block_subsidy(coinbase(0, {}), b, 1'250'000'000).value(), 0);

  // Founders' fifth: 4 needs nothing, 5 needs 1 drib.
  EXPECT_EQ(check_block_subsidy(coinbase(1, {good}), b, 4).value(), 0);
  EXPECT_EQ(check_error(coinbase(1, {good}), b, 5), "founders reward output not found");
  EXPECT_EQ(check_block_subsidy(coinbase(1, {good, pay(founders, 1)}), b, 5).value(), 0);
  // 208,333,333 / 5 rounds down to 41,666,666. One unit less is refused; the exact share passes
  // even beside an unrelated output worth the whole subsidy.
  const Amount s = 208'333'333;
  EXPECT_EQ(check_error(coinbase(7, {good, pay(founders, s / 5 - 1)}), b, s), "founders reward output not found");
  EXPECT_EQ(check_block_subsidy(coinbase(7, {good, pay(founders, s / 5), {{0x51}, s}}), b, s).value(), 0);
}

TEST(ParamsSubsidyCheck, MainnetFoundersAndStreams) {
  const Network m = Network::mainnet();
  const Amount s = 62'500;  // subsidy at height 1
  const auto slot0 = founders_payout_address(m, 1).value();
  EXPECT_EQ(check_error(coinbase(1, {}), m, s), "founders reward output not found");
  EXPECT_EQ(check_block_subsidy(coinbase(1, {pay(slot0, s / 5)}), m, s).value(), 0);
  EXPECT_EQ(check_block_subsidy(coinbase(0, {}), m, 0).value(), 0);
  // A zero subsidy away from the lockbox height needs nothing.
  EXPECT_EQ(check_block_subsidy(coinbase(5, {}), m, 0).value(), 0);
  // No coinbase transaction at all, with a subsidy due.
  EXPECT_EQ(check_error(CoinbaseSummary{5, false, {}}, m, 10), "no coinbase transaction in block");

  // Worsel: funding streams instead of founders.
  const Height h = 1'046'400;
  // Shares of 312,500,000: 7% is 21,875,000, 5% is 15,625,000 and 8% is 25,000,000. Nothing is
  // deferred at this height, hence the change of 0 below.
  const Amount sub = 312'500'000;
  auto addr = [&](R r) { return stream_recipient_address(h, m, r).value(); };
  std::vector<CoinbaseOutput> outs = {pay(addr(R::Orvane), sub * 7 / 100), pay(addr(R::DravoFoundation), sub * 5 / 100),
                                      pay(addr(R::Tolverin), sub * 8 / 100)};
  EXPECT_EQ(check_block_subsidy(coinbase(h, outs), m, sub).value(), 0);
  auto missing = outs;
  missing.pop_back();
  EXPECT_EQ(check_error(coinbase(h, missing), m, sub), "funding stream expected output not found");
  // Extra outputs never hurt.
  outs.push_back({{0x51}, 999});
  EXPECT_TRUE(check_block_subsidy(coinbase(h, outs), m, sub).ok());
  // A stream value above the money supply is the amount error of the first receiver, with its product.
  auto too_much = check_block_subsidy(coinbase(h, outs), m, kMaxMoney);
  ASSERT_FALSE(too_much.ok());
  EXPECT_EQ(too_much.error().message(), "invalid amount");
  // The limit applies before the division by 100: kMaxMoney x 7 is out of range although 7% of
  // kMaxMoney would fit. The error keeps the undivided product.
  EXPECT_EQ(too_much.error().subsidy.amount_error,
            (SubsidyAmountError{SubsidyAmountError::Kind::Constraint, static_cast<__int128>(kMaxMoney) * 7}));

  // Stream 2: a deferred share and no address for it.
  const Height h2 = 2'726'400;
  // 8% of 156,250,000 is 12,500,000, paid to Tolverin. The deferred 12%, 18,750,000, needs no
  // output and comes back as the result.
  const Amount sub2 = 156'250'000;
  const auto tol = stream_recipient_address(h2, m, R::Tolverin).value();
  EXPECT_EQ(check_block_subsidy(coinbase(h2, {pay(tol, sub2 * 8 / 100)}), m, sub2).value(), sub2 * 12 / 100);
}

TEST(ParamsSubsidyCheck, MainnetLockboxHeight) {
  const Network m = Network::mainnet();
  const Height h = 3'146'400;
  const Amount sub = 156'250'000;
  const auto tol = stream_recipient_address(h, m, R::Tolverin).value();
  const auto lockbox = PayoutAddress::parse(mainnet_lockbox_address()).value();
  std::vector<CoinbaseOutput> outs = {pay(tol, sub * 8 / 100)};
  // Ten equal disbursements are due, 7,875,000,000,000 in all. Nine are added first to show that
  // each needs its own output.
  for (int i = 0; i < 9; ++i) outs.push_back(pay(lockbox, 787'500'000'000));
  EXPECT_EQ(check_error(coinbase(h, outs), m, sub), "one-time lockbox disbursement output not found");
  outs.push_back(pay(lockbox, 787'500'000'000));
  // The deferred share of 18,750,000 comes in and the disbursements go out in the same block, so
  // the result is negative: -7,874,981,250,000.
  EXPECT_EQ(check_block_subsidy(coinbase(h, outs), m, sub).value(), sub * 12 / 100 - 7'875'000'000'000);
}

TEST(ParamsSubsidyCheck, SameAddressNeedsTwoOutputs) {
  // A configured network whose two receivers are due the same amount at the same address.
  const auto& t = default_testnet_funding_streams();
  const std::string a = t[0].recipients.at(R::Orvane).addresses[4].to_string();
  ConfiguredRegtestParameters cfg;
  cfg.funding_streams = std::vector<ConfiguredFundingStreams>{
      {HeightRange{1, 100000}, std::vector<ConfiguredFundingStreamRecipient>{{R::Orvane, 10, std::vector<std::string>{a}},
                                                                           {R::Tolverin, 10, std::vector<std::string>{a}}}}};
  cfg.extend_funding_stream_addresses_as_required = true;
  const Network r = new_regtest(cfg).value();
  const auto addr = PayoutAddress::parse(a).value();
  const Amount sub = 1'000;
  // Each receiver is due 1,000 x 10 / 100 = 100. An output is used up by the receiver it matches,
  // so a single 100 cannot serve both.
  EXPECT_EQ(check_error(coinbase(5, {pay(addr, 100)}), r, sub), "funding stream expected output not found");
  EXPECT_TRUE(check_block_subsidy(coinbase(5, {pay(addr, 100), pay(addr, 100)}), r, sub).ok());
}

TEST(ParamsSubsidyCheck, ConfiguredLockboxHeight) {
  // A configured network without disbursements passes its NU6.1 height with none.
  ConfiguredRegtestParameters cfg;
  cfg.activation_heights = ConfiguredActivationHeights{}.set(U::Nu6_1, 10);
  const Network plain = new_regtest(cfg).value();
  EXPECT_EQ(check_block_subsidy(coinbase(10, {}), plain, 0).value(), 0);
  EXPECT_EQ(check_block_subsidy(coinbase(10, {}), plain, 500).value(), 0);
  // With disbursements they are required, and reduce the deferred change.
  const std::string box(default_testnet_lockbox_address());
  // Both entries share one address, so only their amounts tell the payments apart.
  cfg.lockbox_disbursements = std::vector<ConfiguredLockboxDisbursement>{{box, 300}, {box, 200}};
  const Network paying = new_regtest(cfg).value();
  const auto addr = PayoutAddress::parse(box).value();
  // The subsidy is 0, yet the disbursements are still demanded at the NU6.1 height.
  EXPECT_EQ(check_error(coinbase(10, {pay(addr, 300)}), paying, 0), "one-time lockbox disbursement output not found");
  // Nothing is deferred from a subsidy of 0, so the change is 0 - 300 - 200 = -500. One block
  // later nothing is owed.
  EXPECT_EQ(check_block_subsidy(coinbase(10, {pay(addr, 300), pay(addr, 200)}), paying, 0).value(), -500);
  EXPECT_EQ(check_block_subsidy(coinbase(11, {}), paying, 0).value(), 0);
}

TEST(ParamsSubsidyCheck, RegtestFoundersBeforeWorsel) {
  // A regtest network that stays before Worsel for a while pays founders until its first halving.
  ConfiguredRegtestParameters cfg;
  // Farrund at 100 leaves 144 - 100 = 44 blocks of the first interval to be doubled, which puts
  // the halving at 188. Worsel lies far beyond it, so the end of the founders' share seen below
  // comes from the halving and not from Worsel.
  cfg.activation_heights = ConfiguredActivationHeights{}.set(U::Farrund, 100).set(U::Worsel, 1'000'000);
  const Network r = new_regtest(cfg).value();
  // Regtest intervals: pre 144, shift 0 -> slot interval 3; slots run to height 3 x 48 = 144 before Farrund.
  auto founders = founders_payout_address(r, 1);
  ASSERT_TRUE(founders.has_value());
  EXPECT_TRUE(check_block_subsidy(coinbase(1, {pay(*founders, 20)}), r, 100).ok());
  EXPECT_EQ(check_error(coinbase(1, {pay(*founders, 19)}), r, 100), "founders reward output not found");
  // Past Farrund the slot follows the adjusted height: 150 -> 125 -> slot 41.
  auto late = founders_payout_address(r, 150);
  // Blocks past Farrund count half: 100 + (150 - 100) / 2 = 125, and 125 / 3 rounds down to 41.
  ASSERT_TRUE(late.has_value());
  EXPECT_TRUE(check_block_subsidy(coinbase(150, {pay(*late, 20)}), r, 100).ok());
  // The first halving is at 100 + 2 x 44 = 188; from there nothing is due.
  EXPECT_EQ(halving_start_height(1, r), Height{188});
  EXPECT_EQ(check_block_subsidy(coinbase(188, {}), r, 100).value(), 0);  // past the first halving: nothing due
}

#include "norla_chain/block/genesis.hpp"
#include "norla_chain/parameters/subsidy_check_block.hpp"

TEST(ParamsSubsidyCheck, OverChainBlocks) {
  // The pinned production genesis block: height 0, and its zero-value OP_RETURN output is read.
  const auto genesis = norla_chain::block::brelm_genesis_block();
  // Takes from a block the same three values that the coinbase() helper fills in by hand.
  const CoinbaseSummary summary = coinbase_summary(*genesis);
  ASSERT_TRUE(summary.height.has_value());
  EXPECT_EQ(*summary.height, 0u);
  EXPECT_TRUE(summary.has_transactions);
  EXPECT_FALSE(summary.outputs.empty());
  // The overload that takes a Block. Height 0 owes no founders' share, so the full subsidy passes
  // with a change of 0.
  EXPECT_EQ(check_block_subsidy(*genesis, Network::brelm(), 1'250'000'000).value(), 0);
  // A block without transactions has no coinbase height.
  norla_chain::block::Block empty;
  empty.header = genesis->header;
  EXPECT_EQ(check_block_subsidy(empty, Network::brelm(), 100).error().message(), "no coinbase transaction in block");
}
