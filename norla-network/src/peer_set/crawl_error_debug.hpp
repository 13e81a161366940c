#pragma once
// The debug form of a crawl error, as the crawler's log events show it.
#include <string>

#include "norla_network/peer_set/candidate_set.hpp"
#include "platform/debug_text.hpp"

namespace norla_network::peer_set {

inline std::string crawl_error_debug(const CrawlError& e) {
  return "CrawlError { message: " + platform::debug_quoted(e.message) + " }";
}

}  // namespace norla_network::peer_set
