/*
 * Answers queries against one zAVI state: pool totals, recent Bitcoin headers, balances, outputs
 * and private deposits. read_zavi_state fills the optional parts only when the query asks for
 * them, and any failing part fails the whole read. Everything comes from the same state object, so
 * the parts agree with each other.
 */
#include "norla_state/zavi/state_read.hpp"

#include <algorithm>
#include <limits>

#include "brelm_zavi/deposit_right.hpp"
#include "norla_chain/tesmara/node.hpp"

namespace norla_state::zavi {

ZaviPrivatePoolView zavi_private_pool_view(const brelm_zavi::ZaviState& state) {
  const brelm_zavi::CompiledBtcPolicy& f = state.first;
  ZaviPrivatePoolView v;
  // A state without a stored root reports the first entry of the empty roots table.
  v.tree_root = f.private_pool_root ? *f.private_pool_root : norla_chain::tesmara::tesmara_empty_roots_table()[0].bytes();
  v.private_units = f.private_units;
  v.commitment_count = f.private_pool_size;
  v.deposit_right_root = brelm_zavi::deposit_right_root(f.deposit_rights);
  v.deposit_right_count = f.deposit_rights.size;
  return v;
}

std::uint64_t zavi_balance_units(const brelm_zavi::ZaviState& state, std::span<const ZaviOwner> owners) {
  std::vector<ZaviOwner> wanted(owners.begin(), owners.end());
  std::sort(wanted.begin(), wanted.end());
  // Removing duplicates only shortens the list; each output is visited once, so a repeated owner
  // could not be counted twice.
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  if (wanted.empty()) return 0;
  std::uint64_t total = 0;
  for (const auto& [id, utxo] : state.first.utxos) {
    if (!std::binary_search(wanted.begin(), wanted.end(), utxo.owner)) continue;
    // The sum stops at the 64-bit maximum instead of wrapping. If the total is 5 below the maximum
    // and the amount is 10, then 10 > 5 and the result is the maximum.
    total = utxo.amount > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                             : total + utxo.amount;
  }
  return total;
}

platform::Result<ZaviStateReading, ZaviStateReadError> read_zavi_state(const SharedZaviState& state,
                                                                       const ZaviTipRef& tip, const ZaviStateQuery& query) {
  return read_zavi_state(state, tip, query, zavi_genesis_context());
}

platform::Result<ZaviStateReading, ZaviStateReadError> read_zavi_state(const SharedZaviState& state,
                                                                       const ZaviTipRef& tip, const ZaviStateQuery& query,
                                                                       const ZaviGenesisContext& context) {
  using R = platform::Result<ZaviStateReading, ZaviStateReadError>;
  if (!state) return R(platform::err(zavi_state_read_error::Unavailable{}));
  const brelm_zavi::ZaviState& s = *state;
  ZaviStateReading out;
  // Storing the shared pointer keeps the state alive as long as the reading.
  out.state = state;
  out.tip = tip;
  out.policy_id = brelm_zavi::btc_policy_id(s.first.policy);
  out.private_pool = zavi_private_pool_view(s);

  // Walks from the best header back through the parent hashes, newest first.
  if (query.bitcoin_ancestors) {
    const std::size_t wanted = std::min<std::size_t>(query.limit, kMaxRecentItems);
    Hash32 at = s.headers.best_hash;
    std::optional<std::uint32_t> expected_height;
    while (out.bitcoin_ancestors.size() < wanted) {
      const auto* entry = s.headers.headers.find(at);
      if (entry == nullptr || (expected_height && entry->point.height != *expected_height)) {
        // The walk needed the header just below the last one it found (the best height on the first step).
        const std::uint32_t height = expected_height ? *expected_height : s.headers.bootstrap_height;
        return R(platform::err(zavi_state_read_error::MissingAncestor{height}));
      }
      out.bitcoin_ancestors.push_back(entry->point);
      // The bootstrap header is the last one listed. With bootstrap 800000, best 800002 and room
      // for 10, the list is 800002, 800001, 800000. The zero test keeps the subtraction below from
      // wrapping.
      if (entry->point.height == 0 || entry->point.height <= s.headers.bootstrap_height) break;
      expected_height = entry->point.height - 1;
      at = entry->prev_hash;
    }
  }

  if (!query.owners.empty()) {
    // The balance covers all matching outputs, whatever the page cursor or limit.
    out.balance_units = zavi_balance_units(s, query.owners);
    std::vector<ZaviOwner> wanted(query.owners.begin(), query.owners.end());
    // The binary search in the loop below needs sorted owners.
    std::sort(wanted.begin(), wanted.end());
    // The cursor is exclusive: reading resumes at the first id after it.
    auto it = query.after ? s.first.utxos.upper_bound(*query.after) : s.first.utxos.begin();
    for (; it != s.first.utxos.end(); ++it) {
      if (!std::binary_search(wanted.begin(), wanted.end(), it->second.owner)) continue;
      // A further match after a full page proves there is more. With limit 2 and matches A, B, C,
      // the page holds A and B, and the cursor is B.
      if (out.outputs.size() == query.limit) {
        out.next_after = out.outputs.back().id;
        break;
      }
      out.outputs.push_back(ZaviOutputEntry{it->first, it->second.owner, it->second.amount});
    }
  }
  if (query.bitcoin_outpoint) out.bitcoin_outpoint_used = s.first.used_reserve_outpoints.contains(*query.bitcoin_outpoint);
  if (query.bitcoin_header_hash) out.bitcoin_header_known = s.headers.headers.contains(*query.bitcoin_header_hash);

  // Left empty, this still yields the policy fields. The limit is capped but not raised, so a
  // deposits page with limit 0 is refused and the whole read fails.
  std::optional<AssignmentPage> page;
  if (query.private_deposits_page)
    page = AssignmentPage{query.private_deposits_page->after,
                          static_cast<std::uint32_t>(std::min<std::size_t>(query.limit, kMaxRecentItems))};
  auto deposits = private_deposits_view(context, s, page);
  if (!deposits.ok()) return R(platform::err(zavi_state_read_error::Deposits{deposits.error()}));
  out.private_deposits = std::move(deposits).value();
  return R(std::move(out));
}

}  // namespace norla_state::zavi
