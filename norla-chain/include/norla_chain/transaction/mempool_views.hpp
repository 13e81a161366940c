#pragma once
// Views of transactions for the state and RPC: the verbose mempool entry, and the order in which the
// state visits one transaction's nullifiers.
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

// Every nullifier of the transaction, pool by pool (Mulvec, Velmont, Tesmara, Harvenel) and within a pool
// in accessor order: the order in which the state checks and writes them.
template <class F>
void for_each_transaction_nullifier(const Transaction& tx, F&& f) {
  for (const Bytes32& n : tx.mulvec_nullifiers()) f(NullifierPool::Mulvec, n);
  for (const Bytes32& n : tx.velmont_nullifiers()) f(NullifierPool::Velmont, n);
  for (const Bytes32& n : tx.tesmara_nullifiers()) f(NullifierPool::Tesmara, n);
  for (const Bytes32& n : tx.harvenel_nullifiers()) f(NullifierPool::Harvenel, n);
}

}  // namespace norla_chain::transaction
