#pragma once
// The [mining] section: block templates and the internal miner.
#include <cstddef>
#include <optional>
#include <string>

#include "dravo_address/parse.hpp"

namespace norlad::components::mining {

inline constexpr std::size_t kMaxExtraCoinbaseData = 86;  // bytes; fits one push of the coinbase script

struct Config {
  std::optional<dravo_address::ParsedAddress> miner_address;
  std::optional<std::string> extra_coinbase_data;
  std::optional<std::string> miner_memo;
  bool internal_miner = false;
  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace norlad::components::mining
