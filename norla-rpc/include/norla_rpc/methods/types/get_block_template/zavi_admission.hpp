#pragma once
// zAVI claim admission of a template's offered transactions on the pinned Brelm network: a kind-0 claim
// must match the zAVI state, and at most eight kind-1 claims within the byte and count budgets go on to the
// selection.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "brelm_zavi/claims.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/transaction/unmined.hpp"
#include "norla_rpc/methods/types/get_block_template/drp317.hpp"

namespace norla_rpc {

inline constexpr std::uint32_t kZaviMaxAdmittedBefore = 7;  // a kind-1 claim needs k at most this
inline constexpr std::uint32_t kZaviClaimSlots = 9;         // k plus the other-kind flag stays below this
inline constexpr std::uint64_t kZaviMaxClaimBytes = 1'001'073;
inline constexpr std::uint64_t kZaviMaxClaimByteSum = 131'072;  // not applied to the first admitted claim
inline constexpr std::uint64_t kZaviMaxClaimCountSum = 192;

// One offered transaction as admission sees it: its claim, and whether screening flags it (the first test
// false and the second true).
struct ZaviClaimEntry {
  TxId txid{};
  std::optional<brelm_zavi::ZaviClaimSummary> claim;
  bool flagged = false;
};

// The zAVI subsystem's summary and screening of the transaction's output scripts.
ZaviClaimEntry zavi_claim_entry(const norla_chain::transaction::AcceptedMempoolTx& tx);
using ZaviClaimReader = std::function<ZaviClaimEntry(const norla_chain::transaction::AcceptedMempoolTx&)>;

// The zAVI state read pinned to a kind-0 reference: the 32-byte value of its answer, nothing when it fails.
class ZaviStateSource {
 public:
  virtual ~ZaviStateSource() = default;
  virtual std::optional<Hash32> zavi_state_value(const Hash32& reference) = 0;
};

// Removes from `offered`, in place and keeping the order of the rest, what admission refuses; does nothing
// off the pinned network or while zAVI is not active at `next_height`.
void admit_zavi_claims(const norla_chain::parameters::Network& network, std::uint32_t next_height,
                       std::vector<norla_chain::transaction::AcceptedMempoolTx>& offered, ZaviStateSource& state,
                       const ZaviClaimReader& read_claim = zavi_claim_entry);

}  // namespace norla_rpc
