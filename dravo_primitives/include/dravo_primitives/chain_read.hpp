#pragma once
// The chain model's transaction deserializer as the wallet carries it: the library reader under a size
// limit and the Worsel branch, then the chain model's own checks.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "dravo_primitives/io.hpp"
#include "dravo_primitives/transaction.hpp"

namespace dravo_primitives {

inline constexpr std::size_t kMaxChainTransactionSize = 2'000'000;

struct ChainSerializationError {
  enum class Kind : std::uint8_t { Io, Parse, BadTransactionBalance };
  Kind kind = Kind::Io;
  IoError io;           // Io
  std::string message;  // Parse
  friend bool operator==(const ChainSerializationError&, const ChainSerializationError&) = default;
};

// The chain model's coinbase rules, supplied by the chain model (this library does not link it): the
// genesis coinbase script, which is not parsed, and the parser of every other coinbase script, which
// returns its Parse message on failure.
struct CoinbaseRules {
  std::span<const std::uint8_t> genesis_script;
  std::function<std::optional<std::string>(std::span<const std::uint8_t>)> parse_error;
};

[[nodiscard]] platform::Result<std::shared_ptr<const Transaction>, ChainSerializationError> read_chain_transaction(
    Reader& r, const CoinbaseRules& rules);

}  // namespace dravo_primitives
