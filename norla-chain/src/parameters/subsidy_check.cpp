#include "norla_chain/parameters/subsidy_check.hpp"

#include <map>
#include <unordered_map>

#include "norla_chain/parameters/funding_streams.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "platform/panic.hpp"

namespace norla_chain::parameters {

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
  bool take(const std::vector<std::uint8_t>& script, Amount value) {
    auto it = count_.find(key(script, value));
    if (it == count_.end() || it->second == 0) return false;
    --it->second;
    return true;
  }

 private:
  // The value's 8 bytes, then the script.
  static std::string key(const std::vector<std::uint8_t>& script, Amount value) {
    std::string k(8 + script.size(), '\0');
    const auto v = static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) k[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    for (std::size_t i = 0; i < script.size(); ++i) k[8 + i] = static_cast<char>(script[i]);
    return k;
  }
  std::unordered_map<std::string, std::size_t> count_;
};

platform::Result<Amount, CoinbaseRuleError> subsidy_err(SubsidyError::Kind k) {
  return platform::err(CoinbaseRuleError::of_subsidy(SubsidyError::of(k)));
}

// Non-Brelm founders' amount: a fifth while no halving lies behind and before Worsel.
Amount founders_amount(const Network& network, Height height, Amount subsidy) {
  if (network.is_production()) return height == 0 ? 0 : subsidy / 5;
  if (halving_index(height, network) == 0 && current_network_upgrade(network, height) < NetworkUpgrade::Worsel)
    return subsidy / 5;
  return 0;
}

}  // namespace

platform::Result<Amount, CoinbaseRuleError> check_block_subsidy(const CoinbaseSummary& block, const Network& network,
                                                               Amount expected) {
  if (!block.height) return subsidy_err(SubsidyError::Kind::NoCoinbase);
  const Height height = *block.height;
  const bool production = network.is_production();

  if (production && height > 0) {
    const auto script = genesis_commitment_script(network);
    bool found = false;
    for (const auto& o : block.outputs) found = found || (o.value == 0 && o.lock_script == script);
    if (!found) return platform::err(CoinbaseRuleError::of(CoinbaseRuleError::Kind::BrelmGenesisCommitment));
  }

  const auto nu6_1 = network_upgrade_activation_height(NetworkUpgrade::Nu6_1, network);
  const bool lockbox_height = nu6_1 && height == *nu6_1;
  if (expected == 0 && !lockbox_height) return Amount{0};
  if (!block.has_transactions) return subsidy_err(SubsidyError::Kind::NoCoinbase);

  OutputPool pool(block.outputs);

  if (production) {
    if (auto addr = founders_payout_address(network, height); addr && height > 0) {
      const Amount amount = expected / 5;
      if (amount > kMaxMoney) platform::panic("division by a positive integer always stays within the constraint");
      if (amount != 0 && !pool.take(addr->lock_script(), amount))
        return subsidy_err(SubsidyError::Kind::FoundersRewardNotFound);
    }
  }

  if (current_network_upgrade(network, height) < NetworkUpgrade::Worsel) {
    if (height == 0) return Amount{0};
    if (height >= first_halving_height(network)) return Amount{0};
    auto addr = founders_payout_address(network, height);
    if (!addr) {
      CoinbaseRuleError e = CoinbaseRuleError::of(CoinbaseRuleError::Kind::FoundersRewardAddressNotFound);
      e.height = height;
      return platform::err(std::move(e));
    }
    if (!pool.take(addr->lock_script(), founders_amount(network, height, expected)))
      return subsidy_err(SubsidyError::Kind::FoundersRewardNotFound);
    return Amount{0};
  }

  // Funding-stream amounts: ⌊subsidy × numerator / 100⌋ for each receiver of the stream in force.
  std::map<FundingStreamReceiver, Amount> values;
  if (expected != 0) {
    if (const FundingStreams* stream = funding_stream_for_height(network, height)) {
      for (const auto& [receiver, rec] : stream->recipients) {
        const unsigned __int128 product = static_cast<unsigned __int128>(expected) * rec.numerator;
        if (product > static_cast<unsigned __int128>(kMaxMoney)) {
          SubsidyError e = SubsidyError::of(SubsidyError::Kind::InvalidAmount);
          e.amount_error = SubsidyAmountError{SubsidyAmountError::Kind::Constraint, static_cast<__int128>(product)};
          return platform::err(CoinbaseRuleError::of_subsidy(std::move(e)));
        }
        values[receiver] = static_cast<Amount>(product / kFundingStreamDenominator);
      }
    }
  }
  Amount deferred = 0;
  if (auto it = values.find(FundingStreamReceiver::Deferred); it != values.end()) {
    deferred = it->second;
    values.erase(it);
  }

  if (lockbox_height) {
    const auto list = lockbox_disbursements_at(network, height);
    if (list.empty() && (network.is_mainnet() || network.is_default_testnet()))
      return platform::err(CoinbaseRuleError::of(CoinbaseRuleError::Kind::MissingLockboxDisbursements));
    for (const auto& [addr, amount] : list) {
      if (!pool.take(addr.lock_script(), amount))
        return subsidy_err(SubsidyError::Kind::OneTimeLockboxDisbursementNotFound);
      const __int128 next = static_cast<__int128>(deferred) - amount;
      if (next < -kMaxMoney || next > kMaxMoney) return subsidy_err(SubsidyError::Kind::Underflow);
      deferred = static_cast<Amount>(next);
    }
  }

  for (const auto& [receiver, amount] : values) {
    auto addr = stream_recipient_address(height, network, receiver);
    if (!addr) return platform::err(CoinbaseRuleError::of(CoinbaseRuleError::Kind::FundingStreamAddressNotFound));
    if (!pool.take(addr->lock_script(), amount)) return subsidy_err(SubsidyError::Kind::FundingStreamNotFound);
  }
  return deferred;
}

}  // namespace norla_chain::parameters
