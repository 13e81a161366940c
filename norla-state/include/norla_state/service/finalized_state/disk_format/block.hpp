#pragma once
// Block, transaction and location encodings: heights (3 bytes), transaction indexes (2 bytes), transaction
// locations (5 bytes), hashes (32 bytes), and headers and transactions in their consensus form.
#include <array>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "norla_chain/block/block.hpp"
#include "norla_chain/block/header.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_state/service/finalized_state/disk_format.hpp"

namespace norla_state::service::finalized_state {

// The position of a transaction in its block, from 0 (the coinbase transaction).
struct TransactionIndex {
  std::uint16_t value = 0;

  constexpr TransactionIndex() = default;
  explicit constexpr TransactionIndex(std::uint16_t v) : value(v) {}
  // A block position of 65,536 or more panics with "the maximum valid index fits in the inner type".
  static TransactionIndex from_usize(std::size_t position);

  friend constexpr bool operator==(TransactionIndex, TransactionIndex) = default;
  friend constexpr auto operator<=>(TransactionIndex, TransactionIndex) = default;
};

inline constexpr std::size_t kTransactionLocationDiskBytes = 5;

// Where a finalized transaction lies; sorts by height, then index.
struct TransactionLocation {
  Height height;
  TransactionIndex index;

  static TransactionLocation from_usize(Height height, std::size_t position) {
    return {height, TransactionIndex::from_usize(position)};
  }
  // The first and last possible locations of a block, for range reads.
  static TransactionLocation min_for_height(Height h) { return {h, TransactionIndex(0)}; }
  static TransactionLocation max_for_height(Height h) { return {h, TransactionIndex(0xFFFF)}; }

  // TransactionLocation { height: Height(1), index: TransactionIndex(0) }
  std::string debug() const;

  friend constexpr bool operator==(const TransactionLocation&, const TransactionLocation&) = default;
  friend constexpr auto operator<=>(const TransactionLocation&, const TransactionLocation&) = default;
};

template <>
struct DiskFormat<TransactionIndex> {
  static std::array<std::uint8_t, 2> encode(TransactionIndex i) { return DiskFormat<std::uint16_t>::encode(i.value); }
  static TransactionIndex decode(ByteSpan b) { return TransactionIndex(DiskFormat<std::uint16_t>::decode(b)); }
};

inline std::array<std::uint8_t, kTransactionLocationDiskBytes> transaction_location_to_disk(
    const TransactionLocation& l) {
  const auto h = height_to_disk(l.height);
  return {h[0], h[1], h[2], static_cast<std::uint8_t>(l.index.value >> 8), static_cast<std::uint8_t>(l.index.value)};
}

template <>
struct DiskFormat<TransactionLocation> {
  static std::array<std::uint8_t, kTransactionLocationDiskBytes> encode(const TransactionLocation& l) {
    return transaction_location_to_disk(l);
  }
  // Split after the height: fewer than 3 bytes, or a remainder other than 2 bytes, is fatal.
  static TransactionLocation decode(ByteSpan b) {
    if (b.size() == kTransactionLocationDiskBytes) [[likely]]
      return {Height((std::uint32_t{b[0]} << 16) | (std::uint32_t{b[1]} << 8) | b[2]),
              TransactionIndex(static_cast<std::uint16_t>((b[3] << 8) | b[4]))};
    return decode_slow(b);
  }
  // Every other length: a shortened height of 0 to 4 bytes would not leave the 2 index bytes, so all fail.
  [[noreturn]] static TransactionLocation decode_slow(ByteSpan b);
};

// A value that may carry a location (the nullifier column families): exactly 5 bytes are a location, any other
// length (the empty value included) is none. None encodes as the empty value.
template <>
struct DiskFormat<std::optional<TransactionLocation>> {
  static Bytes encode(const std::optional<TransactionLocation>& l);
  static std::optional<TransactionLocation> decode(ByteSpan b) {
    if (b.size() != kTransactionLocationDiskBytes) return std::nullopt;
    return DiskFormat<TransactionLocation>::decode(b);
  }
};

template <>
struct DiskFormat<norla_chain::transaction::Hash> {
  static const std::array<std::uint8_t, 32>& encode(const norla_chain::transaction::Hash& h) { return h.bytes; }
  static norla_chain::transaction::Hash decode(ByteSpan b) {
    return norla_chain::transaction::Hash{DiskFormat<std::array<std::uint8_t, 32>>::decode(b)};
  }
};

// Headers: the consensus serialization (1,487 bytes with a 1,344-byte solution). A header the serializer
// refuses cannot be stored ("serialization to vec doesn't fail").
template <>
struct DiskFormat<norla_chain::block::Header> {
  static Bytes encode(const norla_chain::block::Header& h);
  static norla_chain::block::Header decode(ByteSpan b);
};

// Transactions: the consensus serialization, read back with the node's transaction parser (at most
// 2,000,000 bytes); the whole value must be consumed.
template <>
struct DiskFormat<norla_chain::transaction::Transaction> {
  static Bytes encode(const norla_chain::transaction::Transaction& tx);
  static norla_chain::transaction::Transaction decode(ByteSpan b);
};

}  // namespace norla_state::service::finalized_state
