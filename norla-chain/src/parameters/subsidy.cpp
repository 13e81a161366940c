/*
 * Computes what a block issues on a given network: halving positions, the scheduled subsidy,
 * founders payout addresses, the fee part contributed from Nu7 on, and the balance-based issuance
 * that takes over at the reissuance height. The halving index feeds halving_subsidy,
 * scheduled_issuance sums that subsidy over a range of heights, and compute_reissuance_height
 * searches those sums for the point where the balance-based amount drops below the schedule. These
 * formulas have to agree, so a change to one needs the matching change in the others. Apart from
 * the cached Mainnet reissuance height, nothing is kept between calls.
 */
#include "norla_chain/parameters/subsidy.hpp"

#include <algorithm>
#include <limits>

#include "norla_chain/parameters/schedule.hpp"
#include "address_tables.hpp"
#include "platform/panic.hpp"
#include "subsidy_internal.hpp"

namespace norla_chain::parameters {

namespace {

// Digits come out lowest first and the sign is appended last, so the final reverse puts both in
// place. Zero is handled up front because the loop would produce no digits for it.
std::string i128_to_string(__int128 v) {
  if (v == 0) return "0";
  const bool neg = v < 0;
  // Adding 1 before negating and again after the cast avoids overflow at the most negative value,
  // whose magnitude does not fit in the signed type.
  unsigned __int128 u = neg ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
  std::string s;
  while (u) {
    s.push_back(static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  if (neg) s.push_back('-');
  std::reverse(s.begin(), s.end());
  return s;
}

SubsidyAmountError range_error(__int128 v) { return SubsidyAmountError{SubsidyAmountError::Kind::Constraint, v}; }

}  // namespace

std::string SubsidyAmountError::message() const {
  switch (kind) {
    // The range is fixed text and does not follow a change to kMaxMoney.
    case Kind::Constraint:
      return "input " + i128_to_string(value) + " is outside of valid range for type Amount, valid_range=" +
             "-2100000000000000..=2100000000000000";
    case Kind::SumOverflow: return "cannot sum amounts due to overflow, partial_sum=" + i128_to_string(value);
    case Kind::MultiplicationOverflow: return "multiplication overflow, result=" + i128_to_string(value);
  }
  return {};
}

// The field other is returned as it stands and height is read only for
// ParentChainValuePoolsRequired, so code that builds either kind has to fill its field. The text
// for InvalidAmount leaves out amount_error, which debug_string does include.
std::string SubsidyError::message() const {
  switch (kind) {
    case Kind::NoCoinbase: return "no coinbase transaction in block";
    case Kind::FundingStreamNotFound: return "funding stream expected output not found";
    case Kind::FoundersRewardNotFound: return "founders reward output not found";
    case Kind::OneTimeLockboxDisbursementNotFound: return "one-time lockbox disbursement output not found";
    case Kind::InvalidMinerFees: return "miner fees are invalid";
    case Kind::Overflow: return "addition of amounts overflowed";
    case Kind::Underflow: return "subtraction of amounts underflowed";
    case Kind::UnsupportedHeight: return "unsupported height";
    case Kind::Other: return other;
    case Kind::InvalidAmount: return "invalid amount";
    case Kind::ParentChainValuePoolsRequired:
      return "the block subsidy at height " + std::to_string(height) +
             " depends on the chain value pools after its parent block";
  }
  return {};
}

std::string SubsidyError::debug_string() const {
  // Indexed by the numeric value of kind, so the names must stay in the order of the enumerators,
  // with one entry for each.
  static constexpr std::string_view names[] = {"NoCoinbase",
                                               "FundingStreamNotFound",
                                               "FoundersRewardNotFound",
                                               "OneTimeLockboxDisbursementNotFound",
                                               "InvalidMinerFees",
                                               "Overflow",
                                               "Underflow",
                                               "UnsupportedHeight",
                                               "Other",
                                               "InvalidAmount",
                                               "ParentChainValuePoolsRequired"};
  std::string s(names[static_cast<std::size_t>(kind)]);
  if (kind == Kind::Other) s.append("(\"").append(other).append("\")");
  if (kind == Kind::InvalidAmount) s.append("(").append(amount_error.message()).append(")");
  if (kind == Kind::ParentChainValuePoolsRequired) s.append("(Height(").append(std::to_string(height)).append("))");
  return s;
}

// ---- Schedule constants ----

namespace detail {

// The result keeps a pointer to the network, which therefore has to outlive it. Mainnet intervals
// are constants here, while other networks supply theirs through parameters(). An upgrade without
// an activation height leaves farrund or nu7 empty.
SubsidySchedule SubsidySchedule::of(const Network& network) {
  SubsidySchedule s;
  s.network = &network;
  if (network.is_mainnet()) {
    s.slow_start_interval = 20'000;
    s.shift = 10'000;
    s.pre = 840'000;
    s.post = 1'680'000;
  } else {
    const auto* p = network.parameters();
    s.slow_start_interval = p->slow_start_interval();
    s.shift = p->slow_start_shift();
    s.pre = p->pre_farrund_halving_interval();
    s.post = p->post_farrund_halving_interval();
  }
  s.farrund = network_upgrade_activation_height(NetworkUpgrade::Farrund, network);
  s.nu7 = network_upgrade_activation_height(NetworkUpgrade::Nu7, network);
  return s;
}

// Gives the number of halvings completed at a height, and panics without a Farrund height or when
// the result does not fit 32 bits. Heights below the shift are in halving 0. With the Mainnet
// intervals and a height still below Farrund, 849,999 gives 839,999 / 840,000 = 0 and 850,000
// gives 1.
std::int64_t SubsidySchedule::halving_index_wide(std::int64_t height) const {
  if (!farrund) platform::panic("farrund activation height should be available");
  const std::int64_t F = *farrund;
  const std::int64_t s = shift;
  __int128 q;
  if (height < s) {
    q = 0;
  } else if (height < F) {
    q = static_cast<__int128>(height - s) / pre;
  } else if (nu7 && height >= static_cast<std::int64_t>(*nu7)) {
    const std::int64_t N = *nu7;
    // Weights each height by the era it lies in: 6 before Farrund, 3 from Farrund to Nu7 and 1
    // after, measured against three post-Farrund intervals. At height N this equals the formula of
    // the branch below with both sides multiplied by 3, so the index does not jump at the upgrade.
    q = (6 * static_cast<__int128>(F - s) + (height - N) + 3 * static_cast<__int128>(N - F)) /
        (3 * static_cast<__int128>(post));
  } else {
    // A height before Farrund counts twice, which matches a post-Farrund interval twice as long as
    // the earlier one, as on Mainnet with 1,680,000 against 840,000.
    q = (2 * static_cast<__int128>(F - s) + (height - F)) / post;
  }
  if (q < 0 || q > std::numeric_limits<std::uint32_t>::max()) platform::panic("already checked for negatives");
  return static_cast<std::int64_t>(q);
}

// The upgrade active at the height selects the amount before halvings. Callers apply the right
// shift by the halving index themselves.
Amount SubsidySchedule::base_subsidy(Height height) const {
  const auto u = current_network_upgrade(*network, height);
  if (u < NetworkUpgrade::Farrund) return kMaxBlockSubsidy;
  if (u < NetworkUpgrade::Nu7) return kPostFarrundBlockSubsidy;
  return kPostNu7BlockSubsidy;
}

platform::Result<Amount, SubsidyAmountError> SubsidySchedule::halving_subsidy(Height height) const {
  const std::int64_t g = halving_index_wide(height);
  // Shifting a 64-bit amount by 64 or more is undefined, so such late halvings return zero before
  // any shift happens.
  if (g >= 64) return Amount{0};
  // An interval of zero never enters this branch, which also keeps the division from dividing by
  // zero. The ramp is not shifted by the halving index.
  if (height < slow_start_interval) {
    const __int128 rate = kMaxBlockSubsidy / slow_start_interval;
    // From the shift on, the multiplier is one ahead of the height. With the Mainnet values,
    // height 9,999 pays 9,999 steps and height 10,000 pays 10,001, so the ramp ends at 20,000
    // steps for height 19,999.
    const __int128 v = rate * (height >= shift ? std::int64_t{height} + 1 : std::int64_t{height});
    if (v > kMaxMoney) return platform::err(range_error(v));
    return static_cast<Amount>(v);
  }
  return base_subsidy(height) >> g;
}

}  // namespace detail

Height slow_start_interval(const Network& n) { return detail::SubsidySchedule::of(n).slow_start_interval; }
Height slow_start_shift(const Network& n) { return detail::SubsidySchedule::of(n).shift; }
std::int64_t pre_farrund_halving_interval(const Network& n) { return detail::SubsidySchedule::of(n).pre; }
std::int64_t post_farrund_halving_interval(const Network& n) { return detail::SubsidySchedule::of(n).post; }

std::uint32_t halving_index(Height height, const Network& network) {
  return static_cast<std::uint32_t>(detail::SubsidySchedule::of(network).halving_index_wide(height));
}

// Inverse of halving_index: places the start as if pre-Farrund spacing applied throughout, then
// stretches the part beyond each upgrade. Halving 0 starts at height 0 even without a Farrund
// height. Returns nullopt when a step leaves the 64-bit range or the result is not a valid height.
std::optional<Height> halving_start_height(std::uint32_t halving, const Network& network) {
  if (halving == 0) return Height{0};
  const auto s = detail::SubsidySchedule::of(network);
  if (!s.farrund) return std::nullopt;
  constexpr __int128 kI64Max = std::numeric_limits<std::int64_t>::max();
  constexpr __int128 kI64Min = std::numeric_limits<std::int64_t>::min();
  auto fits = [&](__int128 v) { return v >= kI64Min && v <= kI64Max; };
  __int128 x = static_cast<__int128>(halving) * s.pre;
  if (!fits(x)) return std::nullopt;
  x += s.shift;
  if (!fits(x)) return std::nullopt;
  const __int128 F = *s.farrund;
  // Distance past Farrund doubles. With the Mainnet intervals and F at 650,000 for example,
  // halving 1 moves from 850,000 to 650,000 + 2 * 200,000 = 1,050,000.
  if (x > F) {
    x = F + 2 * (x - F);
    if (!fits(x)) return std::nullopt;
  }
  // Has to follow the Farrund step, since it works on the stretched height. If N were 1,000,000 in
  // the same example, 1,050,000 would become 1,000,000 + 3 * 50,000 = 1,150,000.
  if (s.nu7 && x > static_cast<__int128>(*s.nu7)) {
    const __int128 N = *s.nu7;
    x = N + 3 * (x - N);
    if (!fits(x)) return std::nullopt;
  }
  if (x < 0 || x > kMaxHeight) return std::nullopt;
  return static_cast<Height>(x);
}

// Panics when the network has no Farrund height or the first halving lies outside the valid
// heights, so it suits only networks where that is settled.
Height first_halving_height(const Network& network) {
  auto h = halving_start_height(1, network);
  if (!h) platform::panic("the first halving height is representable");
  return *h;
}

platform::Result<Amount, SubsidyError> halving_schedule_subsidy(Height height, const Network& network) {
  auto r = detail::SubsidySchedule::of(network).halving_subsidy(height);
  if (!r.ok()) {
    SubsidyError e = SubsidyError::of(SubsidyError::Kind::InvalidAmount);
    e.amount_error = r.error();
    return platform::err(std::move(e));
  }
  return *r;
}

// From the reissuance height on the subsidy depends on a balance that this function does not
// receive, so it returns an error carrying the height instead of a schedule value that no longer
// applies.
platform::Result<Amount, SubsidyError> block_subsidy_before_reissuance(Height height, const Network& network) {
  if (auto r = reissuance_height(network); r && height >= *r) {
    SubsidyError e = SubsidyError::of(SubsidyError::Kind::ParentChainValuePoolsRequired);
    e.height = height;
    return platform::err(std::move(e));
  }
  return halving_schedule_subsidy(height, network);
}

// A production network uses one address at every height but 0, and a parse failure there panics.
// Other networks divide the founders period evenly over a table of addresses, and get nullopt when
// the height falls past the table or an entry does not parse.
std::optional<PayoutAddress> founders_payout_address(const Network& network, Height height) {
  if (network.is_production()) {
    if (height == 0) return std::nullopt;
    auto a = PayoutAddress::parse(kBrelmFoundersAddress);
    if (!a.ok()) platform::panic("valid Brelm founders payout address");
    return *a;
  }
  const auto s = detail::SubsidySchedule::of(network);
  std::uint64_t span;
  const std::string_view* table;
  if (network.is_mainnet()) {
    span = 850'000;
    table = kMainnetFoundersAddresses.data();
  } else {
    if (s.pre < 0 || s.pre > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    // Same construction as the Mainnet constant: shift 10,000 plus interval 840,000 gives 850,000.
    span = std::uint64_t{s.shift} + static_cast<std::uint64_t>(s.pre);
    if (span > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    table = kTestnetFoundersAddresses.data();
  }
  // Rounds up, so that the addresses cover the whole span. A span of zero gives interval 0, which
  // must return before the division below.
  const std::uint64_t interval = (span + kFoundersAddressCount - 1) / kFoundersAddressCount;
  if (interval == 0) return std::nullopt;
  std::uint64_t adjusted = height;
  if (current_network_upgrade(network, height) >= NetworkUpgrade::Farrund) {
    if (!s.farrund || height < *s.farrund) return std::nullopt;
    // Undoes the doubling of heights after Farrund, so each address keeps its share of the period.
    // With F at 650,000, height 700,000 is looked up as 675,000.
    adjusted = *s.farrund + (height - *s.farrund) / 2;
  }
  const std::uint64_t index = adjusted / interval;
  if (index >= kFoundersAddressCount) return std::nullopt;
  auto a = PayoutAddress::parse(table[index]);
  if (!a.ok()) return std::nullopt;
  return *a;
}

// Returns 60 percent of the fees, rounded down, from Nu7 on and zero before. Negative fees panic,
// but only once Nu7 is active.
Amount nsm_fee_contribution(Height height, const Network& network, Amount fees) {
  const auto n7 = network_upgrade_activation_height(NetworkUpgrade::Nu7, network);
  if (!n7 || height < *n7) return 0;
  if (fees < 0) platform::panic("non-negative i64 fits in u64");
  const std::uint64_t f = static_cast<std::uint64_t>(fees);
  // Splitting off the last digit keeps the multiplication by 6 from overflowing without changing
  // the result. Fees of 19 give 1 * 6 + 54 / 10 = 11, the floor of 11.4.
  const std::uint64_t r = (f / 10) * 6 + ((f % 10) * 6) / 10;
  if (r > static_cast<std::uint64_t>(kMaxMoney))
    platform::panic("the contribution is at most the fees, which are a valid amount");
  return static_cast<Amount>(r);
}

// On networks other than Mainnet a configured height takes precedence over the calculated one. An
// empty result means that reissuance never starts.
std::optional<Height> reissuance_height(const Network& network) {
  if (network.is_mainnet()) return mainnet_reissuance_height();
  const auto* p = network.parameters();
  if (p->nsm_reissuance_height()) return p->nsm_reissuance_height();
  return p->calculated_reissuance_height();
}

bool nsm_reissuance_active(Height height, const Network& network) {
  auto r = reissuance_height(network);
  return r && height >= *r;
}

// Issues a fixed fraction of the balance, with the fraction set by the length of the halving
// interval. Returns zero before the reissuance height and panics on a negative balance.
Amount nsm_issuance(Height height, const Network& network, Amount nsm_balance) {
  auto r = reissuance_height(network);
  if (!r || height < *r) return 0;
  if (nsm_balance < 0) platform::panic("non-negative i64 fits in u64");
  const auto s = detail::SubsidySchedule::of(network);
  if (s.post < 0) platform::panic("halving intervals are positive");
  const bool post_nu7 = current_network_upgrade(network, height) >= NetworkUpgrade::Nu7;
  // Nu7 triples the interval, in line with the factor 3 in halving_index_wide.
  const std::uint64_t interval = static_cast<std::uint64_t>(s.post) * (post_nu7 ? 3 : 1);
  if (interval == 0) platform::panic("attempt to divide by zero");
  const std::uint64_t c = kNsmIssuanceNumerator / interval;
  const unsigned __int128 p = static_cast<unsigned __int128>(c) * static_cast<std::uint64_t>(nsm_balance);
  unsigned __int128 q = p / kNsmIssuanceDenominator;
  // Rounds up, so a positive balance still issues at least 1 as long as c is not zero.
  if (p % kNsmIssuanceDenominator != 0) ++q;
  if (q > static_cast<unsigned __int128>(kMaxMoney))
    platform::panic("BLOCK_SUBSIDY_FRACTION is less than 1, so the result is at most the balance");
  return static_cast<Amount>(q);
}

// An explicitly configured seed wins over the default that goes with the default testnet magic.
// Any other network starts from zero.
Amount one_time_nsm_seed(const Network& network) {
  if (network.is_mainnet()) return kMainnetNsmSeed;
  const auto* p = network.parameters();
  if (p->initial_nsm_value_balance()) return *p->initial_nsm_value_balance();
  if (p->network_magic() == kDefaultTestnetMagic) return kDefaultTestnetNsmSeed;
  return 0;
}

namespace detail {

// Sums halving_subsidy over heights 0 to through, both included, without visiting each height. The
// slow start has a closed formula, and the rest is added in runs of equal subsidy. A negative
// argument gives zero, which lets a caller pass h - 1 for h = 0.
platform::Result<std::int64_t, SubsidyAmountError> SubsidySchedule::scheduled_issuance(std::int64_t through) const {
  const std::int64_t H = through;
  if (H < 0) return std::int64_t{0};
  __int128 total = 0;
  std::int64_t s = 0;
  if (slow_start_interval != 0) {
    std::int64_t n = std::min<std::int64_t>(slow_start_interval, H + 1);
    // Heights at halving 64 or later pay nothing even inside the slow start, so a binary search
    // cuts n back to the first of them.
    if (n > 0 && halving_index_wide(n - 1) >= 64) {
      std::int64_t lo = 0, hi = n - 1;
      while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (halving_index_wide(mid) >= 64) hi = mid; else lo = mid + 1;
      }
      n = lo;
    }
    const __int128 step = kMaxBlockSubsidy / slow_start_interval;
    // Adds the multipliers 0 to n - 1, plus one extra for each height from the shift on. With
    // interval 4 and shift 2, heights 0 to 3 pay 0, 1, 3 and 4 steps, and the formula gives 6 + 2
    // = 8.
    const __int128 count = static_cast<__int128>(n) * (n - 1) / 2 + (n >= shift ? n - shift : 0);
    total = step * count;
    if (H < slow_start_interval) return static_cast<std::int64_t>(total);
    s = n;
  }
  constexpr __int128 kI64Max = std::numeric_limits<std::int64_t>::max();
  while (s <= H) {
    const std::int64_t g = halving_index_wide(s);
    if (g >= 64) break;
    const Amount sub = base_subsidy(static_cast<Height>(s)) >> g;
    if (sub == 0) break;
    std::int64_t limit = H + 1;
    // The amount before halvings changes at these upgrades, so a run must end there even if the
    // halving index stays the same.
    for (auto a : {farrund, nu7})
      if (a && static_cast<std::int64_t>(*a) > s) limit = std::min<std::int64_t>(limit, *a);
    std::int64_t lo = s + 1, hi = limit;
    // Finds the first height after s with a different index, or limit if there is none. This
    // relies on the index never falling as the height grows.
    while (lo < hi) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      if (halving_index_wide(mid) != g) hi = mid; else lo = mid + 1;
    }
    total += static_cast<__int128>(lo - s) * sub;
    if (total > kI64Max) return platform::err(SubsidyAmountError{SubsidyAmountError::Kind::SumOverflow, total});
    s = lo;
  }
  return static_cast<std::int64_t>(total);
}

}  // namespace detail

platform::Result<std::int64_t, SubsidyAmountError> scheduled_issuance(Height through, const Network& network) {
  return detail::SubsidySchedule::of(network).scheduled_issuance(through);
}

// Finds the first height, from Nu7 on and within the third halving, at which the balance-based
// amount would be below the scheduled one. It must not call reissuance_height or anything built on
// it: for Mainnet that would re-enter the static initialisation that is running this search.
platform::Result<std::optional<Height>, SubsidyAmountError> compute_reissuance_height(const Network& network) {
  using R = platform::Result<std::optional<Height>, SubsidyAmountError>;
  const auto sched = detail::SubsidySchedule::of(network);
  if (!sched.nu7) return R(std::optional<Height>{});
  const auto h3 = halving_start_height(3, network);
  const auto h4 = halving_start_height(4, network);
  if (!h3) return R(std::optional<Height>{});
  std::int64_t lo = std::max<std::int64_t>(std::int64_t{*h3} + 1, *sched.nu7);
  // Without a representable fourth halving, the window runs to the last valid height.
  std::int64_t hi = h4 ? (*h4 == 0 ? 0 : std::int64_t{*h4} - 1) : std::int64_t{kMaxHeight};
  if (lo > hi) return R(std::optional<Height>{});

  // smoothed(h) < scheduled(h)?
  auto below = [&](std::int64_t h, bool& out) -> platform::Status<SubsidyAmountError> {
    // Issuance through the parent height, because the amount for h is based on what is left before
    // h is paid.
    auto issued = sched.scheduled_issuance(h - 1);
    if (!issued.ok()) return platform::err(issued.error());
    const __int128 reserve = std::max<__int128>(0, static_cast<__int128>(kMaxMoney) - *issued);
    const __int128 num = reserve * kReissuanceSearchCoefficient;
    // Rounds up, as nsm_issuance does. The two should keep the same rounding, or the switch
    // happens at a height where the amounts compare differently.
    const __int128 smoothed = (num + kNsmIssuanceDenominator - 1) / kNsmIssuanceDenominator;
    auto scheduled = sched.halving_subsidy(static_cast<Height>(h));
    if (!scheduled.ok()) return platform::err(scheduled.error());
    out = smoothed < *scheduled;
    return {};
  };
  bool b = false;
  if (auto st = below(hi, b); !st.ok()) return platform::err(st.error());
  // Once past any slow start, the scheduled amount is constant in the window while the reserve
  // shrinks, so the condition stays true after it first holds. If it fails at the last height it
  // holds nowhere, and otherwise the binary search below finds where it begins.
  if (!b) return R(std::optional<Height>{});
  while (lo < hi) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    if (auto st = below(mid, b); !st.ok()) return platform::err(st.error());
    if (b) hi = mid; else lo = mid + 1;
  }
  return R(std::optional<Height>(static_cast<Height>(lo)));
}

std::optional<Height> mainnet_reissuance_height() {
  // The search runs once, on first use, and C++ makes concurrent first callers wait for it.
  static const std::optional<Height> value = [] {
    auto r = compute_reissuance_height(Network::mainnet());
    if (!r.ok()) platform::panic("the hard-coded Mainnet subsidy schedule is valid");
    return *r;
  }();
  return value;
}

}  // namespace norla_chain::parameters
