/*
 * Works out how the subsidy of one block is divided among the miner, the founders, the funding
 * streams and the lockbox. The total comes first, since every share is derived from it; from the
 * reissuance height on, it depends on the parent block's value pools, read through a block info
 * source. Stream outputs are then split into lockbox and paid streams, summed with range checks
 * and turned into records. Any failure ends the call before a response is built.
 */
#include "norla_rpc/methods/mining/block_subsidy.hpp"

#include <algorithm>
#include <vector>

#include "norla_chain/amount/amount.hpp"
#include "norla_chain/parameters/funding_streams.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/parameters/subsidy.hpp"
#include "norla_chain/parameters/subsidy_value.hpp"
#include "norla_rpc/methods/errors.hpp"
#include "norla_state/service/read.hpp"
#include "platform/panic.hpp"

namespace norla_rpc {
namespace {

namespace params = norla_chain::parameters;
namespace subsidy = norla_chain::subsidy;
using params::FundingStreamReceiver;
using norla_chain::Amount;
using norla_chain::NonNegative;

// Code -1 serves every failure here except a height argument out of range, which answers -8.
RpcError misc(std::string message) { return RpcError{-1, std::move(message)}; }

// Receivers outside the legacy list sort before every listed one.
int legacy_rank(FundingStreamReceiver r) {
  switch (r) {
    case FundingStreamReceiver::Orvane: return 1;
    case FundingStreamReceiver::DravoFoundation: return 2;
    case FundingStreamReceiver::Tolverin: return 3;
    case FundingStreamReceiver::Deferred: return 0;
  }
  return 0;
}

using Stream = std::pair<FundingStreamReceiver, Amount<NonNegative>>;

// The running sum of the streams; an error once it leaves the money range.
platform::Result<std::int64_t, norla_chain::AmountError> stream_total(const std::vector<Stream>& streams) {
  // Each addition is checked, so the sum fails at the first step outside the range and does not
  // wrap.
  Amount<NonNegative> total;
  for (const auto& [receiver, value] : streams) {
    auto sum = total + value;
    if (!sum.ok()) return platform::err(std::move(sum).error());
    total = *sum;
  }
  return total.value();
}

}  // namespace

BlockInfoSource read_state_block_info(const norla_state::service::read::ReadStateService& read_state) {
  // The closure holds its own copy of the service and can outlive the reference passed in.
  return [read_state](std::uint32_t height)
             -> norla_state::service::read::ReadResult<std::optional<norla_state::BlockInfo>> {
    auto answer = read_state.call(norla_state::ReadRequest::BlockInfo{norla_chain::block::Height(height)});
    if (!answer.ok()) return platform::err(std::move(answer).error());
    const auto* info = answer->get_if<norla_state::response::ReadResponse::BlockInfo>();
    if (info == nullptr) platform::panic("internal error: entered unreachable code: unmatched response to a BlockInfo request");
    // An empty optional passes through as a success; get_block_subsidy decides what a missing
    // block means.
    return info->info;
  };
}

platform::Result<GetBlockSubsidyResponse, RpcError> get_block_subsidy(const params::Network& network,
                                                                     std::optional<std::uint32_t> height_param,
                                                                     std::optional<std::uint32_t> best_tip_height,
                                                                     const BlockInfoSource& block_info) {
  std::uint32_t height = 0;
  if (height_param) {
    if (*height_param > norla_chain::block::Height::MAX_VALUE)
      return platform::err(RpcError{-8, "heights must be less than or equal to Height::MAX"});
    height = *height_param;
  } else {
    // Needed only when no height was given: an explicit height does not require a tip here.
    if (!best_tip_height) return platform::err(misc("No blocks in state"));
    height = *best_tip_height;
  }

  Amount<NonNegative> total;
  if (params::nsm_reissuance_active(height, network)) {
    // Must precede height - 1, which would wrap to 4294967295 for an unsigned 0.
    if (height == 0) return platform::err(misc("height 0 has no parent block"));
    BRELM_TRY(parent, misc_error<RpcError>(block_info(height - 1)));
    // With the best tip at 100, height 101 works because its parent is known, while 102 needs
    // block 101 and ends here.
    if (!parent)
      return platform::err(misc(
          "the block subsidy is only known up to the block after the best chain tip from the NSM reissuance height"));
    BRELM_TRY(s, misc_error<RpcError>(subsidy::block_subsidy_at_height(height, network, parent->value_pools)));
    total = s;
  } else {
    BRELM_TRY(s, misc_error<RpcError>(params::block_subsidy_before_reissuance(height, network)));
    // The earlier schedule yields a plain integer, so it is range-checked on its way into an
    // Amount.
    BRELM_TRY(a, misc_error<RpcError>(Amount<NonNegative>::from_i64(s)));
    total = a;
  }

  BRELM_TRY(values, misc_error<RpcError>(subsidy::funding_stream_outputs_for_height(height, network, total)));

  std::vector<Stream> lockbox;
  std::vector<Stream> streams;
  for (const auto& entry : values) {
    if (entry.first == FundingStreamReceiver::Deferred)
      lockbox.push_back(entry);
    else
      streams.push_back(entry);
  }
  // Both sums are kept as results and tested only after the miner subsidy, so when several of
  // these fail, the miner's error is the one reported.
  auto streams_total = misc_error<RpcError>(stream_total(streams));
  auto lockbox_total = misc_error<RpcError>(stream_total(lockbox));
  // Puts the paid streams in legacy order: Tolverin, Orvane, DravoFoundation becomes Orvane,
  // DravoFoundation, Tolverin. Deferred has already gone to the lockbox list.
  std::stable_sort(streams.begin(), streams.end(),
                   [](const Stream& a, const Stream& b) { return legacy_rank(a.first) < legacy_rank(b.first); });

  // The upgrade active at the requested height, not at the tip, selects the receiver names and
  // links.
  const bool nu6 = params::current_network_upgrade(network, height) >= params::NetworkUpgrade::Nu6;
  const auto record = [&](const Stream& s) {
    FundingStreamEntry e;
    e.recipient = std::string(params::funding_stream_receiver_name(s.first, nu6));
    e.specification = std::string(params::funding_stream_receiver_link(s.first, nu6));
    e.value_drib = s.second.value();
    // A receiver with no address at this height leaves the field unset.
    if (auto address = params::stream_recipient_address(height, network, s.first)) e.address = address->to_string();
    return e;
  };

  BRELM_TRY(miner, misc_error<RpcError>(subsidy::miner_subsidy(height, network, total)));
  const auto founders = subsidy::founders_reward(network, height, total);
  if (!streams_total.ok()) return platform::err(std::move(streams_total).error());
  if (!lockbox_total.ok()) return platform::err(std::move(lockbox_total).error());

  GetBlockSubsidyResponse r;
  // Records are made after the sort, so the response keeps the legacy order.
  for (const auto& s : streams) r.funding_streams.push_back(record(s));
  for (const auto& s : lockbox) r.lockbox_streams.push_back(record(s));
  r.miner_drib = miner.value();
  r.founders_drib = founders.value();
  r.funding_streams_total_drib = *streams_total;
  r.lockbox_total_drib = *lockbox_total;
  r.total_block_subsidy_drib = total.value();
  return r;
}

}  // namespace norla_rpc
