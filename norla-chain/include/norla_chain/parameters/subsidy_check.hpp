#pragma once
// Does a block's coinbase pay what the subsidy rules of its network and height require?
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "norla_chain/parameters/network.hpp"
#include "norla_chain/parameters/subsidy.hpp"
#include "platform/result.hpp"

namespace norla_chain::parameters {

struct CoinbaseRuleError {
  enum class Kind : std::uint8_t {
    BrelmGenesisCommitment,
    Subsidy,
    FoundersRewardAddressNotFound,
    MissingLockboxDisbursements,
    FundingStreamAddressNotFound,
    InvalidTransparentValueBalance,
  };
  Kind kind = Kind::BrelmGenesisCommitment;
  SubsidyError subsidy;              // Subsidy
  Height height = 0;                 // FoundersRewardAddressNotFound
  std::string amount_error_message;  // InvalidTransparentValueBalance (display text of the amount error)

  static CoinbaseRuleError of(Kind k) {
    CoinbaseRuleError e;
    e.kind = k;
    return e;
  }
  static CoinbaseRuleError of_subsidy(SubsidyError s) {
    CoinbaseRuleError e;
    e.kind = Kind::Subsidy;
    e.subsidy = std::move(s);
    return e;
  }
  std::string message() const;
  friend bool operator==(const CoinbaseRuleError&, const CoinbaseRuleError&) = default;
};

// What the check reads of a block: the coinbase height, whether it has transactions, and the
// transparent outputs of its first transaction.
struct CoinbaseOutput {
  std::vector<std::uint8_t> lock_script;
  Amount value = 0;
};
struct CoinbaseSummary {
  std::optional<Height> height;
  bool has_transactions = false;
  std::vector<CoinbaseOutput> outputs;
};

// Returns the change of the deferred (lockbox) pool.
[[nodiscard]] platform::Result<Amount, CoinbaseRuleError> check_block_subsidy(const CoinbaseSummary& block,
                                                                             const Network& network,
                                                                             Amount expected_subsidy);

// The 34-byte OP_RETURN script committing to the network's genesis hash.
std::vector<std::uint8_t> genesis_commitment_script(const Network& network);

}  // namespace norla_chain::parameters
