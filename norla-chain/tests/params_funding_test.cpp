/*
 * Pins the funding-stream, lockbox and payout-address rules with literal heights and amounts. The
 * tests read the built-in stream tables through a small lookup helper, then ask for the recipient
 * at chosen heights and compare it with the table slot found by counting address periods. Height
 * ranges are half-open, so many checks come in pairs around a boundary. Later tests cover list
 * extension, configured recipients, one-off lockbox payouts, display names and the text form of
 * addresses.
 */
#include <gtest/gtest.h>

#include <set>

#include "norla_chain/parameters/funding_streams.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/parameters/subsidy.hpp"

using namespace norla_chain::parameters;
using R = FundingStreamReceiver;

namespace {

// Both lookups use at(), so a missing stream or receiver throws instead of adding an empty entry.
// The result refers into s and is valid only while that vector lives unchanged.
const std::vector<PayoutAddress>& slots(const std::vector<FundingStreams>& s, std::size_t stream, R r) {
  return s.at(stream).recipients.at(r).addresses;
}

}  // namespace

TEST(ParamsFunding, MainnetTables) {
  const auto& s = mainnet_funding_streams();
  ASSERT_EQ(s.size(), 3u);
  // The end of a range is excluded: 2'726'400 ends the first stream and starts the second, so no
  // height belongs to both. At one address per 35'000 blocks the first range needs 1'680'000 /
  // 35'000 = 48 slots and the second 420'000 / 35'000 = 12.
  EXPECT_EQ(s[0].height_range, (HeightRange{1'046'400, 2'726'400}));
  EXPECT_EQ(s[1].height_range, (HeightRange{2'726'400, 3'146'400}));
  EXPECT_EQ(s[2].height_range, (HeightRange{3'146'400, 6'132'390}));
  EXPECT_EQ(slots(s, 0, R::Orvane).size(), 48u);
  EXPECT_EQ(std::set<PayoutAddress>(slots(s, 0, R::Orvane).begin(), slots(s, 0, R::Orvane).end()).size(), 48u);
  EXPECT_EQ(slots(s, 1, R::Tolverin).size(), 12u);
  EXPECT_EQ(slots(s, 2, R::Tolverin).size(), 36u);
  EXPECT_TRUE(s[1].recipients.at(R::Deferred).addresses.empty());
  EXPECT_EQ(s[1].recipients.at(R::Deferred).numerator, 12u);
  // Stream 2 and 3 share Tolverin address A, stream 1 has another.
  EXPECT_EQ(slots(s, 1, R::Tolverin)[0], slots(s, 2, R::Tolverin)[0]);
  EXPECT_NE(slots(s, 0, R::Tolverin)[0], slots(s, 1, R::Tolverin)[0]);
  // Sum of numerators stays within the denominator.
  for (const auto& stream : s) {
    std::uint64_t sum = 0;
    for (const auto& [r, rec] : stream.recipients) sum += rec.numerator;
    // The total is exact, not just an upper bound: in the second stream Deferred takes 12, which
    // leaves 8 for the other receivers.
    EXPECT_EQ(sum, 20u);
  }
}

TEST(ParamsFunding, DefaultTestnetTables) {
  const auto& s = default_testnet_funding_streams();
  ASSERT_EQ(s.size(), 3u);
  const auto& orvane = slots(s, 0, R::Orvane);
  ASSERT_EQ(orvane.size(), 51u);
  // The 51 slots hold 48 distinct addresses, so three are repeats. Slot 0 equals slot 3 and
  // differs from slot 4, which ExtendAddresses needs when it takes slots 0 and 4 as two different
  // addresses.
  EXPECT_EQ(orvane[0], orvane[3]);
  EXPECT_NE(orvane[3], orvane[4]);
  EXPECT_EQ(std::set<PayoutAddress>(orvane.begin(), orvane.end()).size(), 48u);
  EXPECT_EQ(slots(s, 1, R::Tolverin).size(), 13u);
  EXPECT_EQ(slots(s, 2, R::Tolverin).size(), 27u);
  // The raw table ends at 4'476'000, while the built record checked below ends at 4'497'948. Nu7
  // starts at 4'465'026 and cuts the spacing from 75 to 25 seconds, so the remaining 10'974 blocks
  // become 32'922, and 4'465'026 + 32'922 = 4'497'948.
  EXPECT_EQ(s[2].height_range.end, 4'476'000u);
  EXPECT_EQ(slots(s, 1, R::Tolverin)[0], slots(s, 2, R::Tolverin)[0]);
  EXPECT_EQ(orvane[0].to_string().substr(0, 2), "t2");
  // The public test network's last stream ends by the Nu7 rule.
  EXPECT_EQ(default_testnet_parameters()->funding_streams().back().height_range.end, 4'497'948u);
}

TEST(ParamsFunding, AddressPeriods) {
  const Network m = Network::mainnet();
  EXPECT_EQ(stream_address_period(1'046'400, m), 48);
  EXPECT_EQ(stream_address_period(2'726'400, m), 96);
  EXPECT_EQ(stream_address_period(3'146'400, m), 108);
  // Nu7 starts inside period 119, which began at 3'531'400. After 12'005 blocks, 22'995 blocks at
  // the old spacing are left, and these become 68'985 at a third of it, so period 120 starts at
  // 3'543'405 + 68'985 = 3'612'390.
  EXPECT_EQ(stream_address_period(3'543'405, m), 119);
  EXPECT_EQ(stream_address_period(3'612'389, m), 119);
  EXPECT_EQ(stream_address_period(3'612'390, m), 120);
  // Every built-in list has one slot per period of its stream.
  for (const auto& [net, streams] :
       {std::pair{Network::mainnet(), &mainnet_funding_streams()},
        std::pair{Network::default_testnet(), &default_testnet_parameters()->funding_streams()}}) {
    for (const auto& stream : *streams) {
      for (const auto& [r, rec] : stream.recipients) {
        if (r != R::Deferred) {
          EXPECT_EQ(rec.addresses.size(), stream_address_period_count(stream.height_range, net));
        }
      }
    }
  }
}

TEST(ParamsFunding, MainnetRecipientAddresses) {
  const Network m = Network::mainnet();
  const auto& s = mainnet_funding_streams();
  for (Height h : {Height{0}, Height{1'046'399}, Height{7'000'000}})
    for (auto r : kAllFundingStreamReceivers) EXPECT_FALSE(stream_recipient_address(h, m, r).has_value()) << h;
  // Deferred holds a share of 12 at 3'000'000 but has an empty list, so the lookup has to return
  // no value instead of indexing a slot.
  for (Height h : {Height{1'046'400}, Height{3'000'000}, Height{4'000'000}})
    EXPECT_FALSE(stream_recipient_address(h, m, R::Deferred).has_value());
  EXPECT_EQ(stream_recipient_address(1'046'400, m, R::Orvane), slots(s, 0, R::Orvane)[0]);
  EXPECT_EQ(stream_recipient_address(1'081'399, m, R::Orvane), slots(s, 0, R::Orvane)[0]);
  EXPECT_EQ(stream_recipient_address(1'081'400, m, R::Orvane), slots(s, 0, R::Orvane)[1]);
  EXPECT_EQ(stream_recipient_address(2'726'399, m, R::Orvane), slots(s, 0, R::Orvane)[47]);
  EXPECT_FALSE(stream_recipient_address(2'726'400, m, R::Orvane).has_value());

  // The third stream starts in period 108, so slot 11 is period 119 and slot 12 is period 120. The
  // address change at slot 12 therefore shows up at 3'612'390 and not at the Nu7 height.
  const auto a = slots(s, 2, R::Tolverin)[11];
  const auto b = slots(s, 2, R::Tolverin)[12];
  EXPECT_EQ(a, slots(s, 1, R::Tolverin)[0]);
  EXPECT_EQ(b.kind(), PayoutAddress::Kind::PayToPublicKeyHash);
  EXPECT_EQ(b.to_string().substr(0, 2), "t1");
  EXPECT_EQ(slots(s, 2, R::Tolverin)[35], b);
  EXPECT_EQ(stream_recipient_address(3'543'405, m, R::Tolverin), a);
  EXPECT_EQ(stream_recipient_address(3'612'389, m, R::Tolverin), a);
  EXPECT_EQ(stream_recipient_address(3'612'390, m, R::Tolverin), b);
  EXPECT_EQ(stream_recipient_address(6'132'389, m, R::Tolverin), b);
  EXPECT_FALSE(stream_recipient_address(6'132'390, m, R::Tolverin).has_value());
}

TEST(ParamsFunding, ExtendAddresses) {
  const auto& s = default_testnet_funding_streams();
  const PayoutAddress x = slots(s, 0, R::Orvane)[0], y = slots(s, 0, R::Orvane)[4];
  FundingStreams stream;
  stream.recipients[R::Orvane] = {7, {x, y}};
  stream.recipients[R::Deferred] = {12, {}};
  // Extension works in place, so each case starts from its own copy. The list is repeated in order
  // up to the requested length: two addresses and 5 give x, y, x, y, x. A length below the current
  // one cuts the list, and an empty list stays empty.
  FundingStreams five = stream;
  extend_stream_addresses(five, 5);
  EXPECT_EQ(five.recipients[R::Orvane].addresses, (std::vector<PayoutAddress>{x, y, x, y, x}));
  EXPECT_TRUE(five.recipients[R::Deferred].addresses.empty());
  FundingStreams one = stream;
  extend_stream_addresses(one, 1);
  EXPECT_EQ(one.recipients[R::Orvane].addresses, (std::vector<PayoutAddress>{x}));
  FundingStreams zero = stream;
  extend_stream_addresses(zero, 0);
  EXPECT_TRUE(zero.recipients[R::Orvane].addresses.empty());
}

TEST(ParamsFunding, ConfiguredRecipient) {
  auto ok = funding_stream_recipient_from_configured(
      {R::Tolverin, 8, std::vector<std::string>{std::string(default_testnet_lockbox_address())}});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->first, R::Tolverin);
  EXPECT_EQ(ok->second.numerator, 8u);
  EXPECT_EQ(ok->second.addresses.size(), 1u);
  auto none = funding_stream_recipient_from_configured({R::Deferred, 12, std::nullopt});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->second.addresses.empty());
  for (std::string bad : {"", "t2notanaddress", "1111111111111111111111111111111111"}) {
    auto r = funding_stream_recipient_from_configured({R::Orvane, 7, std::vector<std::string>{bad}});
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message, "funding stream address must deserialize");
  }
  EXPECT_EQ(ok->second.debug_string().rfind("FundingStreamRecipient { numerator: 8, addresses: [t2", 0), 0u);
}

TEST(ParamsFunding, LockboxDisbursements) {
  const Network m = Network::mainnet();
  // Payouts belong to one exact height, the mainnet Nu6_1 activation, not to a range, so the
  // neighbours on both sides are empty.
  EXPECT_TRUE(lockbox_disbursements_at(m, 3'146'399).empty());
  EXPECT_TRUE(lockbox_disbursements_at(m, 3'146'401).empty());
  const auto list = lockbox_disbursements_at(m, 3'146'400);
  ASSERT_EQ(list.size(), 10u);
  for (const auto& [addr, amount] : list) {
    // Ten entries of 787'500'000'000 go to the same address and add up to 7'875'000'000'000, so
    // the list must keep duplicates and not be keyed by address.
    EXPECT_EQ(addr, list[0].first);
    EXPECT_EQ(amount, 787'500'000'000);
  }
  EXPECT_EQ(list[0].first.to_string(), mainnet_lockbox_address());
  EXPECT_EQ(lockbox_disbursement_total(m, 3'146'400), 7'875'000'000'000);
  EXPECT_EQ(lockbox_disbursement_total(m, 3'146'399), 0);
  EXPECT_EQ(lockbox_disbursement_total(m, 3'146'401), 0);
  const Network t = Network::default_testnet();
  ASSERT_EQ(lockbox_disbursements_at(t, 3'536'500).size(), 10u);
  EXPECT_EQ(lockbox_disbursements_at(t, 3'536'500)[0].first.to_string(), default_testnet_lockbox_address());
  EXPECT_EQ(lockbox_disbursement_total(t, 3'536'500), 7'875'000'000'000);
  // The lockbox address is not a funding-stream address.
  for (const auto& stream : mainnet_funding_streams())
    for (const auto& [r, rec] : stream.recipients)
      for (const auto& a : rec.addresses) EXPECT_NE(a, list[0].first);
  // Production: no disbursements at its NU6.1 height.
  EXPECT_TRUE(lockbox_disbursements_at(Network::brelm(), 1).empty());
  EXPECT_EQ(lockbox_disbursement_total(Network::brelm(), 1), 0);
}

TEST(ParamsFunding, ReceiverDisplay) {
  EXPECT_EQ(funding_stream_receiver_name(R::Tolverin, false), "Rezod Udivev");
  EXPECT_EQ(funding_stream_receiver_name(R::Tolverin, true), "Dravo Community Grants NU6");
  EXPECT_EQ(funding_stream_receiver_name(R::DravoFoundation, true), "Dravo Foundation");
  EXPECT_EQ(funding_stream_receiver_name(R::Deferred, false), "Rerirur OR6");
  EXPECT_TRUE(std::string(funding_stream_receiver_link(R::Orvane, false)).ends_with("drp-0214"));
  EXPECT_TRUE(std::string(funding_stream_receiver_link(R::Orvane, true)).ends_with("drp-1015"));
  EXPECT_EQ(serialized_name(R::Orvane), "ORVANE");
  EXPECT_EQ(to_string(R::Orvane), "Orvane");
  // Name lookup is not the inverse of to_string: "DravoFoundation" is accepted, but "Orvane",
  // which to_string returns, is not.
  EXPECT_EQ(funding_stream_receiver_from_name("DravoFoundation"), R::DravoFoundation);
  EXPECT_FALSE(funding_stream_receiver_from_name("Orvane").has_value());
}

TEST(ParamsFunding, AddressCodec) {
  for (auto text : {mainnet_lockbox_address(), default_testnet_lockbox_address()}) {
    auto a = PayoutAddress::parse(text);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->to_string(), text);
    // A pay-to-script-hash script is 23 bytes: OP_HASH160 (0xA9), a push byte, the 20-byte hash
    // and OP_EQUAL (0x87). The pay-to-public-key-hash script further down has two more opcodes,
    // hence 25.
    EXPECT_EQ(a->lock_script().size(), 23u);
    EXPECT_EQ(a->lock_script().front(), 0xA9);
    EXPECT_EQ(a->lock_script().back(), 0x87);
  }
  auto tm = founders_payout_address(Network::brelm(), 1).value();
  EXPECT_EQ(tm.lock_script().size(), 25u);
  EXPECT_EQ(tm.network_kind(), NetworkKind::Testnet);
  // A TEX address round-trips through Bech32m and is recognised as such.
  auto tex = PayoutAddress::from_parts(NetworkKind::Testnet, PayoutAddress::Kind::Tex, tm.hash());
  auto parsed = PayoutAddress::parse(tex.to_string());
  ASSERT_TRUE(parsed.ok());
  EXPECT_TRUE(parsed->is_tex());
  EXPECT_EQ(parsed->hash(), tm.hash());
  EXPECT_EQ(tex.to_string().substr(0, 9), "raroraro1");
  auto regtest_tex = PayoutAddress::from_parts(NetworkKind::Regtest, PayoutAddress::Kind::Tex, tm.hash());
  EXPECT_EQ(regtest_tex.to_string().substr(0, 11), "texregtest1");
  EXPECT_EQ(PayoutAddress::parse(regtest_tex.to_string())->network_kind(), NetworkKind::Regtest);
  // One flipped character breaks the checksum.
  std::string broken(mainnet_lockbox_address());
  broken[10] = broken[10] == 'a' ? 'b' : 'a';
  EXPECT_FALSE(PayoutAddress::parse(broken).ok());
}
