/*
 * Works out how much a block may issue, how that amount is split, and how the NSM balance moves
 * with it. The result of block_subsidy is the amount s that founders_reward,
 * funding_stream_outputs_for_height and miner_subsidy then divide. The NSM functions share one
 * rule: the seed comes in through nsm_seed at the exact activation height, so a stored balance
 * must not contain it earlier. Amounts that leave the valid range mostly come back as errors,
 * while broken invariants panic. No state is kept between calls; everything depends on the
 * network, the height and the balances passed in.
 */
#include "norla_chain/parameters/subsidy_value.hpp"

#include "norla_chain/parameters/funding_streams.hpp"
#include "norla_chain/parameters/network_upgrade.hpp"
#include "norla_chain/parameters/schedule.hpp"

namespace norla_chain::subsidy {

namespace {

using parameters::NetworkUpgrade;
constexpr parameters::Magic kBrelmMagic = {'B', 'R', 'E', '2'};

// The caller must have bounded v already; the text names the invariant that makes the value valid.
Amount<NonNegative> nn(std::int64_t v, const char* invariant) { return Amount<NonNegative>::expect(v, invariant); }

// Takes 128 bits because block_subsidy adds its two parts in that width and may have to report a
// total that was never narrowed.
SubsidyError invalid_amount(__int128 value) {
  SubsidyError e = SubsidyError::of(SubsidyError::Kind::InvalidAmount);
  e.amount_error.kind = parameters::SubsidyAmountError::Kind::Constraint;
  e.amount_error.value = value;
  return e;
}

}  // namespace

// The height lookup falls through to later upgrades, so a network that lists only Nu8 counts as
// active from the Nu8 height. Without either height the answer is false.
bool nu7_active(Height height, const Network& network) {
  auto h = parameters::network_upgrade_activation_height(NetworkUpgrade::Nu7, network);
  return h && height >= *h;
}

// Non-zero at one height only. Using >= here instead of equality would add the seed again in every
// block after activation.
Amount<NonNegative> nsm_seed(Height height, const Network& network) {
  auto h = parameters::network_upgrade_activation_height(NetworkUpgrade::Nu7, network);
  if (!h || *h != height) return Amount<NonNegative>::zero();
  return nn(parameters::one_time_nsm_seed(network), "the NSM seed is a valid amount");
}

// Takes 60% of the fees, rounded down, and zero before NU7. Splitting off the last digit avoids
// computing f * 6, which could overflow: for f = 17 it gives 1 * 6 + 42 / 10 = 10, the same as 17
// * 6 / 10.
Amount<NonNegative> fee_contribution(Height height, const Network& network, Amount<NonNegative> fees) {
  if (!nu7_active(height, network)) return Amount<NonNegative>::zero();
  const std::int64_t f = fees.value();
  const std::int64_t c = (f / 10) * 6 + ((f % 10) * 6) / 10;
  if (c > f) platform::panic("the contribution is at most the fees, which are a valid amount");
  return nn(c, "the contribution is at most the fees, which are a valid amount");
}

// Expects the balance as it stood after the parent block. At the activation height the parent has
// not recorded the seed yet, so it is added here; at other heights the balance comes back
// unchanged.
Amount<NonNegative> nsm_balance_with_seed(Height height, const Network& network, Amount<NonNegative> balance) {
  auto r = balance.checked_add(nsm_seed(height, network));
  if (!r.ok()) platform::panic("the balance is zero before NU7 activation, and the seed is zero after it");
  return *r;
}

// Adds the NSM issuance to the halving schedule's amount once reissuance is active. Before that,
// the balance argument has no effect on the result.
platform::Result<Amount<NonNegative>, SubsidyError> block_subsidy(Height height, const Network& network,
                                                                  Amount<NonNegative> nsm_balance) {
  auto part = parameters::halving_schedule_subsidy(height, network);
  if (!part.ok()) return platform::err(part.error());
  // The schedule part is checked by itself first, so the early return below can wrap it without a
  // further test.
  if (*part < 0 || *part > MAX_MONEY) return platform::err(invalid_amount(*part));
  if (!parameters::nsm_reissuance_active(height, network)) return nn(*part, "checked above");
  const Amount<NonNegative> balance = nsm_balance_with_seed(height, network, nsm_balance);
  // Both parts are added in 128 bits so that the comparison with MAX_MONEY sees the true sum. Only
  // after that check is the total narrowed to 64 bits.
  const __int128 total = static_cast<__int128>(*part) + parameters::nsm_issuance(height, network, balance.value());
  if (total > MAX_MONEY) return platform::err(invalid_amount(total));
  return nn(static_cast<std::int64_t>(total), "checked above");
}

// The balance must come from the parent's pools, since this block's own NSM change depends on the
// issuance being computed.
platform::Result<Amount<NonNegative>, SubsidyError> block_subsidy_at_height(Height height, const Network& network,
                                                                            const ValueBalance<NonNegative>& parent_pools) {
  return block_subsidy(height, network, parent_pools.nsm());
}

// Pays a fifth, rounded down, so a subsidy of 12 gives 2. With the kBrelmMagic network the share
// is due at every height but 0; elsewhere it ends with the first halving or with the upgrade after
// Lunderset, whichever comes first.
Amount<NonNegative> founders_reward(const Network& network, Height height, Amount<NonNegative> s) {
  if (network.magic() == kBrelmMagic) {
    if (height == 0) return Amount<NonNegative>::zero();
    return nn(s.value() / 5, "a fifth of a valid amount");
  }
  if (parameters::halving_index(height, network) == 0 &&
      parameters::current_network_upgrade(network, height) <= NetworkUpgrade::Lunderset)
    return nn(s.value() / 5, "a fifth of a valid amount");
  return Amount<NonNegative>::zero();
}

// Gives each receiver its share of s, or an empty map when s is zero, the upgrade is Lunderset or
// earlier, or no stream covers the height. One failing product discards the whole result.
platform::Result<FundingStreamValues, AmountError> funding_stream_outputs_for_height(Height height,
                                                                                     const Network& network,
                                                                                     Amount<NonNegative> s) {
  FundingStreamValues out;
  if (s.value() == 0 || parameters::current_network_upgrade(network, height) <= NetworkUpgrade::Lunderset) return out;
  const parameters::FundingStreams* stream = parameters::funding_stream_for_height(network, height);
  if (stream == nullptr) return out;
  for (const auto& [receiver, recipient] : stream->recipients) {
    // An i64 overflow is a multiplication overflow, a product above the money supply a range error.
    auto value = s.checked_mul(recipient.numerator);
    if (!value.ok()) return platform::err(value.error());
    // Multiplying before dividing keeps the precision: with s = 50, numerator 7 and a denominator
    // of 100 the share is 350 / 100 = 3, while dividing first would give 0.
    out[receiver] = *value->checked_div(parameters::kFundingStreamDenominator);
  }
  return out;
}

// The miner gets what is left after the founders' reward and all streams: 1000 with a reward of
// 200 and streams of 100 leaves 700. Amounts here cannot be negative, so shares larger than s end
// in an error rather than a negative subsidy.
platform::Result<Amount<NonNegative>, AmountError> miner_subsidy(Height height, const Network& network,
                                                                Amount<NonNegative> s) {
  const Amount<NonNegative> f = founders_reward(network, height, s);
  auto streams = funding_stream_outputs_for_height(height, network, s);
  if (!streams.ok()) return platform::err(streams.error());
  std::vector<Amount<NonNegative>> values;
  for (const auto& [r, v] : *streams) values.push_back(v);
  auto t = amount::amount_sum<NonNegative>(values);
  if (!t.ok()) return platform::err(t.error());
  auto d = s.checked_sub(f);
  if (!d.ok()) return platform::err(d.error());
  return d->checked_sub(*t);
}

// Signed change of the NSM balance for one block: seed minus issuance plus fee contribution.
// Without a seed, an issuance of 30 and a contribution of 10 give -20. Before NU7 it is zero.
platform::Result<Amount<NegativeAllowed>, AmountError> block_nsm_change(Height height, const Network& network,
                                                                        const ValueBalance<NonNegative>& parent_pools,
                                                                        Amount<NonNegative> block_fees) {
  if (!nu7_active(height, network)) return Amount<NegativeAllowed>::zero();
  const Amount<NegativeAllowed> seed = nsm_seed(height, network).widen();
  const Amount<NegativeAllowed> c = fee_contribution(height, network, block_fees).widen();
  // Issuance is computed on the balance with the seed included, as in block_subsidy. The two must
  // use the same base, or the pool would shrink by a different amount than was issued.
  const Amount<NonNegative> balance = nsm_balance_with_seed(height, network, parent_pools.nsm());
  auto r = Amount<NegativeAllowed>::from_i64(parameters::nsm_issuance(height, network, balance.value()));
  if (!r.ok()) return platform::err(r.error());
  auto change = seed.checked_sub(*r);
  if (!change.ok()) return platform::err(change.error());
  return change->checked_add(c);
}

// An empty list sums to zero. A negative entry or a total outside the valid range panics, because
// these amounts are configuration and not block data.
Amount<NonNegative> configured_lockbox_sum(const std::vector<parameters::LockboxDisbursement>& disbursements) {
  Amount<NonNegative> sum = Amount<NonNegative>::zero();
  for (const auto& d : disbursements) {
    auto a = Amount<NonNegative>::from_i64(d.amount);
    if (!a.ok()) platform::panic("sum of configured amounts should be valid");
    auto s = sum.checked_add(*a);
    if (!s.ok()) platform::panic("sum of configured amounts should be valid");
    sum = *s;
  }
  return sum;
}

// Reports the balance that the next block starts from, so the seed shows up one block before
// activation. With activation at 50 and a seed of 100, the entry for 49 shows 0 + 100 while the
// stored balance is still 0.
NsmValuePoolEntry nsm_value_pool_entry(const Network& network, Height h, Amount<NonNegative> stored,
                                       std::optional<Amount<NegativeAllowed>> delta) {
  // At kMaxHeight there is no next block, and h + 1 must not be formed.
  const std::optional<Height> next = h < parameters::kMaxHeight ? std::optional<Height>(h + 1) : std::nullopt;
  const Amount<NonNegative> next_seed = next ? nsm_seed(*next, network) : Amount<NonNegative>::zero();
  NsmValuePoolEntry e;
  auto value = stored.checked_add(next_seed);
  if (!value.ok()) platform::panic("the state stores a zero NSM value balance before NU7 activation");
  e.chain_value = *value;
  if (delta) {
    // The previous entry already showed this block's seed, so it is taken out of the delta again.
    // If block 50 stores a change of 97 (seed 100, issuance 5, contribution 2), the reported delta
    // is -3. Height 0 has no previous entry, so nothing is removed.
    const Amount<NonNegative> this_seed = h >= 1 ? nsm_seed(h, network) : Amount<NonNegative>::zero();
    auto plus = delta->checked_add(next_seed.widen());
    // If either step fails, value_delta keeps its default while chain_value is still reported.
    if (plus.ok()) {
      auto minus = plus->checked_sub(this_seed.widen());
      if (minus.ok()) e.value_delta = *minus;
    }
  }
  auto nu7 = parameters::network_upgrade_activation_height(NetworkUpgrade::Nu7, network);
  // Monitoring starts one block early, in line with the seed shown above. At the maximum height it
  // only matters that NU7 has a height.
  e.monitored = nu7 && (!next || *next >= *nu7);
  return e;
}

bool builder_is_default_testnet(const parameters::ParametersBuilder& builder) { return builder.has_default_values(); }

bool funding_streams_equal(const std::vector<parameters::FundingStreams>& a, const std::vector<parameters::FundingStreams>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i].height_range == b[i].height_range) || a[i].recipients.size() != b[i].recipients.size()) return false;
    // Looking up in one direction is enough: the sizes match and the keys are unique, so finding
    // each of a's receivers in b leaves no extra ones.
    for (const auto& [receiver, recipient] : a[i].recipients) {
      auto it = b[i].recipients.find(receiver);
      if (it == b[i].recipients.end() || !(it->second == recipient)) return false;
    }
  }
  return true;
}

// Order counts: the same disbursements listed in another order compare as different.
bool lockbox_disbursements_equal(const std::vector<parameters::LockboxDisbursement>& a,
                                 const std::vector<parameters::LockboxDisbursement>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].address != b[i].address || a[i].amount != b[i].amount) return false;
  return true;
}

// Turns resolved recipients back into the configuration form, with addresses as text. The output
// follows the map's receiver order, not the order in which they were configured.
std::vector<parameters::ConfiguredFundingStreamRecipient> configured_recipients(
    const std::map<FundingStreamReceiver, parameters::FundingStreamRecipient>& recipients) {
  std::vector<parameters::ConfiguredFundingStreamRecipient> out;
  for (const auto& [receiver, recipient] : recipients) {
    parameters::ConfiguredFundingStreamRecipient c;
    c.receiver = receiver;
    c.numerator = recipient.numerator;
    std::vector<std::string> texts;
    for (const auto& a : recipient.addresses) texts.push_back(a.to_string());
    c.addresses = std::move(texts);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace norla_chain::subsidy
