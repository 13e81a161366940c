// Transparent address queries over the finalized state and the best chain together. The finalized state can
// advance while a query reads it, so the finalized tip is read around the finalized part and the answer is
// corrected from the best chain, or the query retried.
#include <algorithm>
#include <limits>
#include <set>

#include "norla_state/service/read.hpp"
#include "read/address_tx_ids.hpp"
#include "platform/panic.hpp"

namespace norla_state::service::read {

namespace {

namespace fsd = finalized_state;
using norla_chain::transparent::TransparentAddress;
using ChainOutputLocation = non_finalized_state::OutputLocation;
using ResponseOutputLocation = response::OutputLocation;
using ResponseTxLocation = response::TransactionLocation;

// Both overloads flatten a location to height, transaction index and output index, so outputs from
// the chain and from the database become comparable keys of one ordered map.
ResponseOutputLocation to_response(const ChainOutputLocation& l) {
  return ResponseOutputLocation{l.transaction.height, l.transaction.index, l.output_index};
}
ResponseOutputLocation to_response(const fsd::OutputLocation& l) {
  return ResponseOutputLocation{l.transaction_location.height.value, l.transaction_location.index.value, l.output_index};
}
ResponseTxLocation to_response(const fsd::TransactionLocation& l) { return ResponseTxLocation{l.height.value, l.index.value}; }
// Goes back to the database's key type, for looking up the ids of transactions the chain does not
// hold.
fsd::TransactionLocation to_disk(const ResponseTxLocation& l) {
  return fsd::TransactionLocation{Height(l.height), fsd::TransactionIndex(l.index)};
}

std::optional<Height> finalized_tip_height(const FinalizedDatabase& db) { return db.tip_height(); }

// The chain's per-height address changes of the queried addresses, smaller set iterated.
template <class F>
void for_each_address_change(const non_finalized_state::AddressChangeMap& changes, const request::AddressSet& addresses,
                             F&& f) {
  // Either branch calls f once for each address present in both containers. With 3 queried
  // addresses and 2000 changed ones it does 3 lookups; with 500 queried and 4 changed it does 4.
  // The visiting order differs between the branches, so f must not depend on it; the callers here
  // collect into ordered containers.
  if (addresses.size() <= changes.size()) {
    for (const auto& a : addresses) {
      if (auto it = changes.find(a); it != changes.end()) f(it->second);
    }
  } else {
    for (const auto& [a, change] : changes) {
      if (addresses.contains(a)) f(change);
    }
  }
}

// The chain's balance query takes its own set type, so the request's addresses are copied into it.
non_finalized_state::AddressSet chain_address_set(const request::AddressSet& addresses) {
  return non_finalized_state::AddressSet(addresses.begin(), addresses.end());
}

}  // namespace

// ---- balance ----

ReadResult<std::pair<norla_chain::Amount<norla_chain::NonNegative>, std::uint64_t>> transparent_balance(
    const Chain* chain, const FinalizedDatabase& db, const request::AddressSet& addresses) {
  const std::vector<TransparentAddress> list(addresses.begin(), addresses.end());
  std::optional<fsd::AddressBalanceTotal> finalized;
  std::optional<Height> finalized_tip;
  std::string error;
  // The first try is followed by up to FINALIZED_STATE_QUERY_RETRIES more, and the loop stops at
  // the first success. Only the last failure's text is kept for the caller.
  for (int attempt = 0; attempt <= FINALIZED_STATE_QUERY_RETRIES && !finalized; ++attempt) {
    auto at_tip = db.address_balance_at_tip(list);
    if (!at_tip.ok()) {
      error = at_tip.error();
      continue;
    }
    // The total and the tip come from one result, so the height that the chain part must start
    // from matches the balance it is added to.
    finalized = at_tip->total;
    finalized_tip = at_tip->tip;
  }
  if (!finalized) return platform::err(ReadError::msg(error));
  if (chain == nullptr || chain->is_empty()) return std::pair{finalized->balance, finalized->received};

  // Chain changes count only from the height above the finalized tip, so a block held by both
  // sides is not added twice. With a finalized tip of 100 and a chain covering 98 to 105, the
  // chain is asked for changes from 101. With no finalized tip the chain must start at height 0.
  const Height required_root = finalized_tip ? Height(finalized_tip->value + 1) : Height(0);
  if (chain->non_finalized_root_height() > required_root) {
    platform::panic("unexpected chain gap: the best chain is updated after its previous root is finalized");
  }
  std::int64_t change = 0;
  std::uint64_t received = 0;
  // A chain whose tip is below the required root has nothing the finalized total lacks, so both
  // chain parts stay zero.
  if (chain->non_finalized_tip_height() >= required_root) {
    const auto [c, r] = chain->transparent_balance_change(chain_address_set(addresses), required_root);
    change = c.value();
    received = r;
  }
  // Both parts are within the money range, so the sum cannot overflow; the amount types check it.
  const std::int64_t sum = finalized->balance.value() + change;
  // The sum is checked as a signed amount first and then as a non-negative one. A sum outside
  // either range is returned to the caller as an error instead of a balance.
  auto signed_sum = norla_chain::Amount<norla_chain::NegativeAllowed>::from_i64(sum);
  if (!signed_sum.ok()) return platform::err(ReadError::msg(signed_sum.error().message()));
  auto balance = norla_chain::Amount<norla_chain::NonNegative>::from_i64(sum);
  if (!balance.ok()) return platform::err(ReadError::msg(balance.error().message()));
  // The received total saturates instead of wrapping. The test subtracts from the maximum because
  // adding first could already have wrapped.
  const std::uint64_t total_received =
      finalized->received > std::numeric_limits<std::uint64_t>::max() - received ? std::numeric_limits<std::uint64_t>::max()
                                                                                   : finalized->received + received;
  return std::pair{balance.value(), total_received};
}

// ---- unspent outputs ----

ReadResult<ReadResponse::AddressUtxos> address_utxos(const Chain* chain, const FinalizedDatabase& db,
                                                     const request::AddressSet& addresses, const HeightRange& range,
                                                     std::optional<std::size_t> limit) {
  // An empty chain is treated as no chain, so the null checks below cover both cases.
  if (chain != nullptr && chain->is_empty()) chain = nullptr;
  // Every location of the queried addresses' outputs the chain spends, at any height.
  std::set<ResponseOutputLocation> chain_spent;
  // Spends are gathered outside the requested range too: an output created at height 50 and spent
  // by the chain at 120 must not be reported for a query of heights 40 to 60.
  if (chain != nullptr) {
    for (const auto& [h, changes] : chain->address_changes_by_height) {
      for_each_address_change(*changes, addresses, [&](const non_finalized_state::AddressChange& c) {
        for (const auto& l : c.spent_locations) chain_spent.insert(to_response(l));
      });
    }
  }
  std::optional<std::size_t> finalized_limit;
  // Finalized outputs that the chain spends are removed only later, so that many extra are read to
  // keep the limit reachable. With a limit of 10 and 3 chain spends, 13 are read, and at least 10
  // remain if all 3 are among them. The sum saturates at the type's maximum.
  if (limit) {
    finalized_limit =
        *limit > std::numeric_limits<std::size_t>::max() - chain_spent.size() ? std::numeric_limits<std::size_t>::max()
                                                                              : *limit + chain_spent.size();
  }

  std::optional<ReadError> error;
  for (int attempt = 0; attempt <= FINALIZED_STATE_QUERY_RETRIES; ++attempt) {
    // This tip and the one read after the loop bracket the finalized reads. Equal tips mean no
    // block was committed in between.
    const auto start = finalized_tip_height(db);
    std::map<ResponseOutputLocation, norla_chain::transparent::Output> finalized;
    if (!range.empty()) {
      for (const auto& a : addresses) {
        // The limit applies to each address separately, so the merged map is cut back after every
        // address by dropping its greatest locations. This bounds memory and still leaves the
        // lowest locations overall.
        for (const auto& l : db.address_utxo_locations(a, range.start, range.end, finalized_limit)) {
          // A location whose output can no longer be read is skipped, as when a block spending it
          // was committed after the locations were listed.
          if (auto u = db.utxo_by_location(l)) finalized.emplace(to_response(l), u->utxo.output);
        }
        while (finalized_limit && finalized.size() > *finalized_limit) finalized.erase(std::prev(finalized.end()));
      }
    }
    const auto end = finalized_tip_height(db);

    std::optional<Height> answer_height;
    bool apply_chain = false;
    // A missing tip means the finalized state was empty at one of the two reads. The answer height
    // then stays unset, and so does the height and hash in the response.
    if (!start || !end) {
      if (chain != nullptr) platform::panic("unexpected non-finalized chain when finalized state is empty");
    } else {
      const Height required_root(start->value + 1);
      // The chain may overlap the finalized blocks but may not leave a hole above them: with a
      // start tip of 100 its root can be at most 101.
      if (chain != nullptr && chain->non_finalized_root_height() > required_root) {
        platform::panic("unexpected chain gap: the best chain is updated after its previous root is finalized");
      }
      // The tip did not advance. The chain is applied only if it reaches above that tip; otherwise
      // the finalized outputs are the whole answer, valid at the tip's height.
      if (*end < required_root) {
        answer_height = *end;
        if (chain != nullptr && *end < chain->non_finalized_tip_height()) {
          apply_chain = true;
          answer_height = chain->non_finalized_tip_height();
        }
      } else {
        // The tip advanced, so addresses may have been read at different tips. Only a chain that
        // holds the newly finalized blocks can even this out; without one the query is retried.
        if (chain == nullptr) {
          error = ReadError::msg("unable to get UTXOs: state was committing a block, and non-finalized chain is empty");
          continue;
        }
        // A chain that ends below the new tip cannot correct for the blocks above its own tip.
        // With a start of 100, an end of 102 and a chain tip of 101, the effects of block 102
        // would be uncertain.
        if (chain->non_finalized_tip_height() < *end) {
          error = ReadError::msg("unable to get UTXOs: state was committing a block, that is missing from the "
                                 "non-finalized chain");
          continue;
        }
        // Each height finalized during the read must be in the chain, since its spends and new
        // outputs are reapplied from there.
        for (std::uint32_t h = required_root.value; h <= end->value; ++h) {
          if (!chain->contains_height(Height(h))) platform::panic("UTXO query inconsistency: chain must contain required overlap blocks");
        }
        apply_chain = true;
        // After the correction the outputs reflect the chain's tip, not the finalized one, so that
        // height is reported.
        answer_height = chain->non_finalized_tip_height();
      }
    }

    ReadResponse::AddressUtxos out;
    if (apply_chain) {
      std::map<ResponseOutputLocation, norla_chain::transparent::Output> created;
      // Only creation is restricted to the requested range. An output the chain both creates and
      // spends is left out.
      for (auto it = chain->address_changes_by_height.lower_bound(range.start);
           !range.empty() && it != chain->address_changes_by_height.end() && it->first <= range.end; ++it) {
        for_each_address_change(*it->second, addresses, [&](const non_finalized_state::AddressChange& c) {
          for (const auto& [l, u] : c.created_outputs) {
            const auto loc = to_response(l);
            if (!chain_spent.contains(loc)) created.emplace(loc, u->utxo.output);
          }
        });
      }
      for (auto& [l, o] : finalized) {
        if (!chain_spent.contains(l)) out.utxos.emplace(l, std::move(o));
      }
      // Where both sides hold the same output, as with overlapping blocks, emplace keeps the
      // finalized entry and adds no duplicate.
      for (auto& [l, o] : created) out.utxos.emplace(l, std::move(o));
    } else {
      out.utxos = std::move(finalized);
    }
    while (limit && out.utxos.size() > *limit) out.utxos.erase(std::prev(out.utxos.end()));

    // Transaction ids, from the chain when it holds the height, else from the finalized state.
    std::set<fsd::TransactionLocation> from_db;
    // Ids are looked up after the cut to the limit, so none are fetched for dropped outputs. A
    // std::set gathers the database lookups, so several outputs of one transaction cost one.
    for (const auto& [l, o] : out.utxos) {
      const ResponseTxLocation tl{l.height, l.tx_index};
      if (chain != nullptr) {
        if (auto b = chain->block_at_height(Height(l.height))) {
          BRELM_ASSERT(b->transaction_hashes && l.tx_index < b->transaction_hashes->size(),
                       "unexpected inconsistent UTXO indexes");
          out.tx_ids.emplace(tl, (*b->transaction_hashes)[l.tx_index]);
          continue;
        }
      }
      from_db.insert(to_disk(tl));
    }
    if (!from_db.empty()) {
      const auto found = db.tx_ids_by_location(from_db);
      // The lookup must give one id per location. A shortfall would leave an output in the
      // response without its transaction id.
      if (found.size() != from_db.size()) platform::panic("unexpected inconsistent UTXO indexes");
      for (const auto& [l, h] : found) out.tx_ids.emplace(to_response(l), h);
    }
    out.network = std::make_shared<const norla_chain::parameters::Network>(db.network());
    if (start && end && answer_height) {
      // The chain is asked first because the answer height can lie above the finalized tip. If
      // neither side has the hash, the field is left unset.
      std::optional<Hash> hash;
      if (chain != nullptr) hash = chain->hash_at_height(*answer_height);
      if (!hash) hash = db.hash_at_height(*answer_height);
      if (hash) out.last_height_and_hash = HeightAndHash{*answer_height, *hash};
    }
    return out;
  }
  // This point is reached only when every attempt ended in a continue, and each of those sets the
  // error first.
  if (!error) platform::panic("unexpected missing error: attempts should set error or return");
  return platform::err(std::move(*error));
}

// ---- transaction ids ----

response::TransactionIdsByLocation chain_address_tx_ids(const Chain& chain, const request::AddressSet& addresses,
                                                        const HeightRange& range, std::optional<std::size_t> limit) {
  response::TransactionIdsByLocation out;
  if (range.empty()) return out;
  for (auto it = chain.address_changes_by_height.lower_bound(range.start);
       it != chain.address_changes_by_height.end() && it->first <= range.end; ++it) {
    for_each_address_change(*it->second, addresses, [&](const non_finalized_state::AddressChange& c) {
      for (const auto& [l, h] : c.transactions) {
        out.emplace(l, h);
        // Trimming after each insertion keeps at most one entry above the limit. The greatest
        // location goes first, so the earliest transactions stay.
        if (limit && out.size() > *limit) out.erase(std::prev(out.end()));
      }
    });
  }
  return out;
}

// Binds the shared template to the real finalized database, so callers need not include it.
response::TransactionIdsByLocation finalized_address_tx_ids(const FinalizedDatabase& db,
                                                            const request::AddressSet& addresses,
                                                            const HeightRange& range, std::optional<std::size_t> limit) {
  return finalized_address_tx_ids_over(db, addresses, range, limit);
}

ReadResult<response::TransactionIdsByLocation> query_address_tx_ids(const Chain* chain, const FinalizedDatabase& db,
                                                              const request::AddressSet& addresses,
                                                              const HeightRange& range,
                                                              std::optional<std::size_t> limit) {
  return query_address_tx_ids_over(chain, db, addresses, range, limit);
}

}  // namespace norla_state::service::read
