#pragma once
// Why no coinbase template is built for a height: one struct per kind. `message()` is the text the RPC
// reports; where a kind wraps another library's refusal, `detail` is that refusal's own text.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace norla_chain::transaction {

namespace coinbase_template_error {
// The height has no block subsidy.
struct Subsidy {
  static constexpr std::string_view kName = "Subsidy";
  std::string detail;
  std::string message() const { return detail; }
  std::string debug() const { return "Subsidy(\"" + detail + "\")"; }
};
// The miner's share of the fees or the reward leaves the amount range.
struct Amount {
  static constexpr std::string_view kName = "Amount";
  std::string detail;
  std::string message() const { return detail; }
  std::string debug() const { return "Amount(\"" + detail + "\")"; }
};
// Every receiver of the miner address is in a rejected pool; `pools` lists them as configured.
struct RejectedPools {
  static constexpr std::string_view kName = "RejectedPools";
  std::string pools;
  std::uint32_t height = 0;
  std::string message() const {
    return "the miner address has no receiver outside the rejected shielded pools (" + pools + ") at height " +
           std::to_string(height);
  }
};
struct MissingUpgrade {
  static constexpr std::string_view kName = "MissingUpgrade";
  std::string message() const { return "the transaction is missing a network upgrade"; }
};
struct CoinbaseDataTooLong {
  static constexpr std::string_view kName = "CoinbaseDataTooLong";
  std::string message() const { return "coinbase data does not fit the coinbase script"; }
};
struct TexMinerAddress {
  static constexpr std::string_view kName = "TexMinerAddress";
  std::string message() const { return "Address not supported for miner rewards"; }
};
// No receiver of the miner address took the reward (each failure went to the log).
struct NoMinerOutput {
  static constexpr std::string_view kName = "NoMinerOutput";
  std::string message() const { return "Could not construct output with miner reward"; }
};
struct TexFoundersAddress {
  static constexpr std::string_view kName = "TexFoundersAddress";
  std::string message() const { return "TransparentAddress can't be a Tex address"; }
};
// The builder refused the genesis commitment, the founders' reward or a funding-stream output.
struct Output {
  static constexpr std::string_view kName = "Output";
  std::string detail;
  std::string message() const { return detail; }
  std::string debug() const { return "Output(\"" + detail + "\")"; }
};
struct FundingStreams {
  static constexpr std::string_view kName = "FundingStreams";
  std::string detail;
  std::string message() const { return detail; }
  std::string debug() const { return "FundingStreams(\"" + detail + "\")"; }
};
struct Build {
  static constexpr std::string_view kName = "Build";
  std::string detail;
  std::string message() const { return detail; }
  std::string debug() const { return "Build(\"" + detail + "\")"; }
};
// The built transaction does not serialize or read back as a chain transaction.
struct Encoding {
  static constexpr std::string_view kName = "Encoding";
  std::string detail;
  std::string message() const { return detail; }
  std::string debug() const { return "Encoding(\"" + detail + "\")"; }
};
}  // namespace coinbase_template_error

using CoinbaseTemplateError =
    platform::ErrorKinds<coinbase_template_error::Subsidy, coinbase_template_error::Amount,
                         coinbase_template_error::RejectedPools, coinbase_template_error::MissingUpgrade,
                         coinbase_template_error::CoinbaseDataTooLong, coinbase_template_error::TexMinerAddress,
                         coinbase_template_error::NoMinerOutput, coinbase_template_error::TexFoundersAddress,
                         coinbase_template_error::Output, coinbase_template_error::FundingStreams,
                         coinbase_template_error::Build, coinbase_template_error::Encoding>;

}  // namespace norla_chain::transaction
