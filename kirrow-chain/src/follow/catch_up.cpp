/*
 * Waits for a local chain view that agrees with the validator, and reads a range of blocks one
 * height at a time. Each round of the wait asks the validator for its height, then pins a view,
 * and returns that view only if the tip hashes match; otherwise it sleeps and starts over with a
 * new view. The range stream remembers its end, so after an error or a missing block it yields
 * nothing more.
 */
#include "kirrow_chain/follow/catch_up.hpp"

#include <algorithm>
#include <limits>

#include "platform/channel/stop_wake.hpp"
#include "platform/hex.hpp"

namespace kirrow_chain::follow {

namespace {

bool pause(std::chrono::milliseconds d, const std::stop_token& stop) {
  (void)platform::channel::sleep_for(d, stop);
  return !stop.stop_requested();
}

}  // namespace

// Display order is reversed: text ending in "01" puts 1 in out[0]. The length check limits the
// decoded bytes to the 32 that fit.
std::optional<Hash32> hash32_from_display_hex(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  auto bytes = platform::hex_decode(text);
  if (!bytes.ok()) return std::nullopt;
  Hash32 out{};
  std::copy(bytes.value().rbegin(), bytes.value().rend(), out.begin());
  return out;
}

ChainResult<ChainView> await_read_state_catch_up(const ChainBackend& source, std::stop_token stop,
                                                 std::chrono::milliseconds retry) {
  if (!source.rpc) return platform::err(ChainError::backend("no validator JSON-RPC client is configured"));
  std::optional<std::uint32_t> first_height;
  for (;;) {
    if (stop.stop_requested()) return platform::err(ChainError::source_unavailable("the wait for the read state was cancelled"));
    auto info = source.rpc->get_blockchain_info();
    if (!info.ok()) return platform::err(ChainError::backend(info.error().message()));
    const std::uint32_t c = info.value().blocks;
    if (!first_height) first_height = c;
    auto pinned = ChainView::pin(source);
    if (!pinned.ok()) {
      const auto kind = pinned.error().kind;
      // Errors of other kinds count as temporary and are retried.
      if (kind == ChainError::Kind::InvalidData || kind == ChainError::Kind::Backend) return pinned;
    } else {
      const ChainView& v = pinned.value();
      const std::uint32_t b = v.tip().height;
      const std::string tip_hex = platform::hex_encode_reversed(v.tip().hash);
      // With a first height of 100 and c at 103, tips 100 to 103 go on to the hash check. If c
      // drops to 98, min lowers the floor so that 98 still qualifies.
      if (b <= c && b >= std::min(*first_height, c)) {
        if (b == c) {
          // Compared as text: a validator that answers in another case is never taken as agreeing.
          if (tip_hex == info.value().bestblockhash) return pinned;
        } else if (auto h = source.rpc->get_block_hash(b); h.ok() && h.value() == tip_hex) {
          return pinned;
        }
      }
    }
    if (!pause(retry, stop)) return platform::err(ChainError::source_unavailable("the wait for the read state was cancelled"));
  }
}

std::optional<ChainResult<dravo_primitives::ParsedBlock>> BlockRangeStream::next() {
  if (ended_ || next_ > last_) {
    ended_ = true;
    return std::nullopt;
  }
  auto block = view_.block_at(next_);
  if (!block.ok()) {
    ended_ = true;
    return ChainResult<dravo_primitives::ParsedBlock>(platform::err(std::move(block).error()));
  }
  if (!block.value()) {
    ended_ = true;
    return std::nullopt;
  }
  // Incrementing would wrap to 0 and restart the range when last_ is the maximum.
  if (next_ == std::numeric_limits<std::uint32_t>::max()) {
    ended_ = true;  // the largest height has no successor to fetch
  } else {
    ++next_;
  }
  return ChainResult<dravo_primitives::ParsedBlock>(std::move(*block.value()));
}

}  // namespace kirrow_chain::follow
