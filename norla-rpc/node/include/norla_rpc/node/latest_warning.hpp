#pragma once
// The latest warning or error event the node logged, as the info methods report it.
#include <chrono>
#include <string>

#include "platform/log.hpp"

namespace norla_rpc::node {

struct LatestWarning {
  platform::log::Level level;
  std::string message;
  std::chrono::system_clock::time_point at;
};

}  // namespace norla_rpc::node
