#pragma once
// The zAVI check of each block at commit: on the production network every block must leave a valid zAVI
// state behind it. The state is derived from the parent's cached state (the finalized state's shared cache
// of recent states), replaying stored blocks only when the parent's state is not cached.
#include <cstdint>

#include "norla_state/service/check/validate_context_error.hpp"
#include "norla_state/service/finalized_state/finalized_state.hpp"
#include "norla_state/service/finalized_state/norla_db/zavi.hpp"
#include "norla_state/service/non_finalized_state/chain.hpp"
#include "norla_state/zavi/state_read.hpp"
#include "platform/result.hpp"

namespace norla_state::service {

using BlockHash = norla_chain::block::Hash;

// A chain's blocks laid over the finalized database, as a block source for zAVI replays.
class ChainZaviBlocks final : public finalized_state::norla_db::ZaviBlockSource {
 public:
  ChainZaviBlocks(const non_finalized_state::Chain& chain, const finalized_state::FinalizedDatabase& db)
      : chain_(chain), db_(db), finalized_(db) {}
  std::optional<BlockHash> hash_at_height(std::uint32_t height) const override;
  finalized_state::norla_db::SharedHeader header_at(std::uint32_t height) const override;
  finalized_state::norla_db::SharedHeader header_of(const BlockHash& hash) const override;
  bool coinbase_only(std::uint32_t height, const norla_chain::block::Header& header) const override;
  [[nodiscard]] platform::Result<finalized_state::norla_db::SharedChainBlock, finalized_state::BlockBodyError> block_at(
      std::uint32_t height) const override;

 private:
  const non_finalized_state::Chain& chain_;
  const finalized_state::FinalizedDatabase& db_;
  finalized_state::norla_db::FinalizedZaviBlocks finalized_;
};

// The zAVI state after block (height, hash) of `chain`, which leaves it in the shared cache; a block below
// the activation height has nothing to check.
[[nodiscard]] platform::Result<void, finalized_state::norla_db::ZaviStateError> check_block_zavi_state(
    const finalized_state::FinalizedDatabase& db, const non_finalized_state::Chain& chain, Height height,
    const BlockHash& hash);

// The same check as a contextual rule: a zAVI failure is a `BrelmBtc` error.
[[nodiscard]] platform::Status<ValidateContextError> zavi_block_check(const finalized_state::FinalizedDatabase& db,
                                                                     const non_finalized_state::Chain& chain,
                                                                     Height height, const BlockHash& hash);

// A block that replaced a kept chain's tip differs from it only in its proof of work: it takes the replaced
// block's cached state. False when the known hash has no entry at that height.
bool alias_cached_state(zavi::ZaviStateCache& cache, Height height, const BlockHash& known_hash,
                        const BlockHash& new_hash);

struct ZaviTipState {
  zavi::ZaviTipRef tip;
  zavi::SharedZaviState state;
};

// The zAVI state after the best tip: the best chain's tip when there is a non-empty best chain, else the
// finalized tip. With `expected`, a tip with another hash is refused.
[[nodiscard]] platform::Result<ZaviTipState, finalized_state::norla_db::ZaviStateError> zavi_state_at_tip(
    const finalized_state::FinalizedDatabase& db, const non_finalized_state::Chain* best,
    const std::optional<BlockHash>& expected);

}  // namespace norla_state::service
