#pragma once
// Views of transactions for the state and RPC: the verbose mempool entry, and the nullifier checks
// and finalized nullifier rows of one transaction.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "norla_chain/amount/amount.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "platform/result.hpp"

namespace norla_chain::transaction {

struct MempoolEntryInput {
  Hash id;
  std::uint64_t size = 0;
  Amount<NonNegative> fee;
  std::optional<std::int64_t> time_unix_seconds;  // when it entered the mempool
  std::optional<std::uint32_t> height;
};

struct VerboseMempoolEntry {
  std::uint64_t size = 0;
  Amount<NonNegative> fee;
  Amount<NonNegative> modified_fee;
  std::int64_t time = 0;
  std::uint32_t height = 0;
  std::uint64_t descendant_count = 1;
  std::uint64_t descendant_size = 0;
  std::uint64_t descendant_fees = 0;
  std::vector<std::string> depends;  // display hex
};

// `descendants` and `depends_on` are the dependency graph's sets (absent counts as empty); a
// descendant missing from `transactions` counts but adds no size or fee.
VerboseMempoolEntry verbose_mempool_entry(const MempoolEntryInput& tx, const std::map<Hash, MempoolEntryInput>& transactions,
                                          const std::set<Hash>* descendants, const std::set<Hash>* depends_on);

// ---- nullifiers ----

enum class NullifierPool : std::uint8_t { Mulvec, Velmont, Tesmara, Harvenel };
const char* nullifier_column_family(NullifierPool pool);  // "mulvec_nullifiers", ...

struct DuplicateNullifier {
  NullifierPool pool = NullifierPool::Mulvec;
  Bytes32 nullifier{};
  bool in_finalized_state = false;
  // "<pool> double-spend: duplicate nullifier: <hex>, in finalized state: <bool>"
  std::string message() const;
};

using NullifierLookup = std::function<bool(NullifierPool, const Bytes32&)>;

// Pool by pool (Mulvec, Velmont, Tesmara, Harvenel), the best chain before the finalized state for
// each nullifier; reports the first nullifier already revealed.
[[nodiscard]] platform::Status<DuplicateNullifier> transaction_nullifiers_unrevealed(
    const NullifierLookup& in_finalized_state, const NullifierLookup* in_best_chain, const Transaction& tx);

struct NullifierRow {
  NullifierPool pool;
  Bytes32 key;
  std::array<std::uint8_t, 5> location;  // height (3 bytes big-endian), index (2 bytes big-endian)
};

// 3-byte big-endian height (saturating at FF FF FF) then the 2-byte big-endian index.
std::array<std::uint8_t, 5> transaction_location_disk_bytes(std::uint32_t height, std::uint16_t index);
std::vector<NullifierRow> transaction_nullifier_rows(const Transaction& tx, std::uint32_t height, std::uint16_t index);

}  // namespace norla_chain::transaction
