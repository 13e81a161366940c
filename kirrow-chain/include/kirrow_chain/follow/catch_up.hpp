#pragma once
// Waiting until the wallet's read state agrees with the validator, and reading blocks of a pinned view in
// height order. The secondary database follows the node's own with some delay, so a view is trusted only
// once its tip lies on the validator's best chain at (or just below) the height the validator reported.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>

#include "kirrow_chain/chain_view.hpp"

namespace kirrow_chain::follow {

inline constexpr std::chrono::milliseconds kCatchUpRetryInterval{200};

// 64 hexadecimal digits (either case) in display order, to the internal byte order; none otherwise.
[[nodiscard]] std::optional<Hash32> hash32_from_display_hex(std::string_view text);

// Repeats attempts, `retry` apart, until a view pinned at the read state's tip lies on the validator's best
// chain. A failing `getblockchaininfo` ends the wait (Backend), as do InvalidData and Backend errors of the
// pinning; a stop request ends it with SourceUnavailable "the wait for the read state was cancelled".
[[nodiscard]] ChainResult<ChainView> await_read_state_catch_up(const ChainBackend& source, std::stop_token stop,
                                                               std::chrono::milliseconds retry = kCatchUpRetryInterval);

// The blocks of a pinned view from `first` to `last` inclusive, one fetch at a time: each `next` gives a
// block, one error (after which the stream has ended), or none at the end (also at the first height the
// pinned chain lacks).
class BlockRangeStream {
 public:
  BlockRangeStream(ChainView view, std::uint32_t first, std::uint32_t last)
      : view_(std::move(view)), next_(first), last_(last) {}
  [[nodiscard]] std::optional<ChainResult<dravo_primitives::ParsedBlock>> next();

 private:
  ChainView view_;
  std::uint32_t next_;
  std::uint32_t last_;
  bool ended_ = false;
};

}  // namespace kirrow_chain::follow
