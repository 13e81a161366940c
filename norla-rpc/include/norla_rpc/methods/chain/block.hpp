#pragma once
// getblock, getblockheader and getblockhash over the read state, and the block selector they share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "norla_rpc/methods/chain/services.hpp"
#include "norla_rpc/methods/types/block_results.hpp"
#include "platform/error_kinds.hpp"

namespace norla_rpc::chain {

inline constexpr std::string_view kHashOrHeightError = "parse error: could not convert the input string to a hash or height";

// Why a block selector was refused. Callers see one text for every kind.
namespace hash_or_height_error {
// Neither 64 hex digits nor a decimal integer of at most ten digits.
struct NotAHashOrHeight {
  static constexpr std::string_view kName = "NotAHashOrHeight";
  std::string message() const { return std::string(kHashOrHeightError); }
};
// A height above the largest, or counted back past genesis.
struct OutOfRange {
  static constexpr std::string_view kName = "OutOfRange";
  std::string message() const { return std::string(kHashOrHeightError); }
};
// A height counted back from the tip while there is no tip.
struct NoTip {
  static constexpr std::string_view kName = "NoTip";
  std::string message() const { return std::string(kHashOrHeightError); }
};
}  // namespace hash_or_height_error

using HashOrHeightError = platform::ErrorKinds<hash_or_height_error::NotAHashOrHeight,
                                               hash_or_height_error::OutOfRange, hash_or_height_error::NoTip>;

// A block hash (64 hex digits, display order) or a height; a negative height v counts back from the tip
// t as t + v + 1.
[[nodiscard]] platform::Result<norla_state::request::BlockRef, HashOrHeightError> parse_hash_or_height(
    std::string_view text, std::optional<norla_chain::block::Height> tip);

// The header object with the Velmont tree size, which getblock reports but the header object does not.
struct HeaderObjectWithTree {
  std::shared_ptr<GetBlockHeaderObject> object;
  std::uint64_t velmont_tree_size = 0;
};

[[nodiscard]] MethodResult<HeaderObjectWithTree> block_header_object(const ChainServices& s,
                                                                     std::string_view hash_or_height);
[[nodiscard]] MethodResult<GetBlockHeader> get_block_header(const ChainServices& s, std::string_view hash_or_height,
                                                            std::optional<bool> verbose);
[[nodiscard]] MethodResult<GetBlock> get_block(const ChainServices& s, std::string_view hash_or_height,
                                               std::optional<std::uint8_t> verbosity);

// The height an index names: 0.. from genesis, -1 the tip; errors carry code -32602.
[[nodiscard]] MethodResult<norla_chain::block::Height> height_from_index(std::int32_t index,
                                                                         norla_chain::block::Height tip);
[[nodiscard]] MethodResult<norla_chain::block::Hash> get_block_hash(const ChainServices& s, std::int32_t index);

// The NSM pool entry of a block at `height` with the NSM chain value after it and the block's NSM delta.
ValuePoolBalance nsm_pool_entry(const norla_chain::parameters::Network& network, norla_chain::block::Height height,
                                std::int64_t nsm_chain_value, std::optional<std::int64_t> nsm_delta);

}  // namespace norla_rpc::chain
