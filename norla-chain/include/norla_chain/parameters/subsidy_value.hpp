#pragma once
// Consensus amounts of a block's coinbase in checked Amounts: the block subsidy with NSM
// reissuance, the founders' reward, funding-stream values, the miner subsidy and the block's change
// of the NSM pool, over the network schedule of the parameters.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "norla_chain/amount/amount.hpp"
#include "norla_chain/parameters/builder.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/parameters/parameters.hpp"
#include "norla_chain/parameters/subsidy.hpp"
#include "norla_chain/value_balance/value_balance.hpp"
#include "platform/result.hpp"

namespace norla_chain::subsidy {

using parameters::FundingStreamReceiver;
using parameters::Height;
using parameters::Network;
using parameters::SubsidyError;

// The NSM seed added once, at the Nu7 activation height; 0 at every other height.
Amount<NonNegative> nsm_seed(Height height, const Network& network);
// Nu7 has an activation height on the network and the height is at or above it.
bool nu7_active(Height height, const Network& network);
// floor(fees * 6 / 10) from Nu7 on, else 0.
Amount<NonNegative> fee_contribution(Height height, const Network& network, Amount<NonNegative> fees);

[[nodiscard]] platform::Result<Amount<NonNegative>, SubsidyError> block_subsidy(Height height, const Network& network,
                                                                                Amount<NonNegative> nsm_balance);
[[nodiscard]] platform::Result<Amount<NonNegative>, SubsidyError> block_subsidy_at_height(
    Height height, const Network& network, const ValueBalance<NonNegative>& parent_pools);

Amount<NonNegative> founders_reward(const Network& network, Height height, Amount<NonNegative> block_subsidy);

using FundingStreamValues = std::map<FundingStreamReceiver, Amount<NonNegative>>;
[[nodiscard]] platform::Result<FundingStreamValues, AmountError> funding_stream_outputs_for_height(
    Height height, const Network& network, Amount<NonNegative> block_subsidy);

// Block subsidy minus the founders' reward and every funding-stream value (the deferred one too).
[[nodiscard]] platform::Result<Amount<NonNegative>, AmountError> miner_subsidy(Height height, const Network& network,
                                                                              Amount<NonNegative> block_subsidy);

Amount<NonNegative> nsm_balance_with_seed(Height height, const Network& network, Amount<NonNegative> balance);

// The NSM pool change of the block at `height`: + seed, + fee contribution, - reissuance.
[[nodiscard]] platform::Result<Amount<NegativeAllowed>, AmountError> block_nsm_change(
    Height height, const Network& network, const ValueBalance<NonNegative>& parent_pools, Amount<NonNegative> block_fees);

Amount<NonNegative> configured_lockbox_sum(const std::vector<parameters::LockboxDisbursement>& disbursements);

struct NsmValuePoolEntry {
  std::string id = "nsm";
  Amount<NonNegative> chain_value;
  bool monitored = false;
  std::optional<Amount<NegativeAllowed>> value_delta;
};

// The RPC view of the pool at a reported height: the stored value plus the seed of the next height.
NsmValuePoolEntry nsm_value_pool_entry(const Network& network, Height reported_height, Amount<NonNegative> stored,
                                       std::optional<Amount<NegativeAllowed>> stored_delta);

// ---- configured test networks ----

// Whether configured parameters still describe the default test network exactly (an explicit NSM
// seed of 55,768,414,957 counts as the default).
bool builder_is_default_testnet(const parameters::ParametersBuilder& builder);
// Element by element; recipient maps compare regardless of insertion order.
bool funding_streams_equal(const std::vector<parameters::FundingStreams>& a, const std::vector<parameters::FundingStreams>& b);
// Address texts byte for byte (so letter case matters) and amounts.
bool lockbox_disbursements_equal(const std::vector<parameters::LockboxDisbursement>& a,
                                 const std::vector<parameters::LockboxDisbursement>& b);
// A stream's recipients in configuration form, addresses as text in list order.
std::vector<parameters::ConfiguredFundingStreamRecipient> configured_recipients(
    const std::map<FundingStreamReceiver, parameters::FundingStreamRecipient>& recipients);

}  // namespace norla_chain::subsidy
