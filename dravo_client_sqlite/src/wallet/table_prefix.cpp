/*
 * Turns a statement shared by the pools into one pool's own in a single left-to-right scan; the
 * overload that takes a pool looks up its prefix and hands over to the string one.
 */
#include "wallet/table_prefix.hpp"

#include "dravo_client_sqlite/wallet/commitment_tree/pool_shard_store.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/shard_heights.hpp"
#include "platform/panic.hpp"

namespace dravo_client_sqlite::wallet {

std::string with_table_prefix(std::string_view statement, std::string_view prefix) {
  BRELM_ASSERT(prefix == commitment_tree::kVelmontPrefix || prefix == commitment_tree::kTesmaraPrefix ||
                   prefix == commitment_tree::kHarvenelPrefix,
               "a table prefix is one of the pools' own: " + std::string(prefix));
  constexpr std::string_view kMark = "{}";
  std::string out;
  out.reserve(statement.size() + 16);
  std::size_t at = 0;
  for (;;) {
    const std::size_t hit = statement.find(kMark, at);
    if (hit == std::string_view::npos) break;
    out.append(statement.substr(at, hit - at));
    out.append(prefix);
    // The search goes on behind the mark in the statement, not in the output: in "SELECT * FROM
    // {}_x" the hit is 14 and the next search starts at 16.
    at = hit + kMark.size();
  }
  out.append(statement.substr(at));
  return out;
}

std::string with_table_prefix(std::string_view statement, dravo_client_backend::ShieldedProtocol pool) {
  return with_table_prefix(statement, commitment_tree::pool_table_prefix(pool));
}

}  // namespace dravo_client_sqlite::wallet
