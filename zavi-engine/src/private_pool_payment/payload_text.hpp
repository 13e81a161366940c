#pragma once
#include <string>

#include "brelm_zavi/payloads.hpp"

namespace zavi_engine::private_pool {

// A private payload the wire refuses, as the payment's answers name it.
inline std::string payload_text(brelm_zavi::PoolWireError e) {
  return "invalid private BTC payload: " + std::string(brelm_zavi::name(e));
}

}  // namespace zavi_engine::private_pool
