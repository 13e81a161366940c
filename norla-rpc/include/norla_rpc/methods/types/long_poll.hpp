#pragma once
// Long-poll identifiers: a 46-character summary of what a template was built from (tip, latest block
// time, the mempool transactions offered to it), and the rules that compare a client's identifier
// with a fresh one.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norla_chain/transaction/unmined.hpp"
#include "norla_rpc/methods/types/long_poll_error.hpp"
#include "platform/result.hpp"

namespace norla_rpc {

struct LongPollInput {
  std::uint32_t tip_height = 0;
  std::array<std::uint8_t, 32> tip_hash{};  // internal byte order
  std::uint32_t max_time = 0;
  std::shared_ptr<const std::vector<std::array<std::uint8_t, 32>>> mined_ids;  // sorted ascending
};

// The offered transactions come in any order; only their transaction ids (never an authorising digest)
// enter the input.
LongPollInput new_long_poll_input(std::uint32_t tip_height, const std::array<std::uint8_t, 32>& tip_hash,
                                  std::uint32_t max_time,
                                  std::span<const norla_chain::transaction::AcceptedMempoolTx> transactions);

struct LongPollId {
  std::uint32_t tip_height = 0;
  std::uint32_t tip_hash_checksum = 0;
  std::uint32_t max_timestamp = 0;
  std::uint32_t mempool_transaction_count = 0;
  std::uint32_t mempool_transaction_content_checksum = 0;

  std::string to_string() const;  // 46 characters
  std::string debug() const;
  friend bool operator==(const LongPollId&, const LongPollId&) = default;
};

LongPollId long_poll_id_from_input(const LongPollInput& input);
[[nodiscard]] platform::Result<LongPollId, LongPollIdError> parse_long_poll_id(std::string_view text);

// What a long-polling request does with a fresh identifier.
struct LongPollDecision {
  bool answer = true;               // false: keep waiting
  std::optional<bool> submit_old;   // the template's "submitold"
};

// `request_started` and `now` are Unix seconds.
LongPollDecision compare_long_poll_ids(const std::optional<LongPollId>& client, const LongPollId& fresh,
                                       std::uint32_t request_started, std::uint32_t now);

}  // namespace norla_rpc
