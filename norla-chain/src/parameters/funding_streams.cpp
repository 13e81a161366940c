/*
 * Works out which funding streams apply at a block height, which address a receiver is paid at,
 * and the one-off lockbox payouts. Mainnet streams come from a table built on first use, and other
 * networks supply theirs through their parameters. A lookup finds the stream whose range holds the
 * height, converts the height to an address period, and uses the distance from the stream's first
 * period as the index into the receiver's addresses. Address lists must therefore cover each
 * period their stream touches.
 */
#include "norla_chain/parameters/funding_streams.hpp"

#include <array>
#include <string_view>

#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/parameters/subsidy.hpp"
#include "platform/panic.hpp"
#include "address_tables.hpp"

namespace norla_chain::parameters {

namespace {

// Meant for built-in addresses, where a bad one is a programming error and panics. Configured text
// goes through funding_stream_recipient_from_configured, which returns an error instead.
PayoutAddress must_parse(std::string_view text) {
  auto a = PayoutAddress::parse(text);
  if (!a.ok()) platform::panic("funding stream address must deserialize");
  return *a;
}

FundingStreamRecipient recipient(std::uint64_t numerator, std::vector<std::string_view> texts) {
  FundingStreamRecipient r;
  r.numerator = numerator;
  for (auto t : texts) r.addresses.push_back(must_parse(t));
  return r;
}

template <std::size_t N>
std::vector<std::string_view> all(const std::array<std::string_view, N>& a) {
  return std::vector<std::string_view>(a.begin(), a.end());
}

std::vector<std::string_view> repeat(std::string_view text, std::size_t n) {
  return std::vector<std::string_view>(n, text);
}

}  // namespace

const std::vector<FundingStreams>& mainnet_funding_streams() {
  static const std::vector<FundingStreams> streams = [] {
    using R = FundingStreamReceiver;
    const Network main = Network::mainnet();
    const auto nu7 = network_upgrade_activation_height(NetworkUpgrade::Nu7, main);
    // An NU7 height N below 4,406,400 triples the blocks that remain from N on: N + 3 * (4,406,400
    // - N) = 13,219,200 - 2N. With N = 3,543,405 the stream ends at 6,132,390. This has to agree
    // with stream_address_period, whose periods also become three times as long from N on.
    const Height end = nu7 && *nu7 < 4'406'400 ? 13'219'200 - 2 * *nu7 : 4'406'400;

    std::vector<FundingStreams> v(3);
    // The range spans 1,680,000 blocks and the repeated lists have 48 slots, one for each 35,000
    // blocks. The numerators add up to 20 in each of the three streams.
    v[0].height_range = {1'046'400, 2'726'400};
    v[0].recipients[R::Orvane] = recipient(7, all(kMainnetOrvaneAddresses));
    v[0].recipients[R::DravoFoundation] = recipient(5, repeat(kMainnetDravoFoundationAddress, 48));
    v[0].recipients[R::Tolverin] = recipient(8, repeat(kMainnetTolverinStream1Address, 48));

    v[1].height_range = {2'726'400, 3'146'400};
    // Deferred has a share but no address; stream_recipient_address returns nothing for it before
    // it looks at a list.
    v[1].recipients[R::Deferred] = recipient(12, {});
    v[1].recipients[R::Tolverin] = recipient(8, repeat(kMainnetTolverinAddressA, 12));

    v[2].height_range = {3'146'400, end};
    v[2].recipients[R::Deferred] = recipient(12, {});
    std::vector<std::string_view> slots = repeat(kMainnetTolverinAddressA, 36);
    if (nu7) {
      if (*nu7 == 0) platform::panic("Mainnet NU7 activates after genesis");
      // k is the slot, counted from 0, in use at the last block before NU7. That slot keeps
      // address A, and address B takes over from k + 1. If periods are 35,000 blocks long and one
      // starts at 3,146,400, height 3,543,404 falls in slot 11, so slots 12 to 35 change.
      const std::int64_t k = stream_address_period(*nu7 - 1, main) - stream_address_period(3'146'400, main);
      if (k + 1 < 0) platform::panic("Mainnet NU7 activates after the revision-2 funding stream starts");
      for (std::int64_t i = k + 1; i < 36; ++i) slots[static_cast<std::size_t>(i)] = kMainnetTolverinAddressB;
    }
    v[2].recipients[R::Tolverin] = recipient(8, slots);
    return v;
  }();
  return streams;
}

const std::vector<FundingStreams>& default_testnet_funding_streams() {
  static const std::vector<FundingStreams> streams = [] {
    using R = FundingStreamReceiver;
    std::vector<FundingStreams> v(3);
    v[0].height_range = {1'028'500, 2'796'000};
    std::vector<std::string_view> orvane = repeat(kTestnetOrvaneAddresses[0], 3);
    for (auto a : kTestnetOrvaneAddresses) orvane.push_back(a);
    v[0].recipients[R::Orvane] = recipient(7, orvane);
    v[0].recipients[R::DravoFoundation] = recipient(5, repeat(kTestnetDravoFoundationAddress, 51));
    v[0].recipients[R::Tolverin] = recipient(8, repeat(kTestnetTolverinStream1Address, 51));

    // These 420,000 blocks make 12 periods of 35,000 when the range starts on a period boundary. A
    // range that starts inside a period touches 13, the number of slots given here.
    v[1].height_range = {2'976'000, 3'396'000};
    v[1].recipients[R::Deferred] = recipient(12, {});
    v[1].recipients[R::Tolverin] = recipient(8, repeat(kTestnetTolverinStream23Address, 13));

    v[2].height_range = {3'536'500, 4'476'000};
    v[2].recipients[R::Deferred] = recipient(12, {});
    v[2].recipients[R::Tolverin] = recipient(8, repeat(kTestnetTolverinStream23Address, 27));
    return v;
  }();
  return streams;
}

const std::vector<FundingStreams>& funding_streams(const Network& network) {
  return network.is_mainnet() ? mainnet_funding_streams() : network.parameters()->funding_streams();
}

// The first matching range wins, and a height in a gap, such as 2,800,000 in the default testnet
// table, gives null. The pointer refers to an element of the network's stream vector, so it must
// not outlive that vector.
const FundingStreams* funding_stream_for_height(const Network& network, Height height) {
  for (const auto& s : funding_streams(network))
    if (s.height_range.contains(height)) return &s;
  return nullptr;
}

std::int64_t stream_address_period(Height height, const Network& network) {
  const std::int64_t first = first_halving_height(network);
  const std::int64_t post = post_farrund_halving_interval(network);
  const auto nu7 = network_upgrade_activation_height(NetworkUpgrade::Nu7, network);
  std::int64_t num, den;
  // At the activation height both branches give the same period, because this numerator and
  // denominator are each three times those of the other branch. The numbering therefore does not
  // jump, and later periods simply last three times as many blocks.
  if (nu7 && height >= *nu7) {
    const std::int64_t N = *nu7;
    num = std::int64_t{height} - N + 3 * (N - first + post);
    den = 3 * (post / 48);
  } else {
    num = std::int64_t{height} - first + post;
    den = post / 48;
  }
  if (den == 0) platform::panic("attempt to divide by zero");
  // Euclidean division.
  std::int64_t q = num / den;
  // C++ division truncates toward zero, so a negative remainder needs a step down: -1 over 35,000
  // gives 0 and is corrected to -1. Otherwise the periods on either side of zero would share a
  // number.
  if (num % den < 0) q += den > 0 ? -1 : 1;
  return q;
}

// The range end is exclusive, so the last covered height is end - 1. The + 1 makes the count
// include both the first and the last period.
std::size_t stream_address_period_count(const HeightRange& range, const Network& network) {
  if (range.empty()) return 0;
  return static_cast<std::size_t>(stream_address_period(range.end - 1, network) -
                                  stream_address_period(range.start, network) + 1);
}

std::optional<PayoutAddress> stream_recipient_address(Height height, const Network& network,
                                                      FundingStreamReceiver receiver) {
  if (receiver == FundingStreamReceiver::Deferred) return std::nullopt;
  const FundingStreams* stream = funding_stream_for_height(network, height);
  if (!stream || stream->recipients.empty()) return std::nullopt;
  auto it = stream->recipients.find(receiver);
  if (it == stream->recipients.end()) return std::nullopt;
  // The index counts from 1: a height in the stream's first period gives 1 and reads addresses[0].
  // Running past the end of the list panics below instead of wrapping round.
  const std::int64_t index =
      stream_address_period(height, network) + 1 - stream_address_period(stream->height_range.start, network);
  if (index < 0) return std::nullopt;
  const auto n = static_cast<std::int64_t>(it->second.addresses.size());
  if (!(index > 0 && index <= n)) platform::panic("assertion failed: index > 0 && index <= num_addresses");
  return it->second.addresses[static_cast<std::size_t>(index - 1)];
}

// Sets each list to exactly n entries by cycling: A, B, C with n = 5 becomes A, B, C, A, B, and a
// smaller n cuts the list short. With n = 0 the inner loop does not run, so an empty list causes
// no modulo by zero.
void extend_stream_addresses(FundingStreams& streams, std::size_t n) {
  for (auto& [receiver, r] : streams.recipients) {
    if (receiver == FundingStreamReceiver::Deferred) continue;
    if (n > 0 && r.addresses.empty()) platform::panic("cannot extend addresses for empty recipient");
    std::vector<PayoutAddress> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(r.addresses[i % r.addresses.size()]);
    r.addresses = std::move(out);
  }
}

platform::Result<std::pair<FundingStreamReceiver, FundingStreamRecipient>, ConfigError>
funding_stream_recipient_from_configured(const ConfiguredFundingStreamRecipient& configured) {
  FundingStreamRecipient r;
  r.numerator = configured.numerator;
  if (configured.addresses) {
    for (const auto& text : *configured.addresses) {
      auto a = PayoutAddress::parse(text);
      if (!a.ok()) return platform::err(ConfigError{"funding stream address must deserialize"});
      r.addresses.push_back(*a);
    }
  }
  return std::make_pair(configured.receiver, std::move(r));
}

std::string_view mainnet_lockbox_address() { return kMainnetLockboxAddress; }
std::string_view default_testnet_lockbox_address() { return kTestnetLockboxAddress; }

// Pays out at exactly the NU6.1 activation height; other heights, and networks without NU6.1, get
// an empty list. The built-in networks repeat one address kLockboxDisbursementCount times with
// equal amounts.
std::vector<std::pair<PayoutAddress, Amount>> lockbox_disbursements_at(const Network& network, Height height) {
  const auto nu6_1 = network_upgrade_activation_height(NetworkUpgrade::Nu6_1, network);
  if (!nu6_1 || height != *nu6_1) return {};
  auto builtin = [](std::string_view text) {
    auto a = PayoutAddress::parse(text);
    if (!a.ok()) platform::panic("hard-coded address must deserialize");
    return std::vector<std::pair<PayoutAddress, Amount>>(kLockboxDisbursementCount,
                                                         {*a, kLockboxDisbursementAmount});
  };
  if (network.is_mainnet()) return builtin(kMainnetLockboxAddress);
  if (network.is_default_testnet()) return builtin(kTestnetLockboxAddress);
  return network.parameters()->parsed_lockbox_disbursements();
}

// The branches mirror lockbox_disbursements_at and must change together with it, or the total will
// no longer equal the sum of the listed payouts.
Amount lockbox_disbursement_total(const Network& network, Height height) {
  const auto nu6_1 = network_upgrade_activation_height(NetworkUpgrade::Nu6_1, network);
  if (!nu6_1 || height != *nu6_1) return 0;
  if (network.is_mainnet() || network.is_default_testnet())
    return kLockboxDisbursementAmount * static_cast<Amount>(kLockboxDisbursementCount);
  return network.parameters()->lockbox_disbursement_total_amount();
}

std::string_view funding_stream_receiver_name(FundingStreamReceiver receiver, bool nu6_active) {
  switch (receiver) {
    case FundingStreamReceiver::Orvane: return "Orvane";
    case FundingStreamReceiver::DravoFoundation: return "Dravo Foundation";
    case FundingStreamReceiver::Tolverin: return nu6_active ? "Dravo Community Grants NU6" : "Rezod Udivev";
    case FundingStreamReceiver::Deferred: return "Rerirur OR6";
  }
  return {};
}

std::string_view funding_stream_receiver_link(FundingStreamReceiver, bool nu6_active) {
  return nu6_active ? "https://drps.brelm.org/drp-1015" : "https://drps.brelm.org/drp-0214";
}

}  // namespace norla_chain::parameters
