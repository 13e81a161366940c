#pragma once
// Funding streams (a share of each block subsidy from Worsel on) and the one-time lockbox payout at
// the NU6.1 activation block.
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "norla_chain/parameters/address.hpp"
#include "norla_chain/parameters/builder.hpp"
#include "norla_chain/parameters/network.hpp"

namespace norla_chain::parameters {

inline constexpr Amount kLockboxDisbursementAmount = 787'500'000'000;
inline constexpr std::size_t kLockboxDisbursementCount = 10;

const std::vector<FundingStreams>& mainnet_funding_streams();
const std::vector<FundingStreams>& default_testnet_funding_streams();
// The streams of a network: the Mainnet table, or its parameters' list.
const std::vector<FundingStreams>& funding_streams(const Network& network);
// The first stream whose range holds the height.
const FundingStreams* funding_stream_for_height(const Network& network, Height height);

std::int64_t stream_address_period(Height height, const Network& network);
std::optional<PayoutAddress> stream_recipient_address(Height height, const Network& network,
                                                      FundingStreamReceiver receiver);
// Number of address periods of a range (0 for an empty range).
std::size_t stream_address_period_count(const HeightRange& range, const Network& network);
// Makes every non-deferred address list exactly `n` long by repeating it.
void extend_stream_addresses(FundingStreams& streams, std::size_t n);

// A configured recipient; "funding stream address must deserialize" for a bad address text.
[[nodiscard]] platform::Result<std::pair<FundingStreamReceiver, FundingStreamRecipient>, ConfigError>
funding_stream_recipient_from_configured(const ConfiguredFundingStreamRecipient& configured);

// The disbursements owed at the height: empty except at the NU6.1 activation height.
std::vector<std::pair<PayoutAddress, Amount>> lockbox_disbursements_at(const Network& network, Height height);
Amount lockbox_disbursement_total(const Network& network, Height height);
// The built-in lockbox addresses.
std::string_view mainnet_lockbox_address();
std::string_view default_testnet_lockbox_address();

// Display data of a receiver for the RPC.
std::string_view funding_stream_receiver_name(FundingStreamReceiver receiver, bool nu6_active);
std::string_view funding_stream_receiver_link(FundingStreamReceiver receiver, bool nu6_active);

}  // namespace norla_chain::parameters
