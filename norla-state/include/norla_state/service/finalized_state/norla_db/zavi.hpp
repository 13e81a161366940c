#pragma once
// The zAVI state at a block, derived from stored blocks: from the initial state below the activation
// height, each block's zAVI content applied in transaction order. Derived states are kept in the
// database's shared cache of recent states, keyed by height and hash.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "norla_chain/parameters/network.hpp"
#include "norla_state/zavi/block_state.hpp"
#include "platform/result.hpp"

namespace norla_state::service::finalized_state {
class FinalizedDatabase;
struct BlockBodyError;
}

namespace norla_state::service::finalized_state::norla_db {

using zavi::SharedZaviState;
using BlockHash = norla_chain::block::Hash;
using SharedHeader = std::shared_ptr<const norla_chain::block::Header>;
using SharedChainBlock = std::shared_ptr<const norla_chain::block::Block>;

struct ZaviStateError {
  enum class Kind : std::uint8_t { BrelmBtc, NotReadyToBeCommitted };
  Kind kind = Kind::NotReadyToBeCommitted;
  std::string text;  // BrelmBtc only
  static ZaviStateError btc(std::string t) { return {Kind::BrelmBtc, std::move(t)}; }
  static ZaviStateError not_ready() { return {Kind::NotReadyToBeCommitted, {}}; }
  std::string message() const;
  friend bool operator==(const ZaviStateError&, const ZaviStateError&) = default;
};

using ZaviResult = platform::Result<SharedZaviState, ZaviStateError>;

struct ZaviParameters {
  std::uint32_t activation_height = 0;
  // Builds the state before the first active block; its error carries the library's display text.
  std::function<platform::Result<SharedZaviState, ZaviStateError>()> initial_state;
  zavi::ZaviBlockRules rules;
};

// The production parameters, built once from the compiled policy: activation at the genesis context's
// height, the policy's initial state and the node's transfer and private-pool rules. The publication budget
// is the caller's to add.
ZaviParameters zavi_parameters();
bool zavi_active_at(std::uint32_t height);

// The blocks a replay reads: the finalized database, or a chain laid over it.
class ZaviBlockSource {
 public:
  virtual ~ZaviBlockSource() = default;
  virtual std::optional<BlockHash> hash_at_height(std::uint32_t height) const = 0;
  virtual SharedHeader header_at(std::uint32_t height) const = 0;
  virtual SharedHeader header_of(const BlockHash& hash) const = 0;
  // A block that needs no body read is stepped over from its header: it holds only its coinbase, and the
  // header's Merkle root is that coinbase's hash.
  virtual bool coinbase_only(std::uint32_t height, const norla_chain::block::Header& header) const = 0;
  // Absent when missing; an error when the stored block cannot be read.
  [[nodiscard]] virtual platform::Result<SharedChainBlock, BlockBodyError> block_at(std::uint32_t height) const = 0;
};

// The finalized database as a block source.
class FinalizedZaviBlocks final : public ZaviBlockSource {
 public:
  explicit FinalizedZaviBlocks(const FinalizedDatabase& db) : db_(db) {}
  std::optional<BlockHash> hash_at_height(std::uint32_t height) const override;
  SharedHeader header_at(std::uint32_t height) const override;
  SharedHeader header_of(const BlockHash& hash) const override;
  bool coinbase_only(std::uint32_t height, const norla_chain::block::Header& header) const override;
  [[nodiscard]] platform::Result<SharedChainBlock, BlockBodyError> block_at(std::uint32_t height) const override;

 private:
  const FinalizedDatabase& db_;
};

// The header time in Unix seconds, within the unsigned 32-bit range.
[[nodiscard]] platform::Result<std::uint32_t, ZaviStateError> zavi_block_time(const norla_chain::block::Header& header);

[[nodiscard]] ZaviResult apply_block_to_zavi_state(const SharedZaviState& state, const norla_chain::block::Block& block,
                                                   std::uint32_t height, std::uint32_t time,
                                                   const ZaviParameters& params);

// The state after block (height, hash) on the source's chain; cached states start the replay when they
// lie on that chain.
[[nodiscard]] ZaviResult zavi_state_at(const ZaviBlockSource& blocks, zavi::ZaviStateCache& cache,
                                       const ZaviParameters& params, std::uint32_t height, const BlockHash& hash);
[[nodiscard]] ZaviResult zavi_state_at(const FinalizedDatabase& db, const ZaviParameters& params, std::uint32_t height,
                                       const BlockHash& hash);

struct ZaviTip {
  std::uint32_t height = 0;
  BlockHash hash;
};

struct ZaviStateAtTip {
  ZaviParameters params;
  std::uint32_t height = 0;
  SharedZaviState state;
};

// The state after the best tip, on the production network only. With `expected`, a tip with another hash
// is refused rather than answered.
[[nodiscard]] platform::Result<ZaviStateAtTip, ZaviStateError> zavi_state_at_tip(
    const norla_chain::parameters::Network& network, const std::optional<ZaviTip>& tip, const ZaviBlockSource& blocks,
    zavi::ZaviStateCache& cache, const std::optional<ZaviParameters>& params, const std::optional<BlockHash>& expected);
[[nodiscard]] platform::Result<ZaviStateAtTip, ZaviStateError> zavi_state_at_tip(
    const FinalizedDatabase& db, const std::optional<ZaviParameters>& params, const std::optional<BlockHash>& expected);

enum class ZaviCheck : std::uint8_t { NotApplicable, Accepted };

// Checks one transaction's zAVI content against the state the next block starts from, on a private copy:
// the cache and the shared states are left as they are. No per-block publication budget is charged.
[[nodiscard]] platform::Result<ZaviCheck, ZaviStateError> check_zavi_transaction_for_next_block(
    const std::optional<ZaviTip>& tip, const ZaviBlockSource& blocks, zavi::ZaviStateCache& cache,
    const std::optional<ZaviParameters>& params, const zavi::TransactionPtr& transaction);
[[nodiscard]] platform::Result<ZaviCheck, ZaviStateError> check_zavi_transaction_for_next_block(
    const FinalizedDatabase& db, const std::optional<ZaviParameters>& params, const zavi::TransactionPtr& transaction);

}  // namespace norla_state::service::finalized_state::norla_db
