#pragma once
// Chain-wide encodings: the chain value pools (56 bytes; older 32-, 40- and 48-byte values are read), the
// block info (60 bytes; older 44- and 52-byte values are read) and the stored history tree parts (compact
// object encoding, 326-byte entries; older 253-byte entries are read and widened).
#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "norla_chain/parameters/network_kind.hpp"
#include "norla_chain/value_balance/value_balance.hpp"
#include "norla_state/block_info.hpp"
#include "norla_state/service/finalized_state/disk_format.hpp"

namespace norla_state::service::finalized_state {

using ValuePools = norla_chain::ValueBalance<norla_chain::NonNegative>;
using norla_state::BlockInfo;

inline constexpr std::size_t kValuePoolsDiskBytes = 56;
inline constexpr std::size_t kBlockInfoDiskBytes = 60;

// A value-pool value that does not decode: the length, or the position (0 for transparent to 6 for nsm)
// and value of the first amount above MAX_MONEY.
struct ValuePoolsDecodeError {
  enum class Kind : std::uint8_t { Length, Amount };
  Kind kind = Kind::Length;
  std::size_t length = 0;
  std::size_t position = 0;
  std::uint64_t value = 0;
  std::string message() const;
  friend bool operator==(const ValuePoolsDecodeError&, const ValuePoolsDecodeError&) = default;
};

std::array<std::uint8_t, kValuePoolsDiskBytes> value_pools_to_disk(const ValuePools& v);
// 32, 40, 48 or 56 bytes; the amounts a shorter value lacks read as 0.
[[nodiscard]] platform::Result<ValuePools, ValuePoolsDecodeError> value_pools_from_disk(ByteSpan b);

// A value that does not decode panics with "ValueBalance should be parsable".
template <>
struct DiskFormat<ValuePools> {
  static std::array<std::uint8_t, kValuePoolsDiskBytes> encode(const ValuePools& v) { return value_pools_to_disk(v); }
  static ValuePools decode(ByteSpan b);
};

// Six pools (transparent to harvenel), the size at offset 48, nsm at offset 52.
template <>
struct DiskFormat<BlockInfo> {
  static std::array<std::uint8_t, kBlockInfoDiskBytes> encode(const BlockInfo& info);
  static BlockInfo decode(ByteSpan b);
};

// The stored form of a non-empty chain history tree.
template <std::size_t EntryBytes>
struct BasicHistoryTreeParts {
  norla_chain::parameters::NetworkKind network_kind = norla_chain::parameters::NetworkKind::Mainnet;
  std::uint32_t size = 0;
  std::map<std::uint32_t, std::array<std::uint8_t, EntryBytes>> peaks;
  Height current_height;
  friend bool operator==(const BasicHistoryTreeParts&, const BasicHistoryTreeParts&) = default;
};

inline constexpr std::size_t kHistoryEntryBytes = 326;
inline constexpr std::size_t kLegacyHistoryEntryBytes = 253;
using HistoryTreeParts = BasicHistoryTreeParts<kHistoryEntryBytes>;
using LegacyHistoryTreeParts = BasicHistoryTreeParts<kLegacyHistoryEntryBytes>;

// Reader errors of either form, as texts.
[[nodiscard]] platform::Result<HistoryTreeParts, DiskReadError> history_tree_parts_from_disk(ByteSpan b);
[[nodiscard]] platform::Result<LegacyHistoryTreeParts, DiskReadError> legacy_history_tree_parts_from_disk(ByteSpan b);
// 253-byte entries copied into 326-byte ones whose last 73 bytes are zero.
HistoryTreeParts widen_history_tree_parts(const LegacyHistoryTreeParts& legacy);

// Reads the current form, else the legacy form; neither panics with the deserialization message.
template <>
struct DiskFormat<HistoryTreeParts> {
  static Bytes encode(const HistoryTreeParts& p);
  static HistoryTreeParts decode(ByteSpan b);
};

}  // namespace norla_state::service::finalized_state
