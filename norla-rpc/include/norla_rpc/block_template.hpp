#pragma once
// The getblocktemplate result as the block-proposal and template-reuse code read it, the header time
// source, the conversion of a template into a block, and the reuse check of a precomputed template.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "norla_chain/block/block.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/serialization/date_time32.hpp"
#include "norla_chain/work/difficulty.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_rpc {

using Bytes32 = std::array<std::uint8_t, 32>;

// "defaultroots"
struct DefaultRoots {
  Bytes32 merkle_root{};             // "merkleroot"
  Bytes32 chain_history_root{};      // "chainhistoryroot"
  Bytes32 auth_data_root{};          // "authdataroot"
  Bytes32 block_commitments_hash{};  // "blockcommitmentshash"
};

// One transaction of a template ("coinbasetxn", "transactions").
struct TransactionTemplate {
  std::vector<std::uint8_t> data;  // "data": the serialized transaction
};

struct GetBlockTemplate {
  std::uint32_t version = 4;                          // "version"
  std::uint32_t height = 0;                           // "height"
  norla_chain::block::Hash previous_block_hash;       // "previousblockhash"
  DefaultRoots default_roots;                         // "defaultroots"
  norla_chain::work::CompactDifficulty bits;          // "bits"
  TransactionTemplate coinbase_txn;                   // "coinbasetxn"
  std::vector<TransactionTemplate> transactions;      // "transactions"
  norla_chain::DateTime32 cur_time;                   // "curtime"
  norla_chain::DateTime32 min_time;                   // "mintime"
  norla_chain::DateTime32 max_time;                   // "maxtime"
};

// Which time a header built from a template gets.
struct TimeSource {
  enum class Kind : std::uint8_t { CurTime, MinTime, MaxTime, Clamped, ClampedNow, Raw, RawNow };
  Kind kind = Kind::CurTime;
  norla_chain::DateTime32 given;  // Clamped and Raw

  static TimeSource cur_time() { return {}; }
  static TimeSource clamped(norla_chain::DateTime32 t) { return {Kind::Clamped, t}; }
  static TimeSource raw(norla_chain::DateTime32 t) { return {Kind::Raw, t}; }

  // The time for this template; the "now" forms read the clock.
  norla_chain::DateTime32 time_for(const GetBlockTemplate& t) const;
};

// The template's transactions (coinbase first) under a header built from its fields, with an all-zero nonce
// and an all-zero 1,344-byte solution ready for the proof-of-work search.
[[nodiscard]] platform::Result<norla_chain::block::Block, norla_chain::SerializationError> proposal_block_from_template(
    const GetBlockTemplate& t, const TimeSource& time_source, const norla_chain::parameters::Network& network);

// The slot the precompute task keeps its latest template in.
struct PrecomputedTemplateSlot {
  mutable platform::SharedMutex lock;
  std::shared_ptr<const GetBlockTemplate> template_ GUARDED_BY(lock);  // null: empty
};

inline constexpr std::uint32_t TEMPLATE_FUTURE_ALLOWANCE = 7200;
inline constexpr std::uint32_t TEMPLATE_LOW_HEIGHT_BOUND = 653'605;
inline constexpr std::uint32_t TEMPLATE_MIN_TIME_WINDOW = 5399;

// The stored template when it may be handed out as it is (built on `tip`, not too far ahead, and either
// still current or stale under the rules that make staleness harmless), else null.
std::shared_ptr<const GetBlockTemplate> reusable_precomputed_template(const PrecomputedTemplateSlot& slot,
                                                                      const norla_chain::block::Hash& tip,
                                                                      const norla_chain::parameters::Network& network,
                                                                      norla_chain::DateTime32 now);

}  // namespace norla_rpc
