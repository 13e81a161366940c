// The stored block reader of the backup restore.
#include "norla_state/service/non_finalized_state/stored_block.hpp"

#include "norla_chain/serialization/compact_size.hpp"
#include "norla_chain/transaction/serialize.hpp"

namespace norla_state::service::non_finalized_state {

using norla_chain::SerializationError;
using norla_chain::block::TransactionPtr;

namespace {
// Counts the bytes a reader hands out, for the mean-size rule.
class CountingReader final : public norla_chain::Reader {
 public:
  explicit CountingReader(norla_chain::Reader& inner) : inner_(inner) {}
  // A read may return fewer bytes than out can hold, so the count grows by the number returned,
  // and not at all on an error.
  platform::Result<std::size_t, norla_chain::IoError> read(std::span<std::uint8_t> out) override {
    auto n = inner_.read(out);
    if (n.ok()) count_ += *n;
    return n;
  }
  // Success here means that out was filled, so its whole size is counted.
  platform::Status<norla_chain::IoError> read_exact(std::span<std::uint8_t> out) override {
    auto r = inner_.read_exact(out);
    if (r.ok()) count_ += out.size();
    return r;
  }
  std::uint64_t count() const { return count_; }

 private:
  norla_chain::Reader& inner_;
  std::uint64_t count_ = 0;
};
}  // namespace

platform::Result<TransactionPtr, SerializationError> read_stored_transaction(norla_chain::Reader& r) {
  return norla_chain::transaction::read_transaction_strict(r);
}

// Reads a compact size count, then that many transactions, and stops at the first one that fails
// to decode or pulls the running size too low.
platform::Result<std::vector<TransactionPtr>, SerializationError> read_block_transactions(norla_chain::Reader& r) {
  auto count = norla_chain::CompactSizeMessage::dravo_deserialize(r);
  if (!count.ok()) return platform::err(count.error());
  // Checked before the loop, so an oversized count is refused without decoding a single
  // transaction.
  if (count->value() > norla_chain::block::MAX_BLOCK_TRANSACTIONS)
    return platform::err(SerializationError::parse("Vector longer than max_allocation"));
  // Wrapped only after the count was read from r, so the bytes of the count itself do not enter
  // the mean.
  CountingReader counting(r);
  std::vector<TransactionPtr> out;
  for (std::uint64_t n = 1; n <= count->value(); ++n) {
    auto t = read_stored_transaction(counting);
    if (!t.ok()) return platform::err(t.error());
    out.push_back(std::move(*t));
    // The test is on the running total, not on each transaction. If the minimum were 60, sizes 100
    // then 30 would pass with 130 against 120, while 60 then 30 would fail with 90.
    if (counting.count() < norla_chain::block::MIN_TRANSACTION_BYTES * n)
      return platform::err(
          SerializationError::parse("block transactions are smaller than the smallest valid transaction"));
  }
  return out;
}

platform::Result<std::shared_ptr<const norla_chain::block::Block>, SerializationError> block_from_stored_bytes(
    std::span<const std::uint8_t> bytes) {
  norla_chain::SliceReader slice(bytes);
  // The header and the transactions are read through this one reader, so the limit covers both
  // together.
  norla_chain::LimitedReader limited(slice, norla_chain::block::MAX_BLOCK_BYTES);
  auto header = norla_chain::block::Header::dravo_deserialize(limited);
  if (!header.ok()) return platform::err(header.error());
  auto txs = read_block_transactions(limited);
  if (!txs.ok()) return platform::err(txs.error());
  // The block is built only after both parts decoded, so callers get a full block or an error.
  auto block = std::make_shared<norla_chain::block::Block>();
  block->header = std::make_shared<const norla_chain::block::Header>(std::move(*header));
  block->transactions = std::move(*txs);
  return std::shared_ptr<const norla_chain::block::Block>(std::move(block));
}

}  // namespace norla_state::service::non_finalized_state
