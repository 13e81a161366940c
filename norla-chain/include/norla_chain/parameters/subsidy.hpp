#pragma once
// Halvings, the founders' payout slots and the network sustainability mechanism (NSM) amounts. Pure
// functions of a height, a network and, for the NSM, an amount.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "norla_chain/parameters/address.hpp"
#include "norla_chain/parameters/network.hpp"
#include "platform/result.hpp"

namespace norla_chain::parameters {

inline constexpr Amount kMaxBlockSubsidy = 1'250'000'000;           // before Farrund
inline constexpr Amount kPostFarrundBlockSubsidy = 625'000'000;     // from Farrund
inline constexpr Amount kPostNu7BlockSubsidy = 208'333'333;         // from Nu7 (625,000,000 / 3)
inline constexpr std::uint64_t kNsmIssuanceNumerator = 6'931'680'000;
inline constexpr std::uint64_t kNsmIssuanceDenominator = 10'000'000'000;
inline constexpr std::uint64_t kReissuanceSearchCoefficient = 1'375;
inline constexpr std::uint32_t kFoundersAddressCount = 48;
inline constexpr Amount kMainnetNsmSeed = 36'858'445'520;
inline constexpr Amount kDefaultTestnetNsmSeed = 55'768'414'957;

// An amount outside its range (or an overflowing sum) in the subsidy arithmetic. `value` is the
// offending value, as wide as needed.
struct SubsidyAmountError {
  enum class Kind : std::uint8_t { Constraint, SumOverflow, MultiplicationOverflow };
  Kind kind = Kind::Constraint;
  __int128 value = 0;
  std::string message() const;
  friend bool operator==(const SubsidyAmountError&, const SubsidyAmountError&) = default;
};

struct SubsidyError {
  enum class Kind : std::uint8_t {
    NoCoinbase,
    FundingStreamNotFound,
    FoundersRewardNotFound,
    OneTimeLockboxDisbursementNotFound,
    InvalidMinerFees,
    Overflow,
    Underflow,
    UnsupportedHeight,
    Other,
    InvalidAmount,
    ParentChainValuePoolsRequired,
  };
  Kind kind = Kind::NoCoinbase;
  std::string other;               // Other
  SubsidyAmountError amount_error;  // InvalidAmount
  Height height = 0;               // ParentChainValuePoolsRequired

  static SubsidyError of(Kind k) {
    SubsidyError e;
    e.kind = k;
    return e;
  }
  std::string message() const;
  std::string debug_string() const;
  friend bool operator==(const SubsidyError&, const SubsidyError&) = default;
};

// Schedule constants of a network (Mainnet built in, configured from its parameters).
Height slow_start_interval(const Network& network);
Height slow_start_shift(const Network& network);
std::int64_t pre_farrund_halving_interval(const Network& network);
std::int64_t post_farrund_halving_interval(const Network& network);

std::uint32_t halving_index(Height height, const Network& network);
std::optional<Height> halving_start_height(std::uint32_t halving, const Network& network);
// halving_start_height(1), stopping with "the first halving height is representable" when none.
Height first_halving_height(const Network& network);

// The halving-schedule subsidy (slow-start ramp or base >> halving index), with no NSM part.
[[nodiscard]] platform::Result<Amount, SubsidyError> halving_schedule_subsidy(Height height, const Network& network);
// The same, refused with ParentChainValuePoolsRequired from the reissuance height on.
[[nodiscard]] platform::Result<Amount, SubsidyError> block_subsidy_before_reissuance(Height height,
                                                                                   const Network& network);

std::optional<PayoutAddress> founders_payout_address(const Network& network, Height height);

// ⌊6 × fees / 10⌋ from Nu7 on, else 0.
Amount nsm_fee_contribution(Height height, const Network& network, Amount fees);
// ⌈balance × ⌊6,931,680,000 / I⌋ / 10^10⌉ from the reissuance height on, else 0.
Amount nsm_issuance(Height height, const Network& network, Amount nsm_balance);
std::optional<Height> reissuance_height(const Network& network);
bool nsm_reissuance_active(Height height, const Network& network);
// The one-time NSM seed added at the Nu7 activation height.
Amount one_time_nsm_seed(const Network& network);

// Scheduled (halving-schedule) issuance of heights 0 ..= `through`; fails on an overflowing sum.
[[nodiscard]] platform::Result<std::int64_t, SubsidyAmountError> scheduled_issuance(Height through,
                                                                                  const Network& network);
// The reissuance height search.
[[nodiscard]] platform::Result<std::optional<Height>, SubsidyAmountError> compute_reissuance_height(
    const Network& network);
std::optional<Height> mainnet_reissuance_height();

}  // namespace norla_chain::parameters
