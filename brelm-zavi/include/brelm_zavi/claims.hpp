#pragma once
// What a block template asks of zAVI about one mempool transaction, read from the transaction's
// transparent output scripts (where every zAVI payload travels): the claim it carries and the two
// screening tests. No zAVI payload carries a claim, so every transaction answers "no claim" and neither
// test holds.
#include <cstdint>
#include <optional>
#include <span>

#include "brelm_zavi/tagged_hash.hpp"

namespace brelm_zavi {

using OutputScripts = std::span<const std::span<const std::uint8_t>>;

// A kind-0 claim names a 32-byte reference; a kind-1 claim has two sizes and the key it is ordered by.
struct ZaviClaimSummary {
  std::uint8_t kind = 0;  // 0 or 1
  Hash32 reference{};     // kind 0
  std::uint64_t claim_bytes = 0;  // kind 1
  std::uint64_t claim_count = 0;  // kind 1
  Hash32 order_key{};             // kind 1, ascending as bytes
  friend bool operator==(const ZaviClaimSummary&, const ZaviClaimSummary&) = default;
};

std::optional<ZaviClaimSummary> zavi_claim_summary(OutputScripts output_scripts);

// A template drops a transaction whose screening is not cleared and whose screening applies.
bool zavi_screening_cleared(OutputScripts output_scripts);
bool zavi_screening_applies(OutputScripts output_scripts);

}  // namespace brelm_zavi
