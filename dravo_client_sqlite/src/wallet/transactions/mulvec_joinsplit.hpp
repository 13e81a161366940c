#pragma once
// Pulls the Mulvec JoinSplit descriptions of a stored or received transaction from its byte stream,
// one per call, after the transaction reader has read their count.
#include <cstdint>
#include <optional>

#include "dravo_primitives/io.hpp"
#include "dravo_primitives/transaction.hpp"

namespace dravo_client_sqlite::wallet {

class JoinSplitReader {
 public:
  JoinSplitReader(dravo_primitives::TxVersion version, dravo_primitives::Reader& stream, std::uint64_t count)
      : version_(version), stream_(stream), count_(count) {}
  // Nothing once `count` descriptions were read; a value beyond the money range is an invalid-data
  // error ("vpub_old out of range" / "vpub_new out of range"), a short stream its end-of-data error.
  [[nodiscard]] dravo_primitives::IoResult<std::optional<dravo_primitives::JSDescription>> next_joinsplit();
  std::uint64_t index() const { return index_; }

 private:
  dravo_primitives::TxVersion version_;
  dravo_primitives::Reader& stream_;
  std::uint64_t index_ = 0;
  std::uint64_t count_;
};

}  // namespace dravo_client_sqlite::wallet
