/*
 * Encodes value pools, block info and history tree parts, and decodes both their current and their
 * shorter earlier layouts. Pools and block info carry no version number, so the length decides how
 * they are read. History trees are told apart by trying the wide entries first and the narrow ones
 * second. The from_disk functions return errors to the caller, whereas the DiskFormat decoders
 * turn the same errors into panics.
 */
#include "norla_state/service/finalized_state/disk_format/chain.hpp"

namespace norla_state::service::finalized_state {

using norla_chain::Amount;
using norla_chain::MAX_MONEY;
using norla_chain::NonNegative;

std::string ValuePoolsDecodeError::message() const {
  if (kind == Kind::Length)
    return "invalid value pool length " + std::to_string(length) + ": expected 32, 40, 48 or 56 bytes";
  return "value pool amount " + std::to_string(position) + " (" + norla_chain::value_balance::pool_name(position) +
         ") is " + std::to_string(value) + ", above " + std::to_string(MAX_MONEY);
}

// Each pool takes 8 little-endian bytes at 8 times its index, so pool order is part of the disk
// format: reordering the pools would change the meaning of stored values.
std::array<std::uint8_t, kValuePoolsDiskBytes> value_pools_to_disk(const ValuePools& v) {
  std::array<std::uint8_t, kValuePoolsDiskBytes> out;
  for (std::size_t i = 0; i < norla_chain::value_balance::kPoolCount; ++i) put_u64_le(out.data() + 8 * i, v.pools()[i].as_u64());
  return out;
}

// Accepts four to seven whole amounts: 40 bytes set pools 0 to 4 and leave the others at their
// defaults, while 36 or 64 bytes are a length error. The first amount above MAX_MONEY ends the
// read with its position and value.
platform::Result<ValuePools, ValuePoolsDecodeError> value_pools_from_disk(ByteSpan b) {
  const std::size_t n = b.size();
  if (n < 32 || n > kValuePoolsDiskBytes || n % 8 != 0) {
    ValuePoolsDecodeError e;
    e.length = n;
    return platform::err(e);
  }
  ValuePools out;
  for (std::size_t i = 0; i < n / 8; ++i) {
    const std::uint64_t v = get_u64_le(b.data() + 8 * i);
    if (v > static_cast<std::uint64_t>(MAX_MONEY)) {
      ValuePoolsDecodeError e;
      e.kind = ValuePoolsDecodeError::Kind::Amount;
      e.length = n;
      e.position = i;
      e.value = v;
      return platform::err(e);
    }
    // Taking the value without a check relies on the range test just above.
    out.set(i, Amount<NonNegative>::from_u64(v).value());
  }
  return out;
}

ValuePools DiskFormat<ValuePools>::decode(ByteSpan b) {
  auto v = value_pools_from_disk(b);
  if (!v.ok()) platform::panic("ValueBalance should be parsable: " + v.error().message());
  return *v;
}

// Bytes 0 to 47 hold the first six pools, 48 to 51 the block size and 52 to 59 the seventh pool.
// The size sits between the pools so that it stays at offset 48, where the 52-byte layout has it
// too.
std::array<std::uint8_t, kBlockInfoDiskBytes> DiskFormat<BlockInfo>::encode(const BlockInfo& info) {
  std::array<std::uint8_t, kBlockInfoDiskBytes> out;
  const auto pools = value_pools_to_disk(info.value_pools);
  std::memcpy(out.data(), pools.data(), 48);
  put_u32_le(out.data() + 48, info.size);
  std::memcpy(out.data() + 52, pools.data() + 48, 8);
  return out;
}

// The length picks the layout: 44 to 51 bytes mean five pools with the size at 40, 52 or more mean
// six pools with the size at 48, and the last pool is read only when its 8 bytes are there as
// well. Anything below 44 panics.
BlockInfo DiskFormat<BlockInfo>::decode(ByteSpan b) {
  const std::size_t n = b.size();
  if (n < 44) platform::panic("invalid format");
  BlockInfo info;
  if (n < 52) {
    auto pools = value_pools_from_disk(b.first(40));
    if (!pools.ok()) platform::panic("must work for 40 bytes: " + pools.error().message());
    info.value_pools = *pools;
    info.size = get_u32_le(b.data() + 40);
    return info;
  }
  auto pools = value_pools_from_disk(b.first(48));
  if (!pools.ok()) platform::panic("must work for 48 bytes: " + pools.error().message());
  info.value_pools = *pools;
  info.size = get_u32_le(b.data() + 48);
  if (n >= kBlockInfoDiskBytes) {
    const std::uint64_t nsm = get_u64_le(b.data() + 52);
    // This amount bypasses value_pools_from_disk, so it needs its own limit check before the
    // conversion.
    if (nsm > static_cast<std::uint64_t>(MAX_MONEY))
      platform::panic("stored NSM balance must be a valid nonnegative amount: " + std::to_string(nsm) + " > " +
                      std::to_string(MAX_MONEY));
    info.value_pools.set_nsm(Amount<NonNegative>::from_u64(nsm).value());
  }
  return info;
}

namespace {

// Reads kind, size, peak count, the peaks as key and E raw bytes, then the height. E is the only
// difference between the current and the legacy layout. Fields must be read in exactly the order
// the encoder writes them.
template <std::size_t E>
platform::Result<BasicHistoryTreeParts<E>, DiskReadError> read_parts(ByteSpan b) {
  CompactReader r(b);
  BasicHistoryTreeParts<E> p;
  auto kind = r.uint32();
  if (!kind.ok()) return platform::err(std::move(kind).error());
  // Checked before the cast, so that no number outside the three known variants becomes a
  // NetworkKind.
  if (*kind > 2)
    return platform::err(DiskReadError(disk_read_error::InvalidVariant{*kind, 3}));
  p.network_kind = static_cast<norla_chain::parameters::NetworkKind>(*kind);
  auto size = r.uint32();
  if (!size.ok()) return platform::err(std::move(size).error());
  p.size = *size;
  auto count = r.uint64();
  if (!count.ok()) return platform::err(std::move(count).error());
  // The stored count reserves no memory; if it is larger than the data, a read in the loop runs
  // out of bytes and returns the error. A repeated key keeps its last entry.
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto key = r.uint32();
    if (!key.ok()) return platform::err(std::move(key).error());
    auto entry = r.bytes(E);
    if (!entry.ok()) return platform::err(std::move(entry).error());
    std::array<std::uint8_t, E> a;
    std::memcpy(a.data(), entry->data(), E);
    p.peaks[*key] = a;
  }
  auto height = r.uint32();
  if (!height.ok()) return platform::err(std::move(height).error());
  p.current_height = Height(*height);
  // Leftover bytes are an error, which also helps decode notice that it tried the wrong entry
  // width.
  if (auto done = r.finish(); !done.ok()) return platform::err(done.error());
  return p;
}

}  // namespace

platform::Result<HistoryTreeParts, DiskReadError> history_tree_parts_from_disk(ByteSpan b) {
  return read_parts<kHistoryEntryBytes>(b);
}

platform::Result<LegacyHistoryTreeParts, DiskReadError> legacy_history_tree_parts_from_disk(ByteSpan b) {
  return read_parts<kLegacyHistoryEntryBytes>(b);
}

// Copies each legacy entry to the front of a wider one and leaves the tail zero, keeping keys,
// size and height. A legacy entry must never be longer than a current one, or the copy would
// overrun.
HistoryTreeParts widen_history_tree_parts(const LegacyHistoryTreeParts& legacy) {
  HistoryTreeParts p;
  p.network_kind = legacy.network_kind;
  p.size = legacy.size;
  p.current_height = legacy.current_height;
  for (const auto& [k, entry] : legacy.peaks) {
    std::array<std::uint8_t, kHistoryEntryBytes> wide{};
    std::memcpy(wide.data(), entry.data(), entry.size());
    p.peaks.emplace(k, wide);
  }
  return p;
}

Bytes DiskFormat<HistoryTreeParts>::encode(const HistoryTreeParts& p) {
  // The leading 1 is the network kind, which as a small number takes a single byte. The other
  // integers vary in length: a size of 300 takes three bytes, a size of 200 one.
  std::size_t size = 1 + compact_uint_len(p.size) + compact_uint_len(p.peaks.size()) +
                     compact_uint_len(p.current_height.value);
  for (const auto& kv : p.peaks) size += compact_uint_len(kv.first) + kHistoryEntryBytes;
  CompactWriter w(size);
  w.put_uint(static_cast<std::uint64_t>(p.network_kind));
  w.put_uint(p.size);
  w.put_uint(p.peaks.size());
  for (const auto& [k, entry] : p.peaks) {
    w.put_uint(k);
    w.put_bytes(entry);
  }
  w.put_uint(p.current_height.value);
  BRELM_ASSERT(w.size() == size, "the history tree's encoded size is computed exactly");
  return std::move(w).take();
}

// The current layout is tried first. If both fail, the panic carries the legacy reader's error,
// even for a damaged value in the current layout. A tree without peaks has the same bytes in both
// layouts and is read as current.
HistoryTreeParts DiskFormat<HistoryTreeParts>::decode(ByteSpan b) {
  auto current = history_tree_parts_from_disk(b);
  if (current.ok()) return std::move(current).value();
  auto legacy = legacy_history_tree_parts_from_disk(b);
  if (!legacy.ok()) deserialization_failed(legacy.error());
  return widen_history_tree_parts(*legacy);
}

}  // namespace norla_state::service::finalized_state
