// The address-balance merge operator as RocksDB sees it: full merges get the existing value and every operand,
// partial merges only operands; both run the same fold.
#include <cstdlib>
#include <vector>

#include <rocksdb/merge_operator.h>

#include "norla_state/service/finalized_state/disk_format/transparent.hpp"
#include "platform/log.hpp"
#include "rocks.hpp"

namespace norla_state::service::finalized_state {
namespace {

class BalanceMergeOperator final : public rocksdb::MergeOperator {
 public:
  const char* Name() const override { return kBalanceMergeOperatorName; }

  bool FullMergeV2(const MergeOperationInput& in, MergeOperationOutput* out) const override {
    std::optional<ByteSpan> existing;
    if (in.existing_value != nullptr) existing = span_of(*in.existing_value);
    return run(existing, in.operand_list, out->new_value);
  }

  bool PartialMergeMulti(const rocksdb::Slice&, const std::deque<rocksdb::Slice>& operands, std::string* new_value,
                         rocksdb::Logger*) const override {
    return run(std::nullopt, operands, *new_value);
  }

  bool AllowSingleOperand() const override { return true; }

 private:
  template <class List>
  static bool run(std::optional<ByteSpan> existing, const List& operands, std::string& out) {
    std::vector<ByteSpan> ops;
    ops.reserve(operands.size());
    for (const auto& s : operands) ops.push_back(span_of(s));
    try {
      auto merged = fetch_add_balance_and_received(existing, ops);
      if (!merged) return false;
      out.assign(reinterpret_cast<const char*>(merged->data()), merged->size());
      return true;
    } catch (const platform::Panic& p) {
      // The merge runs on RocksDB's threads (reads, flushes, compactions): an exception cannot cross RocksDB's
      // frames, so the broken invariant ends the process here.
      platform::log::error(kDiskDbTarget, p.what());
      std::abort();
    }
  }
};

}  // namespace

std::shared_ptr<rocksdb::MergeOperator> balance_merge_operator() {
  static const std::shared_ptr<rocksdb::MergeOperator> op = std::make_shared<BalanceMergeOperator>();
  return op;
}

}  // namespace norla_state::service::finalized_state
