/*
 * Checks that a coinbase pays everything the rules demand at its height and returns the net change
 * of the deferred pool, which no output pays. Required payments are taken one by one from an
 * OutputPool, so a single output cannot satisfy two of them. Control passes through the genesis
 * commitment, the early exits, the production founders share and then either the founders reward
 * before Worsel or the funding streams and lockbox disbursements after it. The first rule that
 * fails decides the error.
 */
#include "norla_chain/parameters/subsidy_check.hpp"

#include <unordered_map>

#include "norla_chain/parameters/funding_streams.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/parameters/subsidy_value.hpp"
#include "platform/panic.hpp"

namespace norla_chain::parameters {

// The text for the Subsidy kind comes from the nested error. The fields height and
// amount_error_message are read only for the one kind that prints them, so they must be set when
// such an error is built.
std::string CoinbaseRuleError::message() const {
  switch (kind) {
    case Kind::BrelmGenesisCommitment: return "missing Brelm genesis commitment in coinbase";
    case Kind::Subsidy: return subsidy.message();
    case Kind::FoundersRewardAddressNotFound:
      return "founders reward address must be defined for height: Height(" + std::to_string(height) + ")";
    case Kind::MissingLockboxDisbursements: return "missing lockbox disbursements for NU6.1 activation block";
    case Kind::FundingStreamAddressNotFound: return "A funding stream other than the deferred pool must have an address";
    case Kind::InvalidTransparentValueBalance: return "invalid transparent value balance: " + amount_error_message;
  }
  return {};
}

// Two prefix bytes and then the genesis hash in the byte order genesis_hash gives. The buffer of
// 34 leaves exactly 32 bytes for the hash, so a longer one would be written past the end.
std::vector<std::uint8_t> genesis_commitment_script(const Network& network) {
  const BlockHash h = network.genesis_hash();
  std::vector<std::uint8_t> s(34);
  s[0] = 0x6A;
  s[1] = 0x20;
  std::copy(h.begin(), h.end(), s.begin() + 2);
  return s;
}

namespace {

// The coinbase outputs on offer, counted by (script, value).
class OutputPool {
 public:
  explicit OutputPool(const std::vector<CoinbaseOutput>& outputs) {
    for (const auto& o : outputs) ++count_[key(o.lock_script, o.value)];
  }
  // Uses up one matching output. Script and value must both match exactly, and a requirement that
  // occurs twice needs two equal outputs.
  bool take(const std::vector<std::uint8_t>& script, Amount value) {
    auto it = count_.find(key(script, value));
    if (it == count_.end() || it->second == 0) return false;
    --it->second;
    return true;
  }

 private:
  // The value's 8 bytes, then the script.
  static std::string key(const std::vector<std::uint8_t>& script, Amount value) {
    // The value has a fixed width and comes first, so two different pairs can never produce the
    // same key, whatever bytes the script holds.
    std::string k(8 + script.size(), '\0');
    const auto v = static_cast<std::uint64_t>(value);
    // Lowest byte first: a value of 258 starts with the bytes 2 and 1, followed by six zeros.
    for (int i = 0; i < 8; ++i) k[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    for (std::size_t i = 0; i < script.size(); ++i) k[8 + i] = static_cast<char>(script[i]);
    return k;
  }
  std::unordered_map<std::string, std::size_t> count_;
};

platform::Result<Amount, CoinbaseRuleError> subsidy_err(SubsidyError::Kind k) {
  return platform::err(CoinbaseRuleError::of_subsidy(SubsidyError::of(k)));
}

// The subsidy error's record of an amount error: its kind and the value that caused it.
platform::Result<Amount, CoinbaseRuleError> invalid_amount(const amount::AmountError& a) {
  // Any kind other than the two overflows below is reported as Constraint.
  SubsidyAmountError::Kind kind = SubsidyAmountError::Kind::Constraint;
  if (a.kind == amount::AmountError::Kind::MultiplicationOverflow) kind = SubsidyAmountError::Kind::MultiplicationOverflow;
  if (a.kind == amount::AmountError::Kind::SumOverflow) kind = SubsidyAmountError::Kind::SumOverflow;
  SubsidyError e = SubsidyError::of(SubsidyError::Kind::InvalidAmount);
  e.amount_error = SubsidyAmountError{kind, amount::amount_error_value(a)};
  return platform::err(CoinbaseRuleError::of_subsidy(std::move(e)));
}

}  // namespace

// A negative expected value is rejected as an invalid amount. The returned amount can itself be
// negative when lockbox disbursements exceed the deferred stream.
platform::Result<Amount, CoinbaseRuleError> check_block_subsidy(const CoinbaseSummary& block, const Network& network,
                                                               Amount expected_value) {
  if (!block.height) return subsidy_err(SubsidyError::Kind::NoCoinbase);
  auto checked_expected = amount::Amount<amount::NonNegative>::from_i64(expected_value);
  if (!checked_expected.ok()) return invalid_amount(checked_expected.error());
  const amount::Amount<amount::NonNegative> expected_amount = *checked_expected;
  const Amount expected = expected_amount.value();
  const Height height = *block.height;
  const bool production = network.is_production();

  // Runs before the exit for a zero subsidy, so production blocks above height 0 need the
  // commitment even when nothing is issued. The output must carry value 0.
  if (production && height > 0) {
    const auto script = genesis_commitment_script(network);
    bool found = false;
    for (const auto& o : block.outputs) found = found || (o.value == 0 && o.lock_script == script);
    if (!found) return platform::err(CoinbaseRuleError::of(CoinbaseRuleError::Kind::BrelmGenesisCommitment));
  }

  const auto nu6_1 = network_upgrade_activation_height(NetworkUpgrade::Nu6_1, network);
  const bool lockbox_height = nu6_1 && height == *nu6_1;
  // With nothing to issue there is nothing to pay, except at the Nu6_1 activation height, where
  // disbursements are due regardless of the subsidy.
  if (expected == 0 && !lockbox_height) return Amount{0};
  if (!block.has_transactions) return subsidy_err(SubsidyError::Kind::NoCoinbase);

  OutputPool pool(block.outputs);

  if (production) {
    if (auto addr = founders_payout_address(network, height); addr && height > 0) {
      // A fifth, rounded down: a subsidy of 12 requires an output of exactly 2. Below 5 the share
      // is zero and no output is needed.
      const Amount amount = expected / 5;
      if (amount > kMaxMoney) platform::panic("division by a positive integer always stays within the constraint");
      if (amount != 0 && !pool.take(addr->lock_script(), amount))
        return subsidy_err(SubsidyError::Kind::FoundersRewardNotFound);
    }
  }

  // Before Worsel only the founders reward applies, and only from height 1 up to the first
  // halving. Nothing is deferred in this era, hence the zero results.
  if (current_network_upgrade(network, height) < NetworkUpgrade::Worsel) {
    if (height == 0) return Amount{0};
    if (height >= first_halving_height(network)) return Amount{0};
    auto addr = founders_payout_address(network, height);
    if (!addr) {
      CoinbaseRuleError e = CoinbaseRuleError::of(CoinbaseRuleError::Kind::FoundersRewardAddressNotFound);
      e.height = height;
      return platform::err(std::move(e));
    }
    if (!pool.take(addr->lock_script(), subsidy::founders_reward(network, height, expected_amount).value()))
      return subsidy_err(SubsidyError::Kind::FoundersRewardNotFound);
    return Amount{0};
  }

  auto streams = subsidy::funding_stream_outputs_for_height(height, network, expected_amount);
  if (!streams.ok()) return invalid_amount(streams.error());
  subsidy::FundingStreamValues values = std::move(streams).value();
  Amount deferred = 0;
  // The deferred share is removed from the map because the last loop demands a paid output for
  // each entry left in it.
  if (auto it = values.find(FundingStreamReceiver::Deferred); it != values.end()) {
    deferred = it->second.value();
    values.erase(it);
  }

  if (lockbox_height) {
    const auto list = lockbox_disbursements_at(network, height);
    // Only Mainnet and the default testnet must have disbursements configured. Elsewhere an empty
    // list just means none are due.
    if (list.empty() && (network.is_mainnet() || network.is_default_testnet()))
      return platform::err(CoinbaseRuleError::of(CoinbaseRuleError::Kind::MissingLockboxDisbursements));
    for (const auto& [addr, amount] : list) {
      if (!pool.take(addr.lock_script(), amount))
        return subsidy_err(SubsidyError::Kind::OneTimeLockboxDisbursementNotFound);
      // Disbursements are paid by outputs but drawn from the deferred pool. A deferred share of
      // 100 with disbursements of 60 and 70 ends at -30, which is allowed within the money range.
      const __int128 next = static_cast<__int128>(deferred) - amount;
      if (next < -kMaxMoney || next > kMaxMoney) return subsidy_err(SubsidyError::Kind::Underflow);
      deferred = static_cast<Amount>(next);
    }
  }

  for (const auto& [receiver, amount] : values) {
    auto addr = stream_recipient_address(height, network, receiver);
    if (!addr) return platform::err(CoinbaseRuleError::of(CoinbaseRuleError::Kind::FundingStreamAddressNotFound));
    if (!pool.take(addr->lock_script(), amount.value())) return subsidy_err(SubsidyError::Kind::FundingStreamNotFound);
  }
  return deferred;
}

}  // namespace norla_chain::parameters
