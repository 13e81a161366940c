/*
 * Removes mempool transactions whose claims should not go into the next block, working directly on
 * the offered list. One entry is read per transaction, and the last kind-0 reference is checked
 * against the state. If that check fails, the flagged transactions are dropped and nothing else is
 * done; otherwise kind-1 claims are walked in a fixed order under slot, size and count limits, and
 * those that do not fit are removed.
 */
#include "norla_rpc/methods/types/get_block_template/zavi_admission.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <span>

#include "norla_state/zavi/genesis_context.hpp"

namespace norla_rpc {
namespace {

namespace tx = norla_chain::transaction;

// Compares with the room left above a, so the test itself cannot overflow. With a at the maximum
// minus 5, adding 7 gives the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The kind-1 walk: the ids of the claims it does not admit.
std::set<TxId> excluded_kind1_claims(const std::vector<ZaviClaimEntry>& entries) {
  std::vector<const ZaviClaimEntry*> walk;
  for (const auto& e : entries)
    if (e.claim && e.claim->kind == 1) walk.push_back(&e);
  std::set<TxId> excluded;
  // With fewer than two claims nothing is excluded and no limit is applied.
  if (walk.size() < 2) return excluded;
  // Ordering by key and then by txid makes the outcome independent of the order in which the
  // mempool offers transactions.
  std::sort(walk.begin(), walk.end(), [](const ZaviClaimEntry* a, const ZaviClaimEntry* b) {
    if (a->claim->order_key != b->claim->order_key) return a->claim->order_key < b->claim->order_key;
    return a->txid < b->txid;
  });

  std::uint32_t k = 0;
  bool other_admitted = false;
  std::uint64_t byte_sum = 0;
  std::uint64_t count_sum = 0;
  for (const ZaviClaimEntry* e : walk) {
    bool admitted = false;
    if (k + (other_admitted ? 1 : 0) < kZaviClaimSlots) {
      const auto& c = *e->claim;
      if (c.kind == 1) {
        // The first claim is exempt from the byte sum limit but still has to meet its own size
        // limit and the count limit.
        const bool first = k == 0 && !other_admitted;
        const std::uint64_t bytes = saturating_add(byte_sum, c.claim_bytes);
        const std::uint64_t count = saturating_add(count_sum, c.claim_count);
        if (k <= kZaviMaxAdmittedBefore && c.claim_bytes <= kZaviMaxClaimBytes &&
            (first || bytes <= kZaviMaxClaimByteSum) && count <= kZaviMaxClaimCountSum) {
          // The sums grow only on admission, so a claim that is too large does not block smaller
          // ones after it. If the byte sum limit were 100, claims of 60, 50 and 30 bytes would
          // admit 60 and 30, other limits permitting.
          admitted = true;
          ++k;
          byte_sum = bytes;
          count_sum = count;
        }
      } else if (!other_admitted) {
        admitted = true;
        other_admitted = true;
      }
    }
    if (!admitted) excluded.insert(e->txid);
  }
  return excluded;
}

}  // namespace

ZaviClaimEntry zavi_claim_entry(const tx::AcceptedMempoolTx& accepted) {
  // The spans point into the accepted transaction's scripts without copying, so they must not
  // outlive it. With no transparent bundle the list stays empty.
  std::vector<std::span<const std::uint8_t>> scripts;
  if (const auto& bundle = accepted.unmined.transaction->data().transparent_bundle)
    for (const auto& out : bundle->vout) scripts.emplace_back(out.script_pubkey);
  ZaviClaimEntry e;
  e.txid = accepted.unmined.id.mined_id().bytes;
  e.claim = brelm_zavi::zavi_claim_summary(scripts);
  e.flagged = !brelm_zavi::zavi_screening_cleared(scripts) && brelm_zavi::zavi_screening_applies(scripts);
  return e;
}

void admit_zavi_claims(const norla_chain::parameters::Network& network, std::uint32_t next_height,
                       std::vector<tx::AcceptedMempoolTx>& offered, ZaviStateSource& state,
                       const ZaviClaimReader& read_claim) {
  // Outside production networks, or before activation at the next height, the offer is left
  // exactly as it came.
  if (!network.is_production() || !norla_state::zavi::zavi_active_at(next_height)) return;

  std::vector<ZaviClaimEntry> entries;
  entries.reserve(offered.size());
  std::optional<Hash32> last_reference;
  for (const auto& t : offered) {
    entries.push_back(read_claim(t));
    // Later kind-0 claims overwrite earlier ones, so the last one in the offered order decides.
    if (const auto& c = entries.back().claim; c && c->kind == 0) last_reference = c->reference;
  }

  // Entries line up with `offered`: the kept transactions move down in their order.
  const auto remove_where = [&](auto&& drop) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < offered.size(); ++i)
      if (!drop(entries[i])) {
        // Skipping equal positions avoids moving a transaction onto itself.
        if (kept != i) offered[kept] = std::move(offered[i]);
        ++kept;
      }
    offered.erase(offered.begin() + static_cast<std::ptrdiff_t>(kept), offered.end());
  };
  if (last_reference) {
    const std::optional<Hash32> value = state.zavi_state_value(*last_reference);
    // A missing value counts the same as a different one. When the value matches, flagged
    // transactions stay in the offer.
    if (!value || *value != *last_reference) {
      remove_where([](const ZaviClaimEntry& e) { return e.flagged; });
      return;
    }
  }
  const std::set<TxId> excluded = excluded_kind1_claims(entries);
  if (excluded.empty()) return;
  remove_where([&](const ZaviClaimEntry& e) { return excluded.count(e.txid) != 0; });
}

}  // namespace norla_rpc
