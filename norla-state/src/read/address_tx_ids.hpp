/*
 * Gathers the transaction ids of a set of addresses from the finalized state and the best chain
 * into one map ordered by location, cut to a limit. The inner function reads the finalized part;
 * the outer one brackets it with two tip reads to learn whether a block was committed meanwhile.
 * From that it decides to add the chain's ids, to return the finalized ones alone, or to try
 * again. Chain ids are merged last and replace finalized entries at the same location, so
 * overlapping blocks cause no duplicates.
 */
#pragma once
// The address transaction-id query over any reader of the finalized state that answers the database's
// three reads (`tip_height`, `address_tx_locations`, `tx_ids_by_location`). The node runs it over the
// finalized database; the suites run the same code over one that finalizes blocks between those reads, as
// the block write task may at any moment.
#include <cstdint>
#include <optional>
#include <set>

#include "norla_state/service/read.hpp"
#include "platform/panic.hpp"

namespace norla_state::service::read {

template <class Db>
response::TransactionIdsByLocation finalized_address_tx_ids_over(const Db& db, const request::AddressSet& addresses,
                                                                 const HeightRange& range,
                                                                 std::optional<std::size_t> limit) {
  std::set<finalized_state::TransactionLocation> locations;
  if (!range.empty()) {
    for (const auto& a : addresses) {
      // Each address may return up to the limit, so the union is trimmed after every address. A
      // transaction touching two queried addresses is one entry in the set and counts once.
      for (const auto& l : db.address_tx_locations(a, range.start, range.end, limit)) locations.insert(l);
      while (limit && locations.size() > *limit) locations.erase(std::prev(locations.end()));
    }
  }
  response::TransactionIdsByLocation out;
  if (locations.empty()) return out;
  const auto found = db.tx_ids_by_location(locations);
  // The set holds distinct locations, so a smaller result means that a stored location has no
  // transaction behind it.
  if (found.size() != locations.size()) platform::panic("transactions whose locations are stored must exist");
  for (const auto& [l, h] : found) out.emplace(response::TransactionLocation{l.height.value, l.index.value}, h);
  return out;
}

// A snapshot always holds a block: an empty one is a broken state, and its height reads end the read.
template <class Db>
ReadResult<response::TransactionIdsByLocation> query_address_tx_ids_over(const Chain* chain, const Db& db,
                                                                         const request::AddressSet& addresses,
                                                                         const HeightRange& range,
                                                                         std::optional<std::size_t> limit) {
  std::optional<ReadError> error;
  for (int attempt = 0; attempt < TX_ID_QUERY_ATTEMPTS; ++attempt) {
    const std::optional<Height> start = db.tip_height();
    auto finalized = finalized_address_tx_ids_over(db, addresses, range, limit);
    const std::optional<Height> end = db.tip_height();
    response::TransactionIdsByLocation chain_ids;
    if (!start || !end) {
      if (chain != nullptr) platform::panic("unexpected non-finalized chain when finalized state is empty");
    } else if (chain == nullptr) {
      // A single address is read in one call, so a moved tip cannot mix tips. With two, one may be
      // read at 100 and the other at 101, which would lose a transaction of block 101 that touches
      // only the first.
      if (addresses.size() >= 2 && *end > *start) {
        error = ReadError::msg("unable to get tx IDs: state was committing a block, and non-finalized chain is empty");
        continue;
      }
    } else {
      if (chain->non_finalized_root_height().value > start->value + 1) {
        platform::panic("unexpected chain gap: the best chain is updated after its previous root is finalized");
      }
      // The tip did not move, so the chain matters only if it reaches above that tip.
      if (*end <= *start) {
        if (*end < chain->non_finalized_tip_height()) chain_ids = chain_address_tx_ids(*chain, addresses, range, limit);
      } else if (addresses.size() >= 2) {
        if (chain->non_finalized_tip_height() < *end) {
          error = ReadError::msg("unable to get tx IDs: state was committing a block, that is missing from the "
                                 "non-finalized chain, and the query has multiple addresses");
          continue;
        }
        // Holding these blocks lets the chain supply whatever an early address read missed. With a
        // start of 100 and an end of 102, heights 101 and 102 must be present.
        for (std::uint32_t h = start->value + 1; h <= end->value; ++h) {
          if (!chain->contains_height(Height(h))) {
            platform::panic("tx ID query inconsistency: chain must contain required overlap blocks or query must only "
                            "have one address");
          }
        }
        chain_ids = chain_address_tx_ids(*chain, addresses, range, limit);
      } else {
        // With one address the chain need not cover the new blocks: the merge below absorbs any
        // overlap.
        chain_ids = chain_address_tx_ids(*chain, addresses, range, limit);
      }
    }
    // Each side was limited on its own, so the merged map can reach twice the limit and is cut
    // again afterwards.
    for (auto& [l, h] : chain_ids) finalized.insert_or_assign(l, h);
    while (limit && finalized.size() > *limit) finalized.erase(std::prev(finalized.end()));
    return finalized;
  }
  if (!error) platform::panic("unexpected missing error: attempts should set error or return");
  return platform::err(std::move(*error));
}

}  // namespace norla_state::service::read
