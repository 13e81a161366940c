#pragma once
// Disk encodings of the state database: every stored key and value is produced by `into_disk` and read
// back by `from_disk_bytes`. A type is stored when `DiskFormat<T>` is specialised with
//     static Bytes encode(const T&);                       // IntoDisk: std::array for fixed widths
//     static T decode(std::span<const std::uint8_t>);      // FromDiskBytes: never fails, panics instead
// Stored data is trusted: bytes that do not decode are a broken invariant, so decoding has no error path.
//
// Integers inside keys are big-endian at a fixed width, so RocksDB's byte order of keys is numeric order.
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "norla_chain/block/hash.hpp"
#include "norla_state/service/finalized_state/disk_format/read_error.hpp"
#include "platform/panic.hpp"
#include "platform/result.hpp"

namespace norla_state::service::finalized_state {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

template <class T>
struct DiskFormat;

template <class T>
concept IntoDisk = requires(const T& v) { DiskFormat<T>::encode(v); };

template <class T>
concept FromDiskBytes = requires(ByteSpan b) {
  { DiskFormat<T>::decode(b) } -> std::convertible_to<T>;
};

// Types whose encoding can also be written into a caller's buffer (replacing its contents), so a batch of many
// such values reuses one allocation.
template <class T>
concept EncodesInto = requires(const T& v, Bytes& out) { DiskFormat<T>::encode_into(v, out); };

template <IntoDisk T>
auto into_disk(const T& v) {
  return DiskFormat<T>::encode(v);
}

template <FromDiskBytes T>
T from_disk_bytes(ByteSpan bytes) {
  return DiskFormat<T>::decode(bytes);
}

inline constexpr const char* kSerializationInvariant = "serialization to vec doesn't fail";
inline constexpr const char* kDeserializationInvariant =
    "deserialization format should match the serialization format used by IntoDisk";
inline constexpr const char* kWideningInvariant = "unexpected `disk_bytes` length: must not exceed `MEM_SIZE`";
inline constexpr const char* kUnitInvariant = "unexpected data in zero-sized column family type";

// Any encoding as a byte span, without copying.
template <class B>
ByteSpan as_span(const B& bytes) {
  return ByteSpan(bytes.data(), bytes.size());
}

// ---- primitive rules ----

// The last `Width` of the `Mem` big-endian bytes when the dropped leading bytes are zero; none otherwise.
template <std::size_t Width, std::size_t Mem>
std::optional<std::array<std::uint8_t, Width>> shorten_big_endian(const std::array<std::uint8_t, Mem>& be) {
  static_assert(Width <= Mem);
  for (std::size_t i = 0; i < Mem - Width; ++i)
    if (be[i] != 0) return std::nullopt;
  std::array<std::uint8_t, Width> out;
  std::memcpy(out.data(), be.data() + (Mem - Width), Width);
  return out;
}

// 0 to MEM_SIZE stored bytes, widened with leading zeros; more is a broken invariant.
template <std::unsigned_integral U>
U widen_big_endian(ByteSpan stored) {
  if (stored.size() > sizeof(U)) platform::panic(kWideningInvariant);
  U v = 0;
  for (std::uint8_t b : stored) v = static_cast<U>((v << 8) | b);
  return v;
}

// Fatal conversion failure of a fixed-width piece.
[[noreturn]] void fatal_length(const char* what, std::size_t expected, std::size_t actual);

template <std::size_t N>
void require_length(ByteSpan b, const char* what) {
  if (b.size() != N) fatal_length(what, N, b.size());
}

// ---- fixed-size byte arrays (hashes, nullifiers, roots) ----
template <std::size_t N>
struct DiskFormat<std::array<std::uint8_t, N>> {
  static std::array<std::uint8_t, N> encode(const std::array<std::uint8_t, N>& v) { return v; }
  static std::array<std::uint8_t, N> decode(ByteSpan b) {
    require_length<N>(b, "fixed-size byte array");
    std::array<std::uint8_t, N> out;
    std::memcpy(out.data(), b.data(), N);
    return out;
  }
};

// ---- raw bytes: values handed back unchanged ----
template <>
struct DiskFormat<Bytes> {
  static const Bytes& encode(const Bytes& v) { return v; }
  static Bytes decode(ByteSpan b) { return Bytes(b.begin(), b.end()); }
};

// ---- the unit value: empty values of key sets, the key of single-entry column families ----
template <>
struct DiskFormat<platform::Unit> {
  static std::array<std::uint8_t, 0> encode(const platform::Unit&) { return {}; }
  static platform::Unit decode(ByteSpan b);
};

// ---- Height: 3 of 4 bytes, big-endian; 2^24 and above saturate at FF FF FF ----
using Height = norla_chain::block::Height;
inline constexpr std::size_t kHeightDiskBytes = 3;
inline constexpr std::uint32_t kMaxDiskHeight = 0xFFFFFF;

inline std::array<std::uint8_t, kHeightDiskBytes> height_to_disk(Height h) {
  const std::uint32_t v = h.value > kMaxDiskHeight ? kMaxDiskHeight : h.value;
  return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

template <>
struct DiskFormat<Height> {
  static std::array<std::uint8_t, kHeightDiskBytes> encode(Height h) { return height_to_disk(h); }
  // Up to 4 bytes are widened with no range check (a 4-byte value is read in full).
  static Height decode(ByteSpan b) { return Height(widen_big_endian<std::uint32_t>(b)); }
};

// ---- full-width big-endian u16 (subtree indexes) ----
template <>
struct DiskFormat<std::uint16_t> {
  static std::array<std::uint8_t, 2> encode(std::uint16_t v) {
    return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  }
  static std::uint16_t decode(ByteSpan b) {
    require_length<2>(b, "big-endian u16");
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
  }
};

// ---- block and transaction hashes: 32 bytes as produced by the hash ----
template <>
struct DiskFormat<norla_chain::block::Hash> {
  static const std::array<std::uint8_t, 32>& encode(const norla_chain::block::Hash& h) { return h.bytes; }
  static norla_chain::block::Hash decode(ByteSpan b) {
    return norla_chain::block::Hash{DiskFormat<std::array<std::uint8_t, 32>>::decode(b)};
  }
};

// ---- shared values: decoded values handed out by reference counting ----
template <class T>
  requires IntoDisk<T> || FromDiskBytes<T>
struct DiskFormat<std::shared_ptr<const T>> {
  static auto encode(const std::shared_ptr<const T>& p) {
    BRELM_ASSERT(p != nullptr, "stored shared value is not null");
    return DiskFormat<T>::encode(*p);
  }
  static std::shared_ptr<const T> decode(ByteSpan b) { return std::make_shared<const T>(DiskFormat<T>::decode(b)); }
};

// ---- little-endian helpers for values ----
inline void put_u64_le(std::uint8_t* out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint64_t get_u64_le(const std::uint8_t* in) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | in[i];
  return v;
}
inline void put_u32_le(std::uint8_t* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t get_u32_le(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
         static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

// ---- compact object encoding of tree-shaped values ----
// Unsigned integers: <= 250 one byte; FB + u16 LE; FC + u32 LE; FD + u64 LE (the writer picks the shortest,
// the reader accepts any of the three long forms). Options: a 0/1 tag. Variants: the index as an integer.
// Fixed arrays: raw bytes. Sequences and maps: a count, then the elements.
inline constexpr std::size_t compact_uint_len(std::uint64_t v) noexcept {
  return v <= 250 ? 1 : v <= 0xFFFF ? 3 : v <= 0xFFFFFFFFull ? 5 : 9;
}

class CompactWriter {
 public:
  explicit CompactWriter(std::size_t capacity) { out_.reserve(capacity); }
  void put_uint(std::uint64_t v);
  void put_bytes(ByteSpan b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void put_option_tag(bool present) { out_.push_back(present ? 1 : 0); }
  Bytes take() && { return std::move(out_); }
  std::size_t size() const noexcept { return out_.size(); }

 private:
  Bytes out_;
};

// Decoders turn its errors into the deserialization panic.
class CompactReader {
 public:
  explicit CompactReader(ByteSpan in) : in_(in) {}
  [[nodiscard]] platform::Result<std::uint64_t, DiskReadError> uint64();
  [[nodiscard]] platform::Result<std::uint32_t, DiskReadError> uint32();
  [[nodiscard]] platform::Result<bool, DiskReadError> option_tag();
  [[nodiscard]] platform::Result<ByteSpan, DiskReadError> bytes(std::size_t n);
  // Bytes left over after the last field.
  [[nodiscard]] platform::Status<DiskReadError> finish() const;
  std::size_t remaining() const noexcept { return in_.size() - pos_; }

 private:
  ByteSpan in_;
  std::size_t pos_ = 0;
};

// The deserialization panic with the reader's error.
[[noreturn]] void deserialization_failed(const std::string& reader_error);
[[noreturn]] void deserialization_failed(const DiskReadError& reader_error);

}  // namespace norla_state::service::finalized_state
